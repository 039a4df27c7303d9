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

namespace {
// Height of every button of the setup views, so rows of fields and buttons line up.
constexpr int buttonHeight = 30;

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}
} // namespace

QColor secondaryTextColor(const QPalette &palette)
{
    return Style::formSecondaryText(palette);
}

QColor accentColor(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QLabel *label(const QString &text, TextRole role, QWidget *parent, bool secondary)
{
    auto *result = new QLabel(text, parent);
    result->setFont(Style::formFont(role, result->font()));
    if (secondary) {
        QPalette palette = result->palette();
        palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
        result->setPalette(palette);
    }
    result->setTextInteractionFlags(Qt::NoTextInteraction);
    return result;
}

void makeProminent(QPushButton *button)
{
    const QPalette palette = button->palette();
    const QColor accent = accentColor(palette);
    const QColor text = accent.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
    button->setStyleSheet(u"QPushButton { background-color: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                          " padding: 6px 18px; font-weight: 600; }"
                          "QPushButton:hover { background-color: %4; }"
                          "QPushButton:pressed { background-color: %3; }"
                          "QPushButton:focus { border: 1px solid %5; }"
                          "QPushButton:disabled { background-color: %6; color: %7; }"_s.arg(
                              accent.name(), text.name(), accent.darker(125).name(), accent.lighter(112).name(),
                              accent.lighter(150).name(), palette.color(QPalette::Button).name(),
                              secondaryTextColor(palette).name()));
    button->setAutoDefault(false);
    button->setDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(buttonHeight);
}

void makeBordered(QPushButton *button)
{
    const QPalette palette = button->palette();
    const QColor fill = palette.color(QPalette::Button);
    const bool dark = fill.lightnessF() < 0.5;
    const QColor border = dark ? fill.lighter(150) : fill.darker(125);
    button->setStyleSheet(u"QPushButton { background-color: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                          " padding: 5px 14px; }"
                          "QPushButton:hover { background-color: %4; }"
                          "QPushButton:pressed { background-color: %5; }"
                          "QPushButton:focus { border: 1px solid %6; }"_s.arg(
                              fill.name(), palette.color(QPalette::ButtonText).name(), border.name(),
                              (dark ? fill.lighter(118) : fill.darker(106)).name(),
                              (dark ? fill.darker(115) : fill.darker(115)).name(), accentColor(palette).name()));
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(buttonHeight);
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
    panel->setObjectName(u"setupSectionPanel"_s);
    const QPalette palette = box->palette();
    const QColor window = palette.color(QPalette::Window);
    const QColor fill = isDark(palette) ? window.lighter(135) : window.darker(104);
    const QColor border = isDark(palette) ? window.lighter(175) : window.darker(118);
    panel->setStyleSheet(u"QFrame#setupSectionPanel { background-color: %1; border: 1px solid %2;"
                         " border-radius: 8px; }"_s.arg(fill.name(), border.name()));
    content->setContentsMargins(14, 12, 14, 12);
    panel->setLayout(content);
    outer->addWidget(panel);

    box->setAccessibleName(title);
    return box;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText,
                     Style::blend(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.2));
    line->setPalette(palette);
    return line;
}

} // namespace SetupStyle
