/*
 * Runs the modal search dialog. The search button leads through searchClick to search, which reads
 * the controls into m_record, turns the record into SQL, runs it into the global SearchQuerySlot
 * and opens FrmResult. FrmResult takes the recordset over and answers through KenCancel: 1 brings
 * the user back to the dialog for another search, another value closes the dialog too. The chosen
 * card travels in KenCardId and KenFoldStr, which this code does not touch.
 */
#include "card/search/frmkensaku.h"

#include "card/database/kpdb_base.h"
#include "card/frame/errmsg.h"
#include "card/frame/formutil.h"
#include "card/search/frmresult.h"
#include "card/search/reslist.h"

#include <exception>

using namespace kv::ui::forms;

namespace {

constexpr int kHelpSearch = 48010;
constexpr const char* kProcOk = "sscmdKen_Ok_Click";

template <class T>
T& kenPut(Form& f, const std::string& name, int x, int y, int w, int h)
{
    T& c = f.add<T>(name);
    c.move(x, y, w, h);
    return c;
}

} // namespace

FrmKensaku::FrmKensaku()
    : Form("frmKensaku_Main"),
      m_ok(kenPut<CommandButton>(*this, "sscmdKen_Ok", 8, 300, 88, 26)),
      m_cancel(kenPut<CommandButton>(*this, "sscmdKen_Cansel", 102, 300, 88, 26)),
      m_help(kenPut<CommandButton>(*this, "sscmdKen_Help", 196, 300, 88, 26))
{
    setCaption("検索");
    setFixedDialog(true);
    setClientSize(750, 336);
    Panel3D& range = kenPut<Panel3D>(*this, "ssfrmKen_Hani", 0, 0, 0, 0);
    range.setCaption("検索範囲");
    range.setVisible(false);
    m_cond = std::make_unique<CondControls>(*this, nullptr, "Ken", 8);
    m_cond->extraButton.move(304, 300);
    m_cond->extraButton.setCaption("通常(&X)");
    m_ok.setCaption("検索");
    m_ok.setDefault(true);
    m_cancel.setCaption("ｷｬﾝｾﾙ");
    m_help.setCaption("ﾍﾙﾌﾟ(&H)");
    m_ok.on.click = [this](Control&) { searchClick(); };
    m_cancel.on.click = [this](Control&) {
        KenCancel = 1;
        unload();
    };
    m_help.on.click = [](Control&) { Ken_ShowHelp(kHelpSearch); };
    m_cond->extraButton.on.click = [this](Control&) { extraClick(); };
    m_cond->foldSelect.on.click = [this](Control&) { foldSelectClick(); };
    setKeyPreview(true);
    on.keyDown = [this](Form&, int& key, int shift) {
        if (key == kpcard::kKeyF1 && shift == 0) {
            key = 0;
            m_help.fireClick();
        } else if (key == kpcard::kKeyEscape) {
            key = 0;
            m_cancel.fireClick();
        } else if (key == 13) {
            key = 0;
            m_ok.fireClick();
        }
    };
    on.load = [this](Form&) { formLoad(); };
    // After a shown result the slot is already empty, as FrmResult took the recordset; Close runs
    // only if one is still open here.
    on.unload = [](Form&, int&) {
        if (SearchQuerySlot.Open == 1 && SearchQuerySlot.Recordset) SearchQuerySlot.Recordset->Close();
        SearchQuerySlot.Recordset.reset();
        SearchQuerySlot.Open = 0;
    };
}

void FrmKensaku::formLoad()
{
    try {
        if (Form* main = Ken_MainForm()) moveTwips(main->leftTwips() + 300, main->topTwips() + 300);
        m_cond->setFolder(Ken_CurFoldNode());
        m_cond->foldChild.setValue(m_cond->folderIsRoot() ? 1 : 0);
        m_cond->yomiList.setListIndex(0);
        m_cond->setUserLabels();
        extraClick();
    } catch (const std::exception&) {
        ErrMsg_Show(1002, 1, "Form_Load");
    }
}

// The button's caption is the record of the state: 拡張 means that the extended part is hidden. The
// constructor sets 通常, so the call in formLoad hides the part, and the user's first click widens
// the dialog to the frame's right edge plus 10.
void FrmKensaku::extraClick()
{
    CommandButton& b = m_cond->extraButton;
    if (b.caption() != "拡張(&X)") {
        b.setCaption("拡張(&X)");
        setClientSize(b.left() + b.width() + 12, scaleHeight());
        m_cond->extraFrame.setVisible(false);
    } else {
        b.setCaption("通常(&X)");
        setClientSize(m_cond->extraFrame.left() + m_cond->extraFrame.width() + 10, scaleHeight());
        m_cond->extraFrame.setVisible(true);
    }
}

void FrmKensaku::foldSelectClick()
{
    int32_t node = m_cond->folderNode();
    if (!Ken_PickFolder(leftTwips() + 300, topTwips() + 300, 1, node)) return;
    m_cond->setFolder(node);
    if (m_cond->folderIsRoot()) m_cond->foldChild.setValue(1);
}

// The pointer is put back here as well, because an exception from KpDbQuery skips the reset inside
// search.
void FrmKensaku::searchClick()
{
    try {
        search();
    } catch (const std::exception&) {
        ErrMsg_Show(1001, 1, kProcOk);
    }
    setMousePointer(kPointerDefault);
}

// After a refused condition or a nonzero query result the dialog stays open with its input. Result
// 1 brings message 3002; other nonzero results return with no message from here.
void FrmKensaku::search()
{
    CondControls::Refusal refusal;
    if (!m_cond->read(m_record, refusal)) {
        m_cond->refuse(refusal, 3, kProcOk);
        return;
    }
    std::string sql;
    KpDbMakeSql(sql, m_record, "名前ﾖﾐ", 1, "登録日", 1);
    setMousePointer(kPointerArrowHourglass);
    const int16_t r = KpDbQuery(MainDb, SearchQuerySlot, sql);
    setMousePointer(kPointerDefault);
    if (r == 1) {
        ErrMsg_Show(3002, 1, kProcOk);
        return;
    }
    if (r != 0) return;
    if (SearchQuerySlot.Count > kResRowsShown) ErrMsg_Show(3003, 2, kProcOk);
    {
        // The inner block destroys the result window before the dialog unloads. The dialog is
        // passed as the opener, from which the window takes its position.
        FrmResult result(m_cond->cabinet.text(), this);
        result.showModal();
    }
    if (KenCancel != 1) unload();
}

void FrmKensaku_ShowModal()
{
    FrmKensaku form;
    form.showModal();
}
