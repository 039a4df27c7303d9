// Chat, export and rewrite in place through the popup on a real desktop.
#include "desktopfixtures.h"
#include "popupe2e.h"

// Runs each test below with a provider name as its parameter; the suite instantiated below gives
// "openai" and "gemini".
class PopupChatE2ETest : public PopupE2ETest, public ::testing::WithParamInterface<QString>
{};

TEST_P(PopupChatE2ETest, QuestionAboutTheSelectionGetsAMarkdownReply)
{
    const QString provider = GetParam();
    // Both endpoints get a reply with the same text, so the checks below hold whichever provider
    // the parameter picks.
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"It is **about** selections."_s)));
    server.setReply(u"*"_s, TestServer::Reply::json(geminiReply(u"It is **about** selections."_s)));
    startApp(provider);
    startEditorWithSelection();
    openPopup();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"User attached some Text."_s}));
    typeAndReturn(u"Type your message..."_s, u"What is this about?"_s);

    // The reply carried "**about**" but AT-SPI must read "about": the popup shows the reply as
    // rendered Markdown, not as raw text.
    ASSERT_TRUE(E2E::atspi({u"shows"_s, u"It is about selections."_s})) << app->allOutput().constData();
    const QList<TestServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    // Only a Gemini request path contains "generateContent"; the OpenAI one is
    // "/v1/chat/completions", so this expects true for "gemini" and false for "openai".
    EXPECT_EQ(requests[0].path.contains(u"generateContent"_s), provider == u"gemini"_s)
        << requests[0].path.toStdString();
    // The request text is the captured selection, two newlines, "User says: " and the typed
    // question, all in one JSON string, since holdsText needs an exact match.
    EXPECT_TRUE(requestHoldsText(requests[0], paragraph + u"\n\nUser says: What is this about?"_s))
        << requests[0].body.constData();
}

// One instance per provider, so the test runs twice.
INSTANTIATE_TEST_SUITE_P(BothProviders, PopupChatE2ETest, ::testing::Values(u"openai"_s, u"gemini"_s));

TEST_F(PopupE2ETest, ExportWritesTheConversation)
{
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"Ça va — **bien**."_s)));
    startApp(u"openai"_s);
    startEditorWithSelection();
    openPopup();
    // Typed in ASCII: xdotool types a character missing from the keyboard map by remapping a spare
    // key for a moment, which a loaded X client can read with the old map. The reply carries the
    // text beyond ASCII that the file must keep.
    typeAndReturn(u"Type your message..."_s, u"How is it going?"_s);
    // The bold markers are gone here, yet the exported file below must still hold them.
    ASSERT_TRUE(E2E::atspi({u"shows"_s, u"Ça va — bien."_s}));

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Export"_s}));
    const QString path = dir.path() + u"/conversation.txt"_s;
    answerSaveDialog(u"Choose where to save the conversation"_s, path);
    ASSERT_TRUE(E2E::waitUntil([&] { return QFile::exists(path); }, 10s));
    // The export writes the raw Markdown and the non-ASCII characters as UTF-8, with each entry
    // separated by a blank line and the attachment first.
    EXPECT_EQ(QString::fromUtf8(readFile(path)).toStdString(),
              "User attached some Text.\n\nUser: How is it going?\n\nAssistant: Ça va — **bien**.");
}

TEST_F(PopupE2ETest, RewriteInPlaceReplacesTheSelectionAndKeepsTheClipboard)
{
    const QString rewritten = u"Quillwright rewrites the text you select, wherever it is."_s;
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(rewritten)));
    startApp(u"openai"_s);
    // Set before the capture, so the check at the end shows the rewrite's copy and paste leave the
    // user's clipboard as it was.
    ASSERT_TRUE(E2E::putOnClipboard("clipboard before"));
    startEditorWithSelection();
    openPopup();
    askForRewrite(u"Make it shorter"_s);

    ASSERT_TRUE(app->waitForLine(u"Paste operation completed"_s, 30s)) << app->allOutput().constData();
    const QList<TestServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    // The whole prompt is one string: a fixed instruction, four newlines, the instructions, then
    // the original paragraph after "Original Text:".
    EXPECT_TRUE(
        requestHoldsText(requests[0],
                         u"Follow instructions of the user (return only the rewritten text, no disclaimers).\n\n\n\n"
                         u"Instructions: Make it shorter\n\nOriginal Text:\n"_s
                             + paragraph))
        << requests[0].body.constData();

    // The popup comes back to the front after the paste.
    EXPECT_TRUE(E2E::waitUntil(
        [&] {
            // xdotool chains the commands, so this prints the pid of the window that has the
            // focus.
            const auto active = E2E::run(u"xdotool"_s, {u"getactivewindow"_s, u"getwindowpid"_s});
            return QString::fromUtf8(active.out).trimmed() == QString::number(app->pid());
        },
        5s));
    ASSERT_TRUE(E2E::focusWindow(editorWindow));
    // The pasted text is only on disk once the editor saves, so the focus goes back to it before
    // Ctrl+S.
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+s"_s}));
    ASSERT_TRUE(E2E::waitUntil([&] { return readFile(document).startsWith(rewritten.toUtf8()); }, 10s))
        << readFile(document).constData();
    // Either form passes, since the editor may add a final newline when it saves.
    EXPECT_TRUE(readFile(document) == rewritten.toUtf8() || readFile(document) == (rewritten + u"\n"_s).toUtf8());
    EXPECT_EQ(clipboardText(), u"clipboard before"_s);
}

TEST_F(PopupE2ETest, TargetQuitDuringTheRewriteLeavesTheResultOnTheClipboard)
{
    ASSERT_NO_FATAL_FAILURE(startHeldRewrite(u"Late result"_s, u"Shorter"_s));
    // The target quits while the reply is held, so the result arrives after its window has gone.
    mousepad.terminate();
    ASSERT_TRUE(mousepad.waitForFinished(10000));
    // The held reply is sent only now.
    server.release();

    ASSERT_TRUE(app->waitForLine(u"Target application was closed. Copying result to clipboard instead."_s, 20s))
        << app->allOutput().constData();
    EXPECT_EQ(clipboardText(), u"Late result"_s);
    // Closing the popup comes after anything the rewrite could still have started.
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Close"_s}));
    ASSERT_TRUE(app->waitForLine(u"PopupWindow cleanup completed."_s, 10s)) << app->allOutput().constData();
    // No paste may have started for a target that had already quit.
    for (const QString &line : app->lines())
        EXPECT_FALSE(line.startsWith(u"Starting paste operation"_s)) << line.toStdString();
}

TEST_F(PopupE2ETest, NewChatReadsTheClipboardAndClearClipboardEmptiesIt)
{
    // A page on the local server, so the URL on the clipboard below points somewhere the app can
    // fetch.
    TestServer::Reply page;
    page.body = "<html><body><p>A page about quills.</p></body></html>";
    page.contentType = "text/html";
    server.setReply(u"/page.html"_s, page);
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"Noted."_s)));
    startApp(u"openai"_s);
    startEditorWithSelection();
    openPopup();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"User attached some Text."_s}));

    const QString address = server.baseUrl() + u"/page.html"_s;
    ASSERT_TRUE(E2E::putOnClipboard(address.toUtf8()));
    // New Chat reads the clipboard afresh: the URL replaces the earlier text attachment.
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"New Chat"_s}));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"User attached a URL."_s})) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"gone"_s, u"User attached some Text."_s}));
    // Passes once the app has fetched the page the URL names.
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            for (const TestServer::Request &request : server.requests())
                if (request.path == u"/page.html"_s)
                    return true;
            return false;
        },
        10s));

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Clear Clipboard"_s}));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"System: Clipboard content has been cleared."_s}));
    EXPECT_TRUE(app->waitForLine(u"Clipboard content cleared"_s));
    // xclip prints nothing once the app has emptied the clipboard.
    EXPECT_TRUE(clipboardText().isEmpty());
    // The conversation stays.
    EXPECT_TRUE(E2E::atspi({u"wait"_s, u"User attached a URL."_s}));

    // The next message goes without any captured text.
    server.clearRequests();
    ASSERT_TRUE(E2E::atspi({u"fill"_s, u"Type your message..."_s, u"hello"_s}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Send"_s}));
    ASSERT_TRUE(E2E::atspi({u"shows"_s, u"Noted."_s})) << app->allOutput().constData();
    const QList<TestServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    // With nothing captured, the text before the separator is empty, so the whole string is
    // exactly "\n\nUser says: hello" rather than the paragraph followed by it, as in the chat test
    // above.
    EXPECT_TRUE(requestHoldsText(requests[0], u"\n\nUser says: hello"_s)) << requests[0].body.constData();
}
