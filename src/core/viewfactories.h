#pragma once

#include <functional>

class AppState;
class QWidget;
struct ResponseWindowContent;

// Builders of the views that the system's windows host. The chat and setup layers install theirs at
// start-up; until then each builds an empty placeholder widget. Each builder returns a new widget
// that the window takes over.
struct ViewFactories
{
    // The popup's chat view.
    std::function<QWidget *(AppState &appState)> popup;
    // The quick-actions view; it calls `onComplete` after an action succeeded and from its Close button.
    std::function<QWidget *(AppState &appState, std::function<void()> onComplete)> quickActions;
    // The settings form; `showOnlyApiSetup` selects the API-setup variant that ends the onboarding.
    std::function<QWidget *(AppState &appState, bool showOnlyApiSetup)> settings;
    // A response window's conversation, beginning with the reply in `content`.
    std::function<QWidget *(const ResponseWindowContent &content)> response;

    // Every builder set to one that returns an empty widget.
    static ViewFactories placeholders();
};
