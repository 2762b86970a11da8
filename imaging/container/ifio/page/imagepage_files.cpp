#include "imaging/container/ifio/page/imagepage_p.h"
namespace kv::ifio {
HRESULT CImagePage::Clone(IImagePage**, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::CopyTo(IImagePage**, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::LoadBitmapFile(const char*, DWORD, DWORD, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::LoadKvpPage(const char*, DWORD, DWORD, DWORD, DWORD*) { return E_NOTIMPL; }
} // namespace kv::ifio
