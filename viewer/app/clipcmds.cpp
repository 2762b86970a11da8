/*
 * Adds Cut and Copy to the edit menu and puts their result on the system clipboard. Both actions
 * share one lambda, which has CutSelection or CopySelection work on the active view's document,
 * turns the returned DIB into an image and publishes it together with the outlines in one mime
 * object. The lambdas hold the frame by reference, so it must outlive the menu.
 */
#include "viewer/app/clipcmds.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/panwnd.h"
#include "viewer/docs/clipcopy.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>

#include <cstring>

namespace {

// The packed DIB as the toolkit's image (through a BMP file's bytes).
QImage imageOfDib(const std::vector<uint8_t>& dib)
{
    std::vector<uint8_t> file(14 + dib.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    // The pixels follow the 14-byte file header, the 40-byte info header and four bytes for each
    // palette entry: 256 entries put them at 1078.
    const uint32_t size = uint32_t(file.size()), offset = uint32_t(14 + 40 + 4 * h->biClrUsed);
    std::memcpy(&file[2], &size, 4);
    std::memcpy(&file[10], &offset, 4);
    std::memcpy(&file[14], dib.data(), dib.size());
    QImage image;
    image.loadFromData(file.data(), int(file.size()), "BMP");
    return image;
}

} // namespace

void addClipboardCommands(CMainFrame& frame)
{
    QMenu* edit = nullptr;
    for (QAction* a : frame.menuBar()->actions())
        if (a->menu() && a->text() == QStringLiteral("編集(&E)"))
            edit = a->menu();
    if (!edit)
        edit = frame.menuBar()->addMenu(QStringLiteral("編集(&E)"));
    auto* cut = new QAction(QStringLiteral("切り取り(&T)"), edit);
    cut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    auto* copy = new QAction(QStringLiteral("コピー(&C)"), edit);
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // Both actions go in before the same old first entry, which leaves Cut above Copy at the top.
    // A null entry makes insertAction append.
    QAction* first = edit->actions().isEmpty() ? nullptr : edit->actions().first();
    edit->insertAction(first, cut);
    edit->insertAction(first, copy);
    // The box as a picture and the outlines in the private format; a failed picture is 5650.
    auto toClipboard = [&frame](bool cutting) {
        CKvViewView* view = frame.activeView();
        if (!view || !view->editing())
            return;
        const auto copied = cutting
                                ? kvview::CutSelection(frame.documents(), view->document(), *view->editing(), frame)
                                : kvview::CopySelection(frame.documents(), view->document(), *view->editing(), frame);
        view->viewport()->update();
        if (!copied)
            return;
        const QImage image = imageOfDib(copied->dib);
        // Nothing has been put on the clipboard yet, so its former content survives a picture that
        // fails.
        if (image.isNull()) {
            frame.message(5650, 0, {});
            return;
        }
        auto* data = new QMimeData;
        data->setImageData(image);
        data->setData(QString::fromLatin1(kvview::kOutlineMimeType),
                      QByteArray(reinterpret_cast<const char*>(copied->outlines.data()), qsizetype(copied->outlines.size())));
        // The clipboard takes ownership of the mime object, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
    };
    QObject::connect(cut, &QAction::triggered, &frame, [toClipboard] { toClipboard(true); });
    QObject::connect(copy, &QAction::triggered, &frame, [toClipboard] { toClipboard(false); });
    QObject::connect(edit, &QMenu::aboutToShow, cut, [&frame, cut] {
        CKvViewView* view = frame.activeView();
        // This state is refreshed only when the menu opens, so toClipboard checks the view again
        // when a shortcut fires it.
        cut->setEnabled(view && view->editing() && view->editing()->Areas.shapes() > 0);
    });
    QObject::connect(edit, &QMenu::aboutToShow, copy, [&frame, copy] {
        CKvViewView* view = frame.activeView();
        copy->setEnabled(view && view->editing() && view->editing()->Areas.shapes() > 0);
    });
}
