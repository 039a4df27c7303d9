#pragma once

#include "chat/quickactionsmodel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppSettings;
class AppState;
class BusyIndicator;
class ResponseWindows;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace QuickActionsUi {
class AddPromptDialog;
class PanelButton;
} // namespace QuickActionsUi

// The quick-actions panel: a preview of the captured context, the built-in actions that fit it,
// the user's custom prompts with their editor, and a bottom bar with progress or error and
// "Close". It draws its own rounded background, so it suits a frameless translucent window.
//
// Sizes: the window that hosts it opens at 350 × 250 and may be resized between 300 × 200 and
// 600 × 400 (less its own frame), while the panel's content is laid out for 400 × 350. The panel
// therefore stays usable down to 280 × 160: the bottom bar (status and "Close") always shows, and
// everything above it scrolls, so every control stays reachable at any size the window allows.
class QuickActionsView final : public QWidget
{
    Q_OBJECT
public:
    // The size the panel's content is laid out for, and the smallest size it stays usable at.
    static constexpr QSize preferredSize{400, 350};
    static constexpr QSize minimumPanelSize{280, 160};

    // The panel of a QuickActionsModel over these; `onComplete` closes the hosting window.
    QuickActionsView(AppState &appState, AppSettings &settings, ResponseWindows &responseWindows,
                     std::function<void()> onComplete, QWidget *parent = nullptr);
    ~QuickActionsView() override;

    QuickActionsModel &model() { return *m_model; }
    QSize sizeHint() const override { return preferredSize; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // How many lines of captured text the preview shows at the panel's present height.
    int previewLines() const;
    void buildUi();
    void rebuildContextPreview();
    void rebuildStandardActions();
    void rebuildCustomActions();
    void updateStatus();
    void updateEnabled();
    // Tab goes through the actions top to bottom, then Add Custom Prompt and Close.
    void updateTabOrder();
    void syncAddPromptDialog();

    QuickActionsModel *m_model;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_contextSection = nullptr;
    QVBoxLayout *m_contextLayout = nullptr;
    QWidget *m_standardSection = nullptr;
    QVBoxLayout *m_standardRows = nullptr;
    QWidget *m_customList = nullptr;
    QVBoxLayout *m_customRows = nullptr;
    QLabel *m_noCustomActions = nullptr;
    QuickActionsUi::PanelButton *m_addButton = nullptr;
    QWidget *m_progressRow = nullptr;
    BusyIndicator *m_busyIndicator = nullptr;
    QLabel *m_errorLabel = nullptr;
    // Says which stored custom prompts the panel leaves out.
    QLabel *m_customNotice = nullptr;
    QuickActionsUi::PanelButton *m_closeButton = nullptr;
    QList<QuickActionsUi::PanelButton *> m_actionButtons;
    QPointer<QuickActionsUi::AddPromptDialog> m_addPromptDialog;
};
