#pragma once

#include "floatingwindow.h"

#include <functional>

// The floating quick-actions panel, opened by a triple tap of the left Shift key. Its view gets a
// completion callback that closes the panel.
class QuickActionsWindow final : public FloatingWindow
{
    Q_OBJECT
public:
    static constexpr QSize defaultContentSize{350, 250};
    static constexpr QSize minimumContentSize{300, 200};
    static constexpr QSize maximumContentSize{600, 400};

    // Builds the hosted view, handing it `closeOnComplete()`. The window owns the view and is built
    // but not shown.
    using ContentFactory = std::function<QWidget *(std::function<void()> onComplete)>;
    explicit QuickActionsWindow(const ContentFactory &makeContent);

    // Closes this window when called, or does nothing once the window is gone.
    std::function<void()> closeOnComplete();

    void cleanup() override;

protected:
    void aboutToClose() override;
};
