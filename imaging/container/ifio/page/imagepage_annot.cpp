#include "imaging/container/ifio/page/imagepage_p.h"
namespace kv::ifio {
HRESULT CImagePage::CopyObject(ANNOTOBJ*, ANNOTOBJ**, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::GetObjectCount(DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::GetObject(DWORD, ANNOTOBJ**, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::RotateObject(DWORD, ANNOTOBJ**, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::LoadAnnotations(HWND, const char*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::SaveAnnotations(HWND, const char*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::AddObject(ANNOTOBJ**, DWORD*, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::DeleteObject(DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::BurnIn(const DWORD*, DWORD, BOOL, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::ReorderObject(DWORD*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::MoveObject(DWORD, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT CImagePage::SetObjectText(DWORD, const char*, const LOGFONTA*, const COLORREF*, DWORD*) { return E_NOTIMPL; }
} // namespace kv::ifio
