/*
 * Replaces the main window in tests with one that does no real work. Calls whose order matters
 * append a line to events, others only set a field, and the queries answer from public fields that
 * a test fills in beforehand. A test then compares the event list or the fields with what it
 * expects.
 */
#pragma once
// A main window that records what the frame asks of it.

#include "card/frame/mainwin.h"

#include <map>
#include <string>
#include <vector>

class FakeMainWindow : public NinMainWindow {
public:
    std::string busyProc() const override { return busy; }
    bool fileMenuEnabled() const override { return fileEnabled; }
    int16_t viewMode() const override { return mode; }
    void RunNinFunc(int32_t func, int32_t param) override
    {
        events.push_back("RunNinFunc " + std::to_string(func) + " " + std::to_string(param));
        // Function 2 also changes the mode, so code that asks viewMode() afterwards sees the
        // switch: RunNinFunc(2, 2) makes it 2.
        if (func == 2)
            mode = int16_t(param);
    }
    int16_t Image_Click(int16_t, int16_t, const std::string& path, bool del) override
    {
        events.push_back(std::string("load ") + (del ? "delete " : "") + path);
        return cardsAdded;
    }
    void startLaunchTimer() override { events.push_back("launch"); }
    void startScan() override { events.push_back("scan"); }
    void restoreViewMode(int16_t m) override { events.push_back("view " + std::to_string(m)); }
    // Kept out of events, so a close has to be checked through the flag.
    void close() override { closed = true; }
    void restoreAndRaise() override { events.push_back("raise"); }
    void setExtraMenuCaption(const std::string& c) override { extraCaption = c; }
    void setExtraMenuVisible(bool v) override { extraVisible = v; }
    void setExtraSlot(int i, const std::string& c, bool v) override { slots[i] = {c, v}; }
    void setEnabled(bool e) override { events.push_back(e ? "enable" : "disable"); }
    void setVisible(bool v) override { events.push_back(v ? "show" : "hide"); }
    int32_t currentCardId() const override { return cardId; }
    std::string currentFolderKey() const override { return folder; }
    void freeCardImage() override { events.push_back("free image"); }
    void clearForClose() override { events.push_back("clear"); }
    // Reports a database that was open and writable, whatever happened before.
    void closeDatabase(bool& wasOpen, bool& wasReadOnly) override
    {
        events.push_back("closedb");
        wasOpen = true;
        wasReadOnly = false;
    }
    // The attempt is recorded even when dbLoads is false and the load fails.
    bool loadDatabase(int16_t) override
    {
        events.push_back("loaddb");
        return dbLoads;
    }
    void menuAllEnable(bool e) override { events.push_back(e ? "menus on" : "menus off"); }
    bool selectFolder(const std::string& key) override
    {
        events.push_back("select " + key);
        return true;
    }

    // Empty means idle; SubClass_OnCmdLine and SubClass_OnLaunch refuse work when it holds a name.
    std::string busy;
    bool fileEnabled = true;
    int16_t mode = 0;
    int16_t cardsAdded = 1;
    bool closed = false;
    bool dbLoads = true;
    int32_t cardId = 0;
    std::string folder;
    std::string extraCaption;
    bool extraVisible = false;
    // Reading a slot that was never set through [] creates an empty, hidden entry.
    std::map<int, std::pair<std::string, bool>> slots;
    std::vector<std::string> events;
};
