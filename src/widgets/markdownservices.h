#pragma once

#include "remoteimageloader.h"

#include <QPointer>
#include <QUrl>

#include <functional>

// What a Markdown view reaches outside itself: the loader of the images its text names by address, and
// what opens a link the user clicks. The application holds the one loader of the process and hands both
// down to every view that shows Markdown; tests hand their own. A view keeps a copy.
struct MarkdownServices
{
    using LinkOpener = std::function<bool(const QUrl &)>;

    // Shared by the views, so one picture is fetched once. None (or gone): an image named by address
    // shows its alternative text.
    QPointer<RemoteImageLoader> images;
    // Called only with http, https and mailto addresses; returns whether the link was handed on.
    // Empty: a click opens nothing.
    LinkOpener openLink;

    // Hands `url` to the desktop's program for its scheme (the browser, the mail program).
    static bool openWithDesktop(const QUrl &url);
};
