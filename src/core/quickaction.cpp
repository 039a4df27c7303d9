/*
 * Maps each built-in quick action to its title and its fixed instruction through switch
 * statements, and implements ActionType, a variant holding either a built-in action or a custom
 * prompt. Lookup by title walks allCases and compares with rawValue, so rawValue is the one source
 * of titles, ids and hashes. composePrompt joins an instruction and the captured text with a blank
 * line, with separate rules for text actions, describe actions and custom prompts.
 */
#include "quickaction.h"

using namespace Qt::StringLiterals;

namespace QuickActions {

QString rawValue(QuickAction action)
{
    switch (action) {
    case QuickAction::summarize:
        return u"Summarize"_s;
    case QuickAction::keyPoints:
        return u"Key Points"_s;
    case QuickAction::simplify:
        return u"Simplify"_s;
    case QuickAction::translateToSpanish:
        return u"Translate to Spanish"_s;
    case QuickAction::describeImage:
        return u"Describe Image"_s;
    case QuickAction::describeVideo:
        return u"Describe Video"_s;
    }
    // Reached only by a value outside the enumerated cases.
    return QString();
}

QString prompt(QuickAction action)
{
    switch (action) {
    case QuickAction::summarize:
        return u"Summarize the following content concisely:"_s;
    case QuickAction::keyPoints:
        return u"Extract the key points from the following content as a bulleted list:"_s;
    case QuickAction::simplify:
        return u"Simplify the following text, making it easier to understand:"_s;
    case QuickAction::translateToSpanish:
        return u"Translate the following text into Spanish:"_s;
    case QuickAction::describeImage:
        return u"Describe the attached image in detail:"_s;
    case QuickAction::describeVideo:
        return u"Describe the key frames or content of the attached video:"_s;
    }
    return QString();
}

std::optional<QuickAction> fromRawValue(const QString &raw)
{
    // A linear scan of the six cases with exact comparison: "summarize" finds nothing, "Summarize"
    // finds summarize.
    for (QuickAction action : allCases()) {
        if (rawValue(action) == raw)
            return action;
    }
    return std::nullopt;
}

const QList<QuickAction> &allCases()
{
    static const QList<QuickAction> cases{QuickAction::summarize,     QuickAction::keyPoints,
                                          QuickAction::simplify,      QuickAction::translateToSpanish,
                                          QuickAction::describeImage, QuickAction::describeVideo};
    return cases;
}

bool appendsCapturedText(QuickAction action)
{
    return action != QuickAction::describeImage && action != QuickAction::describeVideo;
}

} // namespace QuickActions

size_t qHash(QuickAction action, size_t seed) noexcept
{
    // Distinct cases have distinct titles, so equal actions hash equally and different ones differ
    // by their titles.
    return qHash(QuickActions::rawValue(action), seed);
}

std::optional<QuickAction> ActionType::quickAction() const
{
    if (const auto *action = std::get_if<QuickAction>(&m_value))
        return *action;
    return std::nullopt;
}

QString ActionType::customPrompt() const
{
    if (const auto *prompt = std::get_if<QString>(&m_value))
        return *prompt;
    return QString();
}

QString ActionType::id() const
{
    if (const auto action = quickAction())
        return QuickActions::rawValue(*action);
    // A custom prompt "Fix grammar" gets the id "custom_Fix grammar"; two custom actions with the
    // same text share an id.
    return u"custom_"_s + customPrompt();
}

QString ActionType::title() const
{
    if (const auto action = quickAction())
        return QuickActions::rawValue(*action);
    return customPrompt();
}

QString ActionType::composePrompt(const QString &capturedText) const
{
    const auto action = quickAction();
    if (!action)
        return customPrompt() + u"\n\n"_s + capturedText;
    QString instruction = QuickActions::prompt(*action);
    // Summarize on "" gives the instruction alone; describeImage on "hello" also gives the
    // instruction alone.
    if (!QuickActions::appendsCapturedText(*action) || capturedText.isEmpty())
        return instruction;
    return instruction + u"\n\n"_s + capturedText;
}
