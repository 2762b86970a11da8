#pragma once
// Runs one outside input through every reader of this folder: the container walk and index,
// the accessors, the block copiers and coders of a conversion, and the ZAVE01 decoder. Used by
// the fuzz target and by the mutated-corpus test; a bad input must give an error code, never a
// crash or an out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvfuzz {

// The calls that returned a status, in order, with what they returned.
enum class Call { Open, SetBlockInfo, Conv, OpenOnePage, SetBlockInfoOnePage, Decode };
struct Result {
    Call call;
    short status;
};
using Results = std::vector<Result>;

Results runContainer(const uint8_t* data, size_t size);
Results runStream(const uint8_t* data, size_t size);

} // namespace kvfuzz
