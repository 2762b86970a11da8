// The Jet SQL translator reads texts built from user input (search values, folder names): any
// text must be translated or refused, never crash, and a translation must bind every literal.
#include "platform/dao/jetsql.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto kind : {kv::dao::JetTextKind::Statement, kv::dao::JetTextKind::Expression,
                      kv::dao::JetTextKind::OrderList}) {
        auto sql = kv::dao::translateJet(text, kind);
        if (sql) {
            // SQLite's own parameter marks never come from the input; only ours are there.
            std::size_t marks = 0;
            bool quoted = false;
            for (char c : sql->sql) {
                if (c == '"')
                    quoted = !quoted;
                else if (c == '?' && !quoted)
                    ++marks;
            }
            if (marks != sql->params.size())
                std::abort();
        }
    }
    (void)kv::dao::parseSimpleSelect(text);
    return 0;
}
