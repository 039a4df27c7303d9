#pragma once

#include <QMetaType>
#include <QString>

// An application of the desktop as the workspace sees it: its process, its top-level window and
// the names it goes by. A plain value; whether it still runs and how to bring it to the front are
// questions for the `Workspace`.
struct RunningApplication
{
    qint64 pid = 0;           // 0 when the window does not name its process
    quint64 window = 0;       // X11 window id of its top-level window
    QString bundleIdentifier; // application id, or the WM_CLASS class
    QString localizedName;    // the WM_CLASS class, e.g. "Mousepad"

    bool operator==(const RunningApplication &other) const = default;
};

// The application's name as the log lines and messages give it: "Unknown" when it has none.
inline QString nameOrUnknown(const RunningApplication &application)
{
    return application.localizedName.isEmpty() ? QStringLiteral("Unknown") : application.localizedName;
}

Q_DECLARE_METATYPE(RunningApplication)
