#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// Every bound on outside input in one place: what is captured from the clipboard, files and web
// pages, what a provider may send back, and how long a request may take. Each limit is chosen from
// what the services accept and what a person can read; past one the user sees an error that names it.
// The budgets of what is kept of that input close the file, in a section of their own.
namespace Limits {

// --- Replies of the language-model services ---

// The largest reply body read from a service. A Gemini reply carries its images inline as base64
// (a generated image is a few megabytes); text replies are far smaller.
inline constexpr qint64 replyBytes = 32 * 1024 * 1024;
// Image addresses named by one reply that are read for it: how many, how large each may be (the
// size Gemini accepts inline per request), and how long all of them together may take.
inline constexpr int replyImageUrls = 8;
inline constexpr qint64 replyImageUrlBytes = 20 * 1024 * 1024;
inline constexpr std::chrono::milliseconds replyImageUrlTime{30'000};
// How long an exchange may go without any data moving before it fails.
inline constexpr std::chrono::milliseconds requestIdleTimeout{60'000};
// How long a whole request may take, from sending it to the last image read for its reply, however
// steadily data arrives.
inline constexpr std::chrono::milliseconds defaultRequestDeadline{180'000};
// How deeply a reply's JSON may nest; a deeper reply is refused as malformed rather than walked.
inline constexpr int replyJsonDepth = 512;

// --- Showing replies ---

// A reply is rendered as Markdown up to this many characters; a line under it says how much more there is, and
// the whole reply is still copied and exported. 256 K characters of reply Markdown (about a hundred screens) fill in
// in steps of a frame over 0.3 to 1 s and add 6 to 12 MB; every further megabyte would add seconds of steps and
// tens of megabytes, for text a person rather saves than reads in a popup.
inline constexpr qsizetype markdownShownCharacters = 256 * 1024;

// --- The log ---

// A log line that prints a body prints at most this much of it and the number of bytes left out;
// one reply prints at most logBodyBudget bytes of its content over all its lines.
inline constexpr qsizetype logBodyBytes = 16 * 1024;
inline constexpr qsizetype logBodyBudget = 4 * logBodyBytes;

// --- Capture: the clipboard, copied files and web pages ---

inline constexpr qint64 miB = 1024 * 1024;
// A clipboard is put back after the simulated copy only when it was read whole within these: a
// larger one, or an owner that does not answer in time, is left alone and no copy is made.
inline constexpr qint64 clipboardSaveBytes = 64 * miB;
inline constexpr std::chrono::milliseconds clipboardReadTimeout{3000};
// Captured text (selection, clipboard text, page text, PDF text) and captured media files: about
// what a provider takes inline in one request (Gemini: 20 MB).
inline constexpr qint64 capturedTextBytes = 20 * miB;
inline constexpr qint64 capturedFileBytes = 20 * miB;
// A PDF file is read for its text only, so it may be larger than what is sent.
inline constexpr qint64 pdfFileBytes = 200 * miB;
// PDF text is extracted in a separate process with at most this much address space and this much
// time; a document that decompresses into gigabytes stops there, and the text of the pages read
// before is kept. The window that opens waits for the text, so the time is a few seconds (poppler
// reads hundreds of ordinary pages in that time).
inline constexpr qint64 pdfExtractionMemoryBytes = 1024 * miB;
inline constexpr std::chrono::milliseconds pdfExtractionTime{5'000};
// A fetched web page: its body, and how long its transfer may go without any data moving before
// it fails.
inline constexpr qint64 pageBytes = 20 * miB;
inline constexpr std::chrono::milliseconds pageTransferTimeout{60'000};
// Characters of the captured text that the placeholder window shows.
inline constexpr qsizetype contentPreviewCharacters = 10'000;

// --- Images that replies name by address (the Markdown view) ---

// How many different images one reply loads; the others stay links to their addresses.
inline constexpr int replyImagesShown = 20;
// One image's download: its body, how long its transfer may stall, how many redirects it follows.
inline constexpr qint64 replyImageBytes = 32 * miB;
inline constexpr std::chrono::milliseconds replyImageTransferTimeout{30'000};
inline constexpr int replyImageRedirects = 5;
// Memory, in megabytes, an image may take while a format that cannot decode to a smaller size decodes
// it whole, so a small file cannot expand into gigabytes; decodes run at most two at a time. The
// pictures of chat messages are decoded within the same bound.
inline constexpr int imageDecodeMegabytes = 256;
// What is kept of an image: decoded at the width it is shown at, at most this wide and this many
// pixels in all (about 8 MB of memory), whatever its own size.
inline constexpr int replyImageWidth = 1600;
inline constexpr qint64 replyImagePixels = 2'000'000;

// --- Other programs' windows and clipboard transfers (X11) ---

// Longest window property read from another program's window, in 32-bit units: far above any
// window's ids, pid or class names.
inline constexpr long windowPropertyUnits = 1024;
// Most atoms read from the window manager's list of what it supports: far more than any names.
inline constexpr long windowManagerAtoms = 4096;
// A clipboard transfer given up on is drained until its owner stays quiet this long, or at most
// this long in all.
inline constexpr std::chrono::milliseconds abandonedTransferQuiet{15'000};
inline constexpr std::chrono::milliseconds abandonedTransferLongest{300'000};
// A clipboard's content on its way through a pipe to the process that keeps it after quit: at most this
// many targets, each name at most this long, and this much of names and framing beside the data. Names
// of atoms are short, and an owner offers a few dozen targets.
inline constexpr quint32 clipboardTargets = 4096;
inline constexpr quint32 clipboardTargetNameBytes = 1024;
inline constexpr qint64 clipboardFramingBytes = 1 * miB;
// Our clipboard's answers in INCR pieces: how many may be under way at once for other programs, and
// how long one may wait for its reader before it is dropped.
inline constexpr int clipboardTransfers = 64;
inline constexpr std::chrono::milliseconds clipboardTransferIdle{10'000};
// How long one change of the clipboard owner may wait for the X server.
inline constexpr std::chrono::milliseconds clipboardOwnerChangeTimeout{2000};
// At the end of the run: how long the clipboard manager may take to save our content, and how long
// quillwright-clipkeeper may take to read it and take the clipboard. Together well within the two
// seconds a quit may take.
inline constexpr std::chrono::milliseconds clipboardManagerTimeout{700};
inline constexpr std::chrono::milliseconds clipboardKeeperTimeout{800};
// How deep below a window manager's frame its client window is looked for.
inline constexpr int windowFrameDepth = 4;

// --- The keyring (Secret Service) ---

// How long start-up waits for the keyring before going on without it.
inline constexpr std::chrono::milliseconds keyringReadTimeout{3000};
// How long saving waits for the keyring to confirm its writes and removals.
inline constexpr std::chrono::milliseconds keyringWriteTimeout{3000};
// How long the end of the run waits for the keyring to take a change made just before: within the
// time a quit may take, whatever is in flight.
inline constexpr std::chrono::milliseconds keyringWriteTimeoutAtExit{1500};

// --- Custom prompts in the settings file ---

// The quick-actions panel holds at most this many custom prompts, each at most this many characters
// (a long instruction, far below a captured text). Stored prompts past either bound are left out of the
// panel with a notice and moved, as they are, to a file of their own beside the settings file.
inline constexpr qsizetype maxCustomPrompts = 100;
inline constexpr qsizetype customPromptCharacters = 10'000;

// --- Budgets: how much of what was read is kept ---

// Images that replies name by address, kept for the next reply that names them: decoded in memory up to
// this many kilobytes of pixels, and as downloaded on disk up to this many bytes.
inline constexpr int imageMemoryCacheKilobytes = 96 * 1024;
inline constexpr qint64 imageDiskCacheBytes = 100 * miB;

// The one human-readable size of the messages and log lines that name a size or a limit: "1.5 GB",
// "20 MB", "16 KB", "1000 bytes"; megabytes and kilobytes are rounded to the nearest whole one.
inline QString sizeText(qint64 bytes)
{
    constexpr qint64 kiB = 1024;
    if (bytes >= 1024 * miB)
        return QString::number(double(bytes) / double(1024 * miB), 'f', 1) + QStringLiteral(" GB");
    if (bytes >= miB)
        return QString::number((bytes + miB / 2) / miB) + QStringLiteral(" MB");
    if (bytes >= kiB)
        return QString::number((bytes + kiB / 2) / kiB) + QStringLiteral(" KB");
    return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

} // namespace Limits
