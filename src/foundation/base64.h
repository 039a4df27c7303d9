#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Standard base64 (RFC 4648, with padding, no line breaks), written for bulk media: Qt's own
// decoder is tolerant and slow, and building large request bodies needs encoding straight into a
// buffer the caller owns.
namespace Base64 {

// Length of the encoded text of `size` bytes.
qsizetype encodedSize(qsizetype size);

// Writes the encoded text of `in` to `out`, which must hold encodedSize(in.size()) bytes.
// Returns the position after the last byte written.
char *encodeInto(QByteArrayView in, char *out);

QByteArray encode(QByteArrayView in);

// Decodes strictly: only the standard alphabet, a length that is a multiple of four and at most
// two '=' at the very end. Any other text (white space included) gives nothing.
std::optional<QByteArray> decode(QByteArrayView text);

} // namespace Base64
