#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The pieces of a generateContent request, as pure functions of the call's arguments.
namespace GeminiRequest {

enum class Form { Plain, Generation, Edit };

// The system instruction and the user's words merged into the one prompt that is sent.
QString mergedPrompt(const std::optional<QString> &systemPrompt, const QString &userPrompt);

// A prompt about a web page or address keeps the plain form whatever else it says.
bool isWebRequest(const QString &prompt, const QString &userPrompt);
Form chooseForm(const QString &prompt, const QString &userPrompt, bool hasImages);

const QStringList &generationPhrases();
const QStringList &editWords();

// The request address, key included: it must never be printed.
QString urlText(const QString &baseUrl, const QString &modelName, const QString &apiKey);

// The JSON body of the chosen form; videos are sent only in the plain form.
QByteArray buildBody(Form form, const QString &prompt, const QList<QByteArray> &images,
                     const QList<QByteArray> &videos);

} // namespace GeminiRequest
