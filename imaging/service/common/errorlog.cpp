/*
 * Looks up the message for an error code, builds the CP932 log record around it and runs a
 * module's report. A module first registers itself with setModuleReporter; ReportError then copies
 * that registration, hands the code to the last-error callback, finds the text in the module's
 * table, replaces the log with one formatted record and passes the same text to the message box
 * callback. Before registration the reporter has an empty name and empty callbacks, so a report
 * leaves no trace. The registered reporter and the replaceable clock are shared state under one
 * mutex. Texts stay UTF-8 until formatLogRecord converts them.
 */
#include "imaging/service/common/errorlog.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace kv::imgcommon {

namespace {

// The text points to a string literal, so views of it stay valid for as long as the module is
// loaded.
struct MessageEntry {
    int32_t code;
    const char* text;
};

// The plug-ins' string table (the TIFF and the PDF plug-in share it; 2006 is the TIFF plug-in's
// only).
constexpr MessageEntry kPluginMessages[] = {
    {1001, "不正なキーが指定されました。"},
    {1002, "不正な呼出し順で関数がコールされました。"},
    {1003, "不正なアプリケーション名が指定されました。"},
    {1004, "不正なエラー表示指定が指定されました。"},
    {1005, "不正なパラメータが指定されました。"},
    {1006, "不正な関数が指定されました。"},
    {1501, "パスの取得に失敗しました。"},
    {1502, "バージョンの取得に失敗しました。"},
    {1503, "ファイル情報の取得に失敗しました。"},
    {1504, "ファイル情報の設定に失敗しました。"},
    {1505, "ファイルのオープンに失敗しました。"},
    {1506, "ファイルのクローズに失敗しました。"},
    {1507, "ファイルの読込みに失敗しました。"},
    {1508, "ファイルの書込みに失敗しました。"},
    {1509, "ビットマップの変換に失敗しました。"},
    {1510, "メモリの取得に失敗しました。"},
    {1511, "メモリロックに失敗しました。"},
    {1512, "ファイルのアノテーション読込みに失敗しました。"},
    {1513, "ファイル位置の定位に失敗しました。"},
    {2001, "圧縮データ（ＪＢＩＧ）の伸張に失敗しました。"},
    {2002, "ビットマップの圧縮（ＪＢＩＧ）に失敗しました。"},
    {2003, "ファイルサイズが指定して倍率より小さい。"},
    {2004, "必要のファイル情報はありません。"},
    {2005, "未サポートのファイル形式です。"},
    {2006, "未サポートのデータ形式"},
};

// The image-file service's string table.
constexpr MessageEntry kServiceMessages[] = {
    {1001, "不正なキーが指定されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
    {1002, "不正なアプリケーション名が指定されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
    {1003, "不正なエラー表示指定が指定されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
    {1004, "不正なパラメータが指定されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
    {1005, "不正な関数が指定されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
    {1006, "不正なビットマップが指定されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
    {1501, "パスの取得に失敗しました。\n\n\nフォルダが存在するか確認して、\n再度実行してください。"},
    {1502, "バージョン情報の取得に失敗しました。\n\n\nアプリケーションを終了して、再度実行してください。"},
    {1503, "ファイル情報の取得に失敗しました。\n\n\nファイルが存在するか、または壊れていないか確認して、\n再度実行してください。"},
    {1504, "ファイルのオープンに失敗しました。\n\n\nファイルが壊れていないか確認して、\n再度実行してください。"},
    {1505, "ファイルの読み込みに失敗しました。\n\n\nファイルが存在するか、または壊れていないか確認して、\n再度実行してください。"},
    {1506, "ファイルの保存に失敗しました。\n\n\nメモリが不足していないか，ディスクの空き容量があるか、\nディスクが書込み禁止になっていないか確認して、\n再度起動しなおしてください。"},
    {1507, "メモリの取得に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1508, "メモリロックに失敗しました。\n\n\n不要なアプリケーションを終了して、再度起動してください。"},
    {1509, "ファイル形式のチェックに失敗しました。\n\n\nファイルが壊れていないか確認して、\n再度実行してください。"},
    {1510, "ダイアログの表示に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1511, "ビットマップの変換に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1512, "ビットマップの取得に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1513, "ビットマップの作成に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1514, "ビットマップの回転に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1515, "ビットマップの水平反転に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1516, "ビットマップの垂直反転に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1517, "ビットマップの階調反転に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1518, "ビットマップの縮小に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1519, "ビットマップのゴミ取りに失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1520, "ビットマップの傾き補正に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1521, "サポートされていないファイル形式です。\n\n\nサポートされているファイルを選択して、\n再度実行してください。"},
    {1522, "ＤＬＬのロードに失敗しました。\n\n\n不要なアプリケーションを終了して、再度起動してください。"},
    {1523, "ＨＴＭＬファイル情報の取得に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1524, "ＨＴＭＬファイルの作成に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1525, "フォルダの取得に失敗しました。\n\n\nフォルダが存在するか確認して、\n再度起動しなおしてください。"},
    {1526, "フォルダの作成に失敗しました。\n\n\nディスクの空き容量があるか、ディスクが書込み禁止になっていないか確認して、\n再度起動しなおしてください。"},
    {1527, "キャンセルされました。"},
    {1528, "画像の２値化に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1529, "画像の切出しに失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1530, "ビットマップの作成に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1531, "ビットマップの合成に失敗しました。\n\n\n仮想メモリが不足した可能性があります。\n不要なアプリケーションを終了して、再度起動してください。"},
    {1532, "指定されたファイルがありません。\n\n\nファイルが存在するか確認して、\n再度実行してください。"},
    {2001, "上書きが禁止されているファイルです。\n\n\n上書き禁止を解除して、\n再度実行してください。"},
    {2002, "すでにファイルが存在します。\n\n上書きしますか？"},
    {2003, "更新量に０は指定できません。\n\n０以外の値を入力してください。"},
    {2004, "開始番号が大きすぎます。\n\n開始番号は桁数を超えないように指定してください。"},
    {2005, "更新量が大きすぎます。\n\n更新量は（桁数－１）桁を超えないように指定してください。"},
    {2006, "ＨＴＭＬファイルは連番保存できません。\n\n連番指定を外してください。"},
};

// Scans the table from the top and returns the first entry with this code. The array is taken by
// reference so that N is deduced and a table can grow without a separate count to maintain.
template <size_t N>
std::optional<std::string_view> lookUp(const MessageEntry (&table)[N], int32_t code)
{
    for (const MessageEntry& e : table)
        if (e.code == code)
            return std::string_view(e.text);
    return std::nullopt;
}

// A message is loaded into a buffer of 260 characters.
constexpr size_t kMessageBytes = 259;

// Guards g_clock and g_reporter. It is not recursive: a function that holds it must not call
// another one here that locks it.
std::mutex g_mutex;
// Empty means the system's local time.
Clock g_clock;
ModuleReporter g_reporter;

std::string toCp932Lenient(std::string_view utf8)
{
    if (auto converted = text::toCp932(utf8))
        return *converted;
    std::string out;
    // The bytes are read as unsigned char because a signed char above 0x7F would be negative and
    // pass the ASCII test.
    for (unsigned char c : utf8)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

} // namespace

std::optional<std::string_view> findMessage(MessageTable table, int32_t appErr)
{
    switch (table) {
    case MessageTable::TiffPlugin:
        return lookUp(kPluginMessages, appErr);
    case MessageTable::PdfPlugin:
        // The shared table does hold 2006, so without this test the PDF plug-in would show the
        // TIFF plug-in's text instead of kMissingMessage.
        if (appErr == 2006)
            return std::nullopt;
        return lookUp(kPluginMessages, appErr);
    case MessageTable::Service:
        return lookUp(kServiceMessages, appErr);
    }
    // Reached only by a value outside the enumerators; messageText then gives kMissingMessage.
    return std::nullopt;
}

std::string_view messageText(MessageTable table, int32_t appErr)
{
    return findMessage(table, appErr).value_or(kMissingMessage);
}

void setClockForTesting(Clock clock)
{
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

LocalTime now()
{
    {
        std::lock_guard lock(g_mutex);
        // The injected clock runs with the mutex held, so it must not call now(), ReportError or
        // the setters in this namespace.
        if (g_clock)
            return g_clock();
    }
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own tm; plain localtime would share one static buffer between
    // threads.
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0: February 2001 arrives as 101 and 1 and leaves
    // as 2001 and 2.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Pads to eight digits, so 42 gives "Line00000042". A minus sign takes one of the eight places,
// and a longer number is written in full; the buffer holds any int.
std::string serviceSite(int site)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "Line%08d", site);
    return buf;
}

std::string formatLogRecord(std::string_view message, std::string_view function, std::string_view site,
                            int32_t appErr, int32_t apiErr, const LocalTime& time)
{
    std::string text;
    // The cut is made on the UTF-8 message and the shortened text is converted afterwards. If no
    // cut is returned, the message is converted first and trimmed as bytes; text that went through
    // the '?' fallback has one byte per character, so that trim splits none.
    if (auto cut = text::cutToCp932Bytes(message, kMessageBytes))
        text = toCp932Lenient(*cut);
    else
        text = toCp932Lenient(message).substr(0, kMessageBytes);
    std::string record = text;
    record += "\r\n";
    record += toCp932Lenient(function);
    record += "\r\n";
    record += toCp932Lenient(site);
    record += "\r\n";
    // Two 32-bit numbers take at most 11 characters each, which makes 40 with labels and line
    // ends, so the buffer cannot truncate them.
    char codes[64];
    std::snprintf(codes, sizeof codes, "AppErr=%d\r\nApiErr=%d\r\n", int(appErr), int(apiErr));
    record += codes;
    char stamp[96];
    // The stamp is built in UTF-8 and then converted, because the six date and time characters
    // take three bytes there and two in CP932: 32 bytes become 26 for a four-digit year.
    std::snprintf(stamp, sizeof stamp, "%04d年%02d月%02d日%02d時%02d分%02d秒", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    record += toCp932Lenient(stamp);
    record += "\r\n\r\n";
    return record;
}

std::filesystem::path logPath(std::string_view moduleName)
{
    return paths::stateDir() / (std::string(moduleName) + ".log");
}

// Replaces the whole registration. An empty ModuleReporter switches every step of ReportError off,
// which is how callbacks are withdrawn before the objects they refer to go away.
void setModuleReporter(ModuleReporter reporter)
{
    std::lock_guard lock(g_mutex);
    g_reporter = std::move(reporter);
}

void ReportError(std::string_view function, std::string_view site, int32_t appErr, int32_t apiErr, bool information)
{
    // Works on a copy so that the callbacks run without the mutex. They may then report or
    // register again themselves, and now() below can take the same mutex without deadlock.
    ModuleReporter reporter;
    {
        std::lock_guard lock(g_mutex);
        reporter = g_reporter;
    }
    try {
        // The code is stored first, so an exception in a later step cannot lose it. Each callback
        // is tested because calling an empty std::function throws, which would end the remaining
        // steps in the catch block.
        if (reporter.storeLastError)
            reporter.storeLastError(appErr);
        const std::string message(messageText(reporter.table, appErr));
        // An empty module name means no log file; without this test the record would go to a file
        // named just ".log".
        if (!reporter.moduleName.empty()) {
            const std::string record = formatLogRecord(message, function, site, appErr, apiErr, now());
            // A log that cannot be written is skipped: the report itself must not fail.
            (void)fileops::writeFileAtomic(logPath(reporter.moduleName), record);
        }
        // The box gets the full UTF-8 message, not the text cut and converted for the record.
        if (reporter.showMessage)
            reporter.showMessage(message, information);
    } catch (...) {
        // The reporter runs on failure paths (out of memory among them) and never throws.
    }
}

} // namespace kv::imgcommon
