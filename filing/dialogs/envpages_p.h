#pragma once
// The pages of the settings dialog (inside Q7RMSENV only).

#include "filing/dialogs/q7rmsenv.h"

#include "platform/ui/mfc/dialog.h"

#include <string>

namespace kv::envset {

void registerEnvTemplates();
// The sheet of the settings dialog while it runs (tests drive its pages), else null.
KV_Q7RMSENV_EXPORT kv::ui::mfc::PropertySheet* runningSheet();

// A page whose values are radio groups over numbers: each group is (value name, {id, value}...,
// the value shown for a stored value out of range, the value when it cannot be read).
class RadioPage : public kv::ui::mfc::PropertyPage {
public:
    struct Choice {
        int id;
        uint32_t value;
    };
    struct Group {
        const char* name;
        std::vector<Choice> choices;
        uint32_t outOfRange;
        uint32_t unreadable;
    };
    RadioPage(int templateId, std::vector<Group> groups);
    BOOL OnInitDialog() override;
    BOOL OnApply() override;

protected:
    uint32_t chosen(const Group& g) const;
    std::vector<Group> m_groups;
};

class CEnvBootPage : public RadioPage {
public:
    CEnvBootPage();
};

class CEnvGroupPage : public RadioPage {
public:
    CEnvGroupPage();
    BOOL OnApply() override;
};

class CEnvDisplayPage : public RadioPage {
public:
    CEnvDisplayPage();
};

class CEnvScanPage : public RadioPage {
public:
    CEnvScanPage();
};

class CEnvUngroupPage : public kv::ui::mfc::PropertyPage {
public:
    CEnvUngroupPage();
    BOOL OnInitDialog() override;
    BOOL OnApply() override;

private:
    void enableLists(bool enable);
};

class CEnvActivePage : public kv::ui::mfc::PropertyPage {
public:
    CEnvActivePage();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override { return check(); }
    BOOL OnApply() override;
    // Reads the controls and checks them (message and focus on failure).
    bool check();

private:
    void readControls();
    void modeChanged();
    void clickChanged();
    void showProgramName(const std::string& path);
    uint32_t m_mode = 0, m_click = 0;
    std::string m_folder, m_program;
};

class CEnvWorkPage : public kv::ui::mfc::PropertyPage {
public:
    CEnvWorkPage();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override { return check(); }
    BOOL OnApply() override;
    bool check();

private:
    void readControls();
    std::string m_folder;
    uint32_t m_viewMode = 0, m_viewFlags = 0, m_pageInf = 0, m_fileMode = 1;
};

// The folder dialog for a page's held folder: removable, optical and remote volumes are refused.
// False when cancelled or refused (the held folder unchanged).
bool browseFolder(const std::string& title, std::string& held);

} // namespace kv::envset
