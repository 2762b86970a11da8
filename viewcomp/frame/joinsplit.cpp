// Joining two pages into one and splitting one into two: the direction dialogs and the commands,
// which let the page list do the image work page by page.
#include "viewcomp/frame/reporter.h"
#include "viewcomp/frame/sheetdialogs_p.h"
#include "viewcomp/frame/sheetrules.h"

#include "platform/ui/mfc/dialog.h"
#include "platform/ui/services.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace ostcimgi {

namespace {

using kv::ui::mfc::Dialog;
using kv::ui::mfc::DlgItem;
using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;

constexpr int kJoinDialog = 774, kSplitDialog = 1084, kHelpButton = 690;
constexpr int kIdLeft = 671, kIdTop = 672, kIdRight = 673, kIdBottom = 674;
constexpr int kIdTopBottom = 677, kIdLeftRight = 678;

// The preview pictures: the join dialog shows its choice in 662, the split dialog in 663; the
// other picture items stay hidden.
constexpr int kJoinPreview = 662, kSplitPreview = 663;
constexpr int kSplitPictures[] = {663, 665, 675, 676, 679, 680, 681, 682, 683, 684, 685, 686, 687};
constexpr int kPreviewPage = 36; // the side of a page in the preview, in pixels

// One page of a preview with its number: page 1 white, the page joined to it grey.
void drawPreviewPage(QPainter& p, const QRect& r, int number)
{
    p.fillRect(r, number == 1 ? QColor(Qt::white) : QColor::fromRgba(kJoinedPageRgb));
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    QFont f = p.font();
    f.setPixelSize(r.height() / 2);
    p.setFont(f);
    p.drawText(r, Qt::AlignCenter, QString::number(number));
}

} // namespace

QImage joinPreview(int side)
{
    // One size for every side, so that the dialog keeps its size from choice to choice.
    const bool across = side == kIdLeft || side == kIdRight;
    QImage image(2 * kPreviewPage, 2 * kPreviewPage, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QRect first(across ? 0 : kPreviewPage / 2, across ? kPreviewPage / 2 : 0, kPreviewPage, kPreviewPage);
    const QRect second = first.translated(across ? kPreviewPage : 0, across ? 0 : kPreviewPage);
    // Page 2 goes on the chosen side of page 1.
    const bool secondFirst = side == kIdLeft || side == kIdTop;
    drawPreviewPage(p, secondFirst ? second : first, 1);
    drawPreviewPage(p, secondFirst ? first : second, 2);
    return image;
}

QImage splitPreview(int choice)
{
    QImage image(2 * kPreviewPage, 2 * kPreviewPage, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QRect page(0, 0, 2 * kPreviewPage, 2 * kPreviewPage);
    p.fillRect(page, Qt::white);
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(page.adjusted(0, 0, -1, -1));
    // The cut across the page.
    p.setPen(QPen(QColor::fromRgba(kCutRgb), 2, Qt::DashLine));
    if (choice == kIdTopBottom)
        p.drawLine(2, kPreviewPage, 2 * kPreviewPage - 3, kPreviewPage);
    else
        p.drawLine(kPreviewPage, 2, kPreviewPage, 2 * kPreviewPage - 3);
    return image;
}

namespace {

void showPreview(Dialog& d, int id, const QImage& image)
{
    if (auto* label = qobject_cast<QLabel*>(d.GetDlgItem(id))) {
        label->setPixmap(QPixmap::fromImage(image));
        label->setAlignment(Qt::AlignCenter);
    }
    d.ShowItem(id, true);
}

void addPictures(std::vector<DlgItem>& items, int first, int last)
{
    for (int id = first; id <= last; ++id)
        items.push_back({id, ItemKind::Static, "", kv::ui::mfc::kItemHidden});
}

DlgTemplate joinTemplate()
{
    std::vector<DlgItem> items = {{kIdLeft, ItemKind::RadioButton, "左側に付ける", kv::ui::mfc::kItemGroup},
                                  {kIdTop, ItemKind::RadioButton, "上側に付ける"},
                                  {kIdRight, ItemKind::RadioButton, "右側に付ける"},
                                  {kIdBottom, ItemKind::RadioButton, "下側に付ける"}};
    addPictures(items, 662, 670);
    items.push_back({IDOK, ItemKind::DefPushButton, "OK"});
    items.push_back({IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"});
    items.push_back({kHelpButton, ItemKind::PushButton, "ﾍﾙﾌﾟ(&H)"});
    return DlgTemplate(kJoinDialog, "つなぎ合わせ", items);
}

DlgTemplate splitTemplate()
{
    std::vector<DlgItem> items = {{kIdTopBottom, ItemKind::RadioButton, "上下に分ける", kv::ui::mfc::kItemGroup},
                                  {kIdLeftRight, ItemKind::RadioButton, "左右に分ける"}};
    for (int id : kSplitPictures)
        items.push_back({id, ItemKind::Static, "", kv::ui::mfc::kItemHidden});
    items.push_back({IDOK, ItemKind::DefPushButton, "OK"});
    items.push_back({IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"});
    items.push_back({kHelpButton, ItemKind::PushButton, "ﾍﾙﾌﾟ(&H)"});
    return DlgTemplate(kSplitDialog, "切り離し", items);
}

// The join dialog: one flag per side, exactly one set after a click. The side ticked at opening
// (right) is also the side chosen, so OK without a click joins to the right.
class CJoinPageDialog final : public Dialog {
public:
    explicit CJoinPageDialog(std::string helpFile) : Dialog(joinTemplate()), m_helpFile(std::move(helpFile))
    {
        for (int id : {kIdLeft, kIdTop, kIdRight, kIdBottom})
            onClicked(id, [this, id] { choose(id); });
        onClicked(kHelpButton, [this] { kv::ui::showHelp(m_helpFile, HELP_CONTEXT, 1021); });
    }
    bool top = false, bottom = false, left = false, right = false;

protected:
    BOOL OnInitDialog() override
    {
        const BOOL focus = Dialog::OnInitDialog();
        choose(kIdRight);
        return focus;
    }

private:
    void choose(int id)
    {
        top = id == kIdTop;
        bottom = id == kIdBottom;
        left = id == kIdLeft;
        right = id == kIdRight;
        CheckRadioButton(kIdLeft, kIdBottom, id);
        for (int picture = 662; picture <= 670; ++picture)
            ShowItem(picture, false);
        showPreview(*this, kJoinPreview, joinPreview(id));
    }
    std::string m_helpFile;
};

// The split dialog: top and bottom, or left and right; top and bottom at opening.
class CSplitPageDialog final : public Dialog {
public:
    explicit CSplitPageDialog(std::string helpFile) : Dialog(splitTemplate()), m_helpFile(std::move(helpFile))
    {
        for (int id : {kIdTopBottom, kIdLeftRight})
            onClicked(id, [this, id] { choose(id); });
        onClicked(kHelpButton, [this] { kv::ui::showHelp(m_helpFile, HELP_CONTEXT, 1022); });
    }
    bool topBottom = false, leftRight = false;

protected:
    BOOL OnInitDialog() override
    {
        const BOOL focus = Dialog::OnInitDialog();
        choose(kIdTopBottom);
        return focus;
    }

private:
    void choose(int id)
    {
        topBottom = id == kIdTopBottom;
        leftRight = id == kIdLeftRight;
        CheckRadioButton(kIdTopBottom, kIdLeftRight, id);
        for (int picture : kSplitPictures)
            ShowItem(picture, false);
        showPreview(*this, kSplitPreview, splitPreview(id));
    }
    std::string m_helpFile;
};

// The page-list view as the join and split rules see it.
class ThumbViewPages final : public PageListOps {
public:
    ThumbViewPages(IThumbView* view, const IMG_FORMATDESC& format) : m_view(view), m_format(format) {}
    int32_t pageCount() override { return m_view->GetPageCount(); }
    bool isSelected(int32_t page) override { return m_view->IsSelected(page) != 0; }
    bool hasMarks(int32_t page) override { return m_view->GetPageValue(page) != 0; }
    void saveUndo() override { m_view->SaveUndo(1, 0); }
    void undo() override { m_view->Undo(); }
    int32_t margeDivide(int32_t mode, int32_t direction, int32_t a, int32_t b) override
    {
        return m_view->MargeDivide(mode, direction, a, b, &m_format);
    }
    void keepFirst(int32_t dropped, int32_t total) override { m_view->KeepFirst(dropped, total); }
    void setCurrent(int32_t page) override { m_view->SetPage(page); }

private:
    IThumbView* m_view;
    IMG_FORMATDESC m_format;
};

void show(const JoinSplitReport& r)
{
    if (r.message != 0)
        ShowErrorAndLog(r.functionLabel, r.pointLabel, r.message, 0, 0);
}

} // namespace

bool runJoinSplit(IThumbView* thumbView, IScanLauncher* launcher, const std::string& helpFile, bool join, bool allPages)
{
    if (thumbView == nullptr)
        return false;
    // The new page files take the launcher's format and compression for the temporary files (the
    // choice of 圧縮形式設定); every other field of the descriptor stays zero.
    SCAN_PARAMS params{};
    if (launcher != nullptr)
        launcher->ReadParams(1, &params);
    IMG_FORMATDESC format{};
    format.formatId = params.id;
    format.compressionCount = std::clamp<int32_t>(params.prm_num, 0, 16);
    std::memcpy(format.compression, params.values, sizeof format.compression);
    ThumbViewPages pages(thumbView, format);
    if (const std::optional<JoinSplitReport> refused = refuseMarkedPages(pages, allPages)) {
        show(*refused);
        return false;
    }
    int32_t direction = 0;
    if (join) {
        CJoinPageDialog dialog(helpFile);
        if (dialog.DoModal() != IDOK)
            return false;
        direction = joinDirection(dialog.top, dialog.bottom, dialog.left, dialog.right);
    } else {
        CSplitPageDialog dialog(helpFile);
        if (dialog.DoModal() != IDOK)
            return false;
        direction = splitDirection(dialog.topBottom, dialog.leftRight);
    }
    if (direction == 0) {
        ShowErrorAndLog("OnComposeAll", "Point_001", join ? 1076 : 1077, 0, 0);
        return false;
    }
    const JoinSplitResult result =
        join ? joinPages(pages, allPages, direction) : splitPages(pages, allPages, direction);
    show(result.report);
    if (result.changed)
        thumbView->RecalcLayout();
    return result.changed;
}

} // namespace ostcimgi
