#pragma once
// The search result window "検索結果": the cards the search dialog found, in seven orders (each
// order's recordset kept once made), with the preview of the marked card; OK hands it back.

#include "card/search/reslist.h"

#include <memory>

class FrmResult : public kv::ui::forms::Form {
public:
    // folderName: the folder the search ran in; opener: the search dialog (placement).
    FrmResult(const std::string& folderName, kv::ui::forms::Form* opener);
    ResultList& list() { return *m_list; }
    void titleClick(int16_t index);

private:
    void formLoad();
    void layout();
    void formUnload();
    void reportFailure(int number, const std::string& proc);

    std::string m_folderName;
    kv::ui::forms::Form* m_opener;
    kv::ui::forms::Label& m_folder;
    std::unique_ptr<ResultList> m_list;
    int m_minW = 0, m_minH = 0, m_panelRight = 0, m_listRight = 0, m_listBottom = 0;
    bool m_laying = false;
};

extern int16_t ResultSlotCount;
extern int16_t ResultCur;
