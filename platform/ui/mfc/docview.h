#pragma once
// Documents and their views: a document holds data and a list of views; a view paints it, takes
// the mouse and the keys, and is the first stop of the command route. Scroll views paint in
// document coordinates and draw rubber bands as an XOR overlay.

#include "platform/ui/mfc/wnd.h"

#include <QPointer>

#include <string>
#include <vector>

class QPainter;
class QWidget;

// Mouse flags (with the button messages).
#ifndef KV_MK_DEFINED
#define KV_MK_DEFINED
inline constexpr UINT MK_LBUTTON = 0x0001;
inline constexpr UINT MK_RBUTTON = 0x0002;
inline constexpr UINT MK_SHIFT = 0x0004;
inline constexpr UINT MK_CONTROL = 0x0008;
#endif

// Virtual keys the views are given.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_F1 = 0x70;

// Negative (high bit set) while the key is held; VK_SHIFT, VK_CONTROL and VK_MENU only.
SHORT GetKeyState(int vk);

namespace kv::ui::mfc {

class View;
class FrameWnd;

// Qt key -> virtual key (0 when the key has none).
UINT virtualKeyFromQt(int qtKey);

class Document : public CommandTarget {
public:
    Document() = default;
    ~Document() override;

    void AddView(View* view);
    void RemoveView(View* view);
    const std::vector<View*>& views() const { return m_views; }
    // OnUpdate of every view except sender.
    void UpdateAllViews(View* sender, LPARAM hint = 0);

    void SetModifiedFlag(bool modified = true) { m_modified = modified; }
    bool IsModified() const { return m_modified; }
    void SetTitle(const std::string& title) { m_title = title; }
    const std::string& GetTitle() const { return m_title; }
    void SetPathName(const std::string& path) { m_path = path; }
    const std::string& GetPathName() const { return m_path; }

private:
    std::vector<View*> m_views;
    bool m_modified = false;
    std::string m_title;
    std::string m_path;
};

class View : public Wnd {
public:
    View();
    ~View() override;

    // Makes the view's window inside parent; OnInitialUpdate runs when the frame shows the view.
    virtual bool Create(QWidget* parent);
    Document* GetDocument() const { return m_document; }
    void setDocument(Document* doc);   // Document::AddView calls this
    FrameWnd* GetParentFrame() const { return m_frame; }
    void setParentFrame(FrameWnd* frame) { m_frame = frame; }

    virtual void OnDraw(QPainter& painter);
    virtual void OnUpdate(View* sender, LPARAM hint);   // default: repaint
    virtual void OnInitialUpdate();                     // default: OnUpdate(nullptr, 0)
    virtual void OnLButtonDown(UINT flags, POINT pt);
    virtual void OnLButtonUp(UINT flags, POINT pt);
    virtual void OnLButtonDblClk(UINT flags, POINT pt);
    virtual void OnRButtonDown(UINT flags, POINT pt);
    virtual void OnMouseMove(UINT flags, POINT pt);
    virtual void OnKeyDown(UINT vk, UINT repeat, UINT flags);
    virtual void OnSize(int cx, int cy);

    // The view first, then its document.
    bool routeCommand(UINT id, CmdUI* ui) override;

    // Used by the view's widget.
    virtual void paint(QPainter& painter);

protected:
    void adopt(QWidget* w) { attach(w); }

private:
    Document* m_document = nullptr;
    FrameWnd* m_frame = nullptr;
};

// A view larger than its window: OnDraw paints in document coordinates (the painter is moved by
// the scroll position); mouse points are client coordinates, as the button messages give them.
class ScrollView : public View {
public:
    bool Create(QWidget* parent) override;
    void SetScrollSizes(SIZE total, SIZE page = {0, 0}, SIZE line = {0, 0});
    SIZE GetTotalSize() const { return m_total; }
    POINT GetScrollPosition() const;
    void ScrollToPosition(POINT pt);

    // XOR feedback in client coordinates, as drawn through a client device context with the
    // XOR pen: drawing the same rectangle twice removes it.
    void xorRect(const RECT& rect);
    void clearOverlay();
    const std::vector<RECT>& overlay() const { return m_overlay; }

    void paint(QPainter& painter) override;

private:
    SIZE m_total{0, 0};
    std::vector<RECT> m_overlay;
};

} // namespace kv::ui::mfc
