// Arczip32 on libzip.
#include "output/Arczip32/arczip32.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Quotes are dropped and only switch whether blanks separate words. The flag any records that a
// word has begun, so "" yields an empty word while a run of blanks yields none. A quote left open
// takes the rest of the line into one word.
std::vector<std::string> splitWords(const char* line)
{
    std::vector<std::string> words;
    std::string word;
    bool inQuotes = false, any = false;
    for (const char* p = line; *p; ++p) {
        if (*p == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if ((*p == ' ' || *p == '\t') && !inQuotes) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += *p;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

struct Entry {
    fs::path source;  // empty for a folder entry
    std::string name; // in the archive; folders end in '/'
};

// A null or zero-sized buffer is skipped. The text goes through "%s" because it can contain file
// names, and a percent sign in one must not be read as a format.
void report(char* out, DWORD size, const std::string& text)
{
    if (out && size > 0) {
        std::snprintf(out, size, "%s", text.c_str());
    }
}

// Works in two stages: the line is first turned into a list of entries without touching the
// archive, then the list is written to a temporary file that replaces the archive.
int zipImpl(const char* line, char* out, DWORD outSize)
{
    bool recurse = false, junk = false, noDirs = false;
    const std::vector<std::string> words = splitWords(line);
    std::size_t i = 0;
    // Letters can be combined, as in -rD. The first word without a leading dash, or a lone "-",
    // ends the switches and is taken as the archive name.
    for (; i < words.size() && words[i].size() > 1 && words[i][0] == '-'; ++i) {
        for (std::size_t k = 1; k < words[i].size(); ++k) {
            switch (words[i][k]) {
            case 'r': recurse = true; break;
            case 'j': junk = true; break;
            case 'D': noDirs = true; break;
            default:
                report(out, outSize, "unknown switch " + words[i]);
                return 1;
            }
        }
    }
    if (i >= words.size()) {
        report(out, outSize, "no archive named");
        return 1;
    }
    fs::path archive = words[i++];
    if (!archive.has_extension())
        archive += ".zip";

    std::vector<Entry> entries; // in the order they are stored
    fs::path base;
    // With base /a/, the file /a/b/c.txt is stored as b/c.txt. A file outside the base would start
    // with "..", so its whole path is used instead, without leading slashes: /x/y.txt becomes
    // x/y.txt.
    auto storedName = [&](const fs::path& file) {
        if (junk)
            return file.filename().string();
        fs::path rel = base.empty() ? file : file.lexically_relative(base);
        if (rel.empty() || *rel.begin() == "..")
            rel = file;
        std::string name = rel.generic_string();
        while (!name.empty() && name.front() == '/')
            name.erase(0, 1);
        return name;
    };
    // Files in the same folder each ask for their parents, so repeats are dropped here;
    // zip_dir_add would fail on a name already in the archive.
    auto addFolder = [&](const std::string& name) {
        if (noDirs || junk || name.empty())
            return;
        for (const Entry& e : entries)
            if (e.name == name)
                return;
        entries.push_back({{}, name});
    };
    // The folders above a stored name get their own entries (unless -D), before it.
    auto addParents = [&](const std::string& name) {
        // The walk goes upwards but each parent is put in front, so a/b/c.txt gives a/ and then
        // a/b/.
        std::vector<std::string> chain;
        for (fs::path parent = fs::path(name).parent_path(); !parent.empty(); parent = parent.parent_path())
            chain.insert(chain.begin(), parent.generic_string() + "/");
        for (const auto& c : chain)
            addFolder(c);
    };
    std::size_t files = 0;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!w.empty() && w.back() == '/') {
            // Replaces the previous base rather than adding to it. An absolute file name after it
            // is opened as given, but its stored name is still taken relative to this base.
            base = fs::path(w);
            continue;
        }
        const fs::path file = base.empty() || fs::path(w).is_absolute() ? fs::path(w) : base / w;
        std::error_code ec;
        if (fs::is_directory(file, ec)) {
            // Without -r a folder is passed over and is not an error.
            if (!recurse)
                continue;
            const std::string top = storedName(file) + "/";
            addParents(top);
            addFolder(top);
            // Below the folder in name order, so an archive does not depend on the directory's order.
            std::vector<Entry> below;
            for (fs::recursive_directory_iterator it(file, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->is_symlink(ec))
                    continue; // links inside a folder are never followed
                if (it->is_directory(ec))
                    below.push_back({{}, storedName(it->path()) + "/"});
                else if (it->is_regular_file(ec))
                    below.push_back({it->path(), storedName(it->path())});
            }
            // Folder names end in '/', so each is a prefix of the names below it and sorts ahead
            // of its contents.
            std::sort(below.begin(), below.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
            for (const Entry& e : below) {
                if (e.source.empty()) {
                    addFolder(e.name);
                } else {
                    entries.push_back(e);
                    ++files;
                }
            }
            continue;
        }
        if (!fs::is_regular_file(file, ec)) {
            report(out, outSize, "cannot read " + file.string());
            return 2;
        }
        const std::string name = storedName(file);
        addParents(name);
        entries.push_back({file, name});
        ++files;
    }

    const fs::path temp = archive.string() + ".part";
    std::error_code ec;
    // A leftover temporary file would make the open below fail, as ZIP_EXCL refuses an existing
    // file.
    fs::remove(temp, ec);
    int err = 0;
    zip_t* z = zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!z) {
        report(out, outSize, "cannot create " + archive.string());
        return 3;
    }
    bool ok = true;
    for (const Entry& e : entries) {
        if (e.source.empty()) {
            std::string folder = e.name;
            // zip_dir_add supplies the closing slash itself.
            folder.pop_back();
            if (zip_dir_add(z, folder.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                ok = false;
                break;
            }
            continue;
        }
        zip_source_t* src = zip_source_file(z, e.source.c_str(), 0, -1);
        if (!src) {
            ok = false;
            break;
        }
        // ZIP_FL_OVERWRITE lets a later file replace an earlier one of the same name, as can
        // happen with -j. The archive owns the source once this succeeds, so it is freed here only
        // on failure.
        if (zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            ok = false;
            break;
        }
    }
    if (!ok) {
        zip_discard(z);
        fs::remove(temp, ec);
        report(out, outSize, "cannot add the files");
        return 2;
    }
    // libzip reads the sources and writes the archive here, so a file that fails while being read
    // also ends as 3. A failed close leaves z open, and zip_discard has to free it.
    if (zip_close(z) != 0) {
        zip_discard(z);
        fs::remove(temp, ec);
        report(out, outSize, "cannot write " + archive.string());
        return 3;
    }
    if (entries.empty()) {
        // libzip writes no file for an empty archive.
        report(out, outSize, "nothing to pack");
        return 2;
    }
    // The temporary file is in the archive's own folder, so the rename swaps it in as one step.
    // Until then each failure leaves an existing archive as it was.
    fs::rename(temp, archive, ec);
    if (ec) {
        fs::remove(temp, ec);
        report(out, outSize, "cannot write " + archive.string());
        return 3;
    }
    report(out, outSize, std::to_string(files) + " files packed");
    return 0;
}

} // namespace

// Exceptions must not cross the C interface, so anything thrown, such as a failed allocation,
// becomes 3 without a report. A null command line counts as a bad one and returns 1.
extern "C" int Zip(HWND, const char* commandLine, char* output, DWORD outputSize)
{
    if (!commandLine)
        return 1;
    try {
        return zipImpl(commandLine, output, outputSize);
    } catch (...) {
        return 3;
    }
}
