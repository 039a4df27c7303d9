/*
 * Draws the quick-actions panel and keeps it in step with its QuickActionsModel. buildUi lays out
 * a scrolling column (context preview, standard actions, custom actions, add button) above a
 * bottom bar of divider, progress ring, error text and title bar; afterwards the model's signals
 * drive the rebuild and update methods, which replace widgets rather than edit them. Each action
 * button is also kept in m_actionButtons so updateEnabled can switch them off during a run.
 * Showing the panel schedules a fresh context snapshot, and the add-prompt dialog is created on
 * first use and follows the model's showingAddPromptAlert flag.
 */
#include "quickactionsview.h"

#include "addpromptdialog.h"
#include "busyindicator.h"
#include "clampedtext.h"
#include "contextcard.h"
#include "panelbutton.h"
#include "quickactionsui.h"
#include "symbolview.h"
#include "titlebar.h"

#include "core/appsettings.h"
#include "core/appstate.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace QuickActionsUi {
namespace {

// Layout metrics of the panel, in device-independent pixels.
constexpr int sectionSpacing = 16;  // between the blocks of the scrolling column
constexpr int contextTopInset = 12; // above the context preview
constexpr int contextSpacing = 8;   // between a preview's heading and its text box
constexpr int cardInset = 10;       // inside the context cards
constexpr int addButtonBottomInset = 12;
constexpr int progressRowHeight = 30; // the bar while a run waits for its reply
constexpr int progressRowInset = 4;
constexpr int busyIndicatorSide = 16; // the ring in that bar
constexpr int errorRowInset = 8;
constexpr int previewMaxLines = 4; // lines of captured text shown in the preview box
// Lines of the preview while the panel is lower than its preferred size (the window opens at 250
// high): the first standard action then shows without scrolling.
constexpr int compactPreviewMaxLines = 2;

} // namespace
} // namespace QuickActionsUi

using namespace QuickActionsUi;

QuickActionsView::QuickActionsView(AppState &appState, AppSettings &settings, ResponseWindows &responseWindows,
                                   std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent)
    , m_model(new QuickActionsModel(appState, settings, responseWindows, std::move(onComplete), this))
{
    // The panel paints its own rounded, translucent background in paintEvent, so the widget must
    // not fill its rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::ClickFocus);
    // buildUi ends by filling every section from the model's current state, so the connections
    // below handle only later changes.
    buildUi();

    // A new context changes both the preview and which built-in actions fit it.
    connect(m_model, &QuickActionsModel::contextChanged, this, [this] {
        rebuildContextPreview();
        rebuildStandardActions();
    });
    connect(m_model, &QuickActionsModel::customPromptsChanged, this, &QuickActionsView::rebuildCustomActions);
    // A run's start and end change both the status bar and whether the action buttons accept
    // clicks.
    connect(m_model, &QuickActionsModel::isProcessingChanged, this, [this] {
        updateStatus();
        updateEnabled();
    });
    connect(m_model, &QuickActionsModel::processingErrorChanged, this, &QuickActionsView::updateStatus);
    connect(m_model, &QuickActionsModel::showingAddPromptAlertChanged, this, &QuickActionsView::syncAddPromptDialog);
    connect(m_model, &QuickActionsModel::newPromptTextChanged, this, [this] {
        // Writes the field only when it differs, which ends the round trip through the field's
        // textChanged and setNewPromptText and leaves the cursor alone while the user types.
        if (m_addPromptDialog && m_addPromptDialog->field()->text() != m_model->newPromptText())
            m_addPromptDialog->field()->setText(m_model->newPromptText());
    });

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // WindowShortcut lets Escape close the panel from whichever widget in its window has focus.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, m_model, &QuickActionsModel::close);
}

QuickActionsView::~QuickActionsView()
{
    // Deleting through the QPointer does nothing when the dialog was never made or is already
    // gone.
    delete m_addPromptDialog.data();
}

void QuickActionsView::buildUi()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // A resizable widget follows the viewport's width, which with horizontal scrolling off keeps
    // rows from running past the panel's edge.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    // Tab goes to the actions, not to the area that holds them.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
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
    column->setContentsMargins(Style::Metrics::rowInset, 0, Style::Metrics::rowInset, 0);
    column->setSpacing(sectionSpacing);

    m_contextSection = new QWidget(content);
    m_contextLayout = new QVBoxLayout(m_contextSection);
    m_contextLayout->setContentsMargins(0, contextTopInset, 0, 0);
    m_contextLayout->setSpacing(contextSpacing);
    column->addWidget(m_contextSection);

    const QFont caption = Style::font(Style::TextRole::caption, QFont::Medium);
    m_standardSection = new QWidget(content);
    m_standardRows = new QVBoxLayout(m_standardSection);
    m_standardRows->setContentsMargins(0, 0, 0, 0);
    m_standardRows->setSpacing(sectionSpacing);
    QLabel *standardHeader = makeLabel(u"Standard Actions"_s, caption, Style::gray(), m_standardSection);
    // The standard header sits inside its section, so hiding the section when no action fits hides
    // the header too; it must stay item 0 of m_standardRows, which rebuildStandardActions keeps.
    standardHeader->setContentsMargins(0, Style::Metrics::rowInset / 2, 0, 0);
    m_standardRows->addWidget(standardHeader);
    column->addWidget(m_standardSection);

    // The custom header belongs to the column itself and stays visible, with m_noCustomActions
    // below it when the list is empty.
    QLabel *customHeader = makeLabel(u"Custom Actions"_s, caption, Style::gray(), content);
    customHeader->setContentsMargins(0, Style::Metrics::rowInset / 2, 0, 0);
    column->addWidget(customHeader);

    m_customList = new QWidget(content);
    m_customList->setObjectName(u"customActionsList"_s);
    m_customRows = new QVBoxLayout(m_customList);
    m_customRows->setContentsMargins(0, 0, 0, 0);
    m_customRows->setSpacing(0);
    column->addWidget(m_customList);
    m_noCustomActions = makeLabel(u"No custom actions added yet."_s, Style::font(Style::TextRole::caption),
                                  Style::SystemColor::secondaryText, content);
    m_noCustomActions->setContentsMargins(0, Style::Metrics::rowInset / 2, 0, Style::Metrics::rowInset / 2);
    column->addWidget(m_noCustomActions);
    m_customNotice =
        makeLabel(QString(), Style::font(Style::TextRole::caption), Style::SystemColor::secondaryText, content);
    m_customNotice->setObjectName(u"customPromptsNotice"_s);
    m_customNotice->setWordWrap(true);
    m_customNotice->setContentsMargins(0, Style::Metrics::rowInset / 2, 0, Style::Metrics::rowInset / 2);
    column->addWidget(m_customNotice);

    auto *addHolder = new QWidget(content);
    auto *addLayout = new QVBoxLayout(addHolder);
    // The column's own spacing already separates the button from the list above it.
    addLayout->setContentsMargins(0, 0, 0, addButtonBottomInset);
    m_addButton = new PanelButton(PanelButton::Kind::addPrompt, u"Add Custom Prompt"_s, addHolder);
    addLayout->addWidget(m_addButton);
    connect(m_addButton, &QAbstractButton::clicked, m_model, &QuickActionsModel::showAddPromptAlert);
    column->addWidget(addHolder);
    // The stretch packs the blocks to the top when they are shorter than the viewport.
    column->addStretch(1);
    m_scrollArea->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on; the panel's gradient shows through

    // The bottom bar: divider, status, title bar.
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Style::gray(0.3));
    divider->setPalette(dividerPalette);
    outer->addWidget(divider);

    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(u"processingIndicator"_s);
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, progressRowInset, 0, progressRowInset);
    progressLayout->addStretch(1);
    m_busyIndicator = new BusyIndicator(
        {.side = busyIndicatorSide, .inset = 2, .lineWidth = 2, .track = Style::white(0.15), .arc = Style::white(0.8)},
        m_progressRow);
    progressLayout->addWidget(m_busyIndicator, 0, Qt::AlignVCenter);
    progressLayout->addStretch(1);
    // Fixed at the ring's row plus both insets: 30 + 2 × 4 = 38 pixels.
    m_progressRow->setFixedHeight(progressRowHeight + 2 * progressRowInset);
    outer->addWidget(m_progressRow);

    m_errorLabel = makeLabel(QString(), Style::font(Style::TextRole::caption), Style::SystemColor::red, this);
    m_errorLabel->setObjectName(u"processingError"_s);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setContentsMargins(Style::Metrics::rowInset, errorRowInset, Style::Metrics::rowInset, errorRowInset);
    outer->addWidget(m_errorLabel);

    auto *titleBar = new TitleBar(this);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(Style::Metrics::rowInset, Style::Metrics::rowInset - 4, Style::Metrics::rowInset,
                                    Style::Metrics::rowInset - 4);
    titleLayout->addWidget(
        makeLabel(u"Quick Actions"_s, Style::font(Style::TextRole::headline, QFont::DemiBold), Style::white(0.8)));
    titleLayout->addStretch(1);
    m_closeButton = new PanelButton(PanelButton::Kind::close, u"Close"_s, titleBar);
    titleLayout->addWidget(m_closeButton);
    connect(m_closeButton, &QAbstractButton::clicked, m_model, &QuickActionsModel::close);
    outer->addWidget(titleBar);

    // The model starts with no context, so this first pass shows the "No content detected" card
    // and hides the standard section until setupContext runs.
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
    // Widgets are hidden at once so they leave the screen before deleteLater runs; with from = 1
    // the first item survives, which is how the standard header is kept.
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
    const QFont subheadline = Style::font(Style::TextRole::subheadline);

    auto addTextKind = [&](const QString &heading, const QString &emptyText) {
        // Widgets here are made without a parent; adding them to m_contextLayout parents them to
        // m_contextSection.
        m_contextLayout->addWidget(makeLabel(heading, subheadline, Style::white(0.8)));
        auto *card = new Card;
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
        // Extracted PDF and page text often ends in blank lines; they would only pad the box.
        QString shown = preview;
        while (!shown.isEmpty() && shown.back().isSpace())
            shown.chop(1);
        // The placeholder is chosen on the untrimmed preview, while a non-empty preview is shown
        // without trailing whitespace, in at most previewLines() lines.
        auto *text = new ClampedText(preview.isEmpty() ? emptyText : shown, previewLines());
        text->setObjectName(u"contextPreviewText"_s);
        QPalette palette = text->palette();
        palette.setColor(QPalette::Text, Style::ChatColor::previewText);
        text->setPalette(palette);
        cardLayout->addWidget(text);
        m_contextLayout->addWidget(card);
    };
    auto addMediaKind = [&](const QString &symbol, const QString &title, const QString &subtitle) {
        auto *card = new Card;
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
        row->setSpacing(10);
        row->addWidget(new SymbolView(symbol, Style::pixelSize(Style::TextRole::title2) + 6, Style::white(0.8)), 0,
                       Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(makeLabel(title, subheadline, Style::white(0.8)));
        texts->addWidget(makeLabel(subtitle, Style::font(Style::TextRole::caption), Style::gray()));
        row->addLayout(texts, 1);
        m_contextLayout->addWidget(card);
    };

    // Text kinds get a heading and a clamped preview card; image and video get a symbol card only,
    // and their preview text goes unused.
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
        addMediaKind(u"photo"_s, u"Using image from clipboard"_s, u"An image is ready for processing"_s);
        break;
    case ClipboardContentType::video:
        addMediaKind(u"video"_s, u"Using video from clipboard"_s, u"A video is ready for processing"_s);
        break;
    case ClipboardContentType::none: {
        auto *card = new Card;
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
        cardLayout->addWidget(makeLabel(u"No content detected"_s, subheadline, Style::SystemColor::orange));
        m_contextLayout->addWidget(card);
        break;
    }
    }
    // The capture notice, when present, follows whichever card was added, in orange and wrapped.
    if (!m_model->captureNotice().isEmpty()) {
        QLabel *notice =
            makeLabel(m_model->captureNotice(), Style::font(Style::TextRole::caption), Style::SystemColor::orange);
        notice->setObjectName(u"captureNotice"_s);
        notice->setWordWrap(true);
        m_contextLayout->addWidget(notice);
    }
}

void QuickActionsView::rebuildStandardActions()
{
    // Item 0 is the section's header.
    for (int i = m_standardRows->count() - 1; i >= 1; --i) {
        // Each button leaves m_actionButtons before clearLayout schedules its deletion, so
        // updateEnabled never reaches a deleted button.
        if (auto *button = dynamic_cast<PanelButton *>(m_standardRows->itemAt(i)->widget()))
            m_actionButtons.removeAll(button);
    }
    clearLayout(m_standardRows, 1);
    const QList<ActionType> actions = m_model->availableActions();
    // With no fitting action, the whole section, header included, is hidden.
    m_standardSection->setVisible(!actions.isEmpty());
    for (const ActionType &action : actions) {
        auto *row = new PanelButton(PanelButton::Kind::actionRow, action.title());
        row->setObjectName(action.id());
        // The action is captured by value, so each button runs the action it was built for,
        // whatever rebuild follows.
        connect(row, &QAbstractButton::clicked, m_model, [this, action] { m_model->performAction(action); });
        m_standardRows->addWidget(row);
        m_actionButtons << row;
    }
    // New buttons take the current processing state and join the Tab chain.
    updateEnabled();
    updateTabOrder();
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
        // The index is the prompt's position at this rebuild; a deletion changes the settings and
        // so triggers a new rebuild, which keeps rows and indices in step. The QPointer turns a
        // call after the model is gone into nothing.
        row->onDelete = [model = QPointer<QuickActionsModel>(m_model), index = int(i)] {
            if (model)
                model->deleteCustomPrompts({index});
        };
        m_customRows->addWidget(row);
        m_actionButtons << row;
    }
    // The list's height is fixed to whole rows: three prompts take three row heights.
    m_customList->setFixedHeight(Style::Metrics::customPromptRowHeight * int(prompts.size()));
    m_customList->setVisible(!prompts.isEmpty());
    m_noCustomActions->setVisible(prompts.isEmpty());
    // The settings' notice about the prompt list shows only when it is not empty.
    const QString notice = m_model->settings().customQuickActionsNotice();
    m_customNotice->setText(notice);
    m_customNotice->setVisible(!notice.isEmpty());
    updateEnabled();
    updateTabOrder();
}

void QuickActionsView::updateTabOrder()
{
    // The chain starts at the view itself and runs through standard rows, custom rows, the add
    // button and the close button; header labels in the row layouts fail the cast and are skipped.
    QList<QWidget *> chain{this};
    for (QVBoxLayout *rows : {m_standardRows, m_customRows}) {
        for (int i = 0; i < rows->count(); ++i) {
            if (auto *button = dynamic_cast<PanelButton *>(rows->itemAt(i)->widget()))
                chain << button;
        }
    }
    chain << m_addButton << m_closeButton;
    // Each setTabOrder call links one neighbouring pair, so n widgets need n − 1 calls.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

void QuickActionsView::updateStatus()
{
    const bool processing = m_model->isProcessing();
    m_progressRow->setVisible(processing);
    const auto &error = m_model->processingError();
    m_errorLabel->setText(error.value_or(QString()));
    // An error stays hidden while a run is in progress: a failed run sets the error and then
    // clears isProcessing, which is when it appears.
    m_errorLabel->setVisible(!processing && error.has_value());
}

void QuickActionsView::updateEnabled()
{
    // The close button is left out, so the panel can still be closed during a run.
    const bool enabled = !m_model->isProcessing();
    for (PanelButton *button : std::as_const(m_actionButtons))
        button->setEnabled(enabled);
    m_addButton->setEnabled(enabled);
}

void QuickActionsView::syncAddPromptDialog()
{
    // When the model drops the flag while the dialog is open, reject finishes it; the finished
    // handler then finds the flag already false and sets nothing.
    if (!m_model->showingAddPromptAlert()) {
        if (m_addPromptDialog && m_addPromptDialog->isVisible())
            m_addPromptDialog->reject();
        return;
    }
    if (!m_addPromptDialog) {
        // Created on first use and kept, with its two connections, for later showings.
        m_addPromptDialog = new AddPromptDialog(this);
        // textChanged, not textEdited: a screen reader sets the text programmatically.
        connect(m_addPromptDialog->field(), &QLineEdit::textChanged, m_model, &QuickActionsModel::setNewPromptText);
        // An accepted dialog first saves the prompt; the flag is cleared only if still set, and
        // the signal that emits reaches syncAddPromptDialog with the dialog already closed.
        connect(m_addPromptDialog, &QDialog::finished, m_model, [this](int result) {
            if (result == QDialog::Accepted)
                m_model->addCustomPrompt();
            if (m_model->showingAddPromptAlert())
                m_model->setShowingAddPromptAlert(false);
        });
    }
    // The model may still hold the previous text here; showAddPromptAlert clears it right after
    // raising the flag, and the newPromptTextChanged connection then empties the field.
    m_addPromptDialog->field()->setText(m_model->newPromptText());
    if (!m_addPromptDialog->isVisible()) {
        // open() shows the dialog window-modal and returns at once; the outcome arrives through
        // finished.
        m_addPromptDialog->open();
        m_addPromptDialog->field()->setFocus();
    }
}

void QuickActionsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, Style::panelGradientStart);
    gradient.setColorAt(1, Style::panelGradientEnd);
    // The opacity applies to the gradient fill only and is reset before the edge is drawn.
    painter.setOpacity(Style::panelGradientOpacity);
    const QPainterPath shape = roundedRect(QRectF(rect()), Style::Metrics::cornerRadius);
    painter.fillPath(shape, gradient);
    painter.setOpacity(1.0);
    // A hairline edge keeps the rounded panel apart from a dark desktop behind it.
    painter.setPen(QPen(Style::white(0.08), 1));
    // Insetting by half a pixel centres the 1-pixel antialiased pen on whole pixels inside the
    // widget, so the edge is neither clipped nor smeared.
    painter.drawPath(roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Style::Metrics::cornerRadius));
}

int QuickActionsView::previewLines() const
{
    // Below the preferred height the preview gets 2 lines, otherwise 4.
    return height() < preferredSize.height() ? compactPreviewMaxLines : previewMaxLines;
}

void QuickActionsView::resizeEvent(QResizeEvent *event)
{
    // The preview's line count is rechecked on every resize, so crossing the preferred height
    // switches it between 2 and 4 lines.
    QWidget::resizeEvent(event);
    // Only the preview's text carries this name (ClampedText has no meta-object of its own).
    for (QWidget *text : findChildren<QWidget *>(u"contextPreviewText"_s))
        static_cast<ClampedText *>(text)->setMaxLines(previewLines());
}

void QuickActionsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each time the panel is shown the context is read anew, after which contextChanged rebuilds
    // the preview and the standard actions.
    m_model->scheduleSetupContext();
}
