#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

struct PasteboardContent;

// Readers of the clipboard's media, each by its formats in a fixed order of preference, over a
// content read before. Files named on the clipboard are read here: call them off the UI thread.
// A file or data over its size limit is skipped with an "Error: …" log line naming the limit.
namespace PasteboardReaders {

// Gathers, while it lives, the limit lines the readers print on its thread, without the "Error: "
// in front: what was left out and why, for the window that shows the capture.
class LimitNotices final
{
public:
    LimitNotices();
    ~LimitNotices();
    LimitNotices(const LimitNotices &) = delete;
    LimitNotices &operator=(const LimitNotices &) = delete;
    const QStringList &lines() const { return m_lines; }
    void add(const QString &line) { m_lines.append(line); }

private:
    QStringList m_lines;
    LimitNotices *m_outer;
};

// A PDF file named on the clipboard (extension "pdf" in any case), else PDF data on it.
std::optional<QByteArray> readPDFData(const PasteboardContent &content);
// Video data on the clipboard (MP4, QuickTime, AVI, any other video), else a video file named on it
// whose extension is one of VideoHandler::supportedExtensions().
std::optional<QByteArray> readVideoData(const PasteboardContent &content);
// Image data on the clipboard: PNG, JPEG, TIFF, GIF, then any other image type.
std::optional<QByteArray> readImageData(const PasteboardContent &content);

} // namespace PasteboardReaders
