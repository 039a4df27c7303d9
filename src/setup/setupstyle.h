#pragma once

#include "widgets/style.h"

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QLayout;
class QPalette;
class QPushButton;
class QWidget;

// The widgets shared by the settings form and the onboarding flow, built in the look `Style` gives
// them from the application's palette, so they follow the dark theme.
namespace SetupStyle {

// Text sizes, relative to the application font.
using TextRole = Style::FormTextRole;

QLabel *label(const QString &text, TextRole role, QWidget *parent, bool secondary = false);
// A button in the filled accent style, for the one main action of a view.
void makeProminent(QPushButton *button);
// A button in the plain bordered style, as tall as the prominent one.
void makeBordered(QPushButton *button);
// A titled group of rows: a small heading above a rounded panel that holds `content`.
QWidget *section(const QString &title, QLayout *content, QWidget *parent);
QFrame *divider(QWidget *parent);

} // namespace SetupStyle
