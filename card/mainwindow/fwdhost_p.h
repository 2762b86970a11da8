/*
 * Lets a command override single answers of the current database host for a limited time. A
 * subclass of the forwarding host changes the methods it cares about and passes the rest to the
 * host it wraps, while the guard installs it and restores the previous host on leaving the scope,
 * also when an exception ends it.
 */
#pragma once
// A database host that hands everything to the program's host; commands that need one answer
// changed for the length of one call install a subclass and put the previous host back after.

#include "card/database/kpdb_host.h"

// Calls the inner host makes on itself do not come back through a subclass's overrides; only calls
// made on the installed host do.
class NinForwardingHost : public KpDbHost {
public:
    // Keeps a reference, so the inner host must outlive this object.
    explicit NinForwardingHost(KpDbHost& inner) : m_inner(inner) {}
    int16_t ErrMsgShow(int16_t n, int16_t e, const std::string& p) override { return m_inner.ErrMsgShow(n, e, p); }
    void PlainMessage(const std::string& t) override { m_inner.PlainMessage(t); }
    std::string InstallDir() override { return m_inner.InstallDir(); }
    int16_t Tavrin() override { return m_inner.Tavrin(); }
    std::string DefaultDbParent() override { return m_inner.DefaultDbParent(); }
    bool ChooseFolder(std::string& f) override { return m_inner.ChooseFolder(f); }
    int16_t OpenFileDialog(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                           std::string& e) override
    {
        return m_inner.OpenFileDialog(a, b, c, d, e);
    }
    int16_t CardOpen(const std::string& p) override { return m_inner.CardOpen(p); }
    void CardClose() override { m_inner.CardClose(); }
    void CloseQuerySlots() override { m_inner.CloseQuerySlots(); }
    int32_t GetIdToTime() override { return m_inner.GetIdToTime(); }
    void DoEvents() override { m_inner.DoEvents(); }
    int32_t NinCurCardId() override { return m_inner.NinCurCardId(); }
    std::vector<std::string> ListedCardIds() override { return m_inner.ListedCardIds(); }
    void LvwInit() override { m_inner.LvwInit(); }
    void TreeCreate() override { m_inner.TreeCreate(); }
    int16_t LoadImages() override { return m_inner.LoadImages(); }
    int16_t LoadImagesWith(LoadFormView& v) override { return m_inner.LoadImagesWith(v); }
    int16_t ChangeZip(int16_t d) override { return m_inner.ChangeZip(d); }

private:
    KpDbHost& m_inner;
};

// Installs host for the life of the guard.
class NinHostGuard {
public:
    // The host must be declared before the guard, so that it is destroyed after it; nested guards
    // unwind in reverse order.
    explicit NinHostGuard(KpDbHost& host) : m_previous(KpDB_SetHost(&host)) {}
    ~NinHostGuard() { KpDB_SetHost(m_previous); }
    // A copy would restore the same previous host a second time.
    NinHostGuard(const NinHostGuard&) = delete;
    NinHostGuard& operator=(const NinHostGuard&) = delete;

private:
    KpDbHost* m_previous;
};
