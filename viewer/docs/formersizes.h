#pragma once
// The sizes the resize dialog was given before, newest first, as the registry keeps them
// ("横 %d × 縦 %d").
#include <string>
#include <vector>

namespace kvview {

inline constexpr int kFormerSizes = 20;

// Index 0 up to the first value that cannot be read, at most 20.
std::vector<std::string> readFormerSizes();
// The size becomes index 0 and every former one moves down a place (no duplicate check).
void recordFormerSize(int width, int height);

} // namespace kvview
