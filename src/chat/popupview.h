#pragma once

#include "popupmodel.h"

#include "widgets/markdownservices.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPixmap>
#include <QUuid>
#include <QWidget>

class AppState;
class PopupPlatform;
class PopupToolbar;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The popup's content: the scrolling conversation on top; under it the mode picker, the help of
// the rewrite mode, the input row and the toolbar. It draws `PopupModel` and hands the user's
// actions to it; the file dialogs of Export and of saving an image are its own.
class PopupView final : public QWidget
{
    Q_OBJECT
public:
    // Size limit of a picture in an image card.
    static constexpr int maxPictureSide = 300;

    // The replies' Markdown reaches its images and links through `markdown`.
    PopupView(AppState &appState, PopupPlatform &platform, MarkdownServices markdown, QWidget *parent = nullptr);
    ~PopupView() override;

    PopupModel &model() { return *m_model; }

    // Return in the field and the send button: chat or rewrite by the mode.
    void sendMessage();
    // Export: a save dialog for the conversation as it stands now.
    void exportConversation();
    // The save dialog for one image's bytes; nothing but a printed line when they are no image.
    void saveGeneratedImage(const QByteArray &bytes);

Q_SIGNALS:
    // A save dialog opened; it is not modal and deletes itself when closed.
    void saveDialogOpened(QFileDialog *dialog);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildLayout();
    QWidget *buildControlPanel();
    // Brings the rows in line with the conversation on the next turn: a row is made for a new entry, kept
    // (with its rendered reply) while its entry stays, and removed with it.
    void scheduleRowUpdate();
    void updateRows();
    void updateImageEditTips();
    QWidget *messageRow(const PopupChatEntry &entry);
    QWidget *assistantMessageContent(const PopupChatEntry &entry, QWidget *row);
    QWidget *generatedImageCard(const PopupChatEntry &entry, int index, QWidget *cell);
    void prepareImageModification();
    void updateModeControls();
    void updateEnabledStates();
    // Brings the newest entry into view while one waits to be shown.
    void scrollNewestIntoView();
    QPixmap decodedPicture(const PopupChatEntry &entry, int index);
    QCoro::Task<void> writeGeneratedImage(QString path, QByteArray bytes);
    // A save that failed: its entry in the conversation, and a message box with `error` in front of
    // this window, which takes the keyboard and gives it back to this window when it closes.
    void showSaveFailure(const QString &title, const QString &error);

    PopupModel *m_model = nullptr;
    const MarkdownServices m_markdown;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_messageList = nullptr;
    QVBoxLayout *m_messageLayout = nullptr;
    QMap<InteractionMode, QPushButton *> m_modeSegments;
    QWidget *m_rewriteHelp = nullptr;
    QLineEdit *m_input = nullptr;
    QWidget *m_progress = nullptr;
    QPushButton *m_sendButton = nullptr;
    PopupToolbar *m_toolbar = nullptr;
    // One row per entry shown, in the order of the conversation.
    struct Row
    {
        QUuid id;
        QWidget *widget = nullptr;
    };
    QList<Row> m_rows;
    bool m_rowUpdatePending = false;
    bool m_scrollPending = false;
    // Pictures decoded once per entry and image, for as long as the entry is shown.
    QHash<QUuid, QList<QPixmap>> m_pictures;
};
