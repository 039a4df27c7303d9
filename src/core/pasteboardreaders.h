#pragma once

#include <QByteArray>

#include <optional>

class Pasteboard;

// Readers of the clipboard's media, each by its formats in a fixed order of preference.
namespace PasteboardReaders {

// A PDF file named on the clipboard (extension "pdf" in any case), else PDF data on it.
std::optional<QByteArray> readPDFData(const Pasteboard &pasteboard);
// Video data on the clipboard (MP4, QuickTime, AVI, any other video), else a video file named on it
// whose extension is one of VideoHandler::supportedExtensions().
std::optional<QByteArray> readVideoData(const Pasteboard &pasteboard);
// Image data on the clipboard: PNG, JPEG, TIFF, GIF, then any other image type.
std::optional<QByteArray> readImageData(const Pasteboard &pasteboard);

} // namespace PasteboardReaders
