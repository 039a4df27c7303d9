#pragma once

#include "desktop/selectiontargets.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Owns the CLIPBOARD selection and serves a content target by target, exactly as it was read
// (bytes, type and unit size), from a thread of its own over a connection of its own: requests are
// answered while the UI thread is busy, and without Qt's conversions of text. Answers TARGETS,
// TIMESTAMP and MULTIPLE itself and sends large answers in INCR pieces. Also hands its content to
// the desktop's clipboard manager (SAVE_TARGETS). The app serves restored clipboards and the text it
// pastes with it; quillwright-clipkeeper serves the clipboard after the app has quit.
//
// The calls below may come from any one thread; each waits for the X server (never for another
// application) at most for the time it is given.
class X11ClipboardServer final
{
public:
    // A request answered with data: who asked (a window of the requesting client) and for what.
    // Told from the server's thread; an INCR answer is told once its last piece went out.
    struct Served
    {
        quint32 requestor = 0;
        QByteArray target;
    };
    struct Handlers
    {
        std::function<void(const Served &)> served;
        // The clipboard went to another owner (or was emptied) after we held it.
        std::function<void()> lost;
    };

    X11ClipboardServer(const QByteArray &displayName, Handlers handlers);
    // Ends the thread; the X server gives the clipboard up with our window.
    ~X11ClipboardServer();
    X11ClipboardServer(const X11ClipboardServer &) = delete;
    X11ClipboardServer &operator=(const X11ClipboardServer &) = delete;

    // False when the display could not be reached.
    bool isValid() const;
    // Takes the clipboard and serves `targets` from then on; true once the X server has made us
    // its owner.
    bool offer(SelectionTargets targets, std::chrono::milliseconds timeout);
    // Empties the clipboard, whoever owns it; true once it has no owner.
    bool clear(std::chrono::milliseconds timeout);
    // The content while we own the clipboard.
    std::optional<SelectionTargets> content() const;
    // Asks the clipboard manager (the owner of CLIPBOARD_MANAGER) to save what we serve, and serves
    // its reads meanwhile; true when it confirmed within `timeout`. False at once without one.
    bool handToManager(std::chrono::milliseconds timeout);
    // Whether a clipboard manager is running.
    bool hasManager() const;
    // Blocks until we no longer own the clipboard and every INCR transfer has ended.
    void waitUntilDone();
    // Whether two windows were made by the same X client (the same application's connection).
    bool sameClient(quint32 window, quint32 other) const;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};
