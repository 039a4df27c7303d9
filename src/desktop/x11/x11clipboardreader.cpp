#include "x11clipboardreader.h"

#include "foundation/limits.h"
#include "xcbreply.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cstring>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString utf8TextType = u"text/plain;charset=utf-8"_s;
const QString plainTextType = u"text/plain"_s;
// How long one wait for the server looks before it checks the cancel flag again.
constexpr int pollSliceMs = 50;
// 32-bit units asked for per property request (4 MiB); a larger property is read in pieces.
constexpr uint32_t propertyPiece = 1024 * 1024;

using Xcb::owned;
using Xcb::Reply;

// xcb hands errors back as values, so a bad atom or a vanished window never ends the process (as
// Xlib's default error handler would) and no process-wide handler is touched from this thread.
class Reader
{
public:
    Reader(xcb_connection_t *connection, xcb_window_t root, const Pasteboard::ReadOptions &options,
           const std::atomic<bool> *cancel, const X11ClipboardReader::Source &source)
        : m_connection(connection)
        , m_options(options)
        , m_cancel(cancel)
        , m_sameClientAs(source.sameClientAs)
    {
        m_timer.start();
        m_clipboard = intern(source.selection.constData());
        m_targets = intern("TARGETS");
        m_incr = intern("INCR");
        m_property = intern("QUILLWRIGHT_CLIPBOARD");
        m_window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }
    ~Reader()
    {
        if (!m_released) {
            xcb_destroy_window(m_connection, m_window);
            xcb_flush(m_connection);
        }
    }

    // True when a transfer was left unfinished (time or size limit): the owner still writes to
    // our window, and must find it there.
    bool transferPending() const { return m_pending; }
    // Hands the window over to the caller (see lingerAndDrain).
    xcb_window_t release()
    {
        m_released = true;
        return m_window;
    }
    xcb_atom_t property() const { return m_property; }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    PasteboardRead run()
    {
        PasteboardRead result;
        auto owner = owned(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
        if (!owner) {
            result.status = PasteboardReadStatus::failed;
            return result;
        }
        if (owner->owner == XCB_NONE)
            return result; // nobody holds the clipboard: it is empty
        if (m_sameClientAs != 0
            && !X11ClipboardReader::sameClient(owner->owner, m_sameClientAs,
                                               xcb_get_setup(m_connection)->resource_id_mask))
            return result; // another application holds it
        QByteArray targetList;
        xcb_atom_t type = XCB_NONE;
        quint8 format = 32;
        result.status = convert(m_targets, targetList, type, format, 64 * 1024);
        if (!result.isComplete())
            return result;
        if (targetList.size() < 4) {
            result.status = PasteboardReadStatus::failed;
            return result;
        }
        QList<QByteArray> names;
        QList<xcb_atom_t> atoms;
        for (qsizetype i = 0; i + 4 <= targetList.size(); i += 4) {
            xcb_atom_t atom = 0;
            memcpy(&atom, targetList.constData() + i, 4);
            const QByteArray name = atomName(atom);
            if (name.isEmpty() || names.contains(name))
                continue;
            names.append(name);
            atoms.append(atom);
        }
        if (m_options.textOnly) {
            const QList<std::pair<QByteArray, QString>> chosen = X11ClipboardReader::chooseTargets(names, true);
            for (const auto &[target, mimeType] : chosen) {
                QByteArray bytes;
                quint8 format = 8;
                const PasteboardReadStatus status =
                    convert(atoms[names.indexOf(target)], bytes, type, format, m_options.maxBytes);
                if (status == PasteboardReadStatus::failed)
                    continue; // the owner refused this one target: it holds nothing in it
                if (status != PasteboardReadStatus::complete) {
                    result.status = status;
                    return result;
                }
                if (target == "STRING")
                    bytes = QString::fromLatin1(bytes).toUtf8();
                result.content.formats.append({mimeType, std::move(bytes)});
            }
            return result;
        }
        // Every target, as the owner answers it: that is what is served again.
        SelectionTargets &targets = result.content.targets;
        targets.offered = names;
        qint64 total = 0;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (SelectionTargets::isAnsweredByOwner(names[i]))
                continue;
            SelectionTarget answer{names[i], {}, 8, {}};
            const PasteboardReadStatus status =
                convert(atoms[i], answer.bytes, type, answer.format, m_options.maxBytes - total);
            if (status == PasteboardReadStatus::failed)
                continue; // the owner refused this one target: it holds nothing in it
            if (status != PasteboardReadStatus::complete) {
                result.status = status;
                result.content = {};
                return result;
            }
            answer.type = atomName(type);
            if (answer.type.isEmpty())
                continue;
            // The same text under several names is held once.
            bool shared = false;
            for (const SelectionTarget &earlier : std::as_const(targets.answers)) {
                if (earlier.bytes == answer.bytes) {
                    answer.bytes = earlier.bytes;
                    shared = true;
                    break;
                }
            }
            if (!shared)
                total += answer.bytes.size();
            targets.answers.append(std::move(answer));
        }
        result.content.formats = X11ClipboardReader::formatsOf(targets);
        return result;
    }

private:
    xcb_atom_t intern(const char *name) { return Xcb::internAtom(m_connection, name); }

    QByteArray atomName(xcb_atom_t atom) { return Xcb::atomName(m_connection, atom); }

    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }

    // Waits for an event that `matches`; nothing at the time limit, on cancel or when the
    // connection broke.
    template<typename Match>
    Reply<xcb_generic_event_t> waitFor(Match matches)
    {
        for (;;) {
            while (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection)) {
                auto event = owned(raw);
                if (matches(*event))
                    return event;
            }
            const qint64 left = m_options.timeout.count() - m_timer.elapsed();
            if (left <= 0 || cancelled() || xcb_connection_has_error(m_connection))
                return owned<xcb_generic_event_t>(nullptr);
            pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, int(std::min<qint64>(left, pollSliceMs)));
        }
    }

    // Reads and deletes our property; false when it is over `budget` bytes or cannot be read.
    bool takeProperty(QByteArray &bytes, xcb_atom_t &type, quint8 &format, qint64 budget)
    {
        bytes.clear();
        type = XCB_NONE;
        uint32_t offset = 0;
        for (;;) {
            auto reply =
                owned(xcb_get_property_reply(m_connection,
                                             xcb_get_property(m_connection, 0, m_window, m_property,
                                                              XCB_GET_PROPERTY_TYPE_ANY, offset, propertyPiece),
                                             nullptr));
            if (!reply)
                return false;
            type = reply->type;
            if (reply->type == XCB_NONE)
                break;
            format = reply->format;
            const int length = xcb_get_property_value_length(reply.get());
            if (bytes.size() + length > budget) {
                xcb_delete_property(m_connection, m_window, m_property);
                xcb_flush(m_connection);
                return false;
            }
            bytes.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
            if (reply->bytes_after == 0)
                break;
            offset += uint32_t(length) / 4;
        }
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_flush(m_connection);
        return true;
    }

    PasteboardReadStatus convert(xcb_atom_t target, QByteArray &bytes, xcb_atom_t &type, quint8 &format, qint64 budget)
    {
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        m_pending = true;
        xcb_flush(m_connection);
        auto answer = waitFor([this](const xcb_generic_event_t &event) {
            return (event.response_type & 0x7f) == XCB_SELECTION_NOTIFY
                && reinterpret_cast<const xcb_selection_notify_event_t &>(event).requestor == m_window;
        });
        if (!answer)
            return PasteboardReadStatus::timedOut;
        if (reinterpret_cast<const xcb_selection_notify_event_t *>(answer.get())->property == XCB_NONE) {
            m_pending = false;
            return PasteboardReadStatus::failed;
        }
        if (!takeProperty(bytes, type, format, budget))
            return PasteboardReadStatus::tooLarge;
        if (type != m_incr) {
            m_pending = false;
            return PasteboardReadStatus::complete;
        }

        // INCR: the first value is a lower bound of the size; then one property per piece, an
        // empty one at the end. Deleting each piece asks for the next.
        quint32 hint = 0;
        if (bytes.size() >= 4)
            memcpy(&hint, bytes.constData(), 4);
        if (hint > quint64(budget))
            return PasteboardReadStatus::tooLarge;
        bytes.clear();
        QByteArray piece;
        for (;;) {
            auto arrived = waitFor([this](const xcb_generic_event_t &event) {
                if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto &property = reinterpret_cast<const xcb_property_notify_event_t &>(event);
                return property.window == m_window && property.atom == m_property
                    && property.state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!arrived)
                return PasteboardReadStatus::timedOut;
            xcb_atom_t pieceType = XCB_NONE;
            if (!takeProperty(piece, pieceType, format, budget - bytes.size()))
                return PasteboardReadStatus::tooLarge;
            if (pieceType != XCB_NONE)
                type = pieceType;
            if (piece.isEmpty()) {
                m_pending = false;
                return PasteboardReadStatus::complete;
            }
            bytes.append(piece);
        }
    }

    xcb_connection_t *m_connection;
    Pasteboard::ReadOptions m_options;
    const std::atomic<bool> *m_cancel;
    xcb_window_t m_sameClientAs = XCB_NONE;
    QElapsedTimer m_timer;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
    bool m_pending = false;
    bool m_released = false;
};

// After a read gave up on a transfer, the owner may still answer it or go on sending INCR pieces.
// Owners such as xclip end (and the clipboard with them) on an error when the requestor's window
// is gone, and wait for every piece to be taken; so the window stays, and the pieces are taken and
// dropped, until the transfer ends or the owner stays quiet. Runs on a thread of its own, which
// owns the connection and closes it at the end.
void lingerAndDrain(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    std::thread([connection, window, property] {
        QElapsedTimer total;
        total.start();
        QElapsedTimer quiet;
        quiet.start();
        bool done = false;
        xcb_flush(connection);
        while (!done && quiet.elapsed() < Limits::abandonedTransferQuiet.count()
               && total.elapsed() < Limits::abandonedTransferLongest.count() && !xcb_connection_has_error(connection)) {
            pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&descriptor, 1, 100);
            while (xcb_generic_event_t *raw = xcb_poll_for_event(connection)) {
                auto event = owned(raw);
                const int kind = event->response_type & 0x7f;
                const bool answer = kind == XCB_SELECTION_NOTIFY
                    && reinterpret_cast<const xcb_selection_notify_event_t &>(*event).property != XCB_NONE;
                const bool piece = kind == XCB_PROPERTY_NOTIFY
                    && reinterpret_cast<const xcb_property_notify_event_t &>(*event).state == XCB_PROPERTY_NEW_VALUE;
                if (!answer && !piece)
                    continue;
                quiet.restart();
                auto reply = owned(xcb_get_property_reply(
                    connection,
                    xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                    nullptr));
                // An empty piece ends an INCR transfer; a plain answer ends its request.
                if (reply && piece && xcb_get_property_value_length(reply.get()) == 0)
                    done = true;
                xcb_flush(connection);
            }
        }
        xcb_destroy_window(connection, window);
        xcb_disconnect(connection);
    }).detach();
}

} // namespace

namespace X11ClipboardReader {

QList<std::pair<QByteArray, QString>> chooseTargets(const QList<QByteArray> &targets, bool textOnly)
{
    const bool hasUtf8 = targets.contains("UTF8_STRING");
    const bool hasUtf8Mime = targets.contains(utf8TextType.toLatin1());
    const bool hasPlain = targets.contains(plainTextType.toLatin1());
    if (textOnly) {
        // The owner's UTF-8 text first: GTK's "text/plain" carries CR LF line ends.
        for (const QByteArray &target :
             {QByteArray("UTF8_STRING"), utf8TextType.toLatin1(), plainTextType.toLatin1(), QByteArray("STRING")}) {
            if (targets.contains(target))
                return {{target, target == "STRING" || target == "text/plain" ? plainTextType : utf8TextType}};
        }
        return {};
    }
    QList<std::pair<QByteArray, QString>> chosen;
    QStringList names;
    for (const QByteArray &target : targets) {
        QString name;
        if (target == "UTF8_STRING") {
            if (!hasUtf8Mime)
                name = utf8TextType;
        } else if (target == "STRING") {
            if (!hasUtf8 && !hasUtf8Mime && !hasPlain)
                name = plainTextType;
        } else if (target.contains('/')) {
            // MIME types only: the rest are protocol targets (TARGETS, MULTIPLE, TIMESTAMP,
            // SAVE_TARGETS...) and the legacy text encodings (TEXT, COMPOUND_TEXT).
            name = QString::fromLatin1(target);
        }
        if (!name.isEmpty() && !names.contains(name)) {
            names.append(name);
            chosen.append({target, name});
        }
    }
    return chosen;
}

bool sameClient(quint32 window, quint32 other, quint32 resourceIdMask)
{
    return (window & ~resourceIdMask) == (other & ~resourceIdMask);
}

QList<std::pair<QString, QByteArray>> formatsOf(const SelectionTargets &targets)
{
    QList<QByteArray> names;
    for (const SelectionTarget &answer : targets.answers)
        names.append(answer.name);
    QList<std::pair<QString, QByteArray>> formats;
    for (const auto &[target, mimeType] : chooseTargets(names, false)) {
        const SelectionTarget *answer = targets.answer(target);
        formats.append({mimeType, target == "STRING" ? QString::fromLatin1(answer->bytes).toUtf8() : answer->bytes});
    }
    return formats;
}

PasteboardRead read(const QByteArray &displayName, const Pasteboard::ReadOptions &options,
                    const std::atomic<bool> *cancel, const Source &source)
{
    int screenNumber = 0;
    xcb_connection_t *connection =
        xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return {{}, PasteboardReadStatus::failed};
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return {{}, PasteboardReadStatus::failed};
    Reader reader(connection, screens.data->root, options, cancel, source);
    PasteboardRead result = reader.run();
    if (reader.transferPending()) {
        disconnect.dismiss();
        lingerAndDrain(connection, reader.release(), reader.property());
    }
    return result;
}

} // namespace X11ClipboardReader
