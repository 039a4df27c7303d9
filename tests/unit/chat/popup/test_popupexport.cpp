// The exported conversation file and the saved generated image.
#include "popuptestsupport.h"

#include "chat/popupexport.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <random>

namespace {
// When the file cannot be opened this returns a marker rather than empty bytes, so a missing file
// never passes as an expected empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs the image writer to its end with the event loop running.
bool writeImage(const QString &path, const QByteArray &bytes)
{
    // writeGeneratedImage is a coroutine task, and QCoro::waitFor spins the event loop until it
    // finishes; the result converts to true only on success.
    return bool(QCoro::waitFor(PopupExport::writeGeneratedImage(path, bytes)));
}
} // namespace

TEST_F(PopupModelTest, ExportContent)
{
    const QString emptyPath = dir.path() + u"/empty.txt"_s;
    // An empty conversation exports empty text, and the file written from it must be zero bytes
    // long.
    ASSERT_TRUE(PopupExport::writeConversation(emptyPath, model.exportText()));
    EXPECT_EQ(readAll(emptyPath), QByteArray());

    state.setLastClipboardType(ClipboardContentType::pdf);
    // The clipboard type is set first, so the notice names a PDF and becomes the first exported
    // entry.
    model.addAttachmentNotice();
    provider->script.append(AIResponse{u"Grüße — **fett**\n\n- eins"_s, {encodedImage(Qt::red)}});
    send(u"Résumé?"_s);
    const QString path = dir.path() + u"/conversation.txt"_s;
    // A longer file is placed at the path first, so a writer that overwrote without truncating
    // would leave its tail behind.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older and longer content that must go");
    old.close();
    ASSERT_TRUE(PopupExport::writeConversation(path, model.exportText()));
    // Entries are separated by one blank line, each with its role prefix and no trailing newline,
    // and the Markdown markers are kept verbatim; the accented letters are spelled as escaped
    // bytes so the test pins the file's encoding, not only its characters.
    const QByteArray expected = QByteArray("User attached a PDF.\n\nUser: R\xC3\xA9sum\xC3\xA9?\n\n"
                                           "Assistant: Gr\xC3\xBC\xC3\x9F"
                                           "e \xE2\x80\x94 **fett**\n\n- eins");
    EXPECT_EQ(readAll(path), expected);

    LogCapture log;
    // A missing parent folder makes the write fail and log exactly one line that begins with this
    // prefix.
    EXPECT_FALSE(PopupExport::writeConversation(dir.path() + u"/no/such/folder/c.txt"_s, u"x"_s));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(u"Error saving conversation: "_s));
}

TEST(PopupExportTest, ProposedFileNames)
{
    const QDateTime time(QDate(2025, 3, 7), QTime(14, 5, 9));
    // For the same moment, the conversation name stops at the minute (1405), while the image name
    // also keeps the seconds (140509).
    EXPECT_EQ(PopupExport::conversationFileName(time), u"conversation-2025-03-07-1405.txt"_s);
    EXPECT_EQ(PopupExport::generatedImageFileName(time), u"generated-image-2025-03-07-140509.png"_s);
}

TEST(PopupExportTest, ImageFormatByExtension)
{
    // Only a final .jpg or .jpeg suffix selects JPG, in any letter case; .gif, no suffix, a .jpg
    // that is followed by .png, and a bare name "jpg" all fall back to PNG.
    const QList<std::pair<QString, QByteArray>> cases{
        {u"/tmp/a.JPG"_s, "JPG"}, {u"/tmp/a.jpeg"_s, "JPG"}, {u"/tmp/a.JpEg"_s, "JPG"},    {u"/tmp/a.png"_s, "PNG"},
        {u"/tmp/a.gif"_s, "PNG"}, {u"/tmp/a"_s, "PNG"},      {u"/tmp/a.jpg.png"_s, "PNG"}, {u"/tmp/jpg"_s, "PNG"},
    };
    for (const auto &[path, format] : cases)
        EXPECT_EQ(PopupExport::imageFormatForPath(path), format) << path.toStdString();
}

TEST(PopupExportTest, SavedImageIsReencodedByItsName)
{
    QTemporaryDir dir;
    LogCapture log;
    const QByteArray png = encodedImage(Qt::darkCyan);
    const QString jpegPath = dir.path() + u"/picture.JPG"_s;
    // The bytes are PNG, but the .JPG name makes the writer re-encode them, so the checks look at
    // the file's leading signature and the detected format, not at its name.
    ASSERT_TRUE(writeImage(jpegPath, png));
    EXPECT_TRUE(readAll(jpegPath).startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(QImageReader::imageFormat(jpegPath), "jpeg");
    EXPECT_EQ(QImage(jpegPath).size(), QSize(8, 6));
    EXPECT_TRUE(log.contains(u"Image successfully saved to "_s + jpegPath));

    // A JPEG source saved under a .png name becomes a PNG, replacing what was there.
    const QString pngPath = dir.path() + u"/picture.png"_s;
    QFile old(pngPath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The 100000-byte filler is larger than the PNG that replaces it, so leftover bytes would show
    // up if the file were not truncated.
    old.write(QByteArray(100000, 'x'));
    old.close();
    ASSERT_TRUE(writeImage(pngPath, encodedImage(Qt::red, "JPG")));
    EXPECT_TRUE(readAll(pngPath).startsWith("\x89PNG\r\n\x1A\n"));
    EXPECT_FALSE(QImage(pngPath).isNull());
}

TEST(PopupExportTest, BytesThatAreNoImage)
{
    QTemporaryDir dir;
    LogCapture log;
    // canSaveImage decodes the bytes itself and logs when decoding fails.
    EXPECT_FALSE(PopupExport::canSaveImage(QByteArray("not an image")));
    EXPECT_TRUE(log.contains(u"Failed to create image from data"_s));
    EXPECT_TRUE(PopupExport::canSaveImage(encodedImage(Qt::red)));

    const QString path = dir.path() + u"/x.png"_s;
    // Undecodable bytes fail before anything is written, so no file is created.
    EXPECT_FALSE(writeImage(path, QByteArray("not an image")));
    EXPECT_TRUE(log.contains(u"Failed to create image representation"_s));
    EXPECT_FALSE(QFile::exists(path));

    EXPECT_FALSE(writeImage(dir.path() + u"/missing/x.png"_s, encodedImage(Qt::red)));
    EXPECT_TRUE(log.lines().last().startsWith(u"Error saving image: "_s));
}

// A disk that fills while the file is written: the error names the cause, and no partial file is left.
// Needs a small file system of its own (a tmpfs of 64 KB, mounted when the test may mount).
TEST(PopupExportTest, AFullDiskIsNamedAsTheCause)
{
    QTemporaryDir dir;
    // Mounting needs privileges; any nonzero exit, including a mount program that cannot be
    // started, skips the test.
    if (QProcess::execute(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=64k"_s, u"tmpfs"_s, dir.path()}) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // The guard unmounts on every exit, including one caused by a failed ASSERT.
    const auto unmount = qScopeGuard([&] { QProcess::execute(u"umount"_s, {dir.path()}); });

    const QString conversation = dir.path() + u"/conversation.txt"_s;
    // 512 K characters cannot fit in a 64 KB file system; the error ends with the system's
    // out-of-space message, and the partial file must be removed.
    const PopupExport::SaveResult text = PopupExport::writeConversation(conversation, QString(512 * 1024, u'w'));
    EXPECT_FALSE(bool(text));
    EXPECT_TRUE(text.error.endsWith(u"No space left on device"_s)) << text.error.toStdString();
    EXPECT_FALSE(QFile::exists(conversation));

    // An image that does not fit: noise does not compress.
    QImage noise(300, 300, QImage::Format_RGB32);
    // A fixed seed makes the noise, and so the PNG size, the same on every run.
    std::mt19937 random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random() & 0xffffff);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    // The check is meaningful only if the encoded image really exceeds the file system's size.
    ASSERT_GT(png.size(), 64 * 1024);
    const QString image = dir.path() + u"/image.png"_s;
    const PopupExport::SaveResult saved = QCoro::waitFor(PopupExport::writeGeneratedImage(image, png));
    EXPECT_FALSE(bool(saved));
    EXPECT_TRUE(saved.error.endsWith(u"No space left on device"_s)) << saved.error.toStdString();
    EXPECT_FALSE(QFile::exists(image));
}
