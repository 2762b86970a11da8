#include "card/output/lsthost.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_host.h"
#include "card/frame/fileio.h"
#include "card/frame/koumoku.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/output/cardexport.h"
#include "card/output/outlistmodel.h"
#include "card/recognition/cardstore.h"
#include "companions/TwcFTP/twcftp.h"

namespace {

constexpr int32_t kHostHelp = 46010;
constexpr int16_t kConfirmField = 21;   // 確認

// Removes the work file when the command ends, whichever way it ends.
struct WorkFileGuard {
    std::string path;
    ~WorkFileGuard()
    {
        if (!path.empty())
            FileIo_Kill(path);
    }
};

} // namespace

std::string ListHostResultText(int32_t result, bool connect)
{
    switch (result) {
    case 0:
        return {};
    case 1:
        return {};
    case 2:
        return connect ? "プログラム誤動作" : "";
    case -2:
        return "メモリ不足";
    case -3:
        return "ディスク容量不足";
    default:
        break;
    }
    if (connect)
        return "プログラム誤動作";
    switch (result) {
    case -10: return "環境ファイルが見つからない";
    case -11: return "環境ファイルが異常である";
    case -20: return "グループ一覧ファイルが見つからない";
    case -21: return "グループ一覧ファイルが異常である";
    case -30: return "ホストアクセスに失敗しました";
    case -31: return "ホストアクセス後、ログファイルが見つからない";
    default: return "プログラム誤動作";
    }
}

int32_t ListHostRegister(int16_t autoConnect, const std::string& helpFile)
{
    std::string path = ".csv";
    if (GetWorkFileName(path) != 0)
        return -1;
    WorkFileGuard guard{path};
    // A work file that could not be written is not handed over (it would register an
    // unfinished file): the writer has reported the failure.
    const int32_t n = MakeHostWorkFile(path, kExportSourceList);
    if (n < 1)
        return -1;
    const int32_t r = TwcFTP_Card(0, 1, autoConnect, n - 1, path.c_str(), kHostHelp, kHostHelp,
                                  StrCmn_TrimNulTab(helpFile).c_str());
    if (r == 0) {
        const KoumokuList& list = KpcardIni.LstList;
        int column = -1;
        for (int k = 0; k < list.Count; ++k)
            if (list.Item[std::size_t(k)] == kConfirmField)
                column = k;
        for (OutListRow& row : OutputListModel().rows) {
            int32_t id = 0;
            try {
                id = Kankyou_Val(row.idText);
            } catch (const kpcard::RuntimeError&) {
                continue;
            }
            if (id == 0)
                continue;
            std::string text = kCheckOn;
            if (column >= 0) {
                if (row.cells.size() <= std::size_t(column))
                    row.cells.resize(std::size_t(column) + 1);
                row.cells[std::size_t(column)] = text;
            }
            int16_t mode = 1;
            int16_t field = kConfirmField;
            EXE_DBEntryCommit(mode, id, field, text);
        }
        return r;
    }
    const std::string text = ListHostResultText(r, false);
    if (!text.empty())
        KpDB_Host().PlainMessage(text);
    return r;
}

int32_t ListHostConnect(const std::string& helpFile)
{
    const int32_t r = TwcFTP_Env(0, 1, 0, kHostHelp, StrCmn_TrimNulTab(helpFile).c_str());
    if (r == 0 || r == 1)
        return r;
    KpDB_Host().PlainMessage(ListHostResultText(r, true));
    return r;
}
