/*
 * Turns the output-function list into bar buttons, and a chosen function into a call on its
 * receiver. doOutput commits the pending edit, collects the selected documents, checks their
 * number against the kind and then either shows a message or hands them to DeskOutputTarget. The
 * pop-up menu functions are separate from that path: one gives the items to disable, the other
 * passes the choice on and tells whether the bar must reload.
 */
#include "desk/program/deskoutput.h"
#include "desk/program/kvrashellutil.h"

#include <filesystem>
#include <system_error>
#include "desk/program/kvrashellutil.h"

namespace kvraman {

namespace {

// Tiles that are selected but not present are skipped, so the count doOutput checks can be lower
// than the number of selected items.
std::vector<OutputDocument> outputSelection(DeskPaper& paper)
{
    std::vector<OutputDocument> out;
    const CKvraDeskNameList& list = paper.list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list.at(i).selected || !list.tile(i).present()) continue;
        const DeskTile& tile = list.tile(i);
        out.push_back(OutputDocument{paper.documentPath(tile), tile.currentPage, tile.pageCount});
    }
    return out;
}

} // namespace

namespace {

// The program's file name without its extension, compared without case.
bool outputProgramIs(const std::string& program, const char* stem)
{
    return sameName(displayNameOf(std::filesystem::path(program).filename().string()), stem);
}

} // namespace

// Icon -1 (the program's own) and 0 (blank) have no picture here and give the empty string.
const char* outputPictureName(int icon)
{
    switch (icon) {
    case 128: return "program";
    case 131: return "fax";
    case 132: return "print";
    case 133: return "card";
    case 134: return "ocr";
    case 135: return "mail";
    case 151: return "upload";
    case 164: return "image-program";
    case 165: return "image-viewer";
    default: return "";
    }
}

std::vector<OutputButton> outputButtons(const std::vector<OutputEntry>& entries, const OutputAvailability& found,
                                        int32_t listWidth, const std::function<bool(const std::string&)>& exists)
{
    std::vector<OutputButton> out;
    for (const OutputEntry& e : entries) {
        // Within this loop -2 marks an entry to leave out, while 0 keeps it as a blank button.
        int icon = 0;
        switch (e.kind) {
        case kOutputPrint: icon = 132; break;
        case kOutputFax: icon = 131; break;
        case kOutputOcr: icon = found.ocr ? 134 : -2; break;
        case kOutputServer: icon = found.ftp ? 151 : -2; break;
        case kOutputCard: icon = found.card ? 133 : -2; break;
        case kOutputMail:
            // Without a named program the mail function alone is enough; a named one must also
            // exist.
            if (!found.mail || (!e.program.empty() && !exists(e.program))) icon = -2;
            else icon = !e.program.empty() && e.ownIcon ? -1 : 135;
            break;
        case kOutputApp:
            if (e.program.empty() || !exists(e.program)) icon = -2;
            else if (outputProgramIs(e.program, "KvImage")) icon = 164;
            else if (outputProgramIs(e.program, "KvView")) icon = 165;
            else icon = e.ownIcon ? -1 : 128;
            break;
        case kOutputScrap: icon = -2; break;
        default: icon = 0; break; // kept, blank and without action
        }
        if (icon == -2) continue;
        OutputButton b{e, icon, {}};
        // Counts the buttons already kept, not the entries read, so a skipped entry leaves no gap.
        // The third button in a list 100 wide has i = 2 and lies at left 30, top 92.
        const int32_t i = int32_t(out.size());
        b.rect.left = (listWidth - 40) / 2;
        b.rect.top = 4 + 44 * i;
        b.rect.right = b.rect.left + 40;
        b.rect.bottom = b.rect.top + 40;
        out.push_back(b);
    }
    return out;
}

int doOutput(DeskPaper& paper, DeskEdits& edits, DeskPaperHost& host, DeskOutputTarget& target, int kind,
             const std::string& program, int format, int reflect, int convert)
{
    // Must come before the selection is read, so that the documents handed over reflect the
    // committed state.
    edits.CommitPending();
    std::vector<OutputDocument> selection = outputSelection(paper);
    const std::size_t s = selection.size();
    switch (kind) {
    case kOutputPrint:
    case kOutputFax:
        if (s == 0) host.message(kMsgNoSelection, {});
        else target.print(selection, kind == kOutputFax ? 1 : 0);
        break;
    case kOutputOcr:
    case kOutputCard:
        // The pointer refers to the local selection, so it is valid only until recognize returns.
        if (s >= 2) host.message(kMsgOneDocumentOnly, {});
        else target.recognize(kind, s == 1 ? &selection.front() : nullptr);
        break;
    case kOutputServer: {
        if (s == 0) {
            host.message(kMsgNoSelection, {});
            break;
        }
        // Documents deleted meanwhile are left out; the hand-over runs even with none left.
        std::vector<OutputDocument> existing;
        for (const OutputDocument& d : selection) {
            std::error_code ec;
            // The error_code form does not throw on a failed check; such a document counts as
            // missing.
            if (std::filesystem::exists(d.path, ec)) existing.push_back(OutputDocument{d.path, 0, 0});
        }
        target.server(existing);
        break;
    }
    case kOutputMail:
        if (s == 0) host.message(kMsgNoSelection, {});
        else target.mail(selection, format, convert);
        break;
    case kOutputApp:
        // An empty selection is passed on without a message, unlike print, FAX, mail and server
        // registration.
        target.app(program, selection, format, reflect, convert);
        break;
    default:
        break;
    }
    return 1;
}

int popMenuDisabledMask(int kind, bool onButton)
{
    // 6 is 2 + 4: remove and change are disabled, add and settings stay usable.
    if (!onButton) return 6;
    switch (kind) {
    case kOutputApp: return 0;
    case kOutputMail: return 2;
    case kOutputPrint:
    case kOutputOcr:
    case kOutputFax:
    case kOutputServer:
    case kOutputCard: return 6;
    default: return -1;
    }
}

// Add, change and settings ask for a reload only when the target returns exactly 1; an unknown
// choice calls nothing.
bool popMenuCommand(int choice, int kind, short appPosition, PopMenuTarget& target)
{
    switch (choice) {
    case 0: return target.add(kind, appPosition) == 1;
    case 1: target.remove(kind, appPosition); return true;
    case 2: return target.change(kind, appPosition) == 1;
    case 3: return target.settings(kind, appPosition) == 1;
    default: return false;
    }
}

} // namespace kvraman
