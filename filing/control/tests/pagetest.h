#pragma once
// The page-operation tests' fixture (HTML documents, page edits, rotation, taking pages out): the
// control fixture with a catalogue pass, keywords set by the test, and read-backs.

#include "filing/control/tests/controltest.h"
#include "filing/control/tests/kvppage.h"

#include "filing/kvpcom/kvpcom.h"
#include "imaging/container/tests/kvtestutil.h"
#include "platform/com/com.h"
#include "platform/com/module.h"

#include "imaging/thumbnails/zuvlead.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/fileops/faultinject.h"
#include "platform/fileops/fileops.h"
#include "platform/registry/registry.h"
#include "platform/base/testing/files.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

namespace ctltest {

namespace fo = kv::fileops;

class PageTest : public ControlTest {
protected:
    // The folder's rows made as the view's refresh makes them.
    void catalogue()
    {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        RecordingView v;
        kvessa::browse(ctrl, v, 1);
    }
    void keyword(const std::string& file, uint32_t page, uint32_t total, const char* word)
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        CZuvKeyword list;
        list.Init();
        list.SetKeyword("分類", word);
        ASSERT_GE(cat.GetMode(nullptr, 1, nullptr, 0, 1, 0), 0);
        ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
        ZUV_GDATA g = gdata(m_folder + "/" + file, page, total);
        ASSERT_EQ(cat.SetKeyCatalog(&g, &list, 1, 0), 0);
        cat.CloseDatabase(1);
        cat.CloseDatabase(0);
    }
    std::string keywords()
    {
        return sql(catalogOf(m_folder), "SELECT i.ﾌｧｲﾙ名, i.頁, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i "
                                        "ON i.画像ID = k.画像ID ORDER BY i.ﾌｧｲﾙ名, i.頁");
    }
    int countRows(const std::string& folder, const std::string& file)
    {
        return std::stoi("0" + sql(catalogOf(folder), "SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file + "'"));
    }
    // "page/total" of each row of the file, in page order.
    std::string pagesOf(const std::string& file)
    {
        return sql(catalogOf(m_folder), "SELECT group_concat(頁 || '/' || 総頁数) FROM (SELECT 頁, 総頁数 FROM 画像V30L10 "
                                        "WHERE ﾌｧｲﾙ名 = '" + file + "' ORDER BY 頁)");
    }
    // Rows of the file that hold a thumbnail.
    int thumbRows(const std::string& file)
    {
        return std::stoi("0" + sql(catalogOf(m_folder), "SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file +
                                                            "' AND length(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ) > 0"));
    }
    std::string lastMessage()
    {
        if (m_messages.shown.empty()) return "no message";
        return std::to_string(m_messages.shown.back().number) + " " + m_messages.shown.back().context;
    }
    bool same(const std::string& a, const std::string& b)
    {
        return kv::testing::sameBytes(a, b);
    }
    // A two-colour page written as a PBM file by the test itself: ImageMagick's own conversion to
    // one bit per pixel costs seconds of CPU per call.
    static void pbm(const std::string& path, int width, int height, const std::function<bool(int, int)>& black)
    {
        std::string data = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        const int stride = (width + 7) / 8;
        for (int y = 0; y < height; ++y) {
            std::string row(size_t(stride), '\0');
            for (int x = 0; x < width; ++x)
                if (black(x, y)) row[size_t(x / 8)] = char(uint8_t(row[size_t(x / 8)]) | (0x80 >> (x % 8)));
            data += row;
        }
        std::ofstream(path, std::ios::binary) << data;
    }
    // Two-colour pages joined into one G4 TIFF file (uncompressed by convert, then coded by tiffcp).
    void g4(const std::vector<std::string>& pages, const std::string& out)
    {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), pages.begin(), pages.end());
        args.insert(args.end(), {"-compress", "none", out + ".raw.tif"});
        run(args);
        run({"tiffcp", "-c", "g4", out + ".raw.tif", out});
        fs::remove(out + ".raw.tif");
    }
    // A two-colour page (m_dir/name, PBM, 60 x 40) with a mark that is not symmetric, so each turn
    // shows; `degrees` turns it clockwise as ImageMagick's -rotate does.
    void page(const std::string& name, int mark, int degrees = 0)
    {
        const auto black = [mark](int x, int y) { return x >= 2 && x <= 8 + 6 * mark && y >= 2 && y <= 12; };
        const int w = 60, h = 40;
        if (degrees == 90) pbm(m_dir + "/" + name, h, w, [&](int x, int y) { return black(y, h - 1 - x); });
        else if (degrees == 180) pbm(m_dir + "/" + name, w, h, [&](int x, int y) { return black(w - 1 - x, h - 1 - y); });
        else if (degrees == 270) pbm(m_dir + "/" + name, h, w, [&](int x, int y) { return black(w - 1 - y, x); });
        else pbm(m_dir + "/" + name, w, h, black);
    }
    // A G4 TIFF file of n marked pages in the folder, its pages also kept as p<k>.pbm in m_dir.
    void multi(const std::string& name, int n)
    {
        std::vector<std::string> pages;
        for (int k = 1; k <= n; ++k) {
            page("p" + std::to_string(k) + ".pbm", k);
            pages.push_back(m_dir + "/p" + std::to_string(k) + ".pbm");
        }
        g4(pages, m_folder + "/" + name);
    }
    // How each page of a TIFF file is coded, as tiffinfo names it, a page with a Predictor other than
    // none followed by "/" and its number: "LZW/2 AdobeDeflate CCITT Group 4 ".
    std::string codings(const std::string& file)
    {
        const std::string info = run({"tiffinfo", file});
        std::string out;
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            if (auto at = line.find("Compression Scheme: "); at != std::string::npos) {
                out += line.substr(at + 20) + " ";
            } else if (auto p = line.find("Predictor: "); p != std::string::npos && !out.empty()) {
                const auto number = line.find_first_of("0123456789", p);
                if (number != std::string::npos && line[number] != '1')
                    out.insert(out.size() - 1, "/" + line.substr(number, 1));
            }
        }
        return out;
    }
    // Differing pixels between page `index` (0-based) of file and the reference image.
    std::string differing(const std::string& file, int index, const std::string& reference)
    {
        std::string out;
        // Quiet: ImageMagick warns of the annotation tag, which it does not know, on every read.
        kv::testing::runProgram({"compare", "-quiet", "-metric", "AE", file + "[" + std::to_string(index) + "]",
                                 reference, "null:"}, &out, true);
        return out;
    }
    // The PDF plug-in reads the PDF files it writes: the pages of a TIFF saved through the service.
    // The object stays (as the view's does) so that PDF files count as image files.
    void pdfOf(const std::string& tif, int pages, const std::string& pdf)
    {
        void* lead = zuv_NewLead(nullptr);
        ASSERT_NE(lead, nullptr);
        m_keep.reset(static_cast<CKvessaImageFile*>(lead));
        std::vector<IMG_PAGEIO> io(size_t(pages), IMG_PAGEIO {});
        for (int k = 0; k < pages; ++k) {
            std::snprintf(io[size_t(k)].path, sizeof io[size_t(k)].path, "%s", tif.c_str());
            io[size_t(k)].page = k + 1;
            io[size_t(k)].annotation = HGLOBAL(0xFFFFFFFFu);
        }
        IMG_SAVEFILE save {};
        save.saveMode = 2;
        std::snprintf(save.path, sizeof save.path, "%s", pdf.c_str());
        save.pageCount = pages;
        save.pages = io.data();
        save.desc.formatId = 50;
        save.desc.compressionCount = 3;
        save.desc.compression[0] = 40;
        save.desc.compression[1] = 63;
        save.desc.compression[2] = 63;
        save.overwrite = 1;
        EXPECT_EQ(static_cast<CKvessaImageFile*>(lead)->Call(QVGD_CMD_SAVEFILE, &save), 1);
    }
    // A KVP container of two-colour 64 x 16 pages, each black in its top-left quarter; page k
    // carries the quarter-turn code pages[k - 1].turns (the code the page operations set) and is
    // of colour kind pages[k - 1].kind (1: a set bit is black, 0: a set bit is white).
    struct KvpMarkedPage {
        uint8_t turns = 0, kind = 1;
    };
    void markedKvp(const std::string& name, const std::vector<KvpMarkedPage>& pages)
    {
        HMODULE kvp = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
        ASSERT_NE(kvp, 0);
        ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(kvp, "DllRegisterServer"))(), S_OK);
        constexpr int w = 64, h = 16, stride = 8;
        std::vector<uint8_t> rows(size_t(stride * h), 0);
        for (int r = h / 2; r < h; ++r)  // rows stored bottom-up: the upper half
            for (int x = 0; x < w / 2; ++x) rows[size_t(r * stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
        std::vector<uint8_t> inverse(rows);
        for (uint8_t& b : inverse) b = uint8_t(~b);
        kvtest::Bytes file = kvtest::header(1, uint16_t(pages.size()), 1);
        for (size_t k = 0; k < pages.size(); ++k) {
            const std::vector<uint8_t>& bits = pages[k].kind == 1 ? rows : inverse;
            kvtest::Bytes block = codedTwoColourPage(uint16_t(k + 1), bits, w, h, stride);
            block[82] = pages[k].turns;
            block[83] = pages[k].kind;
            kvtest::append(file, block);
        }
        kvtest::writeFile(m_folder + "/" + name, file);
    }
    // "W x H" of a picture and the quarters of it that are mostly dark ("TL", "TR", "BL", "BR"),
    // from its grey levels, top row first.
    static std::string shapeOf(int w, int h, const std::function<int(int, int)>& grey)
    {
        std::string out = std::to_string(w) + "x" + std::to_string(h);
        const char* names[4] = {"TL", "TR", "BL", "BR"};
        for (int q = 0; q < 4; ++q) {
            const int x0 = q % 2 ? w / 2 : 0, y0 = q / 2 ? h / 2 : 0;
            long sum = 0, n = 0;
            for (int y = y0; y < y0 + h / 2; ++y)
                for (int x = x0; x < x0 + w / 2; ++x, ++n) sum += grey(x, y);
            if (n && sum / n < 128) out += std::string(" ") + names[q];
        }
        return out;
    }
    // The shape of a picture file, as ImageMagick reads it.
    std::string fileShape(const std::string& path)
    {
        const std::string size = run({"identify", "-format", "%w %h", path});
        const int w = std::stoi(size), h = std::stoi(size.substr(size.find(' ') + 1));
        const std::string grey = run({"convert", path, "-colorspace", "gray", "-depth", "8", "gray:-"});
        if (grey.size() < size_t(w) * size_t(h)) return "unreadable " + path;
        return shapeOf(w, h, [&](int x, int y) { return uint8_t(grey[size_t(y) * size_t(w) + size_t(x)]); });
    }
    // The shape of the catalog thumbnail of a file's page (a 24-bit picture, rows bottom-up).
    std::string thumbShape(const std::string& file, int page)
    {
        const std::string where = " FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file + "' AND 頁 = " + std::to_string(page);
        auto bytes = [](const std::string& hex) {
            std::vector<uint8_t> b;
            for (size_t i = 0; i + 1 < hex.size() && std::isxdigit(static_cast<unsigned char>(hex[i])); i += 2)
                b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            return b;
        };
        const auto header = bytes(sql(catalogOf(m_folder), "SELECT hex(ｻﾑﾈｲﾙのBITMAOPINFO構造体)" + where));
        const auto bits = bytes(sql(catalogOf(m_folder), "SELECT hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ)" + where));
        if (header.size() < 40) return "no thumbnail";
        BITMAPINFOHEADER hd {};
        std::memcpy(&hd, header.data(), sizeof hd);
        const int w = hd.biWidth, h = hd.biHeight < 0 ? -hd.biHeight : hd.biHeight;
        const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
        if (hd.biBitCount != 24 || bits.size() < stride * size_t(h)) return "not a 24-bit thumbnail";
        return shapeOf(w, h, [&](int x, int y) {
            const uint8_t* px = &bits[size_t(hd.biHeight < 0 ? y : h - 1 - y) * stride + size_t(x) * 3];
            return (px[0] + px[1] + px[2]) / 3;
        });
    }
    std::unique_ptr<CKvessaImageFile> m_keep;
    std::string run(const std::vector<std::string>& args)
    {
        std::string out;
        EXPECT_EQ(kv::testing::runProgram(args, &out, true), 0) << out;
        return out;
    }
};

} // namespace ctltest
