// Arczip32 on libzip.
#include "companions/Arczip32/arczip32.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Quotes only switch splitting off and are dropped, so they may open mid-word: -r "a b"c gives -r
// and a bc. An unclosed quote runs to the end of the line.
std::vector<std::string> splitWords(const char* line)
{
    std::vector<std::string> words;
    std::string word;
    // A quote sets any just as a character does, so "" yields an empty word while a run of blanks
    // yields none.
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
    fs::path source;
    std::string name; // in the archive
};

void report(char* out, DWORD size, const std::string& text)
{
    if (out && size > 0) {
        std::snprintf(out, size, "%s", text.c_str());
    }
}

// Collects all names first, then builds the archive under a temporary name. Returns 0 when done, 1
// for a bad command line, 2 for input that cannot be packed, 3 when the archive cannot be written.
int zipImpl(const char* line, char* out, DWORD outSize)
{
    bool recurse = false, junk = false, noDirs = false;
    const std::vector<std::string> words = splitWords(line);
    std::size_t i = 0;
    // Letters may share a dash, as in -rj. A lone - ends the switches and becomes the archive
    // name.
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

    std::vector<Entry> entries;
    std::vector<std::string> folders;
    fs::path base;
    // Sees base by reference, so a name depends on the last base set before it. With base /data/,
    // /data/a/x.txt is stored as a/x.txt; /other/x.txt would become ../other/x.txt, so its full
    // path is used, as other/x.txt.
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
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A trailing slash sets the base for the words after it and packs nothing; a folder to be
        // packed is named without one.
        if (!w.empty() && w.back() == '/') {
            base = fs::path(w);
            continue;
        }
        const fs::path file = base.empty() || fs::path(w).is_absolute() ? fs::path(w) : base / w;
        std::error_code ec;
        if (fs::is_directory(file, ec)) {
            if (!recurse)
                continue;
            if (!noDirs && !junk)
                folders.push_back(storedName(file) + "/");
            for (fs::recursive_directory_iterator it(file, ec), end; !ec && it != end; it.increment(ec)) {
                // Links met in the walk are left out, but one named on the command line is
                // followed, as is_directory and is_regular_file look through it.
                if (it->is_symlink(ec))
                    continue;
                if (it->is_directory(ec)) {
                    if (!noDirs && !junk)
                        folders.push_back(storedName(it->path()) + "/");
                } else if (it->is_regular_file(ec)) {
                    entries.push_back({it->path(), storedName(it->path())});
                }
            }
            continue;
        }
        if (!fs::is_regular_file(file, ec)) {
            report(out, outSize, "cannot read " + file.string());
            return 2;
        }
        entries.push_back({file, storedName(file)});
        // Folders of a relative name get their own entries unless -D says otherwise.
        if (!noDirs && !junk) {
            fs::path parent = fs::path(entries.back().name).parent_path();
            std::vector<std::string> chain;
            // Builds the parents outermost first: a/b/x.txt gives a/ and a/b/. The loop ends
            // because storedName strips leading slashes; the parent of / is / itself.
            for (; !parent.empty(); parent = parent.parent_path())
                chain.insert(chain.begin(), parent.generic_string() + "/");
            for (const auto& c : chain)
                if (std::find(folders.begin(), folders.end(), c) == folders.end())
                    folders.push_back(c);
        }
    }

    const fs::path temp = archive.string() + ".part";
    std::error_code ec;
    // A leftover from an earlier run would make ZIP_EXCL fail the open.
    fs::remove(temp, ec);
    int err = 0;
    zip_t* z = zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!z) {
        report(out, outSize, "cannot create " + archive.string());
        return 3;
    }
    bool ok = true;
    for (const std::string& f : folders)
        ok = ok && zip_dir_add(z, f.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
    for (const Entry& e : entries) {
        zip_source_t* src = zip_source_file(z, e.source.c_str(), 0, -1);
        if (!src) {
            ok = false;
            break;
        }
        // On success the archive owns src; on failure it is still ours to free. With the overwrite
        // flag a repeated name, easily met under -j, keeps the later file.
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
    // libzip reads and compresses the file data only at the close, and a failed close leaves z
    // open, hence the discard.
    if (zip_close(z) != 0) {
        zip_discard(z);
        fs::remove(temp, ec);
        report(out, outSize, "cannot write " + archive.string());
        return 3;
    }
    if (entries.empty() && folders.empty()) {
        // libzip writes no file for an empty archive.
        report(out, outSize, "nothing to pack");
        return 2;
    }
    // An existing archive stays untouched until this rename.
    fs::rename(temp, archive, ec);
    if (ec) {
        fs::remove(temp, ec);
        report(out, outSize, "cannot write " + archive.string());
        return 3;
    }
    report(out, outSize, std::to_string(entries.size()) + " files packed");
    return 0;
}

} // namespace

extern "C" int Zip(HWND, const char* commandLine, char* output, DWORD outputSize)
{
    if (!commandLine)
        return 1;
    // No exception may leave through the C interface; one ends as 3 without a message.
    try {
        return zipImpl(commandLine, output, outputSize);
    } catch (...) {
        return 3;
    }
}
