#pragma once

#include "quickactionsui.h"

#include <QAbstractButton>

#include <functional>

namespace QuickActionsUi {

// A painted button: an action row (built-in or custom), "Add Custom Prompt" or "Close". Its
// accessible name is its text.
class PanelButton final : public QAbstractButton
{
public:
    enum class Kind { actionRow, customRow, addPrompt, close };

    PanelButton(Kind kind, const QString &text, QWidget *parent = nullptr);

    // Called by the delete key and the context menu of a custom row.
    std::function<void()> onDelete;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_kind == Kind::actionRow; }
    int heightForWidth(int width) const override;

protected:
    bool hitButton(const QPoint &pos) const override { return cardRect().contains(pos); }
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    static constexpr int symbolSize() { return 18; }
    static constexpr int chevronSize() { return 12; }
    static constexpr int symbolSpacing = 8;

    // The width left for the title beside the chevron.
    static int titleWidth(int rowWidth)
    {
        return rowWidth - 2 * Style::Metrics::rowInset - chevronSize() - symbolSpacing;
    }

    ClampedLines customLines() const;
    // The painted card: the whole button, except for a custom row, whose card fits its text at the
    // top of the row's fixed slot, so the gap below it matches the spacing between other rows.
    QRect cardRect() const;
    void paintChevron(QPainter &painter, const QRect &card) const;

    Kind m_kind;
};

} // namespace QuickActionsUi
