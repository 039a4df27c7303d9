/*
 * Tests the application delegate by driving its public calls and tap handling, then checking log
 * lines, window pointers, tap detector state, capture counters and recorded alerts. A fixture
 * builds settings in a temporary directory with an in-memory credential store, the app state, a
 * window manager, the scripted platform and a capturer subclass whose timing and copy answer each
 * test sets. The fixture's make() builds the delegate with callbacks that record alerts, help
 * requests and renderer warm-ups. Much of the delegate's work is queued, so tests call settle() or
 * wait on signals and conditions before asserting. The last test checks ContentView on its own.
 */
#include "core/accessibilityhelper.h"
#include "core/appdelegate.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/contentview.h"
#include "core/contextcapturer.h"
#include "core/popupwindow.h"
#include "core/quickactionswindow.h"
#include "core/windowmanager.h"
#include "desktop/credentialstore.h"
#include "desktop/keymonitor.h"
#include "fakeplatform.h"
#include "foundation/limits.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The real capturer over the fake platform, with the capture itself scripted.
class FakeCapturer final : public ContextCapturer
{
public:
    // Takes a reference to the fixture's delegate pointer rather than a delegate, because the
    // capturer must exist before the delegate that receives it; make() fills the pointer in
    // afterwards.
    FakeCapturer(AppDelegate *&delegate, AppState &state, FakePlatform &fake, AccessibilityHelper &helper)
        : ContextCapturer(state, *fake.platform, helper)
        , m_delegate(delegate)
    {}
    // Increments captures on entry and completed on exit, so captures greater than completed means
    // a capture is still suspended.
    QCoro::Task<> captureSelectionContext() override;
    // Reports only the scripted flag, not whether a capture is running, so a test can make the
    // capturer look busy without a capture in flight.
    bool isBusy() const override { return busy; }

    // Read inside the capture, so make() must have set the pointer before any capture runs.
    AppDelegate *&m_delegate;
    // Zero skips the timer, and the capture then ends without suspending.
    std::chrono::milliseconds delay{0};
    bool busy = false;
    // When set, the capture emits copyAnswered before it completes.
    bool answersCopy = false;
    int captures = 0;
    int completed = 0;
    // Sticky for the whole test: once a capture starts while a popup or quick actions window
    // exists, it stays true.
    bool windowExistedAtCapture = false;
};

// Out of line, and awaiting a timer rather than QCoro::sleepFor: clang 14 cannot emit inline
// (template or in-class) coroutines under the fuzzer instrumentation of the sanitizer build.
QCoro::Task<> FakeCapturer::captureSelectionContext()
{
    ++captures;
    // The OR keeps an earlier true, so a check at the end covers every capture made since the
    // fixture was built.
    windowExistedAtCapture = windowExistedAtCapture || m_delegate->popupWindow() || m_delegate->quickActionsWindow();
    if (delay > 0ms) {
        // The timer lives in the coroutine frame, so it survives the suspension at the co_await
        // below.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        co_await timer;
    }
    // The application answered the copy chord (the keyboard may be held from now on).
    if (answersCopy)
        Q_EMIT copyAnswered();
    // Counted after the copyAnswered emission, so a wait on completed == captures also covers that
    // signal.
    ++completed;
}

// Default frontmost application for every test; tests compare the state's previous application
// against it after a capture.
const RunningApplication mousepad{4242, 0x1200007, u"org.xfce.mousepad"_s, u"Mousepad"_s};

class AppDelegateTest : public ::testing::Test
{
protected:
    // Members initialise in declaration order, so the temporary directory exists before settings
    // take a path inside it.
    AppDelegateTest()
        : settings(dir.path() + u"/Quillwright.conf"_s, std::make_unique<MemoryCredentialStore>())
        , state(settings)
    {
        // Helper and capturer are built in the body because both need the platform that the fake
        // member owns.
        helper = std::make_unique<AccessibilityHelper>(*fake.platform);
        capturer = std::make_unique<FakeCapturer>(delegatePointer, state, fake, *helper);
        fake.workspace->frontmost = mousepad;
        ViewFactories factories = ViewFactories::placeholders();
        // Replaces only the settings view factory, recording each onlyApiSetup argument and
        // returning a bare widget; the other views stay placeholders.
        factories.settings = [this](AppState &, bool onlyApiSetup) {
            settingsFactoryArguments.append(onlyApiSetup);
            return new QWidget;
        };
        manager.setViewFactories(factories);
    }

    // Destroys the delegate first, then schedules deletion of every remaining top-level widget.
    // Flushing deferred deletes frees them now, so no window outlives its test into the next one.
    ~AppDelegateTest() override
    {
        delegate.reset();
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // trusted is set on the platform before construction, so the delegate sees it from the start.
    // presentAlert returns alertAnswer as the chosen button: with buttons Open Settings and
    // Cancel, 0 picks the first.
    AppDelegate &make(bool trusted = true)
    {
        fake.trusted = trusted;
        AppDelegate::Environment environment;
        environment.presentAlert = [this](const AppDelegate::Alert &alert) {
            alerts.append(alert);
            return alertAnswer;
        };
        environment.openPermissionsHelp = [this] { ++helpOpened; };
        environment.warmUpRenderer = [this] { ++rendererWarmUps; };
        delegate =
            std::make_unique<AppDelegate>(state, settings, manager, *fake.platform, *capturer, std::move(environment));
        // Set after construction and before any capture, which reads the delegate through this
        // pointer.
        delegatePointer = delegate.get();
        return *delegate;
    }

    // Lets queued work (the tap actions, the deferred alert) run.
    static void settle() { drainEvents(); }

    // Declared first so its path exists when settings are built.
    QTemporaryDir dir;
    AppSettings settings;
    AppState state;
    WindowManager manager;
    FakePlatform fake;
    std::unique_ptr<AccessibilityHelper> helper;
    std::unique_ptr<FakeCapturer> capturer;
    AppDelegate *delegatePointer = nullptr;
    std::unique_ptr<AppDelegate> delegate;
    // Copied from the platform at fixture construction; fake is declared earlier, so it is already
    // initialised.
    FakeKeyMonitor *keyMonitor = fake.keyMonitor;
    QList<AppDelegate::Alert> alerts;
    // Button index that every recorded alert answers with; 0 is the first button.
    int alertAnswer = 0;
    int helpOpened = 0;
    int rendererWarmUps = 0;
    QList<bool> settingsFactoryArguments;
};

} // namespace

TEST_F(AppDelegateTest, LaunchBuildsTheTrayMenuAndInstallsTheMonitor)
{
    LogCapture log;
    AppDelegate &app = make(true);
    app.applicationDidFinishLaunching();
    // Exactly these two lines in this order: the permission check is logged before the monitor is
    // set up.
    EXPECT_EQ(log.lines(), (QStringList{u"Accessibility permissions enabled: true"_s, u"Shift tap monitor set up."_s}));
    ASSERT_EQ(app.keyMonitor(), keyMonitor);
    EXPECT_TRUE(keyMonitor->isRunning());
    ASSERT_NE(app.statusItem(), nullptr);
    EXPECT_EQ(app.statusItem()->toolTip(), u"Quillwright"_s);
    ASSERT_NE(app.menu(), nullptr);
    EXPECT_EQ(app.statusItem()->contextMenu(), app.menu());

    const QList<QAction *> actions = app.menu()->actions();
    QStringList texts;
    // Separators become "-" so the expected list shows where the menu is split.
    for (QAction *action : actions)
        texts.append(action->isSeparator() ? u"-"_s : action->text());
    EXPECT_EQ(texts, (QStringList{u"Settings"_s, u"-"_s, u"Reset App"_s, u"-"_s, u"Quit"_s}));
    // A tray menu has no shortcuts that would work: none is shown.
    for (QAction *action : actions)
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    // After launch the application uses the Fusion style with a dark palette; a window lightness
    // under 80 is read as dark.
    EXPECT_EQ(QApplication::style()->name().toLower(), u"fusion"_s);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);
}

TEST_F(AppDelegateTest, WithoutTheX11FacilitiesTheAlertFollowsOnTheNextTurn)
{
    // Runs once per answer. 0 chooses Open Settings, which should open the help once; 1 chooses
    // Cancel, which opens nothing.
    for (const int answer : {0, 1}) {
        alerts.clear();
        helpOpened = 0;
        alertAnswer = answer;
        // The previous iteration's delegate must go before make() builds a new one with trusted
        // off.
        delegate.reset();
        // Counters are reset so the check below sees only this iteration's starts.
        keyMonitor->starts = 0;
        LogCapture log;
        AppDelegate &app = make(false);
        app.setupShiftTapMonitor();
        EXPECT_EQ(log.lines(),
                  (QStringList{u"Accessibility permissions enabled: false"_s,
                               u"Accessibility permissions not granted. Shift tap monitor not set up."_s}));
        EXPECT_EQ(keyMonitor->starts, 0);
        EXPECT_EQ(app.keyMonitor(), nullptr);
        // The alert is not shown inside setupShiftTapMonitor; it only appears after queued events
        // run.
        EXPECT_TRUE(alerts.isEmpty());
        settle();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts.at(0).message, u"Accessibility Access Required"_s);
        EXPECT_TRUE(alerts.at(0).informativeText.contains(u"XInput2"_s));
        EXPECT_FALSE(alerts.at(0).informativeText.contains(u"System Settings"_s));
        EXPECT_EQ(alerts.at(0).buttons, (QStringList{u"Open Settings"_s, u"Cancel"_s}));
        // Worked case: answer 0 gives helpOpened 1, answer 1 gives 0.
        EXPECT_EQ(helpOpened, answer == 0 ? 1 : 0);
    }
}

TEST_F(AppDelegateTest, AMonitorThatCannotStartCountsAsMissingFacilities)
{
    // The platform stays trusted here; only the monitor's start fails, and the delegate must react
    // as if permission were missing.
    fake.keyMonitor->startSucceeds = false;
    AppDelegate::Environment environment;
    environment.presentAlert = [this](const AppDelegate::Alert &alert) {
        alerts.append(alert);
        return 1;
    };
    // Built on the stack, not through make(), so the fixture's delegate pointer stays null and the
    // capturer never reads it in this test.
    AppDelegate app(state, settings, manager, *fake.platform, *capturer, std::move(environment));
    LogCapture log;
    app.setupShiftTapMonitor();
    EXPECT_EQ(app.keyMonitor(), nullptr);
    EXPECT_TRUE(log.contains(u"Accessibility permissions not granted. Shift tap monitor not set up."_s));
    settle();
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(AppDelegateTest, TogglingThePopupCapturesFirstAndClosesThroughTheManager)
{
    // With no window open, the toggle captures the selection first and then shows the popup.
    AppDelegate &app = make();
    {
        LogCapture log;
        app.togglePopup();
        EXPECT_EQ(log.lines(),
                  (QStringList{u"Toggle: No existing Popup Window found."_s, u"Showing Main Popup Window"_s,
                               u"Popup window registered."_s}));
    }
    EXPECT_EQ(capturer->captures, 1);
    // False shows the capture ran before the popup existed.
    EXPECT_FALSE(capturer->windowExistedAtCapture);
    EXPECT_EQ(state.previousApplication(), mousepad);
    PopupWindow *popup = app.popupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    // The popup opens at a fixed 400 by 500 size.
    EXPECT_EQ(popup->size(), QSize(400, 500));
    // It takes the keyboard: the user types right after the taps.
    EXPECT_TRUE(QTest::qWaitForWindowActive(popup));

    {
        LogCapture log;
        app.togglePopup();
        // Closing goes through the window manager: the close request, the manager's removal and
        // the popup's cleanup are logged in this order.
        EXPECT_EQ(
            log.lines(),
            (QStringList{u"Toggle: Closing existing Popup Window."_s, u"Requesting Popup Window close."_s,
                         u"PopupWindow close() called."_s, u"🚪 WindowManager.windowWillClose - "_s,
                         u"Starting removal of Popup window from WindowManager"_s, u"PopupWindow cleanup started."_s,
                         u"PopupWindow cleanup completed."_s, u"Popup window fully removed from WindowManager"_s}));
    }
    // The delegate drops its reference at close, although the widget itself is freed later through
    // deferred deletion.
    EXPECT_EQ(app.popupWindow(), nullptr); // closed, even before it is freed

    app.togglePopup();
    EXPECT_EQ(capturer->captures, 2); // a fresh capture for the new popup
    EXPECT_NE(app.popupWindow(), nullptr);
}

TEST_F(AppDelegateTest, OwnOrNoFrontmostApplicationClearsTheContext)
{
    // Makes the application's desktop file name match the identifier used in the cases below.
    QGuiApplication::setDesktopFileName(u"quillwright"_s);
    AppDelegate &app = make();
    // Three cases: own process id, a zero id with the same identifier, and no frontmost
    // application; each must be handled as own app.
    const QList<std::optional<RunningApplication>> cases{
        RunningApplication{QCoreApplication::applicationPid(), 0x400001, u"quillwright"_s, u"Quillwright"_s},
        RunningApplication{0, 0x400001, u"quillwright"_s, u"Quillwright"_s}, std::nullopt};
    for (const std::optional<RunningApplication> &front : cases) {
        fake.workspace->frontmost = front;
        // Seeds every part of the context so the clearing can be seen in each field.
        state.setPreviousApplication(mousepad);
        state.setSelectedText(u"old text"_s);
        state.setSelectedImages({QByteArray("png")});
        state.setSelectedVideos({QByteArray("mp4")});
        state.setLastClipboardType(ClipboardContentType::image);
        LogCapture log;
        app.showPopup();
        EXPECT_EQ(log.lines(),
                  (QStringList{u"Showing Main Popup Window"_s, u"Own app is frontmost, clearing selection context."_s,
                               u"Popup window registered."_s}));
        // The context is cleared without a capture.
        EXPECT_EQ(capturer->captures, 0);
        EXPECT_EQ(state.previousApplication(), std::nullopt);
        EXPECT_TRUE(state.selectedText().isEmpty());
        EXPECT_TRUE(state.selectedImages().isEmpty());
        EXPECT_TRUE(state.selectedVideos().isEmpty());
        EXPECT_EQ(state.lastClipboardType(), ClipboardContentType::none);
        // Closed so the next iteration opens a new popup; showing over an open one would only
        // bring it to the front.
        app.closePopup();
    }
}

TEST_F(AppDelegateTest, PopupAndQuickActionsReplaceEachOther)
{
    AppDelegate &app = make();
    app.showPopup();
    QPointer<PopupWindow> popup = app.popupWindow();
    {
        LogCapture log;
        // The quick actions window asks the popup to close before it registers itself.
        app.showQuickActions();
        const QStringList lines = log.lines();
        // Only the first, second and last lines are pinned; the manager's removal lines sit
        // between them.
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.at(0), u"Showing Quick Actions Window"_s);
        EXPECT_EQ(lines.at(1), u"Requesting Popup Window close."_s);
        EXPECT_EQ(lines.last(), u"Quick Actions window registered."_s);
    }
    EXPECT_EQ(app.popupWindow(), nullptr);
    ASSERT_NE(app.quickActionsWindow(), nullptr);
    EXPECT_EQ(app.quickActionsWindow()->size(), QSize(350, 250));
    // One capture per window opened: the popup's and the quick actions window's.
    EXPECT_EQ(capturer->captures, 2);

    LogCapture log;
    // The toggle finds no popup, closes the quick actions window first and then shows a popup.
    app.togglePopup();
    const QStringList lines = log.lines();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.at(0), u"Toggle: No existing Popup Window found."_s);
    EXPECT_EQ(lines.at(1), u"Toggle: Closing Quick Actions window first."_s);
    EXPECT_EQ(lines.at(2), u"Requesting Quick Actions Window close."_s);
    EXPECT_TRUE(lines.contains(u"Showing Main Popup Window"_s));
    EXPECT_EQ(app.quickActionsWindow(), nullptr);
    EXPECT_NE(app.popupWindow(), nullptr);
}

TEST_F(AppDelegateTest, OpenWindowsAreBroughtToFrontAndMissingOnesOnlyReported)
{
    AppDelegate &app = make();
    LogCapture log;
    // Closing with nothing open only logs.
    app.closePopup();
    app.closeQuickActions();
    app.showPopup();
    app.showPopup();
    app.closePopup();
    app.showQuickActions();
    app.showQuickActions();
    EXPECT_TRUE(log.contains(u"Close Popup: No window reference to close."_s));
    EXPECT_TRUE(log.contains(u"Close Quick Actions: No window reference to close."_s));
    EXPECT_TRUE(log.contains(u"Show Popup: Window reference already exists, bringing to front."_s));
    EXPECT_TRUE(log.contains(u"Show Quick Actions: Window reference already exists, bringing to front."_s));
    // Trace: the first showPopup captures (1), the second only raises the window, and the first
    // showQuickActions captures (2); closes and repeated shows add none.
    EXPECT_EQ(capturer->captures, 2);
}

TEST_F(AppDelegateTest, DoubleTapThroughTheMonitorOpensThePopupOnALaterTurn)
{
    AppDelegate &app = make();
    app.setupShiftTapMonitor();
    ASSERT_EQ(app.keyMonitor(), keyMonitor);
    QSignalSpy shown(&app, &AppDelegate::popupShown);
    keyMonitor->press();
    keyMonitor->press();
    // timeLimitScale stretches the limit on slower builds.
    ASSERT_TRUE(shown.wait(2000 * timeLimitScale));
    EXPECT_NE(app.popupWindow(), nullptr);

    // Three presses: the panel opens and the popup closes.
    QSignalSpy panel(&app, &AppDelegate::quickActionsShown);
    // A third press turns the sequence into a triple tap, which opens quick actions and closes the
    // popup.
    keyMonitor->press();
    keyMonitor->press();
    keyMonitor->press();
    // Still null right after the presses: the window opens on a later event loop turn, outside the
    // key event.
    EXPECT_EQ(app.quickActionsWindow(), nullptr); // deferred past the key event
    ASSERT_TRUE(panel.wait(1000 * timeLimitScale));
    EXPECT_EQ(app.popupWindow(), nullptr);
}

TEST_F(AppDelegateTest, TheCaptureStartsAtTheSecondTapAndServesTheWindowItOpens)
{
    AppDelegate &app = make();
    app.setupShiftTapMonitor();
    // The delay keeps the capture running while the detector still waits for a possible third tap.
    capturer->delay = 100ms;
    QSignalSpy shown(&app, &AppDelegate::popupShown);
    keyMonitor->press();
    keyMonitor->press();
    settle();
    // The detector still waits for a third tap; the capture is under way already.
    EXPECT_EQ(app.tapDetector().state(), TapDetector::State::secondPress);
    EXPECT_EQ(capturer->captures, 1);
    EXPECT_EQ(app.popupWindow(), nullptr);
    // The capture started by the tap sequence itself does not make the delegate busy. Otherwise
    // the sequence's own popup would be refused.
    EXPECT_FALSE(app.isBusy()) << "the sequence's own capture must not drop its action";
    ASSERT_TRUE(shown.wait(2000 * timeLimitScale));
    // Still one capture: the popup reuses the one started at the second tap instead of taking a
    // new one.
    EXPECT_EQ(capturer->captures, 1);
    EXPECT_EQ(capturer->completed, 1);
    EXPECT_FALSE(capturer->windowExistedAtCapture);

    // A double tap that closes the popup: its capture is taken by no window, and the next one
    // opens with a capture of its own.
    keyMonitor->press();
    keyMonitor->press();
    // Waits until the popup is gone and every started capture has finished, so the count below
    // starts from a settled state.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.popupWindow() == nullptr && capturer->completed == capturer->captures; },
                        2000 * timeLimitScale));
    const int before = capturer->captures;
    keyMonitor->press();
    keyMonitor->press();
    ASSERT_TRUE(shown.wait(2000 * timeLimitScale));
    EXPECT_EQ(capturer->captures, before + 1);
}

// The toolkit may call the popup active before the display has moved the focus to it: the keys stay
// held until the focus is there, or a key typed in between reaches the application behind.
TEST_F(AppDelegateTest, HeldKeysWaitUntilTheDisplayGivesThePopupTheFocus)
{
    AppDelegate &app = make();
    app.setupShiftTapMonitor();
    // The monitor can hold the keyboard and the display reports no focus, and the two typed keys
    // are queued for the popup.
    keyMonitor->canHold = true;
    keyMonitor->displayFocus = false;
    keyMonitor->typed = {{Qt::Key_H, {}, u"h"_s}, {Qt::Key_I, {}, u"i"_s}};
    capturer->delay = 50ms;
    // The copy answer is the point after which the keyboard may be held.
    capturer->answersCopy = true;
    QSignalSpy shown(&app, &AppDelegate::popupShown);
    LogCapture log;
    keyMonitor->press();
    keyMonitor->press();
    ASSERT_TRUE(shown.wait(2000 * timeLimitScale));
    PopupWindow *popup = app.popupWindow();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(popup));
    settle();
    // The hold has a one-second limit; if the popup became active only after it, the test cannot
    // tell the cases apart and is skipped.
    if (log.contains(u"Keyboard released: the window did not get the focus within 1 s."_s))
        GTEST_SKIP() << "the hold's limit passed before the popup was active: too slow a machine to tell";
    EXPECT_TRUE(keyMonitor->isHoldingKeyboard()) << "let go while the display's focus was elsewhere";
    // The monitor watches the popup's native window for the display focus.
    EXPECT_EQ(keyMonitor->watched, popup->winId());
    EXPECT_TRUE(log.contains(u"Keyboard held until the display gives the window the focus."_s));
    EXPECT_FALSE(log.contains(u"Typed ahead: 2 keys given to the popup."_s));

    // Once focus arrives, the hold ends, the watched window resets to 0 and both queued keys go to
    // the popup.
    keyMonitor->giveFocus();
    EXPECT_FALSE(keyMonitor->isHoldingKeyboard());
    EXPECT_EQ(keyMonitor->watched, 0u);
    EXPECT_TRUE(log.contains(u"Typed ahead: 2 keys given to the popup."_s));
}

TEST_F(AppDelegateTest, AShiftPressedInAChordIsNoTap)
{
    AppDelegate &app = make();
    app.setupShiftTapMonitor();
    ASSERT_EQ(app.keyMonitor(), keyMonitor);
    LogCapture log;
    // Typing "OK": Shift goes down with each capital.
    keyMonitor->chord();
    keyMonitor->chord();
    // No press was counted, so nothing can follow.
    EXPECT_EQ(app.tapDetector().state(), TapDetector::State::idle);
    EXPECT_FALSE(log.contains(u"State: idle -> firstPress"_s)) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(app.popupWindow(), nullptr);
}

TEST_F(AppDelegateTest, NoTapActionStartsWhileACaptureOrPasteRuns)
{
    AppDelegate &app = make();
    app.setupShiftTapMonitor();
    capturer->delay = 400ms;
    QSignalSpy shown(&app, &AppDelegate::popupShown);
    // A popup opened directly starts a 400 ms capture, and the delegate reports busy while it
    // runs.
    app.showPopup(); // capture running
    EXPECT_TRUE(app.isBusy());
    keyMonitor->press();
    keyMonitor->press();
    keyMonitor->press(); // a triple tap during the capture
    ASSERT_TRUE(shown.wait(2000));
    settle();
    // The triple tap during the capture neither opened quick actions nor started a second capture.
    EXPECT_EQ(capturer->captures, 1);
    EXPECT_EQ(app.quickActionsWindow(), nullptr);
    EXPECT_NE(app.popupWindow(), nullptr);
    EXPECT_FALSE(app.isBusy());

    capturer->delay = 0ms;
    // The capturer now reports busy with no capture running.
    capturer->busy = true; // e.g. a rewrite's paste
    LogCapture log;
    keyMonitor->press();
    keyMonitor->press();
    keyMonitor->press();
    settle();
    // The triple tap is still detected and logged, but no action follows while the capturer is
    // busy.
    EXPECT_TRUE(log.contains(u"ACTION: Triple-Tap Triggered"_s));
    EXPECT_FALSE(log.contains(u"Showing Quick Actions Window"_s));
}

TEST_F(AppDelegateTest, SettingsWindowIsCreatedOnceWhileOpen)
{
    AppDelegate &app = make();
    {
        LogCapture log;
        app.showSettings();
        EXPECT_EQ(log.lines(), (QStringList{u"Creating new Settings window."_s, u"Settings window registered."_s}));
    }
    QPointer<ManagedWindow> window = app.settingsWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), u"Settings"_s);
    EXPECT_EQ(window->size(), QSize(500, 450));
    EXPECT_TRUE(window->isVisible());
    // The settings view was built once, with onlyApiSetup false.
    EXPECT_EQ(settingsFactoryArguments, QList<bool>{false});
    {
        LogCapture log;
        app.showSettings();
        // A second call only activates the open window and creates nothing new.
        EXPECT_EQ(log.lines(), QStringList{u"Settings window already exists and is visible. Activating."_s});
    }
    {
        LogCapture log;
        window->close();
        EXPECT_TRUE(log.contains(u"Settings window removed by WM."_s));
    }
    // Flushes the deferred deletion scheduled by the close, after which the guarded pointer reads
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    LogCapture log;
    app.showSettings();
    // With the old window gone, the next call creates a new one.
    EXPECT_EQ(log.lines().first(), u"Creating new Settings window."_s);
}

TEST_F(AppDelegateTest, ResetRemovesTheSettingsReplacesTheTrayIconAndTellsTheUser)
{
    AppDelegate &app = make();
    app.applicationDidFinishLaunching();
    // Writes a value so the defaults file exists on disk before the reset.
    settings.setCurrentProvider(u"openai"_s);
    ASSERT_TRUE(QFile::exists(settings.defaults().fileName()));
    QPointer<QSystemTrayIcon> oldIcon = app.statusItem();
    QPointer<QMenu> oldMenu = app.menu();

    app.resetApp();
    // The alert follows once the keyring has confirmed the removals.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 5000));
    EXPECT_FALSE(QFile::exists(settings.defaults().fileName()));
    // The in-memory value survives the reset; only the file is removed.
    EXPECT_EQ(settings.currentProvider(), u"openai"_s); // memory keeps the old values until a restart
    ASSERT_NE(app.statusItem(), nullptr);
    // The reset creates a new tray icon and menu and schedules the old ones for deletion, as the
    // checks after the flush show.
    EXPECT_NE(app.statusItem(), oldIcon.data());
    EXPECT_EQ(app.statusItem()->contextMenu(), app.menu());
    EXPECT_NE(app.menu(), oldMenu.data());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.at(0).message, u"App Reset Complete"_s);
    EXPECT_EQ(alerts.at(0).informativeText, u"The app has been reset. Please restart if necessary."_s);
    EXPECT_EQ(alerts.at(0).buttons, QStringList{u"OK"_s});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(oldIcon);
    EXPECT_FALSE(oldMenu);
}

TEST_F(AppDelegateTest, AResetTheKeyringRefusesIsNotReportedAsComplete)
{
    AppDelegate &app = make();
    // Makes the in-memory credential store fail every change with this message.
    static_cast<MemoryCredentialStore &>(settings.credentials()).setFailure(u"The keyring is locked"_s);
    LogCapture log;
    app.resetApp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 5000));
    EXPECT_EQ(alerts.at(0).message, u"App Reset Incomplete"_s);
    // The store's failure text is appended to the alert text, and the same text is logged with a
    // warning prefix.
    EXPECT_EQ(alerts.at(0).informativeText, u"The keyring did not store the change: The keyring is locked"_s);
    EXPECT_TRUE(
        log.contains(u"Warning: Reset incomplete: The keyring did not store the change: The keyring is locked"_s));
}

// The reply renderer warms up as soon as the event loop runs; while the first-run guide is open, only once a
// chat window opens or the guide closes.
TEST_F(AppDelegateTest, TheRendererWarmsUpOnceAChatCanStart)
{
    const auto waitLimit = 5000 * timeLimitScale;
    struct Case
    {
        const char *name;
        bool guideOpen;
        std::function<void(AppDelegate &, std::unique_ptr<QWidget> &guide)> then;
    };
    // Each case sets whether a guide widget exists and what happens next: the guide is destroyed,
    // a popup opens or quick actions open.
    const std::vector<Case> cases{
        {"no guide", false, [](AppDelegate &, std::unique_ptr<QWidget> &) {}},
        {"guide closes", true, [](AppDelegate &, std::unique_ptr<QWidget> &guide) { guide.reset(); }},
        {"popup opens", true, [](AppDelegate &app, std::unique_ptr<QWidget> &) { app.showPopup(); }},
        {"quick actions open", true, [](AppDelegate &app, std::unique_ptr<QWidget> &) { app.showQuickActions(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh delegate per case; assigning the new one destroys the previous delegate.
        AppDelegate &app = make();
        // Reset after make() so only warm-ups requested from warmUpRenderer onward are counted.
        rendererWarmUps = 0;
        auto guide = c.guideOpen ? std::make_unique<QWidget>() : nullptr;
        app.warmUpRenderer(guide.get());
        if (c.guideOpen) {
            // With a guide open, no warm-up runs even after queued events.
            settle();
            EXPECT_EQ(rendererWarmUps, 0);
        }
        c.then(app, guide);
        ASSERT_TRUE(QTest::qWaitFor([this] { return rendererWarmUps > 0; }, waitLimit));
        // Exactly one warm-up per case, even if several triggers fire.
        EXPECT_EQ(rendererWarmUps, 1);
        // Closes whatever the case opened so the next case starts without windows.
        app.closePopup();
        app.closeQuickActions();
    }
}

TEST_F(AppDelegateTest, TerminationRemovesTheMonitorAndClosesEveryWindowOnce)
{
    AppDelegate &app = make();
    app.applicationDidFinishLaunching();
    app.showQuickActions();
    app.showSettings();
    ASSERT_EQ(app.keyMonitor(), keyMonitor);
    {
        LogCapture log;
        app.applicationWillTerminate();
        // Called twice; the expected lines show that only the first call logs and closes anything.
        app.applicationWillTerminate();
        // Only the quick actions window logs its own close; the settings window closes without a
        // line here.
        EXPECT_EQ(log.lines(),
                  (QStringList{u"Cleaning up all managed windows..."_s, u"QuickActionsWindow close() called."_s,
                               u"All window references cleared."_s}));
    }
    EXPECT_EQ(app.keyMonitor(), nullptr);
    // The monitor is stopped once despite the two calls.
    EXPECT_EQ(keyMonitor->stops, 1);
    EXPECT_EQ(app.quickActionsWindow(), nullptr);
    EXPECT_EQ(app.settingsWindow(), nullptr);
    EXPECT_EQ(manager.trackedWindowCount(), 0);

    LogCapture log;
    delegate.reset();
    // After termination, destroying the delegate logs only its own line and no second cleanup.
    EXPECT_EQ(log.lines(), QStringList{u"AppDelegate deinit."_s});
}

TEST(ContentViewTest, FollowsTheProcessingFlagAndTheCapturedText)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>());
    AppState state(settings);
    int processed = 0;
    // The callback counts clicks on the process button.
    ContentView view(state, [&] { ++processed; });
    view.show();
    // With no text and no processing, only the empty label shows.
    EXPECT_FALSE(view.progressLine()->isVisible());
    EXPECT_FALSE(view.textArea()->isVisible());
    EXPECT_TRUE(view.emptyLabel()->isVisible());
    EXPECT_EQ(view.emptyLabel()->text(), u"No text extracted yet."_s);

    // The progress line follows the processing flag, and the text area replaces the empty label
    // once text is captured.
    state.setIsProcessing(true);
    EXPECT_TRUE(view.progressLine()->isVisible());
    state.setSelectedText(u"Captured page text"_s);
    EXPECT_TRUE(view.textArea()->isVisible());
    EXPECT_FALSE(view.emptyLabel()->isVisible());
    EXPECT_EQ(view.textArea()->toPlainText(), u"Captured page text"_s);
    // The text area's size is capped at 600 by 300.
    EXPECT_LE(view.textArea()->maximumWidth(), 600);
    EXPECT_LE(view.textArea()->maximumHeight(), 300);
    state.setIsProcessing(false);
    EXPECT_FALSE(view.progressLine()->isVisible());

    view.processButton()->click();
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(view.processButton()->text(), u"Process URL from Clipboard"_s);

    // A captured text of 20 MB: the hidden view holds its beginning only.
    QString huge = u"Beginning "_s + QString(20 * 1024 * 1024, u'x');
    QElapsedTimer took;
    took.start();
    state.setSelectedText(huge);
    // Prints the elapsed time for inspection only; no test assertion depends on it.
    std::printf("20 MB captured text in the content view: %lld ms\n", took.elapsed());
    // The view keeps only the first Limits::contentPreviewCharacters characters of the captured
    // text.
    EXPECT_EQ(view.textArea()->toPlainText(), huge.left(Limits::contentPreviewCharacters));
}
