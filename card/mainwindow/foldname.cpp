/*
 * Sorts typed text into one of three results: a name to store, a refusal carrying a message and
 * error number, or a request to keep the old name.
 */
#include "card/mainwindow/foldname.h"

#include "card/views/mdltreeview.h"
#include "platform/text/text.h"

namespace {

// Spaces only, as the name box's own trim does: a full-width space is part of a name.
std::string trimSpaces(const std::string& s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

} // namespace

NinFoldName NinFoldName_Check(const std::optional<std::string>& typed)
{
    NinFoldName r;
    if (!typed) {
        r.keepOld = true;
        return r;
    }
    std::string name = trimSpaces(*typed);
    if (name == kDesktopFoldName || name == kTreeRootText) {
        r.message = kMsgFoldNameBad;
        r.errorNumber = 1;
        return r;
    }
    name = std::string(kv::text::untilNul(name));
    // The second trim is needed because the cut can end on a space: 29 ASCII letters, a space and
    // more text are cut after the space and stored as the 29 letters.
    name = trimSpaces(name.substr(0, kv::text::fitCp932Bytes(name, kFoldNameBytes)));
    if (name.empty()) {
        r.keepOld = true;
        return r;
    }
    if (name.find_first_of("*?|") != std::string::npos) {
        r.message = kMsgFoldNameBad;
        r.errorNumber = 2;
        return r;
    }
    r.name = name;
    return r;
}
