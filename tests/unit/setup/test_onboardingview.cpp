#include "platform/log.h"
#include "platform/shortcutrecorder.h"
#include "setup/onboardingview.h"
#include "setup/settingsview.h"
#include "setupfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class OnboardingViewTest : public SetupFixture
{
protected:
    static QPushButton *button(const QWidget &root, const QString &text)
    {
        QPushButton *found = control<QPushButton>(root, text);
        return found && found->isVisibleTo(&root) ? found : nullptr;
    }
    static int accentDots(const OnboardingView &view)
    {
        auto *dots = view.findChild<StepDots *>();
        if (!dots)
            return -1;
        // What is drawn, not what is meant: sample the centre of each painted dot.
        const QImage image = dots->grab().toImage();
        const QColor accent = view.palette().color(QPalette::Highlight);
        int count = 0;
        for (int i = 0; i < dots->count(); ++i) {
            const QPoint centre = dots->dotCentre(i) * image.devicePixelRatio();
            if (QColor(image.pixel(centre)) == accent)
                ++count;
        }
        return count;
    }
};

TEST_F(OnboardingViewTest, DotsAndButtonsFollowThePage)
{
    OnboardingView view(*m_state, *m_settings);
    ASSERT_EQ(view.steps().size(), 3);
    struct Page
    {
        int step;
        bool back;
        QString forward;
        int accentDots;
        QString title;
    };
    const QList<Page> pages{{0, false, u"Next"_s, 1, view.steps().at(0).title},
                            {1, true, u"Next"_s, 2, view.steps().at(1).title},
                            {2, true, u"Finish"_s, 3, u"Customize Your Experience"_s}};
    auto check = [&](const Page &page) {
        SCOPED_TRACE(page.step);
        EXPECT_EQ(view.currentStep(), page.step);
        EXPECT_EQ(button(view, u"Back"_s) != nullptr, page.back);
        EXPECT_NE(button(view, page.forward), nullptr);
        EXPECT_EQ(button(view, page.forward == u"Next"_s ? u"Finish"_s : u"Next"_s), nullptr);
        EXPECT_EQ(accentDots(view), page.accentDots);
        QLabel *title = control<QLabel>(view, page.title);
        EXPECT_TRUE(title && title->isVisibleTo(&view));
    };
    for (const Page &page : pages) {
        check(page);
        if (page.step < 2)
            button(view, u"Next"_s)->click();
    }
    button(view, u"Back"_s)->click();
    check(pages.at(1));
    button(view, u"Back"_s)->click();
    check(pages.at(0));
    EXPECT_TRUE(m_transitions.isEmpty());
}

TEST_F(OnboardingViewTest, FinishStoresTheShortcutTextAndHandsOver)
{
    OnboardingView view(*m_state, *m_settings);
    const QString initial = view.shortcutText();
    EXPECT_EQ(initial, QKeySequence(Qt::ALT | Qt::Key_Space).toString(QKeySequence::NativeText));
    button(view, u"Next"_s)->click();
    button(view, u"Next"_s)->click();

    // The recorder keeps its own entry at once; Finish does not read it.
    auto *recorder = control<ShortcutRecorder>(view, u"Shortcut"_s);
    ASSERT_NE(recorder, nullptr);
    QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(ShortcutRecorder::shortcut(m_settings->defaults(), OnboardingView::showPopupShortcut()),
              QKeySequence(Qt::CTRL | Qt::Key_K));
    EXPECT_FALSE(m_settings->defaults().contains(u"shortcut"_s));

    button(view, u"Finish"_s)->click();
    EXPECT_EQ(m_transitions, QList<AppState *>{m_state.get()});
    auto next = reopen();
    EXPECT_EQ(next->shortcutText(), initial);
    EXPECT_EQ(ShortcutRecorder::shortcut(next->defaults(), OnboardingView::showPopupShortcut()),
              QKeySequence(Qt::CTRL | Qt::Key_K));
}

TEST_F(OnboardingViewTest, PageChangesFadeInAndLeaveNoEffectBehind)
{
    OnboardingView view(*m_state, *m_settings);
    view.show();
    // Quick changes overlap their fades.
    button(view, u"Next"_s)->click();
    button(view, u"Back"_s)->click();
    button(view, u"Next"_s)->click();
    auto *pages = view.findChild<QStackedWidget *>();
    ASSERT_NE(pages, nullptr);
    EXPECT_NE(pages->currentWidget()->graphicsEffect(), nullptr);
    QTest::qWait(600);
    EXPECT_EQ(view.currentStep(), 1);
    for (int i = 0; i < pages->count(); ++i)
        EXPECT_EQ(pages->widget(i)->graphicsEffect(), nullptr) << i;
}

// A stand-in for the window manager's onboarding table and hand-over, wired through the hooks as
// the application wires the real one.
TEST_F(OnboardingViewTest, HandOverReachesOnlyARegisteredOnboardingWindow)
{
    QList<QPointer<QWidget>> onboardingTable;
    QList<QPointer<QWidget>> setupWindows;
    LogCapture log;
    SetupHooks hooks;
    hooks.registerOnboardingWindow = [&](QWidget *window, QWidget *) { onboardingTable.append(window); };
    hooks.transitionFromOnboardingToSettings = [&](AppState &state) {
        if (onboardingTable.isEmpty() || !onboardingTable.first()) {
            Log::print(u"Error: Could not find onboarding window for transition."_s);
            return;
        }
        auto *form = new SettingsView(state, *m_settings, true);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        setupWindows.append(form);
        onboardingTable.first()->close();
    };
    SetupHooks::install(hooks);

    // Registered: the window opened at start is handed over and closed.
    QPointer<QWidget> window = OnboardingView::showIfNeeded(*m_state, *m_settings);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), u"Welcome to Quillwright"_s);
    EXPECT_EQ(onboardingTable.size(), 1);
    auto *view = qobject_cast<OnboardingView *>(window.data());
    ASSERT_NE(view, nullptr);
    view->setCurrentStep(2);
    button(*view, u"Finish"_s)->click();
    QTest::qWait(10);
    EXPECT_TRUE(window.isNull()) << "the onboarding window closes and is freed";
    ASSERT_EQ(setupWindows.size(), 1);
    EXPECT_NE(control<QAbstractButton>(*setupWindows.first(), u"Complete Setup"_s), nullptr);
    setupWindows.first()->close();

    // Unregistered: "shortcut" is still stored, and no setup window opens.
    m_settings->defaults().remove(u"shortcut"_s);
    onboardingTable.clear();
    OnboardingView unregistered(*m_state, *m_settings);
    unregistered.setCurrentStep(2);
    button(unregistered, u"Finish"_s)->click();
    EXPECT_TRUE(log.contains(u"Error: Could not find onboarding window for transition."_s));
    EXPECT_EQ(setupWindows.size(), 1);
    EXPECT_TRUE(reopen()->defaults().contains(u"shortcut"_s));
}

TEST_F(OnboardingViewTest, ShownAtStartOnlyUntilOnboardingIsCompleted)
{
    QPointer<QWidget> first = OnboardingView::showIfNeeded(*m_state, *m_settings);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    first->close();
    QTest::qWait(10);
    EXPECT_TRUE(first.isNull());

    m_settings->setHasCompletedOnboarding(true);
    start();
    EXPECT_EQ(OnboardingView::showIfNeeded(*m_state, *m_settings), nullptr);
}

TEST_F(OnboardingViewTest, HelpButtonOpensThePermissionsHelp)
{
    OnboardingView view(*m_state, *m_settings);
    view.setCurrentStep(1);
    QPushButton *help = button(view, u"Open Permissions Help"_s);
    ASSERT_NE(help, nullptr);
    help->click();
    ASSERT_EQ(m_openedUrls.size(), 1);
    EXPECT_TRUE(m_openedUrls.first().isLocalFile());
    QFile readme(m_openedUrls.first().toLocalFile());
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly)) << m_openedUrls.first().toString().toStdString();
    EXPECT_TRUE(readme.readAll().contains("## Permissions on Linux"));
}

} // namespace
