/*
 * Passes each message to the installed sink, or to a default one that writes a time-stamped line
 * to standard error and can append it to a file. The sink pointer is atomic, so it can be replaced
 * while other threads log. The mutex covers only the default sink's output; a custom sink must do
 * its own locking.
 */
#include "platform/base/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace kv::log {
namespace {

std::atomic<Sink> g_sink{nullptr};
std::mutex g_mutex;

const char* levelName(Level level)
{
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    }
    return "?";
}

void defaultSink(Level level, std::string_view component, std::string_view text)
{
    if (level == Level::Debug && !std::getenv("KELVARA_DEBUG"))
        return;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = std::string(stamp) + " " + levelName(level) + " " + std::string(component) + ": "
        + std::string(text) + "\n";
    std::lock_guard lock(g_mutex);
    std::fputs(line.c_str(), stderr);
    if (const char* file = std::getenv("KELVARA_LOG"); file && *file) {
        // Opened and closed for each line; if opening fails, the line has still gone to standard
        // error.
        if (std::FILE* f = std::fopen(file, "a")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }
}

} // namespace

void write(Level level, std::string_view component, std::string_view text)
{
    Sink sink = g_sink.load();
    (sink ? sink : defaultSink)(level, component, text);
}

void setSink(Sink sink) { g_sink.store(sink); }

} // namespace kv::log
