#pragma once

#include "core/appstate.h"
#include "core/quickaction.h"
#include "core/responsewindows.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <set>

class AppSettings;
class RequestRunner;

// What a successful run hands on to be shown in a response window of its own: the window titled
// "Result: " + the action's title, the reply's Markdown and images, and the captured text the run
// was made on.
using QuickActionReply = ResponseWindowContent;

// The state and behaviour behind the quick-actions panel (QuickActionsView draws it): the context
// snapshot, which built-in actions fit it, the runs and their outcome, and the custom prompts.
// Lives on the main thread.
//
// A run goes to the `RequestRunner`, which opens a response window on its reply.
class QuickActionsModel final : public QObject
{
    Q_OBJECT
public:
    using OnComplete = std::function<void()>;

    // Texts longer than this many user-perceived characters are cut for the preview.
    static constexpr int contextPreviewLimit = 500;

    // `appState`, `settings` and `runner` must outlive the model; a reply that arrives after the
    // panel closed still opens its window. `onComplete` closes the panel; it is called after a
    // successful run and by the panel's Close button.
    QuickActionsModel(AppState &appState, AppSettings &settings, RequestRunner &runner, OnComplete onComplete,
                      QObject *parent = nullptr);
    ~QuickActionsModel() override;

    bool isProcessing() const { return m_isProcessing; }
    const std::optional<QString> &processingError() const { return m_processingError; }
    const QString &contextPreview() const { return m_contextPreview; }
    ClipboardContentType contextType() const { return m_contextType; }
    // What the capture left out and why, one line ("" when nothing was).
    const QString &captureNotice() const { return m_captureNotice; }
    bool showingAddPromptAlert() const { return m_showingAddPromptAlert; }
    void setShowingAddPromptAlert(bool showing);
    const QString &newPromptText() const { return m_newPromptText; }
    void setNewPromptText(const QString &text);
    const QStringList &customPrompts() const;
    AppSettings &settings() const { return m_settings; }

    // Takes the snapshot of the captured context shown by the panel: run each time it is shown.
    void setupContext();
    // setupContext on the next turn of the event loop, as the panel does when it appears.
    void scheduleSetupContext();

    bool isActionAvailable(QuickAction action) const;
    // The built-in actions that fit the context, in catalogue order.
    QList<ActionType> availableActions() const;

    // Starts a run of `action` on the context captured now and returns at once.
    void performAction(const ActionType &action);
    // Calls onComplete (the panel's Close button).
    void close();

    void showAddPromptAlert();
    // Appends newPromptText, trimmed, unless it is empty or saved already; clears the field.
    void addCustomPrompt();
    // Removes the custom prompts at these positions (positions outside the list are ignored).
    void deleteCustomPrompts(const std::set<int> &offsets);

    // The user-perceived character count of `text`, and `text` cut to `limit` such characters
    // followed by "..." when it has more.
    static QString truncatedPreview(const QString &text, int limit, int *characterCount = nullptr);

Q_SIGNALS:
    void contextChanged();
    void isProcessingChanged();
    void processingErrorChanged();
    void showingAddPromptAlertChanged();
    void newPromptTextChanged();
    // AppSettings' custom prompts changed.
    void customPromptsChanged();

private:
    void setIsProcessing(bool processing);
    void setProcessingError(const std::optional<QString> &error);

    AppState &m_appState;
    AppSettings &m_settings;
    RequestRunner &m_runner;
    OnComplete m_onComplete;

    bool m_isProcessing = false;
    std::optional<QString> m_processingError;
    QString m_contextPreview;
    QString m_captureNotice;
    ClipboardContentType m_contextType = ClipboardContentType::none;
    bool m_showingAddPromptAlert = false;
    QString m_newPromptText;
};
