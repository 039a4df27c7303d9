#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <initializer_list>
#include <utility>

// The look of the application in one place: the dark palettes of its windows, the desktop's dark
// system colours, shared metrics and text roles. The windows, the tests and the screenshot runs
// all take their look from here.
namespace Style {

// The desktop's dark system colours.
namespace SystemColor {
inline constexpr QColor blue{10, 132, 255};
inline constexpr QColor purple{191, 90, 242};
inline constexpr QColor red{255, 69, 58};
inline constexpr QColor orange{255, 159, 10};
inline constexpr QColor gray{142, 142, 147};
// Text on the dark windows: primary, and secondary (labels, captions, placeholders).
inline constexpr QColor primaryText{236, 236, 240};
inline constexpr QColor secondaryText{235, 235, 245, 153};
} // namespace SystemColor

// `color` at opacity `alpha` (0…1).
QColor withAlpha(QColor color, qreal alpha);
// "rgba(r, g, b, a)" for style sheets; `opacity` replaces the colour's own alpha when given.
QString cssRgba(const QColor &color, qreal opacity = -1);
// `text` with every "{name}" replaced by its value.
QString fillNamed(QString text, std::initializer_list<std::pair<QLatin1StringView, QString>> values);

// Metrics shared by the windows, in device-independent pixels.
namespace Metrics {
inline constexpr int standardPadding = 16; // around a window's content
inline constexpr int rowInset = 12;        // inside rows, cards and bars
inline constexpr int cardRadius = 12;      // rounded cards, rows and panels
inline constexpr int controlRadius = 8;    // buttons and fields
} // namespace Metrics

// Text styles of the chat windows, as pixel sizes that stand in for the desktop's text styles.
enum class TextRole { caption, subheadline, body, headline, title2 };
int pixelSize(TextRole role);
QFont font(TextRole role, QFont::Weight weight = QFont::Normal);

// The application's look: Fusion with a dark palette, whatever the desktop's scheme.
QPalette applicationPalette();
void applyApplicationLook();

// The chat popup's palette over `base` (the application's palette).
QPalette popupPalette(const QPalette &base);
inline constexpr QColor popupBackground{40, 40, 43};

// The response window's palette over `base`, the same in every colour group.
QPalette responsePalette(QPalette base);

// The diagonal gradient behind the response window and the quick-actions panel, drawn at
// `panelGradientOpacity`.
inline const QColor panelGradientStart = QColor::fromRgbF(0.10f, 0.12f, 0.15f);
inline const QColor panelGradientEnd = QColor::fromRgbF(0.15f, 0.18f, 0.22f);
inline constexpr qreal panelGradientOpacity = 0.9;
// The quick-actions panel's dialog background.
inline constexpr QColor dialogBackground{36, 40, 48};

} // namespace Style
