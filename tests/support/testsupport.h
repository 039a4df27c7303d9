#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <ostream>

// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

// Sanitizers slow code down several times over, and an unoptimised build a few times; time limits
// that guard against hangs and runaway work scale with them.
inline constexpr int timeLimitScale =
#if defined(QW_SANITIZED_BUILD)
    5;
#elif !defined(NDEBUG)
    3;
#else
    1;
#endif

class QWidget;

// Runs queued calls, zero-delay timers and deferred deletes, and what they queue in turn, for
// `turns` rounds of the event loop. For work that takes turns, not time.
void drainEvents(int turns = 10);

// Runs posted events and activates layouts until no widget in `window` moves or resizes any more:
// text wrapped to its width settles its height only after a few rounds.
void settleLayout(QWidget *window);

// Measures, while it lives, the longest time the event loop went without running a timer due
// every `tick` milliseconds. A responsive main thread keeps this near the tick even on a loaded
// machine; work done on it shows as a gap as long as the work.
class EventLoopGapMeter
{
public:
    explicit EventLoopGapMeter(int tickMs = 5);
    ~EventLoopGapMeter();
    EventLoopGapMeter(const EventLoopGapMeter &) = delete;
    EventLoopGapMeter &operator=(const EventLoopGapMeter &) = delete;
    // The longest gap so far, in milliseconds.
    qint64 longestGap() const;
    // The most CPU time the thread spent within one gap so far, in milliseconds: work done on it,
    // which a busy machine's scheduling delays do not add to.
    qint64 longestBusyGap() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// CPU time the calling thread has used so far, in microseconds: work done on it, however busy the
// machine is with other programs.
qint64 threadCpuTimeUs();

// How many runnable tasks the machine has per core it lets this process use (the load average
// over the last minute), at least 1: wall-clock limits meant to hold on a loaded machine scale with
// it.
double machineLoadFactor();

// Peak resident memory of this process so far, in MiB (-1 when /proc cannot tell).
qint64 peakMemoryMiB();

// The longest event-loop gap a test accepts while heavy work runs off the main thread. Scheduling
// on a machine with every core busy delays a timer by a few tens of milliseconds; work left on the
// main thread stalls it for far longer than this.
inline constexpr qint64 responsiveGapLimitMs = 250 * timeLimitScale;

// The shared fixtures folder (../shared/fixtures beside the project), or "" when it is absent.
// When QW_FIXTURES_REQUIRED=1 (scripts/test.sh sets it when the folder is there), an absent
// folder fails the calling test: a test that would skip for want of fixtures fails instead.
QString sharedFixturesDir();

// The bytes of `relative` inside the shared fixtures folder; "" when the folder is absent. A file
// missing from a folder that is there fails the calling test.
QByteArray sharedFixture(const QString &relative);

// Skips the calling test when the shared fixtures are absent (a failure when they are required).
#define QW_SKIP_WITHOUT_FIXTURES() \
    do { \
        if (sharedFixturesDir().isEmpty()) \
            GTEST_SKIP() << "shared fixtures absent"; \
    } while (false)

// The contents of `path`, relative to the project's tests folder, as UTF-8 text ("" when absent).
QString testFileText(const QString &path);

// Captures every line the system prints while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &line) const;

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Points XDG_CONFIG_HOME and XDG_CACHE_HOME at fresh temporary folders while it lives.
class TemporaryXdg
{
public:
    TemporaryXdg();
    ~TemporaryXdg();
    QString configHome() const { return m_config.path(); }
    QString cacheHome() const { return m_cache.path(); }

private:
    QTemporaryDir m_config;
    QTemporaryDir m_cache;
    QByteArray m_oldConfig;
    QByteArray m_oldCache;
};

// A PDF written for a test: one page per entry, each page's content stream `head`, then `repeated`
// `times` times, then `tail`, stored deflated, so a few hundred kilobytes of file can unpack into
// gigabytes. Text is set in the standard font /F1 (Helvetica).
struct TestPdfPage
{
    QByteArray head;
    QByteArray repeated;
    qint64 times = 0;
    QByteArray tail;
};
QByteArray buildTestPdf(const QList<TestPdfPage> &pages);
// A page that shows `text` (ASCII) near its top.
TestPdfPage testPdfTextPage(const QByteArray &text);
// A page whose content holds one array of 200 million numbers: parsing it takes gigabytes.
TestPdfPage testPdfMemoryBombPage();
// A page of 400 MB of graphics-state saves and restores: slow to read, in little memory.
TestPdfPage testPdfSlowPage();
