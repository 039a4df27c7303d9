#pragma once

#include "busyindicator.h"
#include "responseviewmodel.h"

#include "core/chatmessage.h"

#include "widgets/markdownservices.h"

#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QWidget>

#include <memory>
#include <vector>

class ChatMessageView;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class QVariantAnimation;

// The scrolling list of a conversation. Rows are built only when they come into view, so a long
// conversation opens as fast as a short one; rows not yet built take an estimated height.
class MessageList final : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr int rowGap = 16;
    static constexpr int verticalPadding = 16;
    static constexpr int horizontalPadding = 16;
    // Rows this far outside the visible area are built ahead of time, so scrolling shows no empty space.
    static constexpr int overscan = 200;
    // The scroll animation's length (a critically damped spring of 0.5 s response).
    static constexpr int scrollAnimationMs = 500;
    // The scroll target of the typing indicator row.
    static constexpr QStringView typingIndicatorId = u"typingIndicator";

    // The rows' Markdown reaches its images and links through `markdown`.
    explicit MessageList(MarkdownServices markdown, QWidget *parent = nullptr);
    ~MessageList() override;

    void setMessages(const QList<ChatMessage> &messages, qreal fontSize);
    void appendMessage(const ChatMessage &message);
    void setFontSize(qreal fontSize);
    void setTypingIndicatorVisible(bool visible);
    bool isTypingIndicatorVisible() const { return m_typingVisible; }
    // Scrolls so that the bottom of the row with this id (a message id or "typingIndicator") is at the
    // bottom of the visible area. Returns whether the row exists.
    bool scrollToRow(const QString &id, bool animated);

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    int builtRowCount() const;
    ChatMessageView *rowView(int index) const;
    // "Assistant is thinking...": the busy indicator with its caption, as the row after the last message.
    BusyIndicator *typingIndicator() const { return m_typing; }
    // Top and height of a row in content coordinates; the typing indicator is the row after the last message.
    QRect rowRect(int index) const;
    int contentHeight() const { return m_contentHeight; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Row
    {
        ChatMessage message;
        ChatMessageView *view = nullptr;
        int height = 0; // measured once built, estimated before
        int top = 0;
        qsizetype newlines = 0; // counted once: a long reply is not gone through again for each estimate
    };
    Row makeRow(const ChatMessage &message) const;
    int estimateHeight(const Row &row) const;
    int rowWidth() const;
    void relayout();
    void build(Row &row);

    const MarkdownServices m_markdown;
    std::vector<Row> m_rows;
    qreal m_fontSize = 14;
    BusyIndicator *m_typing = nullptr;
    bool m_typingVisible = false;
    int m_typingTop = 0;
    int m_contentHeight = 0;
    int m_layoutWidth = -1;
    bool m_sized = false;
    bool m_relayoutRunning = false;
    QVariantAnimation *m_scrollAnimation = nullptr;
};

// The follow-up field: grows from one to five lines; Return sends, Shift+Return starts a new line.
class FollowUpField final : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int minLines = 1;
    static constexpr int maxShownLines = 5;
    explicit FollowUpField(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int lineCount() const;
};

// The content of a response window: a toolbar with the copy and font-size buttons, the conversation, and the
// follow-up input. It owns its view model and only shows its state and calls it.
class ResponseView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal minFontSize = 10;
    static constexpr qreal maxFontSize = 24;
    static constexpr qreal fontSizeStep = 2;
    // Scrolls that follow a change of the busy flag wait this long for the rows to settle.
    static constexpr int delayedScrollMs = 100;

    // The conversation's Markdown reaches its images and links through `markdown`.
    ResponseView(ResponseViewModel::Owner viewModel, const MarkdownServices &markdown, const QString &inputText,
                 int contentTopInset, QWidget *parent = nullptr);
    ~ResponseView() override;

    const ResponseViewModel::Owner &viewModel() const { return m_viewModel; }
    QString inputText() const;
    void setInputText(const QString &text);
    int contentTopInset() const { return m_contentTopInset; }

    void decreaseFontSize();
    void resetFontSize();
    void increaseFontSize();
    void sendMessage();

    // The pieces, for tests and the window that hosts the view.
    QPushButton *copyButton() const { return m_copyButton; }
    QToolButton *decreaseButton() const { return m_decreaseButton; }
    QToolButton *resetButton() const { return m_resetButton; }
    QToolButton *increaseButton() const { return m_increaseButton; }
    QToolButton *sendButton() const { return m_sendButton; }
    FollowUpField *inputField() const { return m_input; }
    MessageList *messageList() const { return m_list; }
    QWidget *toolbar() const { return m_toolbar; }

Q_SIGNALS:
    // Every scroll of the list, with its target row id.
    void scrolledTo(const QString &target);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void buildToolbar();
    void buildInputArea();
    void updateFontButtons();
    void updateCopyButton();
    void updateInputState();
    void scheduleSync();
    void sync();
    void scrollTo(const QString &target);

    ResponseViewModel::Owner m_viewModel;
    const int m_contentTopInset;
    QWidget *m_toolbar = nullptr;
    QPushButton *m_copyButton = nullptr;
    QPropertyAnimation *m_copyFade = nullptr;
    QToolButton *m_decreaseButton = nullptr;
    QToolButton *m_resetButton = nullptr;
    QToolButton *m_increaseButton = nullptr;
    MessageList *m_list = nullptr;
    FollowUpField *m_input = nullptr;
    QToolButton *m_sendButton = nullptr;
    // Changes of the model are handled together once the event loop is back, as one update.
    bool m_syncScheduled = false;
    // The follow-up field had the focus when a follow-up started; it takes it back at the end.
    bool m_refocusField = false;
    qsizetype m_shownMessageCount = 0;
    bool m_shownProcessing = false;
};
