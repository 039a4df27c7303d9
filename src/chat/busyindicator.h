#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QVariantAnimation;

// The one sign that a request runs: an arc spinning over a faint ring, with an optional caption to
// its right. It only animates while visible. Without a caption it keeps the size of its ring; with
// one it takes the size its parent gives and draws ring and caption at the left of its contents
// rect, centred from top to bottom.
class BusyIndicator final : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        int side;    // of the square the ring is drawn in
        qreal inset; // from that square's edge to the middle of the ring's line
        qreal lineWidth;
        QColor track; // the whole ring
        QColor arc;   // the spinning part, and the caption
    };
    // Text shown right of the ring, in the arc's colour; it is the indicator's accessible name too.
    struct Caption
    {
        QString text;
        int pixelSize;
        int gap; // between the ring's square and the text
    };

    // The ring alone, named "Processing".
    explicit BusyIndicator(const Look &look, QWidget *parent = nullptr);
    BusyIndicator(const Look &look, Caption caption, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QFont captionFont() const;

    const Look m_look;
    const Caption m_caption;
    QVariantAnimation *m_spin = nullptr;
    qreal m_angle = 0;
};
