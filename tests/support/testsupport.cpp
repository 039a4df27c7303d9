#include "testsupport.h"

#include "foundation/log.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLayout>
#include <QRect>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <ctime>

using namespace Qt::StringLiterals;

QString sharedFixturesDir()
{
    const QString source = qEnvironmentVariable("QW_SOURCE_DIR", QStringLiteral(QW_SOURCE_DIR_DEFAULT));
    const QString dir = QDir::cleanPath(source + u"/../shared/fixtures"_s);
    return QFileInfo(dir).isDir() ? dir : QString();
}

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
    Log::setSink([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    });
}

LogCapture::~LogCapture()
{
    Log::setSink({});
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString &line) const
{
    return lines().contains(line);
}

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
QList<QRect> geometries(QWidget *window)
{
    QList<QRect> result{window->geometry()};
    for (QWidget *child : window->findChildren<QWidget *>())
        result.append(child->isVisibleTo(window) ? child->geometry() : QRect());
    return result;
}
} // namespace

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
        if (round > 0 && after == before)
            return;
        before = after;
    }
}

qint64 threadCpuTimeUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

struct EventLoopGapMeter::State
{
    QTimer ticker;
    QElapsedTimer sinceTick;
    qint64 longest = 0;
};

EventLoopGapMeter::EventLoopGapMeter(int tickMs)
    : m_state(std::make_unique<State>())
{
    State *state = m_state.get();
    state->ticker.setTimerType(Qt::PreciseTimer);
    state->ticker.setInterval(tickMs);
    QObject::connect(&state->ticker, &QTimer::timeout, &state->ticker,
                     [state] { state->longest = std::max(state->longest, state->sinceTick.restart()); });
    state->sinceTick.start();
    state->ticker.start();
}

EventLoopGapMeter::~EventLoopGapMeter() = default;

qint64 EventLoopGapMeter::longestGap() const
{
    return std::max(m_state->longest, m_state->sinceTick.elapsed());
}
