// The DIB view control and the sizing messages as image dialogs rely on them: mouse events with
// the automation button and shift states, line scrolling, the paint hook under exclusive-or
// feedback, pointer shapes, WM_SIZE and the track size.
#include "platform/ui/mfc/dibview.h"
#include "platform/ui/mfc/winsizing.h"
#include "platform/ui/testing/qtenv.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kv::ui::mfc;

namespace {

class HostWnd : public Wnd {
public:
    HostWnd()
    {
        attach(new QWidget);
        widget()->resize(600, 400);
    }
};

// A white 1-bit page with a black left half.
std::vector<uint8_t> halfBlackPage(int32_t w, int32_t h)
{
    // Rows are padded to whole 32-bit words: 400 pixels give 431 / 32 = 13 words, so 52 bytes a
    // row.
    const size_t stride = (size_t(w) + 31) / 32 * 4;
    std::vector<uint8_t> dib(40 + 8 + stride * size_t(h), 0);
    BITMAPINFOHEADER hd{};
    hd.biSize = 40;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biPlanes = 1;
    hd.biBitCount = 1;
    std::memcpy(dib.data(), &hd, 40);
    const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    std::memcpy(dib.data() + 40, palette, 8);
    // Zero bits are black, so just the right half is set, highest bit leftmost: x = 203 lands in
    // byte 25 with mask 0x80 >> 3 = 0x10. The rows are identical, so it does not matter that a
    // positive biHeight stores them bottom-up.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = w / 2; x < w; ++x)
            dib[48 + size_t(y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    return dib;
}

// Qt delivers a scroll area's mouse input to its viewport, so events are sent there and not to the
// view's own widget. The cast relies on that widget being a QAbstractScrollArea.
QWidget* viewport(DibView& v) { return static_cast<QAbstractScrollArea*>(v.widget())->viewport(); }

TEST(DibView, MouseEventsCarryButtonAndShiftStates)
{
    HostWnd host;
    DibView view(host, 1000);
    EXPECT_EQ(DibView::find(host, 1000), &view);
    view.MoveWindow(0, 0, 200, 100);
    std::vector<DibMouseEvent> seen;
    view.onMouse = [&](const DibMouseEvent& e) { seen.push_back(e); };
    // Left counts 1, right 2 and middle 4. A press or release reports the button that changed,
    // even when none is held any more; a move reports the sum of the held ones, so left and right
    // give 3. Shift adds 1, Control 2 and Alt 4, together 7.
    struct Case { QEvent::Type type; Qt::MouseButton button; Qt::MouseButtons held; Qt::KeyboardModifiers mods;
                  DibMouseEvent::Kind kind; int vbButton, shift; } cases[] = {
        {QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier, DibMouseEvent::Kind::Down, 1, 1},
        {QEvent::MouseMove, Qt::NoButton, Qt::LeftButton | Qt::RightButton, Qt::ControlModifier, DibMouseEvent::Kind::Move, 3, 2},
        {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, Qt::NoModifier, DibMouseEvent::Kind::Up, 1, 0},
        {QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier,
         DibMouseEvent::Kind::Down, 2, 7},
        {QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier, DibMouseEvent::Kind::Down, 4, 0},
        {QEvent::MouseMove, Qt::NoButton, Qt::NoButton, Qt::NoModifier, DibMouseEvent::Kind::Move, 0, 0},
    };
    // A different x per case keeps a leftover event from passing the position check, and it names
    // the row in a failure message: 30 is the third case.
    int x = 10;
    for (const Case& c : cases) {
        QMouseEvent e(c.type, QPointF(x, 20), viewport(view)->mapToGlobal(QPointF(x, 20)), c.button, c.held, c.mods);
        QApplication::sendEvent(viewport(view), &e);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().kind, c.kind) << x;
        EXPECT_EQ(seen.back().button, c.vbButton) << x;
        EXPECT_EQ(seen.back().shift, c.shift) << x;
        EXPECT_EQ(seen.back().x, x);
        EXPECT_EQ(view.lastPointer().x, x);
        x += 10;
    }
}

TEST(DibView, LineScrollingWithinTheReducedPicture)
{
    HostWnd host;
    DibView view(host, 1000);
    ASSERT_TRUE(view.setDib(halfBlackPage(1000, 800)));
    view.setZoom(2);
    view.MoveWindow(0, 0, 200, 100);
    // Without scroll bars nothing scrolls.
    view.lineScroll(true, +1);
    EXPECT_EQ(view.scrollPos(true), 0);
    view.setScrollBars(true);
    // Zoom 2 halves the 1000 x 800 page to 500 x 400, and the range is the part the client area
    // cannot show. The client size is queried because scroll bars may take some of the 200 x 100.
    EXPECT_EQ(view.scrollMax(true), 500 - view.clientWidth());
    EXPECT_EQ(view.scrollMax(false), 400 - view.clientHeight());
    view.lineScroll(true, +1);
    view.lineScroll(true, +1);
    view.lineScroll(false, +1);
    const int line = view.scrollPos(false);
    EXPECT_GT(line, 0);
    EXPECT_EQ(view.scrollPos(true), 2 * line);
    // One step down was taken, so the second step up would pass the top; the position has to stop
    // at 0.
    view.lineScroll(false, -1);
    view.lineScroll(false, -1);
    EXPECT_EQ(view.scrollPos(false), 0);
    // The zoom changes the range.
    view.setZoom(8);
    // 1000 / 8 = 125, which can be narrower than the client area, so the expected range is held at
    // zero or above.
    EXPECT_EQ(view.scrollMax(true), std::max(0, 125 - view.clientWidth()));
}

TEST(DibView, HookThenExclusiveOrFeedback)
{
    HostWnd host;
    DibView view(host, 1000);
    ASSERT_TRUE(view.setDib(halfBlackPage(400, 200)));
    view.setZoom(2);
    view.MoveWindow(0, 0, 200, 100);
    view.onPainted = [](DibPainter& p) { p.line(0, 50, 200, 50, RGB(255, 0, 0), 3); };
    // The picture is 200 x 100 on screen, black left of x = 100. The rectangle is drawn as an
    // outline whose right edge is excluded, so its last column is 189 and (150, 30) inside it
    // stays white. Against 128, black becomes 128, white 127 and the red (127, 128, 128). The red
    // line is 3 high, so row 49 shows it without feedback.
    view.setXorFeedback({RECT{10, 10, 190, 90}}, {RECT{0, 50, 200, 50}}, RGB(128, 128, 128));
    QImage img = viewport(view)->grab().toImage();
    // Black half, white half, under the grey exclusive-or; the red line under it too.
    EXPECT_EQ(img.pixelColor(10, 30), QColor(128, 128, 128));
    EXPECT_EQ(img.pixelColor(189, 30), QColor(127, 127, 127));
    EXPECT_EQ(img.pixelColor(150, 50), QColor(127, 128, 128));
    EXPECT_EQ(img.pixelColor(150, 49), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(150, 30), QColor(255, 255, 255));
    // The same shapes again take them away.
    view.clearXorFeedback();
    img = viewport(view)->grab().toImage();
    EXPECT_EQ(img.pixelColor(189, 30), QColor(255, 255, 255));
    EXPECT_EQ(img.pixelColor(150, 50), QColor(255, 0, 0));
}

TEST(DibView, PointerShapes)
{
    HostWnd host;
    DibView view(host, 1000);
    // Codes 0 and 3 both show the arrow, yet pointerShape must still return the code that was set.
    struct Case { int code; Qt::CursorShape shape; } cases[] = {
        {5, Qt::SizeAllCursor}, {6, Qt::SizeBDiagCursor}, {7, Qt::SizeVerCursor}, {8, Qt::SizeFDiagCursor},
        {9, Qt::SizeHorCursor}, {0, Qt::ArrowCursor}, {3, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        view.setPointerShape(c.code);
        EXPECT_EQ(viewport(view)->cursor().shape(), c.shape) << c.code;
        EXPECT_EQ(view.pointerShape(), c.code);
    }
}

TEST(WindowSizing, SizeMessagesAndTrackSize)
{
    HostWnd host;
    std::vector<std::pair<WPARAM, LPARAM>> sizes;
    host.onMessage(WM_SIZE, [&](WPARAM w, LPARAM l) {
        sizes.push_back({w, l});
        return LRESULT(0);
    });
    host.ShowWindow(SW_SHOW);
    deliverSizingMessages(host);
    setTrackSize(host, SIZE{300, 200}, SIZE{900, 700});
    // The first size lies within the limits and passes unchanged, 100 x 100 is raised to the
    // minimum and 5000 x 5000 is cut to the maximum.
    struct Case { int cx, cy; int w, h; } cases[] = {{500, 300, 500, 300}, {100, 100, 300, 200}, {5000, 5000, 900, 700}};
    for (const Case& c : cases) {
        host.MoveWindow(10, 10, c.cx, c.cy);
        const RECT r = host.GetWindowRect();
        EXPECT_EQ(r.right - r.left, c.w);
        EXPECT_EQ(r.bottom - r.top, c.h);
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(sizes.back().first, SIZE_RESTORED);
        // WM_SIZE packs the width into the low word and the height into the high word, and it must
        // carry the limited size, not the requested one.
        EXPECT_EQ(LOWORD(sizes.back().second), c.w);
        EXPECT_EQ(HIWORD(sizes.back().second), c.h);
    }
    pinScreenSize(SIZE{1234, 567});
    EXPECT_EQ(screenSize(&host).cx, 1234);
    pinScreenSize(std::nullopt);
    EXPECT_GT(screenSize(&host).cx, 0);
}

} // namespace
