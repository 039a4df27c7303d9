/*
 * Builds the labels, buttons, section panels and dividers of the setup views. Each helper derives
 * colours, fonts or a style sheet from the widget's palette or font as they are when it is called.
 */
#include "setupstyle.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace SetupStyle {

QLabel *label(const QString &text, TextRole role, QWidget *parent, bool secondary)
{
    auto *result = new QLabel(text, parent);
    result->setFont(Style::formFont(role, result->font()));
    if (secondary) {
        QPalette palette = result->palette();
        palette.setColor(QPalette::WindowText, Style::formSecondaryText(palette));
        result->setPalette(palette);
    }
    // Labels start non-selectable; callers that need selection, such as the save error label,
    // change the flags afterwards.
    result->setTextInteractionFlags(Qt::NoTextInteraction);
    return result;
}

void makeProminent(QPushButton *button)
{
    button->setStyleSheet(Style::formProminentButtonSheet(button->palette()));
    // Only this button is the default; with autoDefault off, a button does not become the default
    // just by taking focus.
    button->setAutoDefault(false);
    button->setDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(Style::Metrics::formButtonHeight);
}

void makeBordered(QPushButton *button)
{
    button->setStyleSheet(Style::formBorderedButtonSheet(button->palette()));
    // Not made default, so it never takes the prominent button's role.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(Style::Metrics::formButtonHeight);
}

QWidget *section(const QString &title, QLayout *content, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    QLabel *heading = label(title, TextRole::headline, box, true);
    heading->setContentsMargins(4, 0, 0, 0);
    outer->addWidget(heading);

    auto *panel = new QFrame(box);
    panel->setObjectName(Style::formSectionPanelName);
    panel->setStyleSheet(Style::formSectionPanelSheet(box->palette()));
    // Overwrites any margins the caller set on `content`, so every section pads its rows alike.
    content->setContentsMargins(14, 12, 14, 12);
    // The caller's layout moves into the panel, which becomes its owner.
    panel->setLayout(content);
    outer->addWidget(panel);

    // The title names the whole group for assistive tools, not just the heading label.
    box->setAccessibleName(title);
    return box;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Style::formDivider(palette));
    line->setPalette(palette);
    return line;
}

} // namespace SetupStyle
