#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// One target of an X selection as its owner answered it: the same bytes, type and unit size can be
// served again, so a restored clipboard reads exactly as the user's own did.
struct SelectionTarget
{
    QByteArray name;   // the target ("UTF8_STRING", "COMPOUND_TEXT", "text/html", "image/png"...)
    QByteArray type;   // the type of the owner's answer ("UTF8_STRING", "ATOM", the MIME type...)
    quint8 format = 8; // bits per unit: 8, 16 or 32
    QByteArray bytes;  // units of format 32 are 32-bit values in this machine's byte order

    bool operator==(const SelectionTarget &other) const = default;
};

// Every target the owner of a selection offered, in its order, and the answer of each that holds
// data. The protocol's own targets (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS...) and those with a
// side effect (DELETE, INSERT_SELECTION...) are offered again but never read: their owner answers
// them itself.
struct SelectionTargets
{
    QList<QByteArray> offered;
    QList<SelectionTarget> answers;

    bool isEmpty() const { return offered.isEmpty() && answers.isEmpty(); }
    bool operator==(const SelectionTargets &other) const = default;
    const SelectionTarget *answer(const QByteArray &name) const;
    // The bytes held, counting a buffer shared by several targets once.
    qint64 byteCount() const;

    // Whether a target is answered by its owner itself (or changes the selection) and so is
    // never read from another owner.
    static bool isAnsweredByOwner(const QByteArray &name);

    // The form in which the content goes to a process of ours through a pipe, and back; parse
    // gives nothing for malformed input or one of more than `maxBytes` bytes of data.
    QByteArray serialize() const;
    static std::optional<SelectionTargets> parse(const QByteArray &data, qint64 maxBytes);
};
