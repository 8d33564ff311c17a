// The largest single allocation a piece of code asks for: from the tracked
// allocator (its test hook) and from operator new (replaced in
// AllocationProbe.cpp for this program). Hostile inputs announce huge sizes
// in few bytes; a reader that believes them asks for a block far larger than
// the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace hostile {

// Runs the code and returns the largest request it made of either allocator.
int64_t LargestAllocation(const std::function<void()>& code);

// What a reader may ask for on an input of this size: a few times the input,
// above a floor for the fixed records, tables, codec states and stream
// buffers that readers allocate whatever the input (a font handle's record
// alone is about 1.2 MB).
inline int64_t AllowedAllocation(size_t inputBytes) { return (2 << 20) + 4 * static_cast<int64_t>(inputBytes); }

}  // namespace hostile
