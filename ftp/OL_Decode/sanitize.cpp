/*
 * Rebuilds a mail's HTML from a parsed tree instead of editing its text. sanitizeHtml lets libxml2
 * parse the input, finds the body and hands its nodes to write, which recurses through them and
 * appends only listed elements and attributes to one output string. Link and image addresses pass
 * through safeAddress, and all text and values through escapeInto. The result is wrapped in a
 * fixed page frame.
 */
#include "ftp/OL_Decode/sanitize.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

namespace oldecode {

namespace {

// Elements written with their allowed attributes; any other element is left out but its
// content is kept, unless it is one of kDropped, whose content goes too.
const std::set<std::string_view> kAllowed = {
    "a", "abbr", "address", "b", "big", "blockquote", "br", "caption", "center", "cite", "code", "col",
    "colgroup", "dd", "del", "dfn", "div", "dl", "dt", "em", "font", "h1", "h2", "h3", "h4", "h5", "h6",
    "hr", "i", "img", "ins", "kbd", "li", "ol", "p", "pre", "q", "s", "samp", "small", "span", "strike",
    "strong", "sub", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "tt", "u", "ul", "var"};
const std::set<std::string_view> kDropped = {
    "script", "style", "iframe", "frame", "frameset", "object", "embed", "applet", "form", "input",
    "button", "select", "textarea", "option", "link", "meta", "base", "svg", "math", "noscript", "template",
    "title", "head"};
// These get neither children nor a closing tag in the output.
const std::set<std::string_view> kVoid = {"br", "hr", "img", "col"};
const std::set<std::string_view> kAttributes = {
    "href", "src", "alt", "title", "width", "height", "align", "valign", "border", "cellpadding",
    "cellspacing", "colspan", "rowspan", "color", "face", "size", "bgcolor", "name", "dir", "lang"};

std::string lower(std::string_view s)
{
    std::string out(s);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 0x7F can be as plain char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// An address is kept when it names no scheme (a relative address) or one of the safe ones. The
// scheme is read the way browsers read it: control characters and blanks inside it ignored.
bool safeAddress(std::string_view value)
{
    std::string compact;
    for (char c : value)
        if (static_cast<unsigned char>(c) > 0x20)
            compact.push_back(c);
    // Only a colon before any "/", "?" or "#" ends a scheme, so "sub/x.htm#top" is relative.
    // "JaVaScRiPt:x()" stops at its colon and fails the scheme test below.
    const auto stop = compact.find_first_of(":/?#");
    if (stop == std::string::npos || compact[stop] != ':')
        return true; // no scheme: an address relative to the page
    const std::string scheme = lower(std::string_view(compact).substr(0, stop));
    // cid is kept because decodeMail replaces those addresses afterwards.
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "cid";
}

// The parser has already decoded entities, so "&amp;" arrives as "&" and is escaped once, not
// twice. Quotes matter only in attributes, which write puts between double quotes.
void escapeInto(std::string& out, std::string_view text, bool attribute)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        default: out.push_back(c);
        }
    }
}

// Siblings are handled by the loop and children by recursion, so depth counts nesting, not the
// number of nodes.
void write(const xmlNode* node, std::string& out, int depth)
{
    for (const xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            if (n->content)
                escapeInto(out, reinterpret_cast<const char*>(n->content), false);
            continue;
        }
        if (n->type != XML_ELEMENT_NODE || !n->name)
            continue;
        const std::string name = lower(reinterpret_cast<const char*>(n->name));
        // Comes before the allow-list test, so a dropped element loses its whole subtree. The
        // depth limit does the same to elements nested beyond 200, which bounds the recursion.
        if (kDropped.count(name) || depth > 200)
            continue;
        const bool allowed = kAllowed.count(name) > 0;
        if (allowed) {
            out += "<" + name;
            for (const xmlAttr* a = n->properties; a; a = a->next) {
                const std::string attr = lower(reinterpret_cast<const char*>(a->name));
                if (!kAttributes.count(attr))
                    continue;
                // Gives the value with entities replaced, so safeAddress sees the real characters.
                // It is null for an attribute without a value, which is written as empty.
                xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
                const std::string value = v ? reinterpret_cast<const char*>(v) : "";
                xmlFree(v);
                // Only the attribute goes; the element and its text stay, as in "<a>t</a>".
                if ((attr == "href" || attr == "src") && !safeAddress(value))
                    continue;
                out += " " + attr + "=\"";
                escapeInto(out, value, true);
                out += "\"";
            }
            out += ">";
        }
        if (!kVoid.count(name))
            write(n->children, out, depth + 1);
        if (allowed && !kVoid.count(name))
            out += "</" + name + ">";
    }
}

} // namespace

std::string sanitizeHtml(const std::string& html)
{
    std::string body;
    if (!html.empty()) {
        // The length is capped because the parser takes an int. The encoding is fixed as UTF-8
        // because textOf has already converted the text, whatever charset the page itself
        // declares.
        htmlDocPtr doc = htmlReadMemory(html.data(), int(std::min<std::size_t>(html.size(), 0x7FFFFFFF)), nullptr,
                                        "UTF-8", HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        if (doc) {
            const xmlNode* root = xmlDocGetRootElement(doc);
            // The body's content when there is a body; else whatever the root holds.
            const xmlNode* from = root ? root->children : nullptr;
            for (const xmlNode* n = from; n; n = n->next)
                if (n->type == XML_ELEMENT_NODE && n->name && lower(reinterpret_cast<const char*>(n->name)) == "body")
                    from = n->children;
            // With no document, or an empty input, body stays empty and the caller still gets a
            // complete page.
            write(from, body, 0);
            xmlFreeDoc(doc);
        }
    }
    // decodeMail looks for this upper-case "</BODY>" to insert its links, so the two must change
    // together.
    return "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></HEAD>\n<BODY>" + body +
           "\n</BODY></HTML>\n";
}

} // namespace oldecode
