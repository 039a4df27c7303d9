#include "keysender.h"

#include <QList>
#include <QString>

using namespace Qt::StringLiterals;

KeySender::~KeySender() = default;

namespace {

struct ChordRow
{
    QString name; // an application id or window class, lower-cased
    KeySender::ChordStyle style;
};

// First match wins: the applications without a copy chord come before the terminals, as "xterm"
// also ends like the ids of the terminal rule below the table.
const QList<ChordRow> &chordTable()
{
    using enum KeySender::ChordStyle;
    static const QList<ChordRow> rows{
        // Ctrl+C interrupts the program in the terminal, and there is no other copy chord; the
        // mouse selection is the PRIMARY selection.
        {u"xterm"_s, none},
        {u"uxterm"_s, none},
        {u"rxvt"_s, none},
        {u"urxvt"_s, none},
        {u"rxvt-unicode"_s, none},
        {u"mrxvt"_s, none},
        {u"aterm"_s, none},
        {u"eterm"_s, none},
        {u"kterm"_s, none},
        // Ctrl+C is a prefix key, Ctrl+V a motion; the active region is the PRIMARY selection.
        {u"emacs"_s, none},
        {u"xemacs"_s, none},
        // Ctrl+C interrupts, Ctrl+V starts a block selection; Visual mode selects into PRIMARY.
        {u"gvim"_s, none},
        {u"vim"_s, none},
        // Terminals that copy and paste on Ctrl+Shift+C / V.
        {u"gnome-terminal"_s, controlShift},
        {u"konsole"_s, controlShift},
        {u"alacritty"_s, controlShift},
        {u"kitty"_s, controlShift},
        {u"xfce4-terminal"_s, controlShift},
        {u"terminator"_s, controlShift},
        {u"tilix"_s, controlShift},
        {u"st-256color"_s, controlShift},
        {u"lxterminal"_s, controlShift},
        {u"mate-terminal"_s, controlShift},
        {u"qterminal"_s, controlShift},
        {u"terminology"_s, controlShift},
        {u"wezterm"_s, controlShift},
        {u"foot"_s, controlShift},
        {u"sakura"_s, controlShift},
        {u"guake"_s, controlShift},
        {u"tilda"_s, controlShift},
        {u"yakuake"_s, controlShift},
        {u"org.gnome.console"_s, controlShift},
        {u"kgx"_s, controlShift},
        {u"ptyxis"_s, controlShift},
        {u"deepin-terminal"_s, controlShift},
        {u"cool-retro-term"_s, controlShift},
    };
    return rows;
}

} // namespace

KeySender::ChordStyle KeySender::chordStyle(const RunningApplication &application)
{
    const QString id = application.bundleIdentifier.toLower();
    const QString name = application.localizedName.toLower();
    for (const ChordRow &row : chordTable()) {
        if (id == row.name || name == row.name || id.endsWith(u'.' + row.name) || id.endsWith(u'-' + row.name))
            return row.style;
    }
    // Other terminals, by their ids such as "org.gnome.Terminal" or "com.github.amezin.ddterm".
    if (id.endsWith(u".terminal"_s) || name.endsWith(u"-terminal"_s) || id.endsWith(u"term"_s))
        return ChordStyle::controlShift;
    return ChordStyle::control;
}
