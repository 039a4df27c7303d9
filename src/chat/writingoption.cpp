#include "writingoption.h"

using namespace Qt::StringLiterals;

namespace WritingOptions {

QList<WritingOption> allCases()
{
    return {WritingOption::coding, WritingOption::general};
}

QString rawValue(WritingOption option)
{
    switch (option) {
    case WritingOption::coding:
        return u"Coding"_s;
    case WritingOption::general:
        return u"General"_s;
    }
    return {};
}

std::optional<WritingOption> fromRawValue(QStringView rawValue)
{
    for (WritingOption option : allCases())
        if (WritingOptions::rawValue(option) == rawValue)
            return option;
    return std::nullopt;
}

} // namespace WritingOptions
