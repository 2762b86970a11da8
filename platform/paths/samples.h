#pragma once
// The sample documents of a first start. The build draws them into the share folder beside the
// programs' folder (<bin>/../share/kelvara/samples, installed as <prefix>/share/kelvara/samples);
// a program copies them into the user's own folder the first time it makes that folder, so that
// a new user has something to open. The copies are the user's: deleting them is final, since the
// folder is seeded once per user (a mark in the per-user state folder remembers it).

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace kv::paths {

// The installed sample documents' folder: <program folder>/../share/kelvara/samples.
std::filesystem::path samplesDir();

// Copies every sample document into folder (made when missing) unless this user's folder named
// `which` ("filing", "desk") was seeded before; a file of the same name already there is kept as
// it is. With extensions given (".tif", ".jpg"), only the documents of those kinds are copied.
// Returns the number of files copied; 0 when seeded before, when there are no samples, or when
// nothing could be copied (the program then starts with what the folder holds).
int seedSamples(const std::filesystem::path& folder, std::string_view which,
                std::initializer_list<std::string_view> extensions = {});

// The same with the sample documents taken from source.
int seedSamplesFrom(const std::filesystem::path& source, const std::filesystem::path& folder, std::string_view which,
                    std::initializer_list<std::string_view> extensions = {});

} // namespace kv::paths
