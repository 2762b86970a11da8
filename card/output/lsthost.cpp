#include "card/output/lsthost.h"
#include "card/output/mdlapp.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_export.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_status.h"
#include "card/frame/errmsg.h"
#include "card/frame/fileio.h"
#include "card/frame/koumoku.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/output/cardexport.h"
#include "card/database/kpdb_fwdhost.h"
#include "card/output/outlistmodel.h"
#include "card/recognition/cardstore.h"
#include "card/TwcFTP/twcftp.h"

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

constexpr const char* kExportProc = "mnuLst_T_ExportDataBase_Click";

// The program's host, except that the listed cards are the output list's, less the cards the
// target holds already (same 名刺ID: an earlier export of this list put them there), and that a
// card copied into the target keeps its own 名刺ID when the target has room for it: the id clock
// answers the source card's id, on which the export stands while it adds the copy, so the first
// try of the new card is that id (a taken id or image name goes on to the following numbers).
// Only so can a second export of the same list recognise the cards it copied the first time.
class ListExportHost : public KpDbForwardingHost {
public:
    ListExportHost(KpDbHost& inner, KpDbBase& target) : KpDbForwardingHost(inner), m_target(target) {}
    int32_t alreadyThere() const { return m_alreadyThere; }
    int32_t GetIdToTime() override
    {
        kv::dao::Value id;
        if (MainDb.RsCard && MainDb.RsCard->GetFieldValue("名刺ID", id) == 0) {
            const int32_t own = static_cast<int32_t>(id.toLong());
            // Only the first try of each card; the tries after it count on from the id once and
            // then take the real clock, as for any new card.
            if (own != 0 && own != -1 && own != m_lastOwn) {
                m_lastOwn = own;
                return own;
            }
        }
        return m_inner.GetIdToTime();
    }
    std::vector<std::string> ListedCardIds() override
    {
        std::vector<std::string> ids;
        m_alreadyThere = 0;
        for (const OutListRow& r : OutputListModel().rows) {
            if (r.idText.empty())
                continue;
            std::string bare = r.idText, image;
            std::erase(bare, ' ');
            if (KpDB_FindCardId(m_target, KpDB_SlashVal(bare, 1), image) == 0) {
                ++m_alreadyThere;
                continue;
            }
            ids.push_back(r.idText);
        }
        return ids;
    }

private:
    KpDbBase& m_target;
    int32_t m_alreadyThere = 0;
    int32_t m_lastOwn = 0;
};

// The open-failure table of the export: the message for the engine's error number.
int16_t exportOpenMessage(int16_t result, int16_t engine)
{
    if (result == -10) {
        switch (engine) {
        case 7: case 3035: case 3178: return 2519;
        case 61: case 322: case 3026: case 3183: return 2524;
        case 3045: case 3356: case 3262: return 2514;
        case 3051: return 2515;
        case 3070: case 3078: case 3265: case 3343: return 2516;
        default: return 0;
        }
    }
    return result == -1 ? 0 : 1002;
}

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
    ExportReportSkipped();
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

int32_t ListExportDataBase(const std::string& chosenPath)
{
    KpDbHost& host = KpDB_Host();
    if (Exp_KpDB_IsOpenDb(chosenPath)) {
        host.ErrMsgShow(2912, 0, kExportProc);
        return -1;
    }
    KpDbBase target;
    const int16_t opened = Exp_KpDB_Open(target, chosenPath, KpDB_Workspace());
    if (opened != 0) {
        if (const int16_t message = exportOpenMessage(opened, DbLastError))
            host.ErrMsgShow(message, 0, kExportProc);
        return -1;
    }
    const std::size_t slash = chosenPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : chosenPath.substr(0, slash + 1);
    ListExportHost listHost(host, target);
    KpDbHost* previous = KpDB_SetHost(&listHost);
    const int16_t added = Exp_KpDB_Export(target, "1/1/0/0/0/0", folder, MainDb, 1);
    KpDB_SetHost(previous);
    // The rows processed: the cards added and the cards that were there already.
    const int32_t k = added < 0 ? -1 : added + listHost.alreadyThere();
    const int16_t closed = Exp_KpDB_Close(target);
    if (k > 0 && closed == 0) {
        ErrMsgCount = static_cast<int16_t>(k);   // 2913 shows the number in front of its text
        host.ErrMsgShow(2913, 7, kExportProc);
        return k;
    }
    return k < 0 ? -1 : 0;
}
