#pragma once
// The frame's scanner commands apart from its windows: the choice of the suite's default scanner,
// scanning into page documents and the two scanner options the scanning library reads from the
// viewer's key. The libraries are handed in as functions, so that a test drives the rules with the
// SANE test backend or with a stand-in of its own.

#include "viewer/docs/kvviewdoc.h"

#include <functional>
#include <string_view>

namespace kvview {

// Scanner options of the program's key (commands 32818 DSPMODE, 32819 FACESORT): the new value is
// 1 when the value is missing or its low 16 bits are 0, else 0. Returns the value written.
uint32_t ToggleScannerOption(std::string_view name);
// Check marks: DSPMODE when it exists and is not 0; FACESORT unless it is 1 (also when missing).
bool ScannerScreenChecked();
bool FaceSortChecked();

// Scanner selection (32815): `select` is the scanner-source choice (title, "VESSA" when the
// registry library gives none). -2 shows 4353, any other failure 4355 "TwSelect".
using ScannerSelectFn = std::function<int(const char* title)>;
void SelectScanner(DocHost& host, const ScannerSelectFn& select);

// Scanning (32785): `scan` fills the buffer (kScanMaxFiles paths of kScanPathSize bytes) and
// returns the number of files; `enableUi` is called with false before and true after. A negative
// count shows 513. Each file is opened in turn; its pages become modified and scanned documents
// (closing asks to save them, and No deletes the file). The first file that cannot be opened ends
// the run. Returns the number of files opened.
inline constexpr int kScanMaxFiles = 1000;
inline constexpr int kScanPathSize = 260;
using ScanPagesFn = std::function<int(char* buffer)>;
int ScanIntoDocuments(CKvViewDocs& docs, DocHost& host, const ScanPagesFn& scan,
                      const std::function<void(bool)>& enableUi);

} // namespace kvview
