/*
 * Builds the Markdown texts that the chat benchmarks render, as UTF-8 byte arrays. The 5 KB reply
 * repeats one block holding a heading, a quote, an aligned table, nested task and ordered lists, a
 * fenced code block, bare links and a rule. The 1 MB reply and the emoji reply are both derived
 * from it.
 */
#pragma once

#include <QByteArray>

// A GitHub-flavoured reply of about 5 KB with every construct a reply uses.
inline QByteArray fiveKilobyteReply()
{
    // Static, so the block is built once per process and shared by every call.
    static const QByteArray block =
        "## Revised paragraph\n\n"
        "> The committee approved the proposal on **14 March**, but only after the budget was cut by 12 %.\n"
        "> Work starts in *April*; the first report is due in June.\n\n"
        "| # | Original | Revised | Why |\n|:-:|:---------|:--------|----:|\n"
        "| 1 | \"gave its approval to\" | \"approved\" | Shorter verb |\n"
        "| 2 | \"in the month of April\" | \"in *April*\" | Redundant words |\n"
        "| 3 | ~~\"very unique\"~~ | \"unique\" | \"Unique\" is absolute |\n"
        "| 4 | `12 percent` | `12 %` | House style |\n\n"
        "- [x] Fix the subject-verb agreement in sentence 2\n- [ ] Confirm the date with the secretary\n"
        "  - [ ] Annual report, p. 7\n\n"
        "1. Introduction - 112 words\n2. Proposal\n   1. Budget - 87 words\n   2. Timeline - 54 words\n"
        "      - Phase A: April-May\n\n"
        "```python\ndef words(text):\n    return len(text.split())\n```\n\n"
        "See https://www.plainlanguage.gov/guidelines/ or write to editor@example.com for the house style, "
        "and keep *emphasis*, **strong** and `code` in one sentence.\n\n---\n\n";
    QByteArray reply = "# Revision summary\n\nHere's a tightened version of your paragraph.\n\n";
    // Only whole blocks that keep the reply at or under 5,120 bytes are appended.
    while (reply.size() + block.size() <= 5 * 1024)
        reply += block;
    // The padding sentence is 35 bytes, so the reply ends between 5,120 and 5,154 bytes.
    while (reply.size() < 5 * 1024)
        reply += "More words in a closing paragraph. ";
    return reply;
}

// About 1 MB of the same reply.
inline QByteArray oneMegabyteReply()
{
    QByteArray reply;
    const QByteArray five = fiveKilobyteReply();
    // The blank line ends the unterminated padding paragraph, so each copy's heading starts a new
    // block; about 205 copies reach 1,048,576 bytes.
    while (reply.size() < 1024 * 1024)
        reply += five + "\n\n";
    return reply;
}

// The same reply with emoji in most paragraphs, list items and table cells: text that has to be shaped.
inline QByteArray fiveKilobyteReplyWithEmoji()
{
    QByteArray reply = fiveKilobyteReply();
    // Each replace changes every occurrence, including those in table cells and the code block, so
    // this reply is longer than 5 KB.
    reply.replace("approved", "approved \xe2\x9c\x85");
    reply.replace("April", "April \xf0\x9f\x8c\xb1");
    reply.replace("words", "words \xf0\x9f\x93\x9d");
    reply.replace("Shorter verb", "Shorter verb \xf0\x9f\x91\x8d");
    return reply;
}
