// What a popup asked for outlives it, and what it could not save it says: a rewrite whose popup
// was closed during the request still pastes, an image reply still opens its window, and an export
// or image save to a full disk shows an error in the popup and leaves no partial file.
#include "popupe2e.h"

#include <QDir>

namespace {

// A small tmpfs filled to the last block, mounted for as long as this lives; or, where mounting
// is not allowed, a folder without write permission (which binds everyone but root); or, for root
// without mount rights, a folder with the immutable flag.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const QString &path)
        : m_path(path)
    {
        QDir().mkpath(path);
        if (E2E::run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=64k"_s, u"tmpfs"_s, path}).exitCode == 0) {
            m_mounted = true;
            // Pages first, then single bytes, until not one more fits.
            QFile filler(path + u"/filler"_s);
            if (filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                for (const qsizetype size : {qsizetype(4096), qsizetype(1)}) {
                    const QByteArray block(size, 'x');
                    while (filler.write(block) == size) {}
                }
            }
            m_ready = true;
            return;
        }
        const auto unwritable = [&] {
            QFile probe(path + u"/probe"_s);
            if (!probe.open(QIODevice::WriteOnly))
                return true;
            probe.remove();
            return false;
        };
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (unwritable()) {
            m_ready = true;
            return;
        }
        // Root without mount rights: permissions do not bind it, the immutable flag does.
        m_immutable = E2E::run(u"chattr"_s, {u"+i"_s, path}).exitCode == 0;
        m_ready = m_immutable && unwritable();
    }
    ~UnwritableFolder()
    {
        if (m_mounted)
            E2E::run(u"umount"_s, {m_path});
        if (m_immutable)
            E2E::run(u"chattr"_s, {u"-i"_s, m_path});
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool ready() const { return m_ready; }
    // The files in it, other than the filler.
    QStringList files() const
    {
        QStringList names = QDir(m_path).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(u"filler"_s);
        return names;
    }

private:
    QString m_path;
    bool m_mounted = false;
    bool m_immutable = false;
    bool m_ready = false;
};

} // namespace

TEST_F(PopupE2ETest, ARewriteWhosePopupClosedStillPastes)
{
    const QString rewritten = u"Quillwright pastes even after its popup has closed."_s;
    ASSERT_NO_FATAL_FAILURE(startHeldRewrite(rewritten, u"Make it shorter"_s));

    // A double tap closes the popup while the request runs.
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(app->waitForLine(u"PopupWindow cleanup completed."_s, 10s)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"gone"_s, u"Type rewrite instructions..."_s}));
    server.release();

    ASSERT_TRUE(app->waitForLine(u"Paste operation completed"_s, 30s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::focusWindow(editorWindow));
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+s"_s}));
    EXPECT_TRUE(E2E::waitUntil([&] { return readFile(document).startsWith(rewritten.toUtf8()); }, 10s))
        << readFile(document).constData();
}

TEST_F(PopupE2ETest, AnImageReplyToAClosedPopupStillOpensItsWindow)
{
    TestServer::Reply held = TestServer::Reply::json(geminiReply(u"A red square."_s, redSquare()));
    held.held = true;
    server.setReply(u"*"_s, held);
    startApp(u"gemini"_s);
    startEditorWithSelection();
    openPopup();
    typeAndReturn(u"Type your message..."_s, u"Draw a red square"_s);
    ASSERT_TRUE(E2E::waitUntil([&] { return !server.requests().isEmpty(); }, 20s)) << app->allOutput().constData();
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(app->waitForLine(u"PopupWindow cleanup completed."_s, 10s)) << app->allOutput().constData();
    server.release();

    ASSERT_TRUE(app->waitForLine(u"Creating response window with 1 images"_s, 20s)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"wait"_s, u"AI Response with Images"_s}));
}

TEST_F(PopupE2ETest, SavesToAFullDiskShowAnErrorAndLeaveNoPartialFile)
{
    // The reason the system gave, from the log line that starts with `prefix`.
    const auto errorOf = [this](const QString &prefix) {
        for (const QString &line : app->lines()) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        return QString();
    };
    server.setReply(u"*"_s, TestServer::Reply::json(geminiReply(u"A red square."_s, redSquare())));
    const QString folder = dir.path() + u"/full"_s;
    UnwritableFolder full(folder);
    if (!full.ready())
        GTEST_SKIP() << "neither a tmpfs can be mounted nor a folder made unwritable or immutable here";
    startApp(u"gemini"_s);
    startEditorWithSelection();
    openPopup();
    typeAndReturn(u"Type your message..."_s, u"Draw a red square"_s);
    ASSERT_TRUE(app->waitForLine(u"Creating response window with 1 images"_s, 20s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"AI Response with Images"_s}));

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Save Image"_s}));
    const QString imagePath = folder + u"/square.png"_s;
    answerSaveDialog(u"Save Generated Image"_s, imagePath);
    ASSERT_TRUE(app->waitForLineContaining(u"Error saving image: "_s)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi(
        {u"--timeout"_s, u"10"_s, u"wait"_s,
         u"Error: The image could not be saved to %1: %2"_s.arg(imagePath, errorOf(u"Error saving image: "_s))}))
        << app->allOutput().constData();

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Export"_s}));
    const QString exportPath = folder + u"/conversation.txt"_s;
    answerSaveDialog(u"Choose where to save the conversation"_s, exportPath);
    ASSERT_TRUE(app->waitForLineContaining(u"Error saving conversation: "_s)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"--timeout"_s, u"10"_s, u"wait"_s,
                            u"Error: The conversation could not be saved to %1: %2"_s.arg(
                                exportPath, errorOf(u"Error saving conversation: "_s))}))
        << app->allOutput().constData();
    EXPECT_EQ(full.files(), QStringList()) << "no partial file is left";
    for (const QString &line : app->lines())
        EXPECT_FALSE(line.startsWith(u"Image successfully saved"_s)) << line.toStdString();
}
