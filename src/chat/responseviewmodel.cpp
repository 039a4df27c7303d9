#include "responseviewmodel.h"

#include "core/requestrunner.h"
#include "foundation/log.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>

using namespace Qt::StringLiterals;

QString ResponseViewModel::copySeparator()
{
    return u"\n\n---\n\n"_s;
}

QString ResponseViewModel::errorPrefix()
{
    return u"Error processing follow-up: "_s;
}

ResponseViewModel::ResponseViewModel(RequestRunner &runner, const QString &selectedText, WritingOption option,
                                     Dependencies dependencies)
    : m_runner(runner)
    , m_initialSelectedText(selectedText)
    , m_initialOption(option)
    , m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.writePasteboard) {
        m_dependencies.writePasteboard = [](const QString &text) {
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(text);
        };
    }
    if (!m_dependencies.schedule) {
        m_dependencies.schedule = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> work) {
            QTimer::singleShot(delay, context, std::move(work));
        };
    }
}

ResponseViewModel::Owner ResponseViewModel::create(RequestRunner &runner, const QString &initialResponse,
                                                   const QString &selectedText, WritingOption option,
                                                   const QList<QByteArray> &images, Dependencies dependencies)
{
    Owner model(new ResponseViewModel(runner, selectedText, option, std::move(dependencies)));
    ChatMessage first;
    first.role = u"assistant"_s;
    first.content = initialResponse;
    first.images = images;
    model->m_messages.append(first);
    Log::print(u"ResponseViewModel initialized."_s);
    return model;
}

ResponseViewModel::~ResponseViewModel()
{
    // Deleted other than through its owner: it ends here.
    if (!m_ended)
        Log::print(u"🗑️ ResponseViewModel deinit"_s);
}

void ResponseViewModel::Release::operator()(ResponseViewModel *model) const
{
    model->release();
}

void ResponseViewModel::release()
{
    m_released = true;
    if (m_workingFollowUps == 0)
        end();
}

void ResponseViewModel::end()
{
    if (m_ended)
        return;
    m_ended = true;
    Log::print(u"🗑️ ResponseViewModel deinit"_s);
    // Nothing may reach a model that has ended, also not its pending delayed work.
    disconnect();
    m_dependencies.schedule = nullptr;
    blockSignals(true);
    // Deleted from the event loop: the owner may let go inside the model's own signal delivery.
    if (QCoreApplication::instance())
        deleteLater();
    else
        delete this;
}

void ResponseViewModel::setFontSize(qreal size)
{
    m_fontSize = size;
    Q_EMIT fontSizeChanged(size);
}

void ResponseViewModel::setShowCopyConfirmation(bool show)
{
    m_showCopyConfirmation = show;
    Q_EMIT showCopyConfirmationChanged(show);
}

void ResponseViewModel::setIsProcessingFollowUp(bool processing)
{
    m_isProcessingFollowUp = processing;
    Q_EMIT isProcessingFollowUpChanged(processing);
}

void ResponseViewModel::appendMessage(const ChatMessage &message)
{
    m_messages.append(message);
    Q_EMIT messageAppended(static_cast<int>(m_messages.size() - 1));
    Q_EMIT messagesChanged();
}

void ResponseViewModel::sendFollowUp(const QString &question, Completion completion)
{
    if (!completion)
        completion = [] {};
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty()) {
        completion();
        return;
    }
    ChatMessage userMessage;
    userMessage.role = u"user"_s;
    userMessage.content = trimmed;

    // The message is appended from the event loop, and the follow-up begins after it: both calls are posted
    // to the main thread's queue in this order, so the follow-up's copy of the conversation holds the question.
    QMetaObject::invokeMethod(
        this,
        [this, userMessage] {
            if (m_ended)
                return;
            appendMessage(userMessage);
            setIsProcessingFollowUp(true);
        },
        Qt::QueuedConnection);

    // Numbered: this follow-up cancels the older ones, and a newer one cancels it.
    const quint64 number = ++m_latestFollowUp;
    // Posted to the application: the completion runs also when the model has ended before the follow-up began.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model = QPointer<ResponseViewModel>(this), number, completion = std::move(completion)] {
            if (!model || model->m_ended) {
                completion();
                return;
            }
            model->processFollowUp(number, completion);
        },
        Qt::QueuedConnection);
}

void ResponseViewModel::processFollowUp(quint64 number, const Completion &completion)
{
    if (number != m_latestFollowUp) {
        // Replaced by a newer follow-up before it began: no request is made.
        Log::print(u"Follow-up task was cancelled"_s);
        completion();
        return;
    }
    // Without a provider to answer, nothing is asked.
    if (!m_runner.activeProvider()) {
        setIsProcessingFollowUp(false);
        completion();
        return;
    }
    // From here to its end the follow-up holds the model.
    ++m_workingFollowUps;
    RequestRunner::FollowUpHandlers handlers;
    handlers.finished = [this, number, completion](const RequestOutcome &outcome) {
        finishFollowUp(number, outcome, completion);
    };
    m_runner.followUp(m_initialOption == WritingOption::coding, m_messages, {this, std::move(handlers)});
}

void ResponseViewModel::finishFollowUp(quint64 number, const RequestOutcome &outcome, const Completion &completion)
{
    if (number != m_latestFollowUp) {
        // A newer follow-up owns the busy flag now and clears it when it ends.
        Log::print(outcome.error ? u"Follow-up task was cancelled during error handling"_s
                                 : u"Follow-up task was cancelled"_s);
        completion();
    } else {
        ChatMessage reply;
        reply.role = u"assistant"_s;
        if (outcome.error) {
            reply.content = errorPrefix() + *outcome.error;
            Log::print(reply.content);
        } else {
            reply.content = outcome.response.text;
            reply.images = outcome.response.images;
        }
        appendMessage(reply);
        setIsProcessingFollowUp(false);
        completion();
        if (!outcome.error)
            Log::print(u"Follow-up processed."_s);
    }
    // Counted down last: an owner that lets go during the steps above leaves the model to this point.
    if (--m_workingFollowUps == 0 && m_released)
        end();
}

void ResponseViewModel::copyAssistantResponses()
{
    QStringList contents;
    for (const ChatMessage &message : std::as_const(m_messages))
        if (message.role == u"assistant"_s)
            contents.append(message.content);
    const QString text = contents.join(copySeparator());
    if (text.isEmpty())
        return;
    m_dependencies.writePasteboard(text);
    setShowCopyConfirmation(true);
    // Each copy turns the confirmation off 2 s later, so it ends 2 s after the first of quick copies.
    m_dependencies.schedule(copyConfirmationDuration, this, [this] {
        if (!m_ended)
            setShowCopyConfirmation(false);
    });
    Log::print(u"Assistant content copied."_s);
}
