// Build step: turns the post office's code lists (SKK zipcode dictionaries, already converted to
// UTF-8) into the postal index of the card program's data folder.
//   mkpostalindex OUTPUT SOURCE...

#include "card/q7rmiacp/postalindex.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mkpostalindex OUTPUT SOURCE...\n");
        return 2;
    }
    std::vector<std::filesystem::path> sources(argv + 2, argv + argc);
    auto st = q7rmiacp::buildPostalIndex(sources, argv[1]);
    if (!st) {
        std::fprintf(stderr, "mkpostalindex: %s\n", st.error().message.c_str());
        return 1;
    }
    return 0;
}
