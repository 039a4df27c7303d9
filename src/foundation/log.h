#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

// The system's own lines: plain UTF-8 on standard output, one line per call, flushed at once so
// a reader of the pipe (a terminal, a test, a log collector) sees every line as it happens.
namespace Log {

void print(const QString &line);
// The same line given as UTF-8 in two pieces, written as they are: large lines (whole reply
// bodies) are neither widened to UTF-16 nor copied.
void printUtf8(QByteArrayView prefix, QByteArrayView text);

// Tests observe the printed lines through a sink; it is called in addition to standard output.
using Sink = std::function<void(const QString &)>;
void setSink(Sink sink);

} // namespace Log
