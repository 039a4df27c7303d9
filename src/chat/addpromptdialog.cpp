/*
 * Builds a window-modal dialog that stays on top, with a headline, an explanatory message, one
 * line edit and Cancel and Add buttons. Add accepts the dialog and Cancel rejects it; the entered
 * text is read by the caller through field().
 */
#include "addpromptdialog.h"

#include "quickactionsui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace QuickActionsUi {

namespace {
constexpr int dialogMinimumWidth = 340;
constexpr QMargins dialogMargins{20, 18, 20, 16};
constexpr int dialogSpacing = 10;
constexpr int dialogFieldHeight = 28;
} // namespace

AddPromptDialog::AddPromptDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(u"Add Custom Quick Action"_s);
    setAccessibleName(windowTitle());
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(dialogMinimumWidth);
    // Auto-fill is needed too, or the palette's Window colour is not painted behind the children.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Style::dialogBackground);
    setPalette(palette);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(dialogMargins);
    layout->setSpacing(dialogSpacing);
    // The headline repeats the window title inside the dialog's own content.
    QLabel *title = makeLabel(windowTitle(), Style::font(Style::TextRole::headline, QFont::DemiBold), Qt::white, this);
    layout->addWidget(title);
    QLabel *message = makeLabel(
        u"Enter the instruction you want the AI to follow for this custom action (e.g., 'Explain this like I'm five')."_s,
        Style::font(Style::TextRole::subheadline), Style::white(0.75), this);
    message->setWordWrap(true);
    layout->addWidget(message);

    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(u"Enter your prompt instruction"_s);
    // Copied from the placeholder so the field keeps a name once text hides the placeholder.
    m_field->setAccessibleName(m_field->placeholderText());
    m_field->setMinimumHeight(dialogFieldHeight);
    layout->addWidget(m_field);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Return presses the focused button; from the field it presses Add.
    auto *cancel = new QPushButton(u"Cancel"_s, this);
    cancel->setAutoDefault(true);
    auto *add = new QPushButton(u"Add"_s, this);
    add->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    // With the layout's spacing on both sides, this puts 10 + 5 + 10 = 25 pixels between the field
    // and the buttons.
    layout->addSpacing(dialogSpacing / 2);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace QuickActionsUi
