#pragma once

#include "popupchatentry.h"

#include "core/requestrunner.h"
#include "desktop/runningapplication.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <optional>

class AppState;
class PopupPlatform;

// The state and the operations of the popup: its conversation, the tracking of the application to
// rewrite in, the toolbar's New Chat and Clear Clipboard, and what it shows of its chat messages and
// rewrites, which the `RequestRunner` carries out. `PopupView` draws it and forwards the user's
// actions; everything here runs on the main thread.
class PopupModel final : public QObject
{
    Q_OBJECT
public:
    PopupModel(AppState &appState, PopupPlatform &platform, QObject *parent = nullptr);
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
    void appendEntry(const QString &message, const QList<QByteArray> &images = {});
    void setIsProcessing(bool processing);
    void setLastGeneratedImage(const std::optional<QByteArray> &image);
    void setTarget(const RunningApplication &application);

    void handleChatResponse(const RequestOutcome &outcome, bool isEdit);
    void reportMissingEditedImage();
    void handleRewriteResponse(const RequestOutcome &outcome, const Rewrite &rewrite);
    void reportMissingEditedImageAfterRewrite();
    // The result as a reply entry, the reason in one line below it, and the popup back in front.
    void reportUnpastedResult(const QString &result, const QString &line);

    // The notice of the context that New Chat number `generation` read, unless a later one began.
    void addRefreshedNotice(quint64 generation);

    // The start of a line of this program in the conversation.
    static inline const QString systemPrefix = QStringLiteral("System: ");

    AppState &m_appState;
    PopupPlatform &m_platform;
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
