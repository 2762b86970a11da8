#pragma once
// KvSamn: a thumbnail tile of the card program. It draws a card's face image scaled to fit, or a
// placeholder ("No Image", "Folder Image"), the title under it, the selection mark and the focus
// frame; the border tells folders, cards and cards with a back side apart (BorderStyleEx).
// Used in a control array: element 0 is the template, the others are loaded at run time.

#include "platform/ui/forms/forms.h"

#include <QImage>

#include <string>

namespace kv5card {

// Placeholder picture paths.
inline constexpr const char* kSamnNoImage = "No Image";
inline constexpr const char* kSamnFolderImage = "Folder Image";

// Decodes page 1 of a card image file (through the card image library) and reduces it to a grey
// picture that fits into box, each pixel the average of those it stands for. Null when the file
// cannot be read.
QImage loadTilePicture(const std::string& path, QSize box);

class KvSamn : public kv::ui::forms::Control {
public:
    KvSamn(kv::ui::forms::Form& f, const std::string& name, int index, kv::ui::forms::Control* container);
    ~KvSamn() override;

    // The picture: a card image file (decoded and scaled to the tile), kSamnNoImage,
    // kSamnFolderImage, or "" for none. Assigning the same path again reloads the file.
    const std::string& pictPath() const { return m_pictPath; }
    void setPictPath(const std::string& path);
    // True when the last assigned file could be decoded.
    bool pictureLoaded() const { return !m_picture.isNull(); }
    const QImage& picture() const { return m_picture; }

    // Stored as given; the drawing needs no outside library.
    const std::string& funcPath() const { return m_funcPath; }
    void setFuncPath(const std::string& p) { m_funcPath = p; }

    const std::string& title() const { return m_title; }
    void setTitle(const std::string& t);

    bool select() const { return m_select; }
    void setSelect(bool v);
    int selectStyle() const { return m_selectStyle; }
    void setSelectStyle(int v);
    bool focus() const { return m_focus; }
    void setFocus(bool v);
    int focusStyle() const { return m_focusStyle; }
    void setFocusStyle(int v);
    // 0 folder, 1 card or empty tile, 2 card with a back side.
    int borderStyleEx() const { return m_borderStyleEx; }
    void setBorderStyleEx(int v);

    int userShort1 = 0;
    int userShort4 = 0;
    int userShort5 = 0;

    // While AutoPosition is False the AutoPos values are only stored; setting it True places the
    // tile at them in its container.
    bool autoPosition() const { return m_autoPosition; }
    void setAutoPosition(bool v);
    int autoPosTop = 0, autoPosLeft = 0, autoPosHeight = 0, autoPosWidth = 0;

    // True when the rectangle (container pixels) overlaps the tile shrunk by `margin` pixels on
    // every side: a band must reach that far into the tile to take it.
    bool ctrlInRect(int left, int top, int width, int height, int margin) const;

    // Renders the tile as it is drawn on screen (for checks and the grab of the view).
    QImage render() const;

    kv::ui::forms::Control* loadCopy(int index) override;

protected:
    void copyFrom(const kv::ui::forms::Control& other) override;

private:
    friend class KvSamnWidget;
    void repaint();
    std::string m_pictPath, m_funcPath, m_title;
    QImage m_picture;   // scaled to the picture area
    bool m_select = false, m_focus = false, m_autoPosition = true;
    int m_selectStyle = 0, m_focusStyle = 0, m_borderStyleEx = 1;
};

} // namespace kv5card
