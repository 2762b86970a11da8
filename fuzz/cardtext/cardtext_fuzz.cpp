// Card fields reach the print texts as any bytes: each call answers one of its codes, writes a
// NUL-terminated result within the caller's buffer and never past it.
#include "card/q7rmcadr/cardtext.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
void expectTerminated(const std::vector<char>& buffer, std::size_t size)
{
    if (!std::memchr(buffer.data(), '\0', size))
        std::abort();
    for (std::size_t i = size; i < buffer.size(); ++i)
        if (buffer[i] != 0x55)
            std::abort();   // written past the caller's buffer
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const q7rmcadr::MunicipalityNames names({"千葉県夷隅郡御宿町", "神奈川県横浜市中区"});
    if (size == 0)
        return 0;
    const int32_t mode = data[0] % 5;   // 4: an unknown mode
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = input.c_str();   // the callers' texts end at their NUL

    std::vector<char> out(q7rmcadr::kConvBufferSize + 16, 0x55);
    const int32_t c = q7rmcadr::cardConvBytes(mode, text.c_str(), out.data());
    if (c < 0 || c > 3)
        std::abort();
    if (c == 0)
        expectTerminated(out, q7rmcadr::kConvBufferSize);

    std::vector<char> p1(q7rmcadr::kPartBufferSize + 16, 0), p2(p1), p3(p1);
    std::fill(p1.begin() + q7rmcadr::kPartBufferSize, p1.end(), 0x55);
    p2 = p1;
    p3 = p1;
    std::vector<char> p4(q7rmcadr::kConvBufferSize + 16, 0);
    std::fill(p4.begin() + q7rmcadr::kConvBufferSize, p4.end(), 0x55);
    const int32_t p = q7rmcadr::cardPartBytes(text.c_str(), p1.data(), p2.data(), p3.data(), p4.data(), mode & 1, names);
    if (p < 0 || p > 3)
        std::abort();
    for (auto* b : {&p1, &p2, &p3})
        expectTerminated(*b, q7rmcadr::kPartBufferSize);
    expectTerminated(p4, q7rmcadr::kConvBufferSize);

    const int32_t n = int32_t(data[0]) - 8;
    std::vector<char> dest(std::size_t(std::max<int32_t>(n, 0)) + 1 + 16, 0x55);
    q7rmcadr::cardNcopyBytes(text.c_str(), dest.data(), n);
    expectTerminated(dest, std::size_t(std::max<int32_t>(n, 0)) + 1);
    if (std::strlen(dest.data()) > text.size() || std::memcmp(dest.data(), text.data(), std::strlen(dest.data())) != 0)
        std::abort();   // not a leading part of the source
    return 0;
}
