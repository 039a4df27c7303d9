#pragma once

#include <QString>

#include <chrono>
#include <optional>

// What tests (and proxies) change through the environment, read here and nowhere else, so that every
// way the program's behaviour can be changed from outside it is in one list.
namespace TestSeams {

// QUILLWRIGHT_GEMINI_BASE_URL: the address the Gemini service is reached at in place of its own;
// empty when unset.
QString geminiBaseUrl();

// QUILLWRIGHT_REQUEST_DEADLINE_MS: how long a whole request to a service may take, in place of
// Limits::defaultRequestDeadline; nothing when unset or not a positive number of milliseconds.
std::optional<std::chrono::milliseconds> requestDeadline();

} // namespace TestSeams
