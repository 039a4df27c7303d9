#pragma once

// Process-wide settings of the C library's allocator.
namespace Allocator {

// Allocations from this size on are mapped on their own.
inline constexpr int largeBlockBytes = 1024 * 1024;

// Gives every allocation of largeBlockBytes or more pages of its own. Made once at the start of the
// process, before any other thread runs; the application's start-up does it, and so does every
// benchmark that measures what the application does.
void mapLargeBlocksApart();

} // namespace Allocator
