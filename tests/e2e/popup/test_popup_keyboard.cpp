// The floating windows from the keyboard and the pointer, as a person uses them: keys typed with
// xdotool go to the window that has the focus, clicks land where the pointer is.
#include "popupe2e.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

namespace {

QRect geometryOf(const QString &window)
{
    const QString shell = QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window}).out);
    QHash<QString, int> values;
    for (const QString &line : shell.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    return {values.value(u"X"_s), values.value(u"Y"_s), values.value(u"WIDTH"_s), values.value(u"HEIGHT"_s)};
}

void movePointer(QPoint to)
{
    xdotool({u"mousemove"_s, QString::number(to.x()), QString::number(to.y())});
}

// The text shown in the control named `name`, read through AT-SPI.
QString fieldText(const QString &name)
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/support/atspi.py"_s;
    return QString::fromUtf8(E2E::run(u"/usr/bin/python3"_s, {script, u"text"_s, name}, 30s).out).trimmed();
}

const QRect screenRect(0, 0, 1600, 1000);
const QString popupRemoved = u"Popup window fully removed from WindowManager"_s;
const QString panelRemoved = u"Quick Actions window fully removed from WindowManager"_s;

} // namespace

TEST_F(PopupE2ETest, AQuestionTypedAfterTheDoubleTapReachesThePopupNotTheEditor)
{
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"It is about selections."_s)));
    startApp(u"openai"_s);
    startEditorWithSelection();
    openPopup();
    // No click: the popup has the focus, its field the keys.
    const QString popup = waitForActiveWindowOf(app->pid(), {300, 400});
    ASSERT_FALSE(popup.isEmpty()) << "the popup did not take the focus";
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"What does it say?"_s}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    ASSERT_TRUE(E2E::atspi({u"shows"_s, u"It is about selections."_s})) << app->allOutput().constData();
    const QList<TestServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requestHoldsText(requests[0], paragraph + u"\n\nUser says: What does it say?"_s))
        << requests[0].body.constData();

    // After the reply the field has the keys again.
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"and more"_s}));
    EXPECT_TRUE(E2E::waitUntil([] { return fieldText(u"Type your message..."_s) == u"and more"_s; }, 5s))
        << fieldText(u"Type your message..."_s).toStdString();

    // Alt+F4, the window manager's close, takes the popup's own close path.
    ASSERT_EQ(activeWindow(), popup);
    ASSERT_TRUE(xdotool({u"key"_s, u"alt+F4"_s}));
    ASSERT_TRUE(app->waitForLine(popupRemoved)) << app->allOutput().constData();
    const QStringList lines = app->lines();
    const qsizetype closed = lines.indexOf(u"PopupWindow close() called."_s);
    ASSERT_GE(closed, 0) << app->allOutput().constData();
    EXPECT_EQ(lines.mid(closed, 6),
              (QStringList{u"PopupWindow close() called."_s, u"🚪 WindowManager.windowWillClose - "_s,
                           u"Starting removal of Popup window from WindowManager"_s, u"PopupWindow cleanup started."_s,
                           u"PopupWindow cleanup completed."_s, popupRemoved}));

    // The editor never saw a key: its text is unmodified, and saving it leaves the file as it was.
    ASSERT_TRUE(E2E::focusWindow(editorWindow));
    const QString title = QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getwindowname"_s, editorWindow}).out);
    EXPECT_FALSE(title.startsWith(u'*')) << title.toStdString();
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+s"_s}));
    // A key typed after the save marks the editor's text as changed once the editor has handled
    // both: then the save is done.
    ASSERT_TRUE(xdotool({u"key"_s, u"End"_s, u"x"_s}));
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            return QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getwindowname"_s, editorWindow}).out).startsWith(u'*');
        },
        10s));
    EXPECT_EQ(readFile(document), paragraph.toUtf8());
}

TEST_F(PopupE2ETest, CapitalsAreNoTapsAndTapsWorkWhileOurWindowsAreInFront)
{
    startApp(u"openai"_s);
    startEditorWithSelection();
    // Capitals typed in the editor press Shift with a letter: no tap.
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"OK OK"_s}));
    openPopup();
    QStringList lines = app->lines();
    const qsizetype action = lines.indexOf(u"ACTION: Double-Tap Triggered"_s);
    ASSERT_GE(action, 0);
    EXPECT_EQ(lines.mid(0, action).count(u"State: idle -> firstPress"_s), 1) << app->allOutput().constData();
    EXPECT_EQ(lines.mid(0, action).count(u"State: firstPress -> secondPress"_s), 1);

    // A double tap with the popup in front (and focused) closes it.
    ASSERT_FALSE(waitForActiveWindowOf(app->pid(), {300, 400}).isEmpty());
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(app->waitForLine(popupRemoved)) << app->allOutput().constData();
    EXPECT_TRUE(app->lines().contains(u"Toggle: Closing existing Popup Window."_s));

    // A triple tap opens the panel, which has the focus: Escape closes it.
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(app->waitForLine(u"Quick Actions window registered."_s)) << app->allOutput().constData();
    ASSERT_FALSE(waitForActiveWindowOf(app->pid(), {300, 200}).isEmpty()) << "the panel did not take the focus";
    ASSERT_TRUE(xdotool({u"key"_s, u"Escape"_s}));
    ASSERT_TRUE(app->waitForLine(panelRemoved)) << app->allOutput().constData();
    EXPECT_TRUE(app->lines().contains(u"QuickActionsWindow close() called."_s));

    // The window manager's close of the panel (wmctrl) takes its close path too.
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s, u"Shift_L"_s}));
    const QString panel = waitForActiveWindowOf(app->pid(), {300, 200});
    ASSERT_FALSE(panel.isEmpty());
    const int closeLines = static_cast<int>(app->lines().count(u"QuickActionsWindow close() called."_s));
    ASSERT_EQ(E2E::run(u"wmctrl"_s, {u"-i"_s, u"-c"_s, panel}).exitCode, 0);
    ASSERT_TRUE(E2E::waitUntil([&] { return app->lines().count(panelRemoved) == 2; }, 10s))
        << app->allOutput().constData();
    EXPECT_EQ(app->lines().count(u"QuickActionsWindow close() called."_s), closeLines + 1);
}

TEST_F(PopupE2ETest, PlacedInsideTheScreenAndMovedOnlyByARealDrag)
{
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"Reply text to click on."_s)));
    startApp(u"openai"_s);
    // The pointer in the bottom-right corner: the whole popup still lies on the screen.
    movePointer({1599, 999});
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    const QString popup = waitForActiveWindowOf(app->pid(), {300, 400});
    ASSERT_FALSE(popup.isEmpty()) << app->allOutput().constData();
    const QRect placed = geometryOf(popup);
    EXPECT_TRUE(screenRect.contains(placed)) << placed.x() << "," << placed.y();

    // A utility window, out of the taskbar.
    const QString properties =
        QString::fromUtf8(E2E::run(u"xprop"_s, {u"-id"_s, popup, u"_NET_WM_WINDOW_TYPE"_s, u"_NET_WM_STATE"_s}).out);
    EXPECT_TRUE(properties.contains(u"_NET_WM_WINDOW_TYPE_UTILITY"_s)) << properties.toStdString();
    EXPECT_TRUE(properties.contains(u"_NET_WM_STATE_SKIP_TASKBAR"_s)) << properties.toStdString();
    // The session runs no compositing manager: the popup is square and opaque, its corner is no
    // black wedge.
    QColor corner;
    E2E::waitUntil(
        [&] {
            corner = QGuiApplication::primaryScreen()
                         ->grabWindow(0, placed.x() + 1, placed.y() + 1, 1, 1)
                         .toImage()
                         .pixelColor(0, 0);
            return corner.red() + corner.green() + corner.blue() > 30;
        },
        3s);
    EXPECT_GT(corner.red() + corner.green() + corner.blue(), 30) << corner.name().toStdString();

    typeAndReturn(u"Type your message..."_s, u"Say something"_s);
    ASSERT_TRUE(E2E::atspi({u"shows"_s, u"Reply text to click on."_s})) << app->allOutput().constData();

    // Clicks on the conversation (a row's text, the empty space under it), then the pointer moves
    // on without a button: the window stays where it is.
    for (const QPoint offset : {QPoint(80, 60), QPoint(80, 140), QPoint(200, 250)}) {
        const QRect before = geometryOf(popup);
        movePointer(before.topLeft() + offset);
        ASSERT_TRUE(xdotool({u"click"_s, u"1"_s}));
        // The steps of a hand's movement, not a wait for anything.
        for (int step = 1; step <= 4; ++step) {
            movePointer(before.topLeft() + offset - QPoint(40 * step, 30 * step));
            E2E::spin(50ms);
        }
        // A key typed after the movement reaches the popup after it: once the field shows it, the
        // popup has handled every motion before.
        ASSERT_TRUE(xdotool({u"type"_s, u"x"_s}));
        ASSERT_TRUE(E2E::waitUntil([] { return fieldText(u"Type your message..."_s) == u"x"_s; }, 5s))
            << fieldText(u"Type your message..."_s).toStdString();
        ASSERT_TRUE(xdotool({u"key"_s, u"BackSpace"_s}));
        ASSERT_TRUE(E2E::waitUntil([] { return fieldText(u"Type your message..."_s).isEmpty(); }, 5s));
        EXPECT_EQ(geometryOf(popup), before) << "after a click at " << offset.x() << "," << offset.y();
    }

    // The clicks left the keys with the popup's field; Escape closes it.
    ASSERT_EQ(activeWindow(), popup);
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"still here"_s}));
    EXPECT_TRUE(E2E::waitUntil([] { return fieldText(u"Type your message..."_s) == u"still here"_s; }, 5s))
        << fieldText(u"Type your message..."_s).toStdString();
    ASSERT_TRUE(xdotool({u"key"_s, u"Escape"_s}));
    ASSERT_TRUE(app->waitForLine(popupRemoved)) << app->allOutput().constData();
    EXPECT_TRUE(app->lines().contains(u"PopupWindow close() called."_s));
}

TEST_F(PopupE2ETest, AResponseWindowTakesTheFocusOnEveryDesktopAndEscapeClosesIt)
{
    server.setReply(u"*"_s, TestServer::Reply::json(geminiReply(u"A red square."_s, redSquare())));
    startApp(u"gemini"_s);
    startEditorWithSelection();
    openPopup();
    typeAndReturn(u"Type your message..."_s, u"Draw a red square"_s);
    ASSERT_TRUE(app->waitForLine(u"Creating response window with 1 images"_s, 20s)) << app->allOutput().constData();
    const QString response = waitForActiveWindowOf(app->pid(), {550, 550});
    ASSERT_FALSE(response.isEmpty()) << "the response window did not take the focus";
    const QString desktop =
        QString::fromUtf8(E2E::run(u"xprop"_s, {u"-id"_s, response, u"_NET_WM_DESKTOP"_s}).out).trimmed();
    EXPECT_TRUE(desktop.endsWith(u"= 4294967295"_s)) << desktop.toStdString();
    ASSERT_TRUE(xdotool({u"key"_s, u"Escape"_s}));
    ASSERT_TRUE(app->waitForLine(u"🔽 ResponseWindow removal completed"_s)) << app->allOutput().constData();
    EXPECT_TRUE(app->lines().contains(u"🔒 ResponseWindow close() called - notifying delegate to handle cleanup"_s));
}
