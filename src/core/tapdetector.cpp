#include "tapdetector.h"

#include "platform/log.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

class QtTiming final : public TapDetector::Timing
{
public:
    QtTiming()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (m_timeout)
                std::exchange(m_timeout, {})();
        });
    }
    TapDetector::TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void start(std::chrono::milliseconds delay, std::function<void()> timeout) override
    {
        m_timeout = std::move(timeout);
        m_timer.start(delay);
    }
    void stop() override
    {
        m_timer.stop();
        m_timeout = {};
    }

private:
    QTimer m_timer;
    std::function<void()> m_timeout;
};

} // namespace

TapDetector::Timing::~Timing() = default;

TapDetector::TapDetector(std::unique_ptr<Timing> timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing ? std::move(timing) : std::make_unique<QtTiming>())
{
}

TapDetector::~TapDetector()
{
    m_timing->stop();
}

void TapDetector::stop()
{
    m_timing->stop();
}

void TapDetector::handleShiftPress()
{
    const TimePoint now = m_timing->now();
    m_timing->stop();
    const bool inTime = m_state != State::idle && now - m_pressTime < tapInterval;

    switch (m_state) {
    case State::idle:
        Log::print(u"State: idle -> firstPress"_s);
        m_state = State::firstPress;
        m_pressTime = now;
        startTimer(&TapDetector::firstPressTimedOut);
        break;
    case State::firstPress:
        if (inTime) {
            Log::print(u"State: firstPress -> secondPress"_s);
            m_state = State::secondPress;
            m_pressTime = now;
            startTimer(&TapDetector::secondPressTimedOut);
        } else {
            Log::print(u"State: firstPress (late) -> firstPress"_s);
            m_state = State::firstPress;
            m_pressTime = now;
            startTimer(&TapDetector::firstPressTimedOut);
        }
        break;
    case State::secondPress:
        if (inTime) {
            Log::print(u"State: secondPress -> idle (Triple Tap Action)"_s);
            m_state = State::idle;
            performTripleTapAction();
        } else {
            Log::print(u"State: secondPress (late) -> firstPress"_s);
            m_state = State::firstPress;
            m_pressTime = now;
            startTimer(&TapDetector::firstPressTimedOut);
        }
        break;
    }
}

void TapDetector::startTimer(void (TapDetector::*timeout)())
{
    m_timing->start(tapInterval, [this, timeout] { (this->*timeout)(); });
}

void TapDetector::firstPressTimedOut()
{
    Log::print(u"State: firstPress timed out -> idle"_s);
    m_state = State::idle;
}

void TapDetector::secondPressTimedOut()
{
    Log::print(u"State: secondPress timed out -> idle (Double Tap Action)"_s);
    m_state = State::idle;
    performDoubleTapAction();
}

void TapDetector::performDoubleTapAction()
{
    Log::print(u"ACTION: Double-Tap Triggered"_s);
    Q_EMIT doubleTapTriggered();
}

void TapDetector::performTripleTapAction()
{
    Log::print(u"ACTION: Triple-Tap Triggered"_s);
    Q_EMIT tripleTapTriggered();
}
