/*
 * Reads a module's version text straight from its ELF file, without loading the module or running
 * its code. The path leads from the file header to the section table, then to the table of section
 * names, and from there to the version section and its first record. Offsets and sizes come from
 * the file, so each read is checked against the file's size first. A broken structure gives
 * ENOEXEC, while a sound file without a version gives ENOENT.
 */
#include "platform/com/version.h"

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace kv::com {

namespace {

// The length is given because the text ends in a NUL that belongs to the mark; without it the view
// would stop after 6 characters.
constexpr std::string_view kMagic{"KVVER1\0", 7};
// A version section is a few dozen bytes; anything far larger is not ours.
constexpr uint64_t kMaxSection = 4096;

// Reads [offset, offset + size) of the file; false when the file is shorter.
bool readAt(std::ifstream& in, uint64_t fileSize, uint64_t offset, void* out, uint64_t size)
{
    // Compares by subtraction because offset + size could wrap around. With a file of 100 bytes,
    // offset 90 and size 20, 20 is more than the 10 left. The offset is tested first so the
    // subtraction cannot go below zero.
    if (offset > fileSize || size > fileSize - offset)
        return false;
    in.seekg(std::streamoff(offset));
    in.read(static_cast<char*>(out), std::streamsize(size));
    return bool(in);
}

} // namespace

Expected<std::string> readModuleVersion(const std::filesystem::path& path)
{
    std::error_code ec;
    uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (ec)
        return fail(ec.value(), "cannot read " + path.string() + ": " + ec.message());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(EACCES, "cannot open " + path.string());

    auto damaged = [&] { return fail(ENOEXEC, path.string() + " is not a readable module file"); };
    Elf64_Ehdr eh{};
    if (!readAt(in, fileSize, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0
        || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return damaged();
    // The table is read as an array of Elf64_Shdr, so the entry size must match exactly, and the
    // name table's index must lie inside the array.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return damaged();

    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!readAt(in, fileSize, eh.e_shoff, sections.data(), uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return damaged();
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    // The size is limited to 16 MiB before a buffer of that size is allocated.
    if (names.sh_type != SHT_STRTAB || names.sh_size > (1u << 24))
        return damaged();
    std::string nameTable(names.sh_size, '\0');
    if (!readAt(in, fileSize, names.sh_offset, nameTable.data(), names.sh_size))
        return damaged();

    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= nameTable.size())
            return damaged();
        // The string's own terminator ends a name that runs to the end of the table without one.
        std::string_view name(nameTable.c_str() + s.sh_name);
        if (name != KV_VERSION_SECTION)
            continue;
        // A SHT_NOBITS section has no bytes in the file, so there is nothing to read.
        if (s.sh_type == SHT_NOBITS || s.sh_size > kMaxSection)
            return damaged();
        std::string data(s.sh_size, '\0');
        if (!readAt(in, fileSize, s.sh_offset, data.data(), s.sh_size))
            return damaged();
        // The first record; a module declares one.
        std::size_t at = data.find(kMagic);
        // A section without the mark counts as no version, not as damage.
        if (at == std::string::npos)
            break;
        std::size_t begin = at + kMagic.size();
        std::size_t end = data.find('\0', begin);
        if (end == std::string::npos)
            return damaged();
        // For a record at 0 holding "5, 5, 34, 1", begin is 7 and end is 18, which gives the 11
        // characters between them.
        return data.substr(begin, end - begin);
    }
    return fail(ENOENT, path.string() + " carries no version");
}

} // namespace kv::com
