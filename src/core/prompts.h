#pragma once

#include "chatmessage.h"

#include <QList>
#include <QString>
#include <QStringList>

// The texts sent to the language model around the user's words, for every kind of request. The
// quick actions' instructions are in their catalogue (quickaction.h).
namespace Prompts {

// Between the captured text and the user's message in a chat prompt.
inline const QString userSaysSeparator = QStringLiteral("\n\nUser says: ");
// The prompt of a chat message: the captured context and the new question (not the conversation).
QString chatPrompt(const QString &context, const QString &question);

// Phrases that, while the popup holds an image it generated, turn a message into a request to
// change that image. Tested in this order, as plain substrings of the lower-cased message.
const QStringList &imageEditKeywords();
// Whether `text` contains one of those phrases.
bool containsImageEditPhrase(const QString &text);
// The prompt of an image-edit request around the user's text.
QString imageEditPrompt(const QString &userText);
const QString &imageEditSystemInstruction();

// Asks the model to keep tabs, commas and line breaks where they are.
const QString &tableStructureInstruction();
// Whether the captured text is treated as a table: it holds a tab, or a comma and a line
// break, or it comes from a spreadsheet application.
bool isTabular(const QString &capturedText, bool isSpreadsheet);
// The rewrite prompt for `instructions` over `capturedText`, with the table rule when `tabular`.
QString rewritePrompt(const QString &instructions, const QString &capturedText, bool tabular);

// The system prompts of a response window's follow-up questions.
QString generalFollowUpSystemPrompt();
QString codingFollowUpSystemPrompt();
// Between two messages of a transcript.
QString transcriptSeparator();
// "Assistant: …\n\nUser: …": each message's role with a capital first letter, a colon and its content.
QString transcript(const QList<ChatMessage> &messages);

} // namespace Prompts
