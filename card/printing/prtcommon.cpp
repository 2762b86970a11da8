/*
 * Reads the print data file back into lines and cuts these into items, an item's parts and single
 * characters for the print layouts, undoing the format in which the data file writers join them.
 */
#include "card/printing/prtcommon.h"

#include "platform/print/printctl.h"
#include "platform/text/text.h"

#include <fstream>
#include <iterator>

namespace prtcommon {

bool printDocument(kv::print::PrinterControl& c) { return kv::print::printDocument(c); }

std::optional<std::vector<std::string>> readDataFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A CR LF at the end of the file adds no empty line, and a last line without one is still
    // taken.
    while (start < bytes.size()) {
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        auto text = kv::text::fromCp932(std::string_view(bytes).substr(start, end - start));
        if (!text)
            return std::nullopt;
        lines.push_back(*text);
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> itemsOf(const std::string& line)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    // A line whose items each end in a pair yields one item more than were written: "a", pair,
    // "b", pair gives "a", "b" and an empty text.
    for (;;) {
        const std::size_t pair = line.find("\t\t", start);
        if (pair == std::string::npos) {
            items.push_back(line.substr(start));
            return items;
        }
        items.push_back(line.substr(start, pair - start));
        start = pair + 2;
    }
}

std::vector<std::string> segmentsOf(const std::string& item)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = item.find('\t', start);
        const std::string part = item.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (!part.empty())
            out.push_back(part);
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

std::vector<std::string> charsOf(const std::string& text)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of the character; substr shortens the last piece if the
        // text ends inside one.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace prtcommon
