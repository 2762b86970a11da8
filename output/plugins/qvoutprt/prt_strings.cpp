// The print plug-in's message table: code = 0x20010000 + string number.
#include "output/plugins/qvoutprt/prt_p.h"

#include <map>

namespace kv::qvoutprt {

// Turns an error code of the print plug-in into its Japanese message. Several codes share one text
// through the constants at the top, and the table joins each code to its text. A code without an
// entry, such as kErrCancel, gives nullopt, so a caller must check before using the view. The
// returned view points at a string literal and stays valid for as long as the module is loaded.
std::optional<std::string_view> message(int32_t code)
{
    // One text for five codes, 0x20010002, 3, 4, 6 and 8: a change here changes the message of
    // each of them.
    static constexpr std::string_view kPrinterOpen =
        "プリンタのオープンに失敗しました。\n\n\nプリンタドライバが正しくインストールされているか確認し、\n再度実行してください。";
    static constexpr std::string_view kPrinterClose =
        "プリンタのクローズに失敗しました。\n\n\nプリンタドライバが正しくインストールされているか確認し、\n再度実行してください。";
    static constexpr std::string_view kFolder =
        "指定のフォルダへのパスを発見できませんでした。\n\n\nこのモジュールのパス名が変更されていないか確認してください。";
    static constexpr std::string_view kBadValue = "不正な値が渡されました。\n\n\nアプリケーションを終了して、再度実行してください。";
    // Built on the first call and kept from then on. The keys are plain numbers, so they must be
    // kept in step by hand with the kErr constants of prt_p.h.
    static const std::map<int32_t, std::string_view> kTable = {
        {0x20010000, "選ばれたファイルが見つかりません。\n\n\n存在するファイルを選んで、再度実行してください。"},
        {0x20010002, kPrinterOpen},
        {0x20010003, kPrinterOpen},
        {0x20010004, kPrinterOpen},
        {0x20010006, kPrinterOpen},
        {0x20010008, kPrinterOpen},
        {0x20010005, "メモリの確保に失敗しました。\n\n\n不要なアプリケーションを終了して、再度起動してください。"},
        {0x2001000A, "ファイルの印刷に失敗しました。\n\n\nアプリケーションを終了して再度実行してください。"},
        {0x2001000B, kPrinterClose},
        {0x2001000C, kPrinterClose},
        {0x2001000E, "プリンタが接続されていません。\n\n\nプリンタを接続し再度起動してください。"},
        {0x2001001B, "不正なエラー表示指定値が渡されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
        {0x2001001C, "不正なアプリケーション名が渡されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
        {0x2001001D, "メモリの取得に失敗しました。\n\n\nメモリが不足している可能性があります。\n仮想メモリの容量を増やして再度実行してください。"},
        {0x20010011, "ファイル情報の取得に失敗しました。\n\n\nサポートされていないファイルの可能性があります。サポートされているファイルを選択して再度実行してください。"},
        {0x2001001E, "不正な処理が渡されました。\n\n\nアプリケーションを終了して、再度実行してください。"},
        {0x20010013, "ファイルの読込みに失敗しました。\n\n\nサポートされていないファイルかメモリが不足している可能性があります。\nサポートされているファイルを選択し、仮想メモリの容量を増やして再度実行してください。"},
        {0x20010019, "画像の回転に失敗しました。\n\n\nメモリが不足している可能性があります。仮想メモリの容量を増やして、再度実行してください。"},
        {0x2001001F, kFolder},
        {0x20010020, "バージョンの取得に失敗しました。\n\n\nアプリケーションを終了して、再度実行してください。"},
        {0x20010021, kFolder},
        {0x20010022, "qvgd_file.dllのロードに失敗しました。\n\n\nアプリケーションを終了して、再度実行してください。"},
        {0x20010023, "ERR_PRT_OPEN_DLL"},
        {0x20011000, kBadValue},
        {0x2001100C, kBadValue},
        {0x2001100D, kBadValue},
    };
    auto it = kTable.find(code);
    // find is used because it leaves the table as it is, and a const map has no operator[].
    if (it == kTable.end())
        return std::nullopt;
    return it->second;
}

} // namespace kv::qvoutprt
