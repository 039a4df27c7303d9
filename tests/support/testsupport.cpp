/*
 * Implements the test helpers: finding shared fixtures and test files through QW_SOURCE_DIR,
 * capturing log lines, redirecting the XDG folders, and running the Qt event loop until layouts
 * settle. It also measures event-loop gaps and thread CPU time, reads peak memory and machine
 * load, and writes PDFs whose deflated content streams unpack to very large sizes. settleLayout
 * builds on drainEvents, and EventLoopGapMeter on threadCpuTimeUs. LogCapture and TemporaryXdg
 * change process-wide state, the log sink and the environment, for as long as they live.
 */
#include "testsupport.h"

#include <QThread>
#include <cstdlib>

#include "foundation/log.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QRect>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

// QW_SOURCE_DIR overrides the built-in default. The fixtures sit beside the source tree: a source
// of /src/app gives /src/shared/fixtures.
QString sharedFixturesDir()
{
    const QString source = qEnvironmentVariable("QW_SOURCE_DIR", QStringLiteral(QW_SOURCE_DIR_DEFAULT));
    QString dir = QDir::cleanPath(source + u"/../shared/fixtures"_s);
    if (QFileInfo(dir).isDir())
        return dir;
    // ADD_FAILURE records a failure without stopping the test, and "" is still returned, so the
    // caller's skip check runs too.
    if (qEnvironmentVariable("QW_FIXTURES_REQUIRED") == u"1"_s)
        ADD_FAILURE() << "the shared fixtures are required but " << dir.toStdString() << " is absent";
    return QString();
}

QByteArray sharedFixture(const QString &relative)
{
    const QString dir = sharedFixturesDir();
    // No folder gives an empty result with no failure of its own; sharedFixturesDir has already
    // reported it when the fixtures are required.
    if (dir.isEmpty())
        return {};
    QFile file(dir + u'/' + relative);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "fixture missing: " << file.fileName().toStdString();
        return {};
    }
    return file.readAll();
}

// Unlike sharedFixture, a missing file is not a failure; the caller just gets an empty string.
QString testFileText(const QString &path)
{
    const QString source = qEnvironmentVariable("QW_SOURCE_DIR", QStringLiteral(QW_SOURCE_DIR_DEFAULT));
    QFile file(source + u"/tests/"_s + path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

LogCapture::LogCapture()
{
    // Appends and reads share the mutex, so lines() can be called while another thread logs.
    Log::setSink([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    });
}

LogCapture::~LogCapture()
{
    // An empty sink replaces the lambda, which captures this, before the object goes away.
    Log::setSink({});
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString &line) const
{
    // Matches whole lines exactly, not substrings.
    return lines().contains(line);
}

// The old values are read before the temporary folders replace them, and the destructor writes
// them back.
TemporaryXdg::TemporaryXdg()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_oldCache(qgetenv("XDG_CACHE_HOME"))
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
}

TemporaryXdg::~TemporaryXdg()
{
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_CACHE_HOME", m_oldCache);
}

namespace {
// A hidden child adds an empty rect instead of being dropped, so the list keeps one slot per child
// and showing or hiding a child counts as a change.
QList<QRect> geometries(QWidget *window)
{
    QList<QRect> result{window->geometry()};
    for (QWidget *child : window->findChildren<QWidget *>())
        result.append(child->isVisibleTo(window) ? child->geometry() : QRect());
    return result;
}
} // namespace

// Each turn runs posted events, then all other events, then deferred deletes. Work queued during a
// turn waits for the next turn.
void drainEvents(int turns)
{
    for (int turn = 0; turn < turns; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void settleLayout(QWidget *window)
{
    if (!window)
        return;
    // Bounds the loop for layouts that never reach a fixed point.
    constexpr int maxRounds = 50;
    QList<QRect> before;
    for (int round = 0; round < maxRounds; ++round) {
        window->ensurePolished();
        drainEvents(1);
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            if (widget->layout())
                widget->layout()->activate();
        }
        if (window->layout())
            window->layout()->activate();
        drainEvents(1);
        const QList<QRect> after = geometries(window);
        // Round 0 has nothing to compare with, so at least two rounds run.
        if (round > 0 && after == before)
            return;
        before = after;
    }
}

qint64 threadCpuTimeUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Counts only this thread's CPU time: 1 s and 500 000 000 ns give 1 500 000 µs.
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// Lives on the heap so that the timer lambda can keep a stable pointer to it.
struct EventLoopGapMeter::State
{
    QTimer ticker;
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    qint64 cpuAtTick = 0;
    qint64 longestBusyUs = 0;
};

EventLoopGapMeter::EventLoopGapMeter(int tickMs)
    : m_state(std::make_unique<State>())
{
    State *state = m_state.get();
    state->ticker.setTimerType(Qt::PreciseTimer);
    state->ticker.setInterval(tickMs);
    // The ticker is the context object, so the connection ends with it. A 40 ms stall of pure work
    // shows in both measures. A 40 ms wait for the scheduler shows only in `longest`, because the
    // thread's CPU time does not advance while it waits.
    QObject::connect(&state->ticker, &QTimer::timeout, &state->ticker, [state] {
        state->longest = std::max(state->longest, state->sinceTick.restart());
        const qint64 cpu = threadCpuTimeUs();
        state->longestBusyUs = std::max(state->longestBusyUs, cpu - state->cpuAtTick);
        state->cpuAtTick = cpu;
    });
    // Baselines taken just before the timer starts, so the first interval counts from
    // construction.
    state->cpuAtTick = threadCpuTimeUs();
    state->sinceTick.start();
    state->ticker.start();
}

EventLoopGapMeter::~EventLoopGapMeter() = default;

qint64 EventLoopGapMeter::longestGap() const
{
    // Includes the gap still open since the last tick, so a stall in progress when this is called
    // is counted.
    return std::max(m_state->longest, m_state->sinceTick.elapsed());
}

qint64 EventLoopGapMeter::longestBusyGap() const
{
    // The same for CPU time, converted from µs to ms: 2 500 µs gives 2.
    return std::max(m_state->longestBusyUs, threadCpuTimeUs() - m_state->cpuAtTick) / 1000;
}

qint64 peakMemoryMiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

double machineLoadFactor()
{
    double load = 0;
    // One sample, the one-minute average, is asked for; any other result leaves the factor at 1. A
    // load of 12 on 8 threads gives 1.5, and 4 on 8 gives 1.
    if (getloadavg(&load, 1) != 1)
        return 1.0;
    return std::max(1.0, load / std::max(1, QThread::idealThreadCount()));
}

namespace {

// The page's content stream deflated as a zlib stream, without holding the whole of it.
QByteArray deflatePage(const TestPdfPage &page)
{
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray out;
    char buffer[1 << 16];
    // Compresses one input through a 64 KiB output buffer. A buffer filled to the end means
    // deflate may have more output, so the loop repeats until a pass leaves room.
    const auto feed = [&](const QByteArray &input, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = uInt(input.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(page.head, Z_NO_FLUSH);
    if (!page.repeated.isEmpty()) {
        // Many copies per call keep the number of calls small.
        const qint64 perChunk = std::max<qint64>(1, (1 << 20) / page.repeated.size());
        const QByteArray chunk = page.repeated.repeated(qsizetype(std::min(perChunk, page.times)));
        for (qint64 left = page.times; left > 0;) {
            const qint64 copies = std::min<qint64>(left, chunk.size() / page.repeated.size());
            // A full chunk is reused, and only a shorter final pass builds a new buffer. For
            // example, 1 000 000 copies of a 2-byte piece go as one chunk of 524 288 copies and
            // then one of 475 712.
            feed(copies * page.repeated.size() == chunk.size() ? chunk : page.repeated.repeated(qsizetype(copies)),
                 Z_NO_FLUSH);
            left -= copies;
        }
    }
    // Z_FINISH on the tail completes the stream; deflateEnd then frees zlib's state.
    feed(page.tail, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace

QByteArray buildTestPdf(const QList<TestPdfPage> &pages)
{
    QByteArray pdf("%PDF-1.4\n");
    QList<qsizetype> offsets;
    // Objects are numbered from 1 in the order of the calls, and each start offset is kept for the
    // cross-reference table. So page i's dictionary is object 4 + 2i and its content 5 + 2i,
    // matching the references written into `kids` before those objects exist.
    const auto object = [&pdf, &offsets](const QByteArray &body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1: catalog, 2: page tree, 3: font, then a page and its content per page.
    QByteArray kids;
    for (qsizetype i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (qsizetype i = 0; i < pages.size(); ++i) {
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents "
               + QByteArray::number(5 + 2 * i) + " 0 R >>");
        const QByteArray stream = deflatePage(pages[i]);
        object("<< /Length " + QByteArray::number(stream.size()) + " /Filter /FlateDecode >>\nstream\n" + stream
               + "\nendstream");
    }
    const qsizetype xref = pdf.size();
    // The table begins with the free entry for object 0, hence a count of offsets + 1. Offsets are
    // padded to ten digits: the first object, right after the 9-byte header, gets 0000000009.
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

TestPdfPage testPdfTextPage(const QByteArray &text)
{
    // An empty repeated part with times 0 leaves the content as head alone.
    return {"BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET\n", {}, 0, {}};
}

TestPdfPage testPdfMemoryBombPage()
{
    // 200 million copies of "1 " make 400 MB of content inside one TJ array.
    return {"BT /F1 12 Tf 72 700 Td [", "1 ", 200'000'000, "] TJ ET\n"};
}

TestPdfPage testPdfSlowPage()
{
    // 100 million copies of the 4-byte "q Q " make 400 MB, with no head or tail.
    return {{}, "q Q ", 100'000'000, {}};
}
