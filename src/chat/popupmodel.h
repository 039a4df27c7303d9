#pragma once

#include "popupchatentry.h"

#include "desktop/runningapplication.h"
#include "providers/aiprovider.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppState;
class PopupPlatform;

// The text shown for a failed request: an AppError's description, else the exception's text.
QString describeException(const std::exception_ptr &error);

// The state and the operations of the popup: its conversation, the chat requests with the
// detection of image edits, the tracking of the application to rewrite in, the rewrite in place,
// and the toolbar's New Chat and Clear Clipboard. `PopupView` draws it and forwards the user's
// actions; everything here runs on the main thread.
class PopupModel final : public QObject
{
    Q_OBJECT
public:
    // Where the provider of the next request comes from; by default AppState::activeProvider().
    using ProviderSource = std::function<std::shared_ptr<AIProvider>()>;

    // Pause between activating the rewrite target and copying its selection, so it has the focus.
    static constexpr std::chrono::milliseconds targetActivationDelay{300};
    // Pause before pasting into a spreadsheet application, which takes longer to settle.
    static constexpr std::chrono::milliseconds spreadsheetPasteDelay{200};
    // Pause after the paste before the popup comes back to the front.
    static constexpr std::chrono::milliseconds reactivationDelay{500};
    // Characters of the captured text shown in the preview log line.
    static constexpr int capturedPreviewLength = 50;

    PopupModel(AppState &appState, PopupPlatform &platform, ProviderSource providerSource = {},
               QObject *parent = nullptr);
    ~PopupModel() override;

    const QList<PopupChatEntry> &chatMessages() const { return m_chatMessages; }
    const QString &userInput() const { return m_userInput; }
    void setUserInput(const QString &text);
    const std::optional<QByteArray> &lastGeneratedImage() const { return m_lastGeneratedImage; }
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<RunningApplication> &targetApplication() const { return m_targetApplication; }
    InteractionMode selectedMode() const { return m_selectedMode; }
    void setSelectedMode(InteractionMode mode);

    // The view came on screen: take the frontmost other application as target, follow later
    // activations, and add the notice for the captured context.
    void setupTargetTracking();
    // The view went off screen: stop following activations.
    void stopTargetTracking();
    void handleApplicationActivation(const std::optional<RunningApplication> &application);
    void addAttachmentNotice();

    // The send action: chat or rewrite by the selected mode.
    void sendMessage();
    void sendChatMessage();
    void rewriteSelectedText();
    // Whether `text` asks to change the image generated earlier in this popup.
    bool isImageEditRequest(const QString &text) const;
    // "Modify This Image": puts the start of an edit request into the input.
    void prepareImageModification();
    // Whether the cards of `entry` offer the image-edit tip: it is the last entry and holds the
    // last generated image.
    bool showsImageEditTip(const PopupChatEntry &entry) const;

    // New Chat: an empty conversation over the context now on the clipboard. The notice for that
    // context is put first once the clipboard has been read, ahead of any reply that came in
    // meanwhile; of quick repeated clicks only the last one's notice is added.
    void startNewChat();
    void clearClipboard();
    // The conversation as the export writes it.
    QString exportText() const;
    // Shows a failure of something the popup asked for (a file that could not be saved) as an
    // "Error: " entry.
    void reportError(const QString &description);

Q_SIGNALS:
    void chatMessagesChanged();
    void userInputChanged();
    void lastGeneratedImageChanged();
    void isProcessingChanged();
    void targetApplicationChanged();
    void selectedModeChanged();

private:
    // What one rewrite carries from step to step. It outlives the popup: a rewrite whose popup
    // closed still pastes its result.
    struct Rewrite
    {
        RunningApplication target;
        bool isSpreadsheet = false;
        // The typed instructions; the field is locked while the rewrite runs.
        QString instructions;
        // The last generated image when the rewrite started, for when the popup is gone.
        std::optional<QByteArray> heldImage;
        QString capturedText;
        bool isEdit = false;
    };

    std::shared_ptr<AIProvider> activeProvider() const;
    void appendEntry(const QString &message, const QList<QByteArray> &images = {});
    void setIsProcessing(bool processing);
    void setLastGeneratedImage(const std::optional<QByteArray> &image);
    void setTarget(const RunningApplication &application);
    // The captured images plus `heldImage` for an edit request, unless already among them.
    static QList<QByteArray> imagesForRequest(const AppState &appState, bool isEdit,
                                              const std::optional<QByteArray> &heldImage, const QString &detectedLine);

    // One exchange with `provider`, held for the whole request (new settings may replace it
    // meanwhile). Touches no popup, so it may end after the popup has gone.
    struct ProviderOutcome
    {
        AIResponse response;
        std::optional<QString> error; // the failure's description
    };
    static QCoro::Task<ProviderOutcome> askProvider(std::shared_ptr<AIProvider> provider,
                                                    std::optional<QString> systemPrompt, QString prompt,
                                                    QList<QByteArray> images, QList<QByteArray> videos);
    // The request tasks hold the popup only weakly: a closed popup is released at once, and what
    // still has a place to go (a paste, a response window) is delivered without it.
    QCoro::Task<void> performChatRequest(std::optional<QString> systemPrompt, QString prompt, QList<QByteArray> images,
                                         bool isEdit);
    // `entry` is the reply's entry when it was put together already (a long reply's, apart from the main thread).
    void handleChatResponse(const AIResponse &response, bool isEdit, std::optional<QString> entry = std::nullopt);
    void handleChatError(const QString &description);
    // Opens the response window of an image reply on the next turn, also when the popup has
    // closed by then; the popup, while it exists, shows the reply as an entry too.
    void scheduleImageResponseWindow(const QString &text, const QList<QByteArray> &images);
    void reportMissingEditedImage();

    QCoro::Task<void> refreshContext(quint64 generation);
    QCoro::Task<void> performRewrite(Rewrite rewrite);
    void handleRewriteResponse(const AIResponse &response, const Rewrite &rewrite);
    void handleRewriteError(const QString &description, const QString &instructions);
    static void scheduleRewriteImageWindow(QPointer<PopupModel> popup, PopupPlatform &platform,
                                           const AIResponse &response, const QString &capturedText);
    void reportMissingEditedImageAfterRewrite();
    // Pastes the result into the target's window; when it cannot, the result goes on the
    // clipboard (unless that could not be saved) and the popup, while open, shows it with the reason.
    static QCoro::Task<void> deliverRewriteResult(QPointer<PopupModel> popup, QPointer<PopupPlatform> platform,
                                                  AppState &appState, Rewrite rewrite, QString result);
    // The result as a reply entry, the reason in one line below it, and the popup back in front.
    static void reportUnpastedResult(QPointer<PopupModel> popup, PopupPlatform &platform, const QString &result,
                                     const QString &line);
    // The start of a line of this program in the conversation.
    static inline const QString systemPrefix = QStringLiteral("System: ");

    AppState &m_appState;
    PopupPlatform &m_platform;
    ProviderSource m_providerSource;
    QList<PopupChatEntry> m_chatMessages;
    QString m_userInput;
    std::optional<QByteArray> m_lastGeneratedImage;
    bool m_isProcessing = false;
    std::optional<RunningApplication> m_targetApplication;
    InteractionMode m_selectedMode = InteractionMode::chat;
    QMetaObject::Connection m_activationConnection;
    // Raised by every New Chat: only the latest one's clipboard read adds its notice.
    quint64 m_newChatGeneration = 0;
};
