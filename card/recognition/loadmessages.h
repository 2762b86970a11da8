#pragma once
// The messages Image_Load2 shows for the results of the scan (procedure name "vbfScanKvp") and
// of the image check ("ImageLoadCheck"), kept beside the import so the main window and the tests
// share one table.

#include <cstdint>

// Shows the message for a vbfScanKvp2 result other than 0 (scanned) and 1 (cancelled); returns
// the message number shown, 0 for none.
int16_t ScanKvpErrMsg(int16_t result);
// Shows the message for an ImageLoadCheck result other than 0, 1 and 12; the number shown or 0.
int16_t ImageLoadCheckErrMsg(int16_t result);
