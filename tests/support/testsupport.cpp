#include "testsupport.h"

#include "platform/log.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

QString sharedFixturesDir()
{
    const QString source = qEnvironmentVariable("QW_SOURCE_DIR", QStringLiteral(QW_SOURCE_DIR_DEFAULT));
    const QString dir = QDir::cleanPath(source + u"/../shared/fixtures"_s);
    return QFileInfo(dir).isDir() ? dir : QString();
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
