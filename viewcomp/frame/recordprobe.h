#pragma once
// Probes of the component's readers of stored values, for the corpus test and the fuzz target: the
// settings loader over a store whose answers come from the input bytes, and the scanner result
// file's readers over the input bytes as the file. Each returns what broke, empty when every
// invariant held.

#include <cstdint>
#include <span>
#include <string>

namespace ostcimgi::probe {

std::string settings(std::span<const uint8_t> input);
// Needs KELVARA_HOME set to a folder of the caller's: the result file lives there.
std::string resultFile(std::span<const uint8_t> input);

} // namespace ostcimgi::probe
