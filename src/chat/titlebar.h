#pragma once

#include <QWidget>

namespace QuickActionsUi {

// The bottom title bar: a faint dark band whose lower corners follow the panel's rounding.
class TitleBar final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace QuickActionsUi
