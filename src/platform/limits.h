#pragma once

#include <QtGlobal>

#include <chrono>

// Every bound on outside input in one place: what is captured from the clipboard, files and web
// pages, what a provider may send back, and how long a request may take. Each limit is chosen from
// what the services accept and what a person can read; past one the user sees an error that names it.
namespace Limits {

} // namespace Limits
