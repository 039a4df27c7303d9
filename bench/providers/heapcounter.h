#pragma once

#include <cstdint>

// Counts the bytes held through malloc by the whole process (Qt's containers included), so a
// benchmark can report the peak of memory its work added.
namespace HeapCounter {
int64_t current();
// Starts a new peak at the current amount and returns that amount.
int64_t resetPeak();
int64_t peak();
} // namespace HeapCounter
