#include "desk/program/deskoutput.h"

#include <filesystem>
#include <system_error>

namespace kvraman {

namespace {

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

int doOutput(DeskPaper& paper, DeskEdits& edits, DeskPaperHost& host, DeskOutputTarget& target, int kind,
             const std::string& program, int format, int reflect, int convert)
{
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
        target.app(program, selection, format, reflect, convert);
        break;
    default:
        break;
    }
    return 1;
}

} // namespace kvraman
