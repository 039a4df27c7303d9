#pragma once

#include "core/chatmessage.h"
#include "writingoption.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class AIProvider;

// The conversation of a response window and its display state. It sends follow-up questions with the whole
// conversation as transcript through the `RequestRunner`, and copies the assistant's messages.
//
// Held by std::shared_ptr: its response view owns it, and a follow-up that has begun holds it until it ends,
// so a window closed during a follow-up still gets the reply appended; the model ends afterwards. The end of
// the model cancels a follow-up that has not begun. Lives and changes on the main thread only.
class ResponseViewModel final : public QObject, public std::enable_shared_from_this<ResponseViewModel>
{
    Q_OBJECT
    Q_PROPERTY(qreal fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool showCopyConfirmation READ showCopyConfirmation NOTIFY showCopyConfirmationChanged)
    Q_PROPERTY(bool isProcessingFollowUp READ isProcessingFollowUp NOTIFY isProcessingFollowUpChanged)
public:
    static constexpr qreal defaultFontSize = 14;
    // How long "Copied!" shows after a copy.
    static constexpr std::chrono::milliseconds copyConfirmationDuration{2000};

    static QString copySeparator();
    static QString errorPrefix();

    // Runs `work` on the main thread after `delay`, unless `context` is gone by then.
    using Scheduler =
        std::function<void(std::chrono::milliseconds delay, QObject *context, std::function<void()> work)>;
    // What the model uses of the outside world: the provider of a follow-up (the application passes
    // its state's active provider; left empty there is none and no follow-up is sent), the clipboard
    // and a timer (left empty, the real ones).
    struct Dependencies
    {
        std::function<std::shared_ptr<AIProvider>()> provider;
        std::function<void(const QString &)> writePasteboard;
        Scheduler schedule;
    };

    static std::shared_ptr<ResponseViewModel> create(const QString &initialResponse, const QString &selectedText,
                                                     WritingOption option, const QList<QByteArray> &images,
                                                     Dependencies dependencies = {});
    ~ResponseViewModel() override;

    const QList<ChatMessage> &messages() const { return m_messages; }
    qreal fontSize() const { return m_fontSize; }
    void setFontSize(qreal size);
    bool showCopyConfirmation() const { return m_showCopyConfirmation; }
    bool isProcessingFollowUp() const { return m_isProcessingFollowUp; }
    const QString &initialSelectedText() const { return m_initialSelectedText; }
    WritingOption initialOption() const { return m_initialOption; }

    // Sends `question` (trimmed) as a follow-up; `completion` runs on the main thread when it has ended,
    // at once for an empty question. A follow-up started while another runs cancels the older one.
    using Completion = std::function<void()>;
    void sendFollowUp(const QString &question, Completion completion);
    void copyAssistantResponses();

Q_SIGNALS:
    // A message was appended at `index`; messagesChanged follows.
    void messageAppended(int index);
    void messagesChanged();
    void fontSizeChanged(qreal fontSize);
    void showCopyConfirmationChanged(bool show);
    void isProcessingFollowUpChanged(bool processing);

private:
    struct FollowUp
    {
        bool cancelled = false;
    };
    ResponseViewModel(const QString &selectedText, WritingOption option, Dependencies dependencies);
    void appendMessage(const ChatMessage &message);
    void setShowCopyConfirmation(bool show);
    void setIsProcessingFollowUp(bool processing);
    // The end of the model, run by its owner pointer's deleter before the object is deleted.
    void end();
    static QCoro::Task<> processFollowUp(std::weak_ptr<ResponseViewModel> weakModel, std::shared_ptr<FollowUp> followUp,
                                         Completion completion);

    QList<ChatMessage> m_messages;
    qreal m_fontSize = defaultFontSize;
    bool m_showCopyConfirmation = false;
    bool m_isProcessingFollowUp = false;
    const QString m_initialSelectedText;
    const WritingOption m_initialOption;
    Dependencies m_dependencies;
    // The latest follow-up; setting its flag cancels it.
    std::shared_ptr<FollowUp> m_cancellationTask;
};
