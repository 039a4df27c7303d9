/*
 * Builds the popup's bottom row of three buttons with icon and text, and turns their clicks into
 * the toolbar's three signals, which PopupView connects to the model and to the export. Stretches
 * of equal weight on either side of Clear Clipboard keep it centred between New Chat and Export.
 */
#include "popuptoolbar.h"

#include "widgets/icons.h"
#include "widgets/style.h"

#include <QHBoxLayout>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
// Space before New Chat and after Export.
constexpr int outerPadding = 12;
// The side, in pixels, of each square button icon.
constexpr int iconSide = 15;
} // namespace

PopupToolbar::PopupToolbar(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(outerPadding, 0, outerPadding, 0);
    QToolButton *newChat = toolbarButton(u"New Chat"_s, u"plus.message"_s);
    QToolButton *clear = toolbarButton(u"Clear Clipboard"_s, u"trash"_s);
    clear->setToolTip(u"Clear all current clipboard content"_s);
    QToolButton *exportButton = toolbarButton(u"Export"_s, u"square.and.arrow.up"_s);
    layout->addWidget(newChat);
    layout->addStretch(1);
    layout->addWidget(clear);
    layout->addStretch(1);
    layout->addWidget(exportButton);
    connect(newChat, &QToolButton::clicked, this, &PopupToolbar::newChatClicked);
    connect(clear, &QToolButton::clicked, this, &PopupToolbar::clearClipboardClicked);
    connect(exportButton, &QToolButton::clicked, this, &PopupToolbar::exportClicked);
}

QToolButton *PopupToolbar::toolbarButton(const QString &title, const QString &symbol)
{
    // Owned by the toolbar, so the buttons go with it.
    auto *button = new QToolButton(this);
    button->setObjectName(u"toolbarButton"_s);
    button->setText(title);
    button->setAccessibleName(title);
    // An alpha of 1.0 keeps the secondary text colour fully opaque.
    button->setIcon(Icons::symbol(symbol, Style::withAlpha(Style::SystemColor::secondaryText, 1.0)));
    button->setIconSize(QSize(iconSide, iconSide));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    // Reached by Tab only: a click does not take the focus away from where it is.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}
