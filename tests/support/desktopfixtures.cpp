/*
 * Sets up the desktop pieces that end-to-end tests share. The clipboard helpers write with xclip,
 * then poll until the clipboard serves the same bytes back. The platform variant also waits for
 * the shared Platform's change count to move. useOpenAITestServer writes the provider settings to
 * the default settings file and the session keyring. Mousepad starts an editor and finds its
 * window with xdotool.
 */
#include "desktopfixtures.h"

#include "core/accessibilityhelper.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "desktop/credentialstore.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "e2esupport.h"
#include "testserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace E2E {

// Members are built in the order the header declares them, so `dir` exists before its path names
// the settings file, and `settings` before the state that reads it.
CaptureStack::CaptureStack(Platform &platform)
    : settings(std::make_unique<AppSettings>(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>()))
    , state(std::make_unique<AppState>(*settings))
    , helper(std::make_unique<AccessibilityHelper>(platform))
    , capturer(std::make_unique<ContextCapturer>(*state, platform, *helper))
{}

// Defined here, where the types the unique pointers hold are complete; the header only declares
// them.
CaptureStack::~CaptureStack() = default;

bool writePdf(const QString &path, const QString &text)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one unit is one point, so the text starts one inch from the left edge.
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(QPointF(72, 96), text);
    return painter.end();
}

Platform &desktopPlatform()
{
    // A function-local static: created on the first call and kept until the program exits.
    static const std::unique_ptr<Platform> instance = Platform::createDefault();
    return *instance;
}

bool putOnClipboard(const QByteArray &bytes, const QString &mimeType)
{
    QStringList target;
    // With no MIME type no `-t` is passed, and xclip serves text under its default targets.
    if (!mimeType.isEmpty())
        target = {u"-t"_s, mimeType};
    if (run(u"xclip"_s, QStringList{u"-selection"_s, u"clipboard"_s, u"-i"_s} + target, 10s, bytes).exitCode != 0)
        return false;
    return waitUntil(
        [&] {
            const CommandResult served =
                run(u"xclip"_s, QStringList{u"-o"_s, u"-selection"_s, u"clipboard"_s} + target, 10s);
            return served.exitCode == 0 && served.out == bytes;
        },
        10s);
}

bool putOnPlatformClipboard(const QByteArray &bytes, const QString &mimeType)
{
    // The count is read before writing, so any later change, even one not caused by this write,
    // ends the wait.
    const qint64 before = desktopPlatform().pasteboard().changeCount();
    return putOnClipboard(bytes, mimeType)
        && waitUntil([&] { return desktopPlatform().pasteboard().changeCount() != before; }, 10s);
}

bool putFileOnClipboard(const QString &path, const QString &mimeType)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && putOnClipboard(file.readAll(), mimeType);
}

void tapLeftShift(int times)
{
    run(u"xdotool"_s, {u"mousemove"_s, u"800"_s, u"500"_s});
    // The 100 ms between taps comes from xdotool's `--delay`.
    QStringList args{u"key"_s, u"--delay"_s, u"100"_s};
    for (int i = 0; i < times; ++i)
        args << u"Shift_L"_s;
    run(u"xdotool"_s, args);
}

bool useOpenAITestServer(const TestServer &server, const QString &apiKey)
{
    AppSettings settings(AppSettings::defaultFilePath(), CredentialStore::createDefault());
    settings.setCurrentProvider(u"openai"_s);
    settings.setOpenAIBaseURL(server.baseUrl() + u"/v1"_s);
    settings.setOpenAIModel(u"test-model"_s);
    settings.setOpenAIApiKey(apiKey);
    settings.setCustomQuickActions({});
    // The local AppSettings goes away on return, so the function first waits up to 10 s for queued
    // keyring writes.
    return settings.credentials().waitForPendingWrites(10s) && settings.keysArePersistent();
}

QString openAIUserContent(const QByteArray &body)
{
    const QJsonArray messages = QJsonDocument::fromJson(body).object().value(u"messages"_s).toArray();
    for (const auto &message : messages) {
        // Returns only the first user message; a body that is not JSON, or has none, gives an
        // empty string.
        if (message[u"role"_s].toString() == u"user"_s)
            return message[u"content"_s].toString();
    }
    return QString();
}

Mousepad::Mousepad(const QString &path)
{
    m_process.start(u"mousepad"_s, {u"--disable-server"_s, path});
    m_process.waitForStarted(5000);
    const CommandResult found =
        run(u"xdotool"_s,
            {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(m_process.processId())}, 20s);
    // xdotool may print several window ids, one per line, and the last is kept. With no match the
    // output is empty, so `m_window` is empty and isValid() is false.
    const QList<QByteArray> ids = found.out.trimmed().split('\n');
    m_window = ids.isEmpty() ? QString() : QString::fromUtf8(ids.last());
}

Mousepad::~Mousepad()
{
    // Kills the editor outright, then waits up to 3 s for it to end.
    m_process.kill();
    m_process.waitForFinished(3000);
}

bool Mousepad::activate() const
{
    return focusWindow(m_window);
}

} // namespace E2E
