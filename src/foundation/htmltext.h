#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The plain text of an HTML page, as a browser would show it, read as UTF-8: script, style,
// noscript, template and head are dropped, blocks end with line breaks, table cells are separated
// by tabs and white space collapses. Nothing when the bytes cannot be parsed at all. Safe to call
// from any thread.
namespace HtmlText {
std::optional<QString> toPlainText(const QByteArray &html);
}
