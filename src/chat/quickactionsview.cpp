#include "quickactionsview.h"

#include "core/appsettings.h"
#include "core/appstate.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace QuickActionsUi {
namespace {

// Layout metrics, in device-independent pixels.
constexpr int defaultInset = 12;        // the standard padding around rows, cards and bars
constexpr int sectionSpacing = 16;      // between the blocks of the scrolling column
constexpr int cornerRadius = 12;        // every rounded card, row and the panel itself
constexpr int closeCornerRadius = 8;    // the "Close" button
constexpr int contextTopInset = 12;     // above the context preview
constexpr int contextSpacing = 8;       // between a preview's heading and its text box
constexpr int cardInset = 10;           // inside the context cards
constexpr int customRowHeight = 60;     // the slot of one custom prompt in its list
constexpr int rowMinHeight = 44;        // one-line rows; in a custom slot it leaves the usual 16 below
constexpr int customCardMaxHeight = 52; // a custom row's card, so that some gap to the next one stays
constexpr int customRowMaxLines = 2;    // lines of a custom prompt that fit its card; the rest is elided
constexpr int customRowVerticalInset = 9;
constexpr int addButtonBottomInset = 12;
constexpr int progressRowHeight = 30;   // the bar while a run waits for its reply
constexpr int progressRowInset = 4;
constexpr int errorRowInset = 8;
constexpr int closeHorizontalInset = 12;
constexpr int closeVerticalInset = 6;
constexpr int previewMaxLines = 4;      // lines of captured text shown in the preview box
// Lines of the preview while the panel is lower than its preferred size (the window opens at 250
// high): the first standard action then shows without scrolling.
constexpr int compactPreviewMaxLines = 2;
constexpr qreal busyIndicatorScale = 0.8;
constexpr int busyIndicatorDiameter = 20;
constexpr int busyFrameInterval = 33;   // ms between frames of the spinning arc (about 30 fps)
constexpr qreal panelOpacity = 0.9;     // of the background gradient

// The "Add Custom Quick Action" dialog.
constexpr int dialogMinimumWidth = 340;
constexpr QMargins dialogMargins{20, 18, 20, 16};
constexpr int dialogSpacing = 10;
constexpr int dialogFieldHeight = 28;

// Text sizes standing in for the desktop's text styles.
constexpr int captionPixelSize = 11;
constexpr int subheadlinePixelSize = 12;
constexpr int bodyPixelSize = 13;
constexpr int headlinePixelSize = 13;
constexpr int title2PixelSize = 20;

QColor gray(qreal alpha = 1.0)
{
    QColor color(142, 142, 147);
    color.setAlphaF(float(alpha));
    return color;
}
QColor white(qreal alpha)
{
    return QColor(255, 255, 255, qRound(alpha * 255));
}
QColor black(qreal alpha)
{
    return QColor(0, 0, 0, qRound(alpha * 255));
}
const QColor blue(10, 132, 255);
const QColor red(255, 69, 58);
const QColor orange(255, 159, 10);
const QColor secondaryText(235, 235, 245, 153);
const QColor gradientStart = QColor::fromRgbF(0.10f, 0.12f, 0.15f);
const QColor gradientEnd = QColor::fromRgbF(0.15f, 0.18f, 0.22f);

QFont textFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont result;
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

QLabel *makeLabel(const QString &text, const QFont &labelFont, const QColor &color, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setFont(labelFont);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The translucent fill of rows and context cards: a dark veil, a thin frosted layer and a faint
// second veil, as three layers over the panel's gradient.
void paintCardBackground(QPainter &painter, const QPainterPath &shape)
{
    painter.fillPath(shape, black(0.15));
    painter.fillPath(shape, white(0.16 * 0.7));
    painter.fillPath(shape, black(0.05));
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

struct ClampedLines
{
    QStringList lines;
    bool truncated = false;
};

// Breaks `text` into lines of at most `width` (explicit line breaks start new lines) and keeps
// the first `maxLines`; when more would follow, the last kept line ends in an ellipsis.
ClampedLines clampLines(const QString &text, const QFont &font, int width, int maxLines)
{
    ClampedLines result;
    width = std::max(width, 1);
    QString normalized = text;
    normalized.replace(u"\r\n"_s, u"\n"_s);
    const QStringList paragraphs = normalized.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size() && !result.truncated; ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            if (result.lines.size() == maxLines) {
                result.truncated = true;
                break;
            }
            line.setLineWidth(width);
            result.lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    if (result.truncated && !result.lines.isEmpty()) {
        const QFontMetricsF metrics(font);
        const QString ellipsis = u"…"_s;
        QString &last = result.lines.last();
        last = metrics.elidedText(last, Qt::ElideRight, width - metrics.horizontalAdvance(ellipsis));
        if (!last.endsWith(ellipsis))
            last += ellipsis;
    }
    return result;
}

void paintLines(QPainter &painter, const QStringList &lines, const QFont &font, QPointF origin)
{
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    for (const QString &line : lines) {
        painter.drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), line);
        origin.ry() += metrics.lineSpacing();
    }
}

enum class Symbol { chevronRight, plusCircleFill, photo, video };

// Draws the few symbols of the panel as vector paths, so they stay crisp at any scale and do not
// depend on the icon theme the desktop happens to have.
void paintSymbol(QPainter &painter, Symbol symbol, const QRectF &box, const QColor &color,
                 const QColor &cutout = Qt::transparent)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal size = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    QPen pen(color, std::max(1.5, size / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::chevronRight: {
        painter.setPen(pen);
        const qreal w = size * 0.32;
        const qreal h = size * 0.62;
        const QPointF c = square.center();
        painter.drawPolyline(QList<QPointF>{{c.x() - w / 2, c.y() - h / 2}, {c.x() + w / 2, c.y()},
                                            {c.x() - w / 2, c.y() + h / 2}});
        break;
    }
    case Symbol::plusCircleFill: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(square.adjusted(1, 1, -1, -1));
        QPen plusPen(cutout, std::max(1.6, size / 9), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(plusPen);
        const QPointF c = square.center();
        const qreal arm = size * 0.24;
        painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
        break;
    }
    case Symbol::photo: {
        painter.setPen(pen);
        const QRectF frame = square.adjusted(size * 0.06, size * 0.16, -size * 0.06, -size * 0.16);
        painter.drawRoundedRect(frame, size * 0.1, size * 0.1);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        const qreal sun = size * 0.13;
        painter.drawEllipse(QPointF(frame.left() + frame.width() * 0.28, frame.top() + frame.height() * 0.32), sun,
                            sun);
        QPainterPath hills;
        hills.moveTo(frame.left() + pen.widthF(), frame.bottom() - pen.widthF());
        hills.lineTo(frame.left() + frame.width() * 0.38, frame.top() + frame.height() * 0.5);
        hills.lineTo(frame.left() + frame.width() * 0.58, frame.top() + frame.height() * 0.72);
        hills.lineTo(frame.left() + frame.width() * 0.74, frame.top() + frame.height() * 0.56);
        hills.lineTo(frame.right() - pen.widthF(), frame.bottom() - pen.widthF());
        hills.closeSubpath();
        painter.drawPath(hills);
        break;
    }
    case Symbol::video: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const QRectF body(square.left() + size * 0.04, square.top() + size * 0.24, size * 0.62, size * 0.52);
        painter.drawRoundedRect(body, size * 0.1, size * 0.1);
        QPainterPath lens;
        lens.moveTo(body.right() + size * 0.04, body.center().y());
        lens.lineTo(square.right() - size * 0.02, body.top() + size * 0.04);
        lens.lineTo(square.right() - size * 0.02, body.bottom() - size * 0.04);
        lens.closeSubpath();
        painter.drawPath(lens);
        break;
    }
    }
    painter.restore();
}

} // namespace

// A painted button: an action row (built-in or custom), "Add Custom Prompt" or "Close". Its
// accessible name is its text.
class PanelButton final : public QAbstractButton
{
public:
    enum class Kind { actionRow, customRow, addPrompt, close };

    PanelButton(Kind kind, const QString &text, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_kind(kind)
    {
        setText(text);
        setFont(kind == Kind::close ? textFont(bodyPixelSize) : textFont(bodyPixelSize, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        QSizePolicy policy(kind == Kind::close ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(kind == Kind::actionRow);
        setSizePolicy(policy);
        if (kind == Kind::customRow)
            setFixedHeight(customRowHeight);
    }

    // Called by the delete key and the context menu of a custom row.
    std::function<void()> onDelete;

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        switch (m_kind) {
        case Kind::close:
            return {metrics.horizontalAdvance(text()) + 2 * closeHorizontalInset,
                    metrics.height() + 2 * closeVerticalInset};
        case Kind::addPrompt:
            return {200, std::max({metrics.height() + 2 * defaultInset, symbolSize() + 2 * defaultInset, rowMinHeight})};
        case Kind::actionRow:
            return {200, heightForWidth(200)};
        case Kind::customRow:
            return {200, customRowHeight};
        }
        return {};
    }
    QSize minimumSizeHint() const override
    {
        if (m_kind == Kind::close)
            return sizeHint();
        return {80, m_kind == Kind::actionRow ? heightForWidth(80) : sizeHint().height()};
    }
    bool hasHeightForWidth() const override { return m_kind == Kind::actionRow; }
    int heightForWidth(int width) const override
    {
        if (m_kind != Kind::actionRow)
            return sizeHint().height();
        const QFontMetrics metrics(font());
        const QRect bounds =
            metrics.boundingRect(QRect(0, 0, std::max(1, titleWidth(width)), 10000), Qt::TextWordWrap, text());
        return std::max(rowMinHeight, bounds.height() + 2 * defaultInset);
    }

protected:
    bool hitButton(const QPoint &pos) const override { return cardRect().contains(pos); }

    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractButton::resizeEvent(event);
        if (m_kind == Kind::customRow) // the whole prompt stays readable where the row cuts it
            setToolTip(customLines().truncated ? text() : QString());
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.45);
        const QRect card = cardRect();
        const QPainterPath shape = roundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5),
                                               m_kind == Kind::close ? closeCornerRadius : cornerRadius);
        switch (m_kind) {
        case Kind::actionRow:
        case Kind::customRow:
            paintCardBackground(painter, shape);
            break;
        case Kind::addPrompt: {
            QColor fill = blue;
            fill.setAlphaF(0.3f);
            painter.fillPath(shape, fill);
            break;
        }
        case Kind::close:
            painter.fillPath(shape, gray(0.2));
            break;
        }
        if (isEnabled() && (isDown() || underMouse()))
            painter.fillPath(shape, white(isDown() ? 0.10 : 0.05));
        if (hasFocus()) {
            QColor ring = blue;
            ring.setAlphaF(0.9f);
            painter.setPen(QPen(ring, 1.5));
            painter.drawPath(shape);
        }

        painter.setPen(Qt::white);
        painter.setFont(font());
        switch (m_kind) {
        case Kind::actionRow: {
            const QRect title(card.left() + defaultInset, card.top(), titleWidth(card.width()), card.height());
            painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
            paintChevron(painter, card);
            break;
        }
        case Kind::customRow: {
            const QStringList lines = customLines().lines;
            const qreal textHeight = lines.size() * QFontMetricsF(font()).lineSpacing();
            paintLines(painter, lines, font(),
                       QPointF(card.left() + defaultInset, card.top() + (card.height() - textHeight) / 2));
            paintChevron(painter, card);
            break;
        }
        case Kind::addPrompt: {
            const QRectF symbolBox(card.left() + defaultInset, card.center().y() - symbolSize() / 2.0 + 0.5,
                                   symbolSize(), symbolSize());
            const QColor cutout(29, 52, 83); // the blue fill as it shows over the panel
            paintSymbol(painter, Symbol::plusCircleFill, symbolBox, Qt::white, cutout);
            const QRect label = card.adjusted(defaultInset + symbolSize() + symbolSpacing, 0, -defaultInset, 0);
            painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
            break;
        }
        case Kind::close:
            painter.drawText(card, Qt::AlignCenter, text());
            break;
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (onDelete && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
            onDelete();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (!onDelete) {
            QAbstractButton::contextMenuEvent(event);
            return;
        }
        QMenu menu(this);
        QAction *remove = menu.addAction(u"Delete"_s);
        if (menu.exec(event->globalPos()) == remove && onDelete)
            onDelete();
    }

private:
    static constexpr int symbolSize() { return 18; }
    static constexpr int chevronSize() { return 12; }
    static constexpr int symbolSpacing = 8;

    // The width left for the title beside the chevron.
    static int titleWidth(int rowWidth) { return rowWidth - 2 * defaultInset - chevronSize() - symbolSpacing; }

    ClampedLines customLines() const
    {
        return clampLines(text(), font(), titleWidth(width()), customRowMaxLines);
    }

    // The painted card: the whole button, except for a custom row, whose card fits its text at the
    // top of the row's fixed slot, so the gap below it matches the spacing between other rows.
    QRect cardRect() const
    {
        if (m_kind != Kind::customRow)
            return rect();
        const qsizetype lines = std::max<qsizetype>(1, customLines().lines.size());
        const int textHeight = int(std::ceil(lines * QFontMetricsF(font()).lineSpacing()));
        return QRect(0, 0, width(), std::clamp(textHeight + 2 * customRowVerticalInset, rowMinHeight,
                                               customCardMaxHeight));
    }

    void paintChevron(QPainter &painter, const QRect &card) const
    {
        const QRectF box(card.right() - defaultInset - chevronSize(), card.center().y() - chevronSize() / 2.0 + 0.5,
                         chevronSize(), chevronSize());
        paintSymbol(painter, Symbol::chevronRight, box, gray());
    }

    Kind m_kind;
};

// One symbol, drawn at a fixed size.
class SymbolView final : public QWidget
{
public:
    SymbolView(Symbol symbol, int side, const QColor &color, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_symbol(symbol)
        , m_color(color)
    {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintSymbol(painter, m_symbol, QRectF(rect()), m_color);
    }

private:
    Symbol m_symbol;
    QColor m_color;
};

// Rounded card with the panel's translucent fill, holding a preview's content.
class Card final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintCardBackground(painter, roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius));
    }
};

// Text cut to a number of lines, the last one ending in an ellipsis when more would follow.
class ClampedText final : public QWidget
{
public:
    ClampedText(const QString &text, int maxLines, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_text(text)
        , m_maxLines(maxLines)
    {
        setFont(textFont(bodyPixelSize));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setAccessibleName(text);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const qsizetype lines = std::max<qsizetype>(1, clampLines(m_text, font(), width, m_maxLines).lines.size());
        return int(std::ceil(lines * QFontMetricsF(font()).lineSpacing()));
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override { return {40, heightForWidth(40)}; }
    void setMaxLines(int maxLines)
    {
        if (maxLines == m_maxLines)
            return;
        m_maxLines = maxLines;
        updateGeometry();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        paintLines(painter, clampLines(m_text, font(), width(), m_maxLines).lines, font(), QPointF(0, 0));
    }

private:
    QString m_text;
    int m_maxLines;
};

// The circular progress indicator of the status bar; it only animates while visible.
class BusyIndicator final : public QWidget
{
public:
    explicit BusyIndicator(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        const int side = qRound(busyIndicatorDiameter * busyIndicatorScale);
        setFixedSize(side, side);
        m_timer.setInterval(busyFrameInterval);
        m_timer.callOnTimeout(this, [this] {
            m_angle = (m_angle + 12) % 360;
            update();
        });
        setAccessibleName(u"Processing"_s);
    }

protected:
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal stroke = 2.0;
        const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
        painter.setPen(QPen(white(0.15), stroke));
        painter.drawEllipse(ring);
        painter.setPen(QPen(white(0.8), stroke, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The bottom title bar: a faint dark band whose lower corners follow the panel's rounding.
class TitleBar final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = rect();
        path.moveTo(r.topLeft());
        path.lineTo(r.topRight());
        path.lineTo(r.right(), r.bottom() - cornerRadius);
        path.quadTo(r.bottomRight(), QPointF(r.right() - cornerRadius, r.bottom()));
        path.lineTo(r.left() + cornerRadius, r.bottom());
        path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - cornerRadius));
        path.closeSubpath();
        painter.fillPath(path, black(0.15));
    }
};

// The "Add Custom Quick Action" dialog.
class AddPromptDialog final : public QDialog
{
public:
    explicit AddPromptDialog(QWidget *parent)
        : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
    {
        setWindowTitle(u"Add Custom Quick Action"_s);
        setAccessibleName(windowTitle());
        setWindowModality(Qt::WindowModal);
        setMinimumWidth(dialogMinimumWidth);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(36, 40, 48));
        setPalette(palette);
        setAutoFillBackground(true);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(dialogMargins);
        layout->setSpacing(dialogSpacing);
        QLabel *title = makeLabel(windowTitle(), textFont(headlinePixelSize, QFont::DemiBold), Qt::white, this);
        layout->addWidget(title);
        QLabel *message = makeLabel(
            u"Enter the instruction you want the AI to follow for this custom action (e.g., 'Explain this like I'm five')."_s,
            textFont(bodyPixelSize - 1), white(0.75), this);
        message->setWordWrap(true);
        layout->addWidget(message);

        m_field = new QLineEdit(this);
        m_field->setPlaceholderText(u"Enter your prompt instruction"_s);
        m_field->setAccessibleName(m_field->placeholderText());
        m_field->setMinimumHeight(dialogFieldHeight);
        layout->addWidget(m_field);

        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancel = new QPushButton(u"Cancel"_s, this);
        cancel->setAutoDefault(false);
        auto *add = new QPushButton(u"Add"_s, this);
        add->setDefault(true);
        buttons->addWidget(cancel);
        buttons->addWidget(add);
        layout->addSpacing(dialogSpacing / 2);
        layout->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(add, &QPushButton::clicked, this, &QDialog::accept);
    }

    QLineEdit *field() const { return m_field; }

private:
    QLineEdit *m_field;
};

} // namespace QuickActionsUi

using namespace QuickActionsUi;

QuickActionsView::QuickActionsView(AppState &appState, AppSettings &settings, ResponseWindows &responseWindows,
                                   std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent)
    , m_model(new QuickActionsModel(appState, settings, responseWindows, std::move(onComplete), this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::ClickFocus);
    buildUi();

    connect(m_model, &QuickActionsModel::contextChanged, this, [this] {
        rebuildContextPreview();
        rebuildStandardActions();
    });
    connect(m_model, &QuickActionsModel::customPromptsChanged, this, &QuickActionsView::rebuildCustomActions);
    connect(m_model, &QuickActionsModel::isProcessingChanged, this, [this] {
        updateStatus();
        updateEnabled();
    });
    connect(m_model, &QuickActionsModel::processingErrorChanged, this, &QuickActionsView::updateStatus);
    connect(m_model, &QuickActionsModel::showingAddPromptAlertChanged, this, &QuickActionsView::syncAddPromptDialog);
    connect(m_model, &QuickActionsModel::newPromptTextChanged, this, [this] {
        if (m_addPromptDialog && m_addPromptDialog->field()->text() != m_model->newPromptText())
            m_addPromptDialog->field()->setText(m_model->newPromptText());
    });

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, m_model, &QuickActionsModel::close);
}

QuickActionsView::~QuickActionsView()
{
    delete m_addPromptDialog.data();
}

void QuickActionsView::buildUi()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_scrollArea->setStyleSheet(
        u"QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 4px; min-height: 28px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(255,255,255,110); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"_s);
    outer->addWidget(m_scrollArea, 1);

    auto *content = new QWidget;
    content->setObjectName(u"quickActionsContent"_s);
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(defaultInset, 0, defaultInset, 0);
    column->setSpacing(sectionSpacing);

    m_contextSection = new QWidget(content);
    m_contextLayout = new QVBoxLayout(m_contextSection);
    m_contextLayout->setContentsMargins(0, contextTopInset, 0, 0);
    m_contextLayout->setSpacing(contextSpacing);
    column->addWidget(m_contextSection);

    const QFont caption = textFont(captionPixelSize, QFont::Medium);
    m_standardSection = new QWidget(content);
    m_standardRows = new QVBoxLayout(m_standardSection);
    m_standardRows->setContentsMargins(0, 0, 0, 0);
    m_standardRows->setSpacing(sectionSpacing);
    QLabel *standardHeader = makeLabel(u"Standard Actions"_s, caption, gray(), m_standardSection);
    standardHeader->setContentsMargins(0, defaultInset / 2, 0, 0);
    m_standardRows->addWidget(standardHeader);
    column->addWidget(m_standardSection);

    QLabel *customHeader = makeLabel(u"Custom Actions"_s, caption, gray(), content);
    customHeader->setContentsMargins(0, defaultInset / 2, 0, 0);
    column->addWidget(customHeader);

    m_customList = new QWidget(content);
    m_customList->setObjectName(u"customActionsList"_s);
    m_customRows = new QVBoxLayout(m_customList);
    m_customRows->setContentsMargins(0, 0, 0, 0);
    m_customRows->setSpacing(0);
    column->addWidget(m_customList);
    m_noCustomActions = makeLabel(u"No custom actions added yet."_s, textFont(captionPixelSize), secondaryText, content);
    m_noCustomActions->setContentsMargins(0, defaultInset / 2, 0, defaultInset / 2);
    column->addWidget(m_noCustomActions);

    auto *addHolder = new QWidget(content);
    auto *addLayout = new QVBoxLayout(addHolder);
    // The column's own spacing already separates the button from the list above it.
    addLayout->setContentsMargins(0, 0, 0, addButtonBottomInset);
    m_addButton = new PanelButton(PanelButton::Kind::addPrompt, u"Add Custom Prompt"_s, addHolder);
    addLayout->addWidget(m_addButton);
    connect(m_addButton, &QAbstractButton::clicked, m_model, &QuickActionsModel::showAddPromptAlert);
    column->addWidget(addHolder);
    column->addStretch(1);
    m_scrollArea->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on; the panel's gradient shows through

    // The bottom bar: divider, status, title bar.
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, gray(0.3));
    divider->setPalette(dividerPalette);
    outer->addWidget(divider);

    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(u"processingIndicator"_s);
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, progressRowInset, 0, progressRowInset);
    progressLayout->addStretch(1);
    m_busyIndicator = new BusyIndicator(m_progressRow);
    progressLayout->addWidget(m_busyIndicator, 0, Qt::AlignVCenter);
    progressLayout->addStretch(1);
    m_progressRow->setFixedHeight(progressRowHeight + 2 * progressRowInset);
    outer->addWidget(m_progressRow);

    m_errorLabel = makeLabel(QString(), textFont(captionPixelSize), red, this);
    m_errorLabel->setObjectName(u"processingError"_s);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setContentsMargins(defaultInset, errorRowInset, defaultInset, errorRowInset);
    outer->addWidget(m_errorLabel);

    auto *titleBar = new TitleBar(this);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(defaultInset, defaultInset - 4, defaultInset, defaultInset - 4);
    titleLayout->addWidget(makeLabel(u"Quick Actions"_s, textFont(headlinePixelSize, QFont::DemiBold), white(0.8)));
    titleLayout->addStretch(1);
    m_closeButton = new PanelButton(PanelButton::Kind::close, u"Close"_s, titleBar);
    titleLayout->addWidget(m_closeButton);
    connect(m_closeButton, &QAbstractButton::clicked, m_model, &QuickActionsModel::close);
    outer->addWidget(titleBar);

    rebuildContextPreview();
    rebuildStandardActions();
    rebuildCustomActions();
    updateStatus();
    updateEnabled();
}

namespace {
// Removes every item of `layout` from index `from` on; widgets go later, since one of them may be
// the sender of the signal that led here.
void clearLayout(QLayout *layout, int from = 0)
{
    while (layout->count() > from) {
        QLayoutItem *item = layout->takeAt(from);
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}
} // namespace

void QuickActionsView::rebuildContextPreview()
{
    clearLayout(m_contextLayout);
    const QString preview = m_model->contextPreview();
    const QFont subheadline = textFont(subheadlinePixelSize);

    auto addTextKind = [&](const QString &heading, const QString &emptyText) {
        m_contextLayout->addWidget(makeLabel(heading, subheadline, white(0.8)));
        auto *card = new Card;
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
        // Extracted PDF and page text often ends in blank lines; they would only pad the box.
        QString shown = preview;
        while (!shown.isEmpty() && shown.back().isSpace())
            shown.chop(1);
        auto *text = new ClampedText(preview.isEmpty() ? emptyText : shown, previewLines());
        text->setObjectName(u"contextPreviewText"_s);
        QPalette palette = text->palette();
        palette.setColor(QPalette::Text, QColor(235, 235, 240));
        text->setPalette(palette);
        cardLayout->addWidget(text);
        m_contextLayout->addWidget(card);
    };
    auto addMediaKind = [&](Symbol symbol, const QString &title, const QString &subtitle) {
        auto *card = new Card;
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
        row->setSpacing(10);
        row->addWidget(new SymbolView(symbol, title2PixelSize + 6, white(0.8)), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(makeLabel(title, subheadline, white(0.8)));
        texts->addWidget(makeLabel(subtitle, textFont(captionPixelSize), gray()));
        row->addLayout(texts, 1);
        m_contextLayout->addWidget(card);
    };

    switch (m_model->contextType()) {
    case ClipboardContentType::url:
        addTextKind(u"Using content from URL:"_s, u"(Fetching...)"_s);
        break;
    case ClipboardContentType::pdf:
        addTextKind(u"Using text from PDF:"_s, u"(No text extracted)"_s);
        break;
    case ClipboardContentType::text:
        addTextKind(u"Using selected text:"_s, u"(No text detected)"_s);
        break;
    case ClipboardContentType::image:
        addMediaKind(Symbol::photo, u"Using image from clipboard"_s, u"An image is ready for processing"_s);
        break;
    case ClipboardContentType::video:
        addMediaKind(Symbol::video, u"Using video from clipboard"_s, u"A video is ready for processing"_s);
        break;
    case ClipboardContentType::none: {
        auto *card = new Card;
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
        cardLayout->addWidget(makeLabel(u"No content detected"_s, subheadline, orange));
        m_contextLayout->addWidget(card);
        break;
    }
    }
}

void QuickActionsView::rebuildStandardActions()
{
    // Item 0 is the section's header.
    for (int i = m_standardRows->count() - 1; i >= 1; --i) {
        if (auto *button = dynamic_cast<PanelButton *>(m_standardRows->itemAt(i)->widget()))
            m_actionButtons.removeAll(button);
    }
    clearLayout(m_standardRows, 1);
    const QList<ActionType> actions = m_model->availableActions();
    m_standardSection->setVisible(!actions.isEmpty());
    for (const ActionType &action : actions) {
        auto *row = new PanelButton(PanelButton::Kind::actionRow, action.title());
        row->setObjectName(action.id());
        connect(row, &QAbstractButton::clicked, m_model, [this, action] { m_model->performAction(action); });
        m_standardRows->addWidget(row);
        m_actionButtons << row;
    }
    updateEnabled();
}

void QuickActionsView::rebuildCustomActions()
{
    for (int i = 0; i < m_customRows->count(); ++i) {
        if (auto *button = dynamic_cast<PanelButton *>(m_customRows->itemAt(i)->widget()))
            m_actionButtons.removeAll(button);
    }
    clearLayout(m_customRows);
    const QStringList prompts = m_model->customPrompts();
    for (qsizetype i = 0; i < prompts.size(); ++i) {
        const ActionType action = ActionType::custom(prompts.at(i));
        auto *row = new PanelButton(PanelButton::Kind::customRow, action.title());
        row->setObjectName(action.id());
        connect(row, &QAbstractButton::clicked, m_model, [this, action] { m_model->performAction(action); });
        row->onDelete = [model = QPointer<QuickActionsModel>(m_model), index = int(i)] {
            if (model)
                model->deleteCustomPrompts({index});
        };
        m_customRows->addWidget(row);
        m_actionButtons << row;
    }
    m_customList->setFixedHeight(customRowHeight * int(prompts.size()));
    m_customList->setVisible(!prompts.isEmpty());
    m_noCustomActions->setVisible(prompts.isEmpty());
    updateEnabled();
}

void QuickActionsView::updateStatus()
{
    const bool processing = m_model->isProcessing();
    m_progressRow->setVisible(processing);
    const auto &error = m_model->processingError();
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(!processing && error.has_value());
}

void QuickActionsView::updateEnabled()
{
    const bool enabled = !m_model->isProcessing();
    for (PanelButton *button : std::as_const(m_actionButtons))
        button->setEnabled(enabled);
    m_addButton->setEnabled(enabled);
}

void QuickActionsView::syncAddPromptDialog()
{
    if (!m_model->showingAddPromptAlert()) {
        if (m_addPromptDialog && m_addPromptDialog->isVisible())
            m_addPromptDialog->reject();
        return;
    }
    if (!m_addPromptDialog) {
        m_addPromptDialog = new AddPromptDialog(this);
        // textChanged, not textEdited: a screen reader sets the text programmatically.
        connect(m_addPromptDialog->field(), &QLineEdit::textChanged, m_model, &QuickActionsModel::setNewPromptText);
        connect(m_addPromptDialog, &QDialog::finished, m_model, [this](int result) {
            if (result == QDialog::Accepted)
                m_model->addCustomPrompt();
            if (m_model->showingAddPromptAlert())
                m_model->setShowingAddPromptAlert(false);
        });
    }
    m_addPromptDialog->field()->setText(m_model->newPromptText());
    if (!m_addPromptDialog->isVisible()) {
        m_addPromptDialog->open();
        m_addPromptDialog->field()->setFocus();
    }
}

void QuickActionsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, gradientStart);
    gradient.setColorAt(1, gradientEnd);
    painter.setOpacity(panelOpacity);
    const QPainterPath shape = roundedRect(QRectF(rect()), cornerRadius);
    painter.fillPath(shape, gradient);
    painter.setOpacity(1.0);
    // A hairline edge keeps the rounded panel apart from a dark desktop behind it.
    painter.setPen(QPen(white(0.08), 1));
    painter.drawPath(roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius));
}

int QuickActionsView::previewLines() const
{
    return height() < preferredSize.height() ? compactPreviewMaxLines : previewMaxLines;
}

void QuickActionsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the preview's text carries this name (ClampedText has no meta-object of its own).
    for (QWidget *text : findChildren<QWidget *>(u"contextPreviewText"_s))
        static_cast<ClampedText *>(text)->setMaxLines(previewLines());
}

void QuickActionsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->scheduleSetupContext();
}
