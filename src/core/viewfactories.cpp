/*
 * Supplies the fallback builders: each ignores its arguments and returns a new, empty, parentless
 * widget for the window to take over.
 */
#include "viewfactories.h"

#include <QWidget>

ViewFactories ViewFactories::placeholders()
{
    ViewFactories factories;
    factories.popup = [](AppState &) { return new QWidget; };
    factories.quickActions = [](AppState &, std::function<void()>) { return new QWidget; };
    factories.settings = [](AppState &, bool) { return new QWidget; };
    factories.response = [](const ResponseWindowContent &) { return new QWidget; };
    return factories;
}
