/*
 * Builds small PDF files in memory, byte by byte, so that tests can feed a reader exactly known
 * input. plainPage() supplies uncompressed pages and makePdf() turns a list of pages into the
 * whole file: for each page an image, a content stream and a page object, then the page tree, info
 * and catalog, then the cross-reference table and trailer. Each object's offset is noted just
 * before its text is appended, and the table is right only as long as that order is kept. The
 * line-end conversion runs last, on the finished bytes.
 */
#include "imaging/plugins/tests/pdffixtures.h"

#include <cstdio>
#include <map>

namespace kvtest::pdf {

namespace {

// Formats one piece of at most 511 characters; anything longer is cut. Image data and the producer
// are appended to the file without it.
std::string fmt(const char* f, auto... args)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

} // namespace

FixturePage plainPage(int width, int height, int bits, int dpi)
{
    FixturePage p;
    p.width = width;
    p.height = height;
    p.bits = bits;
    p.dpi = dpi;
    // Rows are rounded up to whole bytes but not padded to 4 as in a DIB: 33 pixels at 24 bits
    // give 99 bytes, 1701 at 1 bit give 213.
    const std::size_t row = (std::size_t(bits) * std::size_t(width) + 7) / 8;
    p.data.resize(row * std::size_t(height));
    for (std::size_t i = 0; i < p.data.size(); ++i)
        p.data[i] = uint8_t((i * 7 + i / row * 13) ^ (i >> 3));
    return p;
}

std::vector<uint8_t> makePdf(const std::vector<FixturePage>& pages, const FixtureOptions& options)
{
    std::string out = "%PDF-1.2 \r\n";
    std::map<int, std::size_t> offsets;
    int image = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const FixturePage& p = pages[i];
        // Objects 1 to 3 are shared, so page i takes 3i+4 (image), 3i+5 (content) and 3i+6 (page):
        // the second page has 7, 8 and 9.
        const int obj = 3 * int(i) + 4;
        ++image;
        offsets[obj] = out.size();
        std::string t = fmt("%d 0 obj\r\n<<\r\n/Type /XObject\r\n/Subtype /Image\r\n", obj);
        t += fmt(p.filter == "DCT" ? "/Name /im%d\r\n/Filter /DCTDecode\r\n"
                 : p.filter.empty() ? "/Name /im%d\r\n"
                                    : "/Name /im%d\r\n/Filter /CCITTFaxDecode\r\n",
                 image);
        t += fmt("/Width %d\r\n/Height %d\r\n/BitsPerComponent %d\r\n", p.width, p.height, p.bits >= 8 ? 8 : 1);
        const int length = int(p.data.size());
        if (p.filter.empty() || p.filter == "DCT") {
            t += fmt(p.bits == 24 ? "/ColorSpace /DeviceRGB\r\n/Length %d\r\n>>\r\n" : "/ColorSpace /DeviceGray\r\n/Length %d\r\n>>\r\n",
                     length);
        } else {
            const char* k = p.filter == "MH" ? "0" : p.filter == "MR" ? "1" : "-1";
            t += fmt("/Decode [ 1 0 ]\r\n/ColorSpace /DeviceGray\r\n/Length %d\r\n/DecodeParms << /K %s /Columns %d%s >>\r\n>>\r\n",
                     length, k, p.width, p.blackIs1 ? " /BlackIs1 true" : "");
        }
        t += "stream\r\n";
        // Runs before the text is appended, so an edit may change its size without upsetting later
        // offsets. /Length is already written and still counts p.data.
        if (p.editDict)
            p.editDict(t);
        out += t;
        out.append(p.data.begin(), p.data.end());
        out += "\r\nendstream\r\nendobj\r\n";
        const int w = p.mediaW >= 0 ? p.mediaW : p.width * 72 / p.dpi;
        const int h = p.mediaH >= 0 ? p.mediaH : p.height * 72 / p.dpi;
        const std::string draw = fmt("q\r\n%d 0 0 %d 0 0 cm\r\n/im%d Do\r\nQ", w, h, image);
        offsets[obj + 1] = out.size();
        out += fmt("%d 0 obj\r\n<<\r\n/Length %d\r\n>>\r\nstream\r\n%s\r\nendstream\r\nendobj\r\n", obj + 1, int(draw.size()),
                   draw.c_str());
        offsets[obj + 2] = out.size();
        out += fmt("%d 0 obj\r\n<<\r\n/Type /Page\r\n/Parent 3 0 R\r\n", obj + 2);
        out += fmt(p.bits == 24 ? "/Resources <<\r\n/XObject << /im%d %d 0 R >>\r\n/ProcSet [ /PDF /ImageC ]\r\n>>\r\n"
                                : "/Resources <<\r\n/XObject << /im%d %d 0 R >>\r\n/ProcSet [ /PDF /ImageB ]\r\n>>\r\n",
                   image, obj);
        out += fmt("/MediaBox [ 0 0 %d %d ]\r\n/Contents [ %d 0 R ]\r\n>>\r\nendobj\r\n", w, h, obj + 1);
    }
    offsets[3] = out.size();
    out += "3 0 obj\r\n<<\r\n/Kids[";
    for (std::size_t i = 0; i < pages.size(); ++i)
        out += fmt("%d 0 R ", 3 * int(i) + 6);
    out += fmt("]\r\n/Count %d\r\n/Type /Pages\r\n>>\r\nendobj\r\n", int(pages.size()));
    offsets[1] = out.size();
    out += "1 0 obj\r\n<<\r\n/CreationDate (D:20260102030405)\r\n/Producer (" + options.producer + ")\r\n>>\r\nendobj\r\n";
    offsets[2] = out.size();
    out += "2 0 obj\r\n<<\r\n/Type /Catalog\r\n/Pages 3 0 R\r\n>>\r\nendobj\r\n";
    const int last = 3 * int(pages.size()) + 3;
    const std::size_t xref = out.size();
    // Entry 0 is the free one. Each entry is 20 bytes with its CR LF, so that entry n can be found
    // by position.
    out += fmt("xref\r\n0 %d\r\n0000000000 65535 f\r\n", last + 1);
    for (int o = 1; o <= last; ++o)
        out += fmt("%010d 00000 n\r\n", int(offsets[o]));
    out += fmt("trailer\r\n<<\r\n/Size %d\r\n/Root 2 0 R\r\n/Info 1 0 R\r\n/ID [", last + 1);
    out += "<6b76706466303031e0c95a4731b8d25e><6b76706466303031e0c95a4731b8d25e>";
    out += fmt("]\r\n>>\r\nstartxref\r\n%d\r\n%%%%EOF\r\n", int(xref));
    // Works on the whole file, stream bytes included; the offsets written above stay those of the
    // CR LF text.
    if (!options.crlf) {
        std::string lf;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
                lf += out[i];
        out = lf;
    }
    return {out.begin(), out.end()};
}

} // namespace kvtest::pdf
