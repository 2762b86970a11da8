#pragma once
// What the server's tests share: a private per-user folder (its registry holds the class), the
// server registered through kvregsvr, and objects made through CoCreateInstance.

#include "imaging/container/ifio/ifio.h"
#include "platform/base/testing/process.h"
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ifiotest {

namespace fs = std::filesystem;

inline fs::path serverModule()
{
    return fs::path(KV_IFIO_MODULE);
}

inline fs::path binaryTool(const char* name)
{
    const char* bin = std::getenv("KV_BINARY_DIR");
    return fs::path(bin ? bin : ".") / "bin" / name;
}

inline int runRegsvr(bool unregister)
{
    std::vector<std::string> args{binaryTool("kvregsvr").string()};
    if (unregister)
        args.push_back("-u");
    args.push_back(serverModule().string());
    return kv::testing::runProgram(args);
}

// A fresh KELVARA_HOME for the whole test program (the registry and the temporary folder live
// under it), set before anything reads it.
class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "kvifio-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        unsetenv("KELVARA_MACHINE_REGISTRY");
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    static const fs::path& home() { return s_instance->m_home; }
    static HomeEnvironment* install()
    {
        s_instance = new HomeEnvironment;
        ::testing::AddGlobalTestEnvironment(s_instance);
        return s_instance;
    }

private:
    fs::path m_home;
    static inline HomeEnvironment* s_instance = nullptr;
};

template <class I>
I* create(REFIID iid)
{
    void* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, iid, &object);
    EXPECT_EQ(hr, S_OK);
    return static_cast<I*>(object);
}

// Releases at scope end.
template <class I>
struct Ref {
    I* p = nullptr;
    Ref() = default;
    explicit Ref(I* q) : p(q) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset(I* q = nullptr)
    {
        if (p)
            p->Release();
        p = q;
    }
    I* operator->() const { return p; }
    I** out()
    {
        reset();
        return &p;
    }
};

} // namespace ifiotest
