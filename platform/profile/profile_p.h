#pragma once
// The parsed form of a settings file, shared by the implementation and its tests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::profile::detail {

inline std::string_view trimBlanks(std::string_view s)
{
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

struct Section {
    std::string name;   // as spelt in the header, without blanks
    std::size_t header; // line of "[name]"
    std::size_t end;    // line of the next header, or the line count
    std::unordered_map<std::string, std::size_t> keys; // folded key -> its first line
};

// The file as lines (UTF-8, without line ends) with an index of sections and keys. Edits work
// on the lines, so everything the edit does not touch is written back as it was read.
struct Document {
    std::vector<std::string> lines;
    std::vector<Section> sections; // every header in file order, duplicates included
    std::unordered_map<std::string, std::size_t> firstSection; // folded name -> index
    bool crlf = false;       // written back with the line ends it was read with
    bool bom = false;        // likewise a UTF-8 byte order mark
    bool unreadable = false; // neither UTF-8 nor CP932

    void reindex();
    const Section* findSection(std::string_view name) const;
    std::optional<std::string_view> find(std::string_view section, std::string_view key) const;
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

    // Each returns whether the lines changed.
    bool setValue(std::string_view section, std::string_view key, std::string_view value);
    bool removeKey(std::string_view section, std::string_view key);
    bool removeSection(std::string_view section);
};

Document parse(std::string bytes);
std::string serialize(const Document& doc);

} // namespace kv::profile::detail
