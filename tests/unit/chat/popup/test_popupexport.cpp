// The exported conversation file and the saved generated image.
#include "popuptestsupport.h"

#include "chat/popupexport.h"
#include "testsupport.h"

#include <QFile>
#include <QImageReader>

#include <qcoro/qcorotask.h>

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs the image writer to its end with the event loop running.
bool writeImage(const QString &path, const QByteArray &bytes)
{
    return bool(QCoro::waitFor(PopupExport::writeGeneratedImage(path, bytes)));
}
} // namespace

TEST_F(PopupModelTest, ExportContent)
{
    const QString emptyPath = dir.path() + u"/empty.txt"_s;
    ASSERT_TRUE(PopupExport::writeConversation(emptyPath, model.exportText()));
    EXPECT_EQ(readAll(emptyPath), QByteArray());

    state.setLastClipboardType(ClipboardContentType::pdf);
    model.addAttachmentNotice();
    provider->script.append(AIResponse{u"Grüße — **fett**\n\n- eins"_s, {encodedImage(Qt::red)}});
    send(u"Résumé?"_s);
    const QString path = dir.path() + u"/conversation.txt"_s;
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older and longer content that must go");
    old.close();
    ASSERT_TRUE(PopupExport::writeConversation(path, model.exportText()));
    const QByteArray expected = QByteArray("User attached a PDF.\n\nUser: R\xC3\xA9sum\xC3\xA9?\n\n"
                                           "Assistant: Gr\xC3\xBC\xC3\x9F"
                                           "e \xE2\x80\x94 **fett**\n\n- eins");
    EXPECT_EQ(readAll(path), expected);

    LogCapture log;
    EXPECT_FALSE(PopupExport::writeConversation(dir.path() + u"/no/such/folder/c.txt"_s, u"x"_s));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(u"Error saving conversation: "_s));
}

TEST(PopupExportTest, ProposedFileNames)
{
    const QDateTime time(QDate(2025, 3, 7), QTime(14, 5, 9));
    EXPECT_EQ(PopupExport::conversationFileName(time), u"conversation-2025-03-07-1405.txt"_s);
    EXPECT_EQ(PopupExport::generatedImageFileName(time), u"generated-image-2025-03-07-140509.png"_s);
}

TEST(PopupExportTest, ImageFormatByExtension)
{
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
    ASSERT_TRUE(writeImage(jpegPath, png));
    EXPECT_TRUE(readAll(jpegPath).startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(QImageReader::imageFormat(jpegPath), "jpeg");
    EXPECT_EQ(QImage(jpegPath).size(), QSize(8, 6));
    EXPECT_TRUE(log.contains(u"Image successfully saved to "_s + jpegPath));

    // A JPEG source saved under a .png name becomes a PNG, replacing what was there.
    const QString pngPath = dir.path() + u"/picture.png"_s;
    QFile old(pngPath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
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
    EXPECT_FALSE(PopupExport::canSaveImage(QByteArray("not an image")));
    EXPECT_TRUE(log.contains(u"Failed to create image from data"_s));
    EXPECT_TRUE(PopupExport::canSaveImage(encodedImage(Qt::red)));

    const QString path = dir.path() + u"/x.png"_s;
    EXPECT_FALSE(writeImage(path, QByteArray("not an image")));
    EXPECT_TRUE(log.contains(u"Failed to create image representation"_s));
    EXPECT_FALSE(QFile::exists(path));

    EXPECT_FALSE(writeImage(dir.path() + u"/missing/x.png"_s, encodedImage(Qt::red)));
    EXPECT_TRUE(log.lines().last().startsWith(u"Error saving image: "_s));
}
