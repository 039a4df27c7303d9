#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a whole file, but only a regular one: a FIFO or device named on the clipboard must not
// block the app or stream forever. Nothing when the path is no regular file or cannot be read.
std::optional<QByteArray> readRegularFile(const QString &path);
