#pragma once

#include <QByteArrayView>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QTextBrowser>
#include <QTextFormat>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QPalette;
class QTextDocument;

// Colours and sizes of rendered Markdown. Sizes are in logical pixels.
struct MarkdownTheme
{
    QColor text;
    QColor background;          // behind the whole text; transparent leaves the widget's own
    QColor secondaryBackground; // inline code, code blocks, table headers
    QColor secondaryText;       // block quotes, task markers
    QColor link;
    QColor border;              // table borders, dividers under headings, horizontal rules
    qreal bodyPixelSize = 0;    // 0: the application font's size
    bool dark = true;

    // The plain look of the popup: the palette's text on no background, the application's body font.
    static MarkdownTheme standard(const QPalette &palette);
    // In the style of GitHub's Markdown rendering: 16 px body text, its dark or light colours.
    static MarkdownTheme gitHub(bool dark);
};

// What a rendering uses: the theme, then a body size and text colour that replace the theme's own.
struct MarkdownStyle
{
    MarkdownTheme theme = MarkdownTheme::gitHub(true);
    std::optional<qreal> bodyPixelSize;
    std::optional<QColor> bodyTextColor;

    qreal effectiveBodyPixelSize() const;
    QColor effectiveTextColor() const;
};

// GitHub-flavoured Markdown (autolink, strikethrough, table, tagfilter, tasklist) rendered from cmark-gfm's
// syntax tree straight into a QTextDocument. Raw HTML is dropped; links other than http, https and mailto
// become plain text; only http and https images are named as image resources.
namespace Markdown {

// Custom properties the renderer puts on what it makes, so views and tests can find them again.
enum Property {
    AltTextProperty = QTextFormat::UserProperty + 1, // on an image: its alternative text
    RuleProperty,                                    // on a block: a divider or horizontal rule
    CodeBlockProperty,                               // on a block: a code block, its info string
    BlockQuoteProperty,                              // on a block: how many quotes it is in
    QuoteBarsProperty,                               // on a block: where the bars of its quotes stand
    TaskProperty,                                    // on a block: a task item
    TableRowProperty,                                // on a block: a table row, its column edges from its left
    TableHeaderProperty,                             // on a block: a table's header row
    TableLeadingTabProperty,                         // on a block: a table row whose first cell follows a tab
};

// Replaces the content of `document` with the rendered text. Returns the addresses of its images, once each.
QList<QUrl> render(QTextDocument &document, QByteArrayView markdown, const MarkdownStyle &style);

// The invisible break opportunity put into very long words so that they wrap fast; never copied from a view.
inline constexpr QChar kBreakOpportunity = QChar(0x200B);

// Links the user may open: http, https and mailto.
bool isOpenableLink(const QUrl &url);
// Image addresses that are loaded over the network: http and https.
bool isLoadableImage(const QUrl &url);

// Registers cmark-gfm's extensions and loads the fonts once, so the first reply of a process renders fast.
void warmUp();

} // namespace Markdown

// A read-only view of rendered Markdown that always takes its full height and wraps to its width. The wrap
// width is the view's own (QTextEdit's fixed pixel width): heightForWidth sets it, since the width asked about
// is the one the view gets next; a container that knows the width early sets it before the text, so the text
// is laid out once.
class MarkdownView final : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);
    ~MarkdownView() override;

    // Short texts are rendered at once. A long one shows its first screen at once and the rest in steps that
    // each fit a frame, while the event loop runs; scrolling, selecting and copying work on what is shown.
    void setMarkdown(const QString &markdown);
    const QString &markdown() const { return m_markdown; }
    // Whether the text is long enough to be rendered in steps, and whether steps are still to come.
    bool rendersInSteps() const { return m_inSteps; }
    bool isRendering() const { return m_progress != nullptr; }

    void setTheme(const MarkdownTheme &theme);
    const MarkdownTheme &theme() const { return m_style.theme; }
    // Replace the theme's body size and text colour; nullopt keeps the theme's.
    void setBodyPixelSize(std::optional<qreal> size);
    void setBodyTextColor(std::optional<QColor> color);
    void setTextSelectable(bool selectable);
    // Whether the view fills itself with the theme's background; off when its container draws it.
    void setPaintsBackground(bool paints);
    bool isTextSelectable() const { return m_selectable; }

    // Opens `url` in the user's browser or mail program when its scheme is http, https or mailto.
    // Returns whether it was handed on.
    static bool openLink(const QUrl &url);
    // Tests replace what opens a link; an empty function restores the desktop's handler.
    using LinkOpener = std::function<bool(const QUrl &)>;
    static void setLinkOpener(LinkOpener opener);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The width the content would take without wrapping, capped by nothing.
    int idealWidth() const;

Q_SIGNALS:
    // A remote image of this view arrived and is shown.
    void imageLoaded(const QUrl &url);
    // A step added to the text (its height changed), and the last step is done.
    void grew();
    void renderingFinished();

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rerender();
    void restyle();
    void applyPalette();

    struct Progress;
    void renderInSteps();
    void renderNextStep();
    void setWrapWidth(int width);

    void prepareImages(const QList<QUrl> &images, const QList<std::pair<QUrl, int>> &positions);
    void applyImage(const QUrl &url, const QImage &image);
    void dropImage(const QUrl &url);
    void fitImage(const QUrl &url);
    void fitImages();
    int layoutHeightFor(int width) const;

    QString m_markdown;
    MarkdownStyle m_style;
    bool m_selectable = false;
    bool m_paintsBackground = true;
    // Where each remote image sits in the document, and its natural size once loaded.
    QHash<QUrl, QList<int>> m_imagePositions;
    QHash<QUrl, QSize> m_imageSizes;
    QList<std::pair<QUrl, QImage>> m_arrivedImages;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
    mutable int m_idealWidth = -1;
    // The rendering in steps under way, if any; a new text or style starts a new generation.
    std::unique_ptr<Progress> m_progress;
    QTimer m_stepTimer;
    quint64 m_generation = 0;
    bool m_inSteps = false;

};
