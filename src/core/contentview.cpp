/*
 * Builds a window with a title, a button that runs the given callback, an indeterminate progress
 * row, a read-only text preview and a placeholder label. refresh ties the progress row to
 * AppState's processing flag and the preview to the selected text. It runs on both change signals
 * and once at the end of construction, so the widgets start out matching the state.
 */
#include "contentview.h"

#include "appstate.h"
#include "foundation/limits.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ContentView::ContentView(AppState &appState, std::function<void()> processURLFromClipboard, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
{
    setWindowTitle(u"Quillwright"_s);
    setAccessibleName(u"Quillwright"_s);
    setMinimumSize(minimumViewSize);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->setAlignment(Qt::AlignHCenter);

    auto *title = new QLabel(u"Quillwright (Linux)"_s, this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    m_button = new QPushButton(u"Process URL from Clipboard"_s, this);
    m_button->setAccessibleName(u"Process URL from Clipboard"_s);
    // The callback is moved into the lambda. An empty std::function makes the button do nothing.
    connect(m_button, &QPushButton::clicked, this, [action = std::move(processURLFromClipboard)] {
        if (action)
            action();
    });
    layout->addWidget(m_button, 0, Qt::AlignHCenter);

    m_progress = new QWidget(this);
    auto *progressLayout = new QHBoxLayout(m_progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_progress);
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setAccessibleName(u"Processing..."_s);
    progressLayout->addWidget(bar);
    progressLayout->addWidget(new QLabel(u"Processing..."_s, m_progress));
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);

    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setMaximumSize(maximumTextSize);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setStyleSheet(u"QPlainTextEdit { border: 1px solid gray; }"_s);
    layout->addWidget(m_text, 0, Qt::AlignHCenter);

    m_emptyLabel = new QLabel(u"No text extracted yet."_s, this);
    m_emptyLabel->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_emptyLabel, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(&appState, &AppState::isProcessingChanged, this, &ContentView::refresh);
    connect(&appState, &AppState::selectedTextChanged, this, &ContentView::refresh);
    refresh();
}

// The text widget is refilled only when the preview differs from the last one shown, which avoids
// resetting its contents and scroll position on each processing change. On empty text the old
// preview stays in the widget but is hidden, and m_preview keeps it.
void ContentView::refresh()
{
    m_progress->setVisible(m_appState.isProcessing());
    const QString &text = m_appState.selectedText();
    const bool hasText = !text.isEmpty();
    // A bounded preview: this window is never shown, and a captured text may be megabytes long.
    const QString preview = text.left(Limits::contentPreviewCharacters);
    if (hasText && preview != m_preview) {
        m_preview = preview;
        m_text->setPlainText(preview);
    }
    m_text->setVisible(hasText);
    m_emptyLabel->setVisible(!hasText);
}
