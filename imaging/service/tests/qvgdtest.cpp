/*
 * Gives the service's tests a private place to work: it copies the service and chosen plug-ins
 * into a temporary folder, loads that copy, and runs sessions through its entry function. A
 * ModuleFolder comes first, since each Session calls through it and keeps only a reference, so the
 * folder must outlive its sessions. Message boxes go to one process-wide Recorder that every new
 * ModuleFolder empties. The remaining helpers read or remove the service's log, and build DIBs and
 * read them back.
 */
#include "imaging/service/tests/qvgdtest.h"

#include "imaging/service/common/errorlog.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace qvt {

namespace {

// Runs while globals are initialised, so KELVARA_HOME already points at the temporary directory
// when a test body starts. The directory is a static, which keeps it alive after the lambda
// returns.
const bool g_home = [] {
    static kvtest::TempDir home;
    setenv("KELVARA_HOME", home.path().c_str(), 1);
    return true;
}();

fs::path envPath(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        throw std::runtime_error(std::string(name) + " is not set");
    return v;
}

void copyInto(const fs::path& from, const fs::path& dir, const std::string& name)
{
    fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
}

} // namespace

int Recorder::present(const kv::ui::MessageRequest& request)
{
    // The box is recorded before the answer is chosen, so a test sees it whichever button is
    // returned.
    boxes.push_back({request.text, request.caption, request.flags});
    if (answer)
        return answer;
    return kv::ui::decodeMessageFlags(request.flags).escapeButton;
}

Recorder& boxes()
{
    // The presenter is registered once, on the first call. The static shared pointer keeps the
    // recorder alive for later calls.
    static std::shared_ptr<Recorder> recorder = [] {
        auto r = std::make_shared<Recorder>();
        kv::ui::setMessagePresenter(r);
        return r;
    }();
    return *recorder;
}

// Files are copied first and the service is loaded last, so it starts with its folder complete.
// The plugins argument is a sum of Plugin bits: kTiff | kJpg is 65 and copies qvimgtif.so and
// qvimgjpg.so. A missing environment variable or a failed copy throws.
ModuleFolder::ModuleFolder(unsigned plugins, bool withDeskew, bool withMof)
{
    (void)g_home;
    const fs::path bin = envPath("QVGD_BIN");
    const fs::path test = envPath("QVGD_TESTPLUGINS");
    copyInto(bin / "qvgd_file.so", dir(), "qvgd_file.so");
    copyInto(bin / "Z7ADERUR.so", dir(), "Z7ADERUR.so");
    if (withDeskew)
        copyInto(bin / "V7azovur.so", dir(), "V7azovur.so");
    if (withMof)
        copyInto(envPath("QVGD_MOFMKLIB"), dir(), "Mofmklib.so");
    if (plugins & kTiff)
        copyInto(bin / "qvimgtif.so", dir(), "qvimgtif.so");
    if (plugins & kT40)
        copyInto(test / "qvimgt40.so", dir(), "qvimgt40.so");
    if (plugins & kT60)
        copyInto(test / "qvimgt60.so", dir(), "qvimgt60.so");
    if (plugins & kBmp)
        copyInto(bin / "qvimgbmp.so", dir(), "qvimgbmp.so");
    if (plugins & kJpg)
        copyInto(bin / "qvimgjpg.so", dir(), "qvimgjpg.so");
    if (plugins & kT10)
        copyInto(test / "qvimgt10.so", dir(), "qvimgt10.so");
    if (plugins & kT70)
        copyInto(test / "qvimgt70.so", dir(), "qvimgt70.so");
    // A file that is no plug-in at all is passed over.
    std::ofstream(dir() / "qvimgjunk.so") << "not a module";
    m_module = LoadLibraryA((dir() / "qvgd_file.so").c_str());
    if (!m_module)
        throw std::runtime_error("cannot load the service copy");
    m_entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(m_module, "QvgdFileEntry"));
    // Cleared after loading, so boxes shown by an earlier test or during the load are not counted.
    // Answer 0 brings back the escape button as the default.
    boxes().boxes.clear();
    boxes().answer = 0;
}

ModuleFolder::~ModuleFolder()
{
    // The library is released here, before the member m_dir is destroyed along with its folder.
    if (m_module)
        FreeLibrary(m_module);
}

bool ModuleFolder::pluginLoaded(const char* fileName) const
{
    // RTLD_NOLOAD yields a handle only if the file is already loaded, so asking does not load it.
    // A successful call adds a reference, which dlclose gives back.
    void* h = dlopen((dir() / fileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

Session::Session(const ModuleFolder& folder, int errorDisplay, const char* caption) : m_folder(folder)
{
    std::strcpy(open.caption, caption);
    open.errorDisplay = errorDisplay;
    ok = folder.call(QVGD_CMD_OPEN, 0, &open) == 1;
    // Handle 0 marks a session that did not open, and close() then sends nothing.
    handle = ok ? open.handle : 0;
}

Session::~Session() { close(); }

void Session::close()
{
    if (handle)
        m_folder.call(QVGD_CMD_CLOSE, handle, nullptr);
    // Zeroed so that the destructor does not close a second time after an explicit close().
    handle = 0;
}

int Session::lastError() const
{
    // Stays -1 if the call writes no code.
    int32_t code = -1;
    m_folder.call(QVGD_CMD_GETLASTERROR, handle, &code);
    return code;
}

std::string logText()
{
    std::ifstream in(kv::imgcommon::logPath("qvgd_file"), std::ios::binary);
    std::stringstream s;
    // If the log cannot be opened, nothing is inserted and the result is an empty string.
    s << in.rdbuf();
    return s.str();
}

void removeLog()
{
    std::error_code ec;
    // With the error_code overload, a log that cannot be removed does not throw.
    fs::remove(kv::imgcommon::logPath("qvgd_file"), ec);
}

HGLOBAL globalDib(uint32_t width, uint32_t height, int bits, const std::vector<uint8_t>& rows,
                  const std::vector<uint32_t>& paletteRgb, int32_t ppm)
{
    const auto dib = kvtest::makeDib(width, height, bits, rows, paletteRgb, ppm);
    HGLOBAL h = GlobalAlloc(GHND, dib.size());
    std::memcpy(GlobalLock(h), dib.data(), dib.size());
    GlobalUnlock(h);
    return h;
}

std::vector<uint8_t> bytesOf(HGLOBAL h)
{
    std::vector<uint8_t> out;
    // A null handle gives an empty vector. Otherwise the bytes are copied and the block still
    // belongs to the caller.
    if (!h)
        return out;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return out;
}

BITMAPINFOHEADER headerOf(const std::vector<uint8_t>& dib)
{
    BITMAPINFOHEADER h{};
    std::memcpy(&h, dib.data(), sizeof h);
    return h;
}

uint32_t pixel(const std::vector<uint8_t>& dib, int x, int y)
{
    const auto v = kv::dib::view(std::span<const uint8_t>(dib)).value();
    const uint8_t* r = v.row(y);
    switch (v.bitCount) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
    case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
    case 4: return x % 2 ? r[x / 2] & 15 : r[x / 2] >> 4;
    case 8: return r[x];
    // Blue ends up in the lowest byte: stored bytes 1, 2, 3 give 0x030201.
    default: return uint32_t(r[3 * x]) | uint32_t(r[3 * x + 1]) << 8 | uint32_t(r[3 * x + 2]) << 16;
    }
}

std::vector<uint32_t> greyPalette(int entries)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < entries; ++i) {
        // Spreads the greys evenly from 0 to 255 in whole numbers: with 16 entries, entry 1 is 255
        // / 15 = 17, giving 0x111111.
        const uint32_t g = uint32_t(i * 255 / (entries - 1));
        p.push_back(g << 16 | g << 8 | g);
    }
    return p;
}

} // namespace qvt
