/*
 * Splits a command line into words and starts programs from argument vectors. runUserProgram puts
 * the program path first and the split words after it, then returns without waiting, while
 * runAndWait blocks until its program has ended.
 */
#include "launcher/programs.h"

#include "platform/process/process.h"

#include <filesystem>

namespace klaunchz {

std::vector<std::string> splitCommandWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // A quote opens a word by itself, so "" gives an empty argument, and a"b c"d gives the
            // single word ab cd.
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::string runUserProgram(const std::string& user, const std::string& userCmd)
{
    if (user.empty())
        return kNoUserProgramText;
    std::vector<std::string> argv{user};
    for (std::string& w : splitCommandWords(userCmd))
        argv.push_back(std::move(w));
    kv::process::StartOptions options;
    // A bare file name has no parent path, which leaves workingDir empty.
    options.workingDir = std::filesystem::path(user).parent_path().string();
    (void)kv::process::start(argv, options); // runs on; collected when it ends
    return {};
}

bool runAndWait(const std::string& program, const std::function<void()>& pump)
{
    auto started = kv::process::start({program});
    if (!started)
        return false;
    started->wait(-1, pump, 300);
    return true;
}

} // namespace klaunchz
