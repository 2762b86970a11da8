#pragma once
// The walk over a KVP container's block chain that reorders its pages by renumbering the blocks in
// place: outside input, kept in a small library of its own so that its corpus test and fuzz
// target link nothing else.

#include <string>

namespace zuv {

// Renumbers the container held in `data` (level 1: a 128-byte header, then the chain of blocks,
// each starting with status, 32-bit length counted from the head and 16-bit page number) so that
// page i + 1 becomes the block that was page order[i]. `order` must name every page 1..count once
// and the first `count` blocks must carry distinct page numbers 1..count and lie wholly inside the
// data. True when renumbered; false (and `data` untouched) otherwise.
bool zuv_RenumberKvpBlocks(std::string& data, int count, const int* order);

}  // namespace zuv
