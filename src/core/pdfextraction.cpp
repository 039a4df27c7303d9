/*
 * Runs a PDF text helper as a child process and gathers its text within the time, memory and text
 * sizes of a Budget. extract writes the document into an anonymous memory file that becomes the
 * child's standard input, starts the helper with the memory budget as its one argument and a
 * one-entry environment, and reads its standard output through a pipe. That output is a page
 * count, then one record per page: a 32-bit length and that many UTF-8 bytes, in host byte order.
 * Every child is recorded in the shared Children state under its mutex from spawn until finish
 * reaps it, so abortAll can kill them all and keep new ones from starting. errorMessage turns a
 * Result that fell short into an "Error: …" line.
 */
#include "pdfextraction.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace PdfExtraction {

namespace {

// Children under way, so that quitting can end them; once aborted, no new one starts.
struct Children
{
    std::mutex mutex;
    std::set<pid_t> running;
    bool aborted = false;
};

// A function-local static, built on first use; C++ makes that first initialisation thread-safe.
Children &children()
{
    static Children instance;
    return instance;
}

bool isAborted()
{
    Children &state = children();
    const std::lock_guard lock(state.mutex);
    return state.aborted;
}

// A file descriptor closed when it goes out of scope.
class Fd
{
public:
    // -1 means no descriptor is owned; reset closes only a non-negative one and is safe to call
    // twice.
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The document in an anonymous memory file, the child's standard input.
int documentFile(const QByteArray &data)
{
    // MFD_CLOEXEC does not reach the child's standard input: dup2 in the spawn actions makes a
    // copy without close-on-exec.
    const int fd = ::memfd_create("quillwright-pdf", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    const char *next = data.constData();
    qsizetype left = data.size();
    // write may take only part of the buffer, so the loop resumes at `next`; an interrupted write
    // is retried, and an error or zero-byte write gives up.
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ::close(fd);
            return -1;
        }
        next += written;
        left -= written;
    }
    // The child shares this descriptor's file offset through the dup, so it must be rewound or the
    // child would read from the end.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts the child with the document on its standard input and its output on `output`; -1 when it
// cannot start or extractions are aborted.
pid_t start(const QString &helperPath, qint64 memoryBytes, int input, int output)
{
    // The helper gets the memory budget as decimal text, e.g. 536870912 for 512 MiB.
    const QByteArray path = helperPath.toLocal8Bit();
    const QByteArray memory = QByteArray::number(memoryBytes);
    char *const argv[] = {const_cast<char *>(path.constData()), const_cast<char *>(memory.constData()), nullptr};
    // A clean environment: nothing of the user's session (keys, tokens, proxies) reaches the child.
    char *const envp[] = {const_cast<char *>("LANG=C.UTF-8"), nullptr};

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    ::posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // No descriptor of the app (X connections, sockets, files) stays open in the child.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    pid_t pid = -1;
    Children &state = children();
    {
        const std::lock_guard lock(state.mutex);
        // The aborted check and the spawn share one lock, so abortAll either finds the new pid in
        // `running` or has already set `aborted` before the spawn.
        if (!state.aborted && ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp) == 0)
            state.running.insert(pid);
        else
            pid = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child to end, killing it first when `kill` is set or when it does not end within
// a second of closing its output.
int finish(pid_t pid, bool kill, qint64 *peakKiB)
{
    Children &state = children();
    if (kill) {
        const std::lock_guard lock(state.mutex);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // After the output has ended the child gets one second to exit, polled every 5 ms with
    // WNOHANG; past that it is killed and waited for without WNOHANG.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        struct rusage usage = {};
        const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
        // On Linux ru_maxrss is in kibibytes.
        if (ended == pid)
            *peakKiB = usage.ru_maxrss;
        // wait4 returns 0 while the child still runs; an error other than EINTR ends the wait with
        // `status` as it was.
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > giveUp) {
            {
                const std::lock_guard lock(state.mutex);
                ::kill(pid, SIGKILL);
            }
            struct rusage usage = {};
            while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
            *peakKiB = usage.ru_maxrss;
            break;
        }
        ::usleep(5000);
    }
    // The pid leaves `running` only after it has been reaped.
    const std::lock_guard lock(state.mutex);
    state.running.erase(pid);
    return status;
}

// memcpy reads the four bytes without an unaligned access.
quint32 number(const char *bytes)
{
    quint32 value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

QString defaultHelperPath()
{
    return QCoreApplication::applicationDirPath() + u"/quillwright-pdftext"_s;
}

Result extract(const QByteArray &data, const QString &helperPath, const Budget &budget)
{
    using namespace std::chrono;
    Result result;
    const Fd input(documentFile(data));
    int pipeFds[2];
    if (input.get() < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    const Fd output(pipeFds[0]);
    Fd childOutput(pipeFds[1]);
    const pid_t pid = start(helperPath, budget.memoryBytes, input.get(), childOutput.get());
    // The parent's copy of the pipe's write end must close, or read would never see end of file
    // once the child exits.
    childOutput.reset();
    if (pid < 0) {
        result.outcome = isAborted() ? Outcome::aborted : Outcome::failed;
        return result;
    }

    // One deadline covers the whole read: with a 30-second budget and 12 seconds gone, poll waits
    // at most 18000 ms.
    const auto deadline = steady_clock::now() + budget.time;
    std::optional<Outcome> cut;
    QByteArray buffer;
    qint64 textBytes = 0;
    bool counted = false;
    char chunk[64 * 1024];
    while (!cut) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            cut = Outcome::timeLimit;
            break;
        }
        pollfd readable{output.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(std::min<qint64>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            cut = Outcome::timeLimit;
            break;
        }
        const ssize_t read = ::read(output.get(), chunk, sizeof chunk);
        if (read < 0 && errno == EINTR)
            continue;
        // Zero is end of file, the child closed its output; a read error also ends the loop, and
        // the exit status then decides the outcome.
        if (read <= 0)
            break;
        buffer.append(chunk, read);

        // Whole records only; a page's text is not held beyond the limit for captured text.
        qsizetype used = 0;
        // Example: a buffer holding count 3, then length 5 and "hello", then two bytes of the next
        // length gives pages 3 and pagesRead 1, with used 13; the two bytes wait for the next
        // read.
        for (;;) {
            const qsizetype available = buffer.size() - used;
            if (available < qsizetype(sizeof(quint32)))
                break;
            const quint32 value = number(buffer.constData() + used);
            if (!counted) {
                result.pages = int(std::min<quint32>(value, INT_MAX));
                counted = true;
                used += sizeof(quint32);
                continue;
            }
            // Checked as soon as the length is known, before the page's bytes arrive: with 900
            // bytes kept, a 200-byte page and a 1000-byte budget the extraction is cut.
            if (textBytes + value > budget.textBytes) {
                cut = Outcome::textLimit;
                break;
            }
            if (available < qsizetype(sizeof(quint32)) + qsizetype(value))
                break;
            result.text += QString::fromUtf8(buffer.constData() + used + sizeof(quint32), qsizetype(value));
            textBytes += value;
            ++result.pagesRead;
            used += qsizetype(sizeof(quint32)) + qsizetype(value);
        }
        // Consumed bytes are dropped; a partial record stays at the front.
        buffer.remove(0, used);
    }

    // A child cut off by the time or text limit is killed rather than given its second.
    const int status = finish(pid, cut.has_value(), &result.childPeakKiB);
    if (cut) {
        result.outcome = *cut;
    } else if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case Protocol::exitComplete:
            // A clean exit that sent fewer pages than it announced still counts as failed.
            result.outcome = result.pagesRead == result.pages ? Outcome::complete : Outcome::failed;
            break;
        case Protocol::exitUnreadable:
            result.outcome = Outcome::unreadable;
            break;
        case Protocol::exitOutOfMemory:
            result.outcome = Outcome::memoryLimit;
            break;
        default:
            result.outcome = Outcome::failed;
            break;
        }
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && isAborted()) {
        result.outcome = Outcome::aborted;
    } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGABRT || WTERMSIG(status) == SIGSEGV)) {
        // Poppler aborts when an allocation fails; past the address-space limit that is the cause.
        result.outcome = Outcome::memoryLimit;
    } else {
        result.outcome = Outcome::failed;
    }
    return result;
}

QString errorMessage(const Result &result, const Budget &budget)
{
    // Complete, unreadable and aborted results yield an empty message.
    QString cause;
    switch (result.outcome) {
    case Outcome::complete:
    case Outcome::unreadable:
    case Outcome::aborted:
        return QString();
    case Outcome::timeLimit:
        // The count is read as milliseconds: 2500 gives "2.5-second".
        cause = u"Reading the PDF's text took longer than the %1-second limit"_s.arg(
            QString::number(double(budget.time.count()) / 1000.0));
        break;
    case Outcome::memoryLimit:
        cause = u"Reading the PDF's text needed more than the "_s + Limits::sizeText(budget.memoryBytes)
            + u" memory limit"_s;
        break;
    case Outcome::textLimit:
        cause = u"The PDF's text is larger than the "_s + Limits::sizeText(budget.textBytes)
            + u" limit for captured text"_s;
        break;
    case Outcome::failed:
        cause = u"Reading the PDF's text failed"_s;
        break;
    }
    // Example: 4 pages read of 10 gives "the text of its first 4 of 10 pages is used."
    const QString kept = result.pagesRead > 0
        ? u"the text of its first %1 of %2 pages is used."_s.arg(result.pagesRead).arg(result.pages)
        : u"no text could be read."_s;
    return u"Error: "_s + cause + u"; "_s + kept;
}

void abortAll()
{
    Children &state = children();
    const std::lock_guard lock(state.mutex);
    // Setting the flag first makes start refuse any child not yet spawned; the killed ones end in
    // finish as aborted.
    state.aborted = true;
    for (const pid_t pid : state.running)
        ::kill(pid, SIGKILL);
}

} // namespace PdfExtraction
