#pragma once

#include <QByteArray>
#include <QString>

struct xcb_connection_t;

// One running app per user session and per X display: an exclusive lock on a file in the session's
// runtime folder ($XDG_RUNTIME_DIR), held for the life of the process and let go by the kernel when
// it ends, however it ends; and, as window managers and compositors mark theirs, the ownership of an
// X selection named for the display's screen (selectionName), held by a window of a connection of
// our own and let go by the server when the process ends. A second start with another runtime folder
// still finds the selection taken.
class SingleInstance final
{
public:
    // Takes the lock at `lockPath` (default: quillwright.lock in the runtime folder), then the
    // selection on `displayName` (default: $DISPLAY; empty: no display is checked).
    explicit SingleInstance(const QString &lockPath = defaultLockPath(),
                            const QByteArray &displayName = qgetenv("DISPLAY"));
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False when another process holds the lock or the display's selection. When the lock file cannot
    // be opened at all (no runtime folder), or there is no X server to ask, the app runs: a missing
    // lock must not keep it from starting.
    bool isFirst() const { return m_first; }

    static QString defaultLockPath();
    // "_QUILLWRIGHT_S<screen>".
    static QByteArray selectionName(int screen);

private:
    // Takes the selection of the display's screen unless another client owns it; false when it does.
    bool claimDisplay(const QByteArray &displayName);

    int m_fd = -1;
    bool m_first = true;
    // Kept open while the process lives: the selection is ours as long as it is.
    xcb_connection_t *m_connection = nullptr;
};
