#pragma once
// qvoutifax.so, the internet FAX output plug-in (kind 50, ITU-T T.37 simple mode): the pages of
// the files on its list become one TIFF Class F file (one-dimensional T.4 coding, 204 x 196 dpi,
// 1728 pixels wide) that goes as the attachment of a mail to the FAX address. Reached through
// the output plug-in manager (kvmanout) with the commands of outplugin.h:
//   10 open, 20 close, 40 last error, 50 clear the list, 60 add a file (all its pages)
//   70 OUT_DIALOGPARAM*  asks for the FAX address and stores it
//   30 none              makes the file and sends it
// The mail goes out through the SMTP relay of the suite's mail settings (platform/mail: host,
// port and sender); the address replaces their recipient. The address is kept in the settings
// store (HKEY_CURRENT_USER, "<suite key>\output\qvoutifax", value "Address").

#include "companions/kvmanout/outplugin.h"

#include <cstdint>

inline constexpr int32_t IFAX_ERR_NOADDRESS = 0x20014001; // no FAX address, or one that is no mail address
inline constexpr int32_t IFAX_ERR_PAGE = 0x20014002;      // a page could not be read or converted
inline constexpr int32_t IFAX_ERR_WRITE = 0x20014003;     // the FAX file could not be written
inline constexpr int32_t IFAX_ERR_NORELAY = 0x20014004;   // no SMTP relay is set up
inline constexpr int32_t IFAX_ERR_SEND = 0x20014005;      // the relay did not take the mail
inline constexpr int32_t IFAX_ERR_STORE = 0x20014006;     // the address could not be stored

inline constexpr const char* kIfaxKeySuffix = "\\output\\qvoutifax";

// The width of a Class F page in pixels at 204 dpi (ITU-T T.4, A4).
inline constexpr int32_t kIfaxWidth = 1728;
