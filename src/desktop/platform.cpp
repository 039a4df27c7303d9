/*
 * Builds the platform backend for the session: on an X11 display whose connection opens, the X11
 * workspace, key sender and key monitor share that connection, and the accessibility check asks it
 * for input and test support. Anywhere else, detached objects make every attempt to reach another
 * application fail quietly, while the Qt clipboard still works.
 */
#include "platform.h"

#include "foundation/clock.h"
#include "keymonitor.h"
#include "keysender.h"
#include "qtpasteboard.h"
#include "workspace.h"
#include "x11/x11connection.h"
#include "x11/x11keymonitor.h"
#include "x11/x11keysender.h"
#include "x11/x11workspace.h"

#include <QCoreApplication>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace {

// Without an X11 display (pure Wayland, offscreen) no other application can be seen or reached.
class DetachedWorkspace final : public Workspace
{
public:
    // Reports no application, no success and no termination, so callers behave as if nothing else
    // were running.
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
    bool activate(const RunningApplication &) override { return false; }
    bool isTerminated(const RunningApplication &) const override { return false; }
};

class DetachedKeyMonitor final : public KeyMonitor
{
public:
    // Never starts, so key watching is never running.
    bool start() override { return false; }
    void stop() override {}
    bool isRunning() const override { return false; }
};

class DetachedKeySender final : public KeySender
{
public:
    bool isAvailable() const override { return false; }
    bool send(Chord, Step, bool) override { return false; }
    bool modifiersHeld() const override { return false; }
};

} // namespace

Platform::Platform(std::unique_ptr<Pasteboard> pasteboard, std::unique_ptr<Workspace> workspace,
                   std::unique_ptr<KeySender> keySender, std::unique_ptr<Clock> clock,
                   AccessibilityCheck accessibilityCheck, std::unique_ptr<KeyMonitor> keyMonitor)
    : m_pasteboard(std::move(pasteboard))
    , m_workspace(std::move(workspace))
    , m_keySender(std::move(keySender))
    , m_keyMonitor(keyMonitor ? std::move(keyMonitor) : std::make_unique<DetachedKeyMonitor>())
    , m_clock(std::move(clock))
    , m_accessibilityCheck(std::move(accessibilityCheck))
{}

Platform::Platform(std::unique_ptr<Pasteboard> pasteboard, std::unique_ptr<Workspace> workspace,
                   std::unique_ptr<KeySender> keySender, std::unique_ptr<Clock> clock,
                   AccessibilityCheck accessibilityCheck)
    : Platform(std::move(pasteboard), std::move(workspace), std::move(keySender), std::move(clock),
               std::move(accessibilityCheck), std::make_unique<DetachedKeyMonitor>())
{}

Platform::~Platform() = default;

std::unique_ptr<Platform> Platform::createDefault()
{
    auto pasteboard = std::make_unique<QtPasteboard>();
    if (QGuiApplication::platformName() == u"xcb"_s) {
        // The shared connection is copied into each X11 object and into the check's lambda, so it
        // lives as long as the last of them.
        if (std::shared_ptr<X11Connection> connection = X11Connection::open()) {
            return std::make_unique<Platform>(
                std::move(pasteboard), std::make_unique<X11Workspace>(connection),
                std::make_unique<X11KeySender>(connection), std::make_unique<TimerClock>(),
                [connection] { return connection->offersInputAndTest(); }, std::make_unique<X11KeyMonitor>(connection));
        }
    }
    // Reached on non-xcb platforms or when the display cannot be opened; the five-argument
    // constructor supplies the detached key monitor, and the check is always false.
    return std::make_unique<Platform>(std::move(pasteboard), std::make_unique<DetachedWorkspace>(),
                                      std::make_unique<DetachedKeySender>(), std::make_unique<TimerClock>(),
                                      [] { return false; });
}
