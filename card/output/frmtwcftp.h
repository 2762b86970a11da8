#pragma once
// The host-registration library's windows in the card program: 接続情報設定 (the server, user,
// password and remote folder the cards go to), the connection dialog of ﾎｽﾄ登録 when it does not
// connect automatically, and the upload's progress window with Cancel. FrmTwcFTP_Install hands
// them to the library; without a display they answer Cancel, as the library does without windows.

#include "card/TwcFTP/twcftp.h"
#include "platform/ui/forms/controls.h"

#include <cstdint>

// 接続情報設定: the settings in the boxes; OK keeps them when the server is an ftp:// or ftps://
// URL, else says so and stays open.
class FrmTwcFTP_Env : public kv::ui::forms::Form {
public:
    explicit FrmTwcFTP_Env(const TwcFtpSettings& settings);
    bool accepted() const { return m_accepted; }
    const TwcFtpSettings& settings() const { return m_settings; }

private:
    void okClick();
    TwcFtpSettings m_settings;
    bool m_accepted = false;
};

// ﾎｽﾄ登録's connection dialog: where the cards go and how many; 接続 goes on.
class FrmTwcFTP_Card : public kv::ui::forms::Form {
public:
    FrmTwcFTP_Card(const TwcFtpSettings& settings, int32_t cardCount);
    bool accepted() const { return m_accepted; }

private:
    bool m_accepted = false;
};

// Installs the three windows into the library (the card program does so at start).
void FrmTwcFTP_Install();
// True while the upload's progress window is up (tests).
bool FrmTwcFTP_ProgressShown();
