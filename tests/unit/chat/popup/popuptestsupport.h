#pragma once

#include "chat/popupmodel.h"
#include "chat/popupplatform.h"
#include "core/accessibilityhelper.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "core/requestrunner.h"
#include "desktop/credentialstore.h"
#include "fakeplatform.h"
#include "fakeprovider.h"
#include "providers/aiprovider.h"
#include "providers/providererror.h"
#include "recordingresponsewindows.h"
#include "testsupport.h"

#include <QColor>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

// The desktop as the popup sees it in tests: the real popup platform and request runner over the one
// fake `Platform`, with the real simulated copy and paste and the real reading of the clipboard,
// response windows recorded instead of opened, and an application in front that answers the copy
// and paste chords.
//
// `steps` lists, in order, what the popup does to the desktop: "activate <name>" ("activate own"
// for this program), "wait <ms>", "copy" (a copy chord), "paste <the clipboard's text>" (a paste
// chord), "clipboard <text>" and "clear clipboard" (the clipboard's content after a change), and
// "window <title>". What the copy and paste do inside (their clipboard changes, key gaps and
// waits) is the simulated copy and paste's own business and is left out.
class PopupDesktop
{
public:
    explicit PopupDesktop(AppState &state);
    ~PopupDesktop();
    PopupDesktop(const PopupDesktop &) = delete;
    PopupDesktop &operator=(const PopupDesktop &) = delete;

    // Another application as the workspace names it.
    static RunningApplication app(const QString &name, qint64 pid);
    // This program.
    static RunningApplication self();

    // Another application, or this one, becomes the active one.
    void activateApplication(const RunningApplication &application);
    // `application` has quit.
    void quit(const RunningApplication &application) { fake.workspace->terminated.append(application); }
    // Sets the application in front; none: no window is active.
    void setFrontmost(const std::optional<RunningApplication> &application) { fake.workspace->frontmost = application; }

    // The answer of the application in front to a copy chord: its selected text, or none (it
    // does not answer, nothing is selected).
    std::optional<QString> selection;
    QStringList steps;

    FakePlatform fake;
    AccessibilityHelper helper;
    ContextCapturer capturer;
    RecordingResponseWindows windows;
    RequestRunner runner;
    PopupPlatform platform;

private:
    void record(const QString &step);
    void answerChord(const FakeKeySender::Event &event);
};

// A small picture of one colour, encoded as `format`.
QByteArray encodedImage(QColor colour, const char *format = "PNG");

// A popup model over its own settings, state, fake provider and fake desktop; the popup's window,
// brought back to the front after a rewrite, is shown.
class PopupModelTest : public ::testing::Test
{
protected:
    PopupModelTest();

    // Sends `text` in the current mode and waits until the request has been handled.
    void send(const QString &text)
    {
        model.setUserInput(text);
        model.sendMessage();
        settle();
    }
    // Lets every pending reply and scheduled step run.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !model.isProcessing(); }, 5000 * timeLimitScale));
        drainEvents();
    }
    // Starts a new chat and waits until it has read the clipboard into the context (the new
    // chat's own reset of the context type, then the reading's).
    void startNewChat()
    {
        QSignalSpy typeChanges(&state, &AppState::lastClipboardTypeChanged);
        model.startNewChat();
        EXPECT_TRUE(QTest::qWaitFor([&] { return typeChanges.size() >= 2; }, 5000 * timeLimitScale));
    }
    // Holds `image` as the last generated image, by a reply that carried it.
    void holdGeneratedImage(const QByteArray &image)
    {
        provider->script.append(AIResponse{u"Here it is"_s, {image}});
        send(u"draw a cat"_s);
        ASSERT_EQ(model.lastGeneratedImage(), image);
        provider->calls.clear();
        desktop.windows.opened.clear();
        desktop.steps.clear();
    }
    QStringList messages() const
    {
        QStringList result;
        for (const PopupChatEntry &entry : model.chatMessages())
            result.append(entry.message);
        return result;
    }

    QTemporaryDir dir;
    AppSettings settings;
    AppState state;
    std::shared_ptr<FakeProvider> provider;
    PopupDesktop desktop;
    PopupPlatform &platform = desktop.platform;
    QWidget popupWindow;
    PopupModel model;
};
