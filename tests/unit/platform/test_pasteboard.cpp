/*
 * Exercises the platform layer through its public entry points: pasteboard file-list parsing,
 * reading regular files, terminal-emulator detection, the Qt pasteboard and the default platform
 * chosen without a display. `Pasteboard::parseUriList` and `parseGnomeCopiedFiles` turn raw
 * clipboard bytes into local file URLs. `FakePasteboard` layers `fileUrls()` on top of them, which
 * shows which format wins when both are present. `QtPasteboard` is driven through set, clear, save
 * and restore while its change counter is watched. The last test relies on unit tests running on
 * the offscreen Qt platform, so the detached backend is created and nothing outside is reachable.
 */
#include "fakeplatform.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"
#include "platform/qtpasteboard.h"
#include "platform/regularfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

TEST(PasteboardTest, FileListsNameLocalFilesOnly)
{
    // A comment line, CRLF endings, a web address, a blank line and a last line without a
    // terminator are all mixed in here; only the two `file:` URLs survive, and `%20` comes back as
    // a real space in the path.
    const QByteArray uriList = "# comment\r\nfile:///tmp/a%20b.pdf\r\nhttps://example.com/x.pdf\r\n\r\nfile:///tmp/c.mov";
    EXPECT_EQ(Pasteboard::parseUriList(uriList),
              (QList<QUrl>{QUrl::fromLocalFile(u"/tmp/a b.pdf"_s), QUrl::fromLocalFile(u"/tmp/c.mov"_s)}));
    // In the file manager's format the first line names the operation ("cut" here) and each
    // following line is one URL.
    EXPECT_EQ(Pasteboard::parseGnomeCopiedFiles("cut\nfile:///tmp/d.mkv\n"),
              QList<QUrl>{QUrl::fromLocalFile(u"/tmp/d.mkv"_s)});
    // The first line is the operation, never a file.
    EXPECT_TRUE(Pasteboard::parseGnomeCopiedFiles("file:///tmp/e.pdf").isEmpty());
    // Text that holds no URL gives an empty list rather than an error.
    EXPECT_TRUE(Pasteboard::parseUriList("not a url at all").isEmpty());
}

TEST(PasteboardTest, UriListIsPreferredToTheFileManagersList)
{
    FakePasteboard pasteboard;
    // Both formats are present, and the uri-list is listed second, so the result shows precedence
    // rather than insertion order.
    pasteboard.put(PasteboardContent{{{u"x-special/gnome-copied-files"_s, "copy\nfile:///tmp/g.pdf"},
                                      {u"text/uri-list"_s, "file:///tmp/u.pdf\r\n"}}});
    EXPECT_EQ(pasteboard.fileUrls(), QList<QUrl>{QUrl::fromLocalFile(u"/tmp/u.pdf"_s)});
    // Each `put` replaces the whole content, so only the file manager's list is left and its file
    // is used.
    pasteboard.put(PasteboardContent{{{u"x-special/gnome-copied-files"_s, "copy\nfile:///tmp/g.pdf"}}});
    EXPECT_EQ(pasteboard.fileUrls(), QList<QUrl>{QUrl::fromLocalFile(u"/tmp/g.pdf"_s)});
}

TEST(RegularFileTest, ReadsRegularFilesAndNothingElse)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(u"doc.pdf"_s);
    QFile file(regular);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 200,000 bytes of content must come back byte for byte, not just a prefix.
    const QByteArray bytes(200'000, 'x');
    file.write(bytes);
    file.close();
    EXPECT_EQ(readRegularFile(regular), bytes);

    const QString link = dir.filePath(u"link.pdf"_s);
    ASSERT_TRUE(QFile::link(regular, link));
    // A symbolic link is followed, and its target's bytes are returned.
    EXPECT_EQ(readRegularFile(link), bytes);

    const QString fifo = dir.filePath(u"pipe.pdf"_s);
    // A FIFO with no writer would block a plain open for reading, so this case checks that it is
    // refused and that the refusal comes back within a second, scaled by `kTimeLimitScale`.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(readRegularFile(fifo), std::nullopt);
    EXPECT_LT(timer.elapsed(), 1000 * kTimeLimitScale);

    // A directory, a character device and a missing path all give `nullopt` rather than an empty
    // array.
    EXPECT_EQ(readRegularFile(dir.path()), std::nullopt);
    EXPECT_EQ(readRegularFile(u"/dev/zero"_s), std::nullopt);
    EXPECT_EQ(readRegularFile(dir.filePath(u"missing.pdf"_s)), std::nullopt);
}

TEST(KeySenderTest, TerminalEmulatorsAreRecognised)
{
    struct Case
    {
        QString id;
        QString name;
        bool terminal;
    };
    const Case cases[] = {
        {u"xterm"_s, u"XTerm"_s, true},
        {u"org.gnome.Terminal"_s, u"Gnome-terminal"_s, true},
        {u"org.kde.konsole"_s, u"konsole"_s, true},
        {u"Alacritty"_s, u"Alacritty"_s, true},
        {u"kitty"_s, u"kitty"_s, true},
        {u"xfce4-terminal"_s, u"Xfce4-terminal"_s, true},
        {u"org.xfce.mousepad"_s, u"Mousepad"_s, false},
        {u"firefox"_s, u"firefox"_s, false},
        {u"libreoffice-calc"_s, u"libreoffice-calc"_s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeySender::isTerminalEmulator({1, 1, c.id, c.name}), c.terminal) << c.id.toStdString();
}

TEST(QtPasteboardTest, CountsEveryChangeAndRestoresEveryFormat)
{
    QtPasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    pasteboard.setText(u"first"_s);
    EXPECT_EQ(pasteboard.text(), u"first"_s);
    pasteboard.clear();
    EXPECT_EQ(pasteboard.text(), std::nullopt);
    // `setText` and `clear` each count as a change, so the counter has moved by at least two; the
    // check allows more than two.
    EXPECT_GE(pasteboard.changeCount(), start + 2);

    const PasteboardContent rich{{{u"text/html"_s, "<b>rich</b>"},
                                  {u"text/plain"_s, "rich"},
                                  {u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n", 8)}}};
    pasteboard.restore(rich);
    const PasteboardContent saved = pasteboard.save();
    // Each restored format must come back with identical bytes, although `save` may report extra
    // formats.
    for (const auto &format : rich.formats)
        EXPECT_TRUE(saved.formats.contains(format)) << format.first.toStdString();
    // Every saved format name must look like a MIME type, with a slash in it.
    for (const auto &[format, bytes] : saved.formats)
        EXPECT_TRUE(format.contains(u'/')) << format.toStdString();
    // `rich.formats[2]` is the `image/png` entry, so the PNG bytes are read back unchanged; a
    // format that was never set gives `nullopt`.
    EXPECT_EQ(pasteboard.data(u"image/png"_s), rich.formats[2].second);
    EXPECT_EQ(pasteboard.data(u"image/jpeg"_s), std::nullopt);

    const qint64 beforeEmpty = pasteboard.changeCount();
    // Restoring empty content clears every format, and it still counts as a change.
    pasteboard.restore(PasteboardContent{});
    EXPECT_TRUE(pasteboard.formats().isEmpty());
    EXPECT_GT(pasteboard.changeCount(), beforeEmpty);
}

TEST(PlatformTest, WithoutAnX11DisplayNoOtherApplicationIsReachable)
{
    // Unit tests run on the offscreen platform: the detached backend is chosen.
    const std::unique_ptr<Platform> platform = Platform::createDefault();
    // Without a reachable display, accessibility reports untrusted, no frontmost application is
    // known and key sending is unavailable.
    EXPECT_FALSE(platform->isAccessibilityTrusted());
    EXPECT_EQ(platform->workspace().frontmostApplication(), std::nullopt);
    EXPECT_FALSE(platform->keySender().isAvailable());
}
