#pragma once
// The print documents of the card program's preview window: the print data file writers
// (TableSave for labels, TableSave2 for postcards, TableSave3 for card images) and the layouts
// that draw on the window's printer control (FillView for the list, RabelPrint, HagakiPrint,
// ImagePrint). The preview window owns one PreviewBuilder over its printer control and the
// output list, and calls Build at its load.
//
// The print data file is made exclusively in the private temporary folder ("~kvcdprt" and a
// unique suffix), in code page 932 with CR LF line ends, and Build deletes it once the layout has
// read it: it holds the names and addresses of the job. Values lose their TABs and line breaks
// (each becomes a blank) before they are written, so no value can shift the items after it.
// Messages go through ErrMsg_Show with the procedure names the card program has always logged.

#include "card/printing/prtgrid.h"

#include <cstdint>
#include <string>

namespace kv::print {
class PrinterControl;
}

class PreviewBuilder {
public:
    PreviewBuilder(kv::print::PrinterControl& printer, const PrintGrid& grid) : vsPrinter1(printer), m_grid(grid) {}

    // The load's document: the writer of PrtKind, then its layout; the file is deleted after.
    // TableSave3's -1 sets PreviewHidden so the window closes without a page.
    void Build();

    // Writers: 1 written (PrtFilePath set), 0 not this kind or failed (5018 shown), -1 (images)
    // no existing image (5112 shown).
    int16_t TableSave();
    int16_t TableSave2();
    int16_t TableSave3();

    void FillView();
    void RabelPrint(int16_t Number, const std::string& path);
    void HagakiPrint();
    void ImagePrint(int16_t Number, const std::string& path);

    // The honorific of index 0..4 (様, 殿, 御中, 行, 宛); empty for any other index.
    static std::string AddrMrSet(int16_t index);

    std::string PrtFilePath;
    kv::print::PrinterControl& vsPrinter1;

private:
    bool openData(std::string& path, int& fd);
    const PrintGrid& m_grid;
};
