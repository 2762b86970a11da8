#pragma once
// For tests of the programs that keep passwords in the desktop's secret store: whether the test
// runs on a private bus with a store of its own (with_secret_store.sh sets KV_TEST_SECRET_STORE),
// and what the desktop's own tool finds in that store, read from outside the program under test.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv::secrets::testing {

inline bool storeRuns() { return std::getenv("KV_TEST_SECRET_STORE") != nullptr; }

// The secret `secret-tool` finds under the three attributes; empty when there is none. The
// attributes are the tests' own texts (no quotes in them).
inline std::string outsideLookup(const std::string& service, const std::string& host, const std::string& user)
{
    const std::string cmd = "secret-tool lookup service '" + service + "' host '" + host + "' user '" + user + "' 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

} // namespace kv::secrets::testing
