/*
 * Exercises QuickActionsView as a real widget. Each test shows it over a captured context, finds
 * its buttons and labels by text or object name, and checks layout, colours, enabled states, keys
 * and the add-prompt dialog. A panel takes its context snapshot on a later event-loop turn after
 * it is shown, so each check first waits for contextChanged and lets layouts settle. Several tests
 * render the panel over a painted backdrop and save PNG screenshots to the configured directory
 * for visual review.
 */
#include "chat/quickactionsview.h"
#include "core/quickactionswindow.h"
#include "providers/providererror.h"
#include "quicktestsupport.h"
#include "testsupport.h"
#include "widgets/style.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 5000 * timeLimitScale;

// A paragraph long enough to wrap over several lines of the preview.
const QString samplePdfText =
    u"Quarterly report. Revenue grew 14% on the year, driven by the new subscription tier and lower churn "
    "in the enterprise segment. Operating costs rose 6%, mostly from hiring in support and infrastructure. "
    "The board approved a second data centre in Frankfurt, to open next spring."_s;

// The application's look, as the application sets it.
void useDarkFusion()
{
    // Applied once per process, when the first fixture is built, because it changes the look of
    // the whole application.
    static bool done = false;
    if (done)
        return;
    done = true;
    Style::applyApplicationLook();
}

class QuickActionsViewTest : public ::testing::Test
{
protected:
    QuickActionsViewTest()
    {
        useDarkFusion();
        view =
            std::make_unique<QuickActionsView>(*fixture.state, *fixture.settings, fixture.runner, fixture.onComplete);
        // Every test starts at the panel's preferred size unless it resizes.
        view->resize(QuickActionsView::preferredSize);
    }

    // Captures the context and shows the panel, which takes its snapshot on the next turn.
    void showWith(ClipboardContentType type, const QString &text = {}, const QList<QByteArray> &images = {})
    {
        fixture.capture(type, text, images);
        QSignalSpy context(&view->model(), &QuickActionsModel::contextChanged);
        // show() does nothing on a widget that is already visible, so a visible panel is asked for
        // a new snapshot directly.
        if (view->isVisible())
            view->model().setupContext();
        else
            view->show();
        // The signal may already have fired if setupContext ran synchronously; only otherwise is
        // it awaited.
        ASSERT_TRUE(context.count() > 0 || context.wait(waitMs));
        settle();
    }

    // Lets new rows show and nested layouts (text wrapped to the width) reach their final size.
    static void settle()
    {
        // Every visible top-level window is settled, so dialogs opened by the panel are laid out
        // too.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                settleLayout(window);
        }
    }

    QList<QAbstractButton *> buttons() const
    {
        QList<QAbstractButton *> result;
        for (QAbstractButton *button : view->findChildren<QAbstractButton *>()) {
            // isVisibleTo the panel leaves out widgets hidden for the current context, whether or
            // not the panel itself is on screen.
            if (button->isVisibleTo(view.get()))
                result << button;
        }
        return result;
    }
    QStringList buttonTexts() const
    {
        QStringList texts;
        for (QAbstractButton *button : buttons())
            texts << button->text();
        return texts;
    }
    // Returns the first visible button whose text matches exactly, or null if there is none.
    QAbstractButton *button(const QString &text) const
    {
        for (QAbstractButton *candidate : buttons()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }
    QLabel *label(const QString &text) const
    {
        for (QLabel *candidate : view->findChildren<QLabel *>()) {
            if (candidate->text() == text && candidate->isVisibleTo(view.get()))
                return candidate;
        }
        return nullptr;
    }
    QWidget *previewText() const
    {
        // More than one widget may carry the preview name; only the visible one counts.
        for (QWidget *candidate : view->findChildren<QWidget *>(u"contextPreviewText"_s)) {
            if (candidate->isVisibleTo(view.get()))
                return candidate;
        }
        return nullptr;
    }
    QWidget *customList() const { return view->findChild<QWidget *>(u"customActionsList"_s); }

    void saveScreenshot(const QString &name) { saveScreenshot(view.get(), name); }
    static void saveScreenshot(QWidget *widget, const QString &name)
    {
        settleLayout(widget);
        // Adds 24 pixels of backdrop on every side of the widget.
        const int margin = 24;
        const qreal scale = 2; // as on a high-density screen, to judge the details
        const QSize logical = widget->size() + QSize(2 * margin, 2 * margin);
        // The image holds twice the logical size and is given that pixel ratio, so painting in
        // logical coordinates fills every device pixel.
        QImage image(logical * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
        // A desktop behind the panel, so its corners and translucency show.
        QLinearGradient wallpaper(0, 0, logical.width(), logical.height());
        wallpaper.setColorAt(0, QColor(70, 86, 110));
        wallpaper.setColorAt(1, QColor(34, 38, 52));
        painter.fillRect(QRect(QPoint(), logical), wallpaper);
        // A widget that fills its own background draws it too; otherwise only its children are
        // drawn, so the backdrop shows through.
        widget->render(&painter, QPoint(margin, margin), QRegion(),
                       widget->autoFillBackground() ? QWidget::DrawWindowBackground | QWidget::DrawChildren
                                                    : QWidget::DrawChildren);
        painter.end();
        // The directory is created if missing, and a failed save fails the test with the path.
        QDir().mkpath(QStringLiteral(QW_SCREENSHOT_DIR));
        const QString path = QStringLiteral(QW_SCREENSHOT_DIR) + u'/' + name + u".png"_s;
        ASSERT_TRUE(image.save(path)) << path.toStdString();
    }

    QuickFixture fixture;
    std::unique_ptr<QuickActionsView> view;
};

} // namespace

TEST_F(QuickActionsViewTest, SectionsFollowTheContextKind)
{
    struct Case
    {
        ClipboardContentType type;
        QString text;
        QString heading;
        QStringList actions;
    };
    const QStringList textActions{u"Summarize"_s, u"Key Points"_s, u"Simplify"_s, u"Translate to Spanish"_s};
    // Each kind has its own heading and standard buttons. The custom section, its empty-list
    // message, and the Add and Close buttons appear in every case, because no prompts are stored.
    const QList<Case> cases{
        {ClipboardContentType::url, u"Page text"_s, u"Using content from URL:"_s, textActions},
        {ClipboardContentType::pdf, samplePdfText, u"Using text from PDF:"_s, textActions},
        {ClipboardContentType::text, u"Selected words"_s, u"Using selected text:"_s, textActions},
        {ClipboardContentType::image,
         u""_s,
         u"Using image from clipboard"_s,
         {u"Summarize"_s, u"Key Points"_s, u"Describe Image"_s}},
        {ClipboardContentType::video,
         u""_s,
         u"Using video from clipboard"_s,
         {u"Summarize"_s, u"Key Points"_s, u"Describe Video"_s}},
        {ClipboardContentType::none, u""_s, u"No content detected"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(clipboardContentTypeName(c.type).toStdString());
        showWith(c.type, c.text);
        EXPECT_NE(label(c.heading), nullptr);
        EXPECT_EQ((label(u"Standard Actions"_s) != nullptr), !c.actions.isEmpty());
        EXPECT_NE(label(u"Custom Actions"_s), nullptr);
        EXPECT_NE(label(u"No custom actions added yet."_s), nullptr);
        // Order matters: standard actions come first, then the custom section, then Close.
        EXPECT_EQ(buttonTexts(), (c.actions + QStringList{u"Add Custom Prompt"_s, u"Close"_s}));
        if (!c.text.isEmpty()) {
            ASSERT_NE(previewText(), nullptr);
            // The preview exposes the full captured text as its accessible name.
            EXPECT_EQ(previewText()->accessibleName(), c.text);
        }
    }
    // Checked after the loop, on the none case shown last. That heading has its own text colour,
    // and the image heading from an earlier case is gone.
    EXPECT_EQ(label(u"No content detected"_s)->palette().color(QPalette::WindowText), QColor(255, 159, 10));
    EXPECT_EQ(label(u"Using image from clipboard"_s), nullptr); // the old preview is gone
}

TEST_F(QuickActionsViewTest, EmptyTextPreviewsSayWhy)
{
    // With no text, each of these kinds shows its own placeholder in the preview.
    const QList<std::pair<ClipboardContentType, QString>> cases{
        {ClipboardContentType::url, u"(Fetching...)"_s},
        {ClipboardContentType::pdf, u"(No text extracted)"_s},
        {ClipboardContentType::text, u"(No text detected)"_s},
    };
    for (const auto &[type, shown] : cases) {
        showWith(type, u""_s);
        ASSERT_NE(previewText(), nullptr);
        EXPECT_EQ(previewText()->accessibleName(), shown);
    }
    // The fetched page text arriving later does not change the open panel.
    fixture.state->setSelectedText(u"Fetched page"_s);
    QApplication::processEvents();
    // The open panel keeps its snapshot; only a new setup would show the fetched text.
    EXPECT_EQ(previewText()->accessibleName(), u"(No text detected)"_s);
}

TEST_F(QuickActionsViewTest, PreviewShowsAtMostFourLines)
{
    QStringList paragraphs;
    for (int i = 1; i <= 8; ++i)
        paragraphs << u"Paragraph %1 of the captured text."_s.arg(i);
    showWith(ClipboardContentType::text, paragraphs.join(u"\n\n"_s));
    QWidget *text = previewText();
    ASSERT_NE(text, nullptr);
    // Eight paragraphs need far more than four lines, so the box must be clipped to four line
    // heights, within one pixel for rounding.
    const int lineSpacing = QFontMetrics(text->font()).lineSpacing();
    EXPECT_GE(text->height(), 4 * lineSpacing - 1);
    EXPECT_LE(text->height(), 4 * lineSpacing + 1);

    // Trailing blank lines, as PDF text extraction leaves them, do not pad the box.
    showWith(ClipboardContentType::pdf, u"One short line\n\n \n"_s);
    EXPECT_LE(previewText()->height(), lineSpacing + 1);
    EXPECT_EQ(previewText()->accessibleName(), u"One short line"_s);
    // Only the display drops the trailing blanks; the model's preview keeps the text as captured.
    EXPECT_EQ(view->model().contextPreview(), u"One short line\n\n \n"_s);
}

TEST_F(QuickActionsViewTest, CustomListIsSixtyPerPromptAndRowsDelete)
{
    // One of the three prompts spans three lines, yet every row is 60 pixels high, so the list is
    // 180 high.
    fixture.settings->setCustomQuickActions({u"Explain"_s, u"Make it formal\nand shorter\nplease"_s, u"Fix typos"_s});
    showWith(ClipboardContentType::none);
    EXPECT_EQ(customList()->height(), 180);
    EXPECT_EQ(label(u"No custom actions added yet."_s), nullptr);
    EXPECT_EQ(buttonTexts(),
              (QStringList{u"Explain"_s, u"Make it formal\nand shorter\nplease"_s, u"Fix typos"_s,
                           u"Add Custom Prompt"_s, u"Close"_s}));

    LogCapture log;
    QAbstractButton *second = button(u"Make it formal\nand shorter\nplease"_s);
    ASSERT_NE(second, nullptr);
    // Delete on a focused custom row removes that prompt, and the log gives its position in the
    // list.
    QTest::keyClick(second, Qt::Key_Delete);
    settle();
    EXPECT_EQ(fixture.settings->customQuickActions(), (QStringList{u"Explain"_s, u"Fix typos"_s}));
    EXPECT_TRUE(log.contains(u"Deleted custom prompts at indices: [1]"_s));
    EXPECT_EQ(customList()->height(), 120);

    // Backspace removes a row just as Delete does.
    QTest::keyClick(button(u"Fix typos"_s), Qt::Key_Backspace);
    settle();
    QTest::keyClick(button(u"Explain"_s), Qt::Key_Delete);
    settle();
    // Once the last prompt is gone, the list hides, the empty message returns and the file holds
    // an empty list.
    EXPECT_FALSE(customList()->isVisibleTo(view.get()));
    EXPECT_NE(label(u"No custom actions added yet."_s), nullptr);
    EXPECT_TRUE(fixture.reopenSettings()->customQuickActions().isEmpty());
}

TEST_F(QuickActionsViewTest, RunDisablesActionsButNotCloseAndShowsItsOutcome)
{
    fixture.settings->setCustomQuickActions({u"Explain"_s});
    showWith(ClipboardContentType::text, u"abc"_s);
    fixture.provider->hold = true;
    fixture.provider->reply = [](const FakeProvider::Call &) -> AIResponse {
        throw ProviderError(u"GeminiAPI"_s, 500, u"Server returned error 500"_s);
    };
    // The held request keeps the panel processing while its widgets are checked; the scripted
    // error only arrives on release.
    QTest::mouseClick(button(u"Summarize"_s), Qt::LeftButton);
    ASSERT_TRUE(view->model().isProcessing());
    // Every action button is disabled during the run, custom rows included; only Close stays
    // enabled.
    for (QAbstractButton *candidate : buttons())
        EXPECT_EQ(candidate->isEnabled(), candidate->text() == u"Close"_s) << candidate->text().toStdString();
    auto *progress = view->findChild<QWidget *>(u"processingIndicator"_s);
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisibleTo(view.get()));
    auto *error = view->findChild<QLabel *>(u"processingError"_s);
    EXPECT_FALSE(error->isVisibleTo(view.get()));
    saveScreenshot(u"state-processing"_s);

    fixture.provider->release();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->model().isProcessing(); }, waitMs));
    EXPECT_FALSE(progress->isVisibleTo(view.get()));
    EXPECT_TRUE(error->isVisibleTo(view.get()));
    EXPECT_EQ(error->text(), u"Server returned error 500"_s);
    // The error text has its own colour, and every button is enabled again afterwards.
    EXPECT_EQ(error->palette().color(QPalette::WindowText), QColor(255, 69, 58));
    for (QAbstractButton *candidate : buttons())
        EXPECT_TRUE(candidate->isEnabled()) << candidate->text().toStdString();
    EXPECT_EQ(fixture.completions, 0);
    saveScreenshot(u"state-error"_s);

    // A custom row runs its prompt; success closes the panel.
    fixture.provider->hold = false;
    fixture.provider->reply = {};
    QTest::mouseClick(button(u"Explain"_s), Qt::LeftButton);
    // Completion is awaited rather than idleness, because success ends in the completion callback.
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.completions == 1; }, waitMs));
    // The earlier error was cleared when this run started.
    EXPECT_FALSE(error->isVisibleTo(view.get()));
    ASSERT_EQ(fixture.openedWindows.size(), 1);
    EXPECT_EQ(fixture.openedWindows.first().windowTitle, u"Result: Explain"_s);
    EXPECT_EQ(fixture.provider->calls.last().userPrompt, u"Explain\n\nabc"_s);
}

TEST_F(QuickActionsViewTest, CloseButtonAndEscapeClose)
{
    showWith(ClipboardContentType::text, u"abc"_s);
    // Close completes at once without sending a request. Escape needs the window to be active
    // before it reaches the panel.
    QTest::mouseClick(button(u"Close"_s), Qt::LeftButton);
    EXPECT_EQ(fixture.completions, 1);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(fixture.completions, 2);
    EXPECT_TRUE(fixture.provider->calls.isEmpty());
}

TEST_F(QuickActionsViewTest, AddCustomPromptThroughTheDialog)
{
    showWith(ClipboardContentType::text, u"abc"_s);
    LogCapture log;
    // Clicks Add Custom Prompt and returns the first visible dialog among the top-level windows,
    // or null.
    auto openDialog = [this]() -> QDialog * {
        QTest::mouseClick(button(u"Add Custom Prompt"_s), Qt::LeftButton);
        QApplication::processEvents();
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    };

    QDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u"Add Custom Quick Action"_s);
    EXPECT_TRUE(view->model().showingAddPromptAlert());
    auto *field = dialog->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), u"Enter your prompt instruction"_s);
    EXPECT_EQ(field->accessibleName(), u"Enter your prompt instruction"_s);
    // The spaces typed around the prompt are trimmed before it is stored.
    QTest::keyClicks(field, u"  Explain like I'm five "_s);
    saveScreenshot(dialog, u"add-custom-prompt-dialog"_s);
    QPushButton *add = nullptr;
    // The Add button is found by its label among the dialog's push buttons.
    for (auto *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == u"Add"_s)
            add = candidate;
    }
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(view->model().showingAddPromptAlert());
    EXPECT_EQ(fixture.reopenSettings()->customQuickActions(), QStringList{u"Explain like I'm five"_s});
    EXPECT_NE(button(u"Explain like I'm five"_s), nullptr);
    EXPECT_TRUE(log.contains(u"Added custom prompt: Explain like I'm five"_s));

    // Cancel only dismisses; the field starts empty again.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    field = dialog->findChild<QLineEdit *>();
    EXPECT_EQ(field->text(), u""_s);
    QTest::keyClicks(field, u"Never mind"_s);
    // Escape cancels: the dialog closes and the stored list is unchanged.
    QTest::keyClick(field, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(view->model().showingAddPromptAlert());
    EXPECT_EQ(fixture.settings->customQuickActions(), QStringList{u"Explain like I'm five"_s});

    // Text set as a screen reader sets it, then Return: it is added.
    dialog = openDialog();
    field = dialog->findChild<QLineEdit *>();
    // setText changes the field without key presses; Return must still add the text the field
    // holds.
    field->setText(u"Fix typos"_s);
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(fixture.settings->customQuickActions(), (QStringList{u"Explain like I'm five"_s, u"Fix typos"_s}));
}

TEST_F(QuickActionsViewTest, UsableAtTheWindowsSmallestSize)
{
    fixture.settings->setCustomQuickActions({u"Explain"_s, u"Fix typos"_s});
    // The panel's smallest allowed size; its minimum size hint must fit inside it.
    const QSize smallest = QuickActionsView::minimumPanelSize;
    view->resize(smallest);
    showWith(ClipboardContentType::pdf, samplePdfText);
    // A run failed with a long message: the bar at the bottom is at its tallest.
    fixture.provider->reply = [](const FakeProvider::Call &) -> AIResponse {
        throw ProviderError(u"OpenAIAPI"_s, -1, u"The model is overloaded. Please try again in a few minutes."_s);
    };
    // The provider is not held, so the error arrives without a release.
    QTest::mouseClick(button(u"Summarize"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return view->model().processingError().has_value(); }, waitMs));
    settle();
    EXPECT_LE(view->minimumSizeHint().width(), smallest.width());
    EXPECT_LE(view->minimumSizeHint().height(), smallest.height());
    EXPECT_EQ(view->size(), smallest);
    // The bottom bar stays whole; everything else scrolls into reach.
    QAbstractButton *close = button(u"Close"_s);
    // Close's rectangle, mapped into panel coordinates, must lie wholly inside the panel.
    const QRect closeRect(close->mapTo(view.get(), QPoint()), close->size());
    EXPECT_TRUE(view->rect().contains(closeRect));
    auto *scroll = view->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // A positive scroll range shows the content is taller than the visible area.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    QAbstractButton *add = button(u"Add Custom Prompt"_s);
    // After scrolling to it, Add must lie wholly inside the viewport and keep at least 200 pixels
    // of width.
    scroll->ensureWidgetVisible(add);
    settle();
    const QRect addRect(add->mapTo(scroll->viewport(), QPoint()), add->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(addRect));
    EXPECT_GE(add->width(), 200);
    saveScreenshot(u"smallest-size-error"_s);
}

TEST_F(QuickActionsViewTest, TheFirstStandardActionShowsAtTheWindowsOpeningSize)
{
    // The panel as it opens: in its floating window at 350 x 250, over several lines of text.
    QuickActionsView *panel = view.release();
    QuickActionsWindow window([panel](std::function<void()>) { return panel; });
    window.resize(QuickActionsWindow::defaultContentSize);
    // Two copies of the paragraph give more text than the opening size can show.
    fixture.capture(ClipboardContentType::text, samplePdfText + u"\n\n"_s + samplePdfText);
    QSignalSpy context(&panel->model(), &QuickActionsModel::contextChanged);
    window.show();
    ASSERT_TRUE(context.count() > 0 || context.wait(waitMs));
    settle();
    ASSERT_EQ(window.size(), QuickActionsWindow::defaultContentSize);
    auto *scroll = panel->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // The panel opens scrolled to the top.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    QAbstractButton *first = nullptr;
    // The topmost visible button in the scroll content must be wholly in view without scrolling.
    for (QAbstractButton *candidate : scroll->widget()->findChildren<QAbstractButton *>()) {
        if (candidate->isVisibleTo(panel)
            && (!first
                || candidate->mapTo(scroll->widget(), QPoint()).y() < first->mapTo(scroll->widget(), QPoint()).y()))
            first = candidate;
    }
    ASSERT_NE(first, nullptr);
    const QRect shown(first->mapTo(scroll->viewport(), QPoint()), first->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << first->text().toStdString() << " at " << shown.y() << "+"
                                                            << shown.height() << " in " << scroll->viewport()->height();
    // The rest of the panel scrolls.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    saveScreenshot(&window, u"opening-size-text"_s);
}

TEST_F(QuickActionsViewTest, ScreenshotPerContextKind)
{
    // Prompts of different lengths, one with line breaks, fill the custom section for the
    // screenshots.
    fixture.settings->setCustomQuickActions(
        {u"Explain this like I'm five"_s, u"Rewrite as a formal email to my manager, keeping every figure"_s,
         u"Turn this into a checklist.\nGroup related items.\nMark anything with a date."_s});
    const QList<std::tuple<ClipboardContentType, QString, QString>> kinds{
        {ClipboardContentType::url, u"url"_s,
         u"Example Domain. This domain is for use in illustrative examples in documents. You may use this domain "
         "in literature without prior coordination or asking for permission. More information..."_s},
        {ClipboardContentType::pdf, u"pdf"_s, samplePdfText},
        {ClipboardContentType::text, u"text"_s, u"The quick brown fox jumps over the lazy dog."_s},
        {ClipboardContentType::image, u"image"_s, u""_s},
        {ClipboardContentType::video, u"video"_s, u""_s},
        {ClipboardContentType::none, u"none"_s, u""_s},
    };
    // One screenshot per context kind, each taken after the panel has its new snapshot.
    for (const auto &[type, name, text] : kinds) {
        showWith(type, text);
        saveScreenshot(u"context-"_s + name);
    }
    // The window opens at 350 × 250: the same panel at that size.
    view->resize(350, 250);
    showWith(ClipboardContentType::pdf, samplePdfText);
    saveScreenshot(u"window-first-size-pdf"_s);
    // With no custom prompts and an image context, the last screenshot is taken scrolled to the
    // end of the panel.
    fixture.settings->setCustomQuickActions({});
    view->resize(QuickActionsView::preferredSize);
    showWith(ClipboardContentType::image, u""_s);
    auto *scroll = view->findChild<QScrollArea *>();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    saveScreenshot(u"no-custom-actions-image-scrolled"_s);
}
