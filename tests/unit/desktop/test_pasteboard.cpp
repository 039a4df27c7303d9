/*
 * Checks the pasteboard's parsing and reading: file lists from a URI list and from the file
 * manager's copied-files format, how a content picks its text, and which X11 selection targets the
 * reader asks for and how it maps them to MIME formats. It also covers bounded regular-file reads,
 * the client-id comparison, the chord table, and the Qt pasteboard's change counting and round
 * trip. Most tests feed fixed inputs to pure functions. The last test starts the real clipboard
 * keeper at the path QW_CLIPKEEPER names and checks how its exit status reflects its input and
 * display.
 */
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/qtpasteboard.h"
#include "desktop/x11/x11clipboardreader.h"
#include "fakeplatform.h"
#include "foundation/regularfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

TEST(PasteboardTest, FileListsNameLocalFilesOnly)
{
    // Comment lines, blank lines and non-file URLs are dropped, and percent escapes are decoded,
    // as in "a%20b" becoming "a b".
    const QByteArray uriList =
        "# comment\r\nfile:///tmp/a%20b.pdf\r\nhttps://example.com/x.pdf\r\n\r\nfile:///tmp/c.mov";
    EXPECT_EQ(Pasteboard::parseUriList(uriList),
              (QList<QUrl>{QUrl::fromLocalFile(u"/tmp/a b.pdf"_s), QUrl::fromLocalFile(u"/tmp/c.mov"_s)}));
    EXPECT_EQ(Pasteboard::parseGnomeCopiedFiles("cut\nfile:///tmp/d.mkv\n"),
              QList<QUrl>{QUrl::fromLocalFile(u"/tmp/d.mkv"_s)});
    // The first line is the operation, never a file.
    EXPECT_TRUE(Pasteboard::parseGnomeCopiedFiles("file:///tmp/e.pdf").isEmpty());
    EXPECT_TRUE(Pasteboard::parseUriList("not a url at all").isEmpty());
}

TEST(PasteboardTest, UriListIsPreferredToTheFileManagersList)
{
    // When both formats are present the URI list wins; the file manager's list is used only when
    // it stands alone.
    FakePasteboard pasteboard;
    pasteboard.put(PasteboardContent{{{u"x-special/gnome-copied-files"_s, "copy\nfile:///tmp/g.pdf"},
                                      {u"text/uri-list"_s, "file:///tmp/u.pdf\r\n"}}});
    EXPECT_EQ(pasteboard.fileUrls(), QList<QUrl>{QUrl::fromLocalFile(u"/tmp/u.pdf"_s)});
    pasteboard.put(PasteboardContent{{{u"x-special/gnome-copied-files"_s, "copy\nfile:///tmp/g.pdf"}}});
    EXPECT_EQ(pasteboard.fileUrls(), QList<QUrl>{QUrl::fromLocalFile(u"/tmp/g.pdf"_s)});
}

TEST(PasteboardContentTest, TextKeepsTheOwnersLineEnds)
{
    struct Case
    {
        const char *name;
        PasteboardContent content;
        std::optional<QString> text;
    };
    // The UTF-8 form is preferred and taken exactly as written, even with CR LF inside it. Plain
    // text alone has CR LF turned into LF. A file list alone gives its decoded URLs with the
    // comment removed, and an image alone gives no text.
    const Case cases[] = {
        // GTK: UTF8_STRING as written, text/plain with CR LF.
        {"utf-8 first",
         {{{u"text/plain"_s, "one\r\ntwo\r\n"}, {u"text/plain;charset=utf-8"_s, "one\ntwo\n"}}},
         u"one\ntwo\n"_s},
        {"a file's own CR LF stays", {{{u"text/plain;charset=utf-8"_s, "dos\r\nfile"}}}, u"dos\r\nfile"_s},
        {"plain only: CR LF undone", {{{u"text/plain"_s, "a\r\nb"}}}, u"a\nb"_s},
        {"file list alone",
         {{{u"text/uri-list"_s, "# comment\r\nfile:///tmp/a%20b.webm\r\n"}}},
         u"file:///tmp/a b.webm"_s},
        {"image only", {{{u"image/png"_s, "png"}}}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.content.text(), c.text) << c.name;
}

TEST(X11ClipboardReaderTest, ChoosesMimeTypesAndTheUtf8Text)
{
    using Chosen = QList<std::pair<QByteArray, QString>>;
    const QList<QByteArray> gtk{"TIMESTAMP",    "TARGETS",     "MULTIPLE",
                                "SAVE_TARGETS", "UTF8_STRING", "COMPOUND_TEXT",
                                "TEXT",         "STRING",      "text/plain;charset=utf-8",
                                "text/plain"};
    // Protocol targets are never chosen. When MIME text targets exist, those are taken and the X11
    // text names are skipped; with the flag set, only the single UTF-8 text is wanted, and
    // UTF8_STRING is chosen under the UTF-8 MIME name. STRING alone maps to plain text either way,
    // duplicate offers collapse to one, and with the flag set image targets give nothing.
    EXPECT_EQ(X11ClipboardReader::chooseTargets(gtk, false),
              (Chosen{{"text/plain;charset=utf-8", u"text/plain;charset=utf-8"_s}, {"text/plain", u"text/plain"_s}}));
    EXPECT_EQ(X11ClipboardReader::chooseTargets(gtk, true), (Chosen{{"UTF8_STRING", u"text/plain;charset=utf-8"_s}}));
    const QList<QByteArray> xclip{"TARGETS", "UTF8_STRING"};
    EXPECT_EQ(X11ClipboardReader::chooseTargets(xclip, false),
              (Chosen{{"UTF8_STRING", u"text/plain;charset=utf-8"_s}}));
    const QList<QByteArray> latin{"TARGETS", "STRING"};
    EXPECT_EQ(X11ClipboardReader::chooseTargets(latin, false), (Chosen{{"STRING", u"text/plain"_s}}));
    EXPECT_EQ(X11ClipboardReader::chooseTargets(latin, true), (Chosen{{"STRING", u"text/plain"_s}}));
    const QList<QByteArray> image{"TARGETS", "image/png", "image/png", "image/bmp"};
    EXPECT_EQ(X11ClipboardReader::chooseTargets(image, false),
              (Chosen{{"image/png", u"image/png"_s}, {"image/bmp", u"image/bmp"_s}}));
    EXPECT_TRUE(X11ClipboardReader::chooseTargets(image, true).isEmpty());
}

TEST(RegularFileTest, ReadsRegularFilesAndNothingElse)
{
    constexpr qint64 limit = 1'000'000;
    QTemporaryDir dir;
    const QString regular = dir.filePath(u"doc.pdf"_s);
    QFile file(regular);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray bytes(200'000, 'x');
    file.write(bytes);
    file.close();
    // The file is 200000 bytes, well within the limit.
    EXPECT_EQ(readRegularFile(regular, limit), bytes);

    const QString link = dir.filePath(u"link.pdf"_s);
    ASSERT_TRUE(QFile::link(regular, link));
    EXPECT_EQ(readRegularFile(link, limit), bytes);

    const QString fifo = dir.filePath(u"pipe.pdf"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(readRegularFile(fifo, limit), std::nullopt);
    // Opening a FIFO for reading with no writer would block. The time bound, scaled by
    // timeLimitScale, shows that the read returned without waiting.
    EXPECT_LT(timer.elapsed(), 1000 * timeLimitScale);

    EXPECT_EQ(readRegularFile(dir.path(), limit), std::nullopt);
    EXPECT_EQ(readRegularFile(u"/dev/zero"_s, limit), std::nullopt);
    EXPECT_EQ(readRegularFile(dir.filePath(u"missing.pdf"_s), limit), std::nullopt);

    // A file over the limit is not read at all (a sparse one of 3 GB costs no disk), and says so.
    const QString huge = dir.filePath(u"huge.pdf"_s);
    QFile sparse(huge);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // Resizing a new empty file makes it sparse, so 3 GiB of size takes no disk space, and the
    // read reports the size without reading any bytes.
    ASSERT_TRUE(sparse.resize(3LL * 1024 * 1024 * 1024));
    sparse.close();
    bool tooLarge = false;
    qint64 size = 0;
    timer.restart();
    EXPECT_EQ(readRegularFile(huge, limit, &tooLarge, &size), std::nullopt);
    EXPECT_TRUE(tooLarge);
    EXPECT_EQ(size, 3LL * 1024 * 1024 * 1024);
    EXPECT_LT(timer.elapsed(), 1000 * timeLimitScale);
    // The limit is inclusive: with a limit of 199999 bytes the read is refused and reported as too
    // large, and with exactly 200000 it succeeds.
    EXPECT_EQ(readRegularFile(regular, bytes.size() - 1, &tooLarge), std::nullopt);
    EXPECT_TRUE(tooLarge);
    EXPECT_EQ(readRegularFile(regular, bytes.size(), &tooLarge), bytes);
    EXPECT_FALSE(tooLarge);
}

// Xorg gives each client 2^21 ids; the PRIMARY selection counts as an application's when its
// owner window was made by the same client as that application's top-level window.
TEST(X11ClipboardReaderTest, SameClientBySharedResourceBase)
{
    constexpr quint32 mask = 0x001fffff;
    // The low 21 bits are masked off before comparing. 0x02600003 and 0x0260002c both give
    // 0x02600000, 0x027fffff still gives 0x02600000, and 0x02800003 gives 0x02800000, so the third
    // pair differs.
    EXPECT_TRUE(X11ClipboardReader::sameClient(0x02600003, 0x0260002c, mask));  // xterm's top-level and its vt100
    EXPECT_TRUE(X11ClipboardReader::sameClient(0x02600003, 0x027fffff, mask));  // last id of that client
    EXPECT_FALSE(X11ClipboardReader::sameClient(0x02600003, 0x02800003, mask)); // the next client
    EXPECT_FALSE(X11ClipboardReader::sameClient(0x02600003, 0x00400001, mask));
}

// The rows of the chord table as the workspace names real applications: application id (or the
// window class when there is none) and window class.
TEST(KeySenderTest, ChordTable)
{
    using enum KeySender::ChordStyle;
    struct Case
    {
        QString id;
        QString name;
        KeySender::ChordStyle style;
    };
    const Case cases[] = {
        // No copy chord: Ctrl+C interrupts the terminal's program, or is a prefix key.
        {u"XTerm"_s, u"XTerm"_s, none},
        {u"UXTerm"_s, u"UXTerm"_s, none},
        {u"URxvt"_s, u"URxvt"_s, none},
        {u"Rxvt"_s, u"Rxvt"_s, none},
        {u"Emacs"_s, u"Emacs"_s, none},
        {u"Gvim"_s, u"Gvim"_s, none},
        {u"org.vim.Vim"_s, u"Gvim"_s, none},
        // Terminals with Ctrl+Shift+C / V.
        {u"org.gnome.Terminal"_s, u"Gnome-terminal"_s, controlShift},
        {u"org.kde.konsole"_s, u"konsole"_s, controlShift},
        {u"Alacritty"_s, u"Alacritty"_s, controlShift},
        {u"kitty"_s, u"kitty"_s, controlShift},
        {u"xfce4-terminal"_s, u"Xfce4-terminal"_s, controlShift},
        {u"st-256color"_s, u"st-256color"_s, controlShift},
        {u"com.github.amezin.ddterm"_s, u"Ddterm"_s, controlShift},
        // Everything else copies and pastes with Ctrl+C / V.
        {u"org.xfce.mousepad"_s, u"Mousepad"_s, control},
        {u"org.gnome.gedit"_s, u"Gedit"_s, control},
        {u"featherpad"_s, u"FeatherPad"_s, control},
        {u"org.kde.kwrite"_s, u"kwrite"_s, control},
        {u"libreoffice-writer"_s, u"libreoffice-writer"_s, control},
        {u"firefox"_s, u"firefox"_s, control},
        {u"libreoffice-calc"_s, u"libreoffice-calc"_s, control},
        // A word inside a name is no match.
        {u"org.example.vimeo"_s, u"Vimeo"_s, control},
        {u"org.example.emacspeak-notes"_s, u"Notes"_s, control},
    };
    // The style is looked up from the case's id and window class.
    for (const Case &c : cases)
        EXPECT_EQ(KeySender::chordStyle({1, 1, c.id, c.name}), c.style) << c.id.toStdString();
}

TEST(QtPasteboardTest, CountsEveryChangeAndRestoresEveryFormat)
{
    QtPasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    // Our own text comes back unchanged, CR LF included, as the comment below states.
    pasteboard.setText(u"first\r\nsecond"_s);
    // Our own text comes back as it was set, line ends included.
    EXPECT_EQ(runToEnd(pasteboard.readText()).content.text(), u"first\r\nsecond"_s);
    pasteboard.clear();
    EXPECT_EQ(runToEnd(pasteboard.readText()).content.text(), std::nullopt);
    // Setting and clearing each raise the change count, so it has grown by at least two.
    EXPECT_GE(pasteboard.changeCount(), start + 2);

    const PasteboardContent rich{{{u"text/html"_s, "<b>rich</b>"},
                                  {u"text/plain"_s, "rich"},
                                  {u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n", 8)}}};
    pasteboard.restore(rich);
    const PasteboardRead read = runToEnd(pasteboard.save());
    EXPECT_TRUE(read.isComplete());
    const PasteboardContent &saved = read.content;
    for (const auto &format : rich.formats)
        EXPECT_TRUE(saved.formats.contains(format)) << format.first.toStdString();
    // Every saved format name contains a slash, so no format under a bare X11 target name is
    // passed on.
    for (const auto &[format, bytes] : saved.formats)
        EXPECT_TRUE(format.contains(u'/')) << format.toStdString();
    EXPECT_EQ(saved.data(u"image/png"_s), rich.formats[2].second);
    EXPECT_EQ(saved.data(u"image/jpeg"_s), std::nullopt);
    // A read over its size limit is no read: the content is not handed out in part.
    const PasteboardRead small = runToEnd(pasteboard.read({false, 4, std::chrono::milliseconds(1000)}));
    EXPECT_EQ(small.status, PasteboardReadStatus::tooLarge);
    EXPECT_TRUE(small.content.isEmpty());

    const qint64 beforeEmpty = pasteboard.changeCount();
    pasteboard.restore(PasteboardContent{});
    EXPECT_TRUE(runToEnd(pasteboard.save()).content.isEmpty());
    // Restoring an empty content still counts as a change.
    EXPECT_GT(pasteboard.changeCount(), beforeEmpty);
}

TEST(PlatformTest, WithoutAnX11DisplayNoOtherApplicationIsReachable)
{
    // Unit tests run on the offscreen platform: the detached backend is chosen.
    const std::unique_ptr<Platform> platform = Platform::createDefault();
    EXPECT_FALSE(platform->isAccessibilityTrusted());
    EXPECT_EQ(platform->workspace().frontmostApplication(), std::nullopt);
    EXPECT_FALSE(platform->keySender().isAvailable());
}

TEST(SelectionTargetsTest, GoesThroughThePipeToTheKeeperAsItWas)
{
    const QByteArray text = QStringLiteral(u"caf\u00e9 \U0001F44B\U0001F3FD\t ").toUtf8();
    SelectionTargets targets;
    targets.offered = {"TIMESTAMP", "TARGETS", "MULTIPLE", "SAVE_TARGETS", "UTF8_STRING", "COMPOUND_TEXT", "STRING"};
    targets.answers = {{"UTF8_STRING", "UTF8_STRING", 8, text},
                       {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, text},
                       {"COMPOUND_TEXT", "COMPOUND_TEXT", 8, QByteArray("caf\xe9 \x1b%G", 8)},
                       {"ATOM_LIST", "ATOM", 32, QByteArray("\x01\x00\x00\x00\x02\x00\x00\x00", 8)},
                       {"EMPTY", "STRING", 8, QByteArray()}};
    // Equal answers share one buffer, which is counted and sent once.
    targets.answers[1].bytes = targets.answers[0].bytes;
    // The two equal answers share one buffer and count once. The held size is the UTF-8 text once,
    // plus 8 bytes of compound text, plus 8 bytes of atom list, plus 0 bytes for the empty answer.
    const qint64 held = text.size() + 8 + 8;
    EXPECT_EQ(targets.byteCount(), held);
    const QByteArray wire = targets.serialize();
    // The wire stays below twice the data plus a fixed allowance, which it could not do if the
    // shared buffer were written twice.
    EXPECT_LT(wire.size(), 2 * held + 400);

    // The parser is given the byte limit; exactly the held size passes, and one byte less fails
    // below.
    const std::optional<SelectionTargets> parsed = SelectionTargets::parse(wire, held);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, targets);
    EXPECT_EQ(parsed->byteCount(), held);
    // Parsing keeps the shared buffer shared, so the parsed answers point to the same bytes.
    EXPECT_EQ(parsed->answers[1].bytes.constData(), parsed->answers[0].bytes.constData());
    // Over the limit of its data, or cut anywhere, or longer than it says: no content.
    EXPECT_FALSE(SelectionTargets::parse(wire, held - 1));
    // Every shorter prefix of the wire is refused, down to the empty one.
    for (qsizetype length = 0; length < wire.size(); ++length)
        ASSERT_FALSE(SelectionTargets::parse(wire.left(length), held)) << length;
    EXPECT_FALSE(SelectionTargets::parse(wire + 'x', held));
    // A unit size other than 8, 16 or 32 bits, or bytes that are no whole number of units.
    SelectionTargets odd;
    // Three bytes are no whole number of 32-bit units.
    odd.answers = {{"ODD", "INTEGER", 32, QByteArray("abc")}};
    EXPECT_FALSE(SelectionTargets::parse(odd.serialize(), 100));
    // 24 bits is not an allowed unit size.
    odd.answers = {{"ODD", "INTEGER", 24, QByteArray("abc")}};
    EXPECT_FALSE(SelectionTargets::parse(odd.serialize(), 100));
}

TEST(SelectionTargetsTest, ProtocolTargetsAreNeverReadFromTheOwner)
{
    // The predicate returns true for the six protocol targets listed here and false for the data
    // formats below.
    for (const char *name : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION"})
        EXPECT_TRUE(SelectionTargets::isAnsweredByOwner(name)) << name;
    for (const char *name : {"UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING", "text/html", "image/png"})
        EXPECT_FALSE(SelectionTargets::isAnsweredByOwner(name)) << name;
}

TEST(X11ClipboardReaderTest, FormatsOfTargetsShareTheirBytes)
{
    SelectionTargets gtk;
    const QByteArray utf8 = QStringLiteral(u"caf\u00e9\nline").toUtf8();
    gtk.answers = {{"UTF8_STRING", "UTF8_STRING", 8, utf8},
                   {"COMPOUND_TEXT", "COMPOUND_TEXT", 8, "caf\xe9\nline"},
                   {"STRING", "STRING", 8, "caf\xe9\nline"},
                   {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, utf8},
                   {"text/plain", "text/plain", 8, "caf\\u00e9\r\nline"}};
    // When MIME text targets exist, only they become formats, and their bytes are kept exactly:
    // text/plain keeps its CR LF and its literal backslash sequence. The UTF8_STRING,
    // COMPOUND_TEXT and STRING answers give no format of their own.
    const QList<std::pair<QString, QByteArray>> formats = X11ClipboardReader::formatsOf(gtk);
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[0], (std::pair{u"text/plain;charset=utf-8"_s, utf8}));
    EXPECT_EQ(formats[1], (std::pair{u"text/plain"_s, QByteArray("caf\\u00e9\r\nline")}));
    // Latin-1 text alone reads as UTF-8.
    SelectionTargets latin;
    latin.answers = {{"STRING", "STRING", 8, "caf\xe9"}};
    // With STRING as the only answer, its Latin-1 bytes are converted to UTF-8 under text/plain.
    EXPECT_EQ(X11ClipboardReader::formatsOf(latin),
              (QList<std::pair<QString, QByteArray>>{{u"text/plain"_s, QStringLiteral(u"caf\u00e9").toUtf8()}}));
}

// The keeper takes only a well-formed content within the clipboard's limit, and only from its
// standard input; without a display to serve it on it says so by its exit status.
TEST(ClipboardKeeperTest, TakesOnlyAWellFormedContentFromItsInput)
{
    // The helper returns the keeper's exit code, or −1 if the process did not start within 5 s, −2
    // if it did not finish within 20 s, and −3 if it did not exit normally.
    const auto run = [](const QByteArray &input, const QString &display) {
        QProcess keeper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Each call sets DISPLAY itself, so the test decides whether a server answers.
        environment.insert(u"DISPLAY"_s, display);
        keeper.setProcessEnvironment(environment);
        keeper.start(QStringLiteral(QW_CLIPKEEPER), {});
        if (!keeper.waitForStarted(5000))
            return -1;
        keeper.write(input);
        // Closing the write channel gives the keeper end of input, so it can judge the whole
        // content.
        keeper.closeWriteChannel();
        if (!keeper.waitForFinished(20'000))
            return -2;
        return keeper.exitStatus() == QProcess::NormalExit ? keeper.exitCode() : -3;
    };
    SelectionTargets targets;
    targets.offered = {"TARGETS", "UTF8_STRING"};
    targets.answers = {{"UTF8_STRING", "UTF8_STRING", 8, "kept words"}};
    const QByteArray wire = targets.serialize();
    // Junk input, a wire cut short by one byte and an empty target set each end with status 1.
    EXPECT_EQ(run("not a clipboard", u":0"_s), 1);
    EXPECT_EQ(run(wire.left(wire.size() - 1), u":0"_s), 1);
    EXPECT_EQ(run(SelectionTargets{}.serialize(), u":0"_s), 1);
    // No X server answers on this display: nothing to serve on.
    EXPECT_EQ(run(wire, u":987"_s), 2);
}
