#pragma once

#include <QByteArray>
#include <QString>

// Text of a PDF document, page by page through poppler, pages joined without separator. "" for
// bytes that do not open as a PDF (damaged, or locked by a password). Safe to call from any thread.
namespace PDFHandler {
QString extractText(const QByteArray &data);
}
