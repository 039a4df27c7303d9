// quillwright-pdftext: reads a PDF from standard input and writes its text page by page to standard
// output (see PdfExtraction::Protocol), within the address space given as its one argument.
#include "core/pdfextraction.h"
#include "pdf/pdfhandler.h"

#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Writes every byte to standard output, looping because a write may take fewer bytes than asked:
// of 16 bytes, a write that takes 10 leaves 6 for the next round. A signal before any byte (EINTR)
// retries; any other failure, or a write of zero bytes, returns false.
bool writeAll(const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Four bytes in the machine's own byte order, as the protocol asks for the page count and for each
// page's length.
bool writeNumber(quint32 number)
{
    return writeAll(reinterpret_cast<const char *>(&number), sizeof number);
}

// Reads standard input to its end in 64 KiB chunks; a read error, or input that would grow past
// Limits::pdfFileBytes, gives nothing, which main reports as bad input.
std::optional<QByteArray> readInput()
{
    QByteArray data;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t read = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            return data;
        if (data.size() + read > Limits::pdfFileBytes)
            return std::nullopt;
        data.append(chunk, read);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace PdfExtraction::Protocol;
    if (argc != 2)
        return exitBadInput;
    // The bound comes first, before any byte of the document is looked at.
    const unsigned long long memory = std::strtoull(argv[1], nullptr, 10);
    // Soft and hard limit are the same, so the process cannot raise its address space again. A
    // missing or non-numeric argument parses as 0 and is refused. No core file is written on a
    // crash.
    const struct rlimit addressSpace = {memory, memory};
    const struct rlimit noCore = {0, 0};
    if (memory == 0 || ::setrlimit(RLIMIT_AS, &addressSpace) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0)
        return exitBadInput;

    try {
        const std::optional<QByteArray> data = readInput();
        if (!data)
            return exitBadInput;
        bool written = true;
        const bool opened = PDFHandler::readPages(
            *data, [&written](int pages) { written = written && writeNumber(quint32(pages)); },
            [&written](const QByteArray &utf8) {
                written =
                    written && writeNumber(quint32(utf8.size())) && writeAll(utf8.constData(), size_t(utf8.size()));
            });
        if (!opened)
            return exitUnreadable;
        return written ? exitComplete : exitBadInput;
    } catch (const std::bad_alloc &) {
        return exitOutOfMemory;
    }
}
