/*
 * Shows a conversation and takes follow-up questions: MessageList lays out message rows in a
 * scroll area, FollowUpField is the growing input, and ResponseView puts a toolbar, the list and
 * the input over a ResponseViewModel. The view model's messages reach the list once through
 * setMessages in the constructor and then one by one through messageAppended. Changes of the
 * message count and of the busy flag are gathered by scheduleSync into one queued sync, which
 * shows or hides the typing row, enables or disables the input and scrolls. Every scroll-bar
 * change ends in MessageList::relayout, which builds rows near the visible area and places only
 * the built ones.
 */
#include "responseview.h"

#include "chatmessageview.h"
#include "responseviewmodel.h"

#include "foundation/log.h"
#include "widgets/icons.h"
#include "widgets/style.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

// A dark neutral gray, which the separators are drawn with at low opacity.
constexpr QColor systemGray = Style::SystemColor::gray;
// Margin on each side of the toolbar, and the pixel sizes of the toolbar symbols and of the send
// icon.
constexpr int toolbarPadding = 12;
constexpr int toolbarSymbolSize = 16;
constexpr int sendSymbolSize = 24;
// Padding of the input area around the field and the send button.
constexpr int inputPaddingX = 16;
constexpr int inputPaddingY = 8;
// Padding inside the rounded field background, and its corner radius.
constexpr int fieldPaddingX = 10;
constexpr int fieldPaddingY = 8;
constexpr int fieldRadius = 8;
// The typing indicator's row: space above it, and its ring, at the left of the row.
constexpr int typingTopPadding = 8;
constexpr int typingSpinnerSize = 12;
constexpr int typingSpinnerLeft = 1;
// The copy button's label change, eased in and out.
constexpr int copyFadeMs = 250;
// A row that was never built is guessed from its text: characters per line and line height relative to the
// font size, plus the bubble's padding and the time stamp.
constexpr qreal estimatedCharWidth = 0.5;
constexpr qreal estimatedLineHeight = 1.5;
constexpr int estimatedChrome = 44;

using Style::withAlpha;
namespace ChatColor = Style::ChatColor;

// The margins put the row's space above and its small indent inside the widget itself; the object
// name lets the ring be found by the same id that scrollToRow takes.
BusyIndicator *makeTypingIndicator(QWidget *parent)
{
    auto *indicator = new BusyIndicator(
        {.side = typingSpinnerSize,
         .inset = 1,
         .lineWidth = 2,
         .track = withAlpha(Qt::white, 0.2),
         .arc = ChatColor::busyText},
        {.text = u"Assistant is thinking..."_s, .pixelSize = Style::pixelSize(Style::TextRole::subheadline), .gap = 8},
        parent);
    indicator->setObjectName(MessageList::typingIndicatorId.toString());
    indicator->setContentsMargins(typingSpinnerLeft, typingTopPadding, 0, 0);
    return indicator;
}

// Two pixmaps, so a font button that is disabled at a size limit shows the dimmed symbol colour.
QIcon toolbarIcon(const QString &symbol, int size, qreal dpr)
{
    QIcon icon;
    icon.addPixmap(Icons::tinted(symbol, QSize(size, size), ChatColor::controlText, dpr), QIcon::Normal);
    icon.addPixmap(Icons::tinted(symbol, QSize(size, size), ChatColor::disabledSymbol, dpr), QIcon::Disabled);
    return icon;
}

// A widget that fills its rounded rectangle with layers of translucent colour.
class RoundedBackground final : public QWidget
{
public:
    // Layers are filled in list order over the same path, so later colours lie on top; a radius of
    // 0 gives a plain rectangle, as for the separator and the input area.
    RoundedBackground(QList<QColor> layers, int radius, QWidget *parent)
        : QWidget(parent)
        , m_layers(std::move(layers))
        , m_radius(radius)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        for (const QColor &color : std::as_const(m_layers))
            painter.fillPath(path, color);
    }

private:
    QList<QColor> m_layers;
    int m_radius;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// MessageList

MessageList::MessageList(MarkdownServices markdown, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_markdown(std::move(markdown))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    verticalScrollBar()->setStyleSheet(Style::responseScrollBarSheet());
    // The indicator is a child of the viewport like the rows, and relayout places it in the same
    // content coordinates.
    m_typing = makeTypingIndicator(viewport());
    m_typing->hide();
    // The animation only drives the scroll bar's value; each step reaches scrollContentsBy and so
    // relayout, which builds the rows passed on the way.
    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setDuration(scrollAnimationMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { verticalScrollBar()->setValue(value.toInt()); });
}

MessageList::~MessageList() = default;

int MessageList::rowWidth() const
{
    // Until the list has its size, rows are laid out where a bubble is at its widest (a response window's
    // usual width), not at the few pixels of a widget not yet laid out: a long reply's first screen is then
    // laid out once, or at most once more.
    if (!m_sized)
        return ChatMessageView::maxBubbleWidth + ChatMessageView::avatarSize + ChatMessageView::avatarGap
            + 2 * ChatMessageView::rowGap;
    // The 80 px floor keeps estimates and layouts usable in a tiny viewport: a 100 px viewport
    // gives 100 - 32 = 68, so rows are laid out at 80.
    return std::max(80, viewport()->width() - 2 * horizontalPadding);
}

MessageList::Row MessageList::makeRow(const ChatMessage &message) const
{
    // The newlines are counted here once and kept in the row for every later estimate.
    Row row{message, nullptr, 0, 0, message.content.count(u'\n')};
    row.height = estimateHeight(row);
    return row;
}

// Example: at font size 14 and a width of 400, charsPerLine is 400 / 7 ≈ 57; a 300-character
// message with 2 newlines gives 3 + 5 = 8 lines and 44 + 8 × 21 = 212 px, plus maxThumbnailSide +
// 13 for each image.
int MessageList::estimateHeight(const Row &row) const
{
    const ChatMessage &message = row.message;
    const int width = std::min(rowWidth() - 2 * ChatMessageView::avatarGap, ChatMessageView::maxBubbleWidth);
    // At least 10 characters per line, so a narrow width or a large font cannot blow the estimate
    // up.
    const qreal charsPerLine = std::max(10.0, width / (m_fontSize * estimatedCharWidth));
    const qsizetype lines = row.newlines + 1 + static_cast<qsizetype>(message.content.size() / charsPerLine);
    return estimatedChrome + static_cast<int>(lines * m_fontSize * estimatedLineHeight)
        + static_cast<int>(message.images.size()) * (ChatMessageView::maxThumbnailSide + 13);
}

// The old views are deleted here, and the font size is set before the rows are made, so the new
// estimates already use it.
void MessageList::setMessages(const QList<ChatMessage> &messages, qreal fontSize)
{
    for (Row &row : m_rows)
        delete row.view;
    m_rows.clear();
    m_fontSize = fontSize;
    m_rows.reserve(messages.size());
    for (const ChatMessage &message : messages)
        m_rows.push_back(makeRow(message));
    relayout();
}

void MessageList::appendMessage(const ChatMessage &message)
{
    // The new row starts with an estimate; relayout builds it only if it lies near the visible
    // area.
    m_rows.push_back(makeRow(message));
    relayout();
}

void MessageList::setFontSize(qreal fontSize)
{
    m_fontSize = fontSize;
    // Built rows take the new font in their view, and unbuilt ones get a new estimate.
    for (Row &row : m_rows) {
        if (row.view)
            row.view->setFontSize(fontSize);
        else
            row.height = estimateHeight(row);
    }
    // Forces relayout to measure every built row again at the new font, even though the width did
    // not change.
    m_layoutWidth = -1;
    relayout();
}

void MessageList::setTypingIndicatorVisible(bool visible)
{
    m_typingVisible = visible;
    relayout();
}

int MessageList::builtRowCount() const
{
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [](const Row &row) { return row.view; }));
}

ChatMessageView *MessageList::rowView(int index) const
{
    // Both an index out of range and a row not yet built give nullptr.
    return index >= 0 && index < rowCount() ? m_rows[static_cast<size_t>(index)].view : nullptr;
}

// Heights of unbuilt rows are estimates, so the rect can change once the row is built.
QRect MessageList::rowRect(int index) const
{
    if (index >= 0 && index < rowCount()) {
        const Row &row = m_rows[static_cast<size_t>(index)];
        return {horizontalPadding, row.top, rowWidth(), row.height};
    }
    // The index just past the last message names the typing row, but only while it is shown;
    // anything else gives an empty rect.
    if (index == rowCount() && m_typingVisible)
        return {horizontalPadding, m_typingTop, rowWidth(), m_typing->sizeHint().height()};
    return {};
}

void MessageList::build(Row &row)
{
    // The view is created and measured at the same width, and the measured height replaces the
    // estimate.
    row.view = new ChatMessageView(row.message, m_markdown, m_fontSize, viewport(), rowWidth());
    row.height = row.view->heightForWidth(rowWidth());
}

void MessageList::relayout()
{
    // setRange and setValue on the scroll bar call scrollContentsBy, which calls relayout again;
    // this guard makes those inner calls do nothing.
    if (m_relayoutRunning)
        return;
    m_relayoutRunning = true;
    const int width = rowWidth();
    // Only a width change measures every row again; otherwise built rows keep their last height.
    if (width != m_layoutWidth) {
        m_layoutWidth = width;
        for (Row &row : m_rows)
            row.height = row.view ? row.view->heightForWidth(width) : estimateHeight(row);
    }
    QScrollBar *bar = verticalScrollBar();
    const int viewportHeight = viewport()->height();
    // Building rows changes heights, can move the scroll value and brings other rows into range,
    // so the placement repeats, at most three times, until the value stays put.
    for (int pass = 0; pass < 3; ++pass) {
        const int scroll = bar->value();
        // Rows built that start above the visible area change from their estimate: what is on screen keeps its
        // place by moving the view as much.
        int shift = 0;
        int y = verticalPadding;
        for (Row &row : m_rows) {
            row.top = y;
            // A row is built if it overlaps the visible area widened by overscan. Example: scroll
            // 1000, viewport 300, a row at 750 of height 100 gives 850 ≥ 800 and 750 ≤ 1500, so it
            // is built; it starts above the view, so a measured height of 160 adds 60 to the
            // shift.
            if (!row.view && y + row.height >= scroll - overscan && y <= scroll + viewportHeight + overscan) {
                const int estimate = row.height;
                const bool above = y < scroll;
                build(row);
                if (above)
                    shift += row.height - estimate;
            }
            y += row.height + rowGap;
        }
        if (m_typingVisible) {
            m_typingTop = y;
            y += m_typing->sizeHint().height() + rowGap;
        }
        // Removes the gap after the last row; with no rows and no typing row the content is just
        // the two paddings, 32 px.
        if (y > verticalPadding)
            y -= rowGap;
        m_contentHeight = y + verticalPadding;
        bar->setPageStep(viewportHeight);
        bar->setRange(0, std::max(0, m_contentHeight - viewportHeight));
        if (shift != 0)
            bar->setValue(scroll + shift);
        // The value moves when setRange clamps it or the shift was applied, and then another pass
        // places the rows again.
        if (bar->value() == scroll)
            break;
    }
    // Geometry is in viewport coordinates; built rows that are off screen stay built but are
    // hidden.
    const int scroll = bar->value();
    const QRect visible(0, 0, viewport()->width(), viewportHeight);
    for (Row &row : m_rows) {
        if (!row.view)
            continue;
        const QRect rect(horizontalPadding, row.top - scroll, width, row.height);
        row.view->setGeometry(rect);
        row.view->setVisible(rect.intersects(visible));
    }
    // The typing row is placed even while hidden, so it shows at the right place once made
    // visible.
    m_typing->setGeometry(horizontalPadding, m_typingTop - scroll, width, m_typing->sizeHint().height());
    m_typing->setVisible(m_typingVisible);
    m_relayoutRunning = false;
}

bool MessageList::scrollToRow(const QString &id, bool animated)
{
    // Computed anew on each call, because building rows changes the tops and heights it reads.
    auto bottomOf = [this, &id]() -> std::optional<int> {
        if (id == typingIndicatorId)
            return m_typingVisible ? std::optional<int>(m_typingTop + m_typing->sizeHint().height()) : std::nullopt;
        for (const Row &row : m_rows)
            if (row.message.id.toString() == id)
                return row.top + row.height;
        return std::nullopt;
    };
    if (!bottomOf())
        return false;
    QScrollBar *bar = verticalScrollBar();
    const int start = bar->value();
    // Stopped first, so a running animation cannot overwrite the values set below.
    m_scrollAnimation->stop();
    // Build the rows around the destination first, so the target's real height is known.
    int destination = start;
    // Setting the value runs relayout, which builds the rows around the target and gives them real
    // heights, so the destination is computed again, up to four times, until the bar already sits
    // there.
    for (int pass = 0; pass < 4; ++pass) {
        const std::optional<int> bottom = bottomOf();
        if (!bottom)
            return false;
        // Example: bottom at 1200, padding 16 and a viewport of 300 give 916, clamped to the bar's
        // range.
        const int wanted = std::clamp(*bottom + verticalPadding - viewport()->height(), 0, bar->maximum());
        destination = wanted;
        if (bar->value() == wanted)
            break;
        bar->setValue(wanted);
    }
    if (!animated || destination == start) {
        bar->setValue(destination);
        return true;
    }
    // The probing above left the rows built; the bar goes back to where it was and the animation
    // runs from there to the destination.
    bar->setValue(start);
    m_scrollAnimation->setStartValue(start);
    m_scrollAnimation->setEndValue(destination);
    m_scrollAnimation->start();
    return true;
}

void MessageList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // From now on rowWidth uses the real viewport width, so relayout sees a new width and measures
    // every row again.
    m_sized = true;
    relayout();
}

void MessageList::scrollContentsBy(int, int)
{
    // Rows are child widgets placed by relayout from the bar's value, so the offsets passed in are
    // not used.
    relayout();
}

bool MessageList::viewportEvent(QEvent *event)
{
    // The width does not change here, so relayout would not measure again on its own; the built
    // rows are measured first, and the event is consumed.
    if (event->type() == QEvent::LayoutRequest) {
        // A row changed its size (a remote image arrived): measure it again.
        for (Row &row : m_rows)
            if (row.view)
                row.height = row.view->heightForWidth(rowWidth());
        relayout();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---------------------------------------------------------------------------------------------------------
// FollowUpField

FollowUpField::FollowUpField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setPlaceholderText(u"Ask a follow-up question..."_s);
    setAccessibleName(placeholderText());
    // Tab moves the focus on instead of inserting a tab character.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A fixed vertical policy makes the height follow sizeHint, which grows with the lines.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette palette = this->palette();
    // A transparent base lets the rounded field background show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    // Each text or layout change asks the layout for the size hint again, so the field grows or
    // shrinks at once.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
}

int FollowUpField::lineCount() const
{
    // The plain-text layout counts its size in visual lines.
    const int lines = static_cast<int>(document()->documentLayout()->documentSize().height());
    // Example: an empty document still counts as 1 line, and 7 lines count as 5, with the scroll
    // bar taking the rest.
    return std::clamp(lines, minLines, maxShownLines);
}

QSize FollowUpField::sizeHint() const
{
    const int lineHeight = fontMetrics().lineSpacing();
    // Example: 3 lines at a line spacing of 17 and no frame give 3 × 17 + 4 = 55 px.
    return {200, lineCount() * lineHeight + 2 * frameWidth() + 4};
}

QSize FollowUpField::minimumSizeHint() const
{
    // The same height as sizeHint, so the layout cannot squash the field below its lines.
    return {40, sizeHint().height()};
}

void FollowUpField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The keypad flag is dropped, so Enter on the numeric keypad acts like Return; Return with
        // Ctrl, Alt and the like falls through to the base class.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::ShiftModifier) {
            insertPlainText(u"\n"_s);
            return;
        }
        if (modifiers == Qt::NoModifier) {
            Q_EMIT submitted();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------------------
// ResponseView

ResponseView::ResponseView(ResponseViewModel::Owner viewModel, const MarkdownServices &markdown,
                           const QString &inputText, int contentTopInset, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(std::move(viewModel))
    , m_contentTopInset(std::max(0, contentTopInset))
{
    // Every method dereferences the view model without checking it.
    Q_ASSERT(m_viewModel);
    setPalette(Style::responsePalette(palette()));
    // Together with paintEvent this leaves only the rounded gradient drawn, with transparent
    // corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The top inset is empty space above the toolbar.
    if (m_contentTopInset > 0)
        layout->addSpacing(m_contentTopInset);
    buildToolbar();
    layout->addWidget(m_toolbar);
    m_list = new MessageList(markdown, this);
    // Tab goes to the messages' texts, not to the area that holds them.
    m_list->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_list, 1);
    buildInputArea();
    // Set after buildInputArea, so the textChanged it emits already updates the send button.
    m_input->setPlainText(inputText);

    ResponseViewModel *model = m_viewModel.get();
    m_list->setMessages(model->messages(), model->fontSize());
    // These snapshots let sync react only to changes made after construction.
    m_shownMessageCount = model->messages().size();
    m_shownProcessing = model->isProcessingFollowUp();
    m_list->setTypingIndicatorVisible(m_shownProcessing);

    // The row is added at once, while the scroll and busy handling wait for the queued sync.
    connect(model, &ResponseViewModel::messageAppended, this, [this](int index) {
        m_list->appendMessage(m_viewModel->messages().at(index));
        scheduleSync();
    });
    connect(model, &ResponseViewModel::isProcessingFollowUpChanged, this, [this] { scheduleSync(); });
    // Font changes need no sync: the list and the buttons follow directly.
    connect(model, &ResponseViewModel::fontSizeChanged, this, [this](qreal size) {
        m_list->setFontSize(size);
        updateFontButtons();
    });
    connect(model, &ResponseViewModel::showCopyConfirmationChanged, this, [this] {
        updateCopyButton();
        // The new label fades in.
        m_copyFade->stop();
        m_copyFade->start();
    });
    // Return without modifiers sends from anywhere in the view, as the send button's shortcut.
    auto *send = new QShortcut(QKeySequence(Qt::Key_Return), this, this, &ResponseView::sendMessage,
                               Qt::WidgetWithChildrenShortcut);
    // Holding Return does not send again and again.
    send->setAutoRepeat(false);
    updateFontButtons();
    updateCopyButton();
    updateInputState();
}

ResponseView::~ResponseView() = default;

void ResponseView::buildToolbar()
{
    // Font-size buttons go to the right of a stretch; the copy button stays at the left.
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(u"toolbar"_s);
    auto *row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(toolbarPadding, toolbarPadding, toolbarPadding, toolbarPadding);
    const qreal dpr = devicePixelRatioF();

    m_copyButton = new QPushButton(m_toolbar);
    m_copyButton->setCursor(Qt::PointingHandCursor);
    m_copyButton->setToolTip(u"Copy assistant's responses to clipboard"_s);
    m_copyButton->setIconSize(QSize(14, 14));
    m_copyButton->setStyleSheet(Style::responseCopyButtonSheet());
    // Reached with Tab; a click leaves the focus in the follow-up field.
    m_copyButton->setFocusPolicy(Qt::TabFocus);
    connect(m_copyButton, &QPushButton::clicked, this, [this] { m_viewModel->copyAssistantResponses(); });
    // The opacity effect is what m_copyFade animates, from 0.25 up to fully opaque.
    auto *opacity = new QGraphicsOpacityEffect(m_copyButton);
    opacity->setOpacity(1.0);
    m_copyButton->setGraphicsEffect(opacity);
    m_copyFade = new QPropertyAnimation(opacity, "opacity", this);
    m_copyFade->setDuration(copyFadeMs);
    m_copyFade->setStartValue(0.25);
    m_copyFade->setEndValue(1.0);
    m_copyFade->setEasingCurve(QEasingCurve::InOutQuad);
    row->addWidget(m_copyButton);
    row->addStretch(1);

    // Captures dpr and the toolbar by reference; used only while buildToolbar runs.
    auto makeFontButton = [&](const QString &symbol, const QString &tip, void (ResponseView::*action)()) {
        auto *button = new QToolButton(m_toolbar);
        button->setIcon(toolbarIcon(symbol, toolbarSymbolSize, dpr));
        button->setIconSize(QSize(toolbarSymbolSize, toolbarSymbolSize));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(Style::responseFontButtonSheet());
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QToolButton::clicked, this, action);
        return button;
    };
    auto *fonts = new QHBoxLayout;
    fonts->setSpacing(8);
    m_decreaseButton =
        makeFontButton(u"minus.magnifyingglass"_s, u"Decrease font size"_s, &ResponseView::decreaseFontSize);
    m_resetButton = makeFontButton(u"arrow.clockwise"_s, u"Reset font size"_s, &ResponseView::resetFontSize);
    m_increaseButton =
        makeFontButton(u"plus.magnifyingglass"_s, u"Increase font size"_s, &ResponseView::increaseFontSize);
    fonts->addWidget(m_decreaseButton);
    fonts->addWidget(m_resetButton);
    fonts->addWidget(m_increaseButton);
    row->addLayout(fonts);
}

void ResponseView::buildInputArea()
{
    // Added to the constructor's vertical layout after the list, so the 1 px separator and the
    // input area end up below the conversation.
    auto *separator = new RoundedBackground({withAlpha(systemGray, 0.3)}, 0, this);
    separator->setFixedHeight(1);
    layout()->addWidget(separator);

    auto *area = new RoundedBackground({withAlpha(Qt::black, 0.15)}, 0, this);
    auto *row = new QHBoxLayout(area);
    row->setContentsMargins(inputPaddingX, inputPaddingY, inputPaddingX, inputPaddingY);
    row->setSpacing(8);

    // Black at 0.15, a thin translucent material at 0.7, black at 0.05.
    auto *fieldBackground = new RoundedBackground(
        {withAlpha(Qt::black, 0.15), ChatColor::translucentMaterial, withAlpha(Qt::black, 0.05)}, fieldRadius, area);
    auto *fieldLayout = new QHBoxLayout(fieldBackground);
    fieldLayout->setContentsMargins(fieldPaddingX, fieldPaddingY, fieldPaddingX, fieldPaddingY);
    m_input = new FollowUpField(fieldBackground);
    fieldLayout->addWidget(m_input);
    // The window's keys go to the follow-up field (see focusInEvent; a focus proxy would take the
    // toolbar's buttons out of the Tab order).
    row->addWidget(fieldBackground, 1);
    // Return in the field, the send button and the shortcut all end in sendMessage.
    connect(m_input, &FollowUpField::submitted, this, &ResponseView::sendMessage);
    connect(m_input, &QPlainTextEdit::textChanged, this, &ResponseView::updateInputState);

    m_sendButton = new QToolButton(area);
    const qreal dpr = devicePixelRatioF();
    QIcon sendIcon;
    // The normal icon keeps its own colours; only the disabled one is tinted gray.
    sendIcon.addPixmap(Icons::pixmap(u"arrow.up.circle.fill"_s, QSize(sendSymbolSize, sendSymbolSize), dpr),
                       QIcon::Normal);
    sendIcon.addPixmap(Icons::tinted(u"arrow.up.circle.fill"_s, QSize(sendSymbolSize, sendSymbolSize),
                                     withAlpha(systemGray, 0.45), dpr),
                       QIcon::Disabled);
    m_sendButton->setIcon(sendIcon);
    m_sendButton->setIconSize(QSize(sendSymbolSize, sendSymbolSize));
    m_sendButton->setToolTip(u"Send"_s);
    m_sendButton->setAccessibleName(u"Send"_s);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(Style::responseSendButtonSheet());
    m_sendButton->setFocusPolicy(Qt::TabFocus);
    connect(m_sendButton, &QToolButton::clicked, this, &ResponseView::sendMessage);
    row->addWidget(m_sendButton, 0, Qt::AlignVCenter);
    layout()->addWidget(area);
}

QString ResponseView::inputText() const
{
    return m_input->toPlainText();
}

void ResponseView::focusInEvent(QFocusEvent *event)
{
    // Focus given to the view goes on to the follow-up field with the same reason.
    QWidget::focusInEvent(event);
    m_input->setFocus(event->reason());
}

void ResponseView::setInputText(const QString &text)
{
    m_input->setPlainText(text);
}

void ResponseView::decreaseFontSize()
{
    // Example: at 11 the step gives 9, which is raised to the minimum of 10.
    m_viewModel->setFontSize(std::max(m_viewModel->fontSize() - fontSizeStep, minFontSize));
}

void ResponseView::resetFontSize()
{
    m_viewModel->setFontSize(ResponseViewModel::defaultFontSize);
}

void ResponseView::increaseFontSize()
{
    // Example: at 23 the step gives 25, which is lowered to the maximum of 24.
    m_viewModel->setFontSize(std::min(m_viewModel->fontSize() + fontSizeStep, maxFontSize));
}

void ResponseView::sendMessage()
{
    // Blank or whitespace-only input sends nothing and stays in the field.
    const QString text = m_input->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    // Cleared before sending; the completion handler only writes a log line.
    m_input->clear();
    m_viewModel->sendFollowUp(text, [] { Log::print(u"Follow-up completion handler called."_s); });
}

void ResponseView::updateFontButtons()
{
    const qreal size = m_viewModel->fontSize();
    m_decreaseButton->setEnabled(size > minFontSize);
    m_increaseButton->setEnabled(size < maxFontSize);
    // Reset is always available, even at the default size.
    m_resetButton->setEnabled(true);
}

void ResponseView::updateCopyButton()
{
    const bool copied = m_viewModel->showCopyConfirmation();
    const QString text = copied ? u"Copied!"_s : u"Copy Response"_s;
    m_copyButton->setText(text);
    m_copyButton->setAccessibleName(text);
    // The checkmark and "Copied!" show while the view model reports the confirmation; otherwise
    // the copy symbol and label.
    m_copyButton->setIcon(QIcon(Icons::tinted(copied ? u"checkmark"_s : u"doc.on.doc"_s, QSize(14, 14),
                                              ChatColor::controlText, devicePixelRatioF())));
}

void ResponseView::updateInputState()
{
    const bool processing = m_viewModel->isProcessingFollowUp();
    // A disabled field would hand its focus on to a button, where a Space presses it: while the
    // follow-up runs no control has the focus, and the field takes it back when it ends.
    const bool focusInField = m_input->hasFocus() || m_sendButton->hasFocus();
    if (processing && focusInField) {
        m_input->clearFocus();
        m_sendButton->clearFocus();
        m_refocusField = true;
    }
    m_input->setEnabled(!processing);
    // std::exchange clears the flag, so the field takes the focus back only once per follow-up.
    if (!processing && std::exchange(m_refocusField, false))
        m_input->setFocus(Qt::OtherFocusReason);
    // Send needs both an idle view model and non-blank text.
    m_sendButton->setEnabled(!processing && !m_input->toPlainText().trimmed().isEmpty());
}

void ResponseView::scheduleSync()
{
    // Any number of signals in one turn of the event loop lead to a single queued sync.
    if (m_syncScheduled)
        return;
    m_syncScheduled = true;
    QMetaObject::invokeMethod(this, &ResponseView::sync, Qt::QueuedConnection);
}

void ResponseView::sync()
{
    m_syncScheduled = false;
    const bool processing = m_viewModel->isProcessingFollowUp();
    const QList<ChatMessage> &messages = m_viewModel->messages();
    m_list->setTypingIndicatorVisible(processing);
    updateInputState();
    // Like a change handler, each reacts to a real change only, seeing all changes made meanwhile.
    if (messages.size() != m_shownMessageCount) {
        m_shownMessageCount = messages.size();
        if (processing)
            scrollTo(MessageList::typingIndicatorId.toString());
        else if (!messages.isEmpty())
            scrollTo(messages.last().id.toString());
    }
    // A flip of the busy flag scrolls again after delayedScrollMs; the id is copied into the timer
    // because the messages can change before it fires.
    if (processing != m_shownProcessing) {
        m_shownProcessing = processing;
        if (processing) {
            QTimer::singleShot(delayedScrollMs, this, [this] { scrollTo(MessageList::typingIndicatorId.toString()); });
        } else if (!messages.isEmpty()) {
            const QString id = messages.last().id.toString();
            QTimer::singleShot(delayedScrollMs, this, [this, id] { scrollTo(id); });
        }
    }
}

void ResponseView::scrollTo(const QString &target)
{
    // Always animated; scrolledTo is emitted even when the target row does not exist.
    m_list->scrollToRow(target, true);
    Q_EMIT scrolledTo(target);
}

void ResponseView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Style::Metrics::cornerRadius, Style::Metrics::cornerRadius);
    // The gradient runs diagonally from the top-left to the bottom-right corner, drawn at the
    // panel's opacity inside the rounded shape.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, Style::panelGradientStart);
    gradient.setColorAt(1, Style::panelGradientEnd);
    painter.setOpacity(Style::panelGradientOpacity);
    painter.fillPath(shape, gradient);
}
