/*
 * Wires up the desktop that the popup tests drive. The fake platform's hooks for activation, clock
 * advances, clipboard writes, key sends and opened windows become `steps` strings, and key chords
 * are answered as the front application would answer them. The fixture also gives its provider to
 * the runner and shows the popup window.
 */
#include "popuptestsupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

PopupDesktop::PopupDesktop(AppState &state)
    : helper(*fake.platform)
    , capturer(state, *fake.platform, helper)
    , runner(state, *fake.platform, helper, windows)
    , platform(*fake.platform, capturer, runner)
{
    fake.workspace->onActivate = [this](const RunningApplication &application) {
        record(Workspace::isOwnApplication(application) ? u"activate own"_s
                                                        : u"activate "_s + application.localizedName);
    };
    fake.clock->onAdvance = [this](std::chrono::milliseconds) {
        record(u"wait "_s + QString::number(fake.clock->sleeps.last().count()));
    };
    fake.pasteboard->onWrite = [this] {
        const std::optional<QString> text = fake.pasteboard->text();
        record(text ? u"clipboard "_s + *text : u"clear clipboard"_s);
    };
    fake.keys->onSend = [this](const FakeKeySender::Event &event) { answerChord(event); };
    windows.onOpen = [this](const ResponseWindowContent &content) { record(u"window "_s + content.windowTitle); };
}

// The hooks capture `this`; clearing them stops members torn down afterwards from calling into a
// desktop that is half gone, since `fake`, declared before the parts built on it, is destroyed
// after them.
PopupDesktop::~PopupDesktop()
{
    // No step is recorded while the members are taken apart.
    fake.workspace->onActivate = {};
    fake.clock->onAdvance = {};
    fake.pasteboard->onWrite = {};
    fake.keys->onSend = {};
}

RunningApplication PopupDesktop::app(const QString &name, qint64 pid)
{
    return RunningApplication{pid, quint64(pid) * 16, u"org.example."_s + name.toLower(), name};
}

RunningApplication PopupDesktop::self()
{
    return RunningApplication{QCoreApplication::applicationPid(), 99, u"quillwright"_s, u"Quillwright"_s};
}

void PopupDesktop::activateApplication(const RunningApplication &application)
{
    Q_EMIT fake.workspace->applicationActivated(application);
}

// Chord answers bypass this filter, so a running copy or paste still records its own "copy" or
// "paste" step while its inner clipboard writes and waits are dropped.
void PopupDesktop::record(const QString &step)
{
    // The steps of a running copy or paste are its own.
    if (!helper.isBusy())
        steps.append(step);
}

void PopupDesktop::answerChord(const FakeKeySender::Event &event)
{
    // Only the key-down event of a chord counts, so each chord yields one step.
    if (event.step != KeySender::Step::keyDown)
        return;
    // With no selection the clipboard is left untouched, as with an application that ignores the
    // chord.
    if (event.chord == KeySender::Chord::copy) {
        steps.append(u"copy"_s);
        if (selection)
            fake.pasteboard->put(textContent(*selection));
    } else {
        // Any chord but copy is taken as paste; the step shows the clipboard's text, or nothing
        // after "paste " when it holds none.
        steps.append(u"paste "_s + fake.pasteboard->text().value_or(QString()));
        fake.pasteboard->textTaken = true;
    }
}

QByteArray encodedImage(QColor colour, const char *format)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

PopupModelTest::PopupModelTest()
    : settings(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>())
    , state(settings)
    , provider(std::make_shared<FakeProvider>())
    , desktop(state)
    , model(state, platform)
{
    desktop.runner.setProviderSource([this] { return provider; });
    desktop.platform.setPopupView(&popupWindow);
    popupWindow.show();
}
