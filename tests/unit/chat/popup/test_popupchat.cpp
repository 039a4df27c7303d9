// The popup's conversation: chat requests, image edits, target tracking and the toolbar's state.
#include "popuptestsupport.h"

#include "chat/popupchatentry.h"
#include "core/prompts.h"
#include "testsupport.h"

#include <QSignalSpy>

#include <tuple>

// The fixed texts, character for character, against the files in unit/chat/fixedtexts.
TEST(PopupTextsTest, FixedTextsAreExact)
{
    // ASSERT_FALSE stops the test if the fixture file could not be read, rather than comparing
    // against an empty text.
    const QString prompt = testFileText(u"unit/chat/fixedtexts/image-edit-prompt-make-it-blue.txt"_s);
    ASSERT_FALSE(prompt.isEmpty());
    EXPECT_EQ(Prompts::imageEditPrompt(u"Make it blue"_s), prompt);
    EXPECT_EQ(Prompts::imageEditSystemInstruction(),
              testFileText(u"unit/chat/fixedtexts/image-edit-system-instruction.txt"_s));
    EXPECT_EQ(PopupTexts::imageEditApologyMessage(), testFileText(u"unit/chat/fixedtexts/image-edit-apology.txt"_s));
    // One phrase a line, in the order they are tested.
    const QStringList phrases =
        testFileText(u"unit/chat/fixedtexts/image-edit-keywords.txt"_s).split(u'\n', Qt::SkipEmptyParts);
    // The count is checked first, so a missing or extra line fails here with a clear number before
    // the full list comparison.
    ASSERT_EQ(phrases.size(), 60);
    EXPECT_EQ(Prompts::imageEditKeywords(), phrases);
}

TEST(PopupTextsTest, InteractionModesByRawValue)
{
    EXPECT_EQ(InteractionModes::allCases(), (QList<InteractionMode>{InteractionMode::chat, InteractionMode::rewrite}));
    EXPECT_EQ(InteractionModes::rawValue(InteractionMode::rewrite), u"Rewrite in Place"_s);
    EXPECT_EQ(InteractionModes::fromRawValue(u"Chat"_s), InteractionMode::chat);
    EXPECT_EQ(InteractionModes::fromRawValue(u"Rewrite in Place"_s), InteractionMode::rewrite);
    // Raw values match exactly, so a name with different case gives no mode.
    EXPECT_EQ(InteractionModes::fromRawValue(u"chat"_s), std::nullopt);
}

TEST_F(PopupModelTest, EmptyInputSendsNothingButBlanksAreSent)
{
    // With no input at all nothing is sent, no entry is added and the model never becomes busy.
    model.sendMessage();
    EXPECT_TRUE(model.chatMessages().isEmpty());
    EXPECT_FALSE(model.isProcessing());
    EXPECT_TRUE(provider->calls.isEmpty());

    state.setSelectedText(u"Some paragraph."_s);
    provider->script.append(AIResponse{u"**Bold** answer"_s, {}});
    // Input of spaces only is still sent: it is kept as typed and appended after the captured text
    // and the separator, and the input box is emptied at once while the request runs.
    model.setUserInput(u"   "_s);
    model.sendMessage();
    EXPECT_TRUE(model.isProcessing());
    EXPECT_TRUE(model.userInput().isEmpty());
    settle();
    ASSERT_EQ(provider->calls.size(), 1);
    EXPECT_EQ(provider->calls[0].userPrompt, u"Some paragraph.\n\nUser says:    "_s);
    // A plain chat request carries no system prompt.
    EXPECT_EQ(provider->calls[0].systemPrompt, std::nullopt);
    EXPECT_EQ(messages(), (QStringList{u"User:    "_s, u"Assistant: **Bold** answer"_s}));
}

TEST_F(PopupModelTest, ChatSendsCapturedImagesAndVideos)
{
    const QByteArray picture = encodedImage(Qt::red);
    state.setSelectedImages({picture});
    state.setSelectedVideos({QByteArray("video-bytes")});
    send(u"What is this?"_s);
    ASSERT_EQ(provider->calls.size(), 1);
    // An empty captured text still leads the prompt with the separator.
    EXPECT_EQ(provider->calls[0].userPrompt, u"\n\nUser says: What is this?"_s);
    // Captured images and videos travel with the chat request unchanged.
    EXPECT_EQ(provider->calls[0].images, QList<QByteArray>{picture});
    EXPECT_EQ(provider->calls[0].videos, QList<QByteArray>{QByteArray("video-bytes")});
}

TEST_F(PopupModelTest, EditRequestsNeedAPhraseAndAHeldImage)
{
    struct Case
    {
        QString text;
        bool holdImage;
        bool isEdit;
    };
    // Each case gives the phrase, whether an image is held from an earlier reply, and whether the
    // model should treat the text as an edit; only an edit phrase and a held image together make
    // one.
    const QList<Case> cases{
        {u"Please DARKEN the sky"_s, true, true},
        {u"Please darken the sky"_s, false, false},
        // "credit items" holds "edit it" across the word boundary.
        {u"Show the credit items"_s, true, true},
        {u"Describe the weather"_s, true, false},
        {u"Create a new version of this image but with: snow"_s, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A new chat per case drops the previous case's held image and context, and waits until
        // the clipboard has been read, before this case sets its own captured text.
        startNewChat();
        state.setSelectedText(u"captured"_s);
        const QByteArray held = encodedImage(Qt::blue);
        if (c.holdImage)
            holdGeneratedImage(held);
        // The keyword test is checked directly, and again below through what the sent request
        // carries.
        EXPECT_EQ(model.isImageEditRequest(c.text), c.isEdit);
        provider->script.append(AIResponse{u"done"_s, {encodedImage(Qt::green)}});
        send(c.text);
        ASSERT_EQ(provider->calls.size(), 1);
        const ProviderCall &call = provider->calls[0];
        // An edit replaces the chat prompt with the edit prompt and system instruction and sends
        // the held image; a plain chat keeps the captured text and sends no image.
        if (c.isEdit) {
            EXPECT_EQ(call.userPrompt, Prompts::imageEditPrompt(c.text));
            EXPECT_EQ(call.systemPrompt, Prompts::imageEditSystemInstruction());
            EXPECT_EQ(call.images, QList<QByteArray>{held});
        } else {
            EXPECT_EQ(call.userPrompt, u"captured\n\nUser says: "_s + c.text);
            EXPECT_EQ(call.systemPrompt, std::nullopt);
            EXPECT_TRUE(call.images.isEmpty());
        }
        provider->calls.clear();
    }
}

TEST_F(PopupModelTest, HeldImageAlreadyCapturedIsNotSentTwice)
{
    const QByteArray held = encodedImage(Qt::blue);
    holdGeneratedImage(held);
    const QByteArray other = encodedImage(Qt::red);
    state.setSelectedImages({other, QByteArray(held)}); // equal bytes, another buffer
    LogCapture log;
    send(u"make it look older"_s);
    ASSERT_EQ(provider->calls.size(), 1);
    // The held image is already among the captured ones by content, so it is not added again and
    // the edit log line is not written.
    EXPECT_EQ(provider->calls[0].images, (QList<QByteArray>{other, held}));
    EXPECT_FALSE(log.contains(u"Image edit request detected - including last generated image"_s));

    // Once the held image is no longer captured, the edit appends it after the captured images and
    // logs that it did.
    state.setSelectedImages({other});
    provider->calls.clear();
    send(u"make it look older"_s);
    EXPECT_EQ(provider->calls[0].images, (QList<QByteArray>{other, held}));
    EXPECT_TRUE(log.contains(u"Image edit request detected - including last generated image"_s));
}

TEST_F(PopupModelTest, ThreeImageReplyOpensOneWindowAndHoldsTheLast)
{
    const QList<QByteArray> images{encodedImage(Qt::red), encodedImage(Qt::green), encodedImage(Qt::blue)};
    state.setSelectedText(u"the context"_s);
    provider->script.append(AIResponse{u"Three pictures"_s, images});
    // Records how many windows were open each time processing turned off, to check the order of
    // the two.
    QList<qsizetype> windowsWhenIdle;
    QObject::connect(&model, &PopupModel::isProcessingChanged, &model, [&] {
        if (!model.isProcessing())
            windowsWhenIdle.append(desktop.windows.opened.size());
    });
    LogCapture log;
    send(u"draw three"_s);

    // Of several returned images the last one becomes the held image, while all three go into the
    // one window and the chat entry.
    EXPECT_EQ(model.lastGeneratedImage(), images[2]);
    ASSERT_EQ(desktop.windows.opened.size(), 1);
    EXPECT_EQ(desktop.windows.opened[0].windowTitle, u"AI Response with Images"_s);
    EXPECT_EQ(desktop.windows.opened[0].text, u"Three pictures"_s);
    EXPECT_EQ(desktop.windows.opened[0].selectedText, u"the context"_s);
    EXPECT_EQ(desktop.windows.opened[0].images, images);
    // Sending is enabled again before the window opens.
    EXPECT_EQ(windowsWhenIdle, QList<qsizetype>{0});
    ASSERT_EQ(model.chatMessages().size(), 2);
    EXPECT_EQ(model.chatMessages()[1].message, u"Assistant: Three pictures"_s);
    EXPECT_EQ(model.chatMessages()[1].images, images);
    EXPECT_TRUE(log.contains(u"Creating response window with 3 images"_s));

    // Every card of the last entry offers the edit tip, until anything follows it.
    EXPECT_TRUE(model.showsImageEditTip(model.chatMessages()[1]));
    EXPECT_FALSE(model.showsImageEditTip(model.chatMessages()[0]));
    // Preparing a modification only fills the input with the edit lead-in; the call count stays at
    // one, from the reply above.
    model.prepareImageModification();
    EXPECT_EQ(model.userInput(), u"Create a new version of this image but with: "_s);
    EXPECT_TRUE(provider->calls.size() == 1);
    // Any later entry ends the tip on the image entry.
    send(u"hello"_s);
    EXPECT_FALSE(model.showsImageEditTip(model.chatMessages()[1]));
}

TEST_F(PopupModelTest, EditWithoutImageInReplyAppendsOnlyTheApology)
{
    holdGeneratedImage(encodedImage(Qt::blue));
    provider->script.append(AIResponse{u"I cannot draw"_s, {}});
    LogCapture log;
    // The edit phrase with a held image makes this an edit; a reply without an image is replaced
    // by the apology, and no window opens.
    send(u"add a filter please"_s);
    EXPECT_EQ(messages().last(), PopupTexts::imageEditApologyMessage());
    EXPECT_FALSE(messages().join(u'|').contains(u"I cannot draw"_s));
    EXPECT_TRUE(desktop.windows.opened.isEmpty());
    EXPECT_TRUE(log.contains(u"Image edit request acknowledged but no modified image was returned"_s));
}

TEST_F(PopupModelTest, ErrorIsShownAndSendingWorksAgain)
{
    state.setSelectedText(u"ctx"_s);
    // A string entry in the script stands for a failure with that message.
    provider->script.append(u"Invalid API key"_s);
    QSignalSpy busy(&model, &PopupModel::isProcessingChanged);
    send(u"first"_s);
    EXPECT_EQ(messages(), (QStringList{u"User: first"_s, u"Error: Invalid API key"_s}));
    EXPECT_FALSE(model.isProcessing());
    // The captured context survives the failure, so the next send can still use it.
    EXPECT_EQ(state.selectedText(), u"ctx"_s);
    send(u"second"_s);
    EXPECT_EQ(messages().last(), u"Assistant: ok"_s);
    // Four changes: busy, then idle again, for each of the two sends, the failed one included.
    EXPECT_EQ(busy.size(), 4);
}

TEST_F(PopupModelTest, AttachmentNoticeByContextType)
{
    const QList<std::pair<ClipboardContentType, QString>> cases{
        {ClipboardContentType::url, u"User attached a URL."_s},
        {ClipboardContentType::pdf, u"User attached a PDF."_s},
        {ClipboardContentType::video, u"User attached a Video."_s},
        {ClipboardContentType::image, u"User attached an Image."_s},
        {ClipboardContentType::text, u"User attached some Text."_s},
        {ClipboardContentType::none, QString()},
    };
    for (const auto &[type, notice] : cases) {
        // A fresh model per case, since the notice is added when tracking is set up, which reads
        // the context type from the shared state.
        PopupModel fresh(state, platform);
        state.setLastClipboardType(type);
        fresh.setupTargetTracking();
        if (notice.isEmpty()) {
            EXPECT_TRUE(fresh.chatMessages().isEmpty());
        } else {
            ASSERT_EQ(fresh.chatMessages().size(), 1);
            EXPECT_EQ(fresh.chatMessages()[0].message, notice);
            EXPECT_TRUE(fresh.chatMessages()[0].images.isEmpty());
        }
    }
}

// What the capture left out follows the attachment notice, in one line of its own.
TEST_F(PopupModelTest, CaptureNoticeFollowsTheAttachmentNotice)
{
    const QString leftOut =
        u"Reading the PDF's text needed more than the 1.0 GB memory limit; no text could be read."_s;
    const QList<std::tuple<ClipboardContentType, QString, QStringList>> cases{
        {ClipboardContentType::pdf, leftOut, {u"User attached a PDF."_s, leftOut}},
        {ClipboardContentType::none, leftOut, {leftOut}},
        {ClipboardContentType::text, QString(), {u"User attached some Text."_s}},
    };
    for (const auto &[type, notice, expected] : cases) {
        PopupModel fresh(state, platform);
        state.setLastClipboardType(type);
        state.setCaptureNotice(notice);
        fresh.setupTargetTracking();
        QStringList shown;
        for (const PopupChatEntry &entry : fresh.chatMessages())
            shown << entry.message;
        EXPECT_EQ(shown, expected) << notice.toStdString();
    }
    // The shared state outlives the loop, so its capture notice is emptied again.
    state.setCaptureNotice(QString());
}

TEST_F(PopupModelTest, TrackingFollowsOtherApplicationsOnlyWhileShown)
{
    const RunningApplication editor = PopupDesktop::app(u"Mousepad"_s, 100);
    const RunningApplication browser = PopupDesktop::app(u"Firefox"_s, 200);
    desktop.setFrontmost(editor);
    LogCapture log;
    // Setting up tracking takes the front application as the target and stores it as the previous
    // application too.
    model.setupTargetTracking();
    EXPECT_EQ(model.targetApplication(), editor);
    EXPECT_EQ(state.previousApplication(), editor);
    EXPECT_TRUE(log.contains(u"Initial target application: Mousepad"_s));

    // Our own application never becomes the target.
    desktop.activateApplication(PopupDesktop::self());
    EXPECT_EQ(model.targetApplication(), editor);
    EXPECT_EQ(state.previousApplication(), editor);

    // No application at all leaves the target as it was.
    model.handleApplicationActivation(std::nullopt);
    EXPECT_EQ(model.targetApplication(), editor);

    // Shown twice, still one registration.
    model.setupTargetTracking();
    desktop.activateApplication(browser);
    EXPECT_EQ(model.targetApplication(), browser);
    EXPECT_EQ(state.previousApplication(), browser);
    // One log line for one activation shows the second setup did not connect the handler twice.
    EXPECT_EQ(log.lines().count(u"Updated target application: Firefox"_s), 1);

    // After tracking stops, activations no longer move the target.
    model.stopTargetTracking();
    desktop.activateApplication(editor);
    EXPECT_EQ(model.targetApplication(), browser);

    // With the popup itself in front and no context kept (the delegate cleared it) there is no
    // initial target.
    state.setPreviousApplication(std::nullopt);
    PopupModel other(state, platform);
    desktop.setFrontmost(PopupDesktop::self());
    other.setupTargetTracking();
    EXPECT_EQ(other.targetApplication(), std::nullopt);

    // Opened from another floating window of ours, which kept the context: its application is the target.
    state.setPreviousApplication(editor);
    // With the popup in front, the stored previous application becomes the initial target.
    PopupModel fromPanel(state, platform);
    fromPanel.setupTargetTracking();
    EXPECT_EQ(fromPanel.targetApplication(), editor);
}

TEST_F(PopupModelTest, NewChatStartsAfreshFromTheClipboard)
{
    holdGeneratedImage(encodedImage(Qt::blue));
    state.setSelectedText(u"old"_s);
    state.setLastClipboardType(ClipboardContentType::text);
    model.setUserInput(u"typed"_s);
    model.setSelectedMode(InteractionMode::rewrite);
    const QByteArray picture = encodedImage(Qt::green);
    FakePasteboard &clipboard = *desktop.fake.pasteboard;
    // The clipboard holds only a PNG image, so the new chat should read it as an image attachment.
    clipboard.put(PasteboardContent{{{u"image/png"_s, picture}}});
    // An owner that answers on a later turn of the event loop, as over X11.
    clipboard.readDelay = std::chrono::milliseconds(1);
    // Right after the call the old conversation is already gone, before the clipboard read has
    // finished.
    model.startNewChat();
    EXPECT_TRUE(model.chatMessages().isEmpty());
    // The notice follows once the clipboard has been read.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !model.chatMessages().isEmpty(); }, 5000 * timeLimitScale));
    EXPECT_EQ(messages(), QStringList{u"User attached an Image."_s});
    EXPECT_TRUE(model.userInput().isEmpty());
    // A new chat drops the held image and the captured text, replacing them with what the
    // clipboard holds, yet keeps the chosen mode.
    EXPECT_EQ(model.lastGeneratedImage(), std::nullopt);
    EXPECT_TRUE(state.selectedText().isEmpty());
    EXPECT_EQ(state.selectedImages(), QList<QByteArray>{picture});
    EXPECT_EQ(model.selectedMode(), InteractionMode::rewrite);
    // Read once, without a simulated copy, and left as it was.
    EXPECT_EQ(clipboard.reads.size(), 1);
    // The streamed output lists any recorded steps if this fails.
    EXPECT_TRUE(desktop.steps.isEmpty()) << desktop.steps.join(u" | "_s).toStdString();
    EXPECT_TRUE(desktop.fake.keys->events.isEmpty());

    clipboard.put(PasteboardContent{});
    startNewChat();
    // The clipboard has been read again and found nothing: no notice follows.
    EXPECT_EQ(clipboard.reads.size(), 2);
    // Draining events makes sure no late notice arrives after the read.
    drainEvents();
    EXPECT_TRUE(model.chatMessages().isEmpty());
    EXPECT_EQ(state.lastClipboardType(), ClipboardContentType::none);
}

TEST_F(PopupModelTest, NewChatDuringARequestReceivesTheLateReply)
{
    // The chat is reset while the request is still waiting, but the model stays busy and the late
    // reply is still added, to the new empty conversation.
    model.setUserInput(u"question"_s);
    model.sendMessage();
    model.startNewChat();
    EXPECT_TRUE(model.isProcessing());
    settle();
    EXPECT_EQ(messages(), QStringList{u"Assistant: ok"_s});
}

TEST_F(PopupModelTest, NewChatNoticeComesOnceAndFirst)
{
    // Two quick clicks while a reply is on its way, with a clipboard that is slow to read: one
    // notice, ahead of the late reply.
    desktop.fake.pasteboard->put(PasteboardContent{{{u"image/png"_s, encodedImage(Qt::green)}}});
    // The 50 ms read delay keeps both clipboard reads pending while the request runs, so the test
    // sees whether each read adds its own notice.
    desktop.fake.pasteboard->readDelay = std::chrono::milliseconds(50);
    model.setUserInput(u"question"_s);
    model.sendMessage();
    model.startNewChat();
    model.startNewChat();
    // Waits until both reads have happened and the notice is present, before settle waits for the
    // reply.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return desktop.fake.pasteboard->reads.size() == 2 && messages().contains(u"User attached an Image."_s);
        },
        5000));
    settle();
    // Only one notice despite two reads, and it comes before the reply.
    EXPECT_EQ(messages(), (QStringList{u"User attached an Image."_s, u"Assistant: ok"_s}));
}

TEST_F(PopupModelTest, ClearClipboardForgetsTheContextButKeepsTheConversation)
{
    holdGeneratedImage(encodedImage(Qt::blue));
    state.setSelectedText(u"secret context"_s);
    state.setSelectedImages({encodedImage(Qt::red)});
    state.setSelectedVideos({QByteArray("v")});
    state.setLastClipboardType(ClipboardContentType::image);
    model.setUserInput(u"typed"_s);
    LogCapture log;
    // Clearing removes the captured text, images, videos and type and the held image, but keeps
    // the chat entries and the typed input, adding a system entry.
    model.clearClipboard();
    EXPECT_EQ(messages(),
              (QStringList{u"User: draw a cat"_s, u"Assistant: Here it is"_s,
                           u"System: Clipboard content has been cleared."_s}));
    EXPECT_EQ(model.userInput(), u"typed"_s);
    EXPECT_EQ(model.lastGeneratedImage(), std::nullopt);
    EXPECT_FALSE(model.showsImageEditTip(model.chatMessages()[1]));
    EXPECT_TRUE(state.selectedText().isEmpty());
    EXPECT_TRUE(state.selectedImages().isEmpty());
    EXPECT_TRUE(state.selectedVideos().isEmpty());
    EXPECT_EQ(state.lastClipboardType(), ClipboardContentType::none);
    // The only desktop step is the clipboard being emptied.
    EXPECT_EQ(desktop.steps, QStringList{u"clear clipboard"_s});
    EXPECT_TRUE(log.contains(u"Clipboard content cleared"_s));

    send(u"next"_s);
    // With the context cleared, the next prompt starts with the bare separator.
    EXPECT_EQ(provider->calls.last().userPrompt, u"\n\nUser says: next"_s);
}
