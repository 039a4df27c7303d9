#pragma once

#include "viewfactories.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class AppState;
class KeyboardHandback;
class ManagedWindow;
class PopupWindow;
class QuickActionsWindow;
class ResponseWindow;
class QWidget;

// The one tracker of the system's windows and the delegate of every window it tracks. It holds no
// window alive: each table entry lapses when its window or its hosted view is destroyed. When a
// tracked window is about to close it drops it from its table and, for the floating windows, has it
// release its hosted view. All work happens on the main thread; calls from other threads are queued
// there.
class WindowManager final : public QObject
{
    Q_OBJECT
public:
    explicit WindowManager(QObject *parent = nullptr);
    ~WindowManager() override;

    const ViewFactories &viewFactories() const { return m_viewFactories; }
    void setViewFactories(ViewFactories factories);

    // Enters a window of the onboarding flow, with the view it hosts, so that the end of the flow
    // finds and closes it.
    void registerOnboardingWindow(ManagedWindow *window, QWidget *hostingView);
    void registerSettingsWindow(ManagedWindow *window, QWidget *hostingView);
    void registerPopupWindow(PopupWindow *window);
    void registerQuickActionsWindow(QuickActionsWindow *window);
    // Stores and shows the window; an already registered one is left as it is.
    void registerResponseWindow(ResponseWindow *window);

    void removeOnboardingWindow(ManagedWindow *window);
    void removeSettingsWindow(ManagedWindow *window);
    void removePopupWindow(PopupWindow *window);
    void removeQuickActionsWindow(QuickActionsWindow *window);
    void removeResponseWindow(ResponseWindow *window);

    // What a settings window is opened for: the whole form from the menu, or the API setup that
    // completes the onboarding.
    enum class SettingsPurpose { settings, completeSetup };
    // The one way a settings window is made: builds the form for `purpose`, registers the window and
    // shows it in front with the keys.
    ManagedWindow *openSettingsWindow(AppState &appState, SettingsPurpose purpose);
    // Replaces the onboarding window by the API-setup form.
    void transitionFromOnboardingToSettings(AppState &appState);
    // Closes every tracked window, each without this manager as its delegate, and empties the tables.
    void cleanupAllWindows();
    void clearAllReferences();

    // The delegate calls of the windows.
    void windowWillClose(QWidget *window);
    void windowDidBecomeKey(QWidget *window);

    // Whether the window is in its table now.
    bool isTracked(const QWidget *window) const;
    int trackedWindowCount() const;

private:
    // A table of windows of one kind, each with the view it hosts; both sides are held weakly and an
    // entry counts only while both live.
    template<typename Window>
    class WeakTable
    {
    public:
        bool contains(const QWidget *window) const;
        void insert(Window *window, QWidget *view);
        void remove(const QWidget *window);
        QList<Window *> keys() const;
        void clear() { m_entries.clear(); }

    private:
        struct Entry
        {
            QPointer<Window> window;
            QPointer<QWidget> view;
        };
        void purge();
        QList<Entry> m_entries;
    };

    void removeTrackedWindow(WeakTable<ManagedWindow> &table, ManagedWindow *window, const QString &message);
    void removeClosingWindow(QWidget *window);
    // The main-thread rule: runs `work` now on the main thread, else queues it there.
    void onMainThread(std::function<void()> work);

    ViewFactories m_viewFactories;
    KeyboardHandback *m_keyboardHandback = nullptr;
    WeakTable<ManagedWindow> m_onboardingWindows;
    WeakTable<ManagedWindow> m_settingsWindows;
    WeakTable<PopupWindow> m_popupWindows;
    WeakTable<QuickActionsWindow> m_quickActionsWindows;
    WeakTable<ResponseWindow> m_responseWindows;
};
