/*
 * Fakes for the platform services used in tests. The pasteboard holds content in memory and counts
 * each change, the workspace records activations and what is frontmost, the key sender records
 * each chord and reports availability, and the clock moves time forward at once. FakePlatform
 * creates each fake, keeps a raw pointer to it and hands ownership to a Platform. runToEnd drives
 * a coroutine to completion on a local event loop.
 */
#include "fakeplatform.h"

#include <QEventLoop>

using namespace Qt::StringLiterals;

namespace FakeSupport {

// Sets done before quitting, so the caller can skip exec when the task has already finished
// synchronously.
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

} // namespace FakeSupport

using FakeSupport::finish;
using FakeSupport::finishText;

void runToEnd(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    QCoro::Task<> waiter = finish(&task, &done, &loop);
    // Entering exec after the task has ended would wait for a quit that has already happened.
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

// No real waiting happens; time jumps by duration and onAdvance lets a test act at each new time.
QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration)
{
    now += duration;
    if (onAdvance)
        onAdvance(now);
    co_return;
}

QStringList FakePasteboard::formats() const
{
    QStringList result;
    for (const auto &[format, bytes] : m_content.formats)
        result.append(format);
    return result;
}

// Returns the bytes of the first entry with that format, or nullopt when there is none.
std::optional<QByteArray> FakePasteboard::data(const QString &mimeType) const
{
    for (const auto &[format, bytes] : m_content.formats) {
        if (format == mimeType)
            return bytes;
    }
    return std::nullopt;
}

std::optional<QString> FakePasteboard::text() const
{
    if (const auto bytes = data(u"text/plain"_s))
        return QString::fromUtf8(*bytes);
    return std::nullopt;
}

void FakePasteboard::setText(const QString &text)
{
    // With dropOwnText set, the pasteboard is left empty, yet the change count still goes up.
    m_content = dropOwnText ? PasteboardContent{} : textContent(text);
    ++m_changeCount;
}

void FakePasteboard::clear()
{
    m_content = {};
    ++m_changeCount;
}

void FakePasteboard::restore(const PasteboardContent &content)
{
    m_content = content;
    ++m_changeCount;
}

void FakePasteboard::put(const PasteboardContent &content)
{
    m_content = content;
    ++m_changeCount;
}

bool FakeWorkspace::activate(const RunningApplication &application)
{
    activations.append(application);
    frontmost = application;
    return true;
}

// The event is recorded before availability is returned, so a failed send still appears in events.
bool FakeKeySender::send(Chord chord, Step step, bool withShift)
{
    events.append({chord, step, withShift});
    if (onSend)
        onSend(events.last());
    return available;
}

FakePlatform::FakePlatform()
{
    auto pasteboardOwner = std::make_unique<FakePasteboard>();
    auto workspaceOwner = std::make_unique<FakeWorkspace>();
    auto keysOwner = std::make_unique<FakeKeySender>();
    auto clockOwner = std::make_unique<FakeClock>();
    // These pointers stay valid only as long as platform, which owns the objects once they are
    // moved into it.
    pasteboard = pasteboardOwner.get();
    workspace = workspaceOwner.get();
    keys = keysOwner.get();
    clock = clockOwner.get();
    // trusted is read through this on each call, so a test can change it after construction.
    platform = std::make_unique<Platform>(std::move(pasteboardOwner), std::move(workspaceOwner), std::move(keysOwner),
                                          std::move(clockOwner), [this] { return trusted; });
}

PasteboardContent textContent(const QString &text)
{
    return PasteboardContent{{{u"text/plain"_s, text.toUtf8()}}};
}
