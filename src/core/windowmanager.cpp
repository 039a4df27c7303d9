/*
 * Tracks the application's windows in five weak tables, one per kind, and acts as the delegate of
 * each window it tracks. Registration and removal go through onMainThread, so a call from another
 * thread becomes queued work that checks again, through a QPointer, that its window still exists.
 * A closing window reports through windowWillClose, which sends it to the remover of its kind;
 * popup, quick-actions and response windows are then told to clean up. openSettingsWindow builds
 * its form with the installed view factories, so views stay placeholders until setViewFactories
 * has run.
 */
#include "windowmanager.h"

#include "floatingwindow.h"
#include "foundation/log.h"
#include "keyboardhandback.h"
#include "popupwindow.h"
#include "quickactionswindow.h"
#include "responsewindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// The settings window's size before it grows to what its form asks for.
constexpr QSize settingsWindowSize{500, 450};
} // namespace

template<typename Window>
void WindowManager::WeakTable<Window>::purge()
{
    // QPointer turns null when its object is destroyed, so this test is the only way a dead entry
    // is found and dropped.
    m_entries.removeIf([](const Entry &entry) { return !entry.window || !entry.view; });
}

template<typename Window>
bool WindowManager::WeakTable<Window>::contains(const QWidget *window) const
{
    if (!window)
        return false;
    for (const Entry &entry : m_entries) {
        // An entry whose view died while its window lives counts as absent, so a window that loses
        // its hosted view stops being tracked even before purge removes it.
        if (entry.window && entry.view && entry.window.data() == window)
            return true;
    }
    return false;
}

template<typename Window>
void WindowManager::WeakTable<Window>::insert(Window *window, QWidget *view)
{
    // Purging on each insert keeps dead entries from piling up, since contains and keys only skip
    // them.
    purge();
    m_entries.append(Entry{window, view});
}

template<typename Window>
void WindowManager::WeakTable<Window>::remove(const QWidget *window)
{
    // Matches by window alone, so an entry whose view is gone is removed too; a null argument
    // removes every entry whose window was destroyed, because their QPointers also compare equal
    // to null.
    m_entries.removeIf([window](const Entry &entry) { return entry.window.data() == window; });
}

template<typename Window>
QList<Window *> WindowManager::WeakTable<Window>::keys() const
{
    QList<Window *> windows;
    for (const Entry &entry : m_entries) {
        // Only entries with both sides alive are listed, so trackedWindowCount agrees with what
        // contains reports.
        if (entry.window && entry.view)
            windows.append(entry.window.data());
    }
    return windows;
}

// Starts with the placeholder builders, so a window opened before setViewFactories still gets an
// empty view rather than calling an empty function.
WindowManager::WindowManager(QObject *parent)
    : QObject(parent)
    , m_viewFactories(ViewFactories::placeholders())
    , m_keyboardHandback(new KeyboardHandback(this))
{
    Log::print(u"WindowManager initialized."_s);
}

WindowManager::~WindowManager() = default;

void WindowManager::setViewFactories(ViewFactories factories)
{
    // Any builder left empty in `factories` falls back to its placeholder, so every builder stays
    // callable; for example, factories with only popup set keep the placeholder settings,
    // quickActions and response builders.
    const ViewFactories defaults = ViewFactories::placeholders();
    m_viewFactories = std::move(factories);
    if (!m_viewFactories.popup)
        m_viewFactories.popup = defaults.popup;
    if (!m_viewFactories.quickActions)
        m_viewFactories.quickActions = defaults.quickActions;
    if (!m_viewFactories.settings)
        m_viewFactories.settings = defaults.settings;
    if (!m_viewFactories.response)
        m_viewFactories.response = defaults.response;
}

void WindowManager::onMainThread(std::function<void()> work)
{
    // On the manager's own thread the work runs at once, so the caller sees its effect as soon as
    // the call returns.
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // From any other thread the work is posted to this object's thread and runs later from its
    // event loop; nothing waits for it, and Qt drops the call if this manager is destroyed first.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void WindowManager::registerOnboardingWindow(ManagedWindow *window, QWidget *hostingView)
{
    // QPointers let queued work notice that the window or view died in the meantime; an onboarding
    // window is entered only with a live view and at most once.
    onMainThread([this, window = QPointer<ManagedWindow>(window), view = QPointer<QWidget>(hostingView)] {
        if (!window || !view || m_onboardingWindows.contains(window))
            return;
        m_onboardingWindows.insert(window, view);
        window->setDelegate(this);
    });
}

void WindowManager::registerSettingsWindow(ManagedWindow *window, QWidget *hostingView)
{
    onMainThread([this, window = QPointer<ManagedWindow>(window), view = QPointer<QWidget>(hostingView)] {
        // A null view is not refused here, but such an entry never counts as tracked, because
        // contains needs a live view.
        if (!window)
            return;
        if (m_settingsWindows.contains(window)) {
            Log::print(u"Warning: Settings window already registered."_s);
            return;
        }
        m_settingsWindows.insert(window, view);
        window->setDelegate(this);
        Log::print(u"Settings window registered."_s);
    });
}

void WindowManager::registerPopupWindow(PopupWindow *window)
{
    onMainThread([this, window = QPointer<PopupWindow>(window)] {
        if (!window)
            return;
        if (m_popupWindows.contains(window)) {
            Log::print(u"Warning: Popup window already registered."_s);
            return;
        }
        // The popup's own content view is stored, so the entry lapses when that view is destroyed.
        QWidget *view = window->contentView();
        if (!view) {
            Log::print(u"Error: Could not get hosting view for Popup window."_s);
            return;
        }
        m_popupWindows.insert(window, view);
        window->setDelegate(this);
        Log::print(u"Popup window registered."_s);
    });
}

void WindowManager::registerQuickActionsWindow(QuickActionsWindow *window)
{
    onMainThread([this, window = QPointer<QuickActionsWindow>(window)] {
        if (!window)
            return;
        if (m_quickActionsWindows.contains(window)) {
            Log::print(u"Warning: Quick Actions window already registered."_s);
            return;
        }
        QWidget *view = window->contentView();
        if (!view) {
            Log::print(u"Error: Could not get hosting view for Quick Actions window."_s);
            return;
        }
        m_quickActionsWindows.insert(window, view);
        window->setDelegate(this);
        Log::print(u"Quick Actions window registered."_s);
    });
}

void WindowManager::registerResponseWindow(ResponseWindow *window)
{
    onMainThread([this, window = QPointer<ResponseWindow>(window)] {
        if (!window)
            return;
        if (m_responseWindows.contains(window)) {
            Log::print(u"Warning: Response window already registered."_s);
            return;
        }
        // A response window is entered as its own view, so its entry lives exactly as long as the
        // window.
        m_responseWindows.insert(window, window);
        window->setDelegate(this);
        Log::print(u"Response window registered."_s);
        // Only a newly registered response window is brought to the front; a repeated registration
        // returns above without showing it.
        window->makeKeyAndOrderFront();
    });
}

void WindowManager::removeTrackedWindow(WeakTable<ManagedWindow> &table, ManagedWindow *window, const QString &message)
{
    // The table is one of this manager's members, and queued work bound to this object never
    // outlives it, so the reference stays valid.
    onMainThread([&table, window = QPointer<ManagedWindow>(window), message] {
        // A window that was never tracked or is already removed logs nothing, so repeated close
        // notifications stay quiet.
        if (!window || !table.contains(window))
            return;
        table.remove(window);
        Log::print(message);
    });
}

void WindowManager::removeOnboardingWindow(ManagedWindow *window)
{
    removeTrackedWindow(m_onboardingWindows, window, u"Onboarding window removed by WM."_s);
}

void WindowManager::removeSettingsWindow(ManagedWindow *window)
{
    removeTrackedWindow(m_settingsWindows, window, u"Settings window removed by WM."_s);
}

void WindowManager::removePopupWindow(PopupWindow *window)
{
    // A null window returns before any work is queued.
    if (!window)
        return;
    // Queued from another thread, the window may be gone by the time the work runs.
    onMainThread([this, window = QPointer<PopupWindow>(window)] {
        if (!window) {
            Log::print(u"Window or WindowManager was deallocated during cleanup"_s);
            return;
        }
        if (!m_popupWindows.contains(window)) {
            Log::print(u"Popup window was not found in tracking collection"_s);
            return;
        }
        Log::print(u"Starting removal of Popup window from WindowManager"_s);
        // The entry goes before cleanup() runs, so any call that reaches this remover again during
        // cleanup stops at the contains check.
        m_popupWindows.remove(window);
        window->cleanup();
        Log::print(u"Popup window fully removed from WindowManager"_s);
    });
}

void WindowManager::removeQuickActionsWindow(QuickActionsWindow *window)
{
    if (!window)
        return;
    // Queued from another thread, the window may be gone by the time the work runs.
    onMainThread([this, window = QPointer<QuickActionsWindow>(window)] {
        if (!window) {
            Log::print(u"Window or WindowManager was deallocated during cleanup"_s);
            return;
        }
        if (!m_quickActionsWindows.contains(window)) {
            Log::print(u"Quick Actions window was not found in tracking collection"_s);
            return;
        }
        Log::print(u"Starting removal of Quick Actions window from WindowManager"_s);
        m_quickActionsWindows.remove(window);
        window->cleanup();
        Log::print(u"Quick Actions window fully removed from WindowManager"_s);
    });
}

void WindowManager::removeResponseWindow(ResponseWindow *window)
{
    // Runs at once on the calling thread, not through onMainThread, since windowWillClose calls it
    // directly for a response window.
    if (!window || !m_responseWindows.contains(window)) {
        Log::print(u"⚠️ Response window was not found in tracking collection"_s);
        return;
    }
    Log::print(u"🔽 Removing ResponseWindow from tracking collection first"_s);
    // Removing the entry first means a second notification arriving during cleanup() stops at the
    // check above.
    m_responseWindows.remove(window);
    Log::print(u"🔽 WindowManager calling cleanup() on ResponseWindow"_s);
    window->cleanup();
    Log::print(u"🔽 ResponseWindow removal completed"_s);
}

ManagedWindow *WindowManager::openSettingsWindow(AppState &appState, SettingsPurpose purpose)
{
    const bool completeSetup = purpose == SettingsPurpose::completeSetup;
    Qt::WindowFlags flags = Qt::Window;
    // The setup that completes the onboarding can be closed but not minimized or maximized.
    if (completeSetup)
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    // With no parent it is a top-level window; for completeSetup, CustomizeWindowHint replaces the
    // default decorations with just the title and close button.
    auto *window = new ManagedWindow(nullptr, flags);
    // Closing deletes the window, and the QPointers in its entry turn null, so it stops counting
    // as tracked even without a removal call.
    window->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = completeSetup ? u"Complete Setup"_s : u"Settings"_s;
    window->setWindowTitle(title);
    window->setAccessibleName(title);
    QWidget *view = m_viewFactories.settings(appState, completeSetup);
    auto *layout = new QVBoxLayout(window);
    // Zero margins let the form fill the window edge to edge.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // As tall as the form, whichever provider it shows: no field hides below the window's edge.
    window->resize(sizeToShowContent(*window, settingsWindowSize));
    // Centres the window on the primary screen's available area; with no screen it keeps the
    // position the system gives it.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());

    // Registration comes before show(), so on the main thread the window is already tracked, with
    // this manager as its delegate, when its first events arrive.
    registerSettingsWindow(window, view);
    window->show();
    window->raise();
    window->activateWindow();
    // The returned window owns itself: it deletes itself when closed.
    return window;
}

void WindowManager::transitionFromOnboardingToSettings(AppState &appState)
{
    // appState is captured by reference, so a call from another thread needs it to outlive the
    // queued work.
    onMainThread([this, &appState] {
        const QList<ManagedWindow *> onboarding = m_onboardingWindows.keys();
        if (onboarding.isEmpty()) {
            Log::print(u"Error: Could not find onboarding window for transition."_s);
            return;
        }
        // Only the first live onboarding window is replaced; the QPointer skips the close below if
        // it is destroyed while the settings window opens.
        QPointer<ManagedWindow> onboardingWindow = onboarding.first();
        // It takes over the keys from the onboarding window, in its API key field.
        openSettingsWindow(appState, SettingsPurpose::completeSetup);
        if (onboardingWindow)
            onboardingWindow->close();
        Log::print(u"Transitioned from Onboarding to Settings."_s);
    });
}

void WindowManager::cleanupAllWindows()
{
    onMainThread([this] {
        Log::print(u"Cleaning up all managed windows..."_s);
        // Pointers are collected first and guarded by QPointer, because closing one window can
        // destroy windows and change the tables while the loop runs.
        QList<QPointer<QWidget>> windows;
        for (ManagedWindow *window : m_onboardingWindows.keys())
            windows.append(window);
        for (ManagedWindow *window : m_settingsWindows.keys())
            windows.append(window);
        for (PopupWindow *window : m_popupWindows.keys())
            windows.append(window);
        for (QuickActionsWindow *window : m_quickActionsWindows.keys())
            windows.append(window);
        for (ResponseWindow *window : m_responseWindows.keys())
            windows.append(window);

        for (const QPointer<QWidget> &window : std::as_const(windows)) {
            if (!window)
                continue;
            // Delegates are cleared before each close, and the tables are emptied at the end by
            // clearAllReferences instead of entry by entry.
            if (auto *managed = qobject_cast<ManagedWindow *>(window.data()))
                managed->setDelegate(nullptr);
            // A FloatingWindow is dismissed instead of closed; every other window is closed.
            if (auto *floating = qobject_cast<FloatingWindow *>(window.data()))
                floating->dismiss();
            else
                window->close();
        }
        clearAllReferences();
    });
}

void WindowManager::clearAllReferences()
{
    // Drops every entry without touching the windows: they stay open and keep whatever delegate
    // they had.
    m_onboardingWindows.clear();
    m_settingsWindows.clear();
    m_popupWindows.clear();
    m_quickActionsWindows.clear();
    m_responseWindows.clear();
    Log::print(u"All window references cleared."_s);
}

void WindowManager::windowWillClose(QWidget *window)
{
    if (!window)
        return;
    Log::print(u"🚪 WindowManager.windowWillClose - "_s + window->windowTitle());
    // A response window is removed at once on the calling thread; every other kind goes through
    // removeClosingWindow on the main thread.
    if (auto *response = qobject_cast<ResponseWindow *>(window)) {
        Log::print(u"🚪 ResponseWindow detected in windowWillClose - handling specially"_s);
        removeResponseWindow(response);
        return;
    }
    onMainThread([this, window = QPointer<QWidget>(window)] {
        if (window)
            removeClosingWindow(window);
    });
}

void WindowManager::removeClosingWindow(QWidget *window)
{
    // Popup and quick-actions windows are told apart by type; onboarding and settings windows
    // share one type, so only table membership tells them apart.
    if (auto *popup = qobject_cast<PopupWindow *>(window)) {
        removePopupWindow(popup);
    } else if (auto *quickActions = qobject_cast<QuickActionsWindow *>(window)) {
        removeQuickActionsWindow(quickActions);
    } else if (m_onboardingWindows.contains(window)) {
        // contains has just found the window in a ManagedWindow table, so the cast succeeds here.
        removeOnboardingWindow(qobject_cast<ManagedWindow *>(window));
    } else if (m_settingsWindows.contains(window)) {
        removeSettingsWindow(qobject_cast<ManagedWindow *>(window));
    } else {
        Log::print(u"🚪 Closing window not actively managed or already removed: "_s + window->windowTitle());
    }
}

void WindowManager::windowDidBecomeKey(QWidget *window)
{
    // Only popup and quick-actions windows are raised when they become key; the cast is taken
    // first and stays null for a window that is not a FloatingWindow.
    auto *floating = qobject_cast<FloatingWindow *>(window);
    if (!qobject_cast<PopupWindow *>(window) && !qobject_cast<QuickActionsWindow *>(window))
        return;
    // The QPointer makes the level change do nothing if the window is gone by the time queued work
    // runs.
    onMainThread([floating = QPointer<FloatingWindow>(floating)] {
        if (floating)
            floating->setFloatingLevel();
    });
}

bool WindowManager::isTracked(const QWidget *window) const
{
    // A window counts only while both it and its view live, as WeakTable::contains requires.
    return m_onboardingWindows.contains(window) || m_settingsWindows.contains(window) || m_popupWindows.contains(window)
        || m_quickActionsWindows.contains(window) || m_responseWindows.contains(window);
}

int WindowManager::trackedWindowCount() const
{
    // Sums the live entries of the five tables; a window registered in two tables counts twice.
    return static_cast<int>(m_onboardingWindows.keys().size() + m_settingsWindows.keys().size()
                            + m_popupWindows.keys().size() + m_quickActionsWindows.keys().size()
                            + m_responseWindows.keys().size());
}
