/*
 * Carries file arguments from a second start to the running viewer as one line of text.
 * absoluteArguments comes before makeDdeOpenCommand, which joins the paths. parseDdeOpen splits
 * them with the same three delimiters, so both directions must change together.
 */
#include "viewer/logic/ddeopen.h"

#include <filesystem>

namespace kvview {

std::vector<std::string> absoluteArguments(const std::vector<std::string>& paths, const std::string& folder)
{
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) {
        // The join works on the text alone, without the disk: folder /a/b with ../c.tif gives
        // /a/c.tif.
        if (path.empty() || path.front() == '/' || folder.empty())
            out.push_back(path);
        else
            out.push_back((std::filesystem::path(folder) / path).lexically_normal().string());
    }
    return out;
}


namespace {
constexpr std::string_view kOpening = "[open(\"";
constexpr std::string_view kSeparator = "\",\"";
constexpr std::string_view kClosing = "\")]";
} // namespace

std::string makeDdeOpenCommand(const std::vector<std::string>& paths)
{
    std::string c(kOpening);
    for (size_t i = 0; i < paths.size(); ++i) {
        c += paths[i];
        if (i + 1 < paths.size())
            c += kSeparator;
    }
    c += kClosing;
    return c;
}

DdeOpen parseDdeOpen(std::string_view command)
{
    DdeOpen r;
    if (command.substr(0, kOpening.size()) != kOpening)
        return r;
    r.handled = true;
    std::string_view rest = command.substr(kOpening.size());
    // Without this case the search below would find the closing at 0 and yield one empty path.
    if (rest == kClosing) {
        r.complete = true;
        return r;
    }
    for (;;) {
        // Separators are consumed before the closing is looked for, so a closing text inside an
        // earlier path stays part of it.
        const size_t sep = rest.find(kSeparator);
        if (sep != std::string_view::npos) {
            r.paths.emplace_back(rest.substr(0, sep));
            rest = rest.substr(sep + kSeparator.size());
            continue;
        }
        const size_t close = rest.find(kClosing);
        if (close == std::string_view::npos)
            return r; // refused; the paths before stay opened
        r.paths.emplace_back(rest.substr(0, close));
        r.complete = true;
        return r;
    }
}

} // namespace kvview
