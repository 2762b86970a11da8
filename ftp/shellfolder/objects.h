#pragma once
// The objects of the FTP shell folder, made by its class factory.

#include "ftp/shellfolder/kvraftp.h"
#include "platform/ftp/wininet.h"

#include <string>

namespace kvraftp {

kv::com::ModuleCounts& moduleCounts();

// Each returns a new object holding one reference (the caller's), or null.
IFtpTransfer* newTransfer();
IFtpHostSetup* newHostSetup();
IShellFolder* newShellFolder(LPCITEMIDLIST list, IShellFolder* parent);

// "yyyy/mm/dd hh:mm" of a listed time moved by a host's time difference in hours.
std::string listedDateText(FILETIME listed, int hours);

} // namespace kvraftp
