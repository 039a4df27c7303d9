#pragma once

#include <QUrl>

#include <optional>

namespace Markdown {

// The address a click on a reply's link hands to the desktop, or none when the link must not open.
// Only http, https and mailto links open. A mailto link loses every header that asks the mail program
// to attach a file ("attach", "attachment" and the like, in any case, also percent-encoded), so a
// reply cannot make a click send one of the user's files; the rest of the link stays as it is.
std::optional<QUrl> linkToOpen(const QUrl &url);

} // namespace Markdown
