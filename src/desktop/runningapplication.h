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

Q_DECLARE_METATYPE(RunningApplication)
