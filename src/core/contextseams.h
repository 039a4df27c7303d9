#pragma once

#include "desktop/runningapplication.h"

#include <QCoro/QCoroTask>

#include <optional>

class AppState;

// How opening a window captures the context of the application the user came from. The capture
// layer provides the real one (AppState's capture of the clipboard and the selection); the default
// below only clears the context.
class ContextCapturer
{
public:
    virtual ~ContextCapturer();
    // Captures the frontmost application's context into the shared state. May keep the event loop
    // running while it waits for the clipboard.
    virtual QCoro::Task<> captureSelectionContext() = 0;
    // True while a capture or a simulated paste is running anywhere; no tap action starts then.
    virtual bool isBusy() const = 0;
};

// Clears the captured context (no previous application, no text, images or videos, type none),
// printing nothing.
class ClearingContextCapturer final : public ContextCapturer
{
public:
    explicit ClearingContextCapturer(AppState &appState);
    QCoro::Task<> captureSelectionContext() override;
    bool isBusy() const override { return false; }

private:
    AppState &m_appState;
};

// Which application is in front. The desktop layer provides the real one (the workspace's active
// window); the default knows of none.
class FrontmostApplicationSource
{
public:
    virtual ~FrontmostApplicationSource();
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
};

class NoFrontmostApplication final : public FrontmostApplicationSource
{
public:
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
};

// The desktop's capture: AppState's capture of the clipboard and the selection, busy while the
// simulated copy or paste runs.
class AppStateContextCapturer final : public ContextCapturer
{
public:
    explicit AppStateContextCapturer(AppState &appState);
    QCoro::Task<> captureSelectionContext() override;
    bool isBusy() const override;

private:
    AppState &m_appState;
};

// The workspace's active window.
class WorkspaceFrontmostApplication final : public FrontmostApplicationSource
{
public:
    explicit WorkspaceFrontmostApplication(AppState &appState);
    std::optional<RunningApplication> frontmostApplication() const override;

private:
    AppState &m_appState;
};

// Clears the context fields of `appState` without printing.
void clearSelectionContext(AppState &appState);
