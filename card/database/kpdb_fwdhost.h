#pragma once
// A card database host that passes everything to another one: commands put a subclass in front of
// the program's host for the length of a command to change one or two answers, and the guard puts
// the previous host back after.

#include "card/database/kpdb_host.h"

class KpDbForwardingHost : public KpDbHost {
public:
    explicit KpDbForwardingHost(KpDbHost& inner) : m_inner(inner) {}
    int16_t ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName) override
    {
        return m_inner.ErrMsgShow(number, errorNumber, procName);
    }
    void PlainMessage(const std::string& text) override { m_inner.PlainMessage(text); }
    std::string InstallDir() override { return m_inner.InstallDir(); }
    int16_t Tavrin() override { return m_inner.Tavrin(); }
    std::string DefaultDbParent() override { return m_inner.DefaultDbParent(); }
    bool ChooseFolder(std::string& folder) override { return m_inner.ChooseFolder(folder); }
    int16_t OpenFileDialog(const std::string& title, const std::string& filter, const std::string& fileName,
                           const std::string& startPath, std::string& chosen) override
    {
        return m_inner.OpenFileDialog(title, filter, fileName, startPath, chosen);
    }
    int16_t CardOpen(const std::string& userDbPath) override { return m_inner.CardOpen(userDbPath); }
    void CardClose() override { m_inner.CardClose(); }
    void CloseQuerySlots() override { m_inner.CloseQuerySlots(); }
    int32_t GetIdToTime() override { return m_inner.GetIdToTime(); }
    void DoEvents() override { m_inner.DoEvents(); }
    int32_t NinCurCardId() override { return m_inner.NinCurCardId(); }
    std::vector<std::string> ListedCardIds() override { return m_inner.ListedCardIds(); }
    void LvwInit() override { m_inner.LvwInit(); }
    void TreeCreate() override { m_inner.TreeCreate(); }
    int16_t LoadImages() override { return m_inner.LoadImages(); }
    int16_t LoadImagesWith(LoadFormView& view) override { return m_inner.LoadImagesWith(view); }
    int16_t ChangeZip(int16_t direction) override { return m_inner.ChangeZip(direction); }

protected:
    KpDbHost& m_inner;
};

// Installs host for the life of the guard.
class KpDbHostGuard {
public:
    explicit KpDbHostGuard(KpDbHost& host) : m_previous(KpDB_SetHost(&host)) {}
    ~KpDbHostGuard() { KpDB_SetHost(m_previous); }
    KpDbHostGuard(const KpDbHostGuard&) = delete;
    KpDbHostGuard& operator=(const KpDbHostGuard&) = delete;

private:
    KpDbHost* m_previous;
};
