// The probes of the stored-value readers.
#include "viewcomp/frame/recordprobe.h"

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/frame/settings.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace ostcimgi::probe {

namespace {

// Answers every read from the input: the kind of answer, a number, a text of any length and bytes
// (the loader must hold its fields even against a store that breaks its own contract).
class InputStore final : public SettingsStore {
public:
    // The store keeps a view, not a copy, so the bytes must outlive it. Reads and most writes draw
    // from one shared position, so the order of the loader's calls decides which bytes answer
    // which key.
    explicit InputStore(std::span<const uint8_t> input) : m_in(input) {}
    Read readDword(const std::string&, const char*, uint32_t& out) override
    {
        const Read r = kind();
        // The number is filled in even when the answer is Missing or Error, so the loader meets
        // values it has to ignore.
        out = uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 | uint32_t(byte()) << 24;
        return r;
    }
    Read readText(const std::string&, const char*, size_t, std::string& out) override
    {
        const Read r = kind();
        out.clear();
        // The length byte gives up to 255 * 3 = 765 bytes, well past the 260-byte and 16-byte
        // fields, and the size limit passed by the caller is ignored. The bytes may include zeros.
        const size_t length = size_t(byte()) * 3;
        for (size_t i = 0; i < length; ++i)
            out.push_back(char(byte()));
        return r;
    }
    Read readSecret(const std::string& key, const char* name, size_t field, std::string& out) override
    {
        return readText(key, name, field, out);
    }
    // A byte divisible by 7 makes the write fail. Once the input is used up byte() gives 0, so
    // these writes fail from then on.
    bool writeDword(const std::string&, const char*, uint32_t) override { return byte() % 7 != 0; }
    bool writeText(const std::string&, const char*, std::string_view) override { return byte() % 7 != 0; }
    bool writeSecret(const std::string&, const char*, std::string_view) override { return true; }

private:
    // Past the end the answer is 0 instead of a stop, so a short input still serves any number of
    // reads.
    uint8_t byte() { return m_pos < m_in.size() ? m_in[m_pos++] : 0; }
    Read kind()
    {
        const uint8_t b = byte();
        // The test for 5 comes first: 55 gives Missing although 11 divides it too, 11 gives Error
        // and 12 gives Ok. An exhausted input gives 0, hence Missing.
        return b % 5 == 0 ? Read::Missing : b % 11 == 0 ? Read::Error : Read::Ok;
    }
    std::span<const uint8_t> m_in;
    size_t m_pos = 0;
};

// The zero must lie inside the field: a 16-byte field passes with at most 15 characters. strnlen
// never looks beyond size.
bool terminated(const char* field, size_t size) { return strnlen(field, size) < size; }

// Returns the first broken rule, or an empty text when all hold.
std::string checkTexts(const ViewerSettings& s)
{
    const SCAN_OPTIONS& o = s.env.options;
    for (const char* f : {o.WriteFile, o.ReadFile, o.FolderPath, o.TmpPath, s.TempFileName})
        if (!terminated(f, 260))
            return "an environment text is not terminated";
    for (const LAUNCH_SETTING* l : {&s.launch, &s.entries[0], &s.entries[9]}) {
        if (!terminated(l->FtpLogin, 16) || !terminated(l->FtpPasswrd, 16) || !terminated(l->FtpPort, 16))
            return "an FTP text overflows its 16 bytes";
        if (!terminated(l->L_Folder, 260) || !terminated(l->FtpAddress, 260))
            return "a launch text is not terminated";
    }
    if (!terminated(s.mail.desc.extensions[0], 16))
        return "an output format's extension is not terminated";
    return {};
}

} // namespace

std::string settings(std::span<const uint8_t> input)
{
    const int32_t modes[] = {HOST_IMAGE_PLUGIN, HOST_SCAN_VIEWER, HOST_IMAGE_PROGRAM};
    // The first byte selects the host mode, for example 4 % 3 = 1 gives HOST_SCAN_VIEWER; the rest
    // feeds the store. An empty input takes the first mode and skips subspan(1), which needs at
    // least one byte.
    const int32_t mode = modes[input.empty() ? 0 : input[0] % 3];
    InputStore store(input.empty() ? input : input.subspan(1));
    ViewerSettings s;
    const bool loaded = loadSettings(s, mode, store, "K");
    // Termination must hold even when loading failed, while the ranges below are promised only
    // after a successful load.
    if (std::string why = checkTexts(s); !why.empty())
        return why;
    const SCAN_OPTIONS& o = s.env.options;
    if (loaded) {
        if (o.White < 900 || o.White > 999)
            return "White out of range: " + std::to_string(o.White);
        if (o.Keta < 3 || o.Keta > 5)
            return "Keta out of range";
        if (o.Close > 1 || o.ScanDsp > 1 || o.Mode > 1 || o.Keyword > 1)
            return "a flag out of range";
        if (mode != HOST_IMAGE_PROGRAM && (s.launch.StopPoint < 1 || s.launch.StopPoint > 4))
            return "StopPoint out of range";
        if (std::strlen(s.launch.FtpLogin) > 15)
            return "FtpLogin longer than 15";
    }
    // Saving continues on the same store, so its writes are answered by the bytes that loading
    // left over. The texts are then checked again in case saving changed them.
    saveSettings(s, mode, store, "K", reinterpret_cast<const char*>(s.MruFile[0]));
    return checkTexts(s);
}

std::string resultFile(std::span<const uint8_t> input)
{
    // The name and folder must match the result path the launcher builds in its constructor, or
    // the readers would not see the input.
    const std::filesystem::path file = scanExchangeFolder() / "imgresult.ini";
    std::filesystem::create_directories(scanExchangeFolder());
    {
        // The inner block closes the stream, so the bytes are in the file before the launcher
        // reads it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    }
    IScanLauncher* launcher = nullptr;
    if (CreateScanLauncher(IID_IScanLauncher, reinterpret_cast<void**>(&launcher)) != S_OK)
        return "no launcher";
    constexpr int kSlots = 4;
    // Four slots take 1040 bytes; the last 16 are a guard that must keep the fill byte.
    std::vector<char> buffer(kSlots * 260 + 16, '\x5A');
    launcher->GetSaveCount();
    launcher->GetResultCode();
    launcher->GetResultFiles(buffer.data(), kSlots);
    SCAN_ENV env{};
    launcher->ReadEnv(1, &env);
    launcher->Release();
    for (size_t i = kSlots * 260; i < buffer.size(); ++i)
        if (buffer[i] != '\x5A')
            return "GetResultFiles wrote past its slots";
    for (int i = 0; i < kSlots; ++i) {
        const char* slot = buffer.data() + i * 260;
        // A slot that still begins with the fill byte counts as not written, since GetResultFiles
        // leaves unused slots alone.
        if (slot[0] != '\x5A' && !terminated(slot, 260))
            return "a result slot is not terminated";
    }
    return {};
}

} // namespace ostcimgi::probe
