// The format table, media, target registrations and the drag loop of the drag-and-drop layer.
#include "platform/ui/dragdrop.h"
#include "platform/ui/dragdrop_p.h"

#include "platform/memory/memory.h"
#include "platform/text/text.h"
#include "platform/ui/mfc/wnd.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Names are appended and not removed, so a number once handed out keeps its meaning for the life
// of the process.
struct FormatTable {
    std::mutex mutex;
    std::vector<std::string> names;   // index i is format 0xC000 + i
};

// A function-local static is built on first use, so formats can be registered even while other
// static objects are being initialised.
FormatTable& formats()
{
    static FormatTable t;
    return t;
}

// Each entry owns one reference to its target, taken in RegisterDragDrop and given back in
// RevokeDragDrop or targetOf.
std::map<HWND, IDropTarget*>& targets()
{
    static std::map<HWND, IDropTarget*> t;
    return t;
}

std::vector<kv::ui::dragdrop::HandStep>& hand()
{
    static std::vector<kv::ui::dragdrop::HandStep> h;
    return h;
}

bool& handSet()
{
    static bool set = false;
    return set;
}

} // namespace

UINT RegisterClipboardFormat(const char* name)
{
    if (!name || !*name)
        return 0;
    auto& t = formats();
    std::lock_guard lock(t.mutex);
    for (std::size_t i = 0; i < t.names.size(); ++i)
        if (kv::text::equalsNoCase(t.names[i], name))
            return static_cast<UINT>(0xC000 + i);
    // The last number handed out is 0xC000 + 0x3FFE = 0xFFFE, so every format fits the 16-bit
    // CLIPFORMAT.
    if (t.names.size() >= 0x3FFF)
        return 0;
    t.names.emplace_back(name);
    return static_cast<UINT>(0xC000 + t.names.size() - 1);
}

std::string clipboardFormatName(UINT format)
{
    auto& t = formats();
    std::lock_guard lock(t.mutex);
    // The lower bound is tested first because the unsigned subtraction would wrap for the built-in
    // formats.
    if (format < 0xC000 || format - 0xC000 >= t.names.size())
        return {};
    return t.names[format - 0xC000];
}

void ReleaseStgMedium(STGMEDIUM* medium)
{
    if (!medium)
        return;
    // With a release object set, the block is that object's to free; freeing it here as well would
    // release it twice.
    if (medium->pUnkForRelease)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal)
        GlobalFree(medium->hGlobal);
    // Clearing the fields makes a second call on the same medium do nothing.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = 0;
    medium->pUnkForRelease = nullptr;
}

HRESULT RegisterDragDrop(HWND window, IDropTarget* target)
{
    if (!target)
        return E_INVALIDARG;
    kv::ui::mfc::Wnd* w = kv::ui::mfc::Wnd::FromHandle(window);
    if (!w)
        return DRAGDROP_E_INVALIDHWND;
    if (targets().count(window))
        return DRAGDROP_E_ALREADYREGISTERED;
    target->AddRef();
    targets()[window] = target;
    kv::ui::dragdrop::detail::attachTarget(window);
    return S_OK;
}

HRESULT RevokeDragDrop(HWND window)
{
    auto it = targets().find(window);
    if (it == targets().end())
        return DRAGDROP_E_NOTREGISTERED;
    // The pointer is saved before erase invalidates the iterator. Release comes last because it
    // may destroy the target, and by then the table no longer names it.
    IDropTarget* t = it->second;
    targets().erase(it);
    kv::ui::dragdrop::detail::detachTarget(window);
    t->Release();
    return S_OK;
}

namespace kv::ui::dragdrop {

// The pointer is returned without a reference of its own, so a caller that keeps it across other
// calls must AddRef it, as playHand does.
IDropTarget* targetOf(HWND window)
{
    auto it = targets().find(window);
    if (it == targets().end())
        return nullptr;
    // A window destroyed without revoking its target: the registration goes with it.
    if (!kv::ui::mfc::Wnd::FromHandle(window)) {
        IDropTarget* t = it->second;
        targets().erase(it);
        t->Release();
        return nullptr;
    }
    return it->second;
}

void setDragHand(std::vector<HandStep> script)
{
    // Read before the move below, which leaves script in an unspecified state.
    handSet() = !script.empty();
    hand() = std::move(script);
}

// The caller owns the returned block. For "/a" and "/bc" the size is 20 + 1 + 3 + 4 = 28 bytes:
// the header, each name with its zero, and the closing zero.
HGLOBAL makeDropFiles(const std::vector<std::string>& paths)
{
    std::size_t size = sizeof(DROPFILES) + 1;
    for (const auto& p : paths)
        size += p.size() + 1;
    // GHND zero-fills the block, and that supplies the closing zero, which the loop below does not
    // write.
    HGLOBAL h = GlobalAlloc(GHND, size);
    if (!h)
        return 0;
    auto* b = static_cast<char*>(GlobalLock(h));
    DROPFILES head{sizeof(DROPFILES), 0, 0, 0, 0};
    std::memcpy(b, &head, sizeof head);
    std::size_t pos = sizeof head;
    for (const auto& p : paths) {
        std::memcpy(b + pos, p.c_str(), p.size() + 1);
        pos += p.size() + 1;
    }
    GlobalUnlock(h);
    return h;
}

namespace {

FORMATETC dropFilesFormat()
{
    return {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// On entry *effect holds what the source allows, so the mask can only narrow it: copy and move (3)
// becomes copy (1), and move alone (2) becomes none.
void answer(DWORD* effect, bool files)
{
    if (effect)
        *effect = files ? *effect & DROPEFFECT_COPY : DROPEFFECT_NONE;
}

} // namespace

// Asks whether files are on offer without fetching them, and remembers the answer because over()
// gets no data object.
void FileDrop::enter(IDataObject* data, DWORD* effect)
{
    FORMATETC f = dropFilesFormat();
    m_files = data && data->QueryGetData(&f) == S_OK;
    answer(effect, m_files);
}

void FileDrop::over(DWORD* effect) const
{
    answer(effect, m_files);
}

std::vector<std::string> FileDrop::drop(IDataObject* data, DWORD* effect)
{
    m_files = false;
    FORMATETC f = dropFilesFormat();
    STGMEDIUM medium{};
    std::vector<std::string> paths;
    if (data && data->GetData(&f, &medium) == S_OK) {
        // The paths are copied out as strings, so the medium can be released straight afterwards.
        paths = readDropFiles(medium.hGlobal);
        ReleaseStgMedium(&medium);
    }
    // Answers by what was really read: data that promised files but gave no readable list reports
    // no effect.
    answer(effect, !paths.empty());
    return paths;
}

std::vector<std::string> readDropFiles(HGLOBAL block)
{
    std::vector<std::string> out;
    std::size_t size = GlobalSize(block);
    if (size < sizeof(DROPFILES))
        return out;
    auto* b = static_cast<const char*>(GlobalLock(block));
    if (!b)
        return out;
    DROPFILES head;
    std::memcpy(&head, b, sizeof head);
    std::string_view rest;
    // The offset comes from the block itself, so it must lie between the header's end and the
    // block's end. Otherwise rest stays empty and no names are returned.
    if (head.pFiles >= sizeof head && head.pFiles <= size)
        rest = std::string_view(b + head.pFiles, size - head.pFiles);
    std::vector<std::string> names;
    bool closed = false;
    while (!rest.empty()) {
        std::size_t z = rest.find('\0');
        if (z == std::string_view::npos)
            break;
        // An empty name is the closing zero: "/a", 0, "/bc", 0, 0 gives two names and sets closed.
        // Bytes after it are ignored, and a list that runs out without it is dropped whole.
        if (z == 0) {
            closed = true;
            break;
        }
        names.emplace_back(rest.substr(0, z));
        rest.remove_prefix(z + 1);
    }
    GlobalUnlock(block);
    if (closed)
        out = std::move(names);
    return out;
}

namespace detail {

HRESULT playHand(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect)
{
    // Plays a copy, so a callback that installs another script does not disturb this loop.
    const std::vector<HandStep> script = hand();
    HWND over = 0;
    IDropTarget* current = nullptr;
    DWORD shown = DROPEFFECT_NONE;
    auto leave = [&] {
        if (current) {
            current->DragLeave();
            current->Release();
            current = nullptr;
        }
        over = 0;
    };
    for (const HandStep& step : script) {
        // The source is asked before the pointer moves, so a drop goes to the target entered in an
        // earlier step, and this step's own window is not looked at.
        HRESULT q = source->QueryContinueDrag(step.escape ? TRUE : FALSE, step.keys);
        if (q == DRAGDROP_S_CANCEL) {
            leave();
            *effect = DROPEFFECT_NONE;
            return DRAGDROP_S_CANCEL;
        }
        if (q == DRAGDROP_S_DROP) {
            if (!current) {
                *effect = DROPEFFECT_NONE;
                return DRAGDROP_S_CANCEL;
            }
            // The target gets the allowed effects as input, and its answer is masked with them
            // again, so it cannot report one the source did not offer.
            DWORD e = okEffects;
            HRESULT hr = current->Drop(data, step.keys, step.pt, &e);
            // Drop ends the visit in place of DragLeave, so the reference is released here rather
            // than through leave().
            current->Release();
            current = nullptr;
            *effect = SUCCEEDED(hr) ? (e & okEffects) : DROPEFFECT_NONE;
            return DRAGDROP_S_DROP;
        }
        // over is set only for a window that has a target. Above any other window it stays 0, so
        // each step there looks the target up again.
        if (step.over != over) {
            leave();
            if (IDropTarget* t = targetOf(step.over)) {
                current = t;
                current->AddRef();
                over = step.over;
                DWORD e = okEffects;
                current->DragEnter(data, step.keys, step.pt, &e);
                shown = e & okEffects;
            } else {
                shown = DROPEFFECT_NONE;
            }
        } else if (current) {
            DWORD e = okEffects;
            current->DragOver(step.keys, step.pt, &e);
            shown = e & okEffects;
        }
        source->GiveFeedback(shown);
    }
    // The script ended with the button still held: the target is told the pointer left, and the
    // drag counts as cancelled.
    leave();
    *effect = DROPEFFECT_NONE;
    return DRAGDROP_S_CANCEL;
}

} // namespace detail

} // namespace kv::ui::dragdrop

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect)
{
    if (!data || !source || !effect)
        return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    // Both objects are held for the whole drag, since a callback may drop the last outside
    // reference to either.
    data->AddRef();
    source->AddRef();
    HRESULT hr = handSet() ? kv::ui::dragdrop::detail::playHand(data, source, okEffects, effect)
                           : kv::ui::dragdrop::detail::runQtDrag(data, source, okEffects, effect);
    source->Release();
    data->Release();
    return hr;
}
