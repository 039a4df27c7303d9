// Renders the settings form in both variants and the three onboarding pages in the dark Fusion
// look to PNG files in the build folder, for a person to look at, and checks that no control is
// cut off at the window's edges.
#include "setup/onboardingview.h"
#include "setup/settingsview.h"
#include "setupfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Window sizes of the hosting windows.
constexpr QSize settingsWindowSize(500, 450);
constexpr QSize onboardingWindowSize(OnboardingView::windowWidth, OnboardingView::windowHeight);

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor text(0xe8, 0xe8, 0xea);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x21));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x7b, 0xf5));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x92));
    p.setColor(QPalette::Link, QColor(0x5a, 0xa9, 0xff));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4e));
    p.setColor(QPalette::Midlight, QColor(0x3e, 0x3e, 0x42));
    p.setColor(QPalette::Mid, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7a, 0x80));
    return p;
}

class SetupScreenshots : public SetupFixture
{
protected:
    void SetUp() override
    {
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
        QApplication::setPalette(darkPalette());
        QDir().mkpath(QStringLiteral(QW_SCREENSHOT_DIR));
        SetupFixture::SetUp();
    }

    // Shows `content` in a window of `size`, saves it as `name`.png and checks its controls fit.
    void shoot(QWidget *content, QSize size, const QString &name)
    {
        QWidget window;
        window.setWindowTitle(name);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(&window);
        layout->addWidget(content);
        window.resize(size);
        window.show();
        settleLayout(&window);
        const QImage image = window.grab().toImage();
        const QString path = QStringLiteral(QW_SCREENSHOT_DIR) + u'/' + name + u".png"_s;
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_EQ(image.size(), size * image.devicePixelRatio());

        const QList<QWidget *> controls = window.findChildren<QWidget *>();
        for (QWidget *control : controls) {
            if (!control->isVisible() || !(qobject_cast<QLineEdit *>(control) || qobject_cast<QAbstractButton *>(control)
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
    shoot(new SettingsView(*m_state, *m_settings, true, m_hooks), settingsWindowSize, u"complete-setup-openai-no-keyring"_s);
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
