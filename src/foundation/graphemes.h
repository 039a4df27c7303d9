#pragma once

#include <QString>

#include <limits>

// Characters as the user counts them: a base letter with its combining marks, or an emoji
// sequence, is one.
struct GraphemePrefix
{
    qsizetype count = 0; // characters counted
    qsizetype end = 0;   // where the last counted one ends in the text
    // Whether the text goes on past the counted characters.
    bool cutsShort(const QString &text) const { return end < text.size(); }
};

// The first `limit` user-perceived characters of `text` (all of them when it has fewer). Walks at
// most `limit` boundaries, so a text of megabytes costs no more than a short one.
GraphemePrefix graphemePrefix(const QString &text, qsizetype limit = std::numeric_limits<qsizetype>::max());
