// Stands in for the printing library's print call in the manager's application bar test
// (preloaded): the paths handed over are appended with their page counts, one a line, to the
// file KVESSA_TEST_PRINT names, and the print counts as done.
#include "imaging/family/D7IDODAZ/zovprt.h"

#include <fstream>

long CZovPrt::ZovPrint(kv::ui::mfc::Wnd*, unsigned long, IMAGE_PRT_INFO* entries, unsigned long count, int fax,
                       const std::string*)
{
    const char* file = std::getenv("KVESSA_TEST_PRINT");
    if (!file) return kZovPrtNoPrinter;
    std::ofstream out(file, std::ios::app);
    for (unsigned long i = 0; i < count; ++i)
        out << (fax ? "fax " : "print ") << entries[i].path << ' ' << entries[i].pageCount << '\n';
    return 0;
}
