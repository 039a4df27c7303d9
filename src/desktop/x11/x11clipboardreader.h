#pragma once

#include "desktop/pasteboard.h"

#include <QByteArray>

#include <atomic>

// Reads the CLIPBOARD selection over a connection of its own, so it may run on any thread and the
// UI thread never waits for another application. Large contents arrive in INCR steps; the read
// stops at the size limit (the INCR size hint already tells), at the time limit, or when `cancel`
// is set. Formats are named by their MIME type; UTF8_STRING is kept as
// "text/plain;charset=utf-8", STRING (Latin-1) as "text/plain" when the owner offers no other text.
namespace X11ClipboardReader {

// Which selection a read takes, and whose it must be: with `sameClientAs` (a window id), a
// selection held by a window of another X client reads as empty.
struct Source
{
    QByteArray selection = "CLIPBOARD";
    quint32 sameClientAs = 0;
};

PasteboardRead read(const QByteArray &displayName, const Pasteboard::ReadOptions &options,
                    const std::atomic<bool> *cancel = nullptr, const Source &source = {});

// Whether two windows were made by the same X client: their ids share the client's resource base.
bool sameClient(quint32 window, quint32 other, quint32 resourceIdMask);

// Which of the owner's targets a read takes, and the name each is kept under, in the owner's
// order; public for the tests and the fuzz target.
QList<std::pair<QByteArray, QString>> chooseTargets(const QList<QByteArray> &targets, bool textOnly);

} // namespace X11ClipboardReader
