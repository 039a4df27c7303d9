// Renders the settings form in both variants and the three onboarding pages in the dark Fusion
// look to PNG files in the build folder, for a person to look at, and checks that no control is
// cut off at the window's edges.
#include "core/floatingwindow.h"
#include "setup/onboardingview.h"
#include "setup/settingsview.h"
#include "setupfixture.h"
#include "testsupport.h"
#include "widgets/style.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Window sizes of the hosting windows.
constexpr QSize settingsWindowSize(500, 450);
constexpr QSize onboardingWindowSize(OnboardingView::windowWidth, OnboardingView::windowHeight);

class SetupScreenshots : public SetupFixture
{
protected:
    void SetUp() override
    {
        Style::applyApplicationLook();
        QDir().mkpath(QStringLiteral(QW_SCREENSHOT_DIR));
        SetupFixture::SetUp();
    }

    // Shows `content` in a window of at least `size`, grown to the content as the application
    // opens it, saves it as `name`.png and checks its controls fit.
    void shoot(QWidget *content, QSize size, const QString &name)
    {
        QWidget window;
        window.setWindowTitle(name);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(&window);
        layout->addWidget(content);
        size = sizeToShowContent(window, size);
        window.resize(size);
        window.show();
        settleLayout(&window);
        const QImage image = window.grab().toImage();
        const QString path = QStringLiteral(QW_SCREENSHOT_DIR) + u'/' + name + u".png"_s;
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_EQ(image.size(), size * image.devicePixelRatio());

        const QList<QWidget *> controls = window.findChildren<QWidget *>();
        for (QWidget *control : controls) {
            if (!control->isVisible()
                || !(qobject_cast<QLineEdit *>(control) || qobject_cast<QAbstractButton *>(control)
                     || qobject_cast<QComboBox *>(control)))
                continue;
            const QRect rect(control->mapTo(&window, QPoint(0, 0)), control->size());
            EXPECT_GE(rect.left(), 0) << name.toStdString() << ": " << control->accessibleName().toStdString();
            EXPECT_LE(rect.right(), window.width() - 1)
                << name.toStdString() << ": " << control->accessibleName().toStdString();
        }
    }
};

TEST_F(SetupScreenshots, SettingsForm)
{
    m_settings->setGeminiApiKey(u"AIza-example-key"_s);
    shoot(new SettingsView(*m_state, *m_settings, false, m_hooks), settingsWindowSize, u"settings-gemini"_s);
    m_state->setProvider(u"openai"_s);
    m_settings->setOpenAIApiKey(u"sk-example"_s);
    shoot(new SettingsView(*m_state, *m_settings, false, m_hooks), settingsWindowSize, u"settings-openai"_s);
    m_state->setProvider(u"gemini"_s);
    shoot(new SettingsView(*m_state, *m_settings, true, m_hooks), settingsWindowSize, u"complete-setup-gemini"_s);
    m_state->setProvider(u"openai"_s);
    start(false);
    shoot(new SettingsView(*m_state, *m_settings, true, m_hooks), settingsWindowSize,
          u"complete-setup-openai-no-keyring"_s);
}

TEST_F(SetupScreenshots, OnboardingPages)
{
    for (int step = 0; step < 3; ++step) {
        auto *view = new OnboardingView(*m_state, *m_settings, m_hooks);
        view->setCurrentStep(step);
        shoot(view, onboardingWindowSize, u"onboarding-%1"_s.arg(step + 1));
    }
}

} // namespace
