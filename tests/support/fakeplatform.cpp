/*
 * Implements the in-memory platform fakes and the runToEnd helpers that run a coroutine to its end
 * from plain test code. Each runToEnd wraps the task in a FakeSupport coroutine that awaits it,
 * stores its result, sets a done flag and quits a local event loop. The loop is entered only when
 * the task did not end at once. FakePlatform creates each fake, keeps a raw pointer to it and
 * hands ownership to a Platform, so tests reach the fakes through those pointers.
 */
#include "fakeplatform.h"

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

namespace FakeSupport {

// The task, flag and loop live on runToEnd's stack, which stays in place until this coroutine has
// quit the loop.
QCoro::Task<> finish(QCoro::Task<> *task, bool *done, QEventLoop *loop)
{
    co_await std::move(*task);
    *done = true;
    loop->quit();
}

QCoro::Task<> finishText(QCoro::Task<std::optional<QString>> *task, std::optional<QString> *result, bool *done,
                         QEventLoop *loop)
{
    *result = co_await std::move(*task);
    *done = true;
    loop->quit();
}

QCoro::Task<> finishRead(QCoro::Task<PasteboardRead> *task, PasteboardRead *result, bool *done, QEventLoop *loop)
{
    *result = co_await std::move(*task);
    *done = true;
    loop->quit();
}

} // namespace FakeSupport

using FakeSupport::finish;
using FakeSupport::finishText;

void runToEnd(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    QCoro::Task<> waiter = finish(&task, &done, &loop);
    // A task that ends without suspending has already set done and called quit() before the loop
    // runs. exec() would then never return, because a quit() made before exec() is lost.
    if (!done)
        loop.exec();
}

std::optional<QString> runToEnd(QCoro::Task<std::optional<QString>> task)
{
    QEventLoop loop;
    bool done = false;
    std::optional<QString> result;
    QCoro::Task<> waiter = finishText(&task, &result, &done, &loop);
    if (!done)
        loop.exec();
    return result;
}

PasteboardRead runToEnd(QCoro::Task<PasteboardRead> task)
{
    QEventLoop loop;
    bool done = false;
    PasteboardRead result;
    QCoro::Task<> waiter = FakeSupport::finishRead(&task, &result, &done, &loop);
    if (!done)
        loop.exec();
    return result;
}

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration)
{
    // Time moves only by the amount asked for, and at once. Example: sleep(200 ms) at 100 ms sets
    // now to 300 ms, records 200 ms and calls onAdvance(300 ms).
    now += duration;
    sleeps.append(duration);
    if (onAdvance)
        onAdvance(now);
    co_return;
}

QCoro::Task<PasteboardRead> FakePasteboard::read(ReadOptions options)
{
    reads.append(options);
    // A set failReads gives empty content with that status, before any filtering.
    if (failReads)
        co_return PasteboardRead{{}, *failReads};
    PasteboardRead result;
    for (const auto &[format, bytes] : m_content.formats) {
        // The prefix test also keeps text/plain formats that carry parameters after the type.
        if (options.textOnly && !format.startsWith(u"text/plain"_s))
            continue;
        result.content.formats.append({format, bytes});
    }
    // The limit applies to what is left after filtering. Example: 12 bytes of text/plain against
    // maxBytes 10 gives empty content marked tooLarge.
    if (result.content.byteCount() > options.maxBytes)
        result = PasteboardRead{{}, PasteboardReadStatus::tooLarge};
    if (readDelay > std::chrono::milliseconds(0)) {
        // Nothing of this pasteboard is touched after the wait: it may be gone by then.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(readDelay);
        co_await timer;
    }
    co_return result;
}

QCoro::Task<bool> FakePasteboard::waitForTextTaken(quint64, std::chrono::milliseconds timeout, Clock &clock)
{
    // Only the flag at the moment of the call counts. Otherwise the whole timeout passes on the
    // given clock and the answer is false; the window argument is ignored.
    if (textTaken)
        co_return true;
    co_await clock.sleep(timeout);
    co_return false;
}

void FakePasteboard::setText(const QString &text)
{
    // With dropOwnText the write still counts as a change and still calls onWrite, though the
    // content ends up empty.
    m_content = dropOwnText ? PasteboardContent{} : textContent(text);
    ++m_changeCount;
    if (onWrite)
        onWrite();
}

void FakePasteboard::clear()
{
    m_content = {};
    ++m_changeCount;
    if (onWrite)
        onWrite();
}

void FakePasteboard::restore(const PasteboardContent &content)
{
    m_content = content;
    ++m_changeCount;
    if (onWrite)
        onWrite();
}

void FakePasteboard::put(const PasteboardContent &content)
{
    m_content = content;
    // Bumps the change count like our own writes but calls no onWrite, so it is not taken for one
    // of them.
    ++m_changeCount;
}

QCoro::Task<PasteboardRead> FakeWorkspace::readSelection(RunningApplication application,
                                                         Pasteboard::ReadOptions options)
{
    selectionReads.append(application);
    PasteboardRead read;
    // As on X11, where any window of the same client may hold it.
    if (!selectionOwner || !isSameApplication(*selectionOwner, application))
        co_return read;
    // The size is counted in UTF-8 bytes, the encoding textContent stores. A non-owner gets a read
    // with no content.
    if (selectionText.toUtf8().size() > options.maxBytes) {
        read.status = PasteboardReadStatus::tooLarge;
        co_return read;
    }
    read.content = textContent(selectionText);
    co_return read;
}

bool FakeWorkspace::activate(const RunningApplication &application)
{
    activations.append(application);
    // A refused activation is still recorded and still reports success; only frontmost stays as it
    // was.
    if (!refuseActivations)
        frontmost = application;
    if (onActivate)
        onActivate(application);
    return true;
}

bool FakeKeySender::send(Chord chord, Step step, bool withShift)
{
    events.append({chord, step, withShift});
    if (onSend)
        onSend(events.last());
    // The event is recorded and passed to onSend even when the sender reports itself unavailable.
    return available;
}

bool FakeKeyMonitor::start()
{
    ++starts;
    // Every call is counted, whether or not it succeeds.
    m_running = startSucceeds;
    return m_running;
}

void FakeKeyMonitor::stop()
{
    // Stopping a monitor that is not running is not counted.
    if (m_running)
        ++stops;
    m_running = false;
}

bool FakeKeyMonitor::holdKeyboard()
{
    // Once held, the keyboard stays held, even after stop(). Holding starts only with canHold on a
    // running monitor.
    m_holding = m_holding || (canHold && m_running);
    return m_holding;
}

QList<KeyMonitor::HeldKey> FakeKeyMonitor::releaseKeyboard()
{
    // Keys come back only from a held keyboard; typed is emptied, so a second release gives
    // nothing.
    if (!std::exchange(m_holding, false))
        return {};
    return std::exchange(typed, {});
}

void FakeKeyMonitor::giveFocus()
{
    displayFocus = true;
    Q_EMIT focusEntered();
}

void FakeKeyMonitor::press()
{
    // A tap is Shift down followed by a zero-length tap, while chord() follows the down with a
    // cancel.
    Q_EMIT leftShiftDown();
    Q_EMIT leftShiftTapped(std::chrono::milliseconds(0));
}

void FakeKeyMonitor::chord()
{
    Q_EMIT leftShiftDown();
    Q_EMIT leftShiftCancelled();
}

FakePlatform::FakePlatform()
{
    auto pasteboardOwner = std::make_unique<FakePasteboard>();
    auto workspaceOwner = std::make_unique<FakeWorkspace>();
    auto keysOwner = std::make_unique<FakeKeySender>();
    auto clockOwner = std::make_unique<FakeClock>();
    auto keyMonitorOwner = std::make_unique<FakeKeyMonitor>();
    // The raw pointers are taken before the owners are moved into the Platform, and stay valid
    // while it owns the fakes.
    pasteboard = pasteboardOwner.get();
    workspace = workspaceOwner.get();
    keys = keysOwner.get();
    clock = clockOwner.get();
    keyMonitor = keyMonitorOwner.get();
    // The check reads the trusted member whenever it is called, so a test can change the answer
    // after construction.
    platform = std::make_unique<Platform>(
        std::move(pasteboardOwner), std::move(workspaceOwner), std::move(keysOwner), std::move(clockOwner),
        [this] { return trusted; }, std::move(keyMonitorOwner));
}

PasteboardContent textContent(const QString &text)
{
    return PasteboardContent{{{u"text/plain"_s, text.toUtf8()}}};
}
