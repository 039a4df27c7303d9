#pragma once

#include "markdowntheme.h"

#include <QByteArrayView>
#include <QList>
#include <QTextFormat>
#include <QUrl>

#include <memory>
#include <utility>

struct cmark_node;
class QTextDocument;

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
    OverflowNoticeProperty,                          // on a block: the line that says a text is shown in part
    ContinuationProperty,                            // on a block: the rest of the line of the block before it
};

// Replaces the content of `document` with the rendered text. Returns the addresses of its images, once each.
QList<QUrl> render(QTextDocument &document, QByteArrayView markdown, const MarkdownStyle &style);

// The invisible break opportunity put into very long words so that they wrap fast; never copied from a view.
inline constexpr QChar breakOpportunity = QChar(0x200B);

// Links the user may open: http, https and mailto.
bool isOpenableLink(const QUrl &url);
// Image addresses that are loaded over the network: http and https.
bool isLoadableImage(const QUrl &url);

// Registers cmark-gfm's extensions once.
void ensureExtensionsRegistered();

struct NodeDeleter
{
    void operator()(cmark_node *node) const;
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// A whole reply's tree takes a while to free: on the main thread it is freed by a worker.
struct TreeDeleter
{
    void operator()(cmark_node *node) const;
};

// Parses `markdown` with the GitHub-flavoured extensions, in cmark's safe mode.
NodePtr parse(QByteArrayView markdown);

// Renders a syntax tree into a document, at once or in steps: each kind of node has its own handler, which
// adds blocks and text in the theme's formats.
class Renderer
{
public:
    Renderer(QTextDocument &document, const MarkdownStyle &style);
    ~Renderer();
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    // Renders the whole tree at once.
    QList<QUrl> run(cmark_node *root);

    // Empties the document and sets its fonts; the tree must outlive the rendering.
    void begin(cmark_node *root);
    // Goes on in another tree (the same text, parsed whole) after its first `skip` blocks, which are rendered.
    void resume(cmark_node *root, int skip);

    // How much one step renders: at most `characters` and `milliseconds` of work (when set), at least up to
    // `minimumLength` characters of the document.
    struct Budget
    {
        int characters = 0;
        qint64 milliseconds = 0;
        int minimumLength = 0;
    };

    // Renders the next part of the tree as one edit block, so a view showing the document lays out only that
    // part, once. Without a budget everything is rendered; with one, it stops at the first place between blocks
    // (never inside a table part) once the budget is spent. Returns whether the whole tree is rendered.
    bool step(const Budget *budget = nullptr);

    // The last touches once everything is in; returns the addresses of the images, once each.
    QList<QUrl> finish();

    // Where each image was put, in the order of the document.
    const QList<std::pair<QUrl, int>> &imagePositions() const;

private:
    class State;
    std::unique_ptr<State> m_state;
};

} // namespace Markdown
