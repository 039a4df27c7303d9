#pragma once

#include "setuphooks.h"
#include "widgets/shortcutrecorder.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <array>

class AppSettings;
class AppState;
class WindowManager;
class QPushButton;
class QStackedWidget;
class StepDots;

// One page of the onboarding flow.
struct OnboardingStep
{
    QString title;
    QString description;
    // Marks the page about the desktop access the system needs; the view does not read it.
    bool isPermissionStep = false;
};

// The three-page first-run guide: welcome, what the desktop must offer for key watching and
// simulated keystrokes, and the shortcut recorder. Finish stores the shortcut text and hands over
// to the API-setup form (through its hooks' transitionFromOnboardingToSettings).
class OnboardingView final : public QWidget
{
    Q_OBJECT
public:
    // The name under which the recorder of the last page keeps its shortcut. Nothing registers it
    // with the desktop.
    static const ShortcutName &showPopupShortcut();
    // The title of the window that hosts the flow.
    static inline const QString windowTitleText = QStringLiteral("Welcome to Quillwright");
    static constexpr int windowWidth = 500;
    static constexpr int windowHeight = 500;

    // The flow over the given settings, which must be those `appState` was built from; what it asks
    // of the windows and the desktop goes through `hooks`.
    OnboardingView(AppState &appState, AppSettings &settings, SetupHooks hooks = {}, QWidget *parent = nullptr);
    ~OnboardingView() override;

    // Opens the flow in its own window, enters that window in `windowManager`'s onboarding table
    // (where the hand-over at Finish looks for it) and shows it, when onboarding has not been
    // completed yet. Returns the window, or nullptr when nothing was opened.
    static QWidget *showIfNeeded(AppState &appState, AppSettings &settings, WindowManager &windowManager,
                                 SetupHooks hooks);

    static QList<OnboardingStep> defaultSteps();

    const QList<OnboardingStep> &steps() const { return m_steps; }
    int currentStep() const { return m_currentStep; }
    const QString &shortcutText() const { return m_shortcutText; }

    void setCurrentStep(int step);
    // The Finish action: stores the shortcut text under "shortcut" and hands over.
    void completeOnboarding();

private:
    static constexpr int pageCount = 3;

    // The page of `step`, built the first time it is asked for; nullptr beyond the known pages.
    QWidget *page(int step);
    QWidget *buildWelcomePage();
    QWidget *buildAccessibilityPage();
    QWidget *buildShortcutPage();
    void openPermissionsHelp();
    void fadeIn(QWidget *page);

    AppState &m_appState;
    AppSettings &m_settings;
    SetupHooks m_hooks;
    QList<OnboardingStep> m_steps;
    int m_currentStep = 0;
    QString m_shortcutText;

    QStackedWidget *m_pages = nullptr;
    std::array<QWidget *, pageCount> m_builtPages{};
    StepDots *m_dots = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_forwardButton = nullptr;
};

// One dot per step; the dots up to the current step are in the accent colour.
class StepDots final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int dotSize = 8;
    static constexpr int dotSpacing = 8;

    StepDots(int count, QWidget *parent = nullptr);
    void setCurrent(int current);
    int count() const { return m_count; }
    QColor dotColor(int index) const;
    // The centre of the dot of `index`, in this widget's coordinates.
    QPoint dotCentre(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count;
    int m_current = 0;
};
