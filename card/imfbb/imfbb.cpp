/*
 * Answers the backup program's questions about installed products, shows its numbered messages and
 * creates folders. Product records come from an installed provider or else from an INI file, and
 * leave as one malloc'd block. Messages are composed from a table, then go to an installed sink or
 * else to a message box. The two hooks are the shared state: one mutex guards them, and they are
 * copied out under it and called after it is released.
 */
#include "card/imfbb/imfbb.h"

#include "platform/base/log.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

constexpr const char* kCaption = "名刺の退避 / 復元";

struct MessageDef {
    int number;
    const char* text;   // %1, %2: the caller's texts
    UINT icon;
};

// The engine's wording. A number that is not listed still shows, with its number.
constexpr MessageDef kMessages[] = {
    {2202, "内部エラーが発生しました。", MB_ICONSTOP},
    {2203, "ディスクの空き容量が不足しているため、%1できません。", MB_ICONSTOP},
    {2204, "%1先のフォルダ名が長すぎます。", MB_ICONSTOP},
    {2205, "指定されたフォルダは存在しません。作成しますか？", MB_ICONQUESTION},
    {2206, "%1先のフォルダを使用できません。", MB_ICONSTOP},
    {2208, "次の名刺プログラムが起動しています。終了してから実行して下さい。\n%1", MB_ICONEXCLAMATION},
    {2209, "次の製品には対応していません。\n%1", MB_ICONEXCLAMATION},
    {2210, "インストール情報を取得できません。", MB_ICONSTOP},
    {2211, "名刺製品がインストールされていません。", MB_ICONEXCLAMATION},
    {2213, "名刺データが使用中のため%2できません。\n%1", MB_ICONEXCLAMATION},
    {5001, "ファイルを開けません。", MB_ICONSTOP},
    {5002, "名刺データの設定が正しくないため、%1できません。", MB_ICONSTOP},
    {5003, "%1を中止しますか？", MB_ICONQUESTION},
    {5101, "%1の名刺データの設定が正しくありません。", MB_ICONSTOP},
    {5102, "退避先のフォルダを入力して下さい。", MB_ICONEXCLAMATION},
    {5105, "退避先に新しいフォルダを作成できません。", MB_ICONSTOP},
    {5201, "退避データのファイルではありません。", MB_ICONSTOP},
    {5202, "退避データのファイルが見つかりません。", MB_ICONSTOP},
    {5203, "退避データの名刺データベースが見つかりません。", MB_ICONSTOP},
    {5206, "この製品には%1できない退避データです。", MB_ICONSTOP},
    {5207, "復元先のフォルダを入力して下さい。", MB_ICONEXCLAMATION},
};

// The mutex and both hook slots are function-local statics, built at first use, so a hook can be
// set even during another unit's static initialisation.
std::mutex& hookMutex()
{
    static std::mutex m;
    return m;
}
ImfbbMessageSink& sinkSlot()
{
    static ImfbbMessageSink s;
    return s;
}
ImfbbInstallProvider& providerSlot()
{
    static ImfbbInstallProvider p;
    return p;
}

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The searched text must not be empty, or the loop would never end.
void replaceAll(std::string& s, std::string_view what, std::string_view with)
{
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

const MessageDef* findMessage(int number)
{
    for (const auto& m : kMessages)
        if (m.number == number)
            return &m;
    return nullptr;
}

int deliver(const ImfbbMessage& m, UINT flags)
{
    // The sink is copied under the lock and called outside it, so a sink may itself change the
    // hooks without deadlocking on this non-recursive mutex. Its return value stands in for the
    // user's answer.
    ImfbbMessageSink sink;
    {
        std::lock_guard lock(hookMutex());
        sink = sinkSlot();
    }
    if (sink)
        return sink(m);
    return kv::ui::messageBox(m.text, kCaption, flags);
}

// Copies text into a fixed field, cut at a character boundary, NUL-terminated.
void putText(char* field, std::size_t size, const std::string& text)
{
    // The field needs at least one byte, for the NUL. With 100 three-byte characters and the
    // 260-byte name field, n starts at 259; byte 259 is a continuation byte, so n drops to 258 and
    // 86 whole characters remain. When the text fits, nothing is stepped back.
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;   // do not end inside a UTF-8 sequence
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The user's record when there is one (a set-up that installed a product for this user only),
// else the machine's, which the build writes beside the programs.
std::optional<std::filesystem::path> installFile()
{
    // With the error_code overload, a path that cannot be examined counts as absent instead of
    // throwing, and the next one is tried.
    std::error_code ec;
    for (const auto& file : {kv::paths::configDir() / "Q7RMCBCK.INI", imfbbMachineInstallFile()})
        if (std::filesystem::is_regular_file(file, ec))
            return file;
    return std::nullopt;
}

std::optional<std::vector<InstallInfo>> readInstallFile()
{
    const auto found = installFile();
    if (!found)
        return std::nullopt;
    const auto& file = *found;
    // A missing COUNT reads as -1 and makes the information unavailable, whereas COUNT=0 yields a
    // valid empty list. The upper limit keeps a damaged file from driving a huge loop.
    const int count = kv::profile::readInt(file, "INSTALL", "COUNT", -1);
    if (count < 0 || count > 1000)
        return std::nullopt;
    std::vector<InstallInfo> out;
    for (int i = 1; i <= count; ++i) {
        const std::string section = "PRODUCT" + std::to_string(i);
        const std::string version = kv::profile::readString(file, section, "VERSION", "0");
        char* end = nullptr;
        // Base 0 lets the prefix choose the radix: 0x05000000 and 83886080 both give release 5.0,
        // but a leading 0 alone means octal. Text that is no number gives 0.
        const unsigned long v = std::strtoul(version.c_str(), &end, 0);
        out.push_back(imfbbMakeInstallInfo(kv::profile::readInt(file, section, "KIND", 0), uint32_t(v),
                                           kv::profile::readString(file, section, "NAME"),
                                           kv::profile::readString(file, section, "VL"),
                                           kv::profile::readInt(file, section, "TIFF", 0) != 0,
                                           kv::profile::readInt(file, section, "MOVED", 0) != 0));
    }
    return out;
}

} // namespace

std::filesystem::path imfbbMachineInstallFile()
{
    return kv::paths::programDir() / ".." / "share" / "kelvara" / "Q7RMCBCK.INI";
}

std::string imfbbMessageText(int number, const char* text1, const char* text2)
{
    const MessageDef* def = findMessage(number);
    // An unlisted number such as 9999 becomes "(9999) " followed by both texts, so the caller's
    // details still reach the user.
    std::string text = def ? def->text : "(" + std::to_string(number) + ") %1 %2";
    replaceAll(text, "%1", text1 ? text1 : "");
    replaceAll(text, "%2", text2 ? text2 : "");
    return text;
}

InstallInfo imfbbMakeInstallInfo(int32_t kind, uint32_t version, const std::string& name, const std::string& label,
                                 bool tiffImages, bool movedSettings)
{
    // Zeroing the whole record first keeps the reserved bytes and the unused ends of the text
    // fields defined when the record is later copied out bytewise.
    InstallInfo r{};
    r.kind = kind;
    r.version = version;
    putText(r.name, sizeof r.name, name);
    putText(r.label, sizeof r.label, label);
    r.tiffImages = tiffImages ? 1 : 0;
    r.movedSettings = movedSettings ? 1 : 0;
    return r;
}

ImfbbMessageSink imfbbSetMessageSink(ImfbbMessageSink sink)
{
    std::lock_guard lock(hookMutex());
    // The previous hook is handed back, so a caller can put it in again when it is done.
    return std::exchange(sinkSlot(), std::move(sink));
}

ImfbbInstallProvider imfbbSetInstallProvider(ImfbbInstallProvider provider)
{
    std::lock_guard lock(hookMutex());
    return std::exchange(providerSlot(), std::move(provider));
}

extern "C" int32_t imfbb_GetInstallInf(int32_t* count, InstallInfo** records)
{
    if (!count || !records)
        return -1;
    *count = 0;
    *records = nullptr;
    ImfbbInstallProvider provider;
    {
        std::lock_guard lock(hookMutex());
        provider = providerSlot();
    }
    const auto list = provider ? provider() : readInstallFile();
    if (!list)
        return -1;
    if (list->empty())
        return 0;
    // The caller releases the block with free(), so it must come from malloc. The outputs are set
    // after the allocation succeeds, so a failure leaves them at 0 and null.
    auto* block = static_cast<InstallInfo*>(std::malloc(list->size() * sizeof(InstallInfo)));
    if (!block)
        return -1;
    std::memcpy(block, list->data(), list->size() * sizeof(InstallInfo));
    *count = int32_t(list->size());
    *records = block;
    return 0;
}

extern "C" int32_t imfbb_DspMsg(int32_t number, int32_t style, const char* text1, const char* text2)
{
    ImfbbMessage m;
    m.number = number;
    m.style = style;
    m.text1 = text1 ? text1 : "";
    m.text2 = text2 ? text2 : "";
    m.text = imfbbMessageText(number, text1, text2);
    const MessageDef* def = findMessage(number);
    // A style other than OK/Cancel or Yes/No falls back to a single OK button.
    const UINT buttons = style == kImfbbOkCancel ? MB_OKCANCEL : style == kImfbbYesNo ? MB_YESNO : MB_OK;
    return deliver(m, buttons | (def ? def->icon : MB_ICONINFORMATION));
}

extern "C" void imfbb_AbendMsg(int32_t number, int32_t, int32_t operation, int32_t location, int32_t systemError)
{
    ImfbbMessage m;
    m.number = number;
    m.internal = true;
    m.operation = operation;
    m.location = location;
    m.systemError = systemError;
    m.text = imfbbMessageText(number, nullptr, nullptr) + "\n(" + std::to_string(operation) + "-" +
             std::to_string(location) + " error = " + std::to_string(systemError) + ")";
    // Logged before it is shown, so the record exists even if the program ends while the message
    // is open.
    kv::log::error("Q7RMCBCK", m.text);
    (void)deliver(m, MB_OK | MB_ICONSTOP);
}

extern "C" int32_t imfbb_CheckDir(const char* folder)
{
    if (!folder || !*folder)
        return -1;
    std::error_code ec;
    const std::filesystem::path p(folder);
    if (std::filesystem::is_directory(p, ec))
        return 0;
    std::filesystem::create_directories(p, ec);
    // The return value of create_directories is not used, because it tells whether something was
    // created, not whether the folder exists. The second check decides, and a regular file at that
    // path gives -1.
    return !ec && std::filesystem::is_directory(p, ec) ? 0 : -1;
}
