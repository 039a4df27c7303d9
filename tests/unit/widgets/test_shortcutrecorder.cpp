/*
 * Google Test cases drive a ShortcutRecorder widget with simulated key and focus events. They
 * check its sequence, its shortcutRecorded signal and what it writes to an INI settings file in a
 * temporary directory. Each test gets a fresh fixture, so the store starts empty, and a second
 * QSettings on the same file shows what was persisted.
 */
#include "widgets/shortcutrecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Shared name and default; a recorder reports Alt+Space until a full chord is recorded.
const ShortcutName popupShortcut{u"showPopup"_s, QKeySequence(Qt::ALT | Qt::Key_Space)};

class ShortcutRecorderTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
    // Declared after m_dir because members initialize in declaration order, so the directory
    // exists before its path is used.
    QSettings m_store{m_dir.path() + u"/q.conf"_s, QSettings::IniFormat};
};

TEST_F(ShortcutRecorderTest, StartsWithTheDefaultAndKeepsOneRecordedChord)
{
    ShortcutRecorder recorder(m_store, popupShortcut);
    EXPECT_EQ(recorder.keySequence(), popupShortcut.defaultShortcut);
    EXPECT_FALSE(m_store.contains(ShortcutRecorder::settingsKey(popupShortcut.name)));
    QSignalSpy recorded(&recorder, &ShortcutRecorder::shortcutRecorded);

    // A lone modifier records nothing; the first full combination is the shortcut.
    QTest::keyPress(&recorder, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(recorded.count(), 0);
    QTest::keyClick(&recorder, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&recorder, Qt::Key_K, Qt::ControlModifier);
    const QKeySequence expected(Qt::CTRL | Qt::Key_K);
    EXPECT_EQ(recorder.keySequence(), expected);
    EXPECT_EQ(recorder.keySequence().count(), 1);
    // Each full chord emits once, so Ctrl+Shift+J then Ctrl+K gives two signals while only the
    // latest remains, as a one-chord sequence.
    EXPECT_EQ(recorded.count(), 2);

    QSettings reread(m_store.fileName(), QSettings::IniFormat);
    EXPECT_EQ(ShortcutRecorder::shortcut(reread, popupShortcut), expected);
    // The raw value is checked as well, which pins the stored text form under the
    // keyboard_shortcuts group.
    EXPECT_EQ(reread.value(u"keyboard_shortcuts/showPopup"_s).toString(), u"Ctrl+K"_s);
}

TEST_F(ShortcutRecorderTest, EscapeRestoresAndBackspaceClears)
{
    ShortcutRecorder recorder(m_store, popupShortcut);
    QTest::keyClick(&recorder, Qt::Key_F5, Qt::AltModifier);
    QTest::keyPress(&recorder, Qt::Key_Shift, Qt::ShiftModifier);
    // Escape after a pending Shift press drops the unfinished input and keeps the last recorded
    // Alt+F5.
    QTest::keyClick(&recorder, Qt::Key_Escape);
    EXPECT_EQ(recorder.keySequence(), QKeySequence(Qt::ALT | Qt::Key_F5));

    QTest::keyClick(&recorder, Qt::Key_Backspace);
    EXPECT_TRUE(recorder.keySequence().isEmpty());
    // Cleared is not the same as never recorded: the default does not come back.
    QSettings reread(m_store.fileName(), QSettings::IniFormat);
    EXPECT_TRUE(ShortcutRecorder::shortcut(reread, popupShortcut).isEmpty());
    ShortcutRecorder reopened(m_store, popupShortcut);
    EXPECT_TRUE(reopened.keySequence().isEmpty());
}

TEST_F(ShortcutRecorderTest, LeavingAfterOnlyModifiersKeepsTheShortcut)
{
    ShortcutRecorder recorder(m_store, popupShortcut);
    QSignalSpy recorded(&recorder, &ShortcutRecorder::shortcutRecorded);
    QTest::keyPress(&recorder, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(&recorder, Qt::Key_Alt, Qt::NoModifier);
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    // Losing focus after only a modifier press and release must neither emit nor write the default
    // into the store.
    QApplication::sendEvent(&recorder, &leave);
    EXPECT_EQ(recorder.keySequence(), popupShortcut.defaultShortcut);
    EXPECT_EQ(recorded.count(), 0);
    EXPECT_FALSE(m_store.contains(ShortcutRecorder::settingsKey(popupShortcut.name)));
}

} // namespace
