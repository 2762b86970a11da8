#pragma once
// The output list's host commands: ﾎｽﾄ登録 (the list's cards written to a host work file, handed
// to the host-registration library, and marked confirmed when it registered them) and
// 接続情報設定. The library's results are shown in plain critical boxes (the card database
// host's PlainMessage) with the host table's texts.

#include <cstdint>
#include <string>

// The text shown for a host result (empty: no message). connect: the 接続情報設定 column.
std::string ListHostResultText(int32_t result, bool connect);

// ﾎｽﾄ登録 over the rows of the output list model: the library's result, or -1 when no work
// file could be written (nothing is handed over then). The work file is gone afterwards on
// every path.
int32_t ListHostRegister(int16_t autoConnect, const std::string& helpFile);
int32_t ListHostConnect(const std::string& helpFile);

// 名刺ﾃﾞｰﾀﾍﾞｰｽへのｴｸｽﾎﾟｰﾄ after the file dialog: every card of the list copied into the desktop
// folder of the chosen card database (cards already there are not added again). The open card
// database is refused under any spelling of its path (2912); open failures show their messages;
// success shows 2913 with the number of cards. Returns that number, 0 when nothing was exported,
// -1 on a failure.
int32_t ListExportDataBase(const std::string& chosenPath);
