// Showing the hits in the view: one item per file, with a display record the control fills.
#include "filing/Q7rmcfnd/q7rmcfnd.h"

#include "filing/control/zuvctrl.h"
#include "filing/folderview/kvessaview.h"

#include <set>

void CZuvFind::present()
{
    if (!m_view || !m_control)
        return;
    std::set<std::string> shown;
    for (const ZuvFindHit& hit : m_hits) {
        if (!shown.insert(hit.path).second)
            continue;
        CZuvDisp* display = nullptr;
        if (m_view->CreateDispInfo(&display) < 0 || !display)
            continue;
        const HRESULT filled = m_useCache ? m_control->GetDispInfEx(hit.path.c_str(), display, hit.page)
                                          : m_control->GetDispInf(hit.path.c_str(), display, hit.page);
        if (filled < 0 || m_view->AddItem(hit.path.c_str(), nullptr, display) < 0)
            m_view->DeleteDispInfo(display);
    }
}
