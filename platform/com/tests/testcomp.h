#pragma once
// The interface of the test server (tests/testcomp.cpp), shared by the server and its tests.

#include "platform/com/unknown.h"

inline constexpr char kTestCalcClsidText[] = "{6A1D0F52-3C7B-4e1a-9D2F-0B5C6E7F8A91}";
inline constexpr CLSID CLSID_TestCalc = kv::com::guid("{6A1D0F52-3C7B-4e1a-9D2F-0B5C6E7F8A91}");
inline constexpr IID IID_ITestCalc = kv::com::guid("{6A1D0F53-3C7B-4e1a-9D2F-0B5C6E7F8A91}");

struct ITestCalc : IUnknown {
    virtual int32_t STDMETHODCALLTYPE Add(int32_t a, int32_t b) = 0;

protected:
    ~ITestCalc() = default;
};
