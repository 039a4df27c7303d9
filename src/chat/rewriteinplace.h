#pragma once

#include <QString>

// The pieces of the rewrite in place that depend on nothing but their input.
namespace RewriteInPlace {

// Asks the model to keep tabs, commas and line breaks where they are.
const QString &tableStructureInstruction();
// Whether the captured text is treated as a table: it holds a tab, or a comma and a line
// break, or it comes from a spreadsheet application.
bool isTabular(const QString &capturedText, bool isSpreadsheet);
// The rewrite prompt for `instructions` over `capturedText`, with the table rule when `tabular`.
QString rewritePrompt(const QString &instructions, const QString &capturedText, bool tabular);
// The number of user-perceived characters of `text`.
int characterCount(const QString &text);
// The captured-text preview line's text: the first `length` characters of `text` and "...".
QString preview(const QString &text, int length);

} // namespace RewriteInPlace
