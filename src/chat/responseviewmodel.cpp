#include "responseviewmodel.h"

#include "core/requestrunner.h"
#include "foundation/log.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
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

ResponseViewModel::ResponseViewModel(const QString &selectedText, WritingOption option, Dependencies dependencies)
    : m_initialSelectedText(selectedText)
    , m_initialOption(option)
    , m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.provider)
        m_dependencies.provider = [] { return std::shared_ptr<AIProvider>(); };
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

std::shared_ptr<ResponseViewModel> ResponseViewModel::create(const QString &initialResponse,
                                                             const QString &selectedText, WritingOption option,
                                                             const QList<QByteArray> &images, Dependencies dependencies)
{
    // The deleter ends the model at once and deletes the object from the event loop: the last owner may be
    // a queued call or a follow-up running inside the model's own signal delivery.
    std::shared_ptr<ResponseViewModel> model(new ResponseViewModel(selectedText, option, std::move(dependencies)),
                                             [](ResponseViewModel *m) {
                                                 m->end();
                                                 if (QCoreApplication::instance())
                                                     m->deleteLater();
                                                 else
                                                     delete m;
                                             });
    ChatMessage first;
    first.role = u"assistant"_s;
    first.content = initialResponse;
    first.images = images;
    model->m_messages.append(first);
    Log::print(u"ResponseViewModel initialized."_s);
    return model;
}

ResponseViewModel::~ResponseViewModel() = default;

void ResponseViewModel::end()
{
    Log::print(u"🗑️ ResponseViewModel deinit"_s);
    if (m_cancellationTask)
        m_cancellationTask->cancelled = true;
    m_cancellationTask.reset();
    // Nothing may reach a model that has ended, also not its pending delayed work.
    disconnect();
    m_dependencies.schedule = nullptr;
    blockSignals(true);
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
    std::weak_ptr<ResponseViewModel> weakModel = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weakModel, userMessage] {
            if (const std::shared_ptr<ResponseViewModel> model = weakModel.lock()) {
                model->appendMessage(userMessage);
                model->setIsProcessingFollowUp(true);
            }
        },
        Qt::QueuedConnection);

    if (m_cancellationTask)
        m_cancellationTask->cancelled = true;
    auto followUp = std::make_shared<FollowUp>();
    m_cancellationTask = followUp;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weakModel, followUp, completion = std::move(completion)] { processFollowUp(weakModel, followUp, completion); },
        Qt::QueuedConnection);
}

QCoro::Task<> ResponseViewModel::processFollowUp(std::weak_ptr<ResponseViewModel> weakModel,
                                                 std::shared_ptr<FollowUp> followUp, Completion completion)
{
    // From here to the end the follow-up holds its model.
    std::shared_ptr<ResponseViewModel> model = weakModel.lock();
    if (!model) {
        completion();
        co_return;
    }
    if (followUp->cancelled) {
        // Replaced by a newer follow-up before it began: no request is made.
        Log::print(u"Follow-up task was cancelled"_s);
        completion();
        co_return;
    }
    const std::shared_ptr<AIProvider> provider = model->m_dependencies.provider();
    if (!provider) {
        model->setIsProcessingFollowUp(false);
        completion();
        co_return;
    }
    const RequestOutcome outcome =
        co_await RequestRunner::followUp(provider, model->m_initialOption == WritingOption::coding, model->m_messages);
    if (followUp->cancelled) {
        // A newer follow-up owns the busy flag now and clears it when it ends.
        Log::print(outcome.error ? u"Follow-up task was cancelled during error handling"_s
                                 : u"Follow-up task was cancelled"_s);
        completion();
        co_return;
    }
    ChatMessage reply;
    reply.role = u"assistant"_s;
    if (outcome.error) {
        reply.content = errorPrefix() + *outcome.error;
        Log::print(reply.content);
    } else {
        reply.content = outcome.response.text;
        reply.images = outcome.response.images;
    }
    model->appendMessage(reply);
    model->setIsProcessingFollowUp(false);
    completion();
    if (!outcome.error)
        Log::print(u"Follow-up processed."_s);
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
    std::weak_ptr<ResponseViewModel> weakModel = weak_from_this();
    m_dependencies.schedule(copyConfirmationDuration, this, [weakModel] {
        if (const std::shared_ptr<ResponseViewModel> model = weakModel.lock())
            model->setShowCopyConfirmation(false);
    });
    Log::print(u"Assistant content copied."_s);
}
