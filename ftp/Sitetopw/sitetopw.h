#pragma once
// Sitetopw: the suite's page rewriter for site uploads. A document page "<name>.htm" refers to
// its companion folder "<name>.files"; when the page is uploaded under another name, its
// references must follow, or the page shows no pictures on the site.
//
// OverWriteMofTop(file, name, fileLength, nameLength): `file` is the local page (its own base
// name is the old name), `name` the upload name; both zero-terminated, lengths in bytes. Every
// reference "<old>.files/" in the page, written plainly or percent-encoded, becomes
// "<new>.files/" in the page's own encoding (UTF-8, or CP932 for a page that is not UTF-8). The
// page is replaced through a temp sibling. Returns 0, or -1 when the page cannot be read or
// written or a name has no form in the page's encoding; the page is then unchanged.

#if defined(KV_SITETOPW_BUILDING)
#define KV_SITETOPW_EXPORT __attribute__((visibility("default")))
#else
#define KV_SITETOPW_EXPORT
#endif

extern "C" KV_SITETOPW_EXPORT int OverWriteMofTop(const char* file, const char* name, int fileLength, int nameLength);
