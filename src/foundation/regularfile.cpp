#include "regularfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Bytes read per call; the file is read whole either way.
constexpr size_t readChunk = 64 * 1024;
} // namespace

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes, bool *tooLarge, qint64 *size)
{
    if (tooLarge)
        *tooLarge = false;
    // Opened without blocking, so a FIFO without a writer returns at once; the type is checked
    // on the open descriptor, so the file cannot be swapped between check and read.
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto over = [&](qint64 bytes) {
        if (tooLarge)
            *tooLarge = true;
        if (size)
            *size = bytes;
        ::close(fd);
        return std::nullopt;
    };
    if (info.st_size > maxBytes)
        return over(qint64(info.st_size));
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char buffer[readChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
        if (bytes.size() > maxBytes) // grew while read
            return over(bytes.size());
    }
    ::close(fd);
    return bytes;
}
