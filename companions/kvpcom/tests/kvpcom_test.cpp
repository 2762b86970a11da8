// The KVP COM class, reached as the filing control reaches it: registered, created by class id,
// OpenFile, GetPageCount, GetImageIF and the page object's slots.

#include "companions/kvpcom/kvpcom.h"

#include "imaging/container/tests/kvtestutil.h"
#include "platform/com/com.h"
#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Registers the module once for the whole suite, since CoCreateInstance finds the class only after
// that. KELVARA_HOME is set before the module is loaded, and the process id in its path keeps
// parallel runs apart.
class KvpCom : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static std::string home = std::filesystem::temp_directory_path().string() + "/kvpcom-" + std::to_string(::getpid());
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        HMODULE m = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
        ASSERT_NE(m, 0);
        auto reg = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(m, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(std::getenv("KELVARA_HOME"), ec);
    }
    // Returns null when creation fails, so callers test the pointer before use; otherwise they own
    // one reference and must release it. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    IKvpFile* create()
    {
        void* p = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_KvpFile, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IKvpFile, &p),
                  S_OK);
        return static_cast<IKvpFile*>(p);
    }
    kvtest::ScratchDir m_dir;
};

TEST_F(KvpCom, PagesOfAContainer)
{
    const auto pic = kvtest::makePicture(30, 20);
    kvtest::Bytes file = kvtest::header(1, 3, 1);
    kvtest::append(file, kvtest::fullColourBlock(1, pic));
    kvtest::append(file, kvtest::paletteBlock(2, 16, 8));
    // Four blocks go in and three pages are expected, so page numbers skip the deleted one and the
    // bilevel block becomes page 3.
    kvtest::append(file, kvtest::rawBlock(0xF0, 64, 2, 1));  // a deleted block is passed over
    kvtest::append(file, kvtest::bilevelBlock(3));
    const std::string path = m_dir.file("three.kvp");
    kvtest::writeFile(path, file);

    IKvpFile* f = create();
    ASSERT_NE(f, nullptr);
    long status = 0;
    ASSERT_EQ(f->OpenFile(path.c_str(), 1, &status), S_OK);
    long count = 0;
    ASSERT_EQ(f->GetPageCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    struct Case {
        // A 24-bit page reports 0 colours because it has no palette; the 8-bit one reports 256.
        // Page 3 is covered by the count alone.
        long page, bits, colours, width, height;
    } const cases[] = {{1, 24, 0, 30, 20}, {2, 8, 256, 16, 8}};
    for (const Case& c : cases) {
        IKvpPage* p = nullptr;
        long kind = 0;
        ASSERT_EQ(f->GetImageIF(c.page, &p, &kind, &status), S_OK) << c.page;
        EXPECT_EQ(kind, 18);
        long v = 0, w = 0, h = 0;
        p->GetBitCount(&v);
        EXPECT_EQ(v, c.bits) << c.page;
        p->GetColorCount(&v);
        EXPECT_EQ(v, c.colours) << c.page;
        p->GetSize(&w, &h, 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        p->GetRotateLock(&v);
        EXPECT_EQ(v, 0);
        if (c.page == 1) {
            // The caller supplies the buffer, sized here from the source picture, and the rows
            // must match it byte for byte.
            std::vector<uint8_t> rows(pic.bgr.size());
            ASSERT_EQ(p->ReadImage(nullptr, rows.data(), 0, &status), S_OK);
            EXPECT_EQ(rows, pic.bgr);
        }
        p->Release();
    }
    IKvpPage* none = nullptr;
    // Page 4 is one past the end: the call must fail and leave the page pointer null. The kind
    // pointer is passed as null here.
    EXPECT_LT(f->GetImageIF(4, &none, nullptr, &status), 0);
    EXPECT_EQ(none, nullptr);
    f->CloseFile();
    f->Release();
}

TEST_F(KvpCom, DamagedContainersAreRefused)
{
    kvtest::Bytes good = kvtest::header(1, 1, 1);
    kvtest::append(good, kvtest::fullColourBlock(1, kvtest::makePicture(12, 10)));
    const std::string path = m_dir.file("cut.kvp");
    // The cuts are 0, 13, 26 and so on, all below the full size, so each file lacks at least its
    // last byte and the first is empty. A new object for each cut keeps one failed open from
    // affecting the next.
    for (size_t cut = 0; cut < good.size(); cut += 13) {
        kvtest::writeFile(path, kvtest::Bytes(good.begin(), good.begin() + long(cut)));
        IKvpFile* f = create();
        ASSERT_NE(f, nullptr);
        long status = 0;
        EXPECT_LT(f->OpenFile(path.c_str(), 1, &status), 0) << cut;
        f->Release();
    }
    IKvpFile* f = create();
    long status = 0;
    EXPECT_LT(f->OpenFile(m_dir.file("missing.kvp").c_str(), 1, &status), 0);
    long count = 0;
    // A failed open must not leave the object looking open, so asking for the page count fails
    // too.
    EXPECT_LT(f->GetPageCount(&count), 0) << "nothing open";
    f->Release();
}

} // namespace
