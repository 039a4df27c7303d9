/*
 * Walks grapheme boundaries forward, recording each as a counted character's end, up to the limit.
 */
#include "graphemes.h"

#include <QTextBoundaryFinder>

GraphemePrefix graphemePrefix(const QString &text, qsizetype limit)
{
    GraphemePrefix prefix;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (prefix.count < limit) {
        const qsizetype next = finder.toNextBoundary();
        // -1 means no boundary remains; empty text counts zero.
        if (next <= 0)
            break;
        ++prefix.count;
        prefix.end = next;
    }
    return prefix;
}
