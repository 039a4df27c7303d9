#include "popupview.h"

#include "busyindicator.h"
#include "popupexport.h"
#include "popuptoolbar.h"

#include "desktop/windowhints.h"
#include "foundation/limits.h"
#include "widgets/icons.h"
#include "widgets/markdownview.h"
#include "widgets/style.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// The popup always uses the dark scheme. Colours follow the desktop's dark system colours.
const QColor windowBackground = Style::popupBackground;
const QColor primaryText = Style::SystemColor::primaryText;
const QColor systemBlue = Style::SystemColor::blue;
const QColor systemPurple = Style::SystemColor::purple;

// A row's accessible name is a short label: the text itself is read through the text interface.
constexpr qsizetype accessibleLabelLength = 120;
// Past the part of a reply shown as Markdown, enough is taken for the view to cut it between paragraphs.
constexpr qsizetype shownReplySlack = 4096;

// The start of `text` as a label: whole up to the label length, else cut at a blank with an ellipsis.
QString accessibleLabel(QStringView text)
{
    if (text.size() <= accessibleLabelLength)
        return text.toString();
    QStringView head = text.first(accessibleLabelLength);
    if (const qsizetype blank = head.lastIndexOf(u' '); blank > accessibleLabelLength / 2)
        head = head.first(blank);
    else if (head.back().isHighSurrogate())
        head.chop(1);
    return head.toString() + u'…';
}

// Asks the window manager to give the keyboard to a window of ours once it is mapped: Qt's own
// request carries the time of our last event, which focus-stealing prevention may find too old.
class ActivateWhenExposed final : public QObject
{
public:
    explicit ActivateWhenExposed(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        window->windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && m_window->windowHandle()->isExposed()) {
            watched->removeEventFilter(this);
            if (!m_window->isActiveWindow())
                WindowHints::requestActivation(*m_window);
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
};

// The framework's standard padding and spacing.
constexpr int defaultPadding = 16;
constexpr int rowPadding = 12;
constexpr int rowSpacing = 12;
constexpr int inputRowSpacing = 12;
// Progress indicator: a circle of this size, drawn at 0.8 of it.
constexpr int progressSide = 20;
constexpr qreal progressScale = 0.8;
const BusyIndicator::Look progressLook{.side = qRound(progressSide * progressScale),
                                       .inset = 1.5,
                                       .lineWidth = 2.5,
                                       .track = Style::ChatColor::spinnerTrack,
                                       .arc = primaryText};
// The round save control on a picture: symbol size, padding around it, and its 1.2 scale.
constexpr int saveSymbolSide = 14;
constexpr int saveSymbolPadding = 8;
constexpr qreal saveButtonScale = 1.2;
constexpr int saveButtonInset = 8;

// A read-only plain text that wraps to its width and always takes its full height.
class TextBlock final : public QTextBrowser
{
public:
    explicit TextBlock(QWidget *parent = nullptr)
        : QTextBrowser(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setFocusPolicy(Qt::NoFocus);
        setOpenLinks(false);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(u"background: transparent; color: %1;"_s.arg(Style::cssRgba(primaryText)));
        document()->setDocumentMargin(0);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        viewport()->setCursor(Qt::ArrowCursor);
    }
    void setText(const QString &text)
    {
        m_heights.clear();
        setPlainText(text);
    }
    bool hasHeightForWidth() const override { return true; }
    // Measured on a copy once per width: the layout of the list asks every row again whenever a row comes.
    int heightForWidth(int width) const override
    {
        width = qMax(1, width);
        if (const auto known = m_heights.constFind(width); known != m_heights.cend())
            return *known;
        const std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(width);
        const int height = qCeil(copy->size().height());
        m_heights.insert(width, height);
        return height;
    }
    QSize sizeHint() const override { return QSize(200, heightForWidth(width() > 0 ? width() : 200)); }
    QSize minimumSizeHint() const override { return QSize(40, 0); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QTextBrowser::resizeEvent(event);
        const int wanted = heightForWidth(event->size().width());
        if (wanted != height()) {
            setMinimumHeight(wanted);
            setMaximumHeight(wanted);
        }
    }

private:
    mutable QHash<int, int> m_heights;
};

QWidget *plainText(const QString &text, QWidget *parent)
{
    auto *block = new TextBlock(parent);
    block->setText(text);
    block->setAccessibleName(accessibleLabel(text));
    return block;
}

// A reply's Markdown at its row's real width. The row's layout asks this holder, not the view, for
// the height at a width: the holder measures a copy of the document, so a question about another
// width never changes the wrap width of the text on screen, which always wraps at the width the
// view is shown at (no line clipped at the right edge, no empty block under it, no table column
// squeezed until its words break).
class ReplyText final : public QWidget
{
public:
    ReplyText(MarkdownView *view, QWidget *parent)
        : QWidget(parent)
        , m_view(view)
    {
        view->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // Loaded images change the document; the heights measured so far are stale then.
        connect(view->document(), &QTextDocument::contentsChanged, this, [this] {
            m_heights.clear();
            updateGeometry();
        });
    }

    MarkdownView *view() const { return m_view; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        width = qMax(1, width);
        // A long reply, filled in steps, is not measured on a copy after each step: the view gives its height
        // at its own width and an estimate at another, without changing its wrap width.
        if (m_view->rendersInSteps())
            return m_view->heightForWidth(width);
        if (const auto known = m_heights.constFind(width); known != m_heights.cend())
            return *known;
        const std::unique_ptr<QTextDocument> copy(m_view->document()->clone());
        copy->setTextWidth(width);
        const int height = qCeil(copy->size().height());
        m_heights.insert(width, height);
        return height;
    }
    QSize sizeHint() const override
    {
        const int width = qBound(1, m_view->idealWidth(), PopupView::maxPictureSide);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {16, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_view->setGeometry(rect());
    }

private:
    MarkdownView *m_view;
    mutable QHash<int, int> m_heights;
};

// A reply's Markdown: `markdown` is the part shown, the beginning of a reply of `wholeLength` characters.
QWidget *markdownText(QString markdown, qsizetype wholeLength, const MarkdownServices &services, QWidget *parent)
{
    auto *view = new MarkdownView(services, parent);
    // The default look, from the popup's own dark palette: style sheets keep palettes from
    // reaching child widgets reliably.
    view->setTheme(MarkdownTheme::standard(Style::popupPalette()));
    view->setOverflowHint(u"Export keeps the whole reply."_s);
    view->setMarkdown(std::move(markdown), wholeLength);
    view->setTextSelectable(false);
    view->setFocusPolicy(Qt::NoFocus);
    // A label, as in the response window: the text is read through the text interface, however long it is.
    view->setAccessibleName(u"Assistant message"_s);
    view->setObjectName(u"assistantText"_s);
    return new ReplyText(view, parent);
}

// A picture in an image card: fitted into 300 × 300, rounded, outlined and shadowed, with the
// round save control in its top-right corner.
class ImageTile final : public QWidget
{
public:
    static constexpr int shadowRadius = 2;

    ImageTile(const QPixmap &picture, QWidget *parent)
        : QWidget(parent)
        , m_picture(picture)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        m_save = new QToolButton(this);
        m_save->setObjectName(u"saveIcon"_s);
        m_save->setToolTip(u"Save Generated Image"_s);
        m_save->setAccessibleName(u"Save Generated Image"_s);
        m_save->setCursor(Qt::PointingHandCursor);
        const int side = qRound((saveSymbolSide + 2 * saveSymbolPadding) * saveButtonScale);
        m_save->setFixedSize(side, side);
        m_save->setIconSize(QSize(side, side));
        m_save->setIcon(saveSymbol(side));
    }

    QToolButton *saveButton() const { return m_save; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return pictureSize(width).height() + 2 * shadowRadius; }
    QSize sizeHint() const override
    {
        const QSize size = pictureSize(PopupView::maxPictureSide + 2 * shadowRadius);
        return size + QSize(2 * shadowRadius, 2 * shadowRadius);
    }
    QSize minimumSizeHint() const override { return QSize(60, 0); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The control sits `saveButtonInset` inside the corner at its unscaled size; drawn 1.2 times
        // as large about its centre, it grows outwards on every side.
        const int unscaled = saveSymbolSide + 2 * saveSymbolPadding;
        const int growth = (m_save->width() - unscaled) / 2;
        const QRect target = pictureRect();
        m_save->move(target.right() + 1 - saveButtonInset - unscaled - growth, target.top() + saveButtonInset - growth);
        setFixedHeight(heightForWidth(width()));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF target = pictureRect();
        // A soft shadow of radius 2 with no offset.
        for (int ring = shadowRadius; ring >= 1; --ring) {
            QPainterPath halo;
            halo.addRoundedRect(target.adjusted(-ring, -ring, ring, ring), 8 + ring, 8 + ring);
            painter.fillPath(halo, Style::ChatColor::pictureShadow);
        }
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        painter.save();
        painter.setClipPath(clip);
        painter.drawPixmap(target.toRect(), m_picture);
        painter.restore();
        painter.setPen(QPen(Style::ChatColor::pictureOutline, 1));
        painter.drawPath(clip);
    }

private:
    static QIcon saveSymbol(int side)
    {
        const qreal ratio = qApp->devicePixelRatio();
        QPixmap pixmap(QSize(side, side) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Style::ChatColor::saveBadge);
        painter.drawEllipse(QRectF(0, 0, side, side));
        const qreal symbol = saveSymbolSide * saveButtonScale;
        const qreal offset = (side - symbol) / 2.0;
        Icons::paint(painter, u"square.and.arrow.down"_s, QRectF(offset, offset - 1, symbol, symbol).toRect(),
                     Qt::white);
        return QIcon(pixmap);
    }
    QSize pictureSize(int available) const
    {
        const int side = qMin(PopupView::maxPictureSide, qMax(1, available - 2 * shadowRadius));
        if (m_picture.isNull())
            return QSize(side, side);
        return (m_picture.size() / m_picture.devicePixelRatio())
            .scaled(side, PopupView::maxPictureSide, Qt::KeepAspectRatio);
    }
    QRect pictureRect() const
    {
        const QSize size = pictureSize(width());
        return QRect(QPoint((width() - size.width()) / 2, shadowRadius), size);
    }

    QPixmap m_picture;
    QToolButton *m_save = nullptr;
};

QLabel *label(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setObjectName(objectName);
    result->setTextFormat(Qt::PlainText);
    return result;
}
} // namespace

PopupView::PopupView(AppState &appState, PopupPlatform &platform, MarkdownServices markdown, QWidget *parent)
    : QWidget(parent)
    , m_model(new PopupModel(appState, platform, this))
    , m_markdown(std::move(markdown))
{
    setAccessibleName(u"Quillwright"_s);
    // The popup is dark whatever the desktop's scheme.
    setPalette(Style::popupPalette());
    setStyleSheet(Style::popupStyleSheet(font()));
    buildLayout();

    connect(m_model, &PopupModel::chatMessagesChanged, this, &PopupView::scheduleRowUpdate);
    connect(m_model, &PopupModel::lastGeneratedImageChanged, this, &PopupView::scheduleRowUpdate);
    connect(m_model, &PopupModel::selectedModeChanged, this, &PopupView::updateModeControls);
    connect(m_model, &PopupModel::isProcessingChanged, this, [this] {
        updateEnabledStates();
        // After a reply or an error the user types the next message at once.
        if (!m_model->isProcessing())
            m_input->setFocus(Qt::OtherFocusReason);
    });
    connect(m_model, &PopupModel::userInputChanged, this, [this] {
        if (m_input->text() != m_model->userInput())
            m_input->setText(m_model->userInput());
        updateEnabledStates();
    });
    updateModeControls();
    updateEnabledStates();
}

PopupView::~PopupView() = default;

void PopupView::buildLayout()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(u"conversation"_s);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    // A click on the conversation leaves the keys in the input field.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_messageList = new QWidget;
    m_messageList->setObjectName(u"messageList"_s);
    m_messageList->setAutoFillBackground(false);
    m_messageLayout = new QVBoxLayout(m_messageList);
    m_messageLayout->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
    m_messageLayout->setSpacing(rowSpacing);
    m_messageLayout->addStretch(1);
    m_scrollArea->setWidget(m_messageList);
    outer->addWidget(m_scrollArea, 1);
    // Rows settle their heights over several layout passes: while a new entry waits to be shown,
    // every change of the scroll range brings it into view again, until the user scrolls.
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &PopupView::scrollNewestIntoView);
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_scrollPending = false; });
    outer->addWidget(buildControlPanel());
}

QWidget *PopupView::buildControlPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *divider = new QFrame(panel);
    divider->setObjectName(u"divider"_s);
    layout->addWidget(divider);

    // The mode picker: one segment per mode, labelled with the mode's name.
    auto *pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(defaultPadding, 8, defaultPadding, 8);
    auto *picker = new QFrame(panel);
    picker->setObjectName(u"modePicker"_s);
    picker->setAccessibleName(u"Mode"_s);
    auto *segments = new QHBoxLayout(picker);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    // Each segment is a Tab stop of its own: in a button group Tab would skip all but the checked
    // one, as with radio buttons. The model keeps one mode chosen.
    for (InteractionMode mode : InteractionModes::allCases()) {
        const QString title = InteractionModes::rawValue(mode);
        auto *segment = new QPushButton(title, picker);
        segment->setObjectName(u"modeSegment"_s);
        segment->setAccessibleName(title);
        segment->setCheckable(true);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setFocusPolicy(Qt::TabFocus);
        segments->addWidget(segment, 1);
        m_modeSegments.insert(mode, segment);
        // toggled, not clicked: assistive technologies toggle a segment without clicking it.
        connect(segment, &QPushButton::toggled, this, [this, mode, segment](bool checked) {
            if (checked && m_model->selectedMode() != mode)
                m_model->setSelectedMode(mode);
            else if (!checked && m_model->selectedMode() == mode)
                segment->setChecked(true); // pressing the chosen segment keeps it chosen
        });
        // Ctrl+1 chats, Ctrl+2 rewrites, wherever the focus is in the popup.
        const QKeySequence key(Qt::CTRL | Qt::Key(Qt::Key_1 + int(InteractionModes::allCases().indexOf(mode))));
        segment->setToolTip(u"%1 (%2)"_s.arg(title, key.toString(QKeySequence::NativeText)));
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, mode] {
            if (m_model->selectedMode() != mode)
                m_model->setSelectedMode(mode);
        });
    }
    pickerRow->addWidget(picker, 1);
    layout->addLayout(pickerRow);

    m_rewriteHelp = new QWidget(panel);
    auto *help = new QVBoxLayout(m_rewriteHelp);
    help->setContentsMargins(defaultPadding, 0, defaultPadding, 4);
    help->setSpacing(4);
    help->addWidget(label(u"How to use Rewrite:"_s, u"helpTitle"_s, m_rewriteHelp));
    for (const QString &line : {u"1. Select text in any application"_s, u"2. Type rewrite instructions below"_s,
                                u"3. Press Send to replace the text"_s})
        help->addWidget(label(line, u"helpLine"_s, m_rewriteHelp));
    layout->addWidget(m_rewriteHelp);

    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
    inputRow->setSpacing(inputRowSpacing);
    m_input = new QLineEdit(panel);
    m_input->setObjectName(u"input"_s);
    m_input->setFrame(false);
    // The popup's keys go to its field: the window gives its focus to the view, the view to the
    // field (see focusInEvent; a focus proxy would take the controls before the field out of the
    // Tab order).
    // textChanged, not textEdited: text set by assistive technologies counts as typed.
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text != m_model->userInput())
            m_model->setUserInput(text);
    });
    connect(m_input, &QLineEdit::returnPressed, this, &PopupView::sendMessage);
    inputRow->addWidget(m_input, 1);
    m_progress = new BusyIndicator(progressLook, panel);
    inputRow->addWidget(m_progress);
    m_sendButton = new QPushButton(panel);
    m_sendButton->setObjectName(u"sendButton"_s);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click leaves the focus in the field.
    m_sendButton->setFocusPolicy(Qt::TabFocus);
    m_sendButton->setAutoDefault(false);
    connect(m_sendButton, &QPushButton::clicked, this, &PopupView::sendMessage);
    inputRow->addWidget(m_sendButton);
    layout->addLayout(inputRow);

    m_toolbar = new PopupToolbar(panel);
    auto *toolbarRow = new QHBoxLayout;
    toolbarRow->setContentsMargins(0, 0, 0, 8);
    toolbarRow->addWidget(m_toolbar);
    layout->addLayout(toolbarRow);
    connect(m_toolbar, &PopupToolbar::newChatClicked, m_model, &PopupModel::startNewChat);
    connect(m_toolbar, &PopupToolbar::clearClipboardClicked, m_model, &PopupModel::clearClipboard);
    // Tab goes as the controls show: mode segments, field, send button, toolbar.
    QList<QWidget *> chain;
    for (InteractionMode mode : InteractionModes::allCases())
        chain << m_modeSegments.value(mode);
    chain << m_input << m_sendButton;
    for (QToolButton *button : m_toolbar->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        chain << button;
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
    // After New Chat or Clear Clipboard (pressed from the keyboard too) the user types next.
    for (auto signal : {&PopupToolbar::newChatClicked, &PopupToolbar::clearClipboardClicked})
        connect(m_toolbar, signal, this, [this] { m_input->setFocus(Qt::OtherFocusReason); });
    connect(m_toolbar, &PopupToolbar::exportClicked, this, &PopupView::exportConversation);
    return panel;
}

void PopupView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window system's re-show (after minimizing) is no new appearance of the popup.
    if (!event->spontaneous())
        m_model->setupTargetTracking();
}

void PopupView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    m_input->setFocus(event->reason());
}

void PopupView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_model->stopTargetTracking();
}

void PopupView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Style::Metrics::cornerRadius, Style::Metrics::cornerRadius);
    QColor base = windowBackground;
    base.setAlphaF(0.95);
    painter.fillPath(shape, base);
    QLinearGradient tint(rect().topLeft(), rect().bottomRight());
    QColor purple = systemPurple;
    purple.setAlphaF(0.02);
    QColor blue = systemBlue;
    blue.setAlphaF(0.02);
    tint.setColorAt(0, purple);
    tint.setColorAt(1, blue);
    painter.fillPath(shape, tint);
}

void PopupView::sendMessage()
{
    m_model->sendMessage();
}

void PopupView::scrollNewestIntoView()
{
    if (!m_scrollPending || m_messageLayout->count() < 2)
        return;
    QWidget *newest = m_messageLayout->itemAt(m_messageLayout->count() - 2)->widget();
    if (!newest)
        return;
    // The whole row when it fits, else its top: a long reply is read from its start.
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    const int visible = m_scrollArea->viewport()->height();
    const QRect row = newest->geometry();
    const int target = row.height() + 2 * defaultPadding <= visible ? row.bottom() + 1 + defaultPadding - visible
                                                                    : row.top() - defaultPadding;
    bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
}

void PopupView::updateModeControls()
{
    const bool rewrite = m_model->selectedMode() == InteractionMode::rewrite;
    // The chosen segment first, so that the picker never shows none.
    if (QPushButton *segment = m_modeSegments.value(m_model->selectedMode()))
        segment->setChecked(true);
    for (auto it = m_modeSegments.cbegin(); it != m_modeSegments.cend(); ++it)
        it.value()->setChecked(it.key() == m_model->selectedMode());
    m_rewriteHelp->setVisible(rewrite);
    const QString placeholder = rewrite ? u"Type rewrite instructions..."_s : u"Type your message..."_s;
    m_input->setPlaceholderText(placeholder);
    m_input->setAccessibleName(placeholder);
    const QString send = rewrite ? u"Rewrite"_s : u"Send"_s;
    m_sendButton->setText(send);
    m_sendButton->setAccessibleName(send);
}

void PopupView::updateEnabledStates()
{
    const bool busy = m_model->isProcessing();
    // A disabled field hands its focus to the next control in the chain, a toolbar button, where a
    // Space would press it: while busy, the focus rests with no control (the window keeps the keys).
    for (QWidget *control : {static_cast<QWidget *>(m_input), static_cast<QWidget *>(m_sendButton)}) {
        if (busy && control->hasFocus())
            control->clearFocus();
    }
    m_input->setEnabled(!busy);
    m_progress->setVisible(busy);
    // Blanks count as input: only an empty field disables the button.
    m_sendButton->setEnabled(!busy && !m_model->userInput().isEmpty());
}

void PopupView::scheduleRowUpdate()
{
    // Rows change on the next turn, so a button of a row is never deleted inside its own click.
    if (m_rowUpdatePending)
        return;
    m_rowUpdatePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_rowUpdatePending = false;
            updateRows();
        },
        Qt::QueuedConnection);
}

void PopupView::updateRows()
{
    const QList<PopupChatEntry> &entries = m_model->chatMessages();
    QSet<QUuid> shown;
    shown.reserve(entries.size());
    for (const PopupChatEntry &entry : entries)
        shown.insert(entry.id);
    // Rows whose entries are gone (New Chat) go first.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (shown.contains(it->id)) {
            ++it;
            continue;
        }
        m_messageLayout->removeWidget(it->widget);
        it->widget->hide();
        it->widget->deleteLater();
        it = m_rows.erase(it);
    }
    // Then the entries in order: a row that is in place stays as it is, one further down moves up (an entry put
    // first), and a new entry gets its row. Entries are appended, so this touches only what changed. A new row is
    // shown at once (the layout would show it on the next turn) with the list's layout held: a row that shows lays
    // the list out, and within the list's old height every row of the conversation would be squeezed for a moment.
    m_messageLayout->setEnabled(false);
    bool added = false;
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const PopupChatEntry &entry = entries.at(position);
        if (position < m_rows.size() && m_rows.at(position).id == entry.id)
            continue;
        const auto found = std::find_if(m_rows.begin() + position, m_rows.end(),
                                        [&entry](const Row &row) { return row.id == entry.id; });
        if (found != m_rows.end()) {
            const Row row = *found;
            m_rows.erase(found);
            m_messageLayout->removeWidget(row.widget);
            m_rows.insert(position, row);
            m_messageLayout->insertWidget(static_cast<int>(position), row.widget);
            continue;
        }
        QWidget *widget = messageRow(entry);
        m_rows.insert(position, Row{entry.id, widget});
        m_messageLayout->insertWidget(static_cast<int>(position), widget);
        widget->show();
        added = true;
    }
    m_messageLayout->setEnabled(true);
    for (auto it = m_pictures.begin(); it != m_pictures.end();) {
        if (shown.contains(it.key()))
            ++it;
        else
            it = m_pictures.erase(it);
    }
    updateImageEditTips();
    if (added)
        m_scrollPending = true;
    // The list keeps the viewport's width (the scroll area sizes it): laid out at that width, no row is laid out at
    // another width and back. It takes the height of its rows first, as the scroll area would size it, for the
    // same reason.
    const int listWidth = m_messageList->width();
    if (const int rowsHeight = m_messageList->heightForWidth(listWidth); rowsHeight > 0)
        m_messageList->resize(listWidth, std::max(rowsHeight, m_scrollArea->viewport()->height()));
    m_messageLayout->activate();
    scrollNewestIntoView();
}

void PopupView::updateImageEditTips()
{
    // The tip follows the conversation: only the cards of the last entry, while it holds the last generated image.
    const QList<PopupChatEntry> &entries = m_model->chatMessages();
    for (qsizetype index = 0; index < m_rows.size() && index < entries.size(); ++index) {
        if (entries.at(index).images.isEmpty())
            continue;
        const bool shows = m_model->showsImageEditTip(entries.at(index));
        for (QWidget *tip : m_rows.at(index).widget->findChildren<QWidget *>(u"imageEditTip"_s))
            tip->setVisible(shows);
    }
}

QWidget *PopupView::messageRow(const PopupChatEntry &entry)
{
    auto *row = new QFrame(m_messageList);
    row->setObjectName(u"messageRow"_s);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
    layout->setSpacing(0);
    if (entry.message.startsWith(PopupTexts::assistantPrefix))
        layout->addWidget(assistantMessageContent(entry, row));
    else
        layout->addWidget(plainText(entry.message, row));
    return row;
}

QWidget *PopupView::assistantMessageContent(const PopupChatEntry &entry, QWidget *row)
{
    // Built inside its row, so the Markdown view takes the popup's dark palette from the start.
    auto *content = new QWidget(row);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Every "Assistant: " goes, not only the leading one, from the part of the reply shown as Markdown; the row is
    // made once, so this is done once per entry, and a long reply is not copied whole.
    const qsizetype wholeLength = entry.message.size() - PopupTexts::assistantPrefix.size();
    const qsizetype taken = std::min(wholeLength, Limits::markdownShownCharacters + shownReplySlack);
    QString text = entry.message.mid(PopupTexts::assistantPrefix.size(), taken);
    text.remove(PopupTexts::assistantPrefix);
    layout->addWidget(markdownText(std::move(text), taken < wholeLength ? wholeLength : -1, m_markdown, content));
    if (!entry.images.isEmpty())
        layout->addSpacing(8);
    for (int index = 0; index < entry.images.size(); ++index) {
        auto *cell = new QWidget(content);
        auto *cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 4, 0, 4);
        cellLayout->setSpacing(8);
        cellLayout->addWidget(generatedImageCard(entry, index, cell));
        layout->addWidget(cell);
    }
    return content;
}

QPixmap PopupView::decodedPicture(const PopupChatEntry &entry, int index)
{
    QList<QPixmap> &pictures = m_pictures[entry.id];
    if (pictures.size() != entry.images.size()) {
        pictures.clear();
        for (const QByteArray &bytes : entry.images)
            pictures.append(QPixmap::fromImage(QImage::fromData(bytes)));
    }
    return pictures.value(index);
}

QWidget *PopupView::generatedImageCard(const PopupChatEntry &entry, int index, QWidget *cell)
{
    const QByteArray bytes = entry.images.at(index);
    auto *card = new QWidget(cell);
    card->setObjectName(u"imageCard"_s);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const QPixmap picture = decodedPicture(entry, index);
    if (!picture.isNull()) {
        auto *tile = new ImageTile(picture, card);
        tile->setObjectName(u"imageTile"_s);
        connect(tile->saveButton(), &QToolButton::clicked, this, [this, bytes] { saveGeneratedImage(bytes); });
        layout->addWidget(tile);
    } else {
        QLabel *error = label(u"Image could not be displayed"_s, u"undecodable"_s, card);
        error->setAlignment(Qt::AlignCenter);
        layout->addWidget(error);
    }
    layout->addWidget(label(u"Generated Image"_s, u"caption"_s, card), 0, Qt::AlignHCenter);

    auto *save = new QPushButton(u"Save Image"_s, card);
    save->setObjectName(u"saveImage"_s);
    save->setAccessibleName(u"Save Image"_s);
    save->setCursor(Qt::PointingHandCursor);
    save->setAutoDefault(false);
    save->setFocusPolicy(Qt::TabFocus);
    connect(save, &QPushButton::clicked, this, [this, bytes] { saveGeneratedImage(bytes); });
    layout->addWidget(save, 0, Qt::AlignHCenter);

    // Every card has the image-edit tip; it shows while the entry is the last one and holds the last generated
    // image (updateImageEditTips).
    auto *editTip = new QWidget(card);
    editTip->setObjectName(u"imageEditTip"_s);
    auto *tipLayout = new QVBoxLayout(editTip);
    tipLayout->setContentsMargins(0, 0, 0, 0);
    tipLayout->setSpacing(8);
    QLabel *tip = label(u"Tip: You can request changes to this image"_s, u"tip"_s, editTip);
    tip->setContentsMargins(0, 2, 0, 0);
    tipLayout->addWidget(tip, 0, Qt::AlignHCenter);
    auto *modify = new QPushButton(u"Modify This Image"_s, editTip);
    modify->setObjectName(u"modifyImage"_s);
    modify->setAccessibleName(u"Modify This Image"_s);
    modify->setToolTip(u"Gemini will create a new image based on the current one with your requested changes"_s);
    modify->setCursor(Qt::PointingHandCursor);
    modify->setAutoDefault(false);
    modify->setFocusPolicy(Qt::TabFocus);
    connect(modify, &QPushButton::clicked, this, &PopupView::prepareImageModification);
    tipLayout->addSpacing(4);
    tipLayout->addWidget(modify, 0, Qt::AlignHCenter);
    editTip->setVisible(m_model->showsImageEditTip(entry));
    layout->addWidget(editTip);
    return card;
}

void PopupView::prepareImageModification()
{
    m_model->prepareImageModification();
    // The window keeps the keyboard, no control of it does.
    if (QWidget *focused = QApplication::focusWidget(); focused && focused->window() == window())
        focused->clearFocus();
}

void PopupView::exportConversation()
{
    const QString text = m_model->exportText();
    auto *dialog = new QFileDialog(nullptr, u"Choose where to save the conversation"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({u"Text (*.txt *.text *.md *.csv *.log)"_s, u"All files (*)"_s});
    dialog->setLabelText(QFileDialog::Accept, u"Export"_s);
    dialog->selectFile(PopupExport::conversationFileName(QDateTime::currentDateTime()));
    // The text is fixed now: later changes of the conversation do not reach the file. A failure
    // shows in front of the popup.
    connect(dialog, &QFileDialog::fileSelected, dialog, [view = QPointer<PopupView>(this), text](const QString &path) {
        const PopupExport::SaveResult result = PopupExport::writeConversation(path, text);
        if (!result && view)
            view->showSaveFailure(u"Conversation Not Saved"_s, result.error);
    });
    dialog->show();
    Q_EMIT saveDialogOpened(dialog);
}

QCoro::Task<void> PopupView::writeGeneratedImage(QString path, QByteArray bytes)
{
    QPointer<PopupView> self(this);
    const PopupExport::SaveResult result = co_await PopupExport::writeGeneratedImage(std::move(path), std::move(bytes));
    if (!result && self)
        showSaveFailure(u"Image Not Saved"_s, result.error);
}

void PopupView::showSaveFailure(const QString &title, const QString &error)
{
    m_model->reportError(error);
    // In front of the popup whatever lies over it now (a response window, the place the save
    // dialog was): a line in the conversation alone may be hidden or scrolled away.
    auto *box = new QMessageBox(QMessageBox::Warning, title, error, QMessageBox::Ok, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Over our floating windows, which stay above ordinary ones.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setAccessibleName(title);
    box->winId();
    new ActivateWhenExposed(box);
    box->show();
    box->raise();
    box->activateWindow();
}

void PopupView::saveGeneratedImage(const QByteArray &bytes)
{
    if (!PopupExport::canSaveImage(bytes))
        return;
    auto *dialog = new QFileDialog(nullptr, u"Save Generated Image"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({u"PNG image (*.png)"_s, u"JPEG image (*.jpg *.jpeg)"_s, u"All files (*)"_s});
    dialog->setLabelText(QFileDialog::Accept, u"Save"_s);
    dialog->selectFile(PopupExport::generatedImageFileName(QDateTime::currentDateTime()));
    // The file is written also when the popup has closed meanwhile; a failure shows in front of the popup.
    connect(dialog, &QFileDialog::fileSelected, dialog, [view = QPointer<PopupView>(this), bytes](const QString &path) {
        if (view)
            view->writeGeneratedImage(path, bytes);
        else
            PopupExport::writeGeneratedImage(path, bytes);
    });
    dialog->show();
    Q_EMIT saveDialogOpened(dialog);
}
