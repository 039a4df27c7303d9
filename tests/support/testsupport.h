#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <ostream>

// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

// Sanitizers slow code down several times over; time limits that guard against hangs and runaway
// work scale with them.
inline constexpr int kTimeLimitScale =
#ifdef QW_SANITIZED_BUILD
    5;
#else
    1;
#endif

// The shared fixtures folder (../shared/fixtures beside the project), or "" when it is absent.
QString sharedFixturesDir();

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
