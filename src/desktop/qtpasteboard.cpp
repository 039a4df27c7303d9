#include "qtpasteboard.h"

#include "foundation/limits.h"
#include "foundation/log.h"
#include "x11/x11clipboardreader.h"
#include "x11/x11clipboardserver.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

extern char **environ;

namespace {
// Qt's own alias for an image it can convert; it carries no bytes of its own.
const QString qtImageType = u"application/x-qt-image"_s;
const QString plainTextType = u"text/plain"_s;
const QString utf8TextType = u"text/plain;charset=utf-8"_s;

bool isTextTarget(const QByteArray &target)
{
    return target == "UTF8_STRING" || target == "STRING" || target == "TEXT" || target == "COMPOUND_TEXT"
        || target.startsWith("text/plain");
}

// A text as the X selection offers it: UTF-8 under its names, Latin-1 as STRING when it fits.
SelectionTargets textTargets(const QString &text)
{
    SelectionTargets targets;
    const QByteArray utf8 = text.toUtf8();
    targets.answers = {{"UTF8_STRING", "UTF8_STRING", 8, utf8},
                       {"TEXT", "UTF8_STRING", 8, utf8},
                       {utf8TextType.toLatin1(), utf8TextType.toLatin1(), 8, utf8},
                       {plainTextType.toLatin1(), plainTextType.toLatin1(), 8, utf8}};
    bool latin1 = true;
    for (const QChar character : text)
        latin1 = latin1 && character.unicode() < 0x100;
    if (latin1)
        targets.answers.append({"STRING", "STRING", 8, text.toLatin1()});
    targets.offered = {"TARGETS", "TIMESTAMP", "MULTIPLE"};
    for (const SelectionTarget &answer : std::as_const(targets.answers))
        targets.offered.append(answer.name);
    return targets;
}

// A content known only by its formats (MIME types), as targets: each format under its own name,
// the text also under the X text targets.
SelectionTargets targetsOf(const PasteboardContent &content)
{
    if (!content.targets.isEmpty())
        return content.targets;
    SelectionTargets targets;
    if (const std::optional<QString> text = content.text()) {
        if (content.data(plainTextType) || content.data(utf8TextType))
            targets = textTargets(*text);
    }
    for (const auto &[format, bytes] : content.formats) {
        const QByteArray name = format.toLatin1();
        if (targets.answer(name))
            continue;
        targets.answers.append({name, name, 8, bytes});
        targets.offered.append(name);
    }
    return targets;
}

// A read of content we serve ourselves, within the read's bounds.
PasteboardRead readTargets(const SelectionTargets &targets, const Pasteboard::ReadOptions &options)
{
    PasteboardRead result;
    if (options.textOnly) {
        QList<QByteArray> names;
        for (const SelectionTarget &answer : targets.answers)
            names.append(answer.name);
        for (const auto &[target, mimeType] : X11ClipboardReader::chooseTargets(names, true)) {
            const QByteArray &bytes = targets.answer(target)->bytes;
            if (bytes.size() > options.maxBytes)
                return {{}, PasteboardReadStatus::tooLarge};
            result.content.formats.append({mimeType, target == "STRING" ? QString::fromLatin1(bytes).toUtf8() : bytes});
        }
        return result;
    }
    if (targets.byteCount() > options.maxBytes)
        return {{}, PasteboardReadStatus::tooLarge};
    result.content.targets = targets;
    result.content.formats = X11ClipboardReader::formatsOf(targets);
    return result;
}

// Writes all of `data` to `fd` before `deadline`; false when the reader went away or was too slow.
bool writeAll(int fd, const QByteArray &data, const QElapsedTimer &clock, std::chrono::milliseconds deadline)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const qint64 left = deadline.count() - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd descriptor{fd, POLLOUT, 0};
        if (::poll(&descriptor, 1, int(left)) <= 0 || (descriptor.revents & (POLLERR | POLLHUP)))
            return false;
        const ssize_t count = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (count > 0)
            written += count;
    }
    return true;
}

// Starts quillwright-clipkeeper in a session of its own and hands it `targets` through a pipe (the
// content never appears on a command line or in a file).
bool startKeeper(const QString &path, const SelectionTargets &targets, const QElapsedTimer &clock,
                 std::chrono::milliseconds deadline)
{
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[0], STDIN_FILENO);
    // It outlives us: it holds none of our outputs (a pipe that reads them would never end) and
    // no working directory of ours.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so the end of ours (a terminal closing, a signal to our group) leaves it be;
    // the signals we ignore or catch are back to their defaults there.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const QByteArray program = QFile::encodeName(path);
    char *const argv[] = {const_cast<char *>(program.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe[0]);
    if (spawned != 0) {
        ::close(pipe[1]);
        return false;
    }
    // A keeper that dies before it has read everything must not end us with SIGPIPE.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
    const bool sent = writeAll(pipe[1], targets.serialize(), clock, deadline);
    ::close(pipe[1]);
    ::sigaction(SIGPIPE, &previous, nullptr);
    return sent;
}

// Our own text on the clipboard; tells when Qt hands it to another application, which is when a
// paste has taken it. (Qt asks for the bytes when serving a request of another client; our own
// reads go through readOwnContent before the paste starts.)
class TakenMimeData final : public QMimeData
{
public:
    explicit TakenMimeData(QtPasteboard *pasteboard)
        : m_pasteboard(pasteboard)
    {}

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (m_pasteboard && !m_pasteboard->isReadingOwnContent() && mimeType.startsWith(u"text/plain"_s))
            QMetaObject::invokeMethod(m_pasteboard, &QtPasteboard::textTaken, Qt::QueuedConnection);
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QPointer<QtPasteboard> m_pasteboard;
};
} // namespace

QtPasteboard::QtPasteboard(QObject *parent)
    : QObject(parent)
    , m_clipboard(QGuiApplication::clipboard())
    , m_readsX11(QGuiApplication::platformName() == u"xcb"_s)
{
    connect(m_clipboard, &QClipboard::dataChanged, this, [this] {
        ++m_changeCount;
        Q_EMIT changed();
    });
    if (!m_readsX11)
        return;
    // Told on the server's thread, which ends before this object does; an event posted to it
    // that is still pending then is dropped with it.
    X11ClipboardServer::Handlers handlers;
    handlers.served = [this, servingText = m_servingText](const X11ClipboardServer::Served &served) {
        if (!servingText->load() || !isTextTarget(served.target))
            return;
        const quint32 requestor = served.requestor;
        QMetaObject::invokeMethod(
            this, [this, requestor] { Q_EMIT textServed(requestor); }, Qt::QueuedConnection);
    };
    m_server = std::make_unique<X11ClipboardServer>(qgetenv("DISPLAY"), std::move(handlers));
    if (!m_server->isValid())
        m_server.reset();
    m_keeperPath = defaultKeeperPath();
    connect(this, &QtPasteboard::textServed, this, [this](quint32 requestor) { m_textReaders.append(requestor); });
}

QtPasteboard::~QtPasteboard()
{
    m_cancel->store(true);
    m_server.reset();
}

QString QtPasteboard::defaultKeeperPath()
{
    return QCoreApplication::applicationDirPath() + u"/quillwright-clipkeeper"_s;
}

PasteboardRead QtPasteboard::readOwnContent(const ReadOptions &options) const
{
    PasteboardRead result;
    const QMimeData *mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mime)
        return result;
    m_readingOwnContent = true;
    const auto done = qScopeGuard([this] { m_readingOwnContent = false; });
    QStringList formats = mime->formats();
    if (options.textOnly)
        formats = formats.contains(utf8TextType) ? QStringList{utf8TextType}
            : formats.contains(plainTextType)    ? QStringList{plainTextType}
                                                 : QStringList();
    qint64 total = 0;
    for (const QString &format : std::as_const(formats)) {
        // MIME types only: other names are X selection protocol targets (TARGETS, MULTIPLE,
        // TIMESTAMP, SAVE_TARGETS...) that the owner answers itself, and Qt's image alias.
        if (format == qtImageType || !format.contains(u'/'))
            continue;
        QByteArray bytes = mime->data(format);
        total += bytes.size();
        if (total > options.maxBytes)
            return {{}, PasteboardReadStatus::tooLarge};
        // Text set in this process is UTF-8 with its own line ends.
        const QString name = options.textOnly ? utf8TextType : format;
        result.content.formats.append({name, std::move(bytes)});
    }
    return result;
}

QCoro::Task<PasteboardRead> QtPasteboard::read(ReadOptions options)
{
    // Every clipboard of a platform without X11 is in this process, and so is what we serve.
    if (!m_readsX11)
        co_return readOwnContent(options);
    if (m_server) {
        if (const std::optional<SelectionTargets> served = m_server->content())
            co_return readTargets(*served, options);
    }
    // Whoever owns it, Qt included (a copy in one of our windows), is read as X11 serves it.
    // The future is made outside the co_await expression: GCC 12 destroys the captures of a
    // lambda temporary inside one twice.
    QFuture<PasteboardRead> future = QtConcurrent::run([display = qgetenv("DISPLAY"), options, cancel = m_cancel] {
        return X11ClipboardReader::read(display, options, cancel.get());
    });
    PasteboardRead result = co_await future;
    co_return result;
}

void QtPasteboard::setText(const QString &text)
{
    if (m_server) {
        m_textReaders.clear();
        m_servingText->store(true);
        if (!m_server->offer(textTargets(text), Limits::clipboardOwnerChangeTimeout))
            Log::print(u"Error: The clipboard could not be taken for the text."_s);
        return;
    }
    auto *mime = new TakenMimeData(this);
    mime->setText(text);
    m_clipboard->setMimeData(mime, QClipboard::Clipboard);
}

void QtPasteboard::clear()
{
    if (m_server) {
        m_servingText->store(false);
        m_server->clear(Limits::clipboardOwnerChangeTimeout);
        return;
    }
    m_clipboard->clear(QClipboard::Clipboard);
}

void QtPasteboard::restore(const PasteboardContent &content)
{
    if (content.isEmpty()) {
        clear();
        return;
    }
    if (m_server) {
        // The owner's targets as it answered them, bytes, types and all.
        m_servingText->store(false);
        if (!m_server->offer(targetsOf(content), Limits::clipboardOwnerChangeTimeout))
            Log::print(u"Error: The clipboard could not be taken back to restore its content."_s);
        return;
    }
    auto *mime = new QMimeData;
    for (const auto &[format, bytes] : content.formats)
        mime->setData(format, bytes);
    // Qt offers UTF8_STRING, STRING and TEXT only for a "text/plain" format; an owner that offered
    // its text only as UTF-8 gets it back under that name too.
    if (!content.data(plainTextType))
        if (const auto utf8 = content.data(utf8TextType))
            mime->setData(plainTextType, *utf8);
    m_clipboard->setMimeData(mime, QClipboard::Clipboard);
}

QCoro::Task<bool> QtPasteboard::waitForChange(qint64 since, std::chrono::milliseconds timeout, Clock &)
{
    QPointer<QtPasteboard> self(this);
    if (m_changeCount != since)
        co_return true;
    co_await qCoro(this, &QtPasteboard::changed, timeout);
    co_return self &&m_changeCount != since;
}

bool QtPasteboard::isTakenBy(quint32 requestor, quint64 byWindow) const
{
    return byWindow == 0 || m_server->sameClient(requestor, quint32(byWindow));
}

QCoro::Task<bool> QtPasteboard::waitForTextTaken(quint64 byWindow, std::chrono::milliseconds timeout, Clock &)
{
    if (!m_server) {
        const auto taken = co_await qCoro(this, &QtPasteboard::textTaken, timeout);
        co_return taken.has_value();
    }
    // Only a read by the paste target counts: a clipboard manager reads every new text at once.
    QPointer<QtPasteboard> self(this);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        for (const quint32 reader : std::as_const(m_textReaders)) {
            if (isTakenBy(reader, byWindow))
                co_return true;
        }
        const auto left = timeout - std::chrono::milliseconds(waited.elapsed());
        if (left <= 0ms)
            co_return false;
        co_await qCoro(this, &QtPasteboard::textServed, left);
        if (!self)
            co_return false;
    }
}

bool QtPasteboard::keepAfterExit()
{
    if (!m_server)
        return true;
    std::optional<SelectionTargets> served = m_server->content();
    if (const std::optional<PasteboardContent> &users = usersContent()) {
        // A copy or paste is under way: the clipboard holds its passing text (or the copied
        // selection, or nothing), the user's content is still ours to put back. It goes back
        // first, whoever owns the clipboard now, and is what is handed over.
        m_servingText->store(false);
        if (!m_server->offer(targetsOf(*users), Limits::clipboardOwnerChangeTimeout)) {
            Log::print(u"Error: The clipboard could not be taken back to restore its content."_s);
            return false;
        }
        Log::print(u"Restored original clipboard content before quitting"_s);
        served = m_server->content();
    } else if (!served && m_clipboard->ownsClipboard()) {
        // A copy made in one of our windows, which Qt holds: served by us from here on, and handed
        // over as the rest.
        const PasteboardRead own = readOwnContent({false, Limits::clipboardSaveBytes, {}});
        if (own.isComplete() && !own.content.isEmpty()
            && m_server->offer(targetsOf(own.content), Limits::clipboardOwnerChangeTimeout))
            served = m_server->content();
    }
    if (!served)
        return true; // another application owns the clipboard, or nobody does
    if (m_server->handToManager(Limits::clipboardManagerTimeout)) {
        Log::print(u"Clipboard handed to the clipboard manager."_s);
        return true;
    }
    QElapsedTimer clock;
    clock.start();
    if (!startKeeper(m_keeperPath, *served, clock, Limits::clipboardKeeperTimeout)) {
        Log::print(u"Error: The clipboard could not be handed to "_s + m_keeperPath + u"; it is empty now."_s);
        return false;
    }
    // The keeper has its content; it is ours to serve until it has taken the clipboard.
    while (m_server->content() && clock.elapsed() < Limits::clipboardKeeperTimeout.count())
        QThread::msleep(5);
    if (m_server->content()) {
        Log::print(u"Error: quillwright-clipkeeper did not take the clipboard in time; it is empty now."_s);
        return false;
    }
    Log::print(u"Clipboard kept by quillwright-clipkeeper."_s);
    return true;
}
