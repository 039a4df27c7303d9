#pragma once

#include "popupplatform.h"

#include <QPointer>

#include <functional>

class AppState;
class QWidget;

// The popup's view of the real desktop: the session's workspace and clipboard, AppState's
// simulated copy and paste and clipboard capture, and response windows through the opener that
// the application installs. One instance serves every popup of the run.
class DesktopPopupPlatform final : public PopupPlatform
{
    Q_OBJECT
public:
    // Builds a response view over a new view model (general writing option, "" as input text,
    // top inset 0) from the reply, hosts it in a ResponseWindow titled `title` and registers that
    // with the window manager, which shows it.
    using ResponseWindowOpener = std::function<void(const QString &title, const QString &text,
                                                    const QString &selectedText, const QList<QByteArray> &images)>;
    static void setResponseWindowOpener(ResponseWindowOpener opener);

    explicit DesktopPopupPlatform(AppState &appState, QObject *parent = nullptr);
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
    QPointer<QWidget> m_popupView;
};

// Builds a popup view over `appState` for the popup window; the desktop platform behind it is
// made on first use and lives for the whole run.
QWidget *createPopupView(AppState &appState);
