#pragma once

#include "foundation/limits.h"

#include <QByteArray>
#include <QString>

#include <chrono>

// PDF text extraction within a budget. A PDF can decompress into gigabytes, so its text is read by a
// separate process, quillwright-pdftext, limited in address space and time, which sends each page's
// text back as soon as it has it: when the budget runs out, the pages read before are kept. The
// child gets the bytes and nothing else: no environment, no open file of the app. Blocking: call it
// off the UI thread.
namespace PdfExtraction {

enum class Outcome {
    complete,    // every page read
    unreadable,  // the bytes do not open as a PDF (damaged, or locked by a password)
    timeLimit,   // the time budget ran out
    memoryLimit, // the child went over its memory budget
    textLimit,   // the text grew past the limit for captured text
    failed,      // the child could not start or ended otherwise
    aborted,     // abortAll() was called
};

struct Result
{
    Outcome outcome = Outcome::failed;
    QString text;
    int pagesRead = 0;
    int pages = 0;
    // The child's peak resident memory, for tests and measurements.
    qint64 childPeakKiB = 0;
};

struct Budget
{
    std::chrono::milliseconds time = Limits::pdfExtractionTime;
    qint64 memoryBytes = Limits::pdfExtractionMemoryBytes;
    qint64 textBytes = Limits::capturedTextBytes;
};

// quillwright-pdftext next to the application's executable.
QString defaultHelperPath();

Result extract(const QByteArray &data, const QString &helperPath, const Budget &budget = {});

// The "Error: …" line naming the limit or failure that cut the text short; "" for a complete or an
// unreadable document (whose text is "", as for any PDF that does not open) and an aborted one.
QString errorMessage(const Result &result, const Budget &budget = {});

// Ends every extraction under way and refuses new ones; for quitting, so no worker waits on a child.
void abortAll();

// What the parent and quillwright-pdftext say to each other. The child is started as
// `quillwright-pdftext <memory bytes>` with the PDF on its standard input; it writes the page count,
// then each page's UTF-8 text, each as a native-endian 32-bit length followed by the bytes (the count
// as a bare 32-bit number), and exits with one of these.
namespace Protocol {
inline constexpr int exitComplete = 0;
inline constexpr int exitUnreadable = 2;
inline constexpr int exitOutOfMemory = 3;
inline constexpr int exitBadInput = 4;
} // namespace Protocol

} // namespace PdfExtraction
