#pragma once

#include <QWidget>

namespace QuickActionsUi {

// Text cut to a number of lines, the last one ending in an ellipsis when more would follow.
class ClampedText final : public QWidget
{
public:
    ClampedText(const QString &text, int maxLines, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override { return {40, heightForWidth(40)}; }
    void setMaxLines(int maxLines);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_maxLines;
};

} // namespace QuickActionsUi
