#pragma once
// The values of an environment file that kvscan's settings dialog ("/d2" local, "/d3" FTP) shows
// and edits: where the pages go and how they are named and written. Reading clamps every number
// into the range the dialog offers; writing touches only these keys of section [env].

#include <filesystem>
#include <string>

namespace kvscan {

struct EnvForm {
    std::string folder;
    std::string filename;
    int digits = 4;    // 1 to 10
    int start = 1;     // 0 to 999999
    int increment = 1; // 1 to 100
    int formatId = 20; // 20 TIFF, 30 JPEG, 10 BMP
};

// The format ids the dialog offers and their extensions ("extstring").
const char* extensionOf(int formatId);

EnvForm readForm(const std::filesystem::path& file);
bool writeForm(const std::filesystem::path& file, const EnvForm& form);

// Shows the dialog over the file; true when the user kept changes (OK) and they were written.
bool editForm(const std::filesystem::path& file, const std::string& caption);

} // namespace kvscan
