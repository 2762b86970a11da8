/*
 * Lists the devices found now as labelled rows, lets chooseSource pick one and stores that device
 * as the default scanner. Row i of the labels stands for offered[i], so the returned index leads
 * straight back to the device. Errors end as result codes, because no exception may cross the C
 * entry point.
 */
#include "companions/Q7RMTTWN/q7rmttwn.h"
#include "companions/Q7RMTTWN/twselect_p.h"

#include "platform/com/module.h"
#include "platform/scan/defaultscanner.h"
#include "platform/scan/scan.h"

#include <new>

extern "C" int TwSelect(HWND owner, int mode, const char* title, int)
{
    if (mode != kTwSelectChooseDefault)
        return kTwSelectBadMode;
    try {
        std::vector<kv::scan::Device> offered;
        if (kv::scan::devices(offered) != kv::scan::Status::Good || offered.empty())
            return kTwSelectFailed;
        const kv::scan::Device current = kv::scan::defaultScanner();
        kv::scan::Device resolved;
        const bool hasCurrent = kv::scan::resolveDefault(offered, resolved) == kv::scan::Status::Good;
        std::vector<std::string> labels;
        int chosen = -1;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            const kv::scan::Device& d = offered[i];
            labels.push_back(d.vendor + " " + d.model + " (" + d.name + ")");
            // The test on current.name keeps a device that was resolved without a stored choice
            // from being selected; chosen then stays -1 and the list opens with no row selected.
            if (hasCurrent && !current.name.empty() && d.name == resolved.name)
                chosen = int(i);
        }
        const std::string caption =
            title && *title ? std::string(title) + " - スキャナの選択" : std::string("スキャナの選択");
        if (!q7rmttwn::chooseSource(owner, caption, labels, chosen) || chosen < 0 ||
            std::size_t(chosen) >= offered.size())
            return kTwSelectDone;
        return kv::scan::setDefaultScanner(offered[std::size_t(chosen)]) ? kTwSelectDone : kTwSelectFailed;
    } catch (const std::bad_alloc&) {
        return kTwSelectNoMemory;
    } catch (...) {
        return kTwSelectFailed;
    }
}

KV_EXPORT_ORDINALS({6, "TwSelect"});
