/*
 * Tests the three-page onboarding view on the fixture's recording hooks: which navigation buttons
 * and title each page shows, how many step dots are drawn in the accent colour, the Tab order, the
 * fade between pages, and what Finish stores. Controls are found by accessible name, as a screen
 * reader finds them, so renaming a label breaks these tests. Two tests wire the view to a real
 * window manager to follow the hand-over to Complete Setup. A last test checks how the permissions
 * help finds the README or falls back to a dialog.
 */
#include "core/viewfactories.h"
#include "core/windowmanager.h"
#include "desktop/permissionshelp.h"
#include "foundation/log.h"
#include "setup/onboardingview.h"
#include "setup/settingsview.h"
#include "setupfixture.h"
#include "testsupport.h"
#include "widgets/shortcutrecorder.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class OnboardingViewTest : public SetupFixture
{
protected:
    // Returns only a button shown within root, so a hidden Back on the first page counts as
    // absent; that is how the tests check what a page offers.
    static QPushButton *button(const QWidget &root, const QString &text)
    {
        QPushButton *found = control<QPushButton>(root, text);
        return found && found->isVisibleTo(&root) ? found : nullptr;
    }
    // Returns -1 when the view has no StepDots, else the number of dots painted in the palette's
    // Highlight colour.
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
            // Dot centres are logical coordinates and are scaled by the image's device pixel
            // ratio: a centre at (10, 4) is read at pixel (20, 8) on a ratio-2 screen.
            const QPoint centre = dots->dotCentre(i) * image.devicePixelRatio();
            if (QColor(image.pixel(centre)) == accent)
                ++count;
        }
        return count;
    }
};

// Walks forward through all three pages and back. Page n lights n + 1 dots, the last page swaps
// Next for Finish, and plain navigation never triggers the hand-over.
TEST_F(OnboardingViewTest, DotsAndButtonsFollowThePage)
{
    OnboardingView view(*m_state, *m_settings, m_hooks);
    ASSERT_EQ(view.steps().size(), 3);
    struct Page
    {
        int step;
        bool back;
        QString forward;
        int accentDots;
        QString title;
    };
    // The last page's title is written out rather than read from steps(), so a change to that
    // title shows here.
    const QList<Page> pages{{0, false, u"Next"_s, 1, view.steps().at(0).title},
                            {1, true, u"Next"_s, 2, view.steps().at(1).title},
                            {2, true, u"Finish"_s, 3, u"Customize Your Experience"_s}};
    auto check = [&](const Page &page) {
        SCOPED_TRACE(page.step);
        EXPECT_EQ(view.currentStep(), page.step);
        EXPECT_EQ(button(view, u"Back"_s) != nullptr, page.back);
        EXPECT_NE(button(view, page.forward), nullptr);
        // Next and Finish are never shown together.
        EXPECT_EQ(button(view, page.forward == u"Next"_s ? u"Finish"_s : u"Next"_s), nullptr);
        EXPECT_EQ(accentDots(view), page.accentDots);
        QLabel *title = control<QLabel>(view, page.title);
        EXPECT_TRUE(title && title->isVisibleTo(&view));
    };
    for (const Page &page : pages) {
        check(page);
        // The last page has no Next, so the walk only clicks it on steps 0 and 1.
        if (page.step < 2)
            button(view, u"Next"_s)->click();
    }
    button(view, u"Back"_s)->click();
    check(pages.at(1));
    button(view, u"Back"_s)->click();
    check(pages.at(0));
    EXPECT_TRUE(m_transitions.isEmpty());
}

// Tab goes through the shown page's controls first, then Back and Next (or Finish), on every page
// and whichever way it was reached.
TEST_F(OnboardingViewTest, TabVisitsThePageBeforeTheNavigation)
{
    OnboardingView view(*m_state, *m_settings, m_hooks);
    view.show();
    // Follows the focus chain once around, from Next or Finish back to it, keeping only visible,
    // tab-focusable controls inside the view.
    const auto tabOrder = [&view] {
        QStringList names;
        QWidget *start = button(view, u"Next"_s) ? button(view, u"Next"_s) : button(view, u"Finish"_s);
        QWidget *widget = start;
        do {
            // A part that hands its focus to its control (the recorder's field) counts as the control.
            const bool proxy = widget->focusProxy() != nullptr;
            if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) && view.isAncestorOf(widget) && !proxy)
                names.append(widget->accessibleName().isEmpty() ? accessibleText(widget) : widget->accessibleName());
            widget = widget->nextInFocusChain();
        } while (widget != start);
        // From the control after Next or Finish on, as the chain wraps around.
        names.append(names.takeFirst());
        return names;
    };
    const QList<QStringList> expected{
        {u"Next"_s}, {u"Open Permissions Help"_s, u"Back"_s, u"Next"_s}, {u"Shortcut"_s, u"Back"_s, u"Finish"_s}};
    EXPECT_EQ(tabOrder(), expected.at(0));
    // The steps 0→1, 1→2, 2→1 and 1→0 go through Next or Back; the final jump 0→2 goes through
    // setCurrentStep, so the order is checked for both ways of reaching a page.
    for (int step : {1, 2, 1, 0, 2}) {
        SCOPED_TRACE(step);
        if (step == view.currentStep() + 1)
            button(view, u"Next"_s)->click();
        else if (step == view.currentStep() - 1)
            button(view, u"Back"_s)->click();
        else
            view.setCurrentStep(step);
        EXPECT_EQ(tabOrder(), expected.at(step));
    }
}

// Finish hands over once, with this state. It stores the shortcut text the view showed, while the
// key the recorder took is kept under the recorder's own entry.
TEST_F(OnboardingViewTest, FinishStoresTheShortcutTextAndHandsOver)
{
    OnboardingView view(*m_state, *m_settings, m_hooks);
    // A copy: the text before Finish, compared with what the next start reads.
    const QString initial = view.shortcutText(); // NOLINT(performance-unnecessary-copy-initialization)
    // Alt+Space is the text shown before anything is recorded, in the platform's native key names.
    EXPECT_EQ(initial, QKeySequence(Qt::ALT | Qt::Key_Space).toString(QKeySequence::NativeText));
    button(view, u"Next"_s)->click();
    button(view, u"Next"_s)->click();

    // The recorder keeps its own entry at once; Finish does not read it.
    auto *recorder = control<ShortcutRecorder>(view, u"Shortcut"_s);
    ASSERT_NE(recorder, nullptr);
    QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier);
    // The recorder writes Ctrl+K straight into the defaults, while "shortcut" is still missing
    // until Finish runs.
    EXPECT_EQ(ShortcutRecorder::shortcut(m_settings->defaults(), OnboardingView::showPopupShortcut()),
              QKeySequence(Qt::CTRL | Qt::Key_K));
    EXPECT_FALSE(m_settings->defaults().contains(u"shortcut"_s));

    button(view, u"Finish"_s)->click();
    EXPECT_EQ(m_transitions, QList<AppState *>{m_state.get()});
    // reopen() reads the file and keyring as the next start would see them.
    auto next = reopen();
    // The stored "shortcut" is the text from before the recording, not Ctrl+K.
    EXPECT_EQ(next->shortcutText(), initial);
    EXPECT_EQ(ShortcutRecorder::shortcut(next->defaults(), OnboardingView::showPopupShortcut()),
              QKeySequence(Qt::CTRL | Qt::Key_K));
}

// Next, Back and Next run in quick succession. The current page carries an effect right after,
// every page loses its effect within the wait, and the view ends on step 1.
TEST_F(OnboardingViewTest, PageChangesFadeInAndLeaveNoEffectBehind)
{
    OnboardingView view(*m_state, *m_settings, m_hooks);
    view.show();
    // Quick changes overlap their fades.
    button(view, u"Next"_s)->click();
    button(view, u"Back"_s)->click();
    button(view, u"Next"_s)->click();
    auto *pages = view.findChild<QStackedWidget *>();
    ASSERT_NE(pages, nullptr);
    EXPECT_NE(pages->currentWidget()->graphicsEffect(), nullptr);
    const auto effects = [pages] {
        int count = 0;
        for (int i = 0; i < pages->count(); ++i)
            count += pages->widget(i)->graphicsEffect() != nullptr;
        return count;
    };
    // The five-second limit is scaled by timeLimitScale from the test support.
    EXPECT_TRUE(QTest::qWaitFor([&] { return effects() == 0; }, 5000 * timeLimitScale));
    EXPECT_EQ(view.currentStep(), 1);
    for (int i = 0; i < pages->count(); ++i)
        EXPECT_EQ(pages->widget(i)->graphicsEffect(), nullptr) << i;
}

// The hand-over as the application wires it: the window the start-up opens is in the window
// manager's onboarding table, Finish stores "shortcut" for the next start and the window manager
// replaces the window by "Complete Setup", whose save completes the onboarding.
TEST_F(OnboardingViewTest, FinishHandsOverToCompleteSetupThroughTheWindowManager)
{
    // The hooks come from the window manager, so Finish goes through it. Only openUrl is replaced,
    // to record calls.
    WindowManager manager;
    SetupHooks hooks = SetupHooks::forWindowManager(manager);
    hooks.openUrl = [this](const QUrl &url) { m_openedUrls.append(url); };
    ViewFactories factories = ViewFactories::placeholders();
    // The settings factory builds real SettingsViews over the fixture's settings, so the Complete
    // Setup window can be saved.
    factories.settings = [this, hooks](AppState &state, bool onlyApiSetup) -> QWidget * {
        return new SettingsView(state, *m_settings, onlyApiSetup, hooks);
    };
    manager.setViewFactories(factories);
    // The window manager opens the setup window itself, so it is found among the top-level windows
    // by its title.
    const auto completeSetupWindow = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowTitle() == u"Complete Setup"_s && widget->isVisible())
                return widget;
        }
        return static_cast<QWidget *>(nullptr);
    };

    // A QPointer, so the test can wait for the window to be deleted and not just hidden.
    QPointer<QWidget> window = OnboardingView::showIfNeeded(*m_state, *m_settings, manager, hooks);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), u"Welcome to Quillwright"_s);
    auto *view = window->findChild<OnboardingView *>();
    ASSERT_NE(view, nullptr);
    view->setCurrentStep(2);
    const QString shortcut = view->shortcutText();
    ASSERT_FALSE(shortcut.isEmpty());
    // The capture starts right before Finish, so it holds the hand-over's log.
    LogCapture log;
    button(*view, u"Finish"_s)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000 * timeLimitScale))
        << "the onboarding window closes and is freed";
    EXPECT_TRUE(log.contains(u"Transitioned from Onboarding to Settings."_s));
    EXPECT_EQ(reopen()->shortcutText(), shortcut) << "Finish stores \"shortcut\" for the next start";
    QPointer<QWidget> setup = completeSetupWindow();
    ASSERT_TRUE(setup);

    QAbstractButton *complete = control<QAbstractButton>(*setup, u"Complete Setup"_s);
    ASSERT_NE(complete, nullptr);
    complete->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return setup.isNull(); }, 2000 * timeLimitScale))
        << "completing the setup closes its window";
    EXPECT_TRUE(reopen()->hasCompletedOnboarding());
    // Once both windows have closed, the manager tracks none.
    EXPECT_EQ(manager.trackedWindowCount(), 0);
    // Once completed, the next start shows no guide.
    start();
    EXPECT_EQ(OnboardingView::showIfNeeded(*m_state, *m_settings, manager, hooks), nullptr);
}

// A flow whose window the window manager does not know: "shortcut" is still stored, and no setup
// window opens.
TEST_F(OnboardingViewTest, AnUnregisteredFlowStoresTheShortcutButOpensNoSetupWindow)
{
    // The view is built directly instead of through showIfNeeded, so the manager has no window for
    // it: Finish logs the error, opens nothing and still writes "shortcut".
    WindowManager manager;
    LogCapture log;
    OnboardingView unregistered(*m_state, *m_settings, SetupHooks::forWindowManager(manager));
    unregistered.setCurrentStep(2);
    button(unregistered, u"Finish"_s)->click();
    EXPECT_TRUE(log.contains(u"Error: Could not find onboarding window for transition."_s));
    EXPECT_EQ(manager.trackedWindowCount(), 0);
    EXPECT_TRUE(reopen()->defaults().contains(u"shortcut"_s));
}

// The help button sits on step index 1. The URL it opens must be a local file holding the Linux
// permissions section.
TEST_F(OnboardingViewTest, HelpButtonOpensThePermissionsHelp)
{
    OnboardingView view(*m_state, *m_settings, m_hooks);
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

// Run from the build tree, the help is the source tree's README; with no README anywhere, the
// section's text shows in a dialog.
TEST(PermissionsHelpTest, OpensTheSourceReadmeFromTheBuildTreeElseShowsTheSection)
{
    // The README must resolve to the canonical path of the source README the build names as
    // QW_TEST_SOURCE_README.
    const std::optional<QString> found = PermissionsHelp::findReadme();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, QFileInfo(QStringLiteral(QW_TEST_SOURCE_README)).canonicalFilePath());
    QList<QUrl> opened;
    // With an opener that succeeds, open() returns no dialog and opens that README exactly once.
    EXPECT_EQ(PermissionsHelp::open(PermissionsHelp::readmeCandidates(),
                                    [&](const QUrl &url) {
                                        opened.append(url);
                                        return true;
                                    }),
              nullptr);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(*found)});

    // Nothing to open, or nothing that opens it: the section's own text.
    for (const bool fileExists : {false, true}) {
        SCOPED_TRACE(fileExists);
        const QStringList candidates{fileExists ? *found : u"/nonexistent/README.md"_s};
        QPointer<QWidget> dialog = PermissionsHelp::open(candidates, [](const QUrl &) { return false; });
        ASSERT_TRUE(dialog);
        auto *box = qobject_cast<QMessageBox *>(dialog.data());
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), u"Permissions on Linux"_s);
        EXPECT_TRUE(box->informativeText().contains(u"XInput2 and XTEST extensions"_s))
            << box->informativeText().toStdString();
        EXPECT_FALSE(box->informativeText().contains(u"## "_s));
        // Closing the box must also free it, which the QPointer shows by turning null.
        box->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000 * timeLimitScale));
    }
}

} // namespace
