/*
 * Reads each override from the environment afresh on every call; nothing is cached.
 */
#include "testseams.h"

#include <QtGlobal>

namespace TestSeams {

QString geminiBaseUrl()
{
    return qEnvironmentVariable("QUILLWRIGHT_GEMINI_BASE_URL");
}

std::optional<std::chrono::milliseconds> requestDeadline()
{
    bool valid = false;
    const qint64 milliseconds = qEnvironmentVariable("QUILLWRIGHT_REQUEST_DEADLINE_MS").toLongLong(&valid);
    // Text that is not a whole number, zero and negatives all count as unset.
    if (!valid || milliseconds <= 0)
        return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

} // namespace TestSeams
