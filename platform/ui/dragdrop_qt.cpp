// The Qt side of drag and drop: a drag of ours as a QDrag whose data is rendered at the drop, and
// drops from other programs onto registered windows as data objects over their QMimeData.
#include "platform/ui/dragdrop_p.h"

#include "platform/memory/memory.h"
#include "platform/shell/shell.h"
#include "platform/ui/mfc/wnd.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <cstring>
#include <map>
#include <utility>

namespace kv::ui::dragdrop::detail {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlain = QStringLiteral("text/plain");
const QString kPng = QStringLiteral("image/png");

QString namedMime(const std::string& name)
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QString::fromStdString(name));
}

std::string nameOfMime(const QString& mime)
{
    const QString head = QStringLiteral("application/x-qt-windows-mime;value=\"");
    if (!mime.startsWith(head) || !mime.endsWith(QLatin1Char('"')))
        return {};
    return mime.mid(head.size(), mime.size() - head.size() - 1).toStdString();
}

QByteArray blockBytes(HGLOBAL h)
{
    QByteArray out;
    if (auto* p = static_cast<const char*>(GlobalLock(h))) {
        out = QByteArray(p, static_cast<qsizetype>(GlobalSize(h)));
        GlobalUnlock(h);
    }
    return out;
}

HGLOBAL newBlock(const QByteArray& bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, static_cast<SIZE_T>(bytes.size()));
    if (h && !bytes.isEmpty()) {
        std::memcpy(GlobalLock(h), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        GlobalUnlock(h);
    }
    return h;
}

// A packed DIB as PNG bytes, through a bitmap file's bytes (empty when it is no DIB).
QByteArray pngOfDib(const QByteArray& dib)
{
    if (dib.size() < 40)
        return {};
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.constData(), sizeof h);
    const quint32 colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0u);
    const quint32 size = quint32(14 + dib.size()), offset = 14 + h.biSize + 4 * colours;
    QByteArray file(14, '\0');
    file[0] = 'B';
    file[1] = 'M';
    std::memcpy(file.data() + 2, &size, 4);
    std::memcpy(file.data() + 10, &offset, 4);
    file += dib;
    QImage image;
    if (!image.loadFromData(file, "BMP"))
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

FORMATETC formatOf(UINT cf)
{
    return FORMATETC{static_cast<CLIPFORMAT>(cf), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Our data object as the toolkit carries it. Its bytes are asked for only when a receiver reads
// them, and the first read tells the source the button was released over a target.
//
// The data object is held while another program may still read it: that program reads the data
// only after the drop, when DoDragDrop has returned. A drag that ended in this program, or ended
// with no drop, lets it go at once: the toolkit may keep such a drag until the program ends (a
// drop within the program is never reported finished), and the data object holds what the
// source made for it (a page list with its document and work folder). The program's end lets go
// of the rest before its windows and components go. The source is held only while DoDragDrop
// runs, as OLE does: callers keep theirs on the stack or hand out references that are not
// counted, and it is gone once the call returns.
class LateMimeData final : public QMimeData {
public:
    LateMimeData(IDataObject* data, IDropSource* source) : m_data(data), m_source(source)
    {
        m_data->AddRef();
        m_source->AddRef();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { letGo(); });
        IEnumFORMATETC* e = nullptr;
        if (SUCCEEDED(m_data->EnumFormatEtc(DATADIR_GET, &e)) && e) {
            FORMATETC f;
            while (e->Next(1, &f, nullptr) == S_OK) {
                if (f.cfFormat == CF_HDROP)
                    m_hdrop = true;
                else if (f.cfFormat == CF_TEXT)
                    m_text = true;
                else if (f.cfFormat == CF_DIB)
                    m_dib = true;
                else if (std::string n = clipboardFormatName(f.cfFormat); !n.empty())
                    m_named[namedMime(n)] = f.cfFormat;
            }
            e->Release();
        }
    }
    ~LateMimeData() override
    {
        endDrag(false);
        letGo();
    }
    // The data object itself, for a target of this process (null once let go).
    IDataObject* object() const { return m_data; }
    // Nobody reads the data any more: the data object is released, and a late reader gets nothing.
    void letGo()
    {
        if (IDataObject* d = std::exchange(m_data, nullptr))
            d->Release();
    }
    // Tells the source, once, that the button went up over a target (a source may fetch its files
    // then), before that target reads anything.
    void released() const
    {
        if (m_told || !m_source)
            return;
        m_told = true;
        m_source->QueryContinueDrag(FALSE, 0);
    }
    // DoDragDrop returns: a drop that nobody has read yet is still reported to the source, and the
    // source is let go.
    void endDrag(bool dropped)
    {
        if (dropped)
            released();
        if (IDropSource* s = std::exchange(m_source, nullptr))
            s->Release();
    }
    QStringList formats() const override
    {
        QStringList out;
        if (m_hdrop)
            out << kUriList;
        if (m_text)
            out << kPlain;
        if (m_dib)
            out << kPng;
        for (const auto& [mime, cf] : m_named)
            out << mime;
        return out;
    }
    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override
    {
        Q_UNUSED(type);
        UINT cf = 0;
        if (mime == kUriList && m_hdrop)
            cf = CF_HDROP;
        else if (mime == kPlain && m_text)
            cf = CF_TEXT;
        else if (mime == kPng && m_dib)
            cf = CF_DIB;
        else if (auto it = m_named.find(mime); it != m_named.end())
            cf = it->second;
        if (!cf || !m_data)
            return {};
        released();
        FORMATETC f = formatOf(cf);
        STGMEDIUM m{};
        if (FAILED(m_data->GetData(&f, &m)) || m.tymed != TYMED_HGLOBAL)
            return {};
        QVariant out;
        if (cf == CF_HDROP) {
            // A list of QUrl variants, the form QMimeData::urls() reads (it finds no URLs in a
            // QList<QUrl>, and a Qt receiver would take the drop with no files).
            QVariantList urls;
            for (const auto& p : readDropFiles(m.hGlobal))
                urls << QUrl::fromLocalFile(QString::fromStdString(p));
            out = urls;
        } else if (cf == CF_DIB) {
            out = pngOfDib(blockBytes(m.hGlobal));
        } else {
            QByteArray b = blockBytes(m.hGlobal);
            if (cf == CF_TEXT)
                out = QString::fromUtf8(b.constData(), qstrnlen(b.constData(), b.size()));
            else
                out = b;
        }
        ReleaseStgMedium(&m);
        return out;
    }

private:
    IDataObject* m_data;
    IDropSource* m_source;
    bool m_hdrop = false, m_text = false, m_dib = false;
    std::map<QString, UINT> m_named;
    mutable bool m_told = false;
};

Qt::DropActions actionsOf(DWORD effects)
{
    Qt::DropActions a;
    if (effects & DROPEFFECT_COPY)
        a |= Qt::CopyAction;
    if (effects & DROPEFFECT_MOVE)
        a |= Qt::MoveAction;
    if (effects & DROPEFFECT_LINK)
        a |= Qt::LinkAction;
    return a;
}

DWORD effectOf(Qt::DropAction a)
{
    switch (a) {
    case Qt::CopyAction: return DROPEFFECT_COPY;
    case Qt::MoveAction: return DROPEFFECT_MOVE;
    case Qt::LinkAction: return DROPEFFECT_LINK;
    default: return DROPEFFECT_NONE;
    }
}

// Another program's drop as a data object: local files as CF_HDROP and as a "Shell IDList Array"
// of file items under their folder, text as CF_TEXT, named formats by their MIME type.
class MimeDataObject final : public IDataObject {
public:
    explicit MimeDataObject(const QMimeData* mime)
    {
        QStringList paths;
        for (const QUrl& u : mime->urls())
            if (u.isLocalFile())
                paths << u.toLocalFile();
        if (!paths.isEmpty()) {
            std::vector<std::string> files;
            for (const auto& p : paths)
                files.push_back(p.toStdString());
            HGLOBAL h = makeDropFiles(files);
            m_bytes[CF_HDROP] = blockBytes(h);
            GlobalFree(h);
            std::string parentPath = QFileInfo(paths.front()).absolutePath().toStdString();
            LPITEMIDLIST parent = ILCreateFromPath(parentPath.c_str());
            std::vector<LPITEMIDLIST> items;
            for (const auto& f : files)
                items.push_back(ILCreateFromPath(f.c_str()));
            std::string cida = makeCida(parent, std::vector<LPCITEMIDLIST>(items.begin(), items.end()));
            m_bytes[RegisterClipboardFormat("Shell IDList Array")] = QByteArray(cida.data(), qsizetype(cida.size()));
            ILFree(parent);
            for (auto* i : items)
                ILFree(i);
        }
        if (mime->hasText()) {
            QByteArray t = mime->text().toUtf8();
            t.append('\0');
            m_bytes[CF_TEXT] = t;
        }
        for (const QString& f : mime->formats())
            if (std::string n = nameOfMime(f); !n.empty())
                m_bytes[RegisterClipboardFormat(n.c_str())] = mime->data(f);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDataObject) {
            *ppv = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }
    HRESULT GetData(FORMATETC* f, STGMEDIUM* m) override
    {
        if (!f || !m)
            return E_INVALIDARG;
        auto it = m_bytes.find(f->cfFormat);
        if (it == m_bytes.end())
            return DV_E_FORMATETC;
        *m = STGMEDIUM{TYMED_HGLOBAL, newBlock(it->second), nullptr};
        return m->hGlobal ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC* f) override
    {
        return f && m_bytes.count(f->cfFormat) && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    virtual ~MimeDataObject() = default;
    std::map<UINT, QByteArray> m_bytes;
    ULONG m_refs = 1;
};

class FormatList final : public IEnumFORMATETC {
public:
    explicit FormatList(std::vector<FORMATETC> f, std::size_t pos = 0) : m_formats(std::move(f)), m_pos(pos) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumFORMATETC) {
            *ppv = static_cast<IEnumFORMATETC*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }
    HRESULT Next(ULONG celt, FORMATETC* out, ULONG* fetched) override
    {
        ULONG n = 0;
        while (n < celt && m_pos < m_formats.size())
            out[n++] = m_formats[m_pos++];
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        const std::size_t want = m_pos + celt;
        m_pos = std::min(m_formats.size(), want);
        return want <= m_formats.size() ? S_OK : S_FALSE;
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
        *out = new FormatList(m_formats, m_pos);
        return S_OK;
    }

private:
    virtual ~FormatList() = default;
    std::vector<FORMATETC> m_formats;
    std::size_t m_pos;
    ULONG m_refs = 1;
};

HRESULT MimeDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out)
{
    if (!out)
        return E_POINTER;
    if (direction != DATADIR_GET)
        return E_NOTIMPL;
    std::vector<FORMATETC> f;
    for (const auto& [cf, bytes] : m_bytes)
        f.push_back(formatOf(cf));
    *out = new FormatList(std::move(f));
    return S_OK;
}

DWORD keysOf(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    DWORD k = 0;
    if (b & Qt::LeftButton)
        k |= MK_LBUTTON;
    if (b & Qt::RightButton)
        k |= MK_RBUTTON;
    if (m & Qt::ShiftModifier)
        k |= MK_SHIFT;
    if (m & Qt::ControlModifier)
        k |= MK_CONTROL;
    return k;
}

// Turns a registered window's Qt drag events into its target's calls. The data object of a drag
// over the window is held from its entry until it leaves or drops, as OLE holds it for a target:
// held any longer, a drag of the window's own data (the page list's pages) would keep the window,
// and with it the data's source, alive for good.
class DropBridge final : public QObject {
public:
    DropBridge(HWND window, QWidget* widget) : QObject(widget), m_window(window) {}
    ~DropBridge() override { forget(); }

protected:
    bool eventFilter(QObject*, QEvent* ev) override
    {
        IDropTarget* target = targetOf(m_window);
        if (!target)
            return false;
        switch (ev->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(ev);
            forget();
            m_data = dataObjectOf(e->mimeData());
            DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
            target->DragEnter(m_data, keysOf(e->buttons(), e->modifiers()), pointOf(e), &effect);
            accept(e, effect);
            // A target goes on being asked as the pointer moves even when it refused the entry
            // point (the page list refuses the page a drag starts on); Qt asks a widget again
            // only when it took the entry, so it is taken and the moves decide.
            if (!e->isAccepted()) {
                e->setDropAction(Qt::IgnoreAction);
                e->accept();
            }
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(ev);
            DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
            target->DragOver(keysOf(e->buttons(), e->modifiers()), pointOf(e), &effect);
            accept(e, effect);
            return true;
        }
        case QEvent::DragLeave:
            target->DragLeave();
            forget();
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(ev);
            forget();
            IDataObject* data = dataObjectOf(e->mimeData());
            // The source hears of the release before the target reads, as in the drag loop.
            if (auto* ours = dynamic_cast<const LateMimeData*>(e->mimeData()))
                ours->released();
            DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
            HRESULT hr = target->Drop(data, keysOf(e->buttons(), e->modifiers()), pointOf(e), &effect);
            data->Release();
            if (SUCCEEDED(hr) && effect != DROPEFFECT_NONE)
                accept(e, effect);
            else
                e->ignore();
            return true;
        }
        default:
            return false;
        }
    }

private:
    // A drag of this process hands its targets its own data object, as OLE does within a process:
    // a target's look at the formats renders nothing (the desk's documents are exported only for
    // another program). Another program's drop is read from its MIME data.
    static IDataObject* dataObjectOf(const QMimeData* mime)
    {
        if (auto* ours = dynamic_cast<const LateMimeData*>(mime); ours && ours->object()) {
            ours->object()->AddRef();
            return ours->object();
        }
        return new MimeDataObject(mime);
    }
    void forget()
    {
        if (IDataObject* d = std::exchange(m_data, nullptr))
            d->Release();
    }
    static POINTL pointOf(QDropEvent* e)
    {
        QPoint p = e->position().toPoint();
        return POINTL{p.x(), p.y()};
    }
    static void accept(QDropEvent* e, DWORD effect)
    {
        if (effect & DROPEFFECT_COPY)
            e->setDropAction(Qt::CopyAction);
        else if (effect & DROPEFFECT_MOVE)
            e->setDropAction(Qt::MoveAction);
        else if (effect & DROPEFFECT_LINK)
            e->setDropAction(Qt::LinkAction);
        else {
            e->ignore();
            return;
        }
        e->accept();
    }
    HWND m_window;
    IDataObject* m_data = nullptr;
};

std::map<HWND, QPointer<DropBridge>>& bridges()
{
    static std::map<HWND, QPointer<DropBridge>> b;
    return b;
}

} // namespace

void attachTarget(HWND window)
{
    auto* w = kv::ui::mfc::Wnd::FromHandle(window);
    if (!w || !w->widget() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    auto* bridge = new DropBridge(window, w->widget());
    w->widget()->setAcceptDrops(true);
    w->widget()->installEventFilter(bridge);
    bridges()[window] = bridge;
}

void detachTarget(HWND window)
{
    auto it = bridges().find(window);
    if (it == bridges().end())
        return;
    delete it->second.data();
    bridges().erase(it);
}

HRESULT runQtDrag(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return DRAGDROP_S_CANCEL;
    // The toolkit deletes the drag later: another program asks for the data only after the drop,
    // when exec has returned, and the drag with its data must still be there to answer.
    QPointer<LateMimeData> mime = new LateMimeData(data, source);
    QPointer<QDrag> drag = new QDrag(QCoreApplication::instance());
    drag->setMimeData(mime);
    // The toolkit moves a window with the drag's picture along with the pointer; without a
    // picture that window is one unpainted pixel beside the pointer, a black dot trailing it. The
    // drag shows the cursor alone: its picture is one clear pixel under the pointer's tip, where
    // the cursor covers it. (The desk draws its own outlines of what it moves.)
    QPixmap clear(1, 1);
    clear.fill(Qt::transparent);
    drag->setPixmap(clear);
    drag->setHotSpot(QPoint(0, 0));
    Qt::DropAction a = drag->exec(actionsOf(okEffects), Qt::CopyAction);
    *effect = effectOf(a) & okEffects;
    if (mime) {
        mime->endDrag(*effect != DROPEFFECT_NONE);
        // The drag's target is a widget of this program while the pointer is over one, and none
        // once it has gone on to another program's window.
        if (*effect == DROPEFFECT_NONE || (drag && drag->target()))
            mime->letGo();
    }
    return *effect != DROPEFFECT_NONE ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
}

} // namespace kv::ui::dragdrop::detail

namespace kv::ui::dragdrop {
void forwardDragEvents(QWidget* widget, HWND window)
{
    if (!widget || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // A bridge of its own on the widget: the toolkit's drag events meet the target there at once.
    // Sent on to another widget, a move would come back (the toolkit hands moves to the widget that
    // took the enter) and call itself until the stack runs out.
    auto* bridge = new detail::DropBridge(window, widget);
    widget->setAcceptDrops(true);
    widget->installEventFilter(bridge);
}

IEnumFORMATETC* makeFormatList(std::vector<FORMATETC> formats)
{
    return new detail::FormatList(std::move(formats));
}
} // namespace kv::ui::dragdrop
