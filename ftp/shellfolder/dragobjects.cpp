// The drag data object, its format enumerator, the drop source and the drop target.
#include "ftp/CFilerSpecial/filerspecial.h"
#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/pidl.h"
#include "ftp/shellfolder/requests.h"
#include "ftp/shellfolder/uiobjects.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/ui/mfc/wnd.h"

#include <QWidget>
#include "platform/ui/msgbox.h"

#include <cstring>
#include <filesystem>
#include <strings.h>

namespace kvraftp {

// Carries the folder's drags in both directions. A data object keeps pairs of format and medium
// from SetData and hands out copies of them, while its enumerator walks a snapshot of the formats.
// The drop source ends the drag when the left button is released and has the view fetch the
// dragged items first. The drop target reads the shell ID list of whatever is dragged over it,
// settles the effect at DragEnter, and on Drop uploads the items over one connection before it
// notifies its window. The factories at the end return objects that already hold one reference for
// the caller.
UINT shellIdListFormat() { return RegisterClipboardFormat("Shell IDList Array"); }
UINT preferredDropEffectFormat() { return RegisterClipboardFormat("Preferred DropEffect"); }

// Accepts a single path component, so that joining it to a folder names an entry of that folder:
// "a.htm" passes, while "..", "a/b" and "a\b" do not. upload() leaves out an item whose name is
// refused here and goes on with the rest.
bool safeLocalName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || c == '\r' || c == '\n')
            return false;
    return true;
}

namespace dragobj {

constexpr const char* kRefused = "このフォルダでは使用できない操作です。";

class CFtpEnumFormatEtc final : public kv::com::SingleInterfaceObject<IEnumFORMATETC, IID_IEnumFORMATETC> {
public:
    // The formats are taken by value, so a later SetData on the data object does not disturb an
    // enumeration under way. pos lets Clone start where the original stands.
    CFtpEnumFormatEtc(std::vector<FORMATETC> formats, std::size_t pos)
        : SingleInterfaceObject(kvraftp::moduleCounts()), m_formats(std::move(formats)), m_pos(pos)
    {
    }
    HRESULT Next(ULONG celt, FORMATETC* out, ULONG* fetched) override
    {
        if (!out)
            return E_POINTER;
        ULONG n = 0;
        // Stops at whichever ends first, the request or the list. With three formats and m_pos 2,
        // a request for two copies one, sets *fetched to 1 and returns S_FALSE.
        while (n < celt && m_pos < m_formats.size())
            out[n++] = m_formats[m_pos++];
        // The count is optional; readDrop asks for one format at a time and goes by the return
        // code.
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        m_pos = std::min(m_formats.size(), m_pos + celt);
        return S_OK;
    }
    HRESULT Reset() override
    {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFORMATETC** out) override
    {
        if (!out)
            return E_POINTER;
        auto* e = new (std::nothrow) CFtpEnumFormatEtc(m_formats, m_pos);
        if (!e)
            return E_OUTOFMEMORY;
        e->AddRef();
        *out = e;
        return S_OK;
    }

private:
    std::vector<FORMATETC> m_formats;
    std::size_t m_pos;
};

class CFtpDataObject final : public kv::com::SingleInterfaceObject<IDataObject, IID_IDataObject> {
public:
    explicit CFtpDataObject(unsigned short count) : SingleInterfaceObject(kvraftp::moduleCounts()), m_given(count)
    {
        // Room for this many pairs up front, so storing them needs no reallocation.
        m_formats.reserve(count + 3u);
        m_media.reserve(count + 3u);
    }
    // A medium belongs to this object from SetData on, since the handle itself is stored and not a
    // copy. Whoever passed it in must not free it as well.
    ~CFtpDataObject() override
    {
        for (auto& m : m_media)
            ReleaseStgMedium(&m);
    }

    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (!format || !medium)
            return E_INVALIDARG;
        // The index ties the two vectors together: m_media[i] holds the data of m_formats[i]. The
        // match goes by clipboard format alone, and the first stored pair wins when a format was
        // set twice.
        for (std::size_t i = 0; i < m_formats.size(); ++i) {
            if (m_formats[i].cfFormat != format->cfFormat)
                continue;
            const STGMEDIUM& stored = m_media[i];
            SIZE_T size = GlobalSize(stored.hGlobal);
            auto* src = static_cast<const char*>(GlobalLock(stored.hGlobal));
            if (!src)
                return E_OUTOFMEMORY;
            // GlobalSize may report more than the bytes in use, so the two formats whose real
            // length is known are cut to it: a drop effect is one 4-byte DWORD, and a file list
            // ends at its double zero.
            if (format->cfFormat == preferredDropEffectFormat())
                size = std::min<SIZE_T>(size, 4);
            else if (format->cfFormat == CF_HDROP)
                size = dropFilesLength(src, size);
            // The receiver gets a block of its own, so releasing it leaves the stored one usable
            // for the next GetData.
            HGLOBAL copy = GlobalAlloc(GHND, size);
            if (!copy) {
                GlobalUnlock(stored.hGlobal);
                return E_OUTOFMEMORY;
            }
            std::memcpy(GlobalLock(copy), src, size);
            GlobalUnlock(copy);
            GlobalUnlock(stored.hGlobal);
            medium->tymed = stored.tymed;
            medium->hGlobal = copy;
            medium->pUnkForRelease = stored.pUnkForRelease;
            if (medium->pUnkForRelease)
                medium->pUnkForRelease->AddRef();
            return S_OK;
        }
        return DV_E_FORMATETC;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return S_OK; }
    HRESULT QueryGetData(FORMATETC* format) override
    {
        if (!format)
            return E_INVALIDARG;
        for (const auto& f : m_formats)
            if (f.cfFormat == format->cfFormat && f.dwAspect == format->dwAspect && f.tymed == format->tymed)
                return S_OK;
        return DV_E_FORMATETC;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        // The data does not depend on a target device, hence the null ptd and the answer that the
        // format is equivalent to the one asked about.
        if (out)
            out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL) override
    {
        if (!format || !medium)
            return E_INVALIDARG;
        try {
            m_formats.push_back(*format);
            m_media.push_back(*medium);
        } catch (const std::bad_alloc&) {
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        auto* e = new (std::nothrow) CFtpEnumFormatEtc(m_formats, 0);
        if (!e)
            return E_OUTOFMEMORY;
        e->AddRef();
        *out = e;
        return S_OK;
    }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    // The DROPFILES header and its names up to and including the closing double zero, never past
    // the block.
    static SIZE_T dropFilesLength(const char* b, SIZE_T size)
    {
        // A block too short for the header, or one whose name offset points into the header or
        // past the end, is not searched and keeps its full size.
        if (size < sizeof(DROPFILES))
            return size;
        DROPFILES head;
        std::memcpy(&head, b, sizeof head);
        SIZE_T pos = head.pFiles;
        if (pos < sizeof head || pos > size)
            return size;
        // Testing pos + 1 keeps both reads inside the block. With pFiles 20 and the name "/a",
        // bytes 22 and 23 are the zeros and the length is 24. The search goes byte by byte, so it
        // suits narrow names, not wide ones.
        while (pos + 1 < size) {
            if (b[pos] == 0 && b[pos + 1] == 0)
                return pos + 2;
            ++pos;
        }
        return size;
    }

    unsigned short m_given;
    std::vector<FORMATETC> m_formats;
    std::vector<STGMEDIUM> m_media;
};

class CFtpDropSource final : public kv::com::SingleInterfaceObject<IDropSource, IID_IDropSource> {
public:
    // The view is not owned and may be null; it has to outlive the drag.
    explicit CFtpDropSource(FtpViewLink* view) : SingleInterfaceObject(kvraftp::moduleCounts()), m_view(view) {}
    HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override
    {
        // The button is tested before Escape, so Escape cancels only while the button is held;
        // once it is released the answer is a drop.
        if (keys & MK_LBUTTON)
            return escape ? DRAGDROP_S_CANCEL : S_OK;
        if (m_view && !m_fetched) {
            // Set before the call, so a query that arrives while the fetch is running does not
            // start a second one.
            m_fetched = true;
            m_view->fetchDragged();
        }
        return DRAGDROP_S_DROP;
    }
    HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    FtpViewLink* m_view;
    bool m_fetched = false;   // the Qt bridge and the drag loop may both report the release
};

// The CIDA of a dropped data object: the parent's path and each item's own path.
struct DroppedFiles {
    bool present = false;
    std::string parent;
    std::vector<std::string> items;
};

// Leaves present false when there is no data object, no shell ID list among its formats, or a list
// that cannot be read. Callers test present before they use the paths.
DroppedFiles readDrop(IDataObject* data)
{
    DroppedFiles out;
    if (!data)
        return out;
    IEnumFORMATETC* e = nullptr;
    if (FAILED(data->EnumFormatEtc(DATADIR_GET, &e)) || !e)
        return out;
    FORMATETC f;
    bool found = false;
    // The break leaves the matching format in f, which GetData below then asks for unchanged.
    while (e->Next(1, &f, nullptr) == S_OK)
        if (f.cfFormat == shellIdListFormat()) {
            found = true;
            break;
        }
    e->Release();
    if (!found)
        return out;
    STGMEDIUM m{};
    if (FAILED(data->GetData(&f, &m)))
        return out;
    // Other kinds of medium are not read, but they still reach the release below, since GetData
    // made this function their owner.
    if (m.tymed == TYMED_HGLOBAL) {
        auto* b = static_cast<const char*>(GlobalLock(m.hGlobal));
        std::string parent;
        std::vector<std::string> items;
        if (b && readCida(std::string_view(b, GlobalSize(m.hGlobal)), parent, items)) {
            out.present = true;
            // readCida delivers the ID lists as raw bytes in strings, so the casts are valid only
            // while parent and items live. The paths are copied out here.
            out.parent = pathFromIDList(reinterpret_cast<LPCITEMIDLIST>(parent.data()));
            for (const auto& i : items)
                out.items.push_back(pathFromIDList(reinterpret_cast<LPCITEMIDLIST>(i.data())));
        }
        if (b)
            GlobalUnlock(m.hGlobal);
    }
    ReleaseStgMedium(&m);
    return out;
}

// "/a/b.htm" gives "b.htm". A path ending in a slash gives an empty name, which safeLocalName
// refuses.
std::string baseName(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWithExt(std::string_view name, const char* ext)
{
    // Compares the whole last extension without regard to case: "A.HTM" matches "htm", "a.html"
    // does not. The copy supplies the ending zero that a string_view need not have.
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && strcasecmp(std::string(name.substr(dot + 1)).c_str(), ext) == 0;
}

class CFtpDropTarget final : public kv::com::SingleInterfaceObject<IDropTarget, IID_IDropTarget> {
public:
    // Works on its own copy of the list. If the list is null or cannot be copied, valid() is false
    // and newDropTarget gives the object up.
    explicit CFtpDropTarget(LPCITEMIDLIST list)
        : SingleInterfaceObject(kvraftp::moduleCounts()), m_list(list ? copyList(list) : nullptr)
    {
    }
    ~CFtpDropTarget() override { CoTaskMemFree(m_list); }
    bool valid() const { return m_list != nullptr; }
    void setNotifyWindow(HWND w) { m_notify = w; }

    HRESULT DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        // Decided once and kept, because DragOver receives no data object and is called repeatedly
        // as the pointer moves.
        m_effect = decide(readDrop(data));
        if (effect)
            *effect = m_effect;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override
    {
        if (effect)
            *effect = m_effect;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        std::string host = hostNameOf(m_list);
        if (!host.empty()) {
            std::string path = pathOf(m_list);
            // Nothing can be dropped on a host's top. On a filer site the first level is refused
            // too: path "a" gives "/a" with no second slash, while "a/b" gives "/a/b" and passes.
            bool refuse = path.empty();
            if (!refuse && GetSiteKind(host.c_str()) >= 0)
                refuse = ("/" + path).find('/', 1) == std::string::npos;
            if (refuse) {
                kv::ui::messageBox(kRefused, kFtpCaption, MB_OK | MB_ICONERROR);
                if (effect)
                    *effect = DROPEFFECT_NONE;
                return S_FALSE;
            }
        }
        DroppedFiles drop = readDrop(data);
        if (!drop.present || !upload(drop)) {
            if (effect)
                *effect = DROPEFFECT_NONE;
            return S_FALSE;
        }
        // SendMessage returns after the window has handled the message, so this happens before
        // Drop reports its result.
        if (m_notify)
            if (auto* w = kv::ui::mfc::Wnd::FromHandle(m_notify))
                w->SendMessage(kWmFtpUploaded, 0, 0);
        if (effect)
            *effect = DROPEFFECT_COPY;
        return S_OK;
    }

private:
    static DWORD decide(const DroppedFiles& drop)
    {
        if (!drop.present)
            return DROPEFFECT_NONE;
        namespace fs = std::filesystem;
        // With an error code, a path that does not exist counts as no match instead of throwing.
        std::error_code ec;
        if (!drop.items.empty() && !drop.items[0].empty() &&
            fs::equivalent(drop.items[0], desktopFolder(), ec))
            return DROPEFFECT_NONE;
        if (drop.parent.empty())
            return DROPEFFECT_COPY;
        // One folder among the items refuses the whole drop. A page's companion folder need not be
        // dragged along, as upload() looks for it itself.
        for (const auto& item : drop.items)
            if (fs::is_directory(drop.parent + "/" + baseName(item), ec))
                return DROPEFFECT_NONE;
        return DROPEFFECT_COPY;
    }

    bool upload(const DroppedFiles& drop)
    {
        std::string host = hostNameOf(m_list);
        std::string target = "/" + pathOf(m_list);
        short kind = GetSiteKind(host.c_str());
        bool filer = kind >= 0;
        // Built for other hosts as well, but consulted only when the site is a filer.
        CFilerSpecial check(kind == 1 ? 1 : 0);
        FtpConnection c;
        if (c.open(host.c_str()) != 0)
            return false;
        std::string source = drop.parent;
        struct Rec {
            KvFTPDATA_NAME data{};
            std::string name;
        };
        // A page's companion folder is placed directly after the page. The transfer loop relies on
        // this order to skip the folder when its page failed.
        std::vector<Rec> recs;
        for (const auto& item : drop.items) {
            std::string name = baseName(item);
            if (!safeLocalName(name))
                continue;
            Rec r;
            r.name = name;
            std::snprintf(r.data.serverPath, sizeof r.data.serverPath, "%s", joinPath(target, name).c_str());
            recs.push_back(r);
            std::string companion;
            if (!source.empty() && FindLocalCompanion((source + "/" + name).c_str(), companion)) {
                Rec f;
                f.data.kind = 1;
                f.name = baseName(companion);
                std::snprintf(f.data.serverPath, sizeof f.data.serverPath, "%s", joinPath(target, f.name).c_str());
                recs.push_back(f);
            }
        }
        // The check takes one contiguous array of plain records. data[i] and recs[i] describe the
        // same entry, so neither may be reordered or filtered alone.
        std::vector<KvFTPDATA_NAME> data;
        for (auto& r : recs)
            data.push_back(r.data);
        // The check covers the whole set before anything is sent, so a refusal leaves the server
        // as it was.
        if (filer && !data.empty() && check.CheckUploadData(data.data(), static_cast<int>(data.size())) < 0)
            return false;
        bool pageFailed = false;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            KvFTPDATA_NAME& d = data[i];
            std::string server = d.serverPath;
            std::string local = source + "/" + recs[i].name;
            if (d.kind == 1) {
                if (pageFailed) {
                    // Emptied registered names keep the entry out of the requests appended at the
                    // end.
                    d.registeredName[0] = d.registeredName2[0] = 0;
                    continue;
                }
                // "/a/x.files" gives "/a", and "/x.files" gives an empty string, which is then
                // replaced by "/".
                std::string parent = server.substr(0, server.rfind('/'));
                if (CreateServerFolder(c.connect(), parent.empty() ? "/" : parent.c_str(), recs[i].name.c_str(),
                                       TRUE) &&
                    !UploadLocalFolder(c.connect(), local.c_str(), server.c_str()))
                    d.registeredName[0] = d.registeredName2[0] = 0;
                continue;
            }
            // Cleared for each file, so a failed page holds back only the folder that follows it.
            pageFailed = false;
            if (!UploadServerFile(c.connect(), local.c_str(), server.c_str(), filer ? TRUE : FALSE)) {
                pageFailed = endsWithExt(recs[i].name, "htm");
                d.registeredName[0] = d.registeredName2[0] = 0;
            }
        }
        // Requests wait until the transfers are over, because a failed transfer may still clear
        // the names of its entry.
        if (filer)
            for (auto& d : data)
                if (d.registeredName[0] && d.registeredName2[0])
                    AppendNamedRequest(c.connect(), host.c_str(), d.registeredName, d.registeredName2);
        return true;
    }

    LPITEMIDLIST m_list;
    DWORD m_effect = DROPEFFECT_NONE;
    HWND m_notify = 0;
};

} // namespace dragobj

IDataObject* newDataObject(unsigned short count)
{
    auto* o = new (std::nothrow) dragobj::CFtpDataObject(count);
    if (o)
        o->AddRef();
    return o;
}

IDropSource* newDropSource(FtpViewLink* view)
{
    auto* o = new (std::nothrow) dragobj::CFtpDropSource(view);
    if (o)
        o->AddRef();
    return o;
}

IDropTarget* newDropTarget(LPCITEMIDLIST list)
{
    auto* o = new (std::nothrow) dragobj::CFtpDropTarget(list);
    if (!o)
        return nullptr;
    o->AddRef();
    if (!o->valid()) {
        // Gives back the reference just taken, which destroys the object.
        o->Release();
        return nullptr;
    }
    return o;
}

// The cast is unchecked: target must come from newDropTarget. The handle is stored without
// ownership and looked up again at the drop.
void setDropNotifyWindow(IDropTarget* target, HWND window)
{
    if (target)
        static_cast<dragobj::CFtpDropTarget*>(target)->setNotifyWindow(window);
}

} // namespace kvraftp
