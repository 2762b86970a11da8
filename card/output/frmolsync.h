#pragma once
// The windows of the contacts synchronisation: its settings "Outlookｼﾝｸﾛﾅｲｽﾞ動作環境"
// (FrmSyncSet, the three [CARDCOMMON] OLSYNC* values), the progress window (FrmProg, whose
// timer runs the synchronisation half a second after it is shown and closes it when the run
// ends) and the same-name choice "同姓同名" (FrmOutlook, a contact beside the cards of its name).

#include "platform/dao/dao.h"
#include "platform/ui/forms/controls.h"

#include <cstdint>
#include <string>

class FrmSyncSet : public kv::ui::forms::Form {
public:
    FrmSyncSet();
    void typeRule(int index);
    // 参照: the folder chooser for the contacts folder box.
    void chooseContactsFolder();
    void messageRule(int index);
    void okClick();

private:
    void select(const char* name, int index, int count);
    int selected(const char* name, int count);
    bool m_selecting = false;
};

class FrmProg : public kv::ui::forms::Form {
public:
    FrmProg();
    // The timer's event: the run (ProgTask 0), then the window closes.
    void timerEvent();
};

// frmOutlook's exchange values.
extern std::string OlContactText;
extern kv::dao::Recordset* OlCandidateSet;   // standing on the first candidate
extern int32_t OlCandidateCount;
extern int16_t OlSameNameChoice;    // 0 cancelled, 1 the card side chosen, 2 the contact side
extern int32_t OlSameNameCardId;    // 名刺ID of the card shown at 置換え, -1 when cancelled

class FrmOutlook : public kv::ui::forms::Form {
public:
    FrmOutlook();
    void scrollTo(int value);

private:
    void refresh();
    int m_position = 1;
};

// The card the recordset stands on as text for FrmOutlook: 名前 .. E-MAIL2, each followed by
// CR LF, line breaks inside a value removed; the text built so far when a read fails.
std::string OlCardText(kv::dao::Recordset& card);

// Puts the settings and progress windows into the main window's table and the same-name dialog
// into the synchronisation's questions.
void CardOutputSync_RegisterEntries();
