#pragma once
// The scanner list dialog of vbfScanSelect (the form "frmScanSelect": the list "lstScanner",
// "cmdOK", "cmdCancel"). True with the chosen row when confirmed.

#include <string>
#include <vector>

namespace vbf {
bool chooseScanner(const std::string& title, const std::vector<std::string>& labels, int& chosen);
}
