// The start of a drag of remote items out of the file list: the hand-over file that tells
// another client window which items of which host and folder are being dragged.
#include "ftp/client/mainwindow.h"

#include "ftp/client/handover.h"
#include "ftp/client/listitem.h"
#include "platform/ui/forms/views.h"

namespace fm = kv::ui::forms;

namespace qvftp {

HandOver MainWindow::dragHandOver() const
{
    HandOver h;
    h.address = m_cur->address;
    h.user = m_cur->user;
    h.hostName = m_cur->name; // a reference: the password stays in the host list
    h.port = m_cur->port;
    h.initialFolder = m_startFolder;
    h.currentFolder = m_currentFolder;
    h.tavrin = m_site.tavrin ? 1 : 0;
    for (int i = 1; i <= m_list->count(); ++i) {
        const fm::ListItem& item = *m_list->item(i);
        const std::string server = item.subItem(4);
        // A listed name that cannot be a local path part is never offered to a drop.
        if (!item.selected() || isUnsafeLocalName(server))
            continue;
        const std::string kind = item.subItem(2);
        const bool document = kind == "mof File" && server.find(".htm") != std::string::npos;
        if (document) {
            const auto dot = item.text.rfind('.');
            const std::string base = dot == std::string::npos ? item.text : item.text.substr(0, dot);
            h.items.push_back({childPath(base + ".files"), 'D', "0"});
            h.items.push_back({childPath(server), 'M', "0"});
        } else if (kind == "ﾌｧｲﾙ ﾌｫﾙﾀﾞ" || kind == "mof File") {
            h.items.push_back({childPath(server), 'D', "0"});
        } else {
            h.items.push_back({childPath(server), 'F', item.subItem(1)});
        }
    }
    return h;
}

bool MainWindow::writeDragHandOver(const std::filesystem::path& runtimeFolder) const
{
    const HandOver h = dragHandOver();
    return !h.items.empty() && writeHandOver(runtimeFolder, h);
}

} // namespace qvftp
