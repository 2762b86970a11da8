#pragma once
// A postal index file for the postal-code tests of the card program.
#include "card/q7rmiacp/postalindex.h"
#include "card/q7rmiacp/q7rmiacp.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace recog_test {

// A postal index file in the engine's own format, made in a private folder and read by the postal
// dictionary for the life of the object: 100-0001 千代田, 100-0005 丸の内, and the office code
// 100-8111 of テスト商事 at 丸の内. A damaged file is refused at open as no dictionary.
class PostalIndexFile {
public:
    explicit PostalIndexFile(bool damaged = false)
    {
        char tmpl[] = "/tmp/kvrecog-postal-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp");
        m_dir = tmpl;
        const std::string bytes = q7rmiacp::serializePostalIndex({
            {"1000001", "東京都千代田区千代田", ""},
            {"1000005", "東京都千代田区丸の内", ""},
            {"1008111", "東京都千代田区丸の内", "テスト商事"},
        });
        std::ofstream(m_dir / "postal.kvpi", std::ios::binary)
            << (damaged ? bytes.substr(0, bytes.size() / 2) : bytes);
        q7rmiacp::setPostalIndexPath(m_dir / "postal.kvpi");
    }
    ~PostalIndexFile()
    {
        q7rmiacp::setPostalIndexPath({});
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
};

} // namespace recog_test
