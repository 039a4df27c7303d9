#include "keysender.h"

#include <QStringList>

using namespace Qt::StringLiterals;

KeySender::~KeySender() = default;

bool KeySender::isTerminalEmulator(const RunningApplication &application)
{
    // Matched against the lower-cased application id and window class.
    static const QStringList terminals{
        u"xterm"_s,
        u"uxterm"_s,
        u"gnome-terminal"_s,
        u"konsole"_s,
        u"alacritty"_s,
        u"kitty"_s,
        u"xfce4-terminal"_s,
        u"terminator"_s,
        u"tilix"_s,
        u"urxvt"_s,
        u"rxvt"_s,
        u"st-256color"_s,
        u"lxterminal"_s,
        u"mate-terminal"_s,
        u"qterminal"_s,
        u"terminology"_s,
        u"wezterm"_s,
        u"foot"_s,
        u"sakura"_s,
        u"guake"_s,
        u"tilda"_s,
        u"yakuake"_s,
        u"org.gnome.console"_s,
        u"kgx"_s,
        u"ptyxis"_s,
        u"deepin-terminal"_s,
        u"cool-retro-term"_s,
        u"eterm"_s,
    };
    const QString id = application.bundleIdentifier.toLower();
    const QString name = application.localizedName.toLower();
    for (const QString &terminal : terminals) {
        if (id == terminal || name == terminal || id.endsWith(u'.' + terminal) || id.endsWith(u'-' + terminal))
            return true;
    }
    // Application ids such as "org.gnome.Terminal" or "com.github.amezin.ddterm".
    return id.endsWith(u".terminal"_s) || name.endsWith(u"-terminal"_s) || id.endsWith(u"term"_s);
}
