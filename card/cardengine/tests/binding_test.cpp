// The program binds the engine by name at the first call: a module that cannot be loaded is
// run-time error 53, one without the entry 453 (message 1010 in the recognition run).

#include "card/cardengine/q7rmcrec.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(EngineBinding, MissingModuleOrEntryIsARunTimeError)
{
    const char* bin = std::getenv("KV_BINARY_DIR");
    const std::string dir = std::string(bin ? bin : ".") + "/bin/";
    struct Case {
        const char* row;
        std::string module;
        int number;
    } cases[] = {
        {"no module", dir + "no-such-engine.so", 53},
        {"a module without the entries", dir + "libkv_text.so", 453},
    };
    for (const Case& c : cases) {
        q7rmcrec::setModuleName(c.module);
        CardRecogEngine e{};
        try {
            q7rmcrec::Card_Open(e, "");
            ADD_FAILURE() << c.row << ": no error";
        } catch (const q7rmcrec::BindError& err) {
            EXPECT_EQ(err.number(), c.number) << c.row;
        }
    }
    // The engine of the build tree binds and opens.
    q7rmcrec::setModuleName(dir + "q7rmcrec.so");
    CardRecogEngine e{};
    EXPECT_EQ(q7rmcrec::Card_Open(e, ""), 0);
    EXPECT_EQ(q7rmcrec::Card_Close(e), 0);
}

} // namespace
