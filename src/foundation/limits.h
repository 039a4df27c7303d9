#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// Every bound on outside input in one place: what is captured from the clipboard, files and web
// pages, what a provider may send back, and how long a request may take. Each limit is chosen from
// what the services accept and what a person can read; past one the user sees an error that names it.
namespace Limits {

// --- Replies of the language-model services ---

// The largest reply body read from a service. A Gemini reply carries its images inline as base64
// (a generated image is a few megabytes); text replies are far smaller.
inline constexpr qint64 kReplyBytes = 32 * 1024 * 1024;
// Image addresses named by one reply that are read for it: how many, how large each may be (the
// size Gemini accepts inline per request), and how long all of them together may take.
inline constexpr int kReplyImageUrls = 8;
inline constexpr qint64 kReplyImageUrlBytes = 20 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kReplyImageUrlTime{30'000};
// How long an exchange may go without any data moving before it fails.
inline constexpr std::chrono::milliseconds kRequestIdleTimeout{60'000};
// How long a whole request may take, from sending it to the last image read for its reply, however
// steadily data arrives.
inline constexpr std::chrono::milliseconds kRequestDeadline{180'000};

// --- Showing replies ---

// A reply is rendered as Markdown up to this many characters; a line under it says how much more there is, and
// the whole reply is still copied and exported. 256 K characters of reply Markdown (about a hundred screens) fill in
// in steps of a frame over 0.3 to 1 s and add 6 to 12 MB; every further megabyte would add seconds of steps and
// tens of megabytes, for text a person rather saves than reads in a popup.
inline constexpr qsizetype kMarkdownShownCharacters = 256 * 1024;

// --- The log ---

// A log line that prints a body prints at most this much of it and the number of bytes left out;
// one reply prints at most kLogBodyBudget bytes of its content over all its lines.
inline constexpr qsizetype kLogBodyBytes = 16 * 1024;
inline constexpr qsizetype kLogBodyBudget = 4 * kLogBodyBytes;

// --- Capture: the clipboard, copied files and web pages ---

inline constexpr qint64 kMiB = 1024 * 1024;
// A clipboard is put back after the simulated copy only when it was read whole within these: a
// larger one, or an owner that does not answer in time, is left alone and no copy is made.
inline constexpr qint64 kClipboardSaveBytes = 64 * kMiB;
inline constexpr std::chrono::milliseconds kClipboardReadTimeout{3000};
// Captured text (selection, clipboard text, page text, PDF text) and captured media files: about
// what a provider takes inline in one request (Gemini: 20 MB).
inline constexpr qint64 kCapturedTextBytes = 20 * kMiB;
inline constexpr qint64 kCapturedFileBytes = 20 * kMiB;
// A PDF file is read for its text only, so it may be larger than what is sent.
inline constexpr qint64 kPdfFileBytes = 200 * kMiB;
// PDF text is extracted in a separate process with at most this much address space and this much
// time; a document that decompresses into gigabytes stops there, and the text of the pages read
// before is kept. The window that opens waits for the text, so the time is a few seconds (poppler
// reads hundreds of ordinary pages in that time).
inline constexpr qint64 kPdfExtractionMemoryBytes = 1024 * kMiB;
inline constexpr std::chrono::milliseconds kPdfExtractionTime{5'000};
// A fetched web page's body.
inline constexpr qint64 kPageBytes = 20 * kMiB;
// Characters of the captured text that the placeholder window shows.
inline constexpr qsizetype kContentPreviewCharacters = 10'000;

// --- Images that replies name by address (the Markdown view) ---

// How many different images one reply loads; the others stay links to their addresses.
inline constexpr int kReplyImagesShown = 20;
// One image's download: its body, how long its transfer may stall, how many redirects it follows.
inline constexpr qint64 kReplyImageBytes = 32 * kMiB;
inline constexpr std::chrono::milliseconds kReplyImageTransferTimeout{30'000};
inline constexpr int kReplyImageRedirects = 5;
// Memory, in megabytes, an image may take while a format that cannot decode to a smaller size decodes
// it whole, so a small file cannot expand into gigabytes; decodes run at most two at a time.
inline constexpr int kReplyImageDecodeMegabytes = 256;
// What is kept of an image: decoded at the width it is shown at, at most this wide and this many
// pixels in all (about 8 MB of memory), whatever its own size.
inline constexpr int kReplyImageWidth = 1600;
inline constexpr qint64 kReplyImagePixels = 2'000'000;

// --- Custom prompts in the settings file ---

// The quick-actions panel holds at most this many custom prompts, each at most this many characters
// (a long instruction, far below a captured text). Stored prompts past either bound are left out of the
// panel with a notice and moved, as they are, to a file of their own beside the settings file.
inline constexpr qsizetype kCustomPrompts = 100;
inline constexpr qsizetype kCustomPromptCharacters = 10'000;

// The one human-readable size of the messages and log lines that name a size or a limit: "1.5 GB",
// "20 MB", "16 KB", "1000 bytes"; megabytes and kilobytes are rounded to the nearest whole one.
inline QString sizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    if (bytes >= 1024 * kMiB)
        return QString::number(double(bytes) / double(1024 * kMiB), 'f', 1) + QStringLiteral(" GB");
    if (bytes >= kMiB)
        return QString::number((bytes + kMiB / 2) / kMiB) + QStringLiteral(" MB");
    if (bytes >= kKiB)
        return QString::number((bytes + kKiB / 2) / kKiB) + QStringLiteral(" KB");
    return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

} // namespace Limits
