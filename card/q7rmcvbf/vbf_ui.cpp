// The window part: canvases, bitmaps on them, and the cut-out confirmation.

#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "card/q7rmcvbf/vbf_p.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/services.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <map>
#include <mutex>

namespace vbf {

namespace {

// The card program's manual and the page of the cut-out confirmation.
constexpr const char* kCutHelpFile = "kpcard.hlp";
constexpr DWORD kCutHelpContext = 48320;

// The lock covers the canvas table and its counter. It is released before a picture is set, so
// code reached from setPicture can use the table again without a deadlock.
std::mutex g_mutex;
std::map<int32_t, kv::ui::forms::PictureBox*> g_canvases;
// Numbers start at 1 and are not handed out again after a canvas is removed, so an old id finds
// nothing instead of some newer canvas.
int32_t g_nextCanvas = 1;

// The picture of a bitmap handle over the bitmap's own rows, which it holds while it lives (the
// rows never change; a painter on the picture detaches a copy).
QImage imageOf(int32_t bitmap)
{
    BitmapRows b;
    if (!bitmapRows(bitmap, b))
        return {};
    // QImage borrows the rows, so a heap copy of the shared pointer goes along as the cleanup
    // argument. Qt runs the lambda when the last image sharing these pixels goes, and that frees
    // the copy.
    auto* holder = new std::shared_ptr<const uint8_t[]>(b.rows);
    QImage image(
        b.rows.get(), b.width, b.height, qsizetype(b.stride), b.mono ? QImage::Format_Mono : QImage::Format_BGR888,
        [](void* p) { delete static_cast<std::shared_ptr<const uint8_t[]>*>(p); }, holder);
    // A 0 bit is white paper and a 1 bit is black ink.
    if (b.mono)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    return image;
}

// Mode 2: the page reduced to fit the dialog, each card found outlined and numbered.
bool confirmCards(int32_t owner, const VbfImageInfo& page, const CutRect* rects, int count)
{
    if (!kv::ui::hasGui())
        return false;
    using namespace kv::ui::forms;
    // Each step halves the page, up to four times. A page 1700 wide gives 850, then 425, and stops
    // at zoom 2; one of 8000 stops at the limit and is shown 500 wide.
    int zoom = 0;
    while (zoom < 4 && (page.width >> zoom) > 480)
        ++zoom;
    const int32_t bm = CreateBitmapHdl(0, int16_t(zoom), &page);
    QImage preview = imageOf(bm);
    // The handle can go at once, because the preview holds its own share of the rows.
    DeleteBitmapHdl(bm);
    if (preview.isNull())
        return false;
    // A 1-bit picture has just its two table colours, so the red outlines need a 32-bit copy.
    preview = preview.convertToFormat(QImage::Format_RGB32);
    {
        // The inner block ends the painter before the preview is handed to the form.
        QPainter painter(&preview);
        painter.setPen(QPen(QColor(255, 0, 0), 2));
        for (int i = 0; i < count; ++i) {
            // The rectangles are in full page pixels and take the same shift as the page: at zoom
            // 2, a left edge of 400 is drawn at 100.
            const QRect r(rects[i].left >> zoom, rects[i].top >> zoom, rects[i].width >> zoom, rects[i].height >> zoom);
            painter.drawRect(r);
            painter.drawText(r.adjusted(4, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString::number(i + 1));
        }
    }
    Form form(kCutFormName);
    form.setOwnerWindow(HWND(owner));
    form.setFixedDialog(true);
    form.setCaption("イメージ自動切り出し");
    // Wide enough for the three buttons under a narrow page.
    const int width = std::max(preview.width() + 24, 300);
    // The extra 64 is 12 above the picture, 12 below it, 28 for the buttons and 12 under them.
    form.setClientSize(width, preview.height() + 64);
    auto& picture = form.add<PictureBox>("picPage");
    picture.move(12, 12, preview.width(), preview.height());
    picture.setPicture(preview);
    auto& ok = form.add<CommandButton>("cmdOK");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(width - 284, preview.height() + 24, 84, 28);
    auto& cancel = form.add<CommandButton>("cmdCancel");
    cancel.setCaption("キャンセル");
    cancel.move(width - 192, preview.height() + 24, 84, 28);
    auto& help = form.add<CommandButton>("cmdHelp");
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    help.move(width - 100, preview.height() + 24, 84, 28);
    help.on.click = [](Control&) { kv::ui::showHelp(kCutHelpFile, HELP_CONTEXT, kCutHelpContext); };
    form.setKeyPreview(true);
    form.on.keyDown = [](Form&, int& keyCode, int shift) {
        if (keyCode == 112 && shift == 0) { // F1
            keyCode = 0;
            kv::ui::showHelp(kCutHelpFile, HELP_CONTEXT, kCutHelpContext);
        }
    };
    // Just the OK handler sets this, so leaving the dialog in another way counts as a refusal.
    bool accepted = false;
    ok.on.click = [&](Control&) {
        accepted = true;
        form.hide();
    };
    cancel.on.click = [&](Control&) { form.hide(); };
    form.showModal();
    form.unload();
    return accepted;
}

} // namespace

int32_t registerCanvas(kv::ui::forms::PictureBox* canvas)
{
    std::lock_guard lock(g_mutex);
    const int32_t id = g_nextCanvas++;
    g_canvases[id] = canvas;
    return id;
}

void unregisterCanvas(int32_t id)
{
    std::lock_guard lock(g_mutex);
    g_canvases.erase(id);
}

void installWindowPart()
{
    // confirmCards is local to this source, so code elsewhere reaches it through this
    // registration.
    setCutConfirm(&confirmCards);
}

} // namespace vbf

// The window field carries an id from registerCanvas, not a native window handle. The result is 1
// once the picture is handed to the canvas, and 0 for a null argument, an unknown id or a bitmap
// without a picture.
extern "C" int32_t PutBitmap(VbfDrawInfo* draw)
{
    if (!draw)
        return 0;
    kv::ui::forms::PictureBox* canvas = nullptr;
    {
        std::lock_guard lock(vbf::g_mutex);
        auto it = vbf::g_canvases.find(draw->window);
        if (it != vbf::g_canvases.end())
            canvas = it->second;
    }
    if (!canvas)
        return 0;
    const QImage image = vbf::imageOf(draw->bitmap);
    if (image.isNull())
        return 0;
    canvas->setPicture(image);
    return 1;
}
