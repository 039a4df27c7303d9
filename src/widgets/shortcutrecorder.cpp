#include "shortcutrecorder.h"

#include <QKeyEvent>
#include <QSettings>

using namespace Qt::StringLiterals;

ShortcutRecorder::ShortcutRecorder(QSettings &store, ShortcutName name, QWidget *parent)
    : QKeySequenceEdit(parent)
    , m_store(store)
    , m_name(std::move(name))
{
    showSequence(shortcut(m_store, m_name));
    // The base class empties the sequence when a recording starts and reports an empty one when
    // the user leaves after pressing only modifiers: that is no new shortcut.
    connect(this, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence &sequence) {
        if (!m_changingInternally && sequence.isEmpty())
            showSequence(ShortcutRecorder::shortcut(m_store, m_name));
    });
}

QString ShortcutRecorder::settingsKey(const QString &name)
{
    return u"keyboard_shortcuts/"_s + name;
}

QKeySequence ShortcutRecorder::shortcut(const QSettings &store, const ShortcutName &name)
{
    const QVariant stored = store.value(settingsKey(name.name));
    if (!stored.isValid())
        return name.defaultShortcut;
    return QKeySequence::fromString(stored.toString(), QKeySequence::PortableText);
}

void ShortcutRecorder::showSequence(const QKeySequence &shortcut)
{
    const bool outer = m_changingInternally;
    m_changingInternally = true;
    // Going through the empty sequence also replaces the "unfinished" text the base class shows
    // while it records.
    setKeySequence(QKeySequence());
    setKeySequence(shortcut);
    m_changingInternally = outer;
}

void ShortcutRecorder::keep(const QKeySequence &shortcut)
{
    m_store.setValue(settingsKey(m_name.name), shortcut.toString(QKeySequence::PortableText));
    m_store.sync();
    Q_EMIT shortcutRecorded(shortcut);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent *event)
{
    const bool bare = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (bare && event->key() == Qt::Key_Escape) {
        showSequence(shortcut(m_store, m_name));
        clearFocus();
        event->accept();
        return;
    }
    if (bare && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        showSequence(QKeySequence());
        keep(QKeySequence());
        clearFocus();
        event->accept();
        return;
    }
    m_changingInternally = true;
    QKeySequenceEdit::keyPressEvent(event);
    m_changingInternally = false;
    // A lone modifier only shows itself; the first full combination ends the recording, so a
    // shortcut is always a single chord.
    const QKeySequence recorded = keySequence();
    if (recorded.isEmpty())
        return;
    const QKeySequence chord(recorded[0]);
    showSequence(chord);
    keep(chord);
}
