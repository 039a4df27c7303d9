#pragma once

#include "popupplatform.h"

#include <QPointer>

class AccessibilityHelper;
class AppState;
class ContextCapturer;
class Platform;
class ResponseWindows;
class QWidget;

// The popup's view of the real desktop: the session's workspace and clipboard, the simulated copy
// and paste, the capturer's reading of the clipboard, and the application's response windows.
// One instance serves every popup of the run.
class DesktopPopupPlatform final : public PopupPlatform
{
    Q_OBJECT
public:
    // Every reference must outlive this platform.
    DesktopPopupPlatform(AppState &appState, Platform &platform, AccessibilityHelper &helper, ContextCapturer &capturer,
                         ResponseWindows &responseWindows, QObject *parent = nullptr);
    ~DesktopPopupPlatform() override;

    // The popup brought back to the front after a rewrite.
    void setPopupView(QWidget *view);
    // Makes `view` the popup brought back to the front whenever it is shown: popups are built ahead,
    // hidden, so the newest one is not always the one on screen.
    void followPopupView(QWidget *view);

    std::optional<RunningApplication> frontmostApplication() const override;
    bool isOwnApplication(const RunningApplication &application) const override;
    bool isTerminated(const RunningApplication &application) const override;
    bool isSpreadsheetApp(const RunningApplication &application) const override;
    void activate(const RunningApplication &application) override;
    void activateOwnApplication() override;
    QCoro::Task<std::optional<QString>> copySelectedText() override;
    QCoro::Task<void> pasteText(QString text) override;
    void setClipboardText(const QString &text) override;
    void clearClipboard() override;
    QCoro::Task<void> refreshFromClipboard() override;
    void openResponseWindow(const QString &title, const QString &text, const QString &selectedText,
                            const QList<QByteArray> &images) override;
    QCoro::Task<void> wait(std::chrono::milliseconds duration) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppState &m_appState;
    Platform &m_platform;
    AccessibilityHelper &m_helper;
    ContextCapturer &m_capturer;
    ResponseWindows &m_responseWindows;
    QPointer<QWidget> m_popupView;
};
