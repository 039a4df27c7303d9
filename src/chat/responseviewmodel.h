#pragma once

#include "core/chatmessage.h"
#include "writingoption.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class RequestRunner;
struct RequestOutcome;

// The conversation of a response window and its display state. It asks the `RequestRunner` for
// follow-up questions with the whole conversation as transcript, shows what it answers, and copies
// the assistant's messages.
//
// Its response view owns it through an `Owner`. When the owner lets go while a follow-up that has
// begun still works, the model stays until that follow-up has ended, so the reply is still appended
// and the completion runs; then the model ends. The end of the model cancels a follow-up that has
// not begun. Lives and changes on the main thread only.
class ResponseViewModel final : public QObject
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
    // What the model uses of the desktop: the clipboard and a timer (left empty, the real ones).
    struct Dependencies
    {
        std::function<void(const QString &)> writePasteboard;
        Scheduler schedule;
    };

    // Letting go of the model: it ends now, or once the follow-ups that have begun have ended.
    struct Release
    {
        void operator()(ResponseViewModel *model) const;
    };
    using Owner = std::unique_ptr<ResponseViewModel, Release>;

    // `runner` answers the follow-ups and must outlive the model.
    static Owner create(RequestRunner &runner, const QString &initialResponse, const QString &selectedText,
                        WritingOption option, const QList<QByteArray> &images, Dependencies dependencies = {});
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
    ResponseViewModel(RequestRunner &runner, const QString &selectedText, WritingOption option,
                      Dependencies dependencies);
    void appendMessage(const ChatMessage &message);
    void setShowCopyConfirmation(bool show);
    void setIsProcessingFollowUp(bool processing);
    // The follow-up numbered `number` begins: it asks the runner, unless a newer one replaced it.
    void processFollowUp(quint64 number, const Completion &completion);
    void finishFollowUp(quint64 number, const RequestOutcome &outcome, const Completion &completion);
    // The owner lets go: the model ends now, or once the follow-ups that have begun have ended.
    void release();
    // The end of the model: nothing reaches it any more; deleted from the event loop.
    void end();

    RequestRunner &m_runner;
    QList<ChatMessage> m_messages;
    qreal m_fontSize = defaultFontSize;
    bool m_showCopyConfirmation = false;
    bool m_isProcessingFollowUp = false;
    const QString m_initialSelectedText;
    const WritingOption m_initialOption;
    Dependencies m_dependencies;
    // The number of the latest follow-up; an older one is cancelled.
    quint64 m_latestFollowUp = 0;
    // Follow-ups that have begun and not ended; while there are any, a released model stays.
    int m_workingFollowUps = 0;
    bool m_released = false;
    bool m_ended = false;
};
