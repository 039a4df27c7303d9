#pragma once

class Application;
class QWidget;

// Gives the windows of the core their views from the chat and setup layers, each built over the
// parts of `application` it needs: the popup with its desktop platform, the quick-actions panel,
// the settings form (with the setup flow's hand-over to the window manager) and the response
// views. `application` must outlive every window.
void installViews(Application &application);

// The first-run guide, when onboarding has not been completed yet; nullptr otherwise.
QWidget *showOnboardingIfNeeded(Application &application);
