#pragma once

#include "accessibilityhelper.h"
#include "appstate.h"
#include "chatmessage.h"
#include "quickaction.h"

#include "desktop/runningapplication.h"
#include "providers/aiprovider.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Platform;
class ResponseWindows;

// The text shown for a failed request: an AppError's description, else the exception's text.
QString describeException(const std::exception_ptr &error);

// One rewrite in place: the window its text is copied from and pasted back into, and what it
// learns on the way. A value: it travels with its request, not through the shared state.
struct Rewrite
{
    RunningApplication target;
    bool isSpreadsheet = false;
    // The typed instructions.
    QString instructions;
    // The image the popup generated last, for a request to change it.
    std::optional<QByteArray> heldImage;
    // The target's selection, once copied.
    QString capturedText;
    // Whether the instructions ask to change the held image.
    bool isEdit = false;
};

// How a request ended: the reply, or the failure's text.
struct RequestOutcome
{
    AIResponse response;
    std::optional<QString> error;
};

// What a request tells the window that asked for it. The window is held weakly, here only: a
// request runs to its end whatever becomes of its window (a paste still reaches its target, an
// image still opens its response window), and tells the window what happened while it exists.
template<typename Handlers>
class Listener
{
public:
    Listener() = default;
    Listener(QObject *receiver, Handlers handlers)
        : m_receiver(receiver)
        , m_handlers(std::move(handlers))
    {}
    bool isListening() const { return !m_receiver.isNull(); }
    // Calls the handler `member` with `args` while the receiver exists.
    template<typename Handler, typename... Args>
    void tell(Handler Handlers::*member, Args &&...args) const
    {
        if (m_receiver && m_handlers.*member)
            (m_handlers.*member)(std::forward<Args>(args)...);
    }

private:
    QPointer<QObject> m_receiver;
    Handlers m_handlers;
};

// The one path of a request to the language model, for every window that asks: the popup's chat
// messages and rewrites in place, the quick actions and the response windows' follow-up questions.
// It picks the provider, builds the prompt, turns a failure into its text, opens a response window
// for a reply with images and pastes a rewrite into its target window. A request's task holds
// what it needs by value and lives on without the window that asked. Main thread only.
class RequestRunner final : public QObject
{
    Q_OBJECT
public:
    using ProviderSource = std::function<std::shared_ptr<AIProvider>()>;

    // Pause between activating the rewrite target and copying its selection, so it has the focus.
    static constexpr std::chrono::milliseconds targetActivationDelay{300};
    // Pause before pasting into a spreadsheet application, which takes longer to settle.
    static constexpr std::chrono::milliseconds spreadsheetPasteDelay{200};
    // Pause after the paste before the popup comes back to the front.
    static constexpr std::chrono::milliseconds reactivationDelay{500};
    // Characters of the captured text shown in the preview log line.
    static constexpr int capturedPreviewLength = 50;
    // How long a result that could not be pasted because another copy or paste was running waits
    // for that one to put the clipboard back, before it goes on the clipboard itself.
    static constexpr std::chrono::milliseconds idleWaitLimit{10'000};

    // Every reference must outlive the runner.
    RequestRunner(AppState &appState, Platform &platform, AccessibilityHelper &helper, ResponseWindows &responseWindows,
                  QObject *parent = nullptr);
    ~RequestRunner() override;

    // Where requests take their provider from; AppState::activeProvider() unless replaced (tests).
    void setProviderSource(ProviderSource source);
    // The provider of a request starting now; the request holds it to its end, whatever new
    // settings replace meanwhile.
    std::shared_ptr<AIProvider> activeProvider() const;

    // A chat message of the popup: the captured context and `question`, or, when `heldImage` is
    // set and the question asks to change it, an image-edit request with that image.
    struct ChatHandlers
    {
        // The reply or failure; `isEdit` tells whether it was an image-edit request.
        std::function<void(const RequestOutcome &outcome, bool isEdit)> finished;
        // A reply with images opened its response window (on the turn after `finished`).
        std::function<void(const QString &text, const QList<QByteArray> &images)> imageWindowOpened;
    };
    void chat(const QString &question, const std::optional<QByteArray> &heldImage, Listener<ChatHandlers> listener);

    // A rewrite in place of the selection of `rewrite.target`: activates it, copies its selection,
    // asks for the rewritten text and pastes it back; what cannot be pasted goes to the clipboard.
    struct RewriteHandlers
    {
        // Nothing was copied; the line says why.
        std::function<void(const QString &line)> nothingCaptured;
        // The selection was copied; the handler may update the rewrite's held image.
        std::function<void(Rewrite &rewrite)> captured;
        // The reply or failure, before anything is delivered.
        std::function<void(const RequestOutcome &outcome, const Rewrite &rewrite)> finished;
        // A reply with images opened its response window.
        std::function<void(const QString &text, const QList<QByteArray> &images)> imageWindowOpened;
        // An image-edit request came back without an image.
        std::function<void()> editWithoutImage;
        // The result was pasted into the target.
        std::function<void()> pasted;
        // The result was not pasted; the line says why and where it is.
        std::function<void(const QString &result, const QString &line)> notPasted;
    };
    void rewrite(Rewrite rewrite, Listener<RewriteHandlers> listener);

    // A run of a quick action over the context captured now, which the panel shows as `context`;
    // a reply opens a response window titled "Result: " + the action's title.
    struct QuickActionHandlers
    {
        std::function<void()> completed;
        std::function<void(const QString &description)> failed;
    };
    void runQuickAction(const ActionType &action, ClipboardContentType context, Listener<QuickActionHandlers> listener);

    // A follow-up question of a response window: `conversation` as transcript, under the coding or
    // the general system prompt, without images and with an empty list of videos.
    struct FollowUpHandlers
    {
        // The reply or failure.
        std::function<void(const RequestOutcome &outcome)> finished;
    };
    void followUp(bool coding, QList<ChatMessage> conversation, Listener<FollowUpHandlers> listener);

    // The captured-text preview line's text: the first `length` characters of `text` and "...".
    static QString preview(const QString &text, int length);

private:
    // One exchange with `provider`; the failure as its text.
    static QCoro::Task<RequestOutcome> ask(std::shared_ptr<AIProvider> provider, std::optional<QString> systemPrompt,
                                           QString prompt, QList<QByteArray> images, QList<QByteArray> videos);
    // The captured images plus `heldImage` for an edit request, unless already among them.
    QList<QByteArray> imagesForRequest(bool isEdit, const std::optional<QByteArray> &heldImage,
                                       const QString &detectedLine) const;
    QCoro::Task<void> runChat(QString question, std::optional<QByteArray> heldImage, Listener<ChatHandlers> listener);
    QCoro::Task<void> runRewrite(Rewrite rewrite, Listener<RewriteHandlers> listener);
    QCoro::Task<void> deliverRewrite(Rewrite rewrite, QString result, Listener<RewriteHandlers> listener);
    QCoro::Task<void> runQuickActionTask(std::shared_ptr<AIProvider> provider, QString prompt, QList<QByteArray> images,
                                         QList<QByteArray> videos, QString title, QString capturedText,
                                         Listener<QuickActionHandlers> listener);
    static QCoro::Task<void> runFollowUp(std::shared_ptr<AIProvider> provider, bool coding,
                                         QList<ChatMessage> conversation, Listener<FollowUpHandlers> listener);
    void setClipboardText(const QString &text);

    AppState &m_appState;
    Platform &m_platform;
    AccessibilityHelper &m_helper;
    ResponseWindows &m_responseWindows;
    ProviderSource m_providerSource;
};
