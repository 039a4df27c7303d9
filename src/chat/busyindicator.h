#pragma once

#include <QTimer>
#include <QWidget>

namespace QuickActionsUi {

// The circular progress indicator of the status bar; it only animates while visible.
class BusyIndicator final : public QWidget
{
public:
    explicit BusyIndicator(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace QuickActionsUi
