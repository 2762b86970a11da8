#pragma once
// The postal-code dialog "郵便番号変換" for one pair of fields of the shown card: 〒 with 住所, or
// 〒2 with 住所2. Tab 0 turns the postal code into candidate addresses, tab 1 the address into
// candidate codes; OK writes the choice into the pair's fields.

#include <cstdint>

// Bit 0: the pair (0: fields 5 and 7; 1: fields 6 and 8); bit 1: the opening tab.
extern int16_t ZipConvMode;
extern int16_t ZipAddrWritten;
extern int16_t ZipAddrField;
extern int32_t ZipAddrCaret;

// Shows frmZip_Main modally over the recognition view's field panel.
void FrmZip_ShowModal();
