#pragma once

#include <QString>

// One running app per user session: an exclusive lock on a file in the session's runtime folder
// ($XDG_RUNTIME_DIR), held for the life of the process and let go by the kernel when it ends,
// however it ends.
class SingleInstance final
{
public:
    // Takes the lock at `lockPath` (default: quillwright.lock in the runtime folder).
    explicit SingleInstance(const QString &lockPath = defaultLockPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False when another process holds the lock. When the lock file cannot be opened at all
    // (no runtime folder), the app runs: a missing lock must not keep it from starting.
    bool isFirst() const { return m_first; }

    static QString defaultLockPath();

private:
    int m_fd = -1;
    bool m_first = true;
};
