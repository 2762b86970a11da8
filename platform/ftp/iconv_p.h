#pragma once
// iconv conversions to UTF-8 for the Japanese encodings FTP servers use besides CP932.

#include <optional>
#include <string>
#include <string_view>

namespace kv::ftp {

// nullopt when the bytes are not valid in the named encoding (or it is unknown).
std::optional<std::string> convertToUtf8(std::string_view bytes, const char* encoding);

} // namespace kv::ftp
