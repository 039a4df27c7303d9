// A Gemini reply with an image: its response window and the image saved from the popup.
#include "popupe2e.h"

TEST_F(PopupE2ETest, GeminiImageReplyOpensAWindowAndSavesAsJpeg)
{
    // The catch-all path gives every request, the first one included, the Gemini reply that
    // carries the image.
    server.setReply(u"*"_s, TestServer::Reply::json(geminiReply(u"A red square."_s, redSquare())));
    startApp(u"gemini"_s);
    startEditorWithSelection();
    openPopup();
    ASSERT_TRUE(E2E::atspi({u"fill"_s, u"Type your message..."_s, u"Draw a red square"_s}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Send"_s}));
    // The app's log must count exactly one image before the window is looked for by its title.
    ASSERT_TRUE(app->waitForLine(u"Creating response window with 1 images"_s, 20s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"AI Response with Images"_s}));

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Save Image"_s}));
    // The extension is upper-case ".JPG", yet the saved file must still be JPEG.
    const QString path = dir.path() + u"/square.JPG"_s;
    answerSaveDialog(u"Save Generated Image"_s, path);
    ASSERT_TRUE(app->waitForLine(u"Image successfully saved to "_s + path, 15s)) << app->allOutput().constData();
    // JPEG files begin with the start-of-image bytes FF D8 FF.
    EXPECT_TRUE(readFile(path).startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(QImageReader::imageFormat(path), "jpeg");
    EXPECT_EQ(QImage(path).size(), QSize(64, 48));
}
