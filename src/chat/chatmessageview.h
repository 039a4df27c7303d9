#pragma once

#include "core/chatmessage.h"

#include "widgets/markdownservices.h"

#include <QImage>
#include <QLocale>
#include <QWidget>

class MarkdownView;
class QLabel;

// One message of a reply conversation: a bubble with its Markdown and image thumbnails, the speaker's
// avatar at the bottom of its side, and the time under the bubble. Shows data only.
class ChatMessageView final : public QWidget
{
    Q_OBJECT
public:
    // Room on the side without an avatar.
    static constexpr int avatarGap = 30;
    static constexpr int rowGap = 8;
    static constexpr int maxBubbleWidth = 550;
    static constexpr int maxThumbnailSide = 350;
    static constexpr int bubbleRadius = 15;
    static constexpr int bubblePaddingX = 12;
    static constexpr int bubblePaddingY = 10;
    static constexpr int bubbleSpacing = 8;
    static constexpr int timeSpacing = 4;
    static constexpr int avatarSize = 22;
    static constexpr int avatarBottomPadding = 5;
    static constexpr int thumbnailTopPadding = 5;
    static constexpr int thumbnailRadius = 8;

    // `rowWidth`, when known, lets the text be laid out once, at the width it will have. The text's remote
    // images and links go through `markdown`.
    ChatMessageView(const ChatMessage &message, const MarkdownServices &markdown, qreal fontSize,
                    QWidget *parent = nullptr, int rowWidth = 0);
    ~ChatMessageView() override;

    const ChatMessage &message() const { return m_message; }
    void setFontSize(qreal fontSize);
    qreal fontSize() const { return m_fontSize; }

    bool isAssistant() const;
    // The time of a message as the locale writes hours and minutes (3:07 PM or 15:07).
    static QString timeText(const QDateTime &timestamp, const QLocale &locale);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The pieces, for tests and accessibility.
    MarkdownView *markdownView() const { return m_markdown; }
    QLabel *avatar() const { return m_avatar; }
    QLabel *timeLabel() const { return m_time; }
    int thumbnailCount() const;
    bool thumbnailsDecoded() const;
    QRect thumbnailRect(int index) const;
    QRect bubbleRect() const { return m_geometry.bubble; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Geometry
    {
        int width = -1;
        QRect avatar;
        QRect bubble;
        QRect markdown;
        QList<QRect> thumbnails;
        QRect time;
        int height = 0;
    };
    Geometry computeGeometry(int width) const;
    // The widest the Markdown may be in a row of this width.
    int contentMaxFor(int width) const;
    void applyGeometry();

    ChatMessage m_message;
    qreal m_fontSize;
    MarkdownView *m_markdown = nullptr;
    QLabel *m_avatar = nullptr;
    QLabel *m_time = nullptr;
    // Decoded once per build of the row, apart from the main thread; undecodable images are left out. Its
    // size comes from the image's header, so the row has its final height before the pixels arrive.
    struct Thumbnail
    {
        QSize natural;
        QImage image; // null until decoded
        bool failed = false;
    };
    QList<Thumbnail> m_thumbnails;
    void decodeThumbnail(qsizetype index, const QByteArray &bytes);
    Geometry m_geometry;
    mutable Geometry m_measured;
};
