#pragma once

// Connects the chat and setup views to the windows of the core: the views each window hosts, the
// setup flow's hand-over to the window manager, and the response windows of the quick actions.
void installViews();
