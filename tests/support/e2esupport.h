#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>

// Helpers for end-to-end tests that run inside tests/support/session.sh.
namespace E2E {

struct CommandResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (at most `timeout`), keeping the event loop running meanwhile.
CommandResult run(const QString &program, const QStringList &args = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(20), const QByteArray &input = {});

// Presses, fills or waits for a control of the app by its accessible name (tests/support/atspi.py).
bool atspi(const QStringList &args);

// Writes entries into the app's settings file under $XDG_CONFIG_HOME before it starts.
void writeSettings(const QList<std::pair<QString, QVariant>> &entries);
// Marks the first-run guide as done, so the app starts straight into the tray.
void completeOnboarding();

// Keeps the event loop running for `duration`.
void spin(std::chrono::milliseconds duration);

// Keeps the event loop running until `condition` holds or `timeout` passes; returns the condition.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

// The client window that has the X keyboard focus, where the next key goes; empty when none.
QString focusedWindow();
// Brings `window` (an X window id) to the front and waits until it has the keyboard focus: the
// window manager marks a window active before the X server sends it the keys.
bool focusWindow(const QString &window, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The quillwright binary under test, with its standard output collected line by line.
class AppProcess
{
public:
    explicit AppProcess(QStringList args = {}, QProcessEnvironment env = QProcessEnvironment::systemEnvironment());
    ~AppProcess();

    bool waitForLine(const QString &line, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool waitForLineContaining(const QString &part, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    QStringList lines() const { return m_lines; }
    QByteArray allOutput() const { return m_stdout + m_stderr; }
    qint64 pid() const { return m_process.processId(); }
    // Sends SIGTERM and waits for the exit; returns the exit code, -1 on a crash or time-out.
    int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool waitForExit(std::chrono::milliseconds timeout);
    QProcess &process() { return m_process; }

private:
    void readOutput();
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
    QByteArray m_partial;
    QStringList m_lines;
};

} // namespace E2E
