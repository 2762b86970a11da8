#pragma once
// Toolbar image lists of the card windows and Kankyou_ToolImageRefresh, which re-creates every
// picture of a window's lists through the hidden form frmDummy, keeping order and keys.

#include "platform/ui/forms/controls.h"

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

// An image list: pictures with optional keys, addressed from 1.
class KvImageList {
public:
    int count() const { return int(m_items.size()); }
    // Items 1..count; an index out of range throws kpcard::RuntimeError 35600.
    const QImage& picture(int index) const;
    const std::string& key(int index) const;
    // Inserts at index (count + 1 appends). A key already in the list throws 35602; an empty key
    // is no key.
    void add(int index, const std::string& key, const QImage& picture);
    void remove(int index);
    // The index of the item with this key, 0 when there is none.
    int find(const std::string& key) const;

private:
    void check(int index) const;
    struct Item {
        std::string key;
        QImage picture;
    };
    std::vector<Item> m_items;
};

inline constexpr int kErrImageListIndex = 35600;
inline constexpr int kErrImageListKey = 35602;

// The image lists Kankyou_ToolImageRefresh walks for which = 0 (the main window's toolbar, then
// its folder-view lists imlExpro32 and imlExpro16) and which = 1 (the output list window's
// toolbar). A window registers its lists when it loads and clears them (empty) when it unloads.
void ToolImage_Register(int16_t which, std::vector<KvImageList*> lists);

class FrmDummy : public kv::ui::forms::Form {
public:
    FrmDummy();
    kv::ui::forms::PictureBox& picImgSafe() { return m_picImgSafe; }

private:
    kv::ui::forms::PictureBox& m_picImgSafe;
};

// Errors are passed over item by item; an item whose re-adding failed is missing afterwards.
void Kankyou_ToolImageRefresh(int16_t& which);
