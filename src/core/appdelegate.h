#pragma once

#include "desktop/keymonitor.h"
#include "desktop/runningapplication.h"
#include "tapdetector.h"

#include <QDeadlineTimer>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class AppState;
class ContextCapturer;
class FloatingWindow;
class KeyMonitor;
class ManagedWindow;
class Platform;
class PopupWindow;
class QuickActionsWindow;
class WindowManager;

// The application's delegate: the tray icon and its menu, the left-Shift tap detector, opening,
// toggling and closing the popup and the quick-actions panel (capturing the context of the
// application the user came from first), the settings window, the reset, and closing every window
// at termination. Everything runs on the main thread.
class AppDelegate final : public QObject
{
    Q_OBJECT
public:
    // A modal alert: its message, its informative text and its buttons, the first being the default.
    struct Alert
    {
        QString message;
        QString informativeText;
        QStringList buttons;
    };

    // How the delegate talks to the user beyond its tray menu, replaceable in tests. Members left
    // empty get the desktop's own (a modal message box, the permissions help).
    struct Environment
    {
        // Shows the alert modally; returns the index of the button that ended it.
        std::function<int(const Alert &)> presentAlert;
        // Opens the help on the permissions the system needs.
        std::function<void()> openPermissionsHelp;
        // Loads the reply renderer's fonts (Markdown::warmUp when not set).
        std::function<void()> warmUpRenderer;
    };

    // Every reference must outlive the delegate. The frontmost application comes from the platform's
    // workspace; `contextCapturer` captures the context of a window about to open.
    AppDelegate(AppState &appState, AppSettings &settings, WindowManager &windowManager, Platform &platform,
                ContextCapturer &contextCapturer, Environment environment, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The Fusion style with a dark palette, for the whole application.
    static void applyDarkAppearance();

    void applicationDidFinishLaunching();
    // Warms the reply renderer up as soon as the event loop runs. While the first-run guide `guide` is open the
    // user sets up rather than chats: the warm-up, with the memory it keeps, waits until a chat window opens
    // or the guide closes.
    void warmUpRenderer(QWidget *guide);
    // Runs once, on the first of quit() or the application's aboutToQuit. Waits a little for the
    // keyring to take a change made just before, with a warning line when it does not.
    void applicationWillTerminate();
    // The tray menu's "Quit" and the termination signals: the termination step, then the end of
    // the event loop. Windows are thus closed by the window manager, before Qt's own quit would
    // close them behind its back.
    void quit();

    void setupStatusItem();
    void setupMenu();
    void setupShiftTapMonitor();
    void showAccessibilityAlert();

    void togglePopup();
    void showPopup();
    void closePopup();
    void showQuickActions();
    void closeQuickActions();
    void showSettings();
    // Removes the stored settings and keys, replaces the tray icon, and once the keyring has
    // confirmed the removals says so in an alert (or says what could not be removed).
    void resetApp();

    // Builds the next popup ahead, hidden, unless one is ready: a double tap then only has to show
    // it. Runs by itself a moment after start-up and after each popup has gone.
    void prepareNextPopup();

    // The open windows (null when there is none) and the parts of the shell, for the shell's own
    // tests and measurements.
    PopupWindow *popupWindow() const;
    // The popup built ahead for the next double tap, if any; it is hidden.
    PopupWindow *preparedPopup() const;
    QuickActionsWindow *quickActionsWindow() const;
    ManagedWindow *settingsWindow() const;
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QMenu *menu() const { return m_menu; }
    TapDetector &tapDetector() { return *m_tapDetector; }
    KeyMonitor *keyMonitor() const { return m_keyMonitor; }
    // True while a context capture or a simulated paste runs; tap actions are dropped meanwhile.
    // The capture of the running tap sequence is none: it is for the action that ends the sequence.
    bool isBusy() const;

    // The longest the keyboard is held for a window about to open.
    static constexpr std::chrono::milliseconds keyHoldLimit{1000};

Q_SIGNALS:
    // The popup or the quick-actions panel has just been shown.
    void popupShown();
    void quickActionsShown();
    // The capture started at the second tap of a sequence has ended.
    void tapCaptureFinished();

private:
    // What is in front when a window is about to open.
    enum class Front { nothing, application, ownFloatingWindow, ownRegularWindow };
    struct FrontWindow
    {
        Front kind = Front::nothing;
        std::optional<RunningApplication> application;
    };
    FrontWindow frontWindow() const;

    QCoro::Task<> openPopup();
    QCoro::Task<> openQuickActions();
    QCoro::Task<> captureContext(FrontWindow front);
    // The capture for the action of a tap sequence, started at its second tap while the detector
    // still waits for a third.
    QCoro::Task<> captureAtSecondTap();
    // After the action of a tap sequence: a capture of the sequence that no window took is dropped.
    void finishTapSequence();
    // The keys typed while the window opens: held from the copy's answer until the window has the
    // focus (at most keyHoldLimit), then given to the popup's field or dropped for the panel.
    void holdTypedKeys();
    void keysWindowPresented(FloatingWindow *window);
    void handOverTypedKeys();
    void dropTypedKeys();
    QCoro::Task<> performReset();
    // Clears the active provider's busy flag and captures the context for a window about to open;
    // false when this delegate went away meanwhile.
    QCoro::Task<bool> prepareNewWindow(FrontWindow front);
    // Sizes a new floating window, centres it on the pointer and shows it.
    static void presentFloating(FloatingWindow &window, QSize size);
    void removeKeyMonitor();

    AppState &m_appState;
    AppSettings &m_settings;
    WindowManager &m_windowManager;
    Platform &m_platform;
    ContextCapturer &m_contextCapturer;
    Environment m_environment;
    QPointer<ManagedWindow> m_settingsWindow;
    QPointer<PopupWindow> m_popupWindow;
    QPointer<PopupWindow> m_preparedPopup;
    // Set once start-up is done: from then on a popup is kept ready.
    bool m_preparesPopups = false;
    QPointer<QuickActionsWindow> m_quickActionsWindow;
    TapDetector *m_tapDetector = nullptr;
    // The running key monitor (none before set-up or without permission) and the one made for
    // this delegate alone, when the environment makes one.
    KeyMonitor *m_keyMonitor = nullptr;
    QPointer<QSystemTrayIcon> m_statusItem;
    QPointer<QMenu> m_menu;
    bool m_captureInProgress = false;
    bool m_opening = false;
    // The capture of the running tap sequence, and whether an action took it.
    enum class TapCapture { none, running, done };
    TapCapture m_tapCapture = TapCapture::none;
    bool m_tapCaptureTaken = false;
    bool m_tapCaptureOrphaned = false;
    // The keys typed after the tap sequence's copy are for the window it opens.
    bool m_wantsTypedKeys = false;
    bool m_keyHoldStarted = false;
    QList<KeyMonitor::HeldKey> m_typedKeys;
    QPointer<FloatingWindow> m_typedKeysWindow;
    // The toolkit has the window active and the display's focus has not followed yet.
    bool m_typedKeysAwaitFocus = false;
    QTimer m_keyHoldTimer;
    QDeadlineTimer m_keyHoldDeadline{QDeadlineTimer::Forever};
    bool m_terminated = false;
};
