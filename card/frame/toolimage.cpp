/*
 * Passes the pictures of registered image lists through a picture box on a hidden form and puts
 * the result back in the same place. Callers register lists under a number; the refresh looks that
 * number up and hands its lists one by one to refreshList. The registry holds plain pointers and
 * owns nothing, so a list must be unregistered before it is destroyed.
 */
#include "card/frame/toolimage.h"

#include "card/frame/rterror.h"

#include <QPainter>

#include <exception>
#include <map>

using namespace kv::ui::forms;

namespace {

std::map<int16_t, std::vector<KvImageList*>>& registered()
{
    static std::map<int16_t, std::vector<KvImageList*>> lists;
    return lists;
}

// What the picture box shows: its picture with anything drawn over it.
QImage persistentImage(const PictureBox& box)
{
    // The transparent fill matters because a new QImage has uninitialised pixels, which would show
    // through wherever the picture is translucent.
    const QImage& picture = box.picture();
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    p.drawImage(0, 0, box.image());
    return out;
}

void refreshList(KvImageList& list, PictureBox& box)
{
    const int count = list.count();
    for (int i = 1; i <= count; ++i) {
        try {
            const QImage& picture = list.picture(i);
            // The box sizes itself to its picture.
            box.move(box.left(), box.top(), picture.width(), picture.height());
            box.setPicture(picture);
            // The key is copied before the removal, since key() returns a reference into the item
            // being erased. Removal must precede add(), which would otherwise reject the item's
            // own key as a duplicate.
            std::string key = list.key(i);
            list.remove(i);
            list.add(i, key, persistentImage(box));
        } catch (const std::exception&) {
            // Passed over: the next item is tried all the same.
        }
    }
}

} // namespace

void KvImageList::check(int index) const
{
    if (index < 1 || index > count())
        throw kpcard::RuntimeError(kErrImageListIndex, "Index out of bounds");
}

const QImage& KvImageList::picture(int index) const
{
    check(index);
    return m_items[size_t(index - 1)].picture;
}

const std::string& KvImageList::key(int index) const
{
    check(index);
    return m_items[size_t(index - 1)].key;
}

void KvImageList::add(int index, const std::string& key, const QImage& picture)
{
    // Both checks run before the insertion, so a refused call leaves the list as it was.
    if (index < 1 || index > count() + 1)
        throw kpcard::RuntimeError(kErrImageListIndex, "Index out of bounds");
    if (!key.empty() && find(key) != 0)
        throw kpcard::RuntimeError(kErrImageListKey, "Key is not unique in collection");
    m_items.insert(m_items.begin() + (index - 1), Item{key, picture});
}

void KvImageList::remove(int index)
{
    check(index);
    m_items.erase(m_items.begin() + (index - 1));
}

int KvImageList::find(const std::string& key) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (!key.empty() && m_items[i].key == key)
            return int(i + 1);
    return 0;
}

void ToolImage_Register(int16_t which, std::vector<KvImageList*> lists)
{
    if (lists.empty())
        registered().erase(which);
    else
        registered()[which] = std::move(lists);
}

FrmDummy::FrmDummy() : Form("frmDummy"), m_picImgSafe(add<PictureBox>("picImgSafe"))
{
    setFixedDialog(true);
    m_picImgSafe.setBorder(false);
}

void Kankyou_ToolImageRefresh(int16_t& which)
{
    try {
        FrmDummy dummy;
        dummy.load();
        doEvents();
        // Looked up after doEvents(), so a window that unregistered while events ran is not
        // walked.
        auto it = registered().find(which);
        if (it != registered().end())
            for (KvImageList* list : it->second)
                if (list)
                    refreshList(*list, dummy.picImgSafe());
        dummy.picImgSafe().setPicture(QImage());
        dummy.unload();
    } catch (const std::exception&) {
    }
}
