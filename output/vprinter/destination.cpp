// The checks and names of the destination dialog; window-free so the rules are testable alone.
#include "output/vprinter/dialogs.h"

#include "platform/paths/paths.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace kv::vprinter {

namespace {

// The extension array need not end in a zero byte: strnlen stops at the array's size, so a
// completely filled field is still read within bounds.
std::string firstExtension(const IMG_FORMATDESC& d)
{
    return std::string(d.extensions[0], strnlen(d.extensions[0], sizeof d.extensions[0]));
}

} // namespace

// Previews the first file of the job: with outName "scan", start 1, three digits and extension
// "tif" the name ends in "scan_001.tif", as outputFileName builds it for index 0.
std::string resultingName(const JobSettings& job)
{
    std::string name = job.destination == POID_LOCAL ? withSlash(job.outFolder) : std::string("<出力先>/");
    name += job.outName;
    if (job.numbering.serial) {
        name += '_';
        name += numberText(job.numbering.start, job.numbering.digits);
    }
    return name + "." + firstExtension(job.format);
}

// The first failing rule supplies the message; an empty string means the settings may be used. The
// job itself can change on the way, because the fax destination forces its format and a default
// name.
std::string checkDestination(JobSettings& job, const std::vector<DestinationEntry>& entries)
{
    (void)entries;
    if (job.destination == POID_PRINT)
        return "出力先の選択で 『" + job.destinationName + "』 は使用できません． \n他を選択してください．";
    // Must stay ahead of the empty-name check, which would otherwise reject a fax job without a
    // name.
    if (job.destination == POID_IFAX) {
        job.format.formatId = QVGD_FORMAT_TIFF;
        if (job.outName.empty())
            job.outName = "無題";
    }
    if (job.outName.empty())
        return "ファイル名が入力されていません． \nファイル名を入力してください．";
    if (job.destination == POID_KELVARA && job.deskFolder.empty())
        return "出力先の選択で 『" + job.destinationName +
               "』 は Kelvara Pro Veduriz の Kelvaraデスクトップ画面 が\n一度でも起動されないと使用できません．他を選択してください．";
    if (hasForbiddenCharacter(job.outName))
        return std::string("ファイル名に次の文字は使えません。\n") + "             \\ / : , ; * ? \" < > |\n\n" +
               "ファイル名を変更してください。\n";
    if (job.format.formatId == QVGD_FORMAT_HTML && job.outName.find_first_of(" #%,\\") != std::string::npos)
        return std::string("htmファイル名に次の文字は使えません。\n") + "           半角空白、半角＃、半角カンマ\n\n" +
               "ファイル名を変更してください。\n";
    return {};
}

} // namespace kv::vprinter
