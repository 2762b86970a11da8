#pragma once
// An X display of a test's own (Xvfb, without a window manager) for the process tests that drive
// a program from outside with xdotool, as a person drives it.

#include "platform/process/process.h"

#include <optional>
#include <string>
#include <unistd.h>

namespace kv::process::testing {

struct XDisplay {
    Process xvfb;
    std::string name;   // ":N", for DISPLAY
};

// Whether the display and the tool that drives it are installed.
inline bool displayToolsInstalled()
{
    return !findProgram("Xvfb").empty() && !findProgram("xdotool").empty();
}

// Xvfb on a free display number (1280x1024, 24 bits); nothing when it did not start. Keys do not
// repeat before 30 s: on a loaded machine the release of a key xdotool presses can come late, and
// the server would repeat the key in between.
inline std::optional<XDisplay> startXDisplay()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    StartOptions o;
    o.stderrPath = "/dev/null";
    auto x = startWithOutput({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
                              "-ardelay", "30000"},
                             o, fds[1]);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (x && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!x || number.empty())
        return std::nullopt;
    return XDisplay{std::move(*x), ":" + number};
}

} // namespace kv::process::testing
