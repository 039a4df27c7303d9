#include "appdelegate.h"

#include "appsettings.h"
#include "appstate.h"
#include "contextcapturer.h"
#include "desktop/credentialstore.h"
#include "desktop/keymonitor.h"
#include "desktop/permissionshelp.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "floatingwindow.h"
#include "foundation/log.h"
#include "popupwindow.h"
#include "providers/aiprovider.h"
#include "quickactionswindow.h"
#include "widgets/markdownview.h"
#include "widgets/style.h"
#include "windowmanager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorosignal.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// How long after start-up the first popup is built ahead: after the tray icon and the start-up work,
// also on a slow or busy machine.
constexpr std::chrono::milliseconds popupPreparationDelay{2000};

// How long after a chat window opens during the first-run guide the reply renderer warms up: once the
// window is drawn, and before a reply can be asked for and arrive.
constexpr std::chrono::milliseconds rendererWarmUpDelay{250};

// Room a window manager's title bar takes beside the title (icon, buttons, margins), and how much
// larger than the body text its title font may be.
constexpr int alertFrameControlsWidth = 160;
constexpr qreal alertTitleFontScale = 1.25;

int presentAlertBox(const AppDelegate::Alert &alert)
{
    QMessageBox box(QMessageBox::Information, alert.message, alert.message);
    box.setInformativeText(alert.informativeText);
    box.setAccessibleName(alert.message);
    // Over our floating windows, which stay above ordinary ones: never hidden behind the popup.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Wide enough for the window manager to show the whole title beside its buttons: a message box
    // sizes itself by its texts alone. (The frame's title font is bold and may be larger.)
    QFont titleFont = box.font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * alertTitleFontScale);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(alert.message) + alertFrameControlsWidth;
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                      1, grid->columnCount());
    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        QPushButton *button =
            box.addButton(alert.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setAccessibleName(alert.buttons.at(i));
        if (i == 0)
            box.setDefaultButton(button);
        buttons.append(button);
    }
    box.exec();
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

// Whether one of our regular windows (settings, the first-run guide, a dialog, a menu) has the
// keyboard focus: Shift presses there are meant for that window, not for the detector. The
// floating windows are no such window: taps work while they are in front.
bool ownRegularWindowHasFocus()
{
    QWindow *focus = QGuiApplication::focusWindow();
    if (!focus)
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->windowHandle() == focus)
            return !qobject_cast<FloatingWindow *>(window);
    }
    return true;
}

void openPermissionsReadme()
{
    PermissionsHelp::open();
}

} // namespace

AppDelegate::AppDelegate(AppState &appState, AppSettings &settings, WindowManager &windowManager, Platform &platform,
                         ContextCapturer &contextCapturer, Environment environment, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_settings(settings)
    , m_windowManager(windowManager)
    , m_platform(platform)
    , m_contextCapturer(contextCapturer)
    , m_environment(std::move(environment))
{
    if (!m_environment.presentAlert)
        m_environment.presentAlert = &presentAlertBox;
    if (!m_environment.openPermissionsHelp)
        m_environment.openPermissionsHelp = &openPermissionsReadme;
    if (!m_environment.warmUpRenderer)
        m_environment.warmUpRenderer = &Markdown::warmUp;

    m_tapDetector = new TapDetector(nullptr, this);
    // Queued: the window opens on a later turn of the event loop, after the key event is handled.
    connect(m_tapDetector, &TapDetector::secondTapSeen, this, &AppDelegate::captureAtSecondTap, Qt::QueuedConnection);
    connect(
        m_tapDetector, &TapDetector::doubleTapTriggered, this,
        [this] {
            if (!isBusy())
                togglePopup();
            finishTapSequence();
        },
        Qt::QueuedConnection);
    connect(
        m_tapDetector, &TapDetector::tripleTapTriggered, this,
        [this] {
            if (!isBusy())
                showQuickActions();
            finishTapSequence();
        },
        Qt::QueuedConnection);

    // The keyboard is held once the application has answered the copy chord: before, the keys it
    // gets must be the chord's alone.
    connect(&m_contextCapturer, &ContextCapturer::copyAnswered, this, [this] {
        if (m_tapCapture == TapCapture::running)
            holdTypedKeys();
    });
    m_keyHoldTimer.setSingleShot(true);
    m_keyHoldTimer.setInterval(keyHoldLimit);
    connect(&m_keyHoldTimer, &QTimer::timeout, this, [this] {
        if (!m_keyMonitor)
            return;
        // Past the limit the keys go where the focus is; those typed until now wait for the window.
        m_typedKeys += m_keyMonitor->releaseKeyboard();
        Log::print(u"Keyboard released: the window did not get the focus within %1 s."_s.arg(
            QString::number(keyHoldLimit.count() / 1000.0)));
        if (m_typedKeysWindow)
            handOverTypedKeys();
    });
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
            if (focus && m_typedKeysWindow && m_typedKeysWindow->windowHandle() == focus)
                handOverTypedKeys();
        });
    }
}

AppDelegate::~AppDelegate()
{
    dropTypedKeys();
    delete m_preparedPopup;
    removeKeyMonitor();
    m_tapDetector->stop();
    delete m_menu;
    Log::print(u"AppDelegate deinit."_s);
}

void AppDelegate::applyDarkAppearance()
{
    Style::applyApplicationLook();
}

void AppDelegate::applicationDidFinishLaunching()
{
    applyDarkAppearance();
    setupMenu();
    setupShiftTapMonitor();
    m_preparesPopups = true;
    QTimer::singleShot(popupPreparationDelay, this, &AppDelegate::prepareNextPopup);
}

void AppDelegate::warmUpRenderer(QWidget *guide)
{
    if (!guide) {
        QTimer::singleShot(0, this, [this] { m_environment.warmUpRenderer(); });
        return;
    }
    auto *trigger = new QObject(this);
    const auto warmUpSoon = [this, trigger] {
        QTimer::singleShot(rendererWarmUpDelay, this, [this] { m_environment.warmUpRenderer(); });
        delete trigger; // and with it these connections: the warm-up runs once
    };
    connect(guide, &QObject::destroyed, trigger, warmUpSoon);
    connect(this, &AppDelegate::popupShown, trigger, warmUpSoon);
    connect(this, &AppDelegate::quickActionsShown, trigger, warmUpSoon);
}

void AppDelegate::applicationWillTerminate()
{
    if (std::exchange(m_terminated, true))
        return;
    dropTypedKeys();
    removeKeyMonitor();
    m_tapDetector->stop();
    m_preparesPopups = false;
    delete m_preparedPopup;
    m_windowManager.cleanupAllWindows();
    // A key saved just before quitting is still on its way to the keyring.
    if (!m_settings.credentials().waitForPendingWrites(Limits::keyringWriteTimeoutAtExit))
        Log::print(u"Warning: The keyring did not confirm the last change within %1 seconds; it may be lost."_s.arg(
            QString::number(Limits::keyringWriteTimeoutAtExit.count() / 1000.0)));
}

void AppDelegate::quit()
{
    applicationWillTerminate();
    QCoreApplication::quit();
}

void AppDelegate::removeKeyMonitor()
{
    if (!m_keyMonitor)
        return;
    dropTypedKeys();
    m_keyMonitor->stop();
    disconnect(m_keyMonitor, nullptr, m_tapDetector, nullptr);
    disconnect(m_keyMonitor, &KeyMonitor::focusEntered, this, nullptr);
    m_keyMonitor = nullptr;
}

void AppDelegate::setupStatusItem()
{
    if (!m_statusItem) {
        m_statusItem = new QSystemTrayIcon(this);
        // A click shows the menu, as the context menu does on a right click.
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_menu)
                m_menu->popup(QCursor::pos());
        });
    }
    m_statusItem->setIcon(QIcon(u":/quillwright/icon.svg"_s));
    m_statusItem->setToolTip(u"Quillwright"_s);
    m_statusItem->show();
}

void AppDelegate::setupMenu()
{
    auto *menu = new QMenu;
    menu->setAccessibleName(u"Quillwright"_s);
    // No key shortcuts: a tray menu's shortcuts act only while the open menu has the keys, and
    // global ones would take those keys from every other application.
    menu->addAction(u"Settings"_s, this, &AppDelegate::showSettings);
    menu->addSeparator();
    menu->addAction(u"Reset App"_s, this, &AppDelegate::resetApp);
    menu->addSeparator();
    menu->addAction(u"Quit"_s, this, &AppDelegate::quit);

    if (!m_statusItem)
        setupStatusItem();
    // The old menu may be the one whose action runs now.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = menu;
    m_statusItem->setContextMenu(menu);
}

void AppDelegate::setupShiftTapMonitor()
{
    const bool trusted = m_platform.isAccessibilityTrusted();
    Log::print(u"Accessibility permissions enabled: "_s + (trusted ? u"true"_s : u"false"_s));
    if (trusted) {
        KeyMonitor *monitor = &m_platform.keyMonitor();
        monitor->setIgnorePress([] {
            if (!ownRegularWindowHasFocus())
                return false;
            // Logged so that a press left out can be told from one not yet handled.
            Log::print(u"Left Shift press ignored: one of our own windows has the focus."_s);
            return true;
        });
        if (monitor->start()) {
            connect(monitor, &KeyMonitor::leftShiftDown, m_tapDetector, &TapDetector::handleShiftDown);
            connect(monitor, &KeyMonitor::leftShiftTapped, m_tapDetector, &TapDetector::handleShiftTapped);
            connect(monitor, &KeyMonitor::leftShiftCancelled, m_tapDetector, &TapDetector::handleShiftCancelled);
            connect(monitor, &KeyMonitor::focusEntered, this, [this] {
                if (m_typedKeysWindow)
                    handOverTypedKeys();
            });
            m_keyMonitor = monitor;
            Log::print(u"Shift tap monitor set up."_s);
            return;
        }
    }
    Log::print(u"Accessibility permissions not granted. Shift tap monitor not set up."_s);
    QMetaObject::invokeMethod(this, &AppDelegate::showAccessibilityAlert, Qt::QueuedConnection);
}

void AppDelegate::showAccessibilityAlert()
{
    const Alert alert{
        u"Accessibility Access Required"_s,
        u"Quillwright needs the X server's XInput2 and XTEST extensions to detect keyboard shortcuts. "
        u"Please run Quillwright in an X11 session (Xorg, or XWayland with DISPLAY set) that offers them; "
        u"see \"Permissions on Linux\" in the README."_s,
        {u"Open Settings"_s, u"Cancel"_s}};
    if (m_environment.presentAlert(alert) == 0)
        m_environment.openPermissionsHelp();
}

bool AppDelegate::isBusy() const
{
    if (m_tapCapture == TapCapture::running)
        return false;
    return m_captureInProgress || m_contextCapturer.isBusy();
}

PopupWindow *AppDelegate::popupWindow() const
{
    return m_popupWindow && !m_popupWindow->isClosed() ? m_popupWindow.data() : nullptr;
}

PopupWindow *AppDelegate::preparedPopup() const
{
    return m_preparedPopup;
}

QuickActionsWindow *AppDelegate::quickActionsWindow() const
{
    return m_quickActionsWindow && !m_quickActionsWindow->isClosed() ? m_quickActionsWindow.data() : nullptr;
}

ManagedWindow *AppDelegate::settingsWindow() const
{
    return m_settingsWindow && !m_settingsWindow->isClosed() ? m_settingsWindow.data() : nullptr;
}

void AppDelegate::togglePopup()
{
    if (popupWindow()) {
        Log::print(u"Toggle: Closing existing Popup Window."_s);
        closePopup();
        return;
    }
    Log::print(u"Toggle: No existing Popup Window found."_s);
    if (quickActionsWindow()) {
        Log::print(u"Toggle: Closing Quick Actions window first."_s);
        closeQuickActions();
    }
    showPopup();
}

void AppDelegate::showPopup()
{
    openPopup();
}

void AppDelegate::showQuickActions()
{
    openQuickActions();
}

AppDelegate::FrontWindow AppDelegate::frontWindow() const
{
    FrontWindow front;
    front.application = m_platform.workspace().frontmostApplication();
    if (!front.application)
        return front;
    if (!Workspace::isOwnApplication(*front.application)) {
        front.kind = Front::application;
        return front;
    }
    // The popup, the panel and the reply windows keep the context captured when the user came from
    // their application; settings and the first-run guide do not.
    front.kind = qobject_cast<FloatingWindow *>(QApplication::activeWindow()) ? Front::ownFloatingWindow
                                                                              : Front::ownRegularWindow;
    return front;
}

QCoro::Task<> AppDelegate::captureContext(FrontWindow front)
{
    if (front.kind == Front::application) {
        m_appState.setPreviousApplication(front.application);
        ContextCapturer &capturer = m_contextCapturer;
        QPointer<AppDelegate> self(this);
        m_captureInProgress = true;
        try {
            co_await capturer.captureSelectionContext();
        } catch (const std::exception &error) {
            qWarning("Context capture failed: %s", error.what());
        }
        if (self)
            m_captureInProgress = false;
        co_return;
    }
    if (front.kind == Front::ownFloatingWindow) {
        Log::print(u"Own floating window is frontmost, keeping selection context."_s);
        co_return;
    }
    m_appState.clearContext();
    Log::print(u"Own app is frontmost, clearing selection context."_s);
}

QCoro::Task<> AppDelegate::captureAtSecondTap()
{
    if (m_terminated || m_opening || m_tapCapture == TapCapture::running || isBusy())
        co_return;
    QPointer<AppDelegate> self(this);
    const FrontWindow front = frontWindow();
    m_tapCapture = TapCapture::running;
    m_tapCaptureTaken = false;
    m_tapCaptureOrphaned = false;
    // A double tap closes an open popup: keys typed then are for the application in front.
    dropTypedKeys();
    m_wantsTypedKeys = front.kind == Front::application && !popupWindow();
    m_keyHoldStarted = false;
    m_keyHoldDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    co_await captureContext(front);
    if (!self)
        co_return;
    if (std::exchange(m_tapCaptureOrphaned, false)) {
        m_tapCapture = TapCapture::none;
        dropTypedKeys();
        co_return;
    }
    m_tapCapture = TapCapture::done;
    // A capture that sent no copy chord (media on the clipboard) holds the keys from its end.
    holdTypedKeys();
    Q_EMIT tapCaptureFinished();
}

void AppDelegate::finishTapSequence()
{
    if (std::exchange(m_tapCaptureTaken, false))
        return;
    // No window took this sequence's capture (a double tap that closed the popup, or a busy moment).
    if (m_tapCapture == TapCapture::running)
        m_tapCaptureOrphaned = true;
    else
        m_tapCapture = TapCapture::none;
    dropTypedKeys();
}

void AppDelegate::holdTypedKeys()
{
    if (!m_wantsTypedKeys || !m_keyMonitor || std::exchange(m_keyHoldStarted, true))
        return;
    // The limit runs from the first hold of the sequence; past it the keyboard is not held again.
    if (m_keyHoldDeadline.hasExpired())
        return;
    if (!m_keyMonitor->holdKeyboard()) {
        Log::print(u"Keyboard not held: another program holds it."_s);
        return;
    }
    Log::print(u"Keyboard held until the window has the focus."_s);
    if (m_keyHoldDeadline.isForever())
        m_keyHoldDeadline.setRemainingTime(keyHoldLimit);
    if (!m_keyHoldTimer.isActive())
        m_keyHoldTimer.start(std::max<qint64>(0, m_keyHoldDeadline.remainingTime()));
}

void AppDelegate::keysWindowPresented(FloatingWindow *window)
{
    if (!m_wantsTypedKeys)
        return;
    m_typedKeysWindow = window;
    // The focus may have come already; past the hold's limit the keys go in at once.
    if (window->isActiveWindow() || !m_keyHoldTimer.isActive())
        handOverTypedKeys();
}

void AppDelegate::handOverTypedKeys()
{
    if (m_keyMonitor && m_keyMonitor->isHoldingKeyboard() && m_typedKeysWindow) {
        // The toolkit may call the window active before the display has moved the focus there: a
        // key let go in between would reach the application the user came from.
        const quintptr window = m_typedKeysWindow->winId();
        m_keyMonitor->watchFocus(window);
        if (!m_keyMonitor->focusIsIn(window)) {
            if (!std::exchange(m_typedKeysAwaitFocus, true))
                Log::print(u"Keyboard held until the display gives the window the focus."_s);
            return;
        }
    }
    m_typedKeysAwaitFocus = false;
    QList<KeyMonitor::HeldKey> keys = std::exchange(m_typedKeys, {});
    if (m_keyMonitor) {
        m_keyMonitor->watchFocus(0);
        keys += m_keyMonitor->releaseKeyboard();
    }
    m_keyHoldTimer.stop();
    m_wantsTypedKeys = false;
    QPointer<FloatingWindow> window = std::exchange(m_typedKeysWindow, nullptr);
    // The popup's field takes them as if typed there; the panel has no field and drops them.
    if (!qobject_cast<PopupWindow *>(window.data()) || keys.isEmpty())
        return;
    QPointer<QWidget> field = window->focusWidget();
    for (const KeyMonitor::HeldKey &key : std::as_const(keys)) {
        if (!field)
            break;
        QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers, key.text);
        QCoreApplication::sendEvent(field, &press);
        if (!field)
            break;
        QKeyEvent release(QEvent::KeyRelease, key.key, key.modifiers, key.text);
        QCoreApplication::sendEvent(field, &release);
    }
    Log::print(u"Typed ahead: %1 keys given to the popup."_s.arg(keys.size()));
}

void AppDelegate::dropTypedKeys()
{
    m_keyHoldTimer.stop();
    m_typedKeysAwaitFocus = false;
    if (m_keyMonitor) {
        m_keyMonitor->watchFocus(0);
        m_keyMonitor->releaseKeyboard();
    }
    m_typedKeys.clear();
    m_typedKeysWindow = nullptr;
    m_wantsTypedKeys = false;
}

QCoro::Task<bool> AppDelegate::prepareNewWindow(FrontWindow front)
{
    if (const std::shared_ptr<AIProvider> provider = m_appState.activeProvider())
        provider->cancel();
    // The context is captured while the application the user came from is still in front; a tap
    // sequence began its capture at its second tap.
    QPointer<AppDelegate> self(this);
    m_opening = true;
    if (m_tapCapture != TapCapture::none) {
        // Also one that an earlier sequence left running: it serves, and tells when it ends.
        m_tapCaptureTaken = true;
        m_tapCaptureOrphaned = false;
        if (m_tapCapture == TapCapture::running)
            co_await qCoro(this, &AppDelegate::tapCaptureFinished);
        if (!self)
            co_return false;
        m_tapCapture = TapCapture::none;
    } else {
        co_await captureContext(front);
    }
    if (!self)
        co_return false;
    m_opening = false;
    co_return true;
}

void AppDelegate::presentFloating(FloatingWindow &window, QSize size)
{
    window.resize(size);
    positionNearMouse(window);
    window.makeKeyAndOrderFront();
}

QCoro::Task<> AppDelegate::openPopup()
{
    if (PopupWindow *existing = popupWindow()) {
        Log::print(u"Show Popup: Window reference already exists, bringing to front."_s);
        existing->makeKeyAndOrderFront();
        co_return;
    }
    if (m_opening)
        co_return;
    Log::print(u"Showing Main Popup Window"_s);
    if (!co_await prepareNewWindow(frontWindow()))
        co_return;

    // Every popup is a new one, with an empty conversation: the one built ahead, or one built now.
    PopupWindow *window = m_preparedPopup;
    m_preparedPopup = nullptr;
    if (!window)
        window = new PopupWindow(m_windowManager.viewFactories().popup(m_appState));
    m_popupWindow = window;
    // The next one is built once this one has gone, while the user is elsewhere.
    connect(window, &QObject::destroyed, this, [this] {
        if (m_preparesPopups)
            QTimer::singleShot(0, this, &AppDelegate::prepareNextPopup);
    });
    m_windowManager.registerPopupWindow(window);
    presentFloating(*window, PopupWindow::defaultContentSize);
    keysWindowPresented(window);
    Q_EMIT popupShown();
}

void AppDelegate::prepareNextPopup()
{
    if (m_preparedPopup || m_terminated)
        return;
    auto *window = new PopupWindow(m_windowManager.viewFactories().popup(m_appState));
    window->prepareToShow();
    m_preparedPopup = window;
#ifdef __GLIBC__
    // What building it allocated only for a moment goes back to the system while the application idles.
    malloc_trim(0);
#endif
}

QCoro::Task<> AppDelegate::openQuickActions()
{
    if (QuickActionsWindow *existing = quickActionsWindow()) {
        Log::print(u"Show Quick Actions: Window reference already exists, bringing to front."_s);
        existing->makeKeyAndOrderFront();
        co_return;
    }
    if (m_opening)
        co_return;
    Log::print(u"Showing Quick Actions Window"_s);
    // Looked at before the popup closes, which may be the window in front.
    const FrontWindow front = frontWindow();
    if (popupWindow())
        closePopup();
    if (!co_await prepareNewWindow(front))
        co_return;

    AppState &appState = m_appState;
    const auto makeView = m_windowManager.viewFactories().quickActions;
    auto *window = new QuickActionsWindow(
        [&appState, makeView](std::function<void()> onComplete) { return makeView(appState, std::move(onComplete)); });
    m_quickActionsWindow = window;
    m_windowManager.registerQuickActionsWindow(window);
    presentFloating(*window, QuickActionsWindow::defaultContentSize);
    keysWindowPresented(window);
    Q_EMIT quickActionsShown();
}

void AppDelegate::closePopup()
{
    if (PopupWindow *window = popupWindow()) {
        Log::print(u"Requesting Popup Window close."_s);
        window->dismiss();
        return;
    }
    Log::print(u"Close Popup: No window reference to close."_s);
}

void AppDelegate::closeQuickActions()
{
    if (QuickActionsWindow *window = quickActionsWindow()) {
        Log::print(u"Requesting Quick Actions Window close."_s);
        window->dismiss();
        return;
    }
    Log::print(u"Close Quick Actions: No window reference to close."_s);
}

void AppDelegate::showSettings()
{
    if (ManagedWindow *window = settingsWindow(); window && window->isVisible()) {
        Log::print(u"Settings window already exists and is visible. Activating."_s);
        window->showNormal();
        window->raise();
        window->activateWindow();
        return;
    }
    Log::print(u"Creating new Settings window."_s);
    m_settingsWindow = m_windowManager.openSettingsWindow(m_appState, WindowManager::SettingsPurpose::settings);
}

void AppDelegate::resetApp()
{
    performReset();
}

QCoro::Task<> AppDelegate::performReset()
{
    QPointer<AppDelegate> self(this);
    m_settings.resetAllSettings();
    if (m_statusItem) {
        m_statusItem->hide();
        m_statusItem->deleteLater();
        m_statusItem = nullptr;
    }
    setupStatusItem();
    setupMenu();
    // The keyring removes its entries asynchronously: the reset is done once it has confirmed.
    const QStringList problems = co_await m_settings.waitUntilStored();
    if (!self)
        co_return;
    if (!problems.isEmpty()) {
        for (const QString &problem : problems)
            Log::print(u"Warning: Reset incomplete: "_s + problem);
        m_environment.presentAlert(Alert{u"App Reset Incomplete"_s, problems.join(u'\n'), {u"OK"_s}});
        co_return;
    }
    m_environment.presentAlert(
        Alert{u"App Reset Complete"_s, u"The app has been reset. Please restart if necessary."_s, {u"OK"_s}});
}
