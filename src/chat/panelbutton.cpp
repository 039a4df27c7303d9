/*
 * Paints four kinds of button, each sized its own way. The close button fits its text, and
 * add-prompt takes a one-line height. An action row wraps its title and reports height-for-width,
 * while a custom row has a fixed slot with a card clamped to two lines. `cardRect` gives both the
 * painted area and, through `hitButton`, the clickable area, so a click in the gap below a custom
 * row's card does not press it. Setting `onDelete` adds Delete and Backspace handling and a
 * context menu with a Delete entry.
 */
#include "panelbutton.h"

#include "widgets/icons.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace QuickActionsUi {

namespace {
constexpr int rowMinHeight = 44;        // one-line rows; in a custom slot it leaves the usual 16 below
constexpr int customCardMaxHeight = 52; // a custom row's card, so that some gap to the next one stays
constexpr int customRowMaxLines = 2;    // lines of a custom prompt that fit its card; the rest is elided
// Padding above and below a custom row's text inside its card.
constexpr int customRowVerticalInset = 9;
// Padding of the close button's text: 12 at each side and 6 above and below.
constexpr int closeHorizontalInset = 12;
constexpr int closeVerticalInset = 6;
} // namespace

PanelButton::PanelButton(Kind kind, const QString &text, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(text);
    // The close button uses the regular weight; every other kind uses medium.
    setFont(kind == Kind::close ? Style::font(Style::TextRole::body)
                                : Style::font(Style::TextRole::body, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // With tab focus only, a click does not focus the button, so the focus ring shows only after
    // keyboard navigation.
    setFocusPolicy(Qt::TabFocus);
    // Hover events make the widget repaint on entering and leaving, which the `underMouse`
    // highlight in `paintEvent` needs.
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(kind == Kind::close ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only action rows wrap their text, matching `hasHeightForWidth`.
    policy.setHeightForWidth(kind == Kind::actionRow);
    setSizePolicy(policy);
    // The fixed height equals the custom row's size hint, so every custom slot is the same height
    // whatever its text.
    if (kind == Kind::customRow)
        setFixedHeight(Style::Metrics::customPromptRowHeight);
}

QSize PanelButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    switch (m_kind) {
    case Kind::close:
        // For example, text 40 wide in a font 16 high gives a 64 by 28 button.
        return {metrics.horizontalAdvance(text()) + 2 * closeHorizontalInset,
                metrics.height() + 2 * closeVerticalInset};
    case Kind::addPrompt:
        return {200,
                std::max({metrics.height() + 2 * Style::Metrics::rowInset, symbolSize() + 2 * Style::Metrics::rowInset,
                          rowMinHeight})};
    case Kind::actionRow:
        return {200, heightForWidth(200)};
    case Kind::customRow:
        return {200, Style::Metrics::customPromptRowHeight};
    }
    return {};
}

QSize PanelButton::minimumSizeHint() const
{
    if (m_kind == Kind::close)
        return sizeHint();
    // The minimum is 80 wide; an action row's height is measured at that width because a narrower
    // title wraps onto more lines.
    return {80, m_kind == Kind::actionRow ? heightForWidth(80) : sizeHint().height()};
}

int PanelButton::heightForWidth(int width) const
{
    // Every kind but the action row has a height that does not depend on width.
    if (m_kind != Kind::actionRow)
        return sizeHint().height();
    const QFontMetrics metrics(font());
    // The 10000-high box keeps a long title from being cut while it is measured. The `max` keeps
    // the width positive when the row is narrower than its insets and chevron.
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, std::max(1, titleWidth(width)), 10000), Qt::TextWordWrap, text());
    // A one-line title still yields a 44-pixel row.
    return std::max(rowMinHeight, bounds.height() + 2 * Style::Metrics::rowInset);
}

void PanelButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // Truncation depends on the width, so it is checked again on each resize; an empty tooltip
    // removes the previous one.
    if (m_kind == Kind::customRow) // the whole prompt stays readable where the row cuts it
        setToolTip(customLines().truncated ? text() : QString());
}

void PanelButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled button draws every layer, text included, at 45% opacity.
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QRect card = cardRect();
    // The half-pixel inset keeps the antialiased edge and the focus ring inside the widget.
    const QPainterPath shape =
        roundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5),
                    m_kind == Kind::close ? Style::Metrics::controlRadius : Style::Metrics::cornerRadius);
    switch (m_kind) {
    case Kind::actionRow:
    case Kind::customRow:
        paintCardBackground(painter, shape);
        break;
    case Kind::addPrompt: {
        QColor fill = Style::SystemColor::blue;
        fill.setAlphaF(0.3f);
        painter.fillPath(shape, fill);
        break;
    }
    case Kind::close:
        painter.fillPath(shape, Style::gray(0.2));
        break;
    }
    // An enabled button gets a white overlay: 5% while hovered and 10% while pressed.
    if (isEnabled() && (isDown() || underMouse()))
        painter.fillPath(shape, Style::white(isDown() ? 0.10 : 0.05));
    if (hasFocus()) {
        QColor ring = Style::SystemColor::blue;
        ring.setAlphaF(0.9f);
        painter.setPen(QPen(ring, 1.5));
        painter.drawPath(shape);
    }

    painter.setPen(Qt::white);
    painter.setFont(font());
    switch (m_kind) {
    case Kind::actionRow: {
        // The title area starts after the left inset and stops `titleWidth` later, which leaves
        // room for the chevron.
        const QRect title(card.left() + Style::Metrics::rowInset, card.top(), titleWidth(card.width()), card.height());
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
        paintChevron(painter, card);
        break;
    }
    case Kind::customRow: {
        const QStringList lines = customLines().lines;
        // The clamped lines are centred vertically in the card, using their total height of line
        // count times line spacing.
        const qreal textHeight = lines.size() * QFontMetricsF(font()).lineSpacing();
        paintLines(painter, lines, font(),
                   QPointF(card.left() + Style::Metrics::rowInset, card.top() + (card.height() - textHeight) / 2));
        paintChevron(painter, card);
        break;
    }
    case Kind::addPrompt: {
        const QRectF symbolBox(card.left() + Style::Metrics::rowInset, card.center().y() - symbolSize() / 2.0 + 0.5,
                               symbolSize(), symbolSize());
        const QColor cutout(29, 52, 83); // the blue fill as it shows over the panel
        Icons::paint(painter, u"plus.circle.fill"_s, symbolBox, Qt::white, cutout);
        const QRect label =
            card.adjusted(Style::Metrics::rowInset + symbolSize() + symbolSpacing, 0, -Style::Metrics::rowInset, 0);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
        break;
    }
    case Kind::close:
        painter.drawText(card, Qt::AlignCenter, text());
        break;
    }
}

void PanelButton::keyPressEvent(QKeyEvent *event)
{
    // Delete and Backspace are taken only when a delete handler is set; every other key, or any
    // key without a handler, gets the normal button handling.
    if (onDelete && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        onDelete();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PanelButton::contextMenuEvent(QContextMenuEvent *event)
{
    // Without a delete handler no menu is shown.
    if (!onDelete) {
        QAbstractButton::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction *remove = menu.addAction(u"Delete"_s);
    // `exec` runs a local event loop, so `onDelete` is checked again after the menu closes.
    if (menu.exec(event->globalPos()) == remove && onDelete)
        onDelete();
}

ClampedLines PanelButton::customLines() const
{
    // The lines are clamped to the same title width an action row uses, so the text never runs
    // under the chevron.
    return clampLines(text(), font(), titleWidth(width()), customRowMaxLines);
}

QRect PanelButton::cardRect() const
{
    if (m_kind != Kind::customRow)
        return rect();
    // A custom row's card is its text height plus 9 above and below, clamped to 44–52. For
    // example, 2 lines at a line spacing of 17 give 34 + 18 = 52, while 1 line gives 35, raised to
    // 44.
    const qsizetype lines = std::max<qsizetype>(1, customLines().lines.size());
    const int textHeight = int(std::ceil(lines * QFontMetricsF(font()).lineSpacing()));
    return QRect(0, 0, width(), std::clamp(textHeight + 2 * customRowVerticalInset, rowMinHeight, customCardMaxHeight));
}

void PanelButton::paintChevron(QPainter &painter, const QRect &card) const
{
    // The chevron sits at the right inset, centred vertically in the card.
    const QRectF box(card.right() - Style::Metrics::rowInset - chevronSize(),
                     card.center().y() - chevronSize() / 2.0 + 0.5, chevronSize(), chevronSize());
    Icons::paint(painter, u"chevron.right"_s, box, Style::gray());
}

} // namespace QuickActionsUi
