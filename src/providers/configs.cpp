/*
 * Maps each GeminiModel case to the identifier kept in the settings, and back again. fromRawValue
 * walks allCases and compares each string exactly, so an unknown string gives nothing.
 */
#include "configs.h"

using namespace Qt::StringLiterals;

namespace GeminiModels {

QString rawValue(GeminiModel model)
{
    switch (model) {
    case GeminiModel::twoproExp:
        return u"gemini-2.0-pro-exp-02-05"_s;
    case GeminiModel::twoflashThinking:
        return u"gemini-2.0-flash-thinking-exp-01-21"_s;
    case GeminiModel::twoflashnew:
        return u"gemini-2.0-flash"_s;
    case GeminiModel::twoflash:
        return u"gemini-2.0-flash-exp"_s;
    }
    return {};
}

std::optional<GeminiModel> fromRawValue(const QString &raw)
{
    for (GeminiModel model : allCases())
        if (rawValue(model) == raw)
            return model;
    return std::nullopt;
}

const QList<GeminiModel> &allCases()
{
    // A new case must appear both here and in rawValue's switch, or fromRawValue cannot find it.
    static const QList<GeminiModel> cases{GeminiModel::twoproExp, GeminiModel::twoflashThinking,
                                          GeminiModel::twoflashnew, GeminiModel::twoflash};
    return cases;
}

} // namespace GeminiModels
