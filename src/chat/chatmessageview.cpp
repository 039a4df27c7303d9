#include "chatmessageview.h"

#include "foundation/limits.h"
#include "widgets/icons.h"
#include "widgets/markdownview.h"
#include "widgets/style.h"

#include <QBuffer>
#include <QEvent>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
// The Markdown theme's background shows through the bubble's translucent layers.
constexpr qreal themeBackgroundOpacity = 0.45;
// Thumbnails are kept at twice their largest shown size, sharp on high-density screens.
constexpr int thumbnailStoredSide = 2 * ChatMessageView::maxThumbnailSide;

QImage decodeForThumbnail(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(Limits::imageDecodeMegabytes);
    QImage image = reader.read();
    if (image.width() > thumbnailStoredSide || image.height() > thumbnailStoredSide)
        image = image.scaled(thumbnailStoredSide, thumbnailStoredSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}
} // namespace

ChatMessageView::ChatMessageView(const ChatMessage &message, const MarkdownServices &markdown, qreal fontSize,
                                 QWidget *parent, int rowWidth)
    : QWidget(parent)
    , m_message(message)
    , m_fontSize(fontSize)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Growing taller draws only what is new (applyGeometry draws the bubble's moved corners), not the whole row
    // after every step of a long reply.
    setAttribute(Qt::WA_StaticContents);
    const bool assistant = isAssistant();
    const bool user = m_message.role == u"user"_s;

    m_markdown = new MarkdownView(markdown, this);
    m_markdown->setTheme(MarkdownTheme::gitHub(true));
    m_markdown->setBodyPixelSize(fontSize);
    m_markdown->setBodyTextColor(Style::ChatColor::bodyText);
    m_markdown->setTextSelectable(true);
    // The bubble draws the theme's background behind the whole text, with its own rounded shape.
    m_markdown->setPaintsBackground(false);
    if (rowWidth > 0)
        m_markdown->setLineWrapColumnOrWidth(contentMaxFor(rowWidth));
    if (assistant)
        m_markdown->setOverflowHint(u"Copy Response copies the whole reply."_s);
    m_markdown->setMarkdown(m_message.content);
    m_markdown->setAccessibleName(assistant ? u"Assistant message"_s : u"Your message"_s);
    // A remote image arrived, or a long text grew by a step: the bubble follows.
    const auto remeasure = [this] {
        m_measured.width = -1;
        updateGeometry();
        applyGeometry();
    };
    connect(m_markdown, &MarkdownView::imageLoaded, this, remeasure);
    connect(m_markdown, &MarkdownView::grew, this, remeasure);

    if (assistant || user) {
        m_avatar = new QLabel(this);
        const qreal dpr = devicePixelRatioF();
        const QColor color = assistant ? palette().color(QPalette::Highlight) : Style::ChatColor::userAvatar;
        m_avatar->setPixmap(Icons::tinted(assistant ? u"sparkles.circle.fill"_s : u"person.circle.fill"_s,
                                          QSize(avatarSize, avatarSize), color, dpr));
        m_avatar->setAccessibleName(assistant ? u"Assistant"_s : u"You"_s);
        m_avatar->setObjectName(assistant ? u"sparkles.circle.fill"_s : u"person.circle.fill"_s);
    }

    for (const QByteArray &bytes : std::as_const(m_message.images)) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty()) {
            m_thumbnails.append(Thumbnail{size, {}});
            decodeThumbnail(m_thumbnails.size() - 1, bytes);
            continue;
        }
        // No size in the header: decoded here to know whether it shows at all.
        const QImage image = decodeForThumbnail(bytes);
        if (!image.isNull())
            m_thumbnails.append(Thumbnail{image.size(), image});
    }

    m_time = new QLabel(timeText(m_message.timestamp, locale()), this);
    QFont timeFont = font();
    timeFont.setPixelSize(Style::pixelSize(Style::TextRole::caption));
    m_time->setFont(timeFont);
    QPalette timePalette = m_time->palette();
    timePalette.setColor(QPalette::WindowText, Style::ChatColor::timeText);
    m_time->setPalette(timePalette);
    m_time->setContentsMargins(5, 0, 5, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ChatMessageView::~ChatMessageView() = default;

void ChatMessageView::decodeThumbnail(qsizetype index, const QByteArray &bytes)
{
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, index] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        if (index >= m_thumbnails.size())
            return;
        if (image.isNull()) {
            // The header promised an image the data does not hold: it takes no space after all.
            m_thumbnails[index].failed = true;
            m_measured.width = -1;
            updateGeometry();
            applyGeometry();
            return;
        }
        m_thumbnails[index].image = image;
        update();
    });
    watcher->setFuture(QtConcurrent::run(decodeForThumbnail, bytes));
}

bool ChatMessageView::thumbnailsDecoded() const
{
    return std::all_of(m_thumbnails.cbegin(), m_thumbnails.cend(),
                       [](const Thumbnail &t) { return t.failed || !t.image.isNull(); });
}

int ChatMessageView::thumbnailCount() const
{
    return static_cast<int>(
        std::count_if(m_thumbnails.cbegin(), m_thumbnails.cend(), [](const Thumbnail &t) { return !t.failed; }));
}

bool ChatMessageView::isAssistant() const
{
    return m_message.role == u"assistant"_s;
}

QString ChatMessageView::timeText(const QDateTime &timestamp, const QLocale &locale)
{
    // The locale's short time format: hours and minutes, with AM/PM where the locale uses a 12-hour clock.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Some locales put seconds or a time zone into the short format; the time stamp shows neither.
    format.remove(u":ss"_s).remove(u".ss"_s).remove(u" t"_s).remove(u"t"_s);
    return locale.toString(timestamp.time(), format.trimmed());
}

void ChatMessageView::setFontSize(qreal fontSize)
{
    if (qFuzzyCompare(fontSize, m_fontSize))
        return;
    m_fontSize = fontSize;
    m_markdown->setBodyPixelSize(fontSize);
    m_measured.width = -1;
    updateGeometry();
    applyGeometry();
}

int ChatMessageView::contentMaxFor(int width) const
{
    const int leading = isAssistant() ? avatarSize : avatarGap;
    const int trailing = m_message.role == u"user"_s ? avatarSize : avatarGap;
    const int column = std::max(40, width - leading - trailing - 2 * rowGap);
    return std::max(16, std::min(maxBubbleWidth, column) - 2 * bubblePaddingX);
}

ChatMessageView::Geometry ChatMessageView::computeGeometry(int width) const
{
    Geometry g;
    g.width = width;
    const bool assistant = isAssistant();
    const bool user = m_message.role == u"user"_s;
    const int leading = assistant ? avatarSize : avatarGap;
    const int trailing = user ? avatarSize : avatarGap;
    const int contentMax = contentMaxFor(width);

    // Laid out at the widest the bubble may be; a shorter text then gets a bubble as narrow as its lines.
    int markdownHeight = m_markdown->heightForWidth(contentMax);
    // Text that wraps fills the bubble; otherwise the bubble is as wide as its longest line.
    QTextDocument *document = m_markdown->document();
    // A long text fills the bubble; it is not searched block by block after each step.
    bool wraps = m_markdown->rendersInSteps();
    for (QTextBlock block = document->begin(); block.isValid() && !wraps; block = block.next())
        wraps = block.layout() && block.layout()->lineCount() > 1;
    const int ideal = wraps ? contentMax : static_cast<int>(std::ceil(document->idealWidth()));
    int contentWidth = std::clamp(ideal, 1, contentMax);
    // Thumbnails fill up to 350 points (small images are enlarged), bounded by the bubble.
    QList<QSize> thumbSizes;
    for (const Thumbnail &thumbnail : m_thumbnails) {
        if (thumbnail.failed)
            continue;
        const QSizeF natural = thumbnail.natural;
        const qreal side = std::min<qreal>(maxThumbnailSide, contentMax);
        const qreal scale = std::min(side / natural.width(), qreal(maxThumbnailSide) / natural.height());
        const QSize size(std::max(1, qRound(natural.width() * scale)), std::max(1, qRound(natural.height() * scale)));
        thumbSizes.append(size);
        contentWidth = std::max(contentWidth, size.width());
    }
    contentWidth = std::min(contentWidth, contentMax);
    if (contentWidth != contentMax)
        markdownHeight = m_markdown->heightForWidth(contentWidth);

    int y = bubblePaddingY;
    const int bubbleWidth = contentWidth + 2 * bubblePaddingX;
    const int bubbleX = assistant ? leading + rowGap : width - trailing - rowGap - bubbleWidth;
    g.markdown = QRect(bubbleX + bubblePaddingX, y, contentWidth, markdownHeight);
    y += markdownHeight;
    for (const QSize &size : thumbSizes) {
        y += bubbleSpacing + thumbnailTopPadding;
        g.thumbnails.append(QRect(bubbleX + bubblePaddingX, y, size.width(), size.height()));
        y += size.height();
    }
    y += bubblePaddingY;
    g.bubble = QRect(bubbleX, 0, bubbleWidth, y);
    const QSize timeSize = m_time->sizeHint();
    y += timeSpacing;
    g.time =
        QRect(assistant ? bubbleX : bubbleX + bubbleWidth - timeSize.width(), y, timeSize.width(), timeSize.height());
    y += timeSize.height();
    g.height = y;
    if (m_avatar) {
        const int x = assistant ? 0 : width - avatarSize;
        g.avatar = QRect(x, y - avatarBottomPadding - avatarSize, avatarSize, avatarSize);
    }
    return g;
}

int ChatMessageView::heightForWidth(int width) const
{
    if (m_measured.width != width)
        m_measured = computeGeometry(width);
    return m_measured.height;
}

QSize ChatMessageView::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : maxBubbleWidth + 2 * avatarGap;
    return {width, heightForWidth(width)};
}

QRect ChatMessageView::thumbnailRect(int index) const
{
    return m_geometry.thumbnails.value(index);
}

void ChatMessageView::applyGeometry()
{
    if (width() <= 0)
        return;
    if (m_measured.width != width())
        m_measured = computeGeometry(width());
    const Geometry old = std::exchange(m_geometry, m_measured);
    m_markdown->setGeometry(m_geometry.markdown);
    m_time->setGeometry(m_geometry.time);
    if (m_avatar)
        m_avatar->setGeometry(m_geometry.avatar);
    // A bubble that only grew or shrank at its bottom (a long reply filling in) is drawn again from above its
    // lower corners; any other change draws it again whole.
    const QRect &was = old.bubble;
    const QRect &now = m_geometry.bubble;
    if (was.topLeft() == now.topLeft() && was.width() == now.width() && old.thumbnails.isEmpty()
        && m_geometry.thumbnails.isEmpty()) {
        const int from = std::min(was.bottom(), now.bottom()) - bubbleRadius;
        update(QRect(0, from, width(), std::max(was.bottom(), now.bottom()) - from + 1));
    } else {
        update();
    }
}

void ChatMessageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyGeometry();
}

void ChatMessageView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        m_time->setText(timeText(m_message.timestamp, locale()));
}

void ChatMessageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(m_geometry.bubble), bubbleRadius, bubbleRadius);
    // Black at 0.15, a thin translucent material at 0.7, black at 0.05: the same for every role.
    painter.fillPath(bubble, Style::ChatColor::bubbleShade);
    painter.fillPath(bubble, Style::ChatColor::translucentMaterial);
    painter.fillPath(bubble, Style::ChatColor::bubbleTint);
    QColor themeBackground = m_markdown->theme().background;
    themeBackground.setAlphaF(themeBackgroundOpacity);
    painter.fillPath(bubble, themeBackground);
    // Geometry holds the shown thumbnails only, in order.
    qsizetype shown = 0;
    for (const Thumbnail &thumbnail : m_thumbnails) {
        if (thumbnail.failed)
            continue;
        if (shown >= m_geometry.thumbnails.size())
            break;
        const QRectF rect = m_geometry.thumbnails.at(shown++);
        QPainterPath clip;
        clip.addRoundedRect(rect, thumbnailRadius, thumbnailRadius);
        if (thumbnail.image.isNull()) {
            // Still decoding: its place, faintly.
            painter.fillPath(clip, Style::ChatColor::picturePending);
        } else {
            painter.save();
            painter.setClipPath(clip);
            painter.drawImage(rect, thumbnail.image);
            painter.restore();
        }
        painter.setPen(QPen(Style::ChatColor::pictureOutline, 1));
        painter.drawPath(clip);
    }
}
