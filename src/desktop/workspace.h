#pragma once

#include "pasteboard.h"
#include "runningapplication.h"

#include <qcoro/qcorotask.h>
#include <QObject>

#include <optional>

// The desktop's applications as the user sees them: which one is in front, bringing one to the
// front, whether one still runs, and a notice each time another application becomes active.
class Workspace : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Workspace() override;

    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // Brings the application's window to the front and gives it the focus; false when it could
    // not be asked to.
    virtual bool activate(const RunningApplication &application) = 0;
    // True when the application's process (or, when it named none, its window) is gone.
    virtual bool isTerminated(const RunningApplication &application) const = 0;
    // True when the application's window is gone: closed, or its application quit.
    virtual bool isWindowClosed(const RunningApplication &application) const;
    // The text selected in `application` as the desktop keeps it apart from the clipboard (the
    // PRIMARY selection on X11), read only when a window of that application holds it: an empty
    // read when another application holds it or none does. For applications without a copy chord.
    virtual QCoro::Task<PasteboardRead> readSelection(RunningApplication application, Pasteboard::ReadOptions options);

    // The one answer to "is this application us?": true for an application of this very process,
    // or, for a window that names no process, one that goes by this program's identifiers.
    static bool isOwnApplication(const RunningApplication &application);
    // This program as an application of the desktop, with its window `window`.
    static RunningApplication ownApplication(quint64 window);
    // True when the window of `application` is the active one (the same process when either names
    // no window): another window of the same application is not the one the user works in.
    bool isActive(const RunningApplication &application) const;
    static bool isSameApplication(const RunningApplication &a, const RunningApplication &b);

Q_SIGNALS:
    // Another application became the active one (ours included, when one of our windows does).
    void applicationActivated(const RunningApplication &application);
};
