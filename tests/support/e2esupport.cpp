/*
 * Drives end-to-end tests from outside the app. It writes the app's INI settings file before
 * launch, runs helper commands (xdotool and a Python AT-SPI script) to their end, and starts the
 * app binary as an AppProcess whose standard output is split into lines. Every wait goes through
 * waitUntil, which polls a condition while the Qt event loop keeps running. That lets QProcess
 * signals such as readyReadStandardOutput fire during the wait, so AppProcess's line list grows
 * while a test waits on it.
 */
#include "e2esupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>

using namespace Qt::StringLiterals;

namespace E2E {

void writeSettings(const QList<std::pair<QString, QVariant>> &entries)
{
    // The path starts at the generic config location, which is under XDG_CONFIG_HOME on Linux.
    // QSettings writes the values out when it is destroyed at the end of this function.
    QSettings settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + u"/Quillwright/Quillwright.conf"_s,
                       QSettings::IniFormat);
    for (const auto &[key, value] : entries)
        settings.setValue(key, value);
}

void completeOnboarding()
{
    writeSettings({{u"has_completed_onboarding"_s, true}});
}

void spin(std::chrono::milliseconds duration)
{
    // A nested event loop rather than a sleep, so timers and process signals are still delivered
    // while it waits.
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // On a time-out the condition is checked once more, so a state reached during the last
        // spin still counts. Example: with a 100 ms timeout, a process that exits by the 105 ms
        // check returns true.
        if (timer.elapsed() > timeout.count())
            return condition();
        // Pending events are handled for up to 20 ms, then a 10 ms spin keeps the loop from
        // polling flat out.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        spin(std::chrono::milliseconds(10));
    }
    return true;
}

CommandResult run(const QString &program, const QStringList &args, std::chrono::milliseconds timeout,
                  const QByteArray &input)
{
    QProcess process;
    process.start(program, args);
    CommandResult result;
    // A program that does not start within 5 s gives the default result: exit code -1 and empty
    // output.
    if (!process.waitForStarted(5000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Standard input is closed even when there is no input, so a program reading it to end of file
    // goes on.
    process.closeWriteChannel();
    const bool finished = waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    // A crash is reported as -1 rather than the value exitCode() holds.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString focusedWindow()
{
    // xdotool's output ends in a newline; trimming it lets the id compare equal to the one given
    // to focusWindow.
    return QString::fromUtf8(run(u"xdotool"_s, {u"getwindowfocus"_s}).out).trimmed();
}

bool focusWindow(const QString &window, std::chrono::milliseconds timeout)
{
    // The && skips the focus wait when xdotool itself fails.
    return run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, window}).exitCode == 0
        && waitUntil([&] { return focusedWindow() == window; }, timeout);
}

bool atspi(const QStringList &args)
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/support/atspi.py"_s;
    const CommandResult result = run(u"/usr/bin/python3"_s, QStringList{script} + args, std::chrono::seconds(30));
    // The script's standard error goes into the warning, so the failing step shows in the test
    // log.
    if (result.exitCode != 0)
        qWarning("atspi %s failed: %s", qPrintable(args.join(u' ')), result.err.constData());
    return result.exitCode == 0;
}

AppProcess::AppProcess(QStringList args, QProcessEnvironment env)
{
    m_process.setProcessEnvironment(env);
    // Output is split into lines as it arrives, so waitForLine sees new lines while waitUntil
    // spins. Standard error is only collected. The process is the context object of both
    // connections.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { readOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                     [this] { m_stderr += m_process.readAllStandardError(); });
    m_process.start(qEnvironmentVariable("QW_APP"), args);
    m_process.waitForStarted(5000);
}

AppProcess::~AppProcess()
{
    // A still running app is killed and reaped, so a failed test does not leave it behind.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void AppProcess::readOutput()
{
    // m_partial keeps the bytes after the last newline until the rest of that line arrives.
    // Example: chunk "a\nb" adds line "a" and keeps "b"; a next chunk "c\n" adds "bc".
    const QByteArray chunk = m_process.readAllStandardOutput();
    m_stdout += chunk;
    m_partial += chunk;
    qsizetype newline;
    while ((newline = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(newline)));
        m_partial.remove(0, newline + 1);
    }
}

bool AppProcess::waitForLine(const QString &line, std::chrono::milliseconds timeout)
{
    // The line must match exactly; lines printed before this call count too.
    return waitUntil([&] { return m_lines.contains(line); }, timeout);
}

bool AppProcess::waitForLineContaining(const QString &part, std::chrono::milliseconds timeout)
{
    // Any line seen so far counts, so a match printed before the call returns at once.
    return waitUntil(
        [&] {
            for (const QString &l : std::as_const(m_lines))
                if (l.contains(part))
                    return true;
            return false;
        },
        timeout);
}

bool AppProcess::waitForExit(std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeout);
}

int AppProcess::terminate(std::chrono::milliseconds timeout)
{
    // An app that has already exited reports its stored status and is not signalled.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!waitForExit(timeout))
        return -1;
    // One last read, so output written just before the exit is split into lines before the caller
    // looks at them.
    readOutput();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

} // namespace E2E
