// A response view in a real X session: a screen reader's presses through AT-SPI, the X11 clipboard read by
// another client, and a follow-up typed and sent through the accessible controls.
#include "chat/chatmessageview.h"
#include "chat/responseview.h"
#include "chat/responseviewmodel.h"
#include "widgets/markdownview.h"

#include "e2esupport.h"
#include "fakeprovider.h"
#include "fakescheduler.h"
#include "runnerfixture.h"
#include "testsupport.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QStringList atspiArgs(QStringList args)
{
    return QStringList{u"--app"_s, QCoreApplication::applicationName(), u"--timeout"_s, u"15"_s} + args;
}

QString clipboardText()
{
    const E2E::CommandResult result = E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
    return result.exitCode == 0 ? QString::fromUtf8(result.out) : QString();
}

} // namespace

TEST(ChatE2E, CopyAndFollowUpThroughAccessibleControls)
{
    LogCapture log;
    auto provider = FakeProvider::answeredByHand();
    RunnerFixture requests{provider};
    ResponseViewModel::Dependencies dependencies;
    // "Copied!" stays until the test moves the clock: a loaded machine may take longer than its
    // two seconds to read the window.
    FakeScheduler scheduler;
    dependencies.schedule = [&scheduler](std::chrono::milliseconds delay, QObject *context,
                                         std::function<void()> work) {
        scheduler.schedule(delay, context, std::move(work));
    };
    const QString reply = u"# Summary\n\nThe **short** version, with `code`."_s;
    ResponseView view(ResponseViewModel::create(requests.runner, reply, {}, WritingOption::general, {}, dependencies),
                      MarkdownServices{}, {}, 0);
    ResponseViewModel *model = view.viewModel().get();
    view.setWindowTitle(u"Summary"_s);
    view.resize(600, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));

    // Copy Response: the reply reaches the X11 clipboard, where another program reads it.
    ASSERT_TRUE(E2E::atspi(atspiArgs({u"press"_s, u"Copy Response"_s})));
    ASSERT_TRUE(E2E::waitUntil([&] { return clipboardText() == reply; }, 10s)) << clipboardText().toStdString();
    EXPECT_TRUE(E2E::atspi(atspiArgs({u"wait"_s, u"Copied!"_s})));
    EXPECT_TRUE(log.contains(u"Assistant content copied."_s));
    scheduler.advance(ResponseViewModel::copyConfirmationDuration);
    EXPECT_TRUE(E2E::atspi(atspiArgs({u"wait"_s, u"Copy Response"_s})));

    // A follow-up typed into the field and sent with the Send button.
    ASSERT_TRUE(E2E::atspi(atspiArgs({u"fill"_s, u"Ask a follow-up question..."_s, u"  What changed?  "_s})));
    ASSERT_TRUE(E2E::waitUntil([&] { return view.sendButton()->isEnabled(); }, 5s));
    ASSERT_TRUE(E2E::atspi(atspiArgs({u"press"_s, u"Send"_s})));
    ASSERT_TRUE(E2E::waitUntil([&] { return provider->calls.size() == 1; }, 10s));
    EXPECT_EQ(provider->calls.first().userPrompt, u"Assistant: "_s + reply + u"\n\nUser: What changed?"_s);
    EXPECT_TRUE(view.inputText().isEmpty());
    EXPECT_TRUE(E2E::atspi(atspiArgs({u"wait"_s, u"Assistant is thinking..."_s})));

    provider->reply(0, u"Only the *date* moved."_s);
    ASSERT_TRUE(E2E::waitUntil([&] { return !model->isProcessingFollowUp(); }, 10s));
    ASSERT_TRUE(E2E::waitUntil([&] { return log.contains(u"Follow-up completion handler called."_s); }, 5s));
    EXPECT_TRUE(E2E::atspi(atspiArgs({u"gone"_s, u"Assistant is thinking..."_s})));
    ASSERT_EQ(model->messages().size(), 3);
    ChatMessageView *row = view.messageList()->rowView(2);
    ASSERT_TRUE(row);
    EXPECT_TRUE(E2E::waitUntil([&] { return row->isVisible(); }, 5s));

    // The copy now holds both assistant messages.
    ASSERT_TRUE(E2E::atspi(atspiArgs({u"press"_s, u"Copy Response"_s})));
    EXPECT_TRUE(E2E::waitUntil([&] { return clipboardText() == reply + u"\n\n---\n\nOnly the *date* moved."_s; }, 10s));
}

TEST(ChatE2E, ClickedLinkOpensThroughTheDesktop)
{
    // A stand-in for the desktop's opener records what it is asked to open.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString opened = bin.filePath(u"opened.txt"_s);
    QFile script(bin.filePath(u"xdg-open"_s));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$1\" >> \"" + opened.toUtf8() + "\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);

    // The application's opener: the desktop's.
    MarkdownView view(MarkdownServices{nullptr, &MarkdownServices::openWithDesktop});
    view.setWindowTitle(u"Links"_s);
    view.setMarkdown(u"Read [the guide](https://example.com/guide) or [not this](javascript:alert(1))."_s);
    view.resize(500, 120);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
    // The window manager focuses a window once it has placed it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 10000));

    auto clickOn = [&](const QString &text) {
        QTextDocument *document = view.document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const int at = static_cast<int>(block.text().indexOf(text));
            if (at < 0)
                continue;
            const QTextLine line = block.layout()->lineForTextPosition(at);
            const QRectF rect = document->documentLayout()->blockBoundingRect(block);
            const QPoint local =
                QPointF(rect.left() + line.cursorToX(at) + 4, rect.top() + line.y() + line.height() / 2).toPoint();
            const QPoint global = view.viewport()->mapToGlobal(local);
            return E2E::run(u"xdotool"_s,
                            {u"mousemove"_s, u"--sync"_s, QString::number(global.x()), QString::number(global.y()),
                             u"click"_s, u"1"_s})
                       .exitCode
                == 0;
        }
        return false;
    };
    ASSERT_TRUE(clickOn(u"not this"_s));
    ASSERT_TRUE(clickOn(u"the guide"_s));
    // The clicks are handled in order: an opener started for the first one would have been started
    // before the one for the guide, whose whole line marks that both have run.
    const auto openedText = [&] {
        QFile result(opened);
        return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
    };
    ASSERT_TRUE(E2E::waitUntil([&] { return openedText().contains("https://example.com/guide\n"); }, 10s))
        << openedText().constData();
    EXPECT_EQ(openedText(), QByteArray("https://example.com/guide\n"));
    qputenv("PATH", oldPath);
}
