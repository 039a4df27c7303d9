#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a whole file, but only a regular one of at most `maxBytes`: a FIFO or device named on the
// clipboard must not block the app or stream forever, and a huge file must not fill the memory.
// Nothing when the path is no regular file, cannot be read or is larger (then `tooLarge` is set
// and `size` holds its size).
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes, bool *tooLarge = nullptr,
                                          qint64 *size = nullptr);
