#pragma once

#include <QKeySequence>
#include <QKeySequenceEdit>
#include <QString>

class QSettings;

// A keyboard shortcut known by name, with the combination it has until the user records another.
struct ShortcutName
{
    QString name;
    QKeySequence defaultShortcut;
};

// Records one key combination for a named shortcut and keeps it in the shortcut's own settings
// entry at once. It registers nothing with the desktop: whoever wants to act on the shortcut reads
// it with `shortcut()`. Escape while recording restores the kept shortcut; Backspace or Delete
// alone clears it; leaving the control without a full combination keeps the shortcut as it was.
class ShortcutRecorder final : public QKeySequenceEdit
{
    Q_OBJECT
public:
    ShortcutRecorder(QSettings &store, ShortcutName name, QWidget *parent = nullptr);

    // The settings key that holds the shortcut of `name`.
    static QString settingsKey(const QString &name);
    // The kept shortcut of `name`: its default while nothing was recorded, empty once cleared.
    static QKeySequence shortcut(const QSettings &store, const ShortcutName &name);

    const ShortcutName &shortcutName() const { return m_name; }

Q_SIGNALS:
    // A new combination was recorded (or the shortcut cleared) and kept.
    void shortcutRecorded(const QKeySequence &shortcut);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void keep(const QKeySequence &shortcut);
    void showSequence(const QKeySequence &shortcut);

    QSettings &m_store;
    ShortcutName m_name;
    // Set while this class itself changes the shown sequence, so those changes are not taken as
    // the user's.
    bool m_changingInternally = false;
};
