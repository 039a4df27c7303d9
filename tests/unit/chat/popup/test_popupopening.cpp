// Opening the popup through the application's delegate with the real chat view: the popup that a double
// tap shows was built ahead while the application was idle, and each one starts a conversation of its own
// with the keys in its field, while a request of a closed popup still ends without reaching the next one.
#include "popuptestsupport.h"

#include "chat/popupview.h"
#include "core/appdelegate.h"
#include "core/popupwindow.h"
#include "core/windowmanager.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>

namespace {

class PopupOpeningTest : public ::testing::Test
{
protected:
    PopupOpeningTest()
        : settings(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>())
        , state(settings)
        , provider(std::make_shared<FakeProvider>())
        , desktop(state)
    {
        desktop.runner.setProviderSource([this] { return provider; });
        ViewFactories factories = ViewFactories::placeholders();
        factories.popup = [this](AppState &appState) -> QWidget * {
            ++built;
            auto *view = new PopupView(appState, desktop.platform, MarkdownServices{});
            desktop.platform.followPopupView(view);
            return view;
        };
        manager.setViewFactories(factories);
        AppDelegate::Environment environment;
        environment.presentAlert = [](const AppDelegate::Alert &) { return 1; };
        // No application in front of the fake workspace: opening clears the context, capturing nothing.
        delegate = std::make_unique<AppDelegate>(state, settings, manager, *desktop.fake.platform, desktop.capturer,
                                                 std::move(environment));
    }

    ~PopupOpeningTest() override
    {
        delegate.reset();
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->deleteLater();
        drainEvents();
    }

    // Waits for the popup built ahead; returns it.
    PopupWindow *waitForPreparedPopup()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return delegate->preparedPopup() != nullptr; }, 5000 * timeLimitScale));
        return delegate->preparedPopup();
    }

    // Opens the popup as a double tap does and waits until it has the keyboard.
    PopupWindow *open()
    {
        QSignalSpy shown(delegate.get(), &AppDelegate::popupShown);
        delegate->togglePopup();
        EXPECT_TRUE(shown.count() == 1 || shown.wait(5000 * timeLimitScale));
        PopupWindow *window = delegate->popupWindow();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
        return window;
    }

    static PopupView *viewOf(PopupWindow *window) { return qobject_cast<PopupView *>(window->contentView()); }

    QTemporaryDir dir;
    AppSettings settings;
    AppState state;
    std::shared_ptr<FakeProvider> provider;
    PopupDesktop desktop;
    WindowManager manager;
    std::unique_ptr<AppDelegate> delegate;
    int built = 0;
};

TEST_F(PopupOpeningTest, EveryDoubleTapShowsANewPopupBuiltAheadWithAnEmptyConversationAndTheKeysInItsField)
{
    delegate->applicationDidFinishLaunching();
    QPointer<PopupWindow> first = waitForPreparedPopup();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(built, 1);

    ASSERT_EQ(open(), first);
    EXPECT_EQ(delegate->preparedPopup(), nullptr); // the next one waits until this one has gone
    EXPECT_EQ(built, 1);
    PopupView *view = viewOf(first);
    ASSERT_NE(view, nullptr);
    auto *field = view->findChild<QLineEdit *>(u"input"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), field);
    // A conversation, and a draft left in the field.
    provider->script.append(AIResponse{u"A reply"_s, {}});
    QTest::keyClicks(QApplication::focusWidget(), u"a question"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->model().chatMessages().size() == 2; }, 5000 * timeLimitScale));
    QTest::keyClicks(QApplication::focusWidget(), u"a draft"_s);
    EXPECT_EQ(view->model().userInput(), u"a draft"_s);

    delegate->togglePopup(); // closes it
    ASSERT_TRUE(QTest::qWaitFor([&first] { return first.isNull(); }, 5000 * timeLimitScale));
    QPointer<PopupWindow> second = waitForPreparedPopup();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(built, 2);

    ASSERT_EQ(open(), second);
    PopupView *secondView = viewOf(second);
    ASSERT_NE(secondView, nullptr);
    EXPECT_TRUE(secondView->model().chatMessages().isEmpty());
    EXPECT_TRUE(secondView->model().userInput().isEmpty());
    auto *secondField = secondView->findChild<QLineEdit *>(u"input"_s);
    ASSERT_NE(secondField, nullptr);
    EXPECT_TRUE(secondField->text().isEmpty());
    EXPECT_TRUE(secondField->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), secondField);
}

TEST_F(PopupOpeningTest, ARequestOfAClosedPopupDoesNotReachThePopupBuiltAhead)
{
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(waitForPreparedPopup(), nullptr);
    QPointer<PopupWindow> first = open();
    ASSERT_NE(first, nullptr);
    // A reply that comes only after the popup has closed and the next one has been built.
    provider->answerByHand = true;
    QTest::keyClicks(QApplication::focusWidget(), u"a question"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return provider->pendingRequests() == 1; }, 5000 * timeLimitScale));
    delegate->togglePopup();
    ASSERT_TRUE(QTest::qWaitFor([&first] { return first.isNull(); }, 5000 * timeLimitScale));
    QPointer<PopupWindow> second = waitForPreparedPopup();
    ASSERT_NE(second, nullptr);

    provider->reply(0, u"A late reply"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return provider->pendingRequests() == 0; }, 5000 * timeLimitScale));
    drainEvents();
    ASSERT_EQ(open(), second);
    EXPECT_TRUE(viewOf(second)->model().chatMessages().isEmpty());
    EXPECT_FALSE(viewOf(second)->model().isProcessing());
}

} // namespace
