#pragma once
// Result codes of the component layer (HRESULT) and the Win32 error numbers the suite tests,
// with a per-thread last-error value as GetLastError/SetLastError keep it. Windows names, global
// namespace: the suite's code compares against these numbers as they stand.

#include "platform/base/wintypes.h"
#include "platform/base/winerror.h"

#include <cstdint>

using HRESULT = int32_t;

#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT MAKE_HRESULT_FROM_BITS(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MAKE_HRESULT_FROM_BITS(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MAKE_HRESULT_FROM_BITS(0x80004002u);
inline constexpr HRESULT E_POINTER = MAKE_HRESULT_FROM_BITS(0x80004003u);
inline constexpr HRESULT E_FAIL = MAKE_HRESULT_FROM_BITS(0x80004005u);
inline constexpr HRESULT E_PENDING = MAKE_HRESULT_FROM_BITS(0x8000000Au);
inline constexpr HRESULT E_UNEXPECTED = MAKE_HRESULT_FROM_BITS(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = MAKE_HRESULT_FROM_BITS(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = MAKE_HRESULT_FROM_BITS(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MAKE_HRESULT_FROM_BITS(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MAKE_HRESULT_FROM_BITS(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MAKE_HRESULT_FROM_BITS(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MAKE_HRESULT_FROM_BITS(0x80040154u);
inline constexpr HRESULT CO_E_ERRORINDLL = MAKE_HRESULT_FROM_BITS(0x800401F9u);


constexpr HRESULT HRESULT_FROM_WIN32(DWORD code)
{
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// The calling thread's last error. Every thread starts at ERROR_SUCCESS.
DWORD GetLastError();
void SetLastError(DWORD code);
