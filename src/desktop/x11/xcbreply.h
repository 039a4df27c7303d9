#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// Small helpers for the xcb connections of the clipboard code and the single-instance check: xcb
// hands replies back in memory the caller frees, and errors back as values.
namespace Xcb {

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> owned(T *reply)
{
    return Reply<T>(reply, &std::free);
}

// The atom of `name`, interned if new; XCB_NONE when the server did not answer.
inline xcb_atom_t internAtom(xcb_connection_t *connection, QByteArrayView name)
{
    auto reply = owned(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// The name of `atom`; empty when it has none.
inline QByteArray atomName(xcb_connection_t *connection, xcb_atom_t atom)
{
    auto reply = owned(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply)
        return {};
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

} // namespace Xcb
