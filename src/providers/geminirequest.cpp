/*
 * Builds the pieces of a generateContent request: the merged prompt, a keyword-based choice among
 * the plain, generation and edit forms, the request address, and the JSON body. chooseForm calls
 * isWebRequest first, so a prompt about the web stays plain. Edit words count only when images are
 * attached, and generation phrases are tried after them. buildBody writes the JSON by hand through
 * JsonBody. Every form opens the same contents/parts array, but only the generation and edit forms
 * append a generationConfig.
 */
#include "geminirequest.h"

#include "jsonbody.h"

using namespace Qt::StringLiterals;

namespace GeminiRequest {

QString mergedPrompt(const std::optional<QString> &systemPrompt, const QString &userPrompt)
{
    // With system prompt "Be brief" and user prompt "Hi" the result is "Be brief\n\nHi". An absent
    // system prompt returns the user's words unchanged, while an empty one still prepends the
    // blank line.
    return systemPrompt ? *systemPrompt + u"\n\n"_s + userPrompt : userPrompt;
}

bool isWebRequest(const QString &prompt, const QString &userPrompt)
{
    // All tests on the prompt are lowercase substring matches, so "Describe the opposite view"
    // counts as a web request because it contains "site".
    const QString lowered = prompt.toLower();
    static const QStringList addressParts{u"http://"_s, u"https://"_s, u"www."_s};
    static const QStringList openings{u"summarize this webpage"_s, u"summarize this article"_s,
                                      u"analyze this webpage"_s, u"analyze this url"_s};
    static const QStringList webWords{u"webpage"_s, u"website"_s, u"web page"_s, u"web site"_s, u"url"_s,
                                      u"link"_s,    u"site"_s,    u"article"_s,  u"blog"_s,     u"web address"_s};
    for (const QString &part : addressParts)
        if (lowered.contains(part))
            return true;
    for (const QString &opening : openings)
        if (lowered.startsWith(opening))
            return true;
    for (const QString &word : webWords)
        if (lowered.contains(word))
            return true;
    return userPrompt.startsWith(u"http"_s) || userPrompt.contains(u"://"_s)
        || userPrompt.toLower().startsWith(u"www."_s);
}

const QStringList &generationPhrases()
{
    // Entries are matched as substrings of the lowercased prompt, so "draw" also fires on "drawer"
    // and "design" on "designated".
    static const QStringList phrases{u"create an image"_s,
                                     u"generate an image"_s,
                                     u"draw"_s,
                                     u"create a picture"_s,
                                     u"make an image"_s,
                                     u"generate a picture"_s,
                                     u"create a diagram"_s,
                                     u"show me an image"_s,
                                     u"can you create an image"_s,
                                     u"can you draw"_s,
                                     u"can you generate an image"_s,
                                     u"visualize"_s,
                                     u"create a visual"_s,
                                     u"make a picture"_s,
                                     u"create a photo"_s,
                                     u"illustrate"_s,
                                     u"render"_s,
                                     u"design"_s,
                                     u"can you show me"_s,
                                     u"picture of"_s,
                                     u"edit the image"_s,
                                     u"modify the image"_s,
                                     u"change the image"_s,
                                     u"transform the image"_s,
                                     u"apply"_s,
                                     u"similar to this image"_s,
                                     u"based on this image"_s};
    return phrases;
}

const QStringList &editWords()
{
    static const QStringList words{u"edit"_s,  u"modify"_s,  u"change"_s,          u"transform"_s,
                                   u"apply"_s, u"make it"_s, u"similar to this"_s, u"based on this"_s};
    return words;
}

Form chooseForm(const QString &prompt, const QString &userPrompt, bool hasImages)
{
    if (isWebRequest(prompt, userPrompt))
        return Form::Plain;
    const QString lowered = prompt.toLower();
    const auto containsAny = [&lowered](const QStringList &list) {
        for (const QString &entry : list)
            if (lowered.contains(entry))
                return true;
        return false;
    };
    // "change the image" with images attached gives Edit. Without images it reaches the generation
    // phrases, which list it too, and gives Generation.
    if (hasImages && containsAny(editWords()))
        return Form::Edit;
    if (containsAny(generationPhrases()))
        return Form::Generation;
    return Form::Plain;
}

QString urlText(const QString &baseUrl, const QString &modelName, const QString &apiKey)
{
    // The key is appended to the query as given, without percent-encoding. A baseUrl ending in "/"
    // yields a double slash before "v1beta".
    return baseUrl + u"/v1beta/models/"_s + modelName + u":generateContent?key="_s + apiKey;
}

namespace {

void inlinePart(JsonBody &body, QByteArrayView mimeType, const QByteArray &bytes)
{
    // The MIME type is written raw and unescaped, so only literal tokens such as "image/jpeg"
    // belong here.
    body.raw(R"({"inline_data":{"mime_type":")").raw(mimeType).raw(R"(","data":)").base64(bytes).raw("}}");
}

void textPart(JsonBody &body, const QString &text)
{
    body.raw(R"({"text":)").string(text).raw("}");
}

void imageParts(JsonBody &body, const QList<QByteArray> &images, bool &first)
{
    // `first` belongs to the caller, so a comma separates each image from whatever part came
    // before it. Every image is labelled JPEG whatever its bytes are.
    for (const QByteArray &image : images) {
        if (!first)
            body.raw(",");
        first = false;
        inlinePart(body, "image/jpeg", image);
    }
}

} // namespace

QByteArray buildBody(Form form, const QString &prompt, const QList<QByteArray> &images, const QList<QByteArray> &videos)
{
    JsonBody body;
    bool first = true;
    switch (form) {
    case Form::Plain:
        body.raw(R"({"contents":[{"parts":[)");
        textPart(body, prompt);
        // The text part is already written, so each image and video after it takes a leading
        // comma.
        first = false;
        imageParts(body, images, first);
        for (const QByteArray &video : videos) {
            body.raw(",");
            inlinePart(body, "video/mp4", video);
        }
        // The plain body closes and returns here, with no role and no generationConfig.
        body.raw("]}]}");
        return body.build();
    case Form::Generation:
        body.raw(R"({"contents":[{"parts":[)");
        textPart(body,
                 u"Generate an image based on this description: "_s + prompt
                     + u"\nCreate a high-quality, detailed image directly in your response."
                       u"\nYour response should include the generated image along with any descriptive text."
                       u"\nThe image should be clear, high-resolution, and accurately represent the request."_s);
        first = false;
        imageParts(body, images, first);
        break;
    case Form::Edit:
        body.raw(R"({"contents":[{"parts":[)");
        // In the edit form the images come first. With none attached, `first` stays true and the
        // text part opens the array without a comma. Videos are not sent in this form.
        imageParts(body, images, first);
        if (!first)
            body.raw(",");
        textPart(body,
                 u"I have attached an existing image. Please create a new version of this image with the "
                 u"following changes:\n"_s
                     + prompt
                     + u"\n\nGenerate a completely new image incorporating these changes, using the attached "
                       u"image as reference.\nCreate a high-quality, detailed image in your response."_s);
        break;
    }
    // Both image forms mark the content as the user's and ask for TEXT and IMAGE output, with
    // temperature 1.0, topP 0.95, topK 64 and at most 8192 output tokens.
    body.raw(R"(],"role":"user"}],"generationConfig":{"temperature":1.0,"topP":0.95,"topK":64,)"
             R"("maxOutputTokens":8192,"response_modalities":["TEXT","IMAGE"]}})");
    return body.build();
}

} // namespace GeminiRequest
