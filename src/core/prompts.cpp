/*
 * Builds the strings sent to the language model: chat, image-edit, rewrite and follow-up prompts,
 * and a written-out conversation. Each is plain concatenation over fixed texts. The keyword list
 * and the two instruction texts are function-local statics, built once on first call and returned
 * by reference. containsImageEditPhrase lower-cases the message once and walks the keyword list,
 * stopping at the first substring hit.
 */
#include "prompts.h"

using namespace Qt::StringLiterals;

QString Prompts::chatPrompt(const QString &context, const QString &question)
{
    // With context "abc" and question "hi" this gives "abc\n\nUser says: hi"; an empty context
    // leaves the prompt starting with the separator.
    return context + userSaysSeparator + question;
}

bool Prompts::containsImageEditPhrase(const QString &text)
{
    // Only the message is lower-cased; the keywords are written in lower case, so "Please EDIT IT"
    // matches "edit it". Matching is by substring, so "brighten" also matches "brightened".
    const QString lowered = text.toLower();
    for (const QString &phrase : imageEditKeywords()) {
        if (lowered.contains(phrase))
            return true;
    }
    return false;
}

const QStringList &Prompts::imageEditKeywords()
{
    // Order changes only which phrase stops the scan, not the answer of containsImageEditPhrase.
    static const QStringList keywords{
        u"edit this image"_s,
        u"modify the image"_s,
        u"change the image"_s,
        u"update the image"_s,
        u"adjust the image"_s,
        u"can you change the"_s,
        u"make the image"_s,
        u"alter the image"_s,
        u"transform the image"_s,
        u"update this"_s,
        u"edit the picture"_s,
        u"change the color"_s,
        u"add to the image"_s,
        u"remove from the image"_s,
        u"modify this"_s,
        u"edit it"_s,
        u"change it"_s,
        u"update it"_s,
        u"make it more"_s,
        u"make it less"_s,
        u"make it look"_s,
        u"turn it into"_s,
        u"convert the image"_s,
        u"apply a filter"_s,
        u"add effect"_s,
        u"add a filter"_s,
        u"enhance the image"_s,
        u"crop the image"_s,
        u"resize the image"_s,
        u"rotate the image"_s,
        u"flip the image"_s,
        u"add text to the image"_s,
        u"apply sepia"_s,
        u"make it black and white"_s,
        u"add border"_s,
        u"add frame"_s,
        u"add a background"_s,
        u"remove the background"_s,
        u"change the background"_s,
        u"brighten"_s,
        u"darken"_s,
        u"increase contrast"_s,
        u"decrease contrast"_s,
        u"add saturation"_s,
        u"remove saturation"_s,
        u"make it warmer"_s,
        u"make it cooler"_s,
        u"add shadows"_s,
        u"remove shadows"_s,
        u"can you make"_s,
        u"please edit"_s,
        u"create a version"_s,
        u"create a new version"_s,
        u"new version"_s,
        u"similar to this"_s,
        u"based on this"_s,
        u"like this one"_s,
        u"use this image"_s,
        u"using this image"_s,
        u"from this image"_s,
    };
    return keywords;
}

QString Prompts::imageEditPrompt(const QString &userText)
{
    // The user's words sit between the fixed opening and the closing request; nothing in them is
    // escaped or changed.
    return u"I've attached an image and I'd like you to create a new version with these changes: "_s + userText
        + u"\n\nPlease use the attached image as a reference and create a new image that incorporates these "
          u"modifications.\nThe new image should maintain the overall essence of the original but with the "
          u"requested changes applied."_s;
}

const QString &Prompts::imageEditSystemInstruction()
{
    static const QString text =
        u"You are an AI that can generate new images based on reference images. The user has attached an image "
        u"and wants you to create a new version with specific changes.\n"
        u"When you receive an image along with a request for modifications:\n"
        u"1. Examine the attached image carefully\n"
        u"2. Create a NEW image that incorporates the requested changes \n"
        u"3. Return the newly generated image\n"
        u"\n"
        u"Your strength is in generating images based on examples and descriptions."_s;
    return text;
}

const QString &Prompts::tableStructureInstruction()
{
    static const QString text =
        u"Important: Preserve the table structure exactly. Maintain all tabs, commas, and line breaks in their "
        u"original positions. If this is spreadsheet data, ensure each cell's content is modified while keeping "
        u"the overall format intact."_s;
    return text;
}

bool Prompts::isTabular(const QString &capturedText, bool isSpreadsheet)
{
    // "a,b\nc,d" counts as a table, "a, b" on one line does not unless it comes from a
    // spreadsheet, and any tab is enough.
    return capturedText.contains(u'\t') || isSpreadsheet
        || (capturedText.contains(u',') && capturedText.contains(u'\n'));
}

QString Prompts::rewritePrompt(const QString &instructions, const QString &capturedText, bool tabular)
{
    // Without the table rule the empty string leaves two blank-line separators in a row, so the
    // instructions follow four line breaks after the first sentence.
    return u"Follow instructions of the user (return only the rewritten text, no disclaimers).\n\n"_s
        + (tabular ? tableStructureInstruction() : QString()) + u"\n\nInstructions: "_s + instructions
        + u"\n\nOriginal Text:\n"_s + capturedText;
}

QString Prompts::generalFollowUpSystemPrompt()
{
    return u"You are a helpful assistant. Respond to the user's question or instruction thoughtfully and "
           u"comprehensively.\nIf the question is unclear, ask for clarification. Use Markdown formatting when "
           u"appropriate."_s;
}

QString Prompts::codingFollowUpSystemPrompt()
{
    return u"You are a coding assistant. Based on the user's instructions and provided code context, generate or "
           u"rewrite code to implement the desired functionality. Output ONLY the code with no additional comments "
           u"or explanations. If the input is completely incompatible (e.g., totally random gibberish), output "
           u"\"ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST\"."_s;
}

QString Prompts::transcriptSeparator()
{
    return u"\n\n"_s;
}

QString Prompts::transcript(const QList<ChatMessage> &messages)
{
    QStringList lines;
    lines.reserve(messages.size());
    for (const ChatMessage &message : messages) {
        // Only the first character is raised, so "assistant" becomes "Assistant"; an empty role
        // stays empty and the line starts with ": ".
        QString role = message.role;
        if (!role.isEmpty())
            role[0] = role[0].toUpper();
        lines.append(role + u": "_s + message.content);
    }
    // An empty list gives "", one message gives its line with no separator.
    return lines.join(transcriptSeparator());
}
