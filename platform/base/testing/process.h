#pragma once
// Running outside programs from tests: the oracles (sqlite3, tiffinfo, tiffcp, convert, ...) and
// the suite's own tools. Always an argument vector, never a shell.

#include <string>
#include <vector>

namespace kv::testing {

// Runs argv[0] (looked up on PATH when it has no '/') with the arguments and waits for it. out,
// when given, receives its standard output, and with withErrors its standard error too. Returns
// the exit status, or -1 when the program could not be started or did not exit normally.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr, bool withErrors = false);

// The stock sqlite3 tool run on file with one SQL text: what it printed (errors included),
// without the trailing line breaks.
std::string sqlite3Tool(const std::string& file, const std::string& sql);

} // namespace kv::testing
