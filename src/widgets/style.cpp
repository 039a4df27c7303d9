/*
 * Builds the application's colours, fonts, palettes and Qt style sheets as free functions that the
 * windows call when they set themselves up. The colour helpers (withAlpha, cssRgba, css, blend)
 * feed the palette and sheet builders, and the sheets are filled either by QString::arg with
 * numbered places or by fillNamed with "{name}" places. The setup-window functions derive every
 * colour from the palette they are given, so they follow whatever palette the caller passes. The
 * chat popup and the response window use fixed constants from the header. popupPalette copies the
 * application palette at call time, so it inherits whatever applyApplicationLook has set by then.
 */
#include "style.h"

#include <QApplication>
#include <QStyleFactory>

using namespace Qt::StringLiterals;

namespace Style {

// Only the alpha changes and red, green and blue stay. The alpha is a fraction, so
// withAlpha(SystemColor::blue, 0.5) gives half opacity, about 128 of 255.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The header's gray at the given opacity; the default 1.0 leaves it opaque.
QColor gray(qreal alpha)
{
    return withAlpha(SystemColor::gray, alpha);
}

QColor white(qreal alpha)
{
    // The fraction is scaled to 0…255 and rounded, so 0.3 gives 76.5, which qRound makes 77;
    // black() below rounds the same way.
    return QColor(255, 255, 255, qRound(alpha * 255));
}

QColor black(qreal alpha)
{
    return QColor(0, 0, 0, qRound(alpha * 255));
}

QString cssRgba(const QColor &color, qreal opacity)
{
    // A negative opacity, as with the default -1, means the colour's own alpha written as a
    // fraction. SystemColor::secondaryText, with alpha 153, gives 0.6, and cssRgba(Qt::white,
    // 0.08) gives "rgba(255, 255, 255, 0.08)". css() below writes the alpha as 0…255 instead.
    const qreal alpha = opacity < 0 ? color.alphaF() : opacity;
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

QString css(const QColor &color)
{
    // Style sheets read an alpha of 0 or 1 as a fraction: the smallest visible alpha is written as one.
    const QString alpha = color.alpha() == 1 ? u"0.004"_s : QString::number(color.alpha());
    // ChatColor::dividerLine, with alpha 40, becomes "rgba(235, 235, 245, 40)". An alpha of 0 is
    // written as "0", which reads as transparent either way.
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

QString fillNamed(QString text, std::initializer_list<std::pair<QLatin1StringView, QString>> values)
{
    // One replace runs over the whole text for each pair, in list order, so every occurrence of a
    // name is filled and a placeholder without a pair stays as written. Rule braces such as "{
    // color" never match, because the names given in this file hold no spaces.
    for (const auto &[name, value] : values)
        text.replace(u'{' + QString(name) + u'}', value);
    return text;
}

int pixelSize(TextRole role)
{
    // Body and headline get the same 13 pixels here.
    switch (role) {
    case TextRole::caption:
        return 11;
    case TextRole::subheadline:
        return 12;
    case TextRole::body:
    case TextRole::headline:
        return 13;
    case TextRole::title2:
        return 20;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it falls
    // back to the body size.
    return 13;
}

QFont font(TextRole role, QFont::Weight weight)
{
    // Starts from a default QFont, so the family is the application's. setPixelSize then fixes the
    // size in pixels whatever the desktop's point size.
    QFont result;
    result.setPixelSize(pixelSize(role));
    result.setWeight(weight);
    return result;
}

namespace {
// How far secondary text of the setup windows fades from the text colour towards the background.
constexpr double formSecondaryFade = 0.42;
// Point-size steps of the setup windows' text roles over the application font.
constexpr double largeTitleStep = 10;
constexpr double titleStep = 6;
constexpr double title3Step = 2.5;
constexpr double captionStep = -1.5;
// The size taken for a font given in pixels.
constexpr double fallbackPointSize = 10.0;
} // namespace

QFont formFont(FormTextRole role, QFont base)
{
    // pointSizeF() is -1 for a font set in pixels, and the steps are then added to 10 points. A
    // 10-point label becomes 20 points bold as largeTitle, 16 bold as title, 12.5 as title3 and
    // 8.5 as caption.
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : fallbackPointSize;
    switch (role) {
    case FormTextRole::largeTitle:
        base.setPointSizeF(size + largeTitleStep);
        base.setBold(true);
        break;
    case FormTextRole::title:
        base.setPointSizeF(size + titleStep);
        base.setBold(true);
        break;
    case FormTextRole::title3:
        base.setPointSizeF(size + title3Step);
        break;
    // Headline and body keep the base's own size, so a font given in pixels stays in pixels only
    // for these two roles.
    case FormTextRole::headline:
        base.setBold(true);
        break;
    case FormTextRole::body:
        break;
    case FormTextRole::caption:
        base.setPointSizeF(size + captionStep);
        break;
    }
    return base;
}

QColor blend(const QColor &from, const QColor &to, double amount)
{
    // Each channel is interpolated linearly as a 0…1 float. fromRgbF without an alpha makes the
    // result opaque, whatever the inputs' alpha.
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

QColor formSecondaryText(const QPalette &palette)
{
    // With applicationPalette(), the text's red of 235 moves towards the window's 37 by 0.42,
    // which gives 235 − 198 × 0.42 ≈ 152, a mid gray.
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), formSecondaryFade);
}

QColor formAccent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QString formProminentButtonSheet(const QPalette &palette)
{
    const QColor accent = formAccent(palette);
    // Text on the accent is black only when the accent's lightness passes 0.6. The application's
    // highlight (42, 130, 218) has lightness (218 + 42) / 2 / 255 ≈ 0.51, so it gets white text.
    const QColor text = accent.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
    // The seven values fill %1…%7 in order, and every occurrence of a number takes the same value.
    // So %3, the darkened accent, is both the border and the pressed fill. Disabled buttons drop
    // the accent for the plain button colour and the secondary text colour.
    return u"QPushButton { background-color: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
           " padding: 6px 18px; font-weight: 600; }"
           "QPushButton:hover { background-color: %4; }"
           "QPushButton:pressed { background-color: %3; }"
           "QPushButton:focus { border: 1px solid %5; }"
           "QPushButton:disabled { background-color: %6; color: %7; }"_s.arg(
               accent.name(), text.name(), accent.darker(125).name(), accent.lighter(112).name(),
               accent.lighter(150).name(), palette.color(QPalette::Button).name(), formSecondaryText(palette).name());
}

QString formBorderedButtonSheet(const QPalette &palette)
{
    const QColor fill = palette.color(QPalette::Button);
    // A lightness under 0.5 counts as dark. There the border and hover fill are lighter than the
    // fill, and on a light palette they are darker, so they stay visible either way. The
    // application's button colour (50, 50, 52) is dark. The pressed fill is darker in both cases.
    const bool dark = fill.lightnessF() < 0.5;
    const QColor border = dark ? fill.lighter(150) : fill.darker(125);
    return u"QPushButton { background-color: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
           " padding: 5px 14px; }"
           "QPushButton:hover { background-color: %4; }"
           "QPushButton:pressed { background-color: %5; }"
           "QPushButton:focus { border: 1px solid %6; }"_s.arg(fill.name(), palette.color(QPalette::ButtonText).name(),
                                                               border.name(),
                                                               (dark ? fill.lighter(118) : fill.darker(106)).name(),
                                                               fill.darker(115).name(), formAccent(palette).name());
}

QString formSectionPanelSheet(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    const bool dark = window.lightnessF() < 0.5;
    // This uses the same dark test, on the window colour. The panel is lifted from a dark window
    // by lighter(135) or sunk into a light one by darker(104), and its border goes one step
    // further.
    const QColor fill = dark ? window.lighter(135) : window.darker(104);
    const QColor border = dark ? window.lighter(175) : window.darker(118);
    // The "#name" selector keeps the fill and border to the one named frame. A bare QFrame
    // selector would also reach every QFrame inside it, QLabel included.
    return u"QFrame#%1 { background-color: %2; border: 1px solid %3; border-radius: 8px; }"_s.arg(
        formSectionPanelName, fill.name(), border.name());
}

QString formSegmentSheet(const QPalette &palette)
{
    const QColor accent = formAccent(palette);
    const QColor button = palette.color(QPalette::Button);
    // The border is lighter(160) over a dark button colour and darker(125) over a light one.
    // Checked segments take the accent with white, bold text.
    const QColor border = button.lightnessF() < 0.5 ? button.lighter(160) : button.darker(125);
    // Only the outer segments are rounded, and only on their outer side. The last one drops its
    // left border so it does not double the border of its neighbour. The widgets must carry the
    // header's object names for these rules to apply.
    return u"QToolButton { background-color: %1; color: %2; border: 1px solid %3; padding: 5px 16px; }"
           "QToolButton:hover:!checked { background-color: %4; }"
           "QToolButton:checked { background-color: %5; color: white; border-color: %6; font-weight: 600; }"
           "QToolButton#%7 { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
           "QToolButton#%8 { border-top-right-radius: 6px; border-bottom-right-radius: 6px;"
           " border-left: none; }"_s.arg(button.name(), palette.color(QPalette::ButtonText).name(), border.name(),
                                         button.lighter(115).name(), accent.name(), accent.darker(125).name(),
                                         formFirstSegmentName, formLastSegmentName);
}

QColor formDivider(const QPalette &palette)
{
    // With applicationPalette(), the window's 37 moves towards the text's 235 by 0.2, giving about
    // 77: a line a little lighter than the window.
    return blend(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.2);
}

QPalette applicationPalette()
{
    // Colours set without a group go to every group. The Disabled text roles are set afterwards,
    // since setting them first would let the group-less calls overwrite them.
    QPalette palette;
    const QColor window(37, 37, 38);
    const QColor base(30, 30, 30);
    const QColor text(235, 235, 235);
    const QColor disabledText(128, 128, 128);
    const QColor highlight(42, 130, 218);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(50, 50, 52));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, highlight);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    return palette;
}

void applyApplicationLook()
{
    // The style is set before the palette because switching the application style resets the
    // palette, which would undo the dark one.
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    QApplication::setPalette(applicationPalette());
}

QPalette popupPalette()
{
    // Roles not set here, such as Highlight, keep the application palette's values at the moment
    // of the call. Each setColor without a group changes every group.
    QPalette dark = QApplication::palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
        dark.setColor(role, SystemColor::primaryText);
    dark.setColor(QPalette::PlaceholderText, SystemColor::secondaryText);
    dark.setColor(QPalette::Window, popupBackground);
    dark.setColor(QPalette::Base, popupBackground);
    dark.setColor(QPalette::Button, popupBackground.lighter(130));
    dark.setColor(QPalette::Link, SystemColor::blue.lighter(120));
    dark.setColor(QPalette::ToolTipBase, popupBackground.lighter(150));
    dark.setColor(QPalette::ToolTipText, SystemColor::primaryText);
    return dark;
}

QString popupStyleSheet(const QFont &base)
{
    // Fonts sized in pixels report -1 and fall back to 10 points. The captions then become "8.5pt"
    // and "7.8pt", each written with one decimal.
    const qreal body = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    const QString caption = QString::number(body * 0.85, 'f', 1) + u"pt"_s;
    const QString caption2 = QString::number(body * 0.78, 'f', 1) + u"pt"_s;
    // White at 0.08 opacity is the translucent fill shared by the mode picker, the input field,
    // the send button and the toolbar buttons.
    const QString material = cssRgba(Qt::white, 0.08);
    // Each focus rule adds a 2-pixel border and takes 2 pixels from every padding, so a focused
    // control keeps its size. The input goes from 10 to 8, and the send button from 8px 16px to
    // 6px 14px. Colours from cssRgba() are written as fractions, those from css() as 0…255.
    return fillNamed(uR"(
PopupView { color: {text}; }
QScrollArea#conversation, QWidget#messageList { background: transparent; border: none; }
QFrame#messageRow { background: {rowFill}; border-radius: 12px; }
QLabel#caption { color: {secondaryText}; font-size: {caption}; }
QLabel#tip { color: {secondaryText}; font-size: {caption2}; }
QLabel#helpLine { color: {secondaryText}; font-size: {caption}; }
QLabel#helpTitle { color: {secondaryText}; font-size: {caption}; font-weight: 500; }
QLabel#undecodable { color: {errorText}; background: {errorFill}; border-radius: 8px; padding: 16px; }
QPushButton#saveImage, QPushButton#modifyImage {
  border: none; border-radius: 8px; padding: 4px 10px; font-size: {caption}; color: {text}; }
QPushButton#saveImage { background: {saveFill}; }
QPushButton#saveImage:hover { background: {saveHover}; }
QPushButton#modifyImage { background: {modifyFill}; }
QPushButton#modifyImage:hover { background: {modifyHover}; }
QFrame#divider { background: {dividerLine}; border: none; max-height: 1px; min-height: 1px; }
QFrame#modePicker { background: {material}; border-radius: 7px; }
QPushButton#modeSegment { border: none; border-radius: 6px; padding: 4px 8px; color: {text}; background: transparent; }
QPushButton#modeSegment:checked { background: {selectedSegment}; }
QLineEdit#input { background: {material}; border: none; border-radius: 8px; padding: 10px; color: {text};
  selection-background-color: {focusRing}; }
QLineEdit#input:disabled { color: {secondaryText}; }
QPushButton#sendButton { background: {material}; border: none; border-radius: 8px; padding: 8px 16px;
  font-weight: 500; color: {text}; }
QPushButton#sendButton:hover { background: {hoveredControl}; }
QPushButton#sendButton:disabled { color: {disabledControlText}; }
QToolButton#toolbarButton { background: {material}; border: none; border-radius: 8px; padding: 8px; color: {text}; }
QToolButton#toolbarButton:hover { background: {hoveredControl}; }
QToolButton#saveIcon { border: none; background: transparent; }
QLineEdit#input:focus { border: 2px solid {focusRing}; padding: 8px; }
QPushButton#sendButton:focus { border: 2px solid {focusRing}; padding: 6px 14px; }
QPushButton#modeSegment:focus { border: 2px solid {focusRing}; padding: 2px 6px; }
QToolButton#toolbarButton:focus { border: 2px solid {focusRing}; padding: 6px; }
QPushButton#saveImage:focus, QPushButton#modifyImage:focus { border: 2px solid {focusRing}; padding: 2px 8px; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }
QScrollBar::handle:vertical { background: {scrollHandle}; border-radius: 3px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)"_s,
                     {{"text"_L1, cssRgba(SystemColor::primaryText)},
                      {"rowFill"_L1, cssRgba(Qt::white, 0.07)},
                      {"secondaryText"_L1, cssRgba(SystemColor::secondaryText)},
                      {"caption"_L1, caption},
                      {"caption2"_L1, caption2},
                      {"errorText"_L1, cssRgba(SystemColor::red)},
                      {"errorFill"_L1, cssRgba(SystemColor::gray, 0.1)},
                      {"saveFill"_L1, cssRgba(SystemColor::blue, 0.2)},
                      {"saveHover"_L1, cssRgba(SystemColor::blue, 0.3)},
                      {"modifyFill"_L1, cssRgba(SystemColor::purple, 0.2)},
                      {"modifyHover"_L1, cssRgba(SystemColor::purple, 0.3)},
                      {"material"_L1, material},
                      {"focusRing"_L1, cssRgba(SystemColor::blue, 0.6)},
                      {"dividerLine"_L1, css(ChatColor::dividerLine)},
                      {"selectedSegment"_L1, css(ChatColor::selectedSegment)},
                      {"hoveredControl"_L1, css(ChatColor::hoveredControl)},
                      {"disabledControlText"_L1, css(ChatColor::disabledControlText)},
                      {"scrollHandle"_L1, css(ChatColor::scrollHandle)}});
}

QPalette responsePalette(QPalette palette)
{
    const QColor window(0x1C, 0x1F, 0x26);
    const QColor text(255, 255, 255, 230);
    const QColor faded(255, 255, 255, 110);
    // Every group gets the same colours except the three foreground roles, which take the faded
    // white in Disabled. Roles not set here keep the values of the palette passed in.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Base, QColor(0x18, 0x19, 0x1D));
        palette.setColor(group, QPalette::AlternateBase, QColor(0x25, 0x26, 0x2A));
        palette.setColor(group, QPalette::Button, QColor(0x2C, 0x2F, 0x36));
        palette.setColor(group, QPalette::Highlight, SystemColor::blue);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, QColor(0x4C, 0x8E, 0xF8));
        palette.setColor(group, QPalette::ToolTipBase, QColor(0x2C, 0x2F, 0x36));
        palette.setColor(group, QPalette::ToolTipText, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, faded);
        const QColor foreground = group == QPalette::Disabled ? faded : text;
        palette.setColor(group, QPalette::WindowText, foreground);
        palette.setColor(group, QPalette::Text, foreground);
        palette.setColor(group, QPalette::ButtonText, foreground);
    }
    return palette;
}

namespace {
// `sheet` with the colours of the response window's toolbar controls filled in.
QString responseControlSheet(const QString &sheet)
{
    // Every value goes through css(), so each alpha is written as 0…255, exactly as the ChatColor
    // constants hold it.
    return fillNamed(sheet,
                     {{"text"_L1, css(ChatColor::controlText)},
                      {"fill"_L1, css(ChatColor::controlFill)},
                      {"hover"_L1, css(ChatColor::controlHoverFill)},
                      {"pressed"_L1, css(ChatColor::controlPressedFill)},
                      {"disabled"_L1, css(ChatColor::controlDisabledFill)},
                      {"focus"_L1, css(ChatColor::focusRing)}});
}
} // namespace

QString responseCopyButtonSheet()
{
    // The focus rule takes 2 pixels from each padding to make room for its 2-pixel border, so the
    // button keeps its size when focused.
    return responseControlSheet(
        u"QPushButton { color: {text}; background: {fill}; border: none; border-radius: 8px; padding: 6px 12px; }"
        u"QPushButton:hover { background: {hover}; }"
        u"QPushButton:pressed { background: {pressed}; }"
        u"QPushButton:focus { border: 2px solid {focus}; padding: 4px 10px; }"_s);
}

QString responseFontButtonSheet()
{
    // The padding works as for the copy button: 6 becomes 4 under the focus border. A disabled
    // button takes the faintest gray fill.
    return responseControlSheet(u"QToolButton { background: {fill}; border: none; border-radius: 8px; padding: 6px; }"
                                u"QToolButton:hover { background: {hover}; }"
                                u"QToolButton:pressed { background: {pressed}; }"
                                u"QToolButton:disabled { background: {disabled}; }"
                                u"QToolButton:focus { border: 2px solid {focus}; padding: 4px; }"_s);
}

QString responseSendButtonSheet()
{
    // The button shows only its icon, and only keyboard focus draws a frame, a rounded ring in the
    // focus colour.
    return responseControlSheet(u"QToolButton { background: transparent; border: none; padding: 0; }"
                                u"QToolButton:focus { border: 2px solid {focus}; border-radius: 6px; }"_s);
}

QString responseScrollBarSheet()
{
    // Zero-height add-line and sub-line hide the arrow buttons, and the transparent pages let the
    // window show through the track. The handle's alphas are above 1, so they read as 0…255.
    return u"QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
           u"QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 3px; min-height: 24px; }"
           u"QScrollBar::handle:vertical:hover { background: rgba(255,255,255,100); }"
           u"QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
           u"QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"_s;
}

} // namespace Style
