/*
 * Maps the two interaction modes to their display labels and back, and provides the popup's fixed
 * texts. `fromRawValue` searches `allCases` and compares each `rawValue`, so the label itself is
 * the mode's identity and any other string yields no mode. `attachmentNotice` words a notice for
 * each kind of captured clipboard content except none.
 */
#include "popupchatentry.h"

using namespace Qt::StringLiterals;

QList<InteractionMode> InteractionModes::allCases()
{
    return {InteractionMode::chat, InteractionMode::rewrite};
}

QString InteractionModes::rawValue(InteractionMode mode)
{
    switch (mode) {
    case InteractionMode::chat:
        return u"Chat"_s;
    case InteractionMode::rewrite:
        return u"Rewrite in Place"_s;
    }
    // Reached only for a value outside the enum's two cases.
    return QString();
}

std::optional<InteractionMode> InteractionModes::fromRawValue(const QString &raw)
{
    // The comparison is exact: "Chat" yields `chat`, but "chat" yields no mode.
    for (InteractionMode mode : allCases()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

const QString &PopupTexts::imageEditApologyMessage()
{
    // Built once, on the first call, and returned by reference on every call. It begins with the
    // assistant prefix, so it reads as an assistant entry.
    static const QString text =
        u"Assistant: I attempted to create a modified version of the image based on your request, but wasn't able "
        u"to generate a new image.\n"
        u"\n"
        u"Please try asking for the modification in a different way, such as:\n"
        u"\n"
        u"\"Create a version of this image with a blue background\"\n"
        u"\"Transform this image to have a more cartoon-like style\"\n"
        u"\"Make a similar image but with mountains in the background\"\n"
        u"\n"
        u"This often works better with more specific, descriptive instructions."_s;
    return text;
}

std::optional<QString> PopupTexts::attachmentNotice(ClipboardContentType type)
{
    switch (type) {
    case ClipboardContentType::url:
        return u"User attached a URL."_s;
    case ClipboardContentType::pdf:
        return u"User attached a PDF."_s;
    case ClipboardContentType::video:
        return u"User attached a Video."_s;
    case ClipboardContentType::image:
        return u"User attached an Image."_s;
    case ClipboardContentType::text:
        return u"User attached some Text."_s;
    // No content means no notice, so no entry is added for it.
    case ClipboardContentType::none:
        return std::nullopt;
    }
    return std::nullopt;
}
