/*
 * Exercises the window manager's registration, close and cleanup paths for popup, quick-actions,
 * response, settings and onboarding windows. Each test captures log lines in order and checks the
 * state that each window and the manager's tracking end up in. Every test gets a fresh fixture
 * with its own WindowManager, and TearDown schedules every top-level widget for deletion and
 * flushes it, so one test's windows never reach the next. Objects released with deleteLater only
 * disappear once processDeferredDeletes runs, which is why QPointer checks for a null pointer come
 * after that call. Floating-window sizes, placement near the pointer, calls from a worker thread
 * and the hand-back of keyboard focus after dialogs close are covered too.
 */
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/floatingwindow.h"
#include "core/popupwindow.h"
#include "core/quickactionswindow.h"
#include "core/responsewindow.h"
#include "core/windowmanager.h"
#include "desktop/credentialstore.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Delivers only DeferredDelete events, to every receiver, so anything that called deleteLater is
// destroyed now without running other posted events or an event loop.
void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class WindowManagerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Windows left open by a test go before the next one starts.
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->deleteLater();
        // No event loop runs between tests, so without this flush the deleteLater calls above
        // would never be carried out.
        processDeferredDeletes();
    }
    // Google Test builds a new fixture for each test, so the manager's tracking and delegate links
    // never carry over between tests.
    WindowManager manager;
};

// Popup and quick-actions windows have an empty title, so their will-close line ends right after
// the separator.
const QString popupWillClose = u"🚪 WindowManager.windowWillClose - "_s;

} // namespace

// Dismissing a registered popup runs the whole close, removal and cleanup sequence synchronously
// inside dismiss(). The window object survives until deferred deletes are flushed, and its content
// widget is freed with it.
TEST_F(WindowManagerTest, ClosingAPopupRemovesAndCleansItUpThenFreesIt)
{
    QPointer<QWidget> content = new QWidget;
    QPointer<PopupWindow> popup = new PopupWindow(content);
    {
        // The capture is scoped to this block, so the registration line is checked on its own and
        // stays out of the close sequence captured below.
        LogCapture log;
        manager.registerPopupWindow(popup);
        EXPECT_EQ(log.lines(), QStringList{u"Popup window registered."_s});
    }
    // Registration makes the manager the popup's delegate, and that is the route by which close
    // notices reach it.
    EXPECT_EQ(popup->delegate(), &manager);
    EXPECT_TRUE(manager.isTracked(popup));
    popup->show();

    LogCapture log;
    popup->dismiss();
    EXPECT_EQ(log.lines(),
              (QStringList{u"PopupWindow close() called."_s, popupWillClose,
                           u"Starting removal of Popup window from WindowManager"_s, u"PopupWindow cleanup started."_s,
                           u"PopupWindow cleanup completed."_s, u"Popup window fully removed from WindowManager"_s}));
    EXPECT_FALSE(manager.isTracked(popup));
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isClosed());
    EXPECT_FALSE(popup->isVisible());
    // Cleanup has already dropped the content view while the window object itself still exists.
    EXPECT_EQ(popup->contentView(), nullptr);
    processDeferredDeletes();
    EXPECT_FALSE(popup);
    EXPECT_FALSE(content);
}

// Closing a response window notifies the delegate. The manager removes the window from tracking
// before it calls cleanup(), and the close then reaches windowWillClose a second time. That second
// pass finds no entry and only warns, so cleanup runs once even though the notice arrives twice.
TEST_F(WindowManagerTest, ResponseWindowClosedByItsControlIsCleanedUpOnceWithTwoNotices)
{
    QPointer<QWidget> view = new QWidget;
    QPointer<ResponseWindow> window = new ResponseWindow(view, u"Quick Action: Summarize"_s);
    {
        LogCapture log;
        manager.registerResponseWindow(window);
        EXPECT_EQ(log.lines(), QStringList{u"Response window registered."_s});
    }
    EXPECT_TRUE(window->isVisible());

    LogCapture log;
    window->dismiss();
    const QString title = u"🚪 WindowManager.windowWillClose - Quick Action: Summarize"_s;
    const QString special = u"🚪 ResponseWindow detected in windowWillClose - handling specially"_s;
    EXPECT_EQ(log.lines(),
              (QStringList{u"🔒 ResponseWindow close() called - notifying delegate to handle cleanup"_s, title, special,
                           u"🔽 Removing ResponseWindow from tracking collection first"_s,
                           u"🔽 WindowManager calling cleanup() on ResponseWindow"_s,
                           u"🔒 ResponseWindow cleanup - START"_s, u"🔒 Releasing hosting controller"_s,
                           u"🔒 ResponseWindow cleanup - COMPLETE"_s, u"🔽 ResponseWindow removal completed"_s, title,
                           special, u"⚠️ Response window was not found in tracking collection"_s}));
    // The destructor then finds cleanup already done, so it logs deinit and takes no emergency
    // path.
    processDeferredDeletes();
    EXPECT_FALSE(window);
    EXPECT_FALSE(view);
    EXPECT_EQ(log.lines().last(), u"🔒 ResponseWindow deinit called"_s);
    EXPECT_FALSE(
        log.contains(u"🔒 WARNING: ResponseWindow deinit called before cleanup - performing emergency cleanup"_s));
}

// A second cleanup() only logs that it is skipping. A dismiss after cleanup closes the window
// without asking for cleanup, yet the manager still hears windowWillClose and warns, because it
// never tracked this window.
TEST_F(WindowManagerTest, ResponseWindowCleanupRunsOnceAndCloseAfterItOnlyCloses)
{
    auto *window = new ResponseWindow(new QWidget, u"Reply"_s);
    window->cleanup();
    LogCapture log;
    window->cleanup();
    // The delegate is set directly without registering, so the manager's tracking collection never
    // holds this window.
    window->setDelegate(&manager);
    window->dismiss();
    EXPECT_EQ(log.lines(),
              (QStringList{u"🔒 ResponseWindow cleanup already performed - skipping"_s,
                           u"🔒 ResponseWindow close() called after cleanup - just closing"_s,
                           u"🚪 WindowManager.windowWillClose - Reply"_s,
                           u"🚪 ResponseWindow detected in windowWillClose - handling specially"_s,
                           u"⚠️ Response window was not found in tracking collection"_s}));
}

// Deleting a response window that never ran cleanup() makes the destructor run it. That frees the
// hosted view at once, which is why the view's pointer is null right after the delete.
TEST_F(WindowManagerTest, ResponseWindowFreedWithoutCleanupCleansUpInEmergency)
{
    QPointer<QWidget> view = new QWidget;
    auto *window = new ResponseWindow(view, u"Reply"_s);
    LogCapture log;
    delete window;
    EXPECT_FALSE(view);
    EXPECT_EQ(log.lines(),
              (QStringList{u"🔒 ResponseWindow deinit called"_s,
                           u"🔒 WARNING: ResponseWindow deinit called before cleanup - performing emergency cleanup"_s,
                           u"🔒 ResponseWindow cleanup - START"_s, u"🔒 Releasing hosting controller"_s,
                           u"🔒 ResponseWindow cleanup - COMPLETE"_s}));
}

// cleanupAllWindows detaches each tracked window from the manager and then closes it, so no
// windowWillClose lines are logged and the manager cleans up none of them. Each response window
// later reaches the emergency path when it is freed, giving two warnings for two windows. The
// popup's own cleanup never runs.
TEST_F(WindowManagerTest, CleanupAllWindowsClosesWithoutTheManagersHandling)
{
    QPointer<PopupWindow> popup = new PopupWindow(new QWidget);
    QPointer<ResponseWindow> first = new ResponseWindow(new QWidget, u"One"_s);
    QPointer<ResponseWindow> second = new ResponseWindow(new QWidget, u"Two"_s);
    manager.registerPopupWindow(popup);
    popup->show();
    manager.registerResponseWindow(first);
    manager.registerResponseWindow(second);
    // One popup and two response windows; no settings window is involved here.
    ASSERT_EQ(manager.trackedWindowCount(), 3);

    LogCapture log;
    manager.cleanupAllWindows();
    const QString notify = u"🔒 ResponseWindow close() called - notifying delegate to handle cleanup"_s;
    EXPECT_EQ(log.lines(),
              (QStringList{u"Cleaning up all managed windows..."_s, u"PopupWindow close() called."_s, notify, notify,
                           u"All window references cleared."_s}));
    EXPECT_EQ(manager.trackedWindowCount(), 0);
    for (const QPointer<FloatingWindow> &window :
         {QPointer<FloatingWindow>(popup), QPointer<FloatingWindow>(first), QPointer<FloatingWindow>(second)}) {
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->delegate(), nullptr);
    }

    processDeferredDeletes();
    EXPECT_FALSE(popup);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(
        log.lines().count(u"🔒 WARNING: ResponseWindow deinit called before cleanup - performing emergency cleanup"_s),
        2);
    EXPECT_FALSE(log.contains(u"PopupWindow cleanup started."_s));
}

// Registering a window that is already tracked only logs a warning for its kind. The count stays
// at four, and the hidden response window is not shown again.
TEST_F(WindowManagerTest, DuplicateRegistrationOnlyWarns)
{
    auto *popup = new PopupWindow(new QWidget);
    auto *quickActions = new QuickActionsWindow([](std::function<void()>) { return new QWidget; });
    auto *response = new ResponseWindow(new QWidget, u"Reply"_s);
    auto *settings = new ManagedWindow;
    manager.registerPopupWindow(popup);
    manager.registerQuickActionsWindow(quickActions);
    manager.registerResponseWindow(response);
    manager.registerSettingsWindow(settings, new QWidget(settings));
    // Hiding it first lets the check below tell whether re-registering would bring it back to the
    // front.
    response->hide();

    LogCapture log;
    manager.registerPopupWindow(popup);
    manager.registerQuickActionsWindow(quickActions);
    manager.registerResponseWindow(response);
    // findChild returns the same child view that the first registration was given.
    manager.registerSettingsWindow(settings, settings->findChild<QWidget *>());
    EXPECT_EQ(log.lines(),
              (QStringList{u"Warning: Popup window already registered."_s,
                           u"Warning: Quick Actions window already registered."_s,
                           u"Warning: Response window already registered."_s,
                           u"Warning: Settings window already registered."_s}));
    EXPECT_FALSE(response->isVisible()); // not brought to the front again
    EXPECT_EQ(manager.trackedWindowCount(), 4);
}

// A popup with null content and a quick-actions window made from an empty factory have no hosting
// view. Registering them logs an error, sets no delegate and tracks nothing.
TEST_F(WindowManagerTest, WindowsWithoutAHostedViewAreNotRegistered)
{
    auto *popup = new PopupWindow(nullptr);
    auto *quickActions = new QuickActionsWindow({});
    LogCapture log;
    manager.registerPopupWindow(popup);
    manager.registerQuickActionsWindow(quickActions);
    EXPECT_EQ(log.lines(),
              (QStringList{u"Error: Could not get hosting view for Popup window."_s,
                           u"Error: Could not get hosting view for Quick Actions window."_s}));
    EXPECT_EQ(popup->delegate(), nullptr);
    EXPECT_EQ(manager.trackedWindowCount(), 0);
}

// A window whose delegate is the manager but that was never registered only gets the "not actively
// managed" line. A registered settings window is removed from tracking when it closes.
TEST_F(WindowManagerTest, UnknownAndSettingsWindowsOnClose)
{
    auto *stranger = new ManagedWindow;
    stranger->setWindowTitle(u"Stranger"_s);
    stranger->setDelegate(&manager);
    auto *settings = new ManagedWindow;
    settings->setWindowTitle(u"Settings"_s);
    // With this attribute the close also schedules the settings window's deletion.
    settings->setAttribute(Qt::WA_DeleteOnClose);
    manager.registerSettingsWindow(settings, new QWidget(settings));

    LogCapture log;
    stranger->close();
    settings->close();
    EXPECT_EQ(log.lines(),
              (QStringList{u"🚪 WindowManager.windowWillClose - Stranger"_s,
                           u"🚪 Closing window not actively managed or already removed: Stranger"_s,
                           u"🚪 WindowManager.windowWillClose - Settings"_s, u"Settings window removed by WM."_s}));
    EXPECT_EQ(manager.trackedWindowCount(), 0);
}

TEST_F(WindowManagerTest, EntriesLapseWhenTheWindowIsFreed)
{
    auto *popup = new PopupWindow(new QWidget);
    manager.registerPopupWindow(popup);
    EXPECT_EQ(manager.trackedWindowCount(), 1);
    // Deleting the window directly, with no close, drops its tracking entry at once.
    delete popup;
    EXPECT_EQ(manager.trackedWindowCount(), 0);
}

// The quick-actions factory receives a completion callback. Calling it closes the window along the
// same path a popup takes. Once the window has been freed, calling it again does nothing.
TEST_F(WindowManagerTest, QuickActionsCloseOnCompleteClosesOnlyWhileTheWindowLives)
{
    std::function<void()> onComplete;
    QPointer<QuickActionsWindow> window = new QuickActionsWindow([&](std::function<void()> done) {
        onComplete = std::move(done);
        return new QWidget;
    });
    manager.registerQuickActionsWindow(window);
    ASSERT_TRUE(onComplete);
    LogCapture log;
    onComplete();
    EXPECT_EQ(log.lines(),
              (QStringList{u"QuickActionsWindow close() called."_s, popupWillClose,
                           u"Starting removal of Quick Actions window from WindowManager"_s,
                           u"QuickActionsWindow cleanup started."_s, u"QuickActionsWindow cleanup completed."_s,
                           u"Quick Actions window fully removed from WindowManager"_s}));
    processDeferredDeletes();
    EXPECT_FALSE(window);
    onComplete(); // the window is gone: nothing happens
    // Still six lines, all from the first call: the second call logged nothing.
    EXPECT_EQ(log.lines().size(), 6);
}

// Unlike ResponseWindow, PopupWindow's cleanup has no once-only guard, so two calls log the whole
// pair twice.
TEST_F(WindowManagerTest, PopupCleanupTwiceRepeatsItsLines)
{
    auto *popup = new PopupWindow(new QWidget);
    LogCapture log;
    popup->cleanup();
    popup->cleanup();
    EXPECT_EQ(log.lines(),
              (QStringList{u"PopupWindow cleanup started."_s, u"PopupWindow cleanup completed."_s,
                           u"PopupWindow cleanup started."_s, u"PopupWindow cleanup completed."_s}));
    EXPECT_EQ(popup->contentView(), nullptr);
}

// windowDidBecomeKey restores the stays-on-top flag for floating windows only; the settings
// window, a plain ManagedWindow, is left as it is.
TEST_F(WindowManagerTest, BecomingKeyPutsOnlyFloatingWindowsBackOnTop)
{
    auto *popup = new PopupWindow(new QWidget);
    auto *settings = new ManagedWindow;
    manager.registerPopupWindow(popup);
    manager.registerSettingsWindow(settings, new QWidget(settings));
    popup->show();
    settings->show();
    // The flag is cleared first, so the check below shows that the manager set it again.
    popup->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, false);

    manager.windowDidBecomeKey(popup);
    manager.windowDidBecomeKey(settings);
    EXPECT_TRUE(popup->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(settings->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
}

// Without a registered onboarding window, the transition only logs an error and tracks nothing.
// With one, the settings factory is called with onlyApiSetup true, a tracked "Complete Setup"
// window is shown, and the onboarding window goes through the manager's close path.
TEST_F(WindowManagerTest, TransitionFromOnboardingReplacesItsWindow)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>());
    AppState state(settings);
    bool apiSetupOnly = false;
    ViewFactories factories;
    factories.settings = [&](AppState &, bool onlyApiSetup) {
        apiSetupOnly = onlyApiSetup;
        return new QWidget;
    };
    manager.setViewFactories(factories);
    {
        LogCapture log;
        manager.transitionFromOnboardingToSettings(state);
        EXPECT_EQ(log.lines(), QStringList{u"Error: Could not find onboarding window for transition."_s});
        EXPECT_EQ(manager.trackedWindowCount(), 0);
    }

    QPointer<ManagedWindow> onboarding = new ManagedWindow;
    onboarding->setWindowTitle(u"Welcome"_s);
    manager.registerOnboardingWindow(onboarding, new QWidget(onboarding));
    onboarding->show();
    LogCapture log;
    manager.transitionFromOnboardingToSettings(state);
    EXPECT_TRUE(apiSetupOnly);
    EXPECT_EQ(log.lines(),
              (QStringList{u"Settings window registered."_s, u"🚪 WindowManager.windowWillClose - Welcome"_s,
                           u"Onboarding window removed by WM."_s, u"Transitioned from Onboarding to Settings."_s}));
    QWidget *setup = nullptr;
    // The transition returns no window, so the new one is found among the top-level widgets by its
    // title.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == u"Complete Setup"_s)
            setup = widget;
    }
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->isVisible());
    EXPECT_EQ(setup->size(), QSize(500, 450));
    EXPECT_TRUE(manager.isTracked(setup));
    EXPECT_FALSE(onboarding->isVisible());
}

// The menu's settings and the setup that completes the onboarding are one window made one way: each
// purpose gets its form, title and frame, is tracked and shows in front at the settings size.
TEST_F(WindowManagerTest, SettingsWindowOfEachPurpose)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>());
    AppState state(settings);
    QList<bool> formArguments;
    ViewFactories factories;
    factories.settings = [&](AppState &, bool onlyApiSetup) {
        formArguments.append(onlyApiSetup);
        return new QWidget;
    };
    manager.setViewFactories(factories);
    struct Case
    {
        WindowManager::SettingsPurpose purpose;
        QString title;
        bool apiSetupOnly;
        bool minimizable;
    };
    // The settings purpose builds the full form and keeps a minimize button; completeSetup builds
    // only the API setup and has no minimize button.
    const Case cases[] = {
        {WindowManager::SettingsPurpose::settings, u"Settings"_s, false, true},
        {WindowManager::SettingsPurpose::completeSetup, u"Complete Setup"_s, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        formArguments.clear();
        QPointer<ManagedWindow> window = manager.openSettingsWindow(state, c.purpose);
        ASSERT_TRUE(window);
        EXPECT_EQ(formArguments, QList<bool>{c.apiSetupOnly});
        EXPECT_EQ(window->windowTitle(), c.title);
        EXPECT_EQ(window->accessibleName(), c.title);
        EXPECT_EQ(window->size(), QSize(500, 450));
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(manager.isTracked(window));
        EXPECT_EQ(bool(window->windowFlags() & Qt::WindowMinimizeButtonHint), c.minimizable);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
        // Closing the window frees it once deferred deletes are flushed, so each case starts
        // without the previous window.
        window->close();
        processDeferredDeletes();
        EXPECT_FALSE(window);
    }
}

// A popup starts at 400x500 with a 300x400 minimum and no maximum, so resizing it to 100x100 gives
// 300x400. A quick-actions window starts at 350x250 and stays between 300x200 and 600x400. A
// response window with no size given is 500x400, or 600x600 when it has images; a size that is
// given wins either way.
TEST(FloatingWindowTest, SizesAndLimits)
{
    PopupWindow popup(new QWidget);
    EXPECT_EQ(popup.size(), QSize(400, 500));
    EXPECT_EQ(popup.minimumSize(), QSize(300, 400));
    EXPECT_EQ(popup.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    popup.resize(100, 100);
    EXPECT_EQ(popup.size(), QSize(300, 400));
    EXPECT_TRUE(popup.windowTitle().isEmpty());
    EXPECT_TRUE(popup.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(popup.windowFlags() & Qt::FramelessWindowHint);

    QuickActionsWindow quickActions([](std::function<void()>) { return new QWidget; });
    EXPECT_EQ(quickActions.size(), QSize(350, 250));
    quickActions.resize(100, 100);
    EXPECT_EQ(quickActions.size(), QSize(300, 200));
    quickActions.resize(2000, 2000);
    EXPECT_EQ(quickActions.size(), QSize(600, 400));

    struct Case
    {
        std::optional<QSize> size;
        bool hasImages;
        QSize expected;
    };
    for (const Case &c : {Case{std::nullopt, false, {500, 400}}, Case{std::nullopt, true, {600, 600}},
                          Case{QSize(700, 320), true, {700, 320}}, Case{QSize(700, 320), false, {700, 320}}}) {
        ResponseWindow window(new QWidget, u"Reply"_s, c.size, c.hasImages);
        EXPECT_EQ(window.size(), c.expected);
        EXPECT_EQ(window.minimumSize(), QSize(350, 300));
        EXPECT_EQ(window.windowTitle(), u"Reply"_s);
        EXPECT_EQ(window.accessibleName(), u"Reply"_s);
        // Cleaning up before the stack object is destroyed keeps its destructor off the emergency
        // path.
        window.cleanup();
    }
}

TEST(FloatingWindowTest, PositionNearPointer)
{
    // A 1600 x 1000 screen with a 30 px panel at the bottom, and a second screen to its right.
    const ScreenArea left{QRect(0, 0, 1600, 1000), QRect(0, 0, 1600, 970)};
    const ScreenArea right{QRect(1600, 0, 1280, 1024), QRect(1600, 0, 1280, 1024)};
    struct Case
    {
        const char *name;
        QPoint pointer;
        QList<ScreenArea> screens;
        QSize size;
        std::optional<QPoint> expected;
    };
    // Worked numbers: centred gives 800−400/2 = 600 and 600−500/2 = 350. At the bottom-right
    // corner the window is kept inside the available 1600x970 area, giving 1600−400 = 1200 and
    // 970−500 = 470. On the second screen, 2000−175 = 1825 and 500−125 = 375. Near that screen's
    // left edge, 1601−200 = 1401 is pulled right to the screen's left side at 1600. A window
    // larger than the screen keeps its top-left at the origin.
    const QList<Case> cases{
        {"centred", {800, 600}, {left}, {400, 500}, QPoint(600, 350)},
        {"top-left corner, fitted", {10, 10}, {left}, {400, 500}, QPoint(0, 0)},
        {"bottom-right corner, above the panel", {1599, 999}, {left}, {400, 500}, QPoint(1200, 470)},
        {"second screen", {2000, 500}, {left, right}, {350, 250}, QPoint(1825, 375)},
        {"second screen's left edge stays on it", {1601, 500}, {left, right}, {400, 500}, QPoint(1600, 250)},
        {"larger than the screen keeps its top-left inside", {800, 500}, {left}, {2000, 1200}, QPoint(0, 0)},
        {"off every screen", {3000, 500}, {left, right}, {400, 500}, std::nullopt},
        {"no screens", {10, 10}, {}, {400, 500}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(positionNearPointer(c.pointer, c.screens, c.size), c.expected) << c.name;
}

TEST_F(WindowManagerTest, AWindowManagersCloseTakesTheWindowsOwnClosePath)
{
    // Alt+F4 or the frame's close reaches the window as the platform's close, not through close().
    auto *popup = new PopupWindow(new QWidget);
    manager.registerPopupWindow(popup);
    popup->show();
    // The native window must be exposed before its QWindow::close can be called.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    {
        LogCapture log;
        // QWindow::close takes the same path as dismiss(): the popup logs the identical close,
        // removal and cleanup lines.
        ASSERT_TRUE(popup->windowHandle()->close());
        EXPECT_EQ(
            log.lines(),
            (QStringList{u"PopupWindow close() called."_s, u"🚪 WindowManager.windowWillClose - "_s,
                         u"Starting removal of Popup window from WindowManager"_s, u"PopupWindow cleanup started."_s,
                         u"PopupWindow cleanup completed."_s, u"Popup window fully removed from WindowManager"_s}));
    }

    auto *response = new ResponseWindow(new QWidget, u"Reply"_s);
    manager.registerResponseWindow(response);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(response));
    {
        LogCapture log;
        ASSERT_TRUE(response->windowHandle()->close());
        const QStringList lines = log.lines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), u"🔒 ResponseWindow close() called - notifying delegate to handle cleanup"_s);
        // The double notice: the window's own, then the platform close's.
        EXPECT_EQ(lines.count(u"🚪 ResponseWindow detected in windowWillClose - handling specially"_s), 2);
        EXPECT_TRUE(log.contains(u"⚠️ Response window was not found in tracking collection"_s));
        // Despite the double notice, cleanup has run, and it ran only once.
        EXPECT_TRUE(response->cleanupPerformed());
    }
}

// removePopupWindow called from a worker thread logs nothing during the call. The removal is
// posted to the manager and runs only when its posted events are delivered on this thread. The
// window deleted in between is reported as deallocated, while the live popup goes through the full
// removal.
TEST_F(WindowManagerTest, CallsFromAnotherThreadRunOnTheMainThreadLater)
{
    auto *popup = new PopupWindow(new QWidget);
    auto *gone = new PopupWindow(new QWidget);
    manager.registerPopupWindow(popup);
    manager.registerPopupWindow(gone);
    LogCapture log;
    std::thread worker([&] {
        manager.removePopupWindow(popup);
        manager.removePopupWindow(gone);
    });
    worker.join();
    // Nothing ran on the worker thread.
    EXPECT_TRUE(log.lines().isEmpty());
    // This window is freed after its removal was queued but before that removal runs.
    delete gone;
    // Only events posted to the manager are delivered, which is enough to run both queued
    // removals.
    QCoreApplication::sendPostedEvents(&manager);
    EXPECT_EQ(log.lines(),
              (QStringList{u"Starting removal of Popup window from WindowManager"_s, u"PopupWindow cleanup started."_s,
                           u"PopupWindow cleanup completed."_s, u"Popup window fully removed from WindowManager"_s,
                           u"Window or WindowManager was deallocated during cleanup"_s}));
    EXPECT_FALSE(manager.isTracked(popup));
}

namespace {
// A view with a field that takes the window's keys, as the popup's and a reply's do.
QWidget *viewWithField(QLineEdit **field)
{
    // The focus proxy sends focus given to the view into the field.
    auto *view = new QWidget;
    *field = new QLineEdit(view);
    view->setFocusProxy(*field);
    return view;
}

bool becomesActive(QWidget *window)
{
    // Activation is asynchronous, so the helper waits until the window really is active before
    // returning.
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}
} // namespace

// A dialog or reply window of ours that closes with the keys hands them to our window left in
// front (the dialog's own window first, else the one that had them last), into its field; one that
// closes without the keys changes nothing.
TEST_F(WindowManagerTest, ClosingDialogsAndReplyWindowsGiveTheKeysBackToOurWindowInFront)
{
    QLineEdit *field = nullptr;
    auto *popup = new PopupWindow(viewWithField(&field));
    manager.registerPopupWindow(popup);
    popup->show();
    ASSERT_TRUE(becomesActive(popup));
    auto *button = new QPushButton(u"Export"_s, popup->contentView());
    // Focus is moved to a button so the checks below can show that the hand-back puts the keys
    // into the field rather than back where they were.
    button->setFocus();

    // A save dialog of no parent: back to the popup, into its field.
    auto *dialog = new QDialog;
    // With this attribute, reject() also frees the dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    ASSERT_TRUE(becomesActive(dialog));
    dialog->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == popup && field->hasFocus(); }));

    // A reply window, closed by its control.
    auto *reply = new ResponseWindow(new QWidget, u"AI Response"_s);
    manager.registerResponseWindow(reply);
    ASSERT_TRUE(becomesActive(reply));
    reply->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == popup && field->hasFocus(); }));

    // The dialog's own window wins over the one of ours that had the keys last.
    auto *settings = new ManagedWindow;
    manager.registerSettingsWindow(settings, new QWidget(settings));
    settings->show();
    ASSERT_TRUE(becomesActive(settings));
    // This dialog's parent is the popup's content, while the settings window had the keys last;
    // the popup still gets them back.
    QDialog child(popup->contentView(), Qt::Dialog);
    child.show();
    ASSERT_TRUE(becomesActive(&child));
    child.reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == popup; }));

    // A dialog that closes while another window has the keys leaves them there.
    child.show();
    ASSERT_TRUE(becomesActive(&child));
    ASSERT_TRUE(becomesActive(settings));
    child.reject();
    // Then a closing that does hand the keys on: once it has, the first one had its turn.
    auto *marker = new QDialog;
    marker->show();
    ASSERT_TRUE(becomesActive(marker));
    marker->reject();
    // The parentless marker hands the keys to the window that had them last, which is settings. If
    // the child's earlier close had acted late, the popup would have them instead.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == settings; }));
    EXPECT_NE(QApplication::activeWindow(), popup);
    // The marker has no delete-on-close attribute, so it is freed here.
    delete marker;
}
