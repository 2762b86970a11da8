#pragma once
// Paging the card view through the card list of the open folder: the shown card is stored
// first, then the list moves, the face side and page indicator are reset and the new card shown.

#include <cstdint>
#include <string>

// command: "TopPage", "BeforPage", "NextPage", "LastPage", or "SetPage" with a 1-based position.
void PageMove(const std::string& command, int32_t& position);
