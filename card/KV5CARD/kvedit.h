#pragma once
// KvEdit: the field box of the card program's field panel, a control of the forms runtime.
// A multi-line text box with a colour per character, MaxLength counted in CP932 bytes, an undo
// buffer that code can empty, and the recognition data of its field (recogdata.h): character
// entries that stay aligned with the text while the user types, deletes and pastes, item areas,
// and the recognition-result file it shares with the other boxes of its panel (a section per
// box, keyed by the box's array index).
//
// Positions (SelStart, SelLength, entry indexes) count characters; a line break counts one.
// Colours are RGB() values as the forms runtime passes them: red in the low byte.

#include "card/KV5CARD/recogdata.h"
#include "platform/ui/forms/forms.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QPlainTextEdit;

namespace kv5card {

class KvEditWidget;

class KvEdit : public kv::ui::forms::Control {
public:
    KvEdit(kv::ui::forms::Form& f, const std::string& name, int index, kv::ui::forms::Control* container);

    // ---- text ----
    std::string text() const;
    bool textEmpty() const;
    // Fires Change. Entries of characters the new text no longer has at the same place go.
    void setText(const std::string& t);
    int maxLength() const { return m_maxLength; }
    void setMaxLength(int cp932Bytes) { m_maxLength = cp932Bytes; }
    // MultiLine (on by default). A one-line box takes no Enter as text, and text pasted or
    // dropped into it ends before its first line break, as the system's one-line edit does. A
    // multi-line box wraps its lines at its width (between any two characters where no word
    // boundary comes first) and shows a vertical scroll bar when they are more than it holds.
    bool multiLine() const { return m_multiLine; }
    void setMultiLine(bool on);
    int selStart() const;
    // Collapses the selection to the caret.
    void setSelStart(int chars);
    int selLength() const;
    void setSelLength(int chars);
    std::string selText() const;
    // Replaces the selection (entries of the replaced characters go; the new ones get none).
    void setSelText(const std::string& t);
    // The colour of the first selected character, or of the text typed next when nothing is
    // selected; setting colours the selection, or the text put in next.
    uint32_t selColor() const;
    void setSelColor(uint32_t rgb);
    // A card's value shown in place of the box's text: ends as emptying the box (setText("")),
    // emptying the undo buffer, setting `rgb` for the next text and setting `t` do (text,
    // colours, entries, caret and what undo brings back; Change fires for the value put in, not
    // for the emptying), in one edit of the document instead of one per step, which lays the
    // box out once, when it is next needed.
    void showText(const std::string& t, uint32_t rgb);
    // A count that moves on each change of the box's text (typed, pasted, set, undone, ...),
    // never on a change of colours alone: the same count again means the same text.
    unsigned textRevision() const { return m_textRevision; }
    // EM_EMPTYUNDOBUFFER.
    void emptyUndo();
    bool canUndo() const;
    void undo();

    // ---- recognition data ----
    int charCount() const { return m_data.charCount(); }
    bool charInsert(int index, int left, int top, int width, int height, int reserved, int status,
                    const std::string& candidates);
    // "left/top/width/height/reserved/status/candidates"; index -1 appends. False when malformed.
    bool charInsertText(int index, const std::string& entry);
    void charDelete(int start, int count);
    void charClear() { m_data.clearChars(); }
    // Out-of-range indexes read 0 and "".
    int charLeft(int i) const { return entry(i).left; }
    int charTop(int i) const { return entry(i).top; }
    int charWidth(int i) const { return entry(i).width; }
    int charHeight(int i) const { return entry(i).height; }
    int charStatus(int i) const { return entry(i).status; }
    std::string charCandidates(int i) const { return entry(i).candidates; }
    const RecogData& recogData() const { return m_data; }

    int areaCount() const { return int(m_data.areas().size()); }
    void areaAdd(int left, int top, int width, int height);
    void areaClear() { m_data.clearAreas(); }
    int areaLeft(int n) const { return area(n).left; }
    int areaTop(int n) const { return area(n).top; }
    int areaWidth(int n) const { return area(n).width; }
    int areaHeight(int n) const { return area(n).height; }

    const std::string& recogFile() const { return m_recogFile; }
    void setRecogFile(const std::string& path) { m_recogFile = path; }
    // Mode: a mask of kRifKeep* (1, 3 or 7). Load replaces entries and areas with the file's
    // section (and with 4 colours the text); a missing section or file loads empty data.
    // False when no file is named or it cannot be read or is damaged (nothing changes then).
    bool recogLoad(int mode);
    // What recogLoad does with a section already read (the panel reads the shared file once).
    void recogApply(const RifSection& section);
    bool recogSave(int mode);

    // ---- events of the box beyond the runtime's own ----
    // IMEConvert: the input method committed `converted` in place of the text typed for it. The
    // typed text is the last preedit that held kana only (the reading as typed), or the committed
    // text itself when no preedit came before it. Mode 0: a conversion the user chose; 1: a
    // commit of the typed kana as they stand. The box's caret stands behind `converted`.
    std::function<void(KvEdit&, int mode, const std::string& typed, const std::string& converted)> imeConvert;
    // MouseAction: button (kLeftButton...), action 2 for a click released in the box, 3 where a
    // double click stands, with the Shift mask. While the input method composes, KeyDown gets the
    // key code 229.
    std::function<void(KvEdit&, int button, int action, int shift)> mouseAction;

    // ---- user input, as the keyboard and clipboard deliver it (also used by tests) ----
    void typeText(const std::string& t);
    void pressKey(int qtKey);
    void paste(const std::string& t);

    QPlainTextEdit* editor() const;

private:
    friend class KvEditWidget;
    const CharEntry& entry(int i) const;
    const Area& area(int n) const;
    void contentsChanged(int pos, int removed, int added);
    // CP932 bytes the text may still take when `replacing` characters are replaced.
    std::size_t room(int replacing) const;

    RecogData m_data;
    std::string m_recogFile;
    int m_maxLength = 0;
    bool m_multiLine = true;
    int m_codeEdit = 0;
    unsigned m_textRevision = 0;
    QString m_snapshot; // the text as the entries last saw it
    // The colour for the next text as setSelColor last set or found it, while nothing changed.
    bool m_nextColorKnown = false;
    uint32_t m_nextColor = 0;
};

} // namespace kv5card
