#include "core/tapdetector.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A clock moved by hand and the one timer it would fire.
class FakeTiming final : public TapDetector::Timing
{
public:
    struct Shared
    {
        TapDetector::TimePoint now{};
        std::optional<TapDetector::TimePoint> deadline;
        std::function<void()> timeout;
        int starts = 0;
    };
    explicit FakeTiming(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {}
    TapDetector::TimePoint now() const override { return m_shared->now; }
    void start(std::chrono::milliseconds delay, std::function<void()> timeout) override
    {
        // The window runs from the press: a tap reported at its release waits out the rest only.
        EXPECT_LE(delay, TapDetector::tapInterval);
        EXPECT_FALSE(m_shared->deadline) << "a timer was still pending";
        m_shared->deadline = m_shared->now + delay;
        m_shared->timeout = std::move(timeout);
        ++m_shared->starts;
    }
    void stop() override
    {
        m_shared->deadline.reset();
        m_shared->timeout = {};
    }

private:
    std::shared_ptr<Shared> m_shared;
};

// One step of a scenario at `at` ms: a tap reported at its press (the plain case), the pending
// time-out firing (if due), the key going down, its release as a tap held for `held` ms, or its
// cancellation by another key.
struct Step
{
    enum Kind { press, fire, down, release, cancel };
    int at;
    Kind kind = press;
    int held = 0;
};
constexpr Step timeout(int at)
{
    return Step{at, Step::fire};
}
constexpr Step down(int at)
{
    return Step{at, Step::down};
}
constexpr Step release(int at, int held)
{
    return Step{at, Step::release, held};
}
constexpr Step cancel(int at)
{
    return Step{at, Step::cancel};
}

struct Scenario
{
    const char *name;
    QList<Step> steps;
    QStringList lines;
    int doubleTaps;
    int tripleTaps;
    TapDetector::State finalState;
    bool timerPending;
};

class TapDetectorTable : public ::testing::TestWithParam<Scenario>
{};

const QString idleToFirst = u"State: idle -> firstPress"_s;
const QString firstToSecond = u"State: firstPress -> secondPress"_s;
const QString firstLate = u"State: firstPress (late) -> firstPress"_s;
const QString secondLate = u"State: secondPress (late) -> firstPress"_s;
const QString triple = u"State: secondPress -> idle (Triple Tap Action)"_s;
const QString tripleAction = u"ACTION: Triple-Tap Triggered"_s;
const QString firstTimedOut = u"State: firstPress timed out -> idle"_s;
const QString secondTimedOut = u"State: secondPress timed out -> idle (Double Tap Action)"_s;
const QString doubleAction = u"ACTION: Double-Tap Triggered"_s;

} // namespace

TEST_P(TapDetectorTable, LinesActionsAndState)
{
    const Scenario &scenario = GetParam();
    auto shared = std::make_shared<FakeTiming::Shared>();
    TapDetector detector(std::make_unique<FakeTiming>(shared));
    QSignalSpy doubles(&detector, &TapDetector::doubleTapTriggered);
    QSignalSpy triples(&detector, &TapDetector::tripleTapTriggered);
    QSignalSpy secondTaps(&detector, &TapDetector::secondTapSeen);
    LogCapture log;

    for (const Step &step : scenario.steps) {
        shared->now = TapDetector::TimePoint{} + std::chrono::milliseconds(step.at);
        switch (step.kind) {
        case Step::press:
            detector.handleShiftPress();
            break;
        case Step::down:
            detector.handleShiftDown();
            break;
        case Step::release:
            detector.handleShiftTapped(std::chrono::milliseconds(step.held));
            break;
        case Step::cancel:
            detector.handleShiftCancelled();
            break;
        case Step::fire: {
            ASSERT_TRUE(shared->deadline) << "no timer pending at " << step.at;
            ASSERT_LE(*shared->deadline, shared->now) << "timer not yet due at " << step.at;
            auto fire = std::exchange(shared->timeout, {});
            shared->deadline.reset();
            fire();
            break;
        }
        }
    }

    EXPECT_EQ(log.lines(), scenario.lines);
    EXPECT_EQ(doubles.count(), scenario.doubleTaps);
    EXPECT_EQ(triples.count(), scenario.tripleTaps);
    EXPECT_EQ(detector.state(), scenario.finalState);
    EXPECT_EQ(shared->deadline.has_value(), scenario.timerPending);
    // The capture starts at each second tap: every action follows one, and so does a sequence still
    // waiting for its time-out or a third tap, or one whose time-out a late press overtook.
    const int pending = detector.state() == TapDetector::State::secondPress ? 1 : 0;
    const int overtaken = static_cast<int>(scenario.lines.count(secondLate));
    EXPECT_EQ(secondTaps.count(), scenario.doubleTaps + scenario.tripleTaps + pending + overtaken);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, TapDetectorTable,
    ::testing::Values(
        Scenario{"one_press_times_out",
                 {{0}, timeout(350)},
                 {idleToFirst, firstTimedOut},
                 0,
                 0,
                 TapDetector::State::idle,
                 false},
        Scenario{"two_presses_200ms_apart",
                 {{0}, {200}, timeout(550)},
                 {idleToFirst, firstToSecond, secondTimedOut, doubleAction},
                 1,
                 0,
                 TapDetector::State::idle,
                 false},
        Scenario{"double_tap_waits_for_its_timeout",
                 {{0}, {200}},
                 {idleToFirst, firstToSecond},
                 0,
                 0,
                 TapDetector::State::secondPress,
                 true},
        Scenario{"three_presses",
                 {{0}, {200}, {400}},
                 {idleToFirst, firstToSecond, triple, tripleAction},
                 0,
                 1,
                 TapDetector::State::idle,
                 false},
        Scenario{"four_presses_fourth_starts_over",
                 {{0}, {100}, {200}, {300}},
                 {idleToFirst, firstToSecond, triple, tripleAction, idleToFirst},
                 0,
                 1,
                 TapDetector::State::firstPress,
                 true},
        Scenario{"500ms_apart_after_timeout",
                 {{0}, timeout(350), {500}},
                 {idleToFirst, firstTimedOut, idleToFirst},
                 0,
                 0,
                 TapDetector::State::firstPress,
                 true},
        Scenario{"500ms_apart_before_timeout_ran",
                 {{0}, {500}},
                 {idleToFirst, firstLate},
                 0,
                 0,
                 TapDetector::State::firstPress,
                 true},
        Scenario{"exactly_350ms_is_late",
                 {{0}, {350}},
                 {idleToFirst, firstLate},
                 0,
                 0,
                 TapDetector::State::firstPress,
                 true},
        Scenario{"349ms_is_in_time",
                 {{0}, {349}},
                 {idleToFirst, firstToSecond},
                 0,
                 0,
                 TapDetector::State::secondPress,
                 true},
        Scenario{"340ms_is_in_time",
                 {{0}, {340}, timeout(690)},
                 {idleToFirst, firstToSecond, secondTimedOut, doubleAction},
                 1,
                 0,
                 TapDetector::State::idle,
                 false},
        Scenario{"360ms_is_late", {{0}, {360}}, {idleToFirst, firstLate}, 0, 0, TapDetector::State::firstPress, true},
        // Taps reported at their release: the window runs from each press.
        Scenario{"double_tap_from_releases",
                 {down(0), release(80, 80), down(250), release(330, 80), timeout(600)},
                 {idleToFirst, firstToSecond, secondTimedOut, doubleAction},
                 1,
                 0,
                 TapDetector::State::idle,
                 false},
        // The first press's time-out falls due while the second press is held: the second tap,
        // pressed in time, still makes the double tap.
        Scenario{"timeout_waits_for_a_held_press",
                 {down(0), release(60, 60), down(300), timeout(350), release(400, 100), timeout(650)},
                 {idleToFirst, firstToSecond, secondTimedOut, doubleAction},
                 1,
                 0,
                 TapDetector::State::idle,
                 false},
        // A capital letter typed during the wait: the chord is no third tap, and the double tap
        // whose time-out fell due meanwhile happens when the chord is known.
        Scenario{"chord_is_no_tap_and_releases_the_double_tap",
                 {down(0), release(50, 50), down(200), release(250, 50), down(500), timeout(550), cancel(600)},
                 {idleToFirst, firstToSecond, secondTimedOut, doubleAction},
                 1,
                 0,
                 TapDetector::State::idle,
                 false},
        // A late tap after a time-out that waited for it: the time-out runs first, then the press.
        Scenario{"late_tap_after_a_waiting_timeout",
                 {down(0), release(50, 50), down(200), release(250, 50), down(560), timeout(560), release(620, 60)},
                 {idleToFirst, firstToSecond, secondTimedOut, doubleAction, idleToFirst},
                 1,
                 0,
                 TapDetector::State::firstPress,
                 true},
        Scenario{"chord_alone_counts_for_nothing", {down(0), cancel(40)}, {}, 0, 0, TapDetector::State::idle, false},
        Scenario{"third_press_exactly_350ms_late",
                 {{0}, {200}, {550}},
                 {idleToFirst, firstToSecond, secondLate},
                 0,
                 0,
                 TapDetector::State::firstPress,
                 true},
        Scenario{"late_first_then_double",
                 {{0}, {400}, {600}, timeout(950)},
                 {idleToFirst, firstLate, firstToSecond, secondTimedOut, doubleAction},
                 1,
                 0,
                 TapDetector::State::idle,
                 false}),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

TEST(TapDetectorTest, EveryPressReplacesThePendingTimer)
{
    auto shared = std::make_shared<FakeTiming::Shared>();
    TapDetector detector(std::make_unique<FakeTiming>(shared));
    LogCapture log;
    for (int at : {0, 400, 800, 1000}) {
        shared->now = TapDetector::TimePoint{} + std::chrono::milliseconds(at);
        detector.handleShiftPress(); // FakeTiming fails the test if a timer were still pending
    }
    EXPECT_EQ(shared->starts, 4);
    ASSERT_TRUE(shared->deadline);
    EXPECT_EQ(*shared->deadline, TapDetector::TimePoint{} + 1350ms);
    detector.stop();
    EXPECT_FALSE(shared->deadline);
}

TEST(TapDetectorTest, RealTimerNeverEndsTheTapWindowEarly)
{
    // A coarse timer may fire up to 5 % early (17 ms of the 0.35 s window); a precise one never does.
    TapDetector detector;
    LogCapture log;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer elapsed;
        elapsed.start();
        detector.handleShiftPress();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return detector.state() == TapDetector::State::idle; }, 2000 * timeLimitScale));
        EXPECT_GE(elapsed.elapsed(), TapDetector::tapInterval.count()) << "run " << run;
    }
}

TEST(TapDetectorTest, RealTimerFiresTheDoubleTap)
{
    TapDetector detector;
    QSignalSpy doubles(&detector, &TapDetector::doubleTapTriggered);
    LogCapture log;
    QElapsedTimer sinceSecondPress;
    detector.handleShiftPress();
    sinceSecondPress.start();
    detector.handleShiftPress();
    // Not before the interval has passed without a third press; a loaded machine may fire it late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return doubles.count() > 0; }, 5000 * timeLimitScale));
    EXPECT_GE(sinceSecondPress.elapsed(), TapDetector::tapInterval.count());
    EXPECT_EQ(doubles.count(), 1);
    EXPECT_TRUE(log.contains(secondTimedOut));
    EXPECT_EQ(detector.state(), TapDetector::State::idle);
}
