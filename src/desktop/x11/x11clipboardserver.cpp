/*
 * Serves the CLIPBOARD selection from a hidden window on an xcb connection that one worker thread
 * owns. The public offer, clear, hasManager and handToManager calls reach it as tasks through
 * call(), each waited for a bounded time, while content() and waitUntilDone() read shared state
 * under a mutex. The loop answers selection requests, sends large answers in INCR pieces as
 * requestors delete the property, and drops idle transfers. Once the clipboard is unowned with no
 * transfer left, waitUntilDone() returns.
 */
#include "x11clipboardserver.h"

#include "foundation/limits.h"
#include "xcbreply.h"

#include <QElapsedTimer>
#include <QHash>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Answers above this size go in INCR pieces of this size.
constexpr qsizetype pieceBytes = 256 * 1024;

using Xcb::owned;
using Xcb::Reply;

} // namespace

class X11ClipboardServer::Worker
{
public:
    Worker(const QByteArray &displayName, Handlers handlers)
        : m_handlers(std::move(handlers))
    {
        int screenNumber = 0;
        m_connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // On any failure below, m_valid stays false and no thread starts, so call() answers
        // nothing at once.
        if (xcb_connection_has_error(m_connection) || m_wake < 0)
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem)
            return;
        m_clientMask = xcb_get_setup(m_connection)->resource_id_mask;
        const uint32_t maxRequest = xcb_get_maximum_request_length(m_connection);
        // The maximum request length counts 4-byte units, and 1024 bytes are kept for the request
        // header. With 65535 units that is 262140 - 1024 = 261116 bytes, below pieceBytes, so
        // pieces shrink to that.
        m_pieceBytes = std::min<qsizetype>(pieceBytes, qsizetype(maxRequest) * 4 - 1024);
        m_clipboard = atom("CLIPBOARD");
        m_manager = atom("CLIPBOARD_MANAGER");
        m_saveTargets = atom("SAVE_TARGETS");
        m_targets = atom("TARGETS");
        m_multiple = atom("MULTIPLE");
        m_timestamp = atom("TIMESTAMP");
        m_incr = atom("INCR");
        m_clock = atom("_QUILLWRIGHT_CLOCK");
        m_saveProperty = atom("_QUILLWRIGHT_SAVE");
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // This input-only window owns the clipboard and is the requestor of handToManager(); its
        // PropertyChange mask brings serverTime() the notify that carries the server's clock.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_flush(m_connection);
        m_valid = true;
        m_thread = std::thread([this] { loop(); });
    }

    ~Worker()
    {
        if (m_thread.joinable()) {
            // The stop task queues behind any task already posted, and runTasks() drains the whole
            // queue before loop() checks m_stop.
            post([this] { m_stop = true; });
            m_thread.join();
        }
        if (m_wake >= 0)
            ::close(m_wake);
        xcb_disconnect(m_connection);
    }

    bool isValid() const { return m_valid; }
    quint32 clientMask() const { return m_clientMask; }

    // Runs `task` on the server's thread and waits at most `timeout` for its result.
    template<typename T>
    std::optional<T> call(std::function<T()> task, std::chrono::milliseconds timeout)
    {
        if (!m_valid)
            return std::nullopt;
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> result = promise->get_future();
        // The promise is shared with the queued task, so a task that runs after the wait gave up
        // still has a place for its result, and it still takes effect.
        post([promise, task = std::move(task)] { promise->set_value(task()); });
        if (result.wait_for(timeout) != std::future_status::ready)
            return std::nullopt;
        return result.get();
    }

    bool offer(SelectionTargets targets)
    {
        // Runs on the worker thread through call(); the accepted time becomes m_ownedSince,
        // against which requests and clear events are judged.
        const std::optional<xcb_timestamp_t> time = setOwner(m_window);
        if (!time)
            return false;
        setOwned(true, *time, std::move(targets));
        return true;
    }

    bool clear()
    {
        // The content is dropped even when the X server did not take the change; the result only
        // tells whether it did.
        const std::optional<xcb_timestamp_t> time = setOwner(XCB_NONE);
        if (m_owned)
            setOwned(false, 0, {});
        return time.has_value();
    }
    std::optional<SelectionTargets> content() const
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_owned)
            return std::nullopt;
        return m_content;
    }

    bool hasManager() { return owner(m_manager) != XCB_NONE; }

    bool handToManager(std::chrono::milliseconds timeout)
    {
        // Only content we own can be handed over, and only while a manager holds its selection.
        if (!m_owned || owner(m_manager) == XCB_NONE)
            return false;
        QList<xcb_atom_t> names;
        for (const SelectionTarget &answer : std::as_const(m_content.answers))
            names.append(atom(answer.name));
        // The list names the answered targets as 32-bit atoms on our window; offered targets
        // without an answer are left out.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_saveProperty, XCB_ATOM_ATOM, 32,
                            uint32_t(names.size()), names.constData());
        xcb_convert_selection(m_connection, m_window, m_manager, m_saveTargets, m_saveProperty, m_ownedSince);
        xcb_flush(m_connection);
        // The manager reads every target from us before it answers.
        Reply<xcb_generic_event_t> answer = waitFor(
            [this](const xcb_generic_event_t &event) {
                // Every other event, above all the manager's own requests for our targets, is
                // answered by waitFor() meanwhile.
                if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                    return false;
                const auto &notify = reinterpret_cast<const xcb_selection_notify_event_t &>(event);
                return notify.requestor == m_window && notify.selection == m_manager;
            },
            timeout.count());
        return answer && reinterpret_cast<const xcb_selection_notify_event_t *>(answer.get())->property != XCB_NONE;
    }

    void waitUntilDone()
    {
        std::unique_lock lock(m_stateMutex);
        // m_done starts true, so this returns at once when nothing was offered or the offer
        // failed.
        m_doneChanged.wait(lock, [this] { return m_done; });
    }

private:
    // One INCR answer in progress, found again by requestor and property when the reader deletes
    // that property; its bytes are held by value, so a later offer or clear leaves it whole.
    struct Transfer
    {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        quint8 format;
        QByteArray name;
        QByteArray bytes;
        qsizetype sent = 0;
        QElapsedTimer idle;
    };

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_tasksMutex);
            m_tasks.push_back(std::move(task));
        }
        // Adding one to the eventfd counter makes it readable and wakes the poll in loop().
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }

    void runTasks()
    {
        uint64_t count = 0;
        // Resets the counter before draining, so a post() during the drain wakes the next poll.
        [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_tasksMutex);
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    void loop()
    {
        for (;;) {
            runTasks();
            if (m_stop)
                return;
            while (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection))
                handle(*owned(raw));
            dropIdleTransfers();
            updateDone();
            if (xcb_connection_has_error(m_connection)) {
                // The clipboard counts as lost and every transfer as ended, so done becomes true
                // and waitUntilDone() returns.
                if (m_owned) {
                    setOwned(false, 0, {});
                    if (m_handlers.lost)
                        m_handlers.lost();
                }
                m_transfers.clear();
                updateDone();
                // Nothing more can be served; only the tasks are run, to their failure.
                pollfd wake{m_wake, POLLIN, 0};
                ::poll(&wake, 1, -1);
                // Tasks that need the server then fail, since every request on a broken connection
                // gives nothing.
                continue;
            }
            // While transfers run, the poll wakes at least each second so dropIdleTransfers() sees
            // them age; with none it sleeps until the server or a post() wakes it.
            pollfd descriptors[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(descriptors, 2, m_transfers.empty() ? -1 : 1000);
        }
    }

    void updateDone()
    {
        std::lock_guard lock(m_stateMutex);
        // Done means unowned with no INCR transfer left; waiters are woken only when that changes.
        const bool done = !m_owned && m_transfers.empty();
        if (done != m_done) {
            m_done = done;
            m_doneChanged.notify_all();
        }
    }

    void setOwned(bool owns, xcb_timestamp_t time, SelectionTargets content)
    {
        std::lock_guard lock(m_stateMutex);
        m_owned = owns;
        m_ownedSince = time;
        m_content = std::move(content);
        m_done = !m_owned && m_transfers.empty();
        m_doneChanged.notify_all();
    }

    // Waits for an event that `matches`, answering every other one meanwhile; nothing after
    // `timeoutMs` or when the connection broke.
    template<typename Match>
    Reply<xcb_generic_event_t> waitFor(Match matches, qint64 timeoutMs)
    {
        // Events that do not match go through handle(), so requests are still served and INCR
        // pieces still sent while a task waits here.
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection)) {
                auto event = owned(raw);
                if (matches(*event))
                    return event;
                handle(*event);
            }
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || xcb_connection_has_error(m_connection))
                return owned<xcb_generic_event_t>(nullptr);
            pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, int(std::min<qint64>(left, 100)));
        }
    }

    // Makes `newOwner` the clipboard's owner; the time of the change when the X server took it.
    // While the clipboard is still as our last change left it, that change's time is used again:
    // a paste target then goes on with requests and a copy of its own timed by the keys of our
    // paste (after its own dialog, say), which a newer time of ours would make the X server refuse.
    std::optional<xcb_timestamp_t> setOwner(xcb_window_t newOwner)
    {
        // The first pass reuses m_lastChange when there is one. If our last change was at 5000 and
        // another client took the clipboard at 6000, the set at 5000 is refused, the time is
        // reset, and the second pass uses a fresh serverTime() such as 6500.
        for (const bool again : {true, false}) {
            const std::optional<xcb_timestamp_t> time = again && m_lastChange ? m_lastChange : serverTime();
            if (!time)
                return std::nullopt;
            xcb_set_selection_owner(m_connection, newOwner, m_clipboard, *time);
            // xcb_set_selection_owner has no reply, so only a query of the owner shows whether the
            // X server took the change.
            if (owner(m_clipboard) == newOwner) {
                m_lastChange = *time;
                return time;
            }
            if (!again || !m_lastChange)
                break;
            m_lastChange.reset(); // another client changed it since: a time of now
        }
        return std::nullopt;
    }

    // The X server's clock now: the time of a change to a property of our own window.
    std::optional<xcb_timestamp_t> serverTime()
    {
        // Appending nothing leaves the property unchanged but still makes the X server send a
        // PropertyNotify stamped with its current time.
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_clock, XCB_ATOM_INTEGER, 8, 0, nullptr);
        xcb_flush(m_connection);
        Reply<xcb_generic_event_t> event = waitFor(
            [this](const xcb_generic_event_t &candidate) {
                if ((candidate.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto &notify = reinterpret_cast<const xcb_property_notify_event_t &>(candidate);
                return notify.window == m_window && notify.atom == m_clock;
            },
            2000);
        // No notify within 2 seconds, or a broken connection, gives no time, and setOwner() then
        // gives up.
        if (!event)
            return std::nullopt;
        return reinterpret_cast<const xcb_property_notify_event_t *>(event.get())->time;
    }

    xcb_window_t owner(xcb_atom_t selection)
    {
        auto reply = owned(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
        return reply ? reply->owner : XCB_NONE;
    }

    xcb_atom_t atom(const QByteArray &name)
    {
        // Both caches are filled together, so a name looked up once never goes to the server again
        // in either direction.
        if (const auto found = m_atoms.constFind(name); found != m_atoms.constEnd())
            return *found;
        const xcb_atom_t value = Xcb::internAtom(m_connection, name);
        if (value != XCB_NONE) {
            m_atoms.insert(name, value);
            m_names.insert(value, name);
        }
        return value;
    }

    QByteArray name(xcb_atom_t value)
    {
        if (const auto found = m_names.constFind(value); found != m_names.constEnd())
            return *found;
        QByteArray result = Xcb::atomName(m_connection, value);
        if (result.isEmpty())
            return {};
        m_atoms.insert(result, value);
        m_names.insert(value, result);
        return result;
    }

    void handle(const xcb_generic_event_t &event)
    {
        // Masking with 0x7f clears the bit that marks events sent by another client, so those are
        // handled like the server's.
        switch (event.response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            answerRequest(reinterpret_cast<const xcb_selection_request_event_t &>(event));
            break;
        case XCB_SELECTION_CLEAR: {
            const auto &clear = reinterpret_cast<const xcb_selection_clear_event_t &>(event);
            // One of our own changes (a clear before an offer, at the same time) may still be on its
            // way: only the X server knows whether we lost the clipboard.
            if (clear.selection == m_clipboard && m_owned && clear.time >= m_ownedSince
                && owner(m_clipboard) != m_window) {
                m_lastChange.reset();
                setOwned(false, 0, {});
                if (m_handlers.lost)
                    m_handlers.lost();
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto &notify = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            // A requestor deleting a property is how INCR asks for the next piece; sendNextPiece()
            // ignores deletions that match no transfer.
            if (notify.state == XCB_PROPERTY_DELETE)
                sendNextPiece(notify.window, notify.atom);
            break;
        }
        default:
            break; // errors of requests to windows that went away, and the like
        }
    }

    void answerRequest(const xcb_selection_request_event_t &request)
    {
        // Starts as a refusal: property stays None unless the answer below succeeds, and the
        // notify is sent either way.
        xcb_selection_notify_event_t notify = {};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_NONE;
        // Requests timed before our current ownership began are refused; CurrentTime is always
        // taken.
        const bool current = request.time == XCB_CURRENT_TIME || request.time >= m_ownedSince;
        if (request.selection == m_clipboard && m_owned && current) {
            // A client of before ICCCM 2 names no property: the target is used.
            const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
            if (request.target == m_multiple ? answerMultiple(request.requestor, property)
                                             : answer(request.requestor, request.target, property))
                notify.property = property;
        }
        // An empty event mask sends the notify to the client that created the requestor window.
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notify));
        xcb_flush(m_connection);
    }

    bool answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property)
    {
        // Our three protocol targets come first, then offered names, then answered ones, each atom
        // once: offered {UTF8_STRING, text/plain} gives TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING,
        // text/plain.
        if (target == m_targets) {
            QList<xcb_atom_t> atoms;
            for (const xcb_atom_t own : {m_targets, m_timestamp, m_multiple})
                atoms.append(own);
            for (const QByteArray &offered : std::as_const(m_content.offered)) {
                const xcb_atom_t value = atom(offered);
                if (value != XCB_NONE && !atoms.contains(value))
                    atoms.append(value);
            }
            for (const SelectionTarget &data : std::as_const(m_content.answers)) {
                const xcb_atom_t value = atom(data.name);
                if (value != XCB_NONE && !atoms.contains(value))
                    atoms.append(value);
            }
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.constData());
            return true;
        }
        if (target == m_timestamp) {
            const uint32_t time = m_ownedSince;
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                &time);
            return true;
        }
        // Any other target needs an answer stored under its name, with a type the server can
        // intern; otherwise the request is refused.
        const SelectionTarget *data = m_content.answer(name(target));
        if (!data)
            return false;
        const xcb_atom_t type = atom(data->type);
        if (type == XCB_NONE)
            return false;
        const int unit = data->format / 8;
        // Up to m_pieceBytes, the whole answer goes in one property and counts as served at once.
        if (data->bytes.size() <= m_pieceBytes) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, type, data->format,
                                uint32_t(data->bytes.size() / unit), data->bytes.constData());
            if (m_handlers.served)
                m_handlers.served({requestor, data->name});
            return true;
        }
        if (m_transfers.size() >= Limits::clipboardTransfers)
            return false;
        // INCR: the size first; each deletion of the property by the reader asks for the next piece.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Selecting PropertyChange on the requestor's window for this connection brings the
        // deletions that drive sendNextPiece().
        xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, &events);
        // The INCR value is a lower bound of the size, clamped to what 32 bits hold.
        const uint32_t size = uint32_t(std::min<qsizetype>(data->bytes.size(), UINT32_MAX));
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_incr, 32, 1, &size);
        // sent is 0: the first piece goes only when the requestor deletes this INCR property.
        Transfer transfer{requestor, property, type, data->format, data->name, data->bytes, 0, {}};
        transfer.idle.start();
        m_transfers.push_back(std::move(transfer));
        return true;
    }

    bool answerMultiple(xcb_window_t requestor, xcb_atom_t property)
    {
        auto reply = owned(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr));
        // The property must hold 32-bit atom pairs, else the whole request is refused; at most
        // 4096 units, 2048 pairs, are read.
        if (!reply || reply->format != 32)
            return false;
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        QList<xcb_atom_t> pairs(count);
        std::memcpy(pairs.data(), xcb_get_property_value(reply.get()), size_t(count) * 4);
        for (int i = 0; i + 1 < count; i += 2) {
            const xcb_atom_t target = pairs[i];
            // A nested MULTIPLE, a pair without a property or a refused target gets None in its
            // property slot; the request as a whole still succeeds.
            if (target == m_multiple || pairs[i + 1] == XCB_NONE || !answer(requestor, target, pairs[i + 1]))
                pairs[i + 1] = XCB_NONE;
        }
        // The pair list goes back with its original type, now telling the requestor which
        // conversions failed.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, reply->type, 32, uint32_t(count),
                            pairs.constData());
        return true;
    }

    void sendNextPiece(xcb_window_t window, xcb_atom_t property)
    {
        for (auto transfer = m_transfers.begin(); transfer != m_transfers.end(); ++transfer) {
            if (transfer->requestor != window || transfer->property != property)
                continue;
            const int unit = transfer->format / 8;
            // Pieces are cut to a multiple of 4 so every format divides them evenly: 600000 bytes
            // in pieces of 262144 go as 262144, 262144 and 75712, then 0.
            const qsizetype length = std::min(m_pieceBytes - m_pieceBytes % 4, transfer->bytes.size() - transfer->sent);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, transfer->type, transfer->format,
                                uint32_t(length / unit), transfer->bytes.constData() + transfer->sent);
            transfer->idle.restart();
            if (length == 0) {
                // The empty piece ends the transfer.
                if (m_handlers.served)
                    m_handlers.served({window, transfer->name});
                m_transfers.erase(transfer);
                stopWatching(window);
            } else {
                transfer->sent += length;
            }
            xcb_flush(m_connection);
            // One deletion sends one piece; returning right after the erase keeps the invalidated
            // iterator out of use.
            return;
        }
    }

    void dropIdleTransfers()
    {
        for (auto transfer = m_transfers.begin(); transfer != m_transfers.end();) {
            if (transfer->idle.elapsed() < Limits::clipboardTransferIdle.count()) {
                ++transfer;
                continue;
            }
            const xcb_window_t window = transfer->requestor;
            transfer = m_transfers.erase(transfer);
            stopWatching(window);
        }
    }

    void stopWatching(xcb_window_t window)
    {
        for (const Transfer &other : m_transfers) {
            if (other.requestor == window)
                return;
        }
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &none);
        xcb_flush(m_connection);
    }

    Handlers m_handlers;
    xcb_connection_t *m_connection = nullptr;
    int m_wake = -1;
    bool m_valid = false;
    std::thread m_thread;
    std::mutex m_tasksMutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_stop = false;

    quint32 m_clientMask = 0;
    // Bytes per piece, and the largest answer sent in one property, set from the server's request
    // limit.
    qsizetype m_pieceBytes = pieceBytes;
    xcb_window_t m_window = XCB_NONE;
    // The time of our last change of the clipboard's owner, while nobody else has changed it.
    std::optional<xcb_timestamp_t> m_lastChange;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_manager = XCB_NONE;
    xcb_atom_t m_saveTargets = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_multiple = XCB_NONE;
    xcb_atom_t m_timestamp = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_clock = XCB_NONE;
    xcb_atom_t m_saveProperty = XCB_NONE;
    QHash<QByteArray, xcb_atom_t> m_atoms;
    QHash<xcb_atom_t, QByteArray> m_names;
    std::vector<Transfer> m_transfers;

    // Written on the server's thread; read by content() and waitUntilDone() elsewhere.
    mutable std::mutex m_stateMutex;
    std::condition_variable m_doneChanged;
    bool m_owned = false;
    // True when nothing is owned and no transfer runs, including before any offer.
    bool m_done = true;
    xcb_timestamp_t m_ownedSince = 0;
    SelectionTargets m_content;
};

X11ClipboardServer::X11ClipboardServer(const QByteArray &displayName, Handlers handlers)
    : m_worker(std::make_unique<Worker>(displayName, std::move(handlers)))
{}

X11ClipboardServer::~X11ClipboardServer() = default;

bool X11ClipboardServer::isValid() const
{
    return m_worker->isValid();
}

bool X11ClipboardServer::offer(SelectionTargets targets, std::chrono::milliseconds timeout)
{
    Worker *worker = m_worker.get();
    // A time-out or an invalid server reads as false.
    return m_worker
        ->call<bool>([worker, targets = std::move(targets)]() mutable { return worker->offer(std::move(targets)); },
                     timeout)
        .value_or(false);
}

bool X11ClipboardServer::clear(std::chrono::milliseconds timeout)
{
    Worker *worker = m_worker.get();
    return m_worker->call<bool>([worker] { return worker->clear(); }, timeout).value_or(false);
}

std::optional<SelectionTargets> X11ClipboardServer::content() const
{
    return m_worker->content();
}

// With a timeout of 4000 ms the worker waits up to 4000 ms for the manager and the caller up to
// 5000 ms for the task.
bool X11ClipboardServer::handToManager(std::chrono::milliseconds timeout)
{
    Worker *worker = m_worker.get();
    // The worker gives up at `timeout`; the wait here allows for the request to reach it.
    return m_worker->call<bool>([worker, timeout] { return worker->handToManager(timeout); }, timeout + timeout / 4)
        .value_or(false);
}

bool X11ClipboardServer::hasManager() const
{
    Worker *worker = m_worker.get();
    return m_worker->call<bool>([worker] { return worker->hasManager(); }, std::chrono::seconds(2)).value_or(false);
}

void X11ClipboardServer::waitUntilDone()
{
    if (m_worker->isValid())
        m_worker->waitUntilDone();
}

bool X11ClipboardServer::sameClient(quint32 window, quint32 other) const
{
    const quint32 mask = m_worker->clientMask();
    // Window id 0 matches nothing; with a mask of 0x001FFFFF, ids 0x04200005 and 0x0420A001 share
    // the base 0x04200000.
    return window != 0 && other != 0 && (window & ~mask) == (other & ~mask);
}
