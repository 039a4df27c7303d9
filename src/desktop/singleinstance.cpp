/*
 * Decides whether this process is the first instance. It takes a non-blocking exclusive flock on
 * the lock file and, only if that works, claims an X selection on the display under a server grab.
 * A file that cannot be opened, an unreachable server or an atom that cannot be interned all count
 * as being first. The file descriptor stays open until destruction, and so does the X connection
 * when the claim succeeds.
 */
#include "singleinstance.h"

#include "x11/xcbreply.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

SingleInstance::SingleInstance(const QString &lockPath, const QByteArray &displayName)
{
    const QByteArray path = QFile::encodeName(lockPath);
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        int result = -1;
        // flock is retried when a signal interrupts it; any failure other than EWOULDBLOCK still
        // leaves the app treated as first.
        do
            result = ::flock(m_fd, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        if (result != 0 && errno == EWOULDBLOCK)
            m_first = false;
    }
    // The display is only checked once the lock is won, so a second instance never opens an X
    // connection.
    if (m_first && !displayName.isEmpty())
        m_first = claimDisplay(displayName);
}

SingleInstance::~SingleInstance()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray SingleInstance::selectionName(int screen)
{
    return "_QUILLWRIGHT_S" + QByteArray::number(screen);
}

bool SingleInstance::claimDisplay(const QByteArray &displayName)
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(displayName.constData(), &screenNumber);
    // Every early return drops the connection, and the window created below with it; only a
    // successful claim dismisses this guard.
    auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return true;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return true;
    const xcb_screen_t *screen = screens.data;

    const QByteArray name = selectionName(screenNumber);
    const xcb_atom_t selection = Xcb::internAtom(connection, name);
    if (selection == XCB_NONE)
        return true;

    // An unmapped window of ours owns the selection. The server is held while the owner is looked up
    // and taken, so two starts at the same moment cannot both find it free.
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_grab_server(connection);
    auto ungrab = qScopeGuard([connection] {
        xcb_ungrab_server(connection);
        xcb_flush(connection);
    });
    const auto owner =
        Xcb::owned(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner)
        return true;
    // An existing owner means another instance runs; the guards then ungrab, disconnect and so
    // destroy the throwaway window.
    if (owner->owner != XCB_NONE)
        return false;
    xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
    ungrab.dismiss();
    xcb_ungrab_server(connection);
    xcb_flush(connection);
    disconnect.dismiss();
    m_connection = connection;
    return true;
}

QString SingleInstance::defaultLockPath()
{
    // XDG_RUNTIME_DIR is used when set; otherwise Qt's runtime location is used.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(u"quillwright.lock"_s);
}
