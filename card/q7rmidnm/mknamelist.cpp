// Build step: turns SKK name dictionaries (converted to UTF-8) into the name list of the card
// program's data folder.
//   mknamelist OUTPUT SOURCE...

#include "card/q7rmidnm/namedict.h"
#include "platform/fileops/fileops.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mknamelist OUTPUT SOURCE...\n");
        return 2;
    }
    std::vector<q7rmidnm::NameEntry> entries;
    for (int i = 2; i < argc; ++i) {
        auto text = kv::fileops::readFile(argv[i]);
        auto n = text ? q7rmidnm::parseNameSource(*text, entries) : kv::Expected<std::size_t>(kv::fail(text.error().code, text.error().message));
        if (!n) {
            std::fprintf(stderr, "mknamelist: %s: %s\n", argv[i], n.error().message.c_str());
            return 1;
        }
    }
    auto st = kv::fileops::writeFileAtomic(argv[1], q7rmidnm::serializeNameList(entries), std::filesystem::perms(0644));
    if (!st) {
        std::fprintf(stderr, "mknamelist: %s\n", st.error().message.c_str());
        return 1;
    }
    return 0;
}
