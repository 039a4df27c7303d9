#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

class AccessibilityHelper;
class AppSettings;
class AppState;
class ContextCapturer;
class Platform;
class TestServer;

// Pieces of the desktop that end-to-end tests of the real app set up again and again.
namespace E2E {

// Writes a one-page PDF holding `text`.
bool writePdf(const QString &path, const QString &text);

// The real platform of the test session, made on first use and kept for the whole program.
Platform &desktopPlatform();

// Puts `bytes` on the clipboard under `mimeType` (plain text in all its forms when empty); xclip
// keeps serving them from a background process of its own. True once that process serves them:
// xclip's own process ends before its background one has taken the clipboard.
bool putOnClipboard(const QByteArray &bytes, const QString &mimeType = {});

// As putOnClipboard, and true once desktopPlatform()'s clipboard has also seen the change: it
// learns of a new owner through the event loop.
bool putOnPlatformClipboard(const QByteArray &bytes, const QString &mimeType);

// The same as putOnClipboard for the bytes of the file at `path`.
bool putFileOnClipboard(const QString &path, const QString &mimeType);

// Taps the left Shift key `times` times, 0.1 s apart (well inside the tap window), with the pointer
// in the middle of the screen.
void tapLeftShift(int times);

// Stores the OpenAI-compatible provider, pointed at `server`, with `apiKey` in the keyring, the way
// the settings form stores them; true once the keyring has taken the key.
bool useOpenAITestServer(const TestServer &server, const QString &apiKey);

// The user message of an OpenAI-compatible chat request.
QString openAIUserContent(const QByteArray &body);

// What a capture needs over the real platform: settings with an in-memory keyring in a folder of
// their own, the state, the simulated copy and paste, and the capturer.
struct CaptureStack
{
    explicit CaptureStack(Platform &platform);
    ~CaptureStack();
    CaptureStack(const CaptureStack &) = delete;
    CaptureStack &operator=(const CaptureStack &) = delete;

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AccessibilityHelper> helper;
    std::unique_ptr<ContextCapturer> capturer;
};

// A mousepad window on a file of its own: the application in front when Shift is tapped.
class Mousepad final
{
public:
    explicit Mousepad(const QString &path);
    ~Mousepad();
    Mousepad(const Mousepad &) = delete;
    Mousepad &operator=(const Mousepad &) = delete;

    bool isValid() const { return !m_window.isEmpty(); }
    // Brings it to the front; true once it has the keyboard focus.
    bool activate() const;

private:
    QProcess m_process;
    QString m_window;
};

} // namespace E2E
