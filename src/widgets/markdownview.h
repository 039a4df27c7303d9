#pragma once

#include "markdownrenderer.h"
#include "markdownservices.h"
#include "markdowntheme.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Markdown {

// Registers cmark-gfm's extensions and loads the fonts once, so the first reply of a process renders fast. Every
// GUI process does it as soon as its event loop runs, unless it has put it off before; then it waits for a call.
void warmUp();
void putOffWarmUp();

} // namespace Markdown

// A read-only view of rendered Markdown that always takes its full height and wraps to its width. The wrap
// width is the view's own (QTextEdit's fixed pixel width): heightForWidth sets it, since the width asked about
// is the one the view gets next; a container that knows the width early sets it before the text, so the text
// is laid out once. Remote images come from, and clicked links go to, the `services` it is built with.
class MarkdownView final : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarkdownView(MarkdownServices services, QWidget *parent = nullptr);
    ~MarkdownView() override;

    // Short texts are rendered at once. A long one shows its first screen at once and the rest in steps that
    // each fit a frame, while the event loop runs; scrolling, selecting and copying work on what is shown.
    // A text longer than Limits::markdownShownCharacters is shown up to there (between paragraphs where it can
    // be cut) with a line under it that says so. `wholeLength`, when larger, is the length of the whole text of
    // which `markdown` is the beginning.
    void setMarkdown(QString markdown, qsizetype wholeLength = -1);
    // The text rendered: all of it, or the beginning shown of a longer one.
    const QString &markdown() const { return m_markdown; }
    qsizetype wholeLength() const { return m_wholeLength; }
    bool isShownInPart() const { return m_wholeLength > m_markdown.size(); }
    // The sentence the line under a text shown in part ends with: where the whole text is to be had.
    void setOverflowHint(const QString &hint);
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

    // Hands `url` to the services' link opener when its scheme is http, https or mailto, a mailto link
    // without the headers that attach files (Markdown::linkToOpen). Returns whether it was handed on.
    bool openLink(const QUrl &url) const;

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
    void appendOverflowNotice();
    void applyPalette();

    struct Progress;
    void renderInSteps();
    void renderNextStep();
    void setWrapWidth(int width);

    // Images are decoded at about the width the view has, at least this wide.
    static constexpr int minimumImageDecodeWidth = 640;
    int imageDecodeWidth() const;
    void prepareImages(const QList<QUrl> &images, const QList<std::pair<QUrl, int>> &positions);
    void applyImage(const QUrl &url, const QImage &image);
    void dropImage(const QUrl &url);
    // Puts text where these images are: their alternative text, or as `asLinks`, links to their
    // addresses (the address itself when there is no alternative text).
    void replaceImagesWithText(const QList<QUrl> &urls, bool asLinks);
    void fitImage(const QUrl &url);
    void fitImages();
    int layoutHeightFor(int width) const;

    const MarkdownServices m_services;
    QString m_markdown;
    qsizetype m_wholeLength = 0;
    QString m_overflowHint;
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
