#pragma once

// Fakes of the platform interfaces for unit tests: a clipboard in memory, a scripted workspace
// and key sender, and a clock that only counts the time it was asked to wait. Each records what
// was done to it, and hooks tell a test of each step as it happens.

#include "desktop/keymonitor.h"
#include "desktop/keysender.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "foundation/clock.h"

#include <QList>

#include <chrono>
#include <functional>
#include <memory>

class FakeClock final : public Clock
{
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    std::chrono::milliseconds elapsed() const override { return now; }
    std::chrono::milliseconds now{0};
    // Every wait asked for, in order.
    QList<std::chrono::milliseconds> sleeps;
    // Called after each advance, with the new time.
    std::function<void(std::chrono::milliseconds)> onAdvance;
};

class FakePasteboard final : public Pasteboard
{
public:
    qint64 changeCount() const override { return m_changeCount; }
    // Answers at once from memory, within the read's size limit; `failReads` makes it answer
    // with that status instead (an owner that times out or refuses).
    QCoro::Task<PasteboardRead> read(ReadOptions options) override;
    void setText(const QString &text) override;
    void clear() override;
    void restore(const PasteboardContent &content) override;
    // Ends at once when a paste has taken our text (`textTaken`, set by the test's application).
    QCoro::Task<bool> waitForTextTaken(quint64 byWindow, std::chrono::milliseconds timeout, Clock &clock) override;
    bool textTaken = false;

    QStringList formats() const { return m_content.formatNames(); }
    std::optional<QByteArray> data(const QString &mimeType) const { return m_content.data(mimeType); }
    std::optional<QString> text() const { return m_content.text(); }
    QList<QUrl> fileUrls() const { return m_content.fileUrls(); }
    std::optional<PasteboardReadStatus> failReads;
    // The reads asked for, in order.
    QList<ReadOptions> reads;
    // How long the owner takes to answer a read (on the event loop's timers, not the clock of
    // the timed waits); it answers with the content of the read's start.
    std::chrono::milliseconds readDelay{0};
    // Called after each change this program makes (setText, clear, restore), not after put().
    std::function<void()> onWrite;

    // What another application puts on the clipboard.
    void put(const PasteboardContent &content);
    const PasteboardContent &content() const { return m_content; }
    // Makes our own text writes not stick (a clipboard another client grabs at once).
    bool dropOwnText = false;

private:
    PasteboardContent m_content;
    qint64 m_changeCount = 0;
};

class FakeWorkspace final : public Workspace
{
public:
    std::optional<RunningApplication> frontmostApplication() const override { return frontmost; }
    bool activate(const RunningApplication &application) override;
    bool isTerminated(const RunningApplication &application) const override { return terminated.contains(application); }
    bool isWindowClosed(const RunningApplication &application) const override
    {
        return isTerminated(application) || closedWindows.contains(application);
    }
    // The selection of `selectionOwner` when it is the application asked about.
    QCoro::Task<PasteboardRead> readSelection(RunningApplication application, Pasteboard::ReadOptions options) override;

    std::optional<RunningApplication> frontmost;
    QList<RunningApplication> terminated;
    // Windows closed while their application goes on running.
    QList<RunningApplication> closedWindows;
    // Who holds the PRIMARY selection, and its text.
    std::optional<RunningApplication> selectionOwner;
    QString selectionText;
    // The applications whose selection was read, in order.
    QList<RunningApplication> selectionReads;
    QList<RunningApplication> activations;
    // Activations are asked for but nothing comes to the front (a window manager that refuses).
    bool refuseActivations = false;
    // Called after each activation, with the application activated.
    std::function<void(const RunningApplication &)> onActivate;
};

class FakeKeySender final : public KeySender
{
public:
    struct Event
    {
        Chord chord;
        Step step;
        bool withShift;
    };
    bool isAvailable() const override { return available; }
    bool send(Chord chord, Step step, bool withShift) override;
    bool modifiersHeld() const override { return heldWhile && heldWhile(); }

    bool available = true;
    QList<Event> events;
    std::function<void(const Event &)> onSend;
    std::function<bool()> heldWhile;
};

// A key monitor the test drives: `press()` is a tap of the left Shift key, `chord()` Shift as part of
// a chord. With `canHold`, it holds the keyboard and gives back `typed` when let go; `displayFocus`
// is whether the display's focus is in a watched window, and `giveFocus()` moves it there.
class FakeKeyMonitor final : public KeyMonitor
{
public:
    bool start() override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    bool holdKeyboard() override;
    QList<HeldKey> releaseKeyboard() override;
    bool isHoldingKeyboard() const override { return m_holding; }
    bool focusIsIn(quintptr) const override { return displayFocus; }
    void watchFocus(quintptr window) override { watched = window; }
    void press();
    void chord();
    void giveFocus();

    bool startSucceeds = true;
    int starts = 0; // calls of start()
    int stops = 0;  // stops of a running monitor
    bool canHold = false;
    QList<HeldKey> typed;
    bool displayFocus = true;
    quintptr watched = 0;

private:
    bool m_running = false;
    bool m_holding = false;
};

// A platform of fakes; the pointers stay valid while the platform lives.
struct FakePlatform
{
    FakePlatform();
    std::unique_ptr<Platform> platform;
    FakePasteboard *pasteboard;
    FakeWorkspace *workspace;
    FakeKeySender *keys;
    FakeClock *clock;
    FakeKeyMonitor *keyMonitor;
    // The answer of the platform's accessibility check.
    bool trusted = true;
};

PasteboardContent textContent(const QString &text);

// Run a task to its end, keeping the event loop running meanwhile. (In place of QCoro::waitFor,
// whose coroutine lands in every test file; see this folder's CMakeLists.txt.)
void runToEnd(QCoro::Task<> task);
std::optional<QString> runToEnd(QCoro::Task<std::optional<QString>> task);
PasteboardRead runToEnd(QCoro::Task<PasteboardRead> task);
