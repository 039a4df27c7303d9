#pragma once

#include "chat/popupplatform.h"
#include "core/appstate.h"
#include "fakeprovider.h"
#include "providers/aiprovider.h"
#include "providers/providererror.h"
#include "testsupport.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <variant>

using namespace Qt::StringLiterals;

// One response window the popup asked for.
struct OpenedWindow
{
    QString title;
    QString text;
    QString selectedText;
    QList<QByteArray> images;
};

// The desktop as the popup sees it, recording what the popup does to it, in order, in `events`.
class FakePopupPlatform final : public PopupPlatform
{
public:
    static RunningApplication app(const QString &name, qint64 pid)
    {
        return RunningApplication{pid, quint64(pid) * 16, u"org.example."_s + name.toLower(), name};
    }
    static inline const RunningApplication self = {4242, 99, u"quillwright"_s, u"Quillwright"_s};

    std::optional<RunningApplication> frontmost;
    QSet<qint64> terminatedPids;
    std::optional<QString> copyResult;
    QStringList events;
    QList<OpenedWindow> windows;
    // What the clipboard holds as context when it is read again.
    std::function<void()> onRefresh;
    // How long reading the clipboard again takes.
    std::chrono::milliseconds refreshDelay{1};

    std::optional<RunningApplication> frontmostApplication() const override { return frontmost; }
    bool isOwnApplication(const RunningApplication &application) const override { return application.pid == self.pid; }
    bool isTerminated(const RunningApplication &application) const override
    {
        return terminatedPids.contains(application.pid);
    }
    bool isSpreadsheetApp(const RunningApplication &application) const override
    {
        return application.localizedName.toLower().contains(u"calc"_s);
    }
    void activate(const RunningApplication &application) override
    {
        events.append(u"activate "_s + application.localizedName);
    }
    void activateOwnApplication() override { events.append(u"activate own"_s); }
    QCoro::Task<std::optional<QString>> copySelectedText() override
    {
        events.append(u"copy"_s);
        // QCoro moves from an lvalue given to co_return: hand it a copy.
        std::optional<QString> result = copyResult;
        co_return result;
    }
    QCoro::Task<void> pasteText(QString text) override
    {
        events.append(u"paste "_s + text);
        co_return;
    }
    void setClipboardText(const QString &text) override { events.append(u"clipboard "_s + text); }
    void clearClipboard() override { events.append(u"clear clipboard"_s); }
    QCoro::Task<void> refreshFromClipboard() override
    {
        events.append(u"refresh"_s);
        // Reading the clipboard may take a turn of the event loop (a PDF's text is extracted).
        QPointer<FakePopupPlatform> self(this);
        co_await QCoro::sleepFor(refreshDelay);
        if (self && onRefresh)
            onRefresh();
        if (self)
            events.append(u"refreshed"_s);
    }
    void openResponseWindow(const QString &title, const QString &text, const QString &selectedText,
                            const QList<QByteArray> &images) override
    {
        events.append(u"window "_s + title);
        windows.append({title, text, selectedText, images});
    }
    QCoro::Task<void> wait(std::chrono::milliseconds duration) override
    {
        events.append(u"wait "_s + QString::number(duration.count()));
        co_return;
    }

    void activateApplication(const RunningApplication &application) { Q_EMIT applicationActivated(application); }
};

#include "chat/popupmodel.h"
#include "core/appsettings.h"
#include "desktop/credentialstore.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// A small picture of one colour, encoded as `format`.
inline QByteArray encodedImage(QColor colour, const char *format = "PNG")
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A popup model over its own settings, state, fake provider and fake desktop.
class PopupModelTest : public ::testing::Test
{
protected:
    PopupModelTest()
        : settings(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>())
        , state(settings)
        , provider(std::make_shared<FakeProvider>())
        , model(state, platform, [this] { return provider; })
    {}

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
        EXPECT_TRUE(QTest::qWaitFor([this] { return !model.isProcessing(); }, 5000 * kTimeLimitScale));
        drainEvents();
    }
    // Holds `image` as the last generated image, by a reply that carried it.
    void holdGeneratedImage(const QByteArray &image)
    {
        provider->script.append(AIResponse{u"Here it is"_s, {image}});
        send(u"draw a cat"_s);
        ASSERT_EQ(model.lastGeneratedImage(), image);
        provider->calls.clear();
        platform.windows.clear();
        platform.events.clear();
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
    FakePopupPlatform platform;
    PopupModel model;
};
