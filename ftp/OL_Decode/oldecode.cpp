/*
 * Turns one mail file into files beside it. decodeMail parses the mail with GMime, flattens its
 * tree of parts with collect, and picks the first HTML and first plain text part as body
 * candidates. A mail with nothing but plain text becomes one text file; otherwise a page is built,
 * the remaining parts are written to a folder, and the page is pointed at them. The marker file is
 * written last, after the message has been released.
 */
#include "ftp/OL_Decode/oldecode.h"
#include "ftp/OL_Decode/sanitize.h"

#include <gmime/gmime.h>

#include <fcntl.h>

#include <fstream>
#include <unistd.h>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace oldecode {

namespace {

// part is borrowed from the message tree, so a Part may be used only until decodeMail releases the
// message.
struct Part {
    GMimePart* part;
    bool html, plain, attachment;
};

// Walks the tree depth first, so out keeps the order of the mail. A null object adds nothing, and
// nesting deeper than 32 levels is ignored, which bounds the recursion.
void collect(GMimeObject* object, std::vector<Part>& out, int depth)
{
    if (!object || depth > 32)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multi = GMIME_MULTIPART(object);
        const int n = g_mime_multipart_get_count(multi);
        for (int i = 0; i < n; ++i)
            collect(g_mime_multipart_get_part(multi, i), out, depth + 1);
        return;
    }
    if (!GMIME_IS_PART(object))
        return; // an attached message stays inside the mail
    GMimePart* part = GMIME_PART(object);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const bool text = type && g_mime_content_type_is_type(type, "text", "*");
    // A text part marked as an attachment is never taken as the body; it is written out as a file
    // like other attachments.
    const bool attachment = g_mime_part_is_attachment(part);
    out.push_back({part, text && !attachment && g_mime_content_type_is_type(type, "text", "html"),
                   text && !attachment && g_mime_content_type_is_type(type, "text", "plain"), attachment});
}

// GMime decodes the transfer encoding and converts the declared charset to UTF-8. The returned
// buffer belongs to the caller, hence the g_free.
std::string textOf(GMimePart* part)
{
    if (!GMIME_IS_TEXT_PART(part))
        return {};
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

bool writeBytesOf(GMimePart* part, const fs::path& file)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return false;
    GMimeStream* stream = g_mime_stream_fs_open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644, nullptr);
    if (!stream)
        return false;
    const bool ok = g_mime_data_wrapper_write_to_stream(content, stream) >= 0;
    g_mime_stream_flush(stream);
    g_object_unref(stream);
    return ok;
}

std::string escapeHtml(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The search goes on behind the inserted text, so a replacement that contains from is not replaced
// again. An empty from would match at every position.
void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Flushing before the result is taken lets a failed write show in the return value.
bool writeText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

} // namespace

std::string safePartName(const std::string& name, const std::string& fallback)
{
    std::string leaf = name;
    const auto slash = leaf.find_last_of("/\\");
    if (slash != std::string::npos)
        leaf = leaf.substr(slash + 1);
    // Runs after the cut to the last component, so "..\..\y.txt" is already "y.txt" here.
    for (char& c : leaf)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':')
            c = '_';
    if (leaf.empty() || leaf == "." || leaf == "..")
        return fallback;
    // Keeps the last 200 bytes rather than the first, so the extension survives.
    if (leaf.size() > 200)
        leaf = leaf.substr(leaf.size() - 200);
    return leaf;
}

int decodeMail(const fs::path& mail, const std::string& version)
{
    // The static makes g_mime_init run once per process, however many mails are decoded.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
    const fs::path folder = mail.parent_path();
    const std::string stem = mail.stem().string();
    // No mail to read: nothing is decoded, and no marker says otherwise.
    std::error_code readable;
    if (!fs::is_regular_file(mail, readable) || ::access(mail.c_str(), R_OK) != 0)
        return 1;

    GMimeStream* stream = g_mime_stream_fs_open(mail.c_str(), O_RDONLY, 0, nullptr);
    GMimeMessage* message = nullptr;
    if (stream) {
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        message = g_mime_parser_construct_message(parser, nullptr);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    std::vector<Part> parts;
    if (message)
        collect(g_mime_message_get_mime_part(message), parts, 0);

    // These point into parts, which must not grow from here on.
    const Part* html = nullptr;
    const Part* plain = nullptr;
    bool others = false;
    // Only the first part of each kind is a body; a second HTML or plain part counts among the
    // others and is written as a file.
    for (const auto& p : parts) {
        if (p.html && !html)
            html = &p;
        else if (p.plain && !plain)
            plain = &p;
        else
            others = true;
    }
    // Decides between OK and NG in the marker. The return value tells only whether the marker was
    // written, so a mail marked NG still returns 0.
    bool ok = true;
    if (!html && !others) {
        std::string body;
        if (plain) {
            body = textOf(plain->part);
        } else if (!message) {
            // Not a mail: a plain text file is its own body.
            std::ifstream in(mail, std::ios::binary);
            body.assign(std::istreambuf_iterator<char>(in), {});
        }
        ok = writeText(folder / "本文.txt", body);
    } else {
        // For "news.eml", V2.0 gives "!news/news.htm" with the parts beside it, so links need no
        // prefix. Any other version gives "news.htm" with links beginning "news.files/".
        const bool board = version == "V2.0";
        const fs::path target = board ? folder / ("!" + stem) : folder / (stem + ".files");
        const std::string prefix = board ? std::string() : stem + ".files/";
        std::error_code ec;
        fs::create_directories(target, ec);
        // A mail's own HTML is published to the site's readers: only a safe subset of it.
        std::string page = html ? sanitizeHtml(textOf(html->part))
                                : "<HTML><BODY><PRE>" + escapeHtml(plain ? textOf(plain->part) : std::string()) +
                                      "</PRE>\n";
        std::set<std::string> used;
        std::string links;
        int n = 0;
        for (const auto& p : parts) {
            if (&p == html || &p == plain)
                continue;
            const char* given = g_mime_part_get_filename(p.part);
            // The counter rises for named parts too, so an unnamed third part becomes "part3.bin".
            std::string name = safePartName(given ? given : "", "part" + std::to_string(++n) + ".bin");
            // Prefixes pile up until the name is free: three parts named "a.txt" become "a.txt",
            // "1_a.txt" and "2_1_a.txt".
            for (int k = 1; used.count(name); ++k)
                name = std::to_string(k) + "_" + name;
            used.insert(name);
            if (!writeBytesOf(p.part, target / name))
                ok = false;
            if (const char* cid = g_mime_object_get_content_id(GMIME_OBJECT(p.part)))
                replaceAll(page, std::string("cid:") + cid, prefix + name);
            // Beside an HTML body only attachments get a link. Without one, every part is linked,
            // as nothing else would lead to it.
            if (!html || p.attachment)
                links += "<A HREF=\"" + escapeHtml(prefix + name) + "\">" + escapeHtml(name) + "</A><BR>\n";
        }
        if (!links.empty()) {
            // Finds the closing tag that sanitizeHtml writes in upper case; mail text cannot
            // supply one, since its "<" is escaped. The page built from plain text is still open
            // here, so its links are appended and the closing tags follow.
            const auto end = page.rfind("</BODY>");
            if (end != std::string::npos)
                page.insert(end, links);
            else
                page += links;
        }
        if (!html)
            page += "</BODY></HTML>\n";
        // The write stands before "&& ok" so that the page is written even when a part failed.
        ok = writeText(board ? target / (stem + ".htm") : folder / (stem + ".htm"), page) && ok;
    }
    if (message)
        g_object_unref(message);
    // The marker last: the caller takes everything before it as finished.
    return writeText(folder / "OL_DECODE.log", ok ? "OK\r\n" : "NG\r\n") ? 0 : 1;
}

} // namespace oldecode
