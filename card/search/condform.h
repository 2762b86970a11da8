#pragma once
// The condition controls that the search dialog and the output conditions dialog share: the
// folder box with its sub-folder rule, the AND/OR choice, the five search texts, the reading
// initial, the two dates with their before/after pairs and the extended-condition frame with its
// three pages; the reading of them into a condition record with the first refusal; help; and
// the main window's pieces both dialogs read (its folder tree, its position).

#include "card/search/kensaku.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"

#include <cstdint>
#include <string>

// The main window as the search and output windows see it: its form (position, owner) and its
// folder tree, whose selected node is the current folder. Set by the main window.
void Ken_SetMainWindow(kv::ui::forms::Form* main, kv::ui::forms::TreeView* tree);
kv::ui::forms::Form* Ken_MainForm();
kv::ui::forms::TreeView* Ken_MainTree();
// The index of the main tree's selected node; 0 without a tree or selection.
int32_t Ken_CurFoldNode();

// Help at a context of the program's help file, through the main window's help control
// (command 1); failures are ignored.
void Ken_ShowHelp(int32_t context);

// The folder picker placed at (left, top) twips, kept inside the screen. Shows it modally over the
// node `node` with the root allowed or not; true when another folder was chosen (its main-tree
// index in `node`).
bool Ken_PickFolder(int32_t left, int32_t top, int16_t rootOk, int32_t& node);

// A condition dialog's controls by name through the forms runtime.
class FormCondControls : public SearchCondControls {
public:
    explicit FormCondControls(kv::ui::forms::Form& form) : m_form(form) {}
    std::string text(const std::string& name) const override;
    int value(const std::string& name) const override;
    void setText(const std::string& name, const std::string& text) override;
    void setValue(const std::string& name, int value) override;

private:
    kv::ui::forms::Form& m_form;
};

// The condition part of a dialog. The prefix names its controls: "Ken" (txtKen_Name, ...) or
// "Lst" (txtLst_Name, ...).
class CondControls {
public:
    CondControls(kv::ui::forms::Form& form, kv::ui::forms::Control* container, const std::string& prefix, int top);

    kv::ui::forms::Form& form;
    std::string prefix;
    kv::ui::forms::ComboBox& cabinet;
    kv::ui::forms::CommandButton& foldSelect;
    kv::ui::forms::CheckBox& foldChild;
    kv::ui::forms::CheckBox& optAll;
    kv::ui::forms::CheckBox& optOne;
    kv::ui::forms::TextBox& name;
    kv::ui::forms::ComboBox& yomiList;
    kv::ui::forms::TextBox& oneY;
    kv::ui::forms::TextBox& yomi;
    kv::ui::forms::TextBox& comp;
    kv::ui::forms::TextBox& post;
    kv::ui::forms::TextBox& memo;
    kv::ui::forms::TextBox& entry;
    kv::ui::forms::CheckBox& entPrev;
    kv::ui::forms::CheckBox& entNext;
    kv::ui::forms::TextBox& update;
    kv::ui::forms::CheckBox& updPrev;
    kv::ui::forms::CheckBox& updNext;
    kv::ui::forms::CommandButton& extraButton;
    kv::ui::forms::Panel3D& extraFrame;
    kv::ui::forms::TabStrip& extraTabs;
    int bottom = 0;   // below the last control of the left column, pixels

    // Puts the main tree's node into the folder box (text, index as item data, key as tag).
    void setFolder(int32_t node);
    int32_t folderNode() const;
    bool folderIsRoot() const;
    // Sets the typed initial with the limit raised for the assignment, so "全" is never cut.
    void setOneY(const std::string& text);
    // The labels of fields 22 to 29 from the field table.
    void setUserLabels();
    bool extended() const;   // the extended frame is shown

    struct Refusal {
        kv::ui::forms::TextBox* box = nullptr;
        int16_t pos = 1, length = 1;
        int page = -1;   // extended page to bring forward; -1 none
    };
    // Reads the folder, the join, the texts, the reading and the dates into cond, then (in the
    // extended view) the extended boxes. False with the refusal at the first refused box.
    bool read(KpSearchCond& cond, Refusal& refusal);
    // Message 3001 (error number), the page shown and the faulty characters selected.
    void refuse(const Refusal& refusal, int16_t errorNumber, const std::string& proc);

private:
    kv::ui::forms::PictureBox* m_pages[3] = {};
};
