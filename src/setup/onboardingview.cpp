/*
 * Builds the first-run guide as a stack of pages, each built the first time it is shown, over a
 * row of step dots and Back/Next buttons. Every page change goes through setCurrentStep, which
 * gets the page from page(), switches the stack, fades the page in while the view is visible, and
 * updates the dots, the visibility of Back and the forward button's label. Next on the last step
 * calls completeOnboarding instead, which writes m_shortcutText and calls the transition hook.
 * showIfNeeded puts the view in its own window, centres it on the primary screen and registers it
 * before showing it.
 */
#include "onboardingview.h"

#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/floatingwindow.h"
#include "core/windowmanager.h"
#include "desktop/permissionshelp.h"
#include "setupstyle.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using SetupStyle::TextRole;

namespace {
// Layout metrics of the flow.
constexpr int pageSpacing = 20;
constexpr int pageMargin = 24;
constexpr int pageTopInset = 20;
constexpr int listSpacing = 10;
constexpr int instructionSpacing = 15;
constexpr int controlSpacing = 16;
constexpr int controlMargin = 20;
constexpr int symbolSize = 60;
constexpr int recorderWidth = 220;
constexpr int recorderHeight = 30;
// How long a page takes to fade in when Back or Next changes it.
constexpr int pageFadeMilliseconds = 250;
// Opacity of the dots of steps not reached yet.
constexpr double inactiveDotOpacity = 0.3;

// The welcome page's symbol: three four-pointed stars in the accent colour.
class SparklesSymbol final : public QWidget
{
public:
    // The widget is square at symbolSize, and paintEvent scales every star from width(), so a
    // different size scales the whole drawing.
    explicit SparklesSymbol(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(symbolSize, symbolSize);
        setAccessibleName(u"Sparkles"_s);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Style::formAccent(palette()));
        // Centres and radii are fractions of the side. At 60 px the stars sit at (25.2, 33.6) with
        // radius 24, at (48, 12) with radius 10.8, and at (50.4, 48) with radius 7.2.
        const double s = width();
        drawStar(painter, QPointF(s * 0.42, s * 0.56), s * 0.40);
        drawStar(painter, QPointF(s * 0.80, s * 0.20), s * 0.18);
        drawStar(painter, QPointF(s * 0.84, s * 0.80), s * 0.12);
    }

private:
    // Four quadratic curves go from the top point to the right, bottom, left and back to the top.
    // Each control point lies a waist away from the centre on the diagonal, which pulls the sides
    // inward. For radius 24 the waist is 5.28.
    static void drawStar(QPainter &painter, QPointF centre, double radius)
    {
        // Concave sides: each point is joined to the next through the centre's neighbourhood.
        const double waist = radius * 0.22;
        QPainterPath path;
        path.moveTo(centre.x(), centre.y() - radius);
        path.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + radius, centre.y());
        path.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + radius);
        path.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - radius, centre.y());
        path.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - radius);
        painter.drawPath(path);
    }
};

// Returns the same label so that alignment can be set inside an addWidget call.
QLabel *centred(QLabel *label)
{
    label->setAlignment(Qt::AlignHCenter);
    return label;
}
} // namespace

const ShortcutName &OnboardingView::showPopupShortcut()
{
    // A function-local static, built on the first call and shared by the constructor and the
    // recorder on the last page. Its default sequence is Alt+Space.
    static const ShortcutName name{u"showPopup"_s, QKeySequence(Qt::ALT | Qt::Key_Space)};
    return name;
}

QList<OnboardingStep> OnboardingView::defaultSteps()
{
    // The order must match the builders table in page(): buildWelcomePage reads entry 0 and
    // buildAccessibilityPage reads entry 1.
    return {
        {u"Welcome to Quillwright"_s, u"Your AI writing assistant, one Shift tap away."_s, false},
        {u"Accessibility Access"_s,
         u"Quillwright watches the left Shift key and sends copy and paste keystrokes to the "
         "application you work in. On Linux, an X11 session is all it needs."_s,
         true},
        {u"Keyboard Shortcut"_s, u"Choose the shortcut that opens the chat popup."_s, false},
    };
}

OnboardingView::OnboardingView(AppState &appState, AppSettings &settings, SetupHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
    , m_steps(defaultSteps())
    , m_shortcutText(
          ShortcutRecorder::shortcut(settings.defaults(), showPopupShortcut()).toString(QKeySequence::NativeText))
{
    // The minimum equals the size set by resize below, so the window can grow but never get
    // smaller than 500 by 500.
    setMinimumSize(windowWidth, windowHeight);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Each page is built when it is first shown: a guide left open on its first page holds only that one.
    m_pages = new QStackedWidget(this);
    m_pages->setContentsMargins(pageMargin, pageTopInset, pageMargin, 0);
    root->addWidget(m_pages, 1);

    root->addWidget(SetupStyle::divider(this));
    auto *controls = new QWidget(this);
    controls->setBackgroundRole(QPalette::Window);
    controls->setAutoFillBackground(true);
    auto *controlLayout = new QVBoxLayout(controls);
    controlLayout->setContentsMargins(controlMargin, controlMargin, controlMargin, controlMargin);
    controlLayout->setSpacing(controlSpacing);
    // One dot per entry of m_steps, so the dots follow defaultSteps rather than pageCount.
    m_dots = new StepDots(int(m_steps.size()), controls);
    controlLayout->addWidget(m_dots, 0, Qt::AlignHCenter);

    auto *navigation = new QHBoxLayout;
    m_backButton = new QPushButton(u"Back"_s, controls);
    SetupStyle::makeBordered(m_backButton);
    // Back is hidden on step 0 (see setCurrentStep), so this button cannot take the step below 0.
    connect(m_backButton, &QPushButton::clicked, this, [this] { setCurrentStep(m_currentStep - 1); });
    navigation->addWidget(m_backButton);
    navigation->addStretch(1);
    m_forwardButton = new QPushButton(controls);
    SetupStyle::makeProminent(m_forwardButton);
    connect(m_forwardButton, &QPushButton::clicked, this, [this] {
        // With three steps, a click on step 2 finishes and a click on steps 0 or 1 advances.
        if (m_currentStep + 1 == m_steps.size())
            completeOnboarding();
        else
            setCurrentStep(m_currentStep + 1);
    });
    navigation->addWidget(m_forwardButton);
    controlLayout->addLayout(navigation);
    root->addWidget(controls);

    // Builds and shows the welcome page. The view is not visible yet, so no fade runs.
    setCurrentStep(0);
    resize(windowWidth, windowHeight);
}

OnboardingView::~OnboardingView() = default;

QWidget *OnboardingView::showIfNeeded(AppState &appState, AppSettings &settings, WindowManager &windowManager,
                                      SetupHooks hooks)
{
    // Once onboarding has been completed, no window is made and the caller gets nullptr.
    if (settings.hasCompletedOnboarding())
        return nullptr;
    // The window has no parent. WA_DeleteOnClose deletes it on close, together with the view, its
    // child.
    auto *window = new ManagedWindow(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(windowTitleText);
    window->setAccessibleName(windowTitleText);
    auto *view = new OnboardingView(appState, settings, std::move(hooks), window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window->resize(windowWidth, windowHeight);
    // Moves the window's centre onto the screen's centre. For an available area centred at (960,
    // 540) and a 500×500 rect centred at (249, 249), the window goes to (711, 291).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    // Registered before show, so the hand-over at Finish can find the window as soon as it
    // appears.
    windowManager.registerOnboardingWindow(window, view);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QWidget *OnboardingView::buildWelcomePage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pageSpacing);
    layout->addWidget(new SparklesSymbol(page), 0, Qt::AlignHCenter);
    layout->addWidget(centred(SetupStyle::label(m_steps.at(0).title, TextRole::largeTitle, page)));

    auto *points = new QVBoxLayout;
    points->setSpacing(listSpacing);
    // Each bullet is its own centred label in a spaced column, not one wrapped label.
    for (const QString &line :
         {u"• Improves your writing with AI"_s, u"• Works in any application"_s,
          u"• Helps you write with clarity and confidence"_s, u"• Support Custom Commands for anything you want"_s})
        points->addWidget(centred(SetupStyle::label(line, TextRole::title3, page)));
    layout->addLayout(points);
    layout->addStretch(1);
    return page;
}

QWidget *OnboardingView::buildAccessibilityPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pageSpacing);
    layout->addWidget(centred(SetupStyle::label(m_steps.at(1).title, TextRole::title, page)));
    QLabel *description = centred(SetupStyle::label(m_steps.at(1).description, TextRole::body, page, true));
    description->setWordWrap(true);
    layout->addWidget(description);

    auto *instructions = new QVBoxLayout;
    instructions->setSpacing(instructionSpacing);
    instructions->addWidget(SetupStyle::label(u"How to enable accessibility access:"_s, TextRole::headline, page));
    for (const QString &line : {u"1. Click the button below to open the help on permissions"_s,
                                u"2. Use an X11 session (Xorg, or XWayland for X11 applications)"_s,
                                u"3. Make sure the X server offers the XInput2 and XTEST extensions"_s,
                                u"4. Restart Quillwright after changing the session"_s}) {
        QLabel *step = SetupStyle::label(line, TextRole::body, page);
        step->setWordWrap(true);
        instructions->addWidget(step);
    }
    layout->addLayout(instructions);

    auto *help = new QPushButton(u"Open Permissions Help"_s, page);
    SetupStyle::makeProminent(help);
    help->setDefault(false);
    // The click goes through openPermissionsHelp, so it uses the openUrl hook when one is set.
    connect(help, &QPushButton::clicked, this, &OnboardingView::openPermissionsHelp);
    layout->addWidget(help, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QWidget *OnboardingView::buildShortcutPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pageSpacing);
    layout->addWidget(centred(SetupStyle::label(u"Customize Your Experience"_s, TextRole::title, page)));

    auto *recorderBlock = new QVBoxLayout;
    recorderBlock->setSpacing(instructionSpacing);
    recorderBlock->addWidget(SetupStyle::label(u"Set your keyboard shortcut:"_s, TextRole::headline, page));
    auto *row = new QHBoxLayout;
    row->setSpacing(listSpacing);
    QLabel *label = SetupStyle::label(u"Shortcut:"_s, TextRole::body, page);
    row->addWidget(label);
    // The recorder reads the settings defaults under the name showPopupShortcut(), the same lookup
    // the constructor uses for m_shortcutText.
    auto *recorder = new ShortcutRecorder(m_settings.defaults(), showPopupShortcut(), page);
    recorder->setAccessibleName(u"Shortcut"_s);
    recorder->setMinimumWidth(recorderWidth);
    recorder->setMinimumHeight(recorderHeight);
    label->setBuddy(recorder);
    row->addWidget(recorder);
    row->addStretch(1);
    recorderBlock->addLayout(row);
    QLabel *hint =
        SetupStyle::label(u"Click the field and press the keys. Esc keeps the shortcut, Backspace clears it."_s,
                          TextRole::caption, page, true);
    hint->setWordWrap(true);
    recorderBlock->addWidget(hint);
    layout->addLayout(recorderBlock);
    layout->addStretch(1);
    return page;
}

QWidget *OnboardingView::page(int step)
{
    // Indexed by step number. Its order must stay the same as defaultSteps, because the builders
    // read m_steps by fixed index.
    static constexpr std::array<QWidget *(OnboardingView::*)(), pageCount> builders{
        &OnboardingView::buildWelcomePage, &OnboardingView::buildAccessibilityPage, &OnboardingView::buildShortcutPage};
    // Negative or too-large steps build nothing. setCurrentStep then hides the stack.
    if (step < 0 || step >= pageCount)
        return nullptr;
    // A reference into the cache, so the assignment below records the built page and later calls
    // return it.
    QWidget *&page = m_builtPages.at(std::size_t(step));
    if (page)
        return page;
    page = (this->*builders.at(std::size_t(step)))();
    // Its controls join the end of the window's focus chain, which Tab goes round: after Next comes the
    // page, then Back, as when the pages were built first.
    m_pages->addWidget(page);
    return page;
}

void OnboardingView::setCurrentStep(int step)
{
    // Stored even when out of range, so currentStep() reports what was asked for.
    m_currentStep = step;
    // A step beyond the pages shows no content, as the pages are only the three known ones.
    QWidget *shown = page(step);
    m_pages->setVisible(shown != nullptr);
    // The stack is switched and the page faded only when the page actually changes. Asking again
    // for the current step redraws nothing.
    if (shown && m_pages->currentWidget() != shown) {
        m_pages->setCurrentWidget(shown);
        if (isVisible())
            fadeIn(shown);
    }
    m_dots->setCurrent(step);
    m_backButton->setVisible(step >= 1);
    // The label reads Finish only when step + 1 equals the step count, so step 2 of 3 reads Finish
    // and any other step reads Next.
    m_forwardButton->setText(step + 1 == m_steps.size() ? u"Finish"_s : u"Next"_s);
}

void OnboardingView::fadeIn(QWidget *page)
{
    // The effect is parented to the page. setGraphicsEffect deletes any earlier effect, and with
    // it that effect's animation, so a quick second fade cancels the first.
    auto *effect = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(effect);
    // Parented to the effect, so the animation lives until the effect is removed or replaced.
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(pageFadeMilliseconds);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    // The effect goes once the fade is over (a page drawn through an effect costs more); queued,
    // since removing the effect deletes the animation, which must not happen inside its own signal.
    // A newer fade of the same page has replaced the effect already and keeps its own.
    connect(
        fade, &QPropertyAnimation::finished, page,
        [page, effect = QPointer<QGraphicsOpacityEffect>(effect)] {
            // The QPointer goes null if a later fade has already deleted this effect. The equality
            // check leaves a newer effect in place.
            if (effect && page->graphicsEffect() == effect)
                page->setGraphicsEffect(nullptr);
        },
        Qt::QueuedConnection);
    // Started without a deletion policy; the animation is freed with its effect.
    fade->start();
}

// m_shortcutText is set in the constructor from the stored defaults, so this writes that text. The
// hook is copied before the call because the hand-over may destroy this view.
void OnboardingView::completeOnboarding()
{
    // Stored for the next start; AppSettings::shortcutText() keeps what it read at this one.
    m_settings.writeShortcutEntry(m_shortcutText);
    // A copy: the hand-over closes the window of this flow.
    if (const auto hook = m_hooks.transitionFromOnboardingToSettings)
        hook(m_appState);
}

void OnboardingView::openPermissionsHelp()
{
    // The README's section; its text in a dialog when no README can be opened.
    std::function<bool(const QUrl &)> openUrl;
    // Adapts the void-returning hook to a bool-returning function that always reports success.
    // Without the hook, openUrl stays empty and PermissionsHelp::open gets an empty function.
    if (const auto &hook = m_hooks.openUrl) {
        openUrl = [hook](const QUrl &url) {
            hook(url);
            return true;
        };
    }
    PermissionsHelp::open(PermissionsHelp::readmeCandidates(), openUrl);
}

// setCurrent(0) also sets the first accessible name, "Step 1 of N".
StepDots::StepDots(int count, QWidget *parent)
    : QWidget(parent)
    , m_count(count)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCurrent(0);
}

void StepDots::setCurrent(int current)
{
    m_current = current;
    // The spoken step is clamped to the dots. For three dots, a current of 5 reads "Step 3 of 3",
    // and a current of -1 reads "Step 1 of 3".
    setAccessibleName(u"Step %1 of %2"_s.arg(qBound(0, current, m_count - 1) + 1).arg(m_count));
    update();
}

QColor StepDots::dotColor(int index) const
{
    // Dots up to and including the current one are accented. With current 1, dots 0 and 1 are
    // accent and dot 2 is gray at 30 percent opacity.
    if (index <= m_current)
        return Style::formAccent(palette());
    QColor gray(Qt::gray);
    gray.setAlphaF(float(inactiveDotOpacity));
    return gray;
}

QPoint StepDots::dotCentre(int index) const
{
    // Each dot takes dotSize plus dotSpacing, which is 16 px. Dot 2 centres at (36, 4).
    return QPoint(index * (dotSize + dotSpacing) + dotSize / 2, dotSize / 2);
}

QSize StepDots::sizeHint() const
{
    // Three dots give a width of 3·8 + 2·8 = 40 and a height of 8. A count of zero gives zero
    // width.
    return QSize(m_count > 0 ? m_count * dotSize + (m_count - 1) * dotSpacing : 0, dotSize);
}

void StepDots::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_count; ++i) {
        painter.setBrush(dotColor(i));
        // The same horizontal step as dotCentre, so each circle's centre is the point that
        // dotCentre returns.
        painter.drawEllipse(QRectF(i * (dotSize + dotSpacing), 0, dotSize, dotSize));
    }
}
