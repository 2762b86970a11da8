// The catalog's search fragments are built from what the user types (file names, keyword
// expressions) and reach the engine through the Jet translator. Whatever is typed: the builders
// never crash, a file-name fragment always translates, and every translated fragment binds one
// value per Like term, so no typed byte becomes query text.
#include "filing/catalog/zuvcatalog.h"
#include "platform/dao/jetsql.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
size_t likeTerms(const std::string& fragment)
{
    size_t n = 0;
    for (size_t at = fragment.find(" Like \""); at != std::string::npos; at = fragment.find(" Like \"", at + 1)) ++n;
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CZuvCatalog cat;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string expression = text.substr(0, text.find('\0'));
    const std::string names = cat.SetFindFilename(expression.c_str());
    auto n = kv::dao::translateJet(names, kv::dao::JetTextKind::Expression);
    if (!names.empty() && (!n || n->params.size() != likeTerms(names))) std::abort();
    const std::string words = cat.SetFindKeyword(expression.c_str());
    // Unbalanced parentheses typed by the user are refused by the translator (FindCatalog then
    // answers 3); a fragment that translates binds exactly its patterns.
    auto k = kv::dao::translateJet(words, kv::dao::JetTextKind::Expression);
    if (k && k->params.size() != likeTerms(words)) std::abort();
    return 0;
}
