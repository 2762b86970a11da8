#include "imaging/container/ifio/page/imagepage_p.h"
namespace kv::ifio {
HRESULT CImagePage::ReadImage(RECT*, BYTE*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::WriteImage(RECT*, RECT*, BYTE*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::EraseMask(RECT*, BYTE*, const BITMAPINFO*, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::PasteImage(RECT*, BYTE*, const BITMAPINFO*, const BITMAPINFO*, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::Crop(RECT*, const POINT*, const BYTE*, DWORD, DWORD, const DWORD*, DWORD*) { return E_NOTIMPL; }
} // namespace kv::ifio
