/*
 * Implements IImageView in memory, so that code talking to a page view can be tested without a
 * window. A test seeds the byte table through set or select, runs the code under test, then reads
 * the table back with get or looks at the recorded calls. GetProperty and SetProperty share that
 * table, so a value written by the frame is the one it reads next. Seeding goes around the size
 * check, the refusals and the write count. The methods outside properties, applying, stacking
 * order and invalidation return fixed results and leave their output arguments alone.
 */
#pragma once
// A page view that keeps a property table as the page view does (a value of exactly the property's size, 1 for
// any other size or id) and records what the frame asks of it.

#include "viewcomp/frame/tools.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tools_test {

using namespace ostcimgi;

// The test owns the object: AddRef and Release return a constant and delete nothing, so it can
// live on the stack.
class FakeView final : public IImageView {
public:
    std::map<int32_t, std::vector<uint8_t>> values;
    std::map<int32_t, int> writes; // property -> number of SetProperty calls that took
    std::vector<int32_t> applied;  // ApplyProperty kinds, in order
    std::vector<int32_t> zOrders;  // ChangeZOrder arguments
    std::set<int32_t> refused;     // properties it answers 1 for
    int invalidated = 0;

    template <class T>
    void set(int32_t id, const T& v)
    {
        // The value is stored as raw bytes, so T has to be trivially copyable. For an array T is
        // the whole array type, and sizeof v covers all its elements.
        auto& b = values[id];
        b.assign(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + sizeof v);
    }
    template <class T>
    T get(int32_t id) const
    {
        // Starts zeroed, so an id without an entry reads as 0, and a stored value shorter than T
        // fills just the leading bytes.
        T v{};
        auto it = values.find(id);
        if (it != values.end())
            std::memcpy(&v, it->second.data(), std::min(sizeof v, it->second.size()));
        return v;
    }
    // The selection: the marks are the editable list, `selected` their indexes in selection order.
    void select(const std::vector<ANNOT_MARK*>& list, const std::vector<int32_t>& selected)
    {
        // Whole arrays are stored, zero past the given entries, so a shorter selection leaves
        // nothing of a longer one behind. Neither vector may exceed kMaxSelection. Three marks
        // with {2, 0} selected give indexes 2, 0, 0 and so on, a selection count of 2 and a mark
        // count of 3.
        ANNOT_MARK* marks[kMaxSelection]{};
        int32_t indexes[kMaxSelection]{};
        for (size_t i = 0; i < list.size(); ++i)
            marks[i] = list[i];
        for (size_t i = 0; i < selected.size(); ++i)
            indexes[i] = selected[i];
        set(PROP_SEL_MARKS, marks);
        set(PROP_SEL_INDEXES, indexes);
        set(PROP_SEL_COUNT, int32_t(selected.size()));
        set(PROP_MARK_COUNT, int32_t(list.size()));
    }

    HRESULT STDMETHODCALLTYPE GetProperty(int32_t id, void* buffer, int32_t size) override
    {
        // The refusal leaves the buffer untouched. Its value 1 is S_FALSE, which SUCCEEDED
        // accepts, so a caller has to compare with 0 to notice it.
        if (buffer == nullptr || size != propertySize(id) || refused.count(id) != 0)
            return 1;
        // Cleared first because the entry may be absent or shorter than the property; a known
        // property that was not set reads as zeros and still returns 0.
        std::memset(buffer, 0, size_t(size));
        if (auto it = values.find(id); it != values.end())
            std::memcpy(buffer, it->second.data(), std::min(it->second.size(), size_t(size)));
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(int32_t id, const void* buffer, int32_t size) override
    {
        if (buffer == nullptr || size != propertySize(id) || refused.count(id) != 0)
            return 1;
        const auto* b = static_cast<const uint8_t*>(buffer);
        values[id].assign(b, b + size);
        // Reached after the checks, so refused writes are not counted, while writing the same
        // value twice counts as two.
        ++writes[id];
        return 0;
    }
    HRESULT STDMETHODCALLTYPE ApplyProperty(int32_t kind) override
    {
        applied.push_back(kind);
        return 0;
    }
    HRESULT STDMETHODCALLTYPE ChangeZOrder(int32_t n) override
    {
        zOrders.push_back(n);
        return 0;
    }
    HRESULT STDMETHODCALLTYPE InvalidateView(const RECT*, BOOL) override
    {
        ++invalidated;
        return 0;
    }

    // Nothing else is asked of it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateCWnd(const char*, DWORD, int32_t, int32_t, int32_t, int32_t, CWnd*, UINT,
                                         CWnd**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateHWND(const char*, DWORD, int32_t, int32_t, int32_t, int32_t, HWND, UINT,
                                         HWND*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AttachWindow(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Nop6(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE ShowWindow(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetWindowPos(HWND, int32_t, int32_t, int32_t, int32_t, UINT) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetWindowRect(RECT*) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetClientRect(RECT*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetPageShown(const char*, int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE FitToWindow(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetScale(int32_t, int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetScale(int32_t*, int32_t*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetFitMode(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetFitMode(int32_t*) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetEffectiveScale(int32_t*) override { return 0; }
    HRESULT STDMETHODCALLTYPE Nop19(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE Nop20() override { return 0; }
    HRESULT STDMETHODCALLTYPE Nop21(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE Nop22() override { return 0; }
    HRESULT STDMETHODCALLTYPE SetFileInfo(IMG_PAGEIO*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetCommandWindow(CWnd*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetHostMode(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPageSize(int32_t*, int32_t*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetFrame(IImageFrame*) override { return 0; }
    HRESULT STDMETHODCALLTYPE ResetScroll(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetDefaultScale(int32_t*, IMG_PAGEIO*) override { return 0; }
    HRESULT STDMETHODCALLTYPE TurnPage(IMG_PAGEIO*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetScaleEx(int32_t, int32_t, IMG_PAGEIO*) override { return 0; }
    HRESULT STDMETHODCALLTYPE FitToWindowEx(int32_t, IMG_PAGEIO*) override { return 0; }
    HRESULT STDMETHODCALLTYPE LoadMarks(HWND, const char*, int32_t, int32_t*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SaveMarks(int32_t, const char*, int32_t, int32_t*, const int32_t*,
                                        const int32_t*) override
    {
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetThumbView(IThumbView*) override { return 0; }
};

// A mark of a kind with a colour, a line width and an arrow, made without the codec (only the fields the frame
// reads; the marks are never destroyed through the codec's list).
inline ANNOT_MARK* mark(std::vector<std::unique_ptr<ANNOT_MARK>>& pool, uint8_t kind, COLORREF color = 0,
                        int32_t width = 0, uint8_t arrow = 0)
{
    auto m = std::make_unique<ANNOT_MARK>();
    m->kind = kind;
    // COLORREF keeps red in the low byte and RGBQUAD begins with blue, so the bytes swap ends:
    // 0x0000FF, pure red, becomes {0, 0, 255, 0}.
    const RGBQUAD q{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 0};
    // The same colour goes into all three fields, so the result does not depend on which one is
    // read for a kind.
    m->color = q;
    m->backColor = q;
    m->textColor = q;
    m->lineWidth = width;
    m->arrow = arrow;
    // The pool owns the mark and the caller gets a plain pointer. It stays valid while the pool
    // grows, since the vector moves the unique_ptrs and not the marks.
    pool.push_back(std::move(m));
    return pool.back().get();
}

} // namespace tools_test
