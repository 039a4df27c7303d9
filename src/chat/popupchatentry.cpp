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
    return QString();
}

std::optional<InteractionMode> InteractionModes::fromRawValue(const QString &raw)
{
    for (InteractionMode mode : allCases()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

bool PopupTexts::containsImageEditPhrase(const QString &text)
{
    const QString lowered = text.toLower();
    for (const QString &phrase : imageEditKeywords()) {
        if (lowered.contains(phrase))
            return true;
    }
    return false;
}

const QStringList &PopupTexts::imageEditKeywords()
{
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

QString PopupTexts::imageEditPrompt(const QString &userText)
{
    return u"I've attached an image and I'd like you to create a new version with these changes: "_s + userText
        + u"\n\nPlease use the attached image as a reference and create a new image that incorporates these "
          u"modifications.\nThe new image should maintain the overall essence of the original but with the "
          u"requested changes applied."_s;
}

const QString &PopupTexts::imageEditSystemInstruction()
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

const QString &PopupTexts::imageEditApologyMessage()
{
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
    case ClipboardContentType::none:
        return std::nullopt;
    }
    return std::nullopt;
}
