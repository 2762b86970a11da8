#pragma once
// A two-colour KVP page block (colour kind 1: a set bit is black) made of rows stored bottom-up,
// T.6-coded as the container holds them.

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/tests/kvtestutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ctltest {

inline kvtest::Bytes codedTwoColourPage(uint16_t page, const std::vector<uint8_t>& rows, int width, int height,
                                        int stride)
{
    kvtest::Bytes b = kvtest::bilevelBlock(page);
    b.resize(120 + 16);
    b[83] = 1;
    kvtest::Bytes record(10, 0);
    kv::kvp::putDword(&record[0], DWORD(width));
    kv::kvp::putDword(&record[4], DWORD(height));
    kv::kvp::putWord(&record[8], uint16_t(stride));
    kvtest::append(b, record);
    std::vector<uint8_t> coded(rows.size() * 6 + 1024);
    size_t n = 0;
    kv::fax::EncodeParams e;
    e.width = stride * 8;
    e.height = height;
    e.stride = stride;
    EXPECT_EQ(kv::fax::encode(e, rows, coded, n), kv::fax::kOk);
    b.insert(b.end(), coded.begin(), coded.begin() + long(n));
    kv::kvp::putDword(&b[88], DWORD(n));
    kv::kvp::putDword(&b[1], DWORD(b.size()));
    return b;
}

} // namespace ctltest
