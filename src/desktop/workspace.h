#pragma once

#include "runningapplication.h"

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

    // True for an application of this very process.
    static bool isOwnApplication(const RunningApplication &application);
    // True when `application` is the frontmost one: the same process, or the same window when
    // either names no process.
    bool isActive(const RunningApplication &application) const;
    static bool isSameApplication(const RunningApplication &a, const RunningApplication &b);

Q_SIGNALS:
    // Another application became the active one (ours included, when one of our windows does).
    void applicationActivated(const RunningApplication &application);
};
