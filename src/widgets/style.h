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

// Colours of the chat windows (the popup, the response window and its message bubbles) by role.
namespace ChatColor {
// Text and symbols over the dark windows.
inline constexpr QColor bodyText{255, 255, 255, 230};    // reply text in the bubbles
inline constexpr QColor controlText{255, 255, 255, 230}; // labels and symbols of toolbar controls
inline constexpr QColor disabledSymbol{255, 255, 255, 80};
inline constexpr QColor busyText{255, 255, 255, 204}; // "Assistant is thinking..." and its spinner
inline constexpr QColor timeText{255, 255, 255, 153}; // the time under a bubble
inline constexpr QColor userAvatar{255, 255, 255, 204};
// A message bubble's translucent layers, from the back; the middle one is the thin material that
// the follow-up field shares.
inline constexpr QColor bubbleShade{0, 0, 0, 38};
inline constexpr QColor translucentMaterial{64, 68, 78, 90};
inline constexpr QColor bubbleTint{0, 0, 0, 13};
// Pictures in the conversation: their outline (gray at 0.3), the fill before one is decoded, the
// soft shadow of a generated picture and the badge behind its save symbol.
inline constexpr QColor pictureOutline{142, 142, 147, 77};
inline constexpr QColor picturePending{255, 255, 255, 12};
inline constexpr QColor pictureShadow{0, 0, 0, 40};
inline constexpr QColor saveBadge{0, 0, 0, 179};
// Toolbar controls of the response window: gray fills by state, and the keyboard focus ring.
inline constexpr QColor controlFill{142, 142, 147, 51};
inline constexpr QColor controlHoverFill{142, 142, 147, 80};
inline constexpr QColor controlPressedFill{142, 142, 147, 110};
inline constexpr QColor controlDisabledFill{142, 142, 147, 22};
inline constexpr QColor focusRing{10, 132, 255, 153};
// The popup's lines and fills over its dark background.
inline constexpr QColor dividerLine{235, 235, 245, 40};
inline constexpr QColor selectedSegment{255, 255, 255, 56};
inline constexpr QColor hoveredControl{255, 255, 255, 35};
inline constexpr QColor disabledControlText{235, 235, 245, 76};
inline constexpr QColor scrollHandle{255, 255, 255, 63};
inline constexpr QColor spinnerTrack{255, 255, 255, 40};
// The text of a context preview in the quick-actions panel.
inline constexpr QColor previewText{235, 235, 240};
} // namespace ChatColor

// `color` at opacity `alpha` (0…1).
QColor withAlpha(QColor color, qreal alpha);
// The desktop's gray, white and black at opacity `alpha` (0…1), as the quick-actions panel paints them.
QColor gray(qreal alpha = 1.0);
QColor white(qreal alpha);
QColor black(qreal alpha);
// "rgba(r, g, b, a)" for style sheets; `opacity` replaces the colour's own alpha when given.
QString cssRgba(const QColor &color, qreal opacity = -1);
// "rgba(r, g, b, a)" with the colour's own alpha as 0…255, exactly as it is.
QString css(const QColor &color);
// `text` with every "{name}" replaced by its value.
QString fillNamed(QString text, std::initializer_list<std::pair<QLatin1StringView, QString>> values);

// Metrics shared by the windows, in device-independent pixels.
namespace Metrics {
inline constexpr int standardPadding = 16;       // around a window's content
inline constexpr int rowInset = 12;              // inside rows, cards and bars
inline constexpr int cornerRadius = 12;          // every rounded window, panel, card and row
inline constexpr int controlRadius = 8;          // buttons and fields
inline constexpr int customPromptRowHeight = 60; // the slot of one custom prompt in the quick-actions panel
inline constexpr int formButtonHeight = 30;      // every setup-window button, so fields and buttons line up
} // namespace Metrics

// Text styles of the chat windows, as pixel sizes that stand in for the desktop's text styles.
enum class TextRole { caption, subheadline, body, headline, title2 };
int pixelSize(TextRole role);
QFont font(TextRole role, QFont::Weight weight = QFont::Normal);

// Text styles of the setup windows (the settings form and the first-run guide), as steps in points
// over the application font, so they follow the desktop's font size.
enum class FormTextRole { largeTitle, title, title3, headline, body, caption };
// `base` (a label's font) in `role`.
QFont formFont(FormTextRole role, QFont base);
// Secondary text of the setup windows: the text colour faded towards the window colour.
QColor formSecondaryText(const QPalette &palette);
// The accent of the setup windows: the palette's highlight.
QColor formAccent(const QPalette &palette);
// Style sheets of the setup windows' buttons over `palette`: filled in the accent for the one main
// action of a view, plain and bordered for the others.
QString formProminentButtonSheet(const QPalette &palette);
QString formBorderedButtonSheet(const QPalette &palette);
// The style sheet of a titled group's rounded panel, a QFrame named `formSectionPanelName`.
inline constexpr QLatin1StringView formSectionPanelName{"setupSectionPanel"};
QString formSectionPanelSheet(const QPalette &palette);
// The style sheet of a segmented choice of the setup windows over `palette`: a row of checkable
// QToolButtons, the outer two named `formFirstSegmentName` and `formLastSegmentName`.
inline constexpr QLatin1StringView formFirstSegmentName{"firstSegment"};
inline constexpr QLatin1StringView formLastSegmentName{"lastSegment"};
QString formSegmentSheet(const QPalette &palette);
// The colour of a divider line between rows of the setup windows.
QColor formDivider(const QPalette &palette);
// `from` moved towards `to` by `amount` (0 = not at all, 1 = all the way), opaque.
QColor blend(const QColor &from, const QColor &to, double amount);

// The application's look: Fusion with a dark palette, whatever the desktop's scheme.
QPalette applicationPalette();
void applyApplicationLook();

// The chat popup's palette over the application's palette: dark whatever the desktop's scheme.
QPalette popupPalette();
inline constexpr QColor popupBackground{40, 40, 43};
// The chat popup's style sheet; its captions are sized from `base`, the popup's font.
QString popupStyleSheet(const QFont &base);

// The response window's palette over `base`, the same in every colour group.
QPalette responsePalette(QPalette base);
// Style sheets of the response window's controls: the copy button and the font-size buttons of its
// toolbar, the send button beside the follow-up field, and the conversation's scroll bar.
QString responseCopyButtonSheet();
QString responseFontButtonSheet();
QString responseSendButtonSheet();
QString responseScrollBarSheet();

// The diagonal gradient behind the response window and the quick-actions panel, drawn at
// `panelGradientOpacity`.
inline const QColor panelGradientStart = QColor::fromRgbF(0.10f, 0.12f, 0.15f);
inline const QColor panelGradientEnd = QColor::fromRgbF(0.15f, 0.18f, 0.22f);
inline constexpr qreal panelGradientOpacity = 0.9;
// The quick-actions panel's dialog background.
inline constexpr QColor dialogBackground{36, 40, 48};

} // namespace Style
