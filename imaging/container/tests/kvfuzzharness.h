#pragma once
// Runs one outside input through every reader of this folder: the container walk and index,
// the accessors, the block copiers and coders of a conversion, and the ZAVE01 decoder. Used by
// the fuzz target and by the mutated-corpus test; a bad input must give an error code, never a
// crash or an out-of-bounds access.

#include <cstddef>
#include <cstdint>

namespace kvfuzz {

void runContainer(const uint8_t* data, size_t size);
void runStream(const uint8_t* data, size_t size);

} // namespace kvfuzz
