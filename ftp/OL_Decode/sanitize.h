#pragma once
// The HTML of a mail made fit to publish on a site: the mail is outside input, and its page is
// served to every reader of the site.
//
// The page is parsed as a browser would (libxml2's HTML parser, which repairs broken markup) and
// written again from an allow-list: text and the usual formatting, table, list, link and image
// elements stay; script, style, frames, objects, forms and the like go with their content;
// attributes are kept only from a short list (no event handlers, no style), and a link or image
// address only when it is relative or uses http, https, mailto or cid. Comments, processing
// instructions and declarations go. Text and attribute values are escaped again on output.

#include <string>

namespace oldecode {

// A whole page "<HTML><HEAD>...<BODY>...</BODY></HTML>" holding only the allowed subset of `html`
// (UTF-8 in and out).
std::string sanitizeHtml(const std::string& html);

} // namespace oldecode
