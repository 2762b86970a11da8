// Drag and drop: the format table, DROPFILES blocks, target registration, the drag loop's calls
// under a scripted hand, and drops of other programs arriving as data objects.
#include "platform/memory/memory.h"
#include "platform/shell/shell.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/mfc/docview.h"
#include "platform/ui/testing/qtenv.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// GHND gives a movable block, which has an address only while locked. The caller owns the handle
// and frees it with GlobalFree.
HGLOBAL blockOf(const std::string& bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Registered numbers start at 0xC000 and names match regardless of case, while the name handed
// back keeps the spelling registered first. A predefined format such as CF_HDROP has no registered
// name, and an empty name yields 0.
TEST(DragDrop, FormatNumbersByName)
{
    UINT a = RegisterClipboardFormat("Shell IDList Array");
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("shell idlist array"), a);
    UINT b = RegisterClipboardFormat("Preferred DropEffect");
    EXPECT_NE(b, a);
    EXPECT_EQ(clipboardFormatName(a), "Shell IDList Array");
    EXPECT_EQ(clipboardFormatName(CF_HDROP), "");
    EXPECT_EQ(RegisterClipboardFormat(""), 0u);
}

TEST(DragDrop, DropFilesBlocks)
{
    const std::vector<std::string> paths{"/tmp/a.htm", "/tmp/日本.files"};
    HGLOBAL h = kv::ui::dragdrop::makeDropFiles(paths);
    ASSERT_NE(h, 0u);
    // The parts are the 20-byte header, "/tmp/a.htm" with its terminator (11), the second path
    // with its terminator, and one more zero that closes the list. strlen counts bytes, not
    // characters, which matters for the non-ASCII name.
    EXPECT_EQ(GlobalSize(h), 20u + 11u + std::strlen("/tmp/日本.files") + 1u + 1u);
    EXPECT_EQ(kv::ui::dragdrop::readDropFiles(h), paths);
    GlobalFree(h);
    std::string head(20, '\0');
    // The first header field is the little-endian offset of the path list, here 20, just past the
    // header. The block using this head is therefore well formed up to its list, which ends
    // without the closing zeros. The second block instead gives offset 255 in only 23 bytes.
    head[0] = 20;
    const struct {
        const char* label;
        std::string bytes;
    } bad[] = {
        {"shorter than the header", std::string(10, '\0')},
        {"list beyond the block", std::string("\xFF\0\0\0", 4) + std::string(16, '\0') + std::string("a\0\0", 3)},
        {"no closing double zero", head + std::string("/a\0/b", 5)},
    };
    for (const auto& k : bad) {
        SCOPED_TRACE(k.label);
        HGLOBAL b = blockOf(k.bytes);
        // Malformed blocks give an empty list, not the paths that could be read before the fault.
        EXPECT_TRUE(kv::ui::dragdrop::readDropFiles(b).empty());
        GlobalFree(b);
    }
}

class Recorder final : public IDropTarget, public IDropSource {
public:
    // One class serves as target and as source, so calls to both sides land in one shared log and
    // their relative order can be checked. As a target it writes its name with each event and
    // always answers with the fixed effect. The log must outlive the recorder.
    explicit Recorder(std::string name, std::vector<std::string>* log, DWORD effect = DROPEFFECT_COPY)
        : m_name(std::move(name)), m_log(log), m_effect(effect)
    {
    }
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Counts without deleting at zero, because the recorders live on the stack. A test can then
    // check that every reference taken was given back.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* e) override
    {
        m_log->push_back(m_name + ".enter");
        *e = m_effect;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* e) override
    {
        m_log->push_back(m_name + ".over");
        *e = m_effect;
        return S_OK;
    }
    HRESULT DragLeave() override
    {
        m_log->push_back(m_name + ".leave");
        return S_OK;
    }
    HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD* e) override
    {
        m_log->push_back(m_name + ".drop");
        *e = m_effect;
        return S_OK;
    }
    HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override
    {
        // Source entries carry no name, unlike target entries. Escape is logged ahead of the
        // button state.
        m_log->push_back(escape ? "esc" : (keys & MK_LBUTTON) ? "held" : "released");
        // Escape cancels only while the left button is held; once it is up the answer is to drop.
        if (keys & MK_LBUTTON)
            return escape ? DRAGDROP_S_CANCEL : S_OK;
        return DRAGDROP_S_DROP;
    }
    HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
    // Starts at 1 for the test's own hold, so 1 is also the value expected once a registration or
    // a drag has ended.
    ULONG refs = 1;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
    DWORD m_effect;
};

// A data object with no formats; the kinds below differ only in how they count references.
class NoFormats : public IDataObject {
public:
    // Clears the out pointer before failing, as COM requires, so the caller never sees a stale
    // value.
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

// A data object with nothing in it: the loop only passes it along.
class Empty final : public NoFormats {
public:
    // Fixed counts that never reach zero: the object belongs to the test's stack and nothing may
    // try to delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

TEST(DragDrop, ScriptedDragsCallSourceAndTargets)
{
    kv::ui::mfc::View a, b;
    // RegisterDragDrop needs an existing window, so both views are created before their handles
    // are used.
    ASSERT_TRUE(a.Create(nullptr));
    ASSERT_TRUE(b.Create(nullptr));
    std::vector<std::string> log;
    // Target B answers with copy and move together, while the drags below allow copy only. The
    // first case expects plain copy, which shows that the target's answer is limited to what the
    // caller allows.
    Recorder ta("A", &log), tb("B", &log, DROPEFFECT_COPY | DROPEFFECT_MOVE), source("S", &log);
    EXPECT_EQ(RegisterDragDrop(0xFFFFFF, &ta), DRAGDROP_E_INVALIDHWND);
    ASSERT_EQ(RegisterDragDrop(a.GetSafeHwnd(), &ta), S_OK);
    // The refused second registration must leave the first in place: the cases below still expect
    // A's entries from this window.
    EXPECT_EQ(RegisterDragDrop(a.GetSafeHwnd(), &tb), DRAGDROP_E_ALREADYREGISTERED);
    ASSERT_EQ(RegisterDragDrop(b.GetSafeHwnd(), &tb), S_OK);
    Empty data;
    const HWND ha = a.GetSafeHwnd(), hb = b.GetSafeHwnd();
    const struct {
        const char* label;
        // Each step names the window under the pointer, then the keys, then whether escape is
        // pressed; a step giving only a window keeps the left button held. At each step the source
        // is asked before any target is told. In the first case the third step logs "held",
        // "A.leave", "B.enter", and the last logs "released" and "B.drop" with no "over" before
        // the drop.
        std::vector<kv::ui::dragdrop::HandStep> script;
        HRESULT hr;
        DWORD effect;
        std::vector<std::string> calls;
    } cases[] = {
        {"dropped on the second window",
         {{ha}, {ha}, {hb}, {hb, 0}},
         DRAGDROP_S_DROP,
         DROPEFFECT_COPY,
         {"held", "A.enter", "held", "A.over", "held", "A.leave", "B.enter", "released", "B.drop"}},
        {"escape over a target", {{ha}, {ha, MK_LBUTTON, true}}, DRAGDROP_S_CANCEL, DROPEFFECT_NONE,
         {"held", "A.enter", "esc", "A.leave"}},
        {"released over nothing", {{ha}, {0}, {0, 0}}, DRAGDROP_S_CANCEL, DROPEFFECT_NONE,
         {"held", "A.enter", "held", "A.leave", "released"}},
        {"the script ends with the button held", {{hb}}, DRAGDROP_S_CANCEL, DROPEFFECT_NONE,
         {"held", "B.enter", "B.leave"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        log.clear();
        kv::ui::dragdrop::setDragHand(k.script);
        // A start value that no case expects, so a DoDragDrop that left the effect unwritten would
        // show up, also where DROPEFFECT_NONE is wanted.
        DWORD effect = 0xFF;
        // DRAGDROP_S_DROP needs a target under the pointer: a release over nothing comes back as a
        // cancel, although the source itself answered with a drop. A script that runs out with the
        // button held also cancels, after the current target gets its DragLeave.
        EXPECT_EQ(DoDragDrop(&data, &source, DROPEFFECT_COPY, &effect), k.hr);
        EXPECT_EQ(effect, k.effect);
        EXPECT_EQ(log, k.calls);
    }
    // The scripted hand is state shared by the whole program. Emptying it keeps later drags from
    // following this script.
    kv::ui::dragdrop::setDragHand({});
    EXPECT_EQ(RevokeDragDrop(ha), S_OK);
    EXPECT_EQ(RevokeDragDrop(ha), DRAGDROP_E_NOTREGISTERED);
    // Registration held a reference to the target and revoking gave it back, leaving only the
    // test's own.
    EXPECT_EQ(ta.refs, 1u);
    // The recorders are declared after the views and so are destroyed first. Revoking here keeps
    // window b from holding a pointer to a dead target.
    RevokeDragDrop(hb);
}

// A target that keeps what a drop from another program brought.
class Keeper final : public IDropTarget {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* e) override
    {
        *e = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* e) override
    {
        *e = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* e) override
    {
        // Asks for the whole content (index -1) in a global memory block. The same request is
        // reused for the next two formats by changing only cfFormat.
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (SUCCEEDED(data->GetData(&f, &m))) {
            // The paths are copied out before the medium is released, since the handle may not be
            // used afterwards.
            files = kv::ui::dragdrop::readDropFiles(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        // CLIPFORMAT is 16 bits wide, which still holds registered numbers from 0xC000 up to
        // 0xFFFF.
        f.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat("Shell IDList Array"));
        if (SUCCEEDED(data->GetData(&f, &m))) {
            auto* p = static_cast<const char*>(GlobalLock(m.hGlobal));
            std::string parentList;
            std::vector<std::string> items;
            // The view points into the locked block, so parsing must finish before GlobalUnlock.
            // GlobalSize bounds it, as the data is binary and has no terminator to stop at.
            if (readCida(std::string_view(p, GlobalSize(m.hGlobal)), parentList, items)) {
                parent = pathFromIDList(reinterpret_cast<LPCITEMIDLIST>(parentList.data()));
                itemCount = items.size();
            }
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        f.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat("Preferred DropEffect"));
        if (SUCCEEDED(data->GetData(&f, &m))) {
            // Copies by block size because the value contains zero bytes; treated as a C string it
            // would end after the first byte.
            named = std::string(static_cast<const char*>(GlobalLock(m.hGlobal)), GlobalSize(m.hGlobal));
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        *e = DROPEFFECT_COPY;
        return S_OK;
    }
    std::vector<std::string> files;
    std::string parent, named;
    std::size_t itemCount = 0;
};

TEST(DragDrop, DropsFromOtherProgramsArriveAsDataObjects)
{
    kv::ui::mfc::View window;
    ASSERT_TRUE(window.Create(nullptr));
    window.ShowWindow(SW_SHOW);
    Keeper keeper;
    ASSERT_EQ(RegisterDragDrop(window.GetSafeHwnd(), &keeper), S_OK);
    QMimeData mime;
    // Both files share a folder, so the shell list is expected to give "/home/u" as parent and two
    // items.
    mime.setUrls({QUrl::fromLocalFile("/home/u/a.htm"), QUrl::fromLocalFile("/home/u/b.txt")});
    // Qt's MIME spelling for a named Windows clipboard format; the quoted part is the name the
    // target asks for. The explicit length of 4 keeps the three zero bytes.
    mime.setData("application/x-qt-windows-mime;value=\"Preferred DropEffect\"", QByteArray("\x05\0\0\0", 4));
    QWidget* w = window.widget();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the results can be checked at once without running
    // the event loop. The entry has to come before the drop, as in a real drag.
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(keeper.files, (std::vector<std::string>{"/home/u/a.htm", "/home/u/b.txt"}));
    EXPECT_EQ(keeper.parent, "/home/u");
    EXPECT_EQ(keeper.itemCount, 2u);
    EXPECT_EQ(keeper.named, std::string("\x05\0\0\0", 4));
    // Must run before the test ends, because keeper is destroyed before the window it is
    // registered on.
    RevokeDragDrop(window.GetSafeHwnd());
}

// A target that refuses where a drag comes in (as the page list refuses the page a drag starts on)
// and takes it further on.
class RefusesEntry final : public IDropTarget {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* e) override
    {
        *e = DROPEFFECT_NONE;
        return S_OK;
    }
    // Decides afresh at every move: the test's point at y = 6 is refused and the one at y = 40 is
    // accepted as a move.
    HRESULT DragOver(DWORD, POINTL pt, DWORD* e) override
    {
        *e = pt.y > 20 ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD* e) override
    {
        ++drops;
        *e = DROPEFFECT_MOVE;
        return S_OK;
    }
    int drops = 0;
};

TEST(DragDrop, TargetRefusingTheEntryPointIsStillAskedAsThePointerMoves)
{
    kv::ui::mfc::View window;
    ASSERT_TRUE(window.Create(nullptr));
    window.ShowWindow(SW_SHOW);
    RefusesEntry target;
    ASSERT_EQ(RegisterDragDrop(window.GetSafeHwnd(), &target), S_OK);
    QMimeData mime;
    mime.setText("page");
    QWidget* w = window.widget();
    // Qt sends a widget moves and the drop only when it took the entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    // The widget accepts the entry although the target answered DROPEFFECT_NONE. Passing that
    // refusal on to Qt would stop the moves, and the target could never change its answer.
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent still(QPoint(5, 6), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &still);
    EXPECT_FALSE(still.isAccepted()) << "no drop where the target refuses";
    QDragMoveEvent further(QPoint(5, 40), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &further);
    EXPECT_TRUE(further.isAccepted());
    // The target's DROPEFFECT_MOVE must come back as the Qt action, not just as acceptance, since
    // the event offers both copy and move.
    EXPECT_EQ(further.dropAction(), Qt::MoveAction);
    RevokeDragDrop(window.GetSafeHwnd());
}

// A data object that counts its references, as the callers' heap objects do.
class Counted final : public NoFormats {
public:
    // Never deletes itself, so the count can still be read after the drag has let go.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

// A toolkit drag (no scripted hand): the source is held only while DoDragDrop runs, as callers
// keep theirs on the stack; the data object may be held on for a late reader and is let go with
// the drag.
TEST(DragDrop, ToolkitDragLetsTheSourceGoWhenItReturns)
{
    kv::ui::dragdrop::setDragHand({});
    std::vector<std::string> log;
    Recorder source("source", &log);
    Counted data;
    // Starts as a move, so the check for DROPEFFECT_NONE proves that a cancelled drag overwrites
    // it.
    DWORD effect = DROPEFFECT_MOVE;
    EXPECT_EQ(DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    // Checked before any events run: a source on the caller's stack may be gone right after the
    // call, so its release cannot wait for the event loop.
    EXPECT_EQ(source.refs, 1u);
    // processEvents alone does not reliably carry out deleteLater requests made outside a running
    // loop, so these deletions are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // Still 1 after the cleanup, so the source was not released a second time. The data object is
    // checked only here because it may be held until the drag is deleted.
    EXPECT_EQ(source.refs, 1u);
    EXPECT_EQ(data.refs, 1u);
}

} // namespace
