/*
 * Drives scanners through SANE: lists devices, reads and sets options by name, and converts the
 * frames of a pass into padded rows. A process-wide count starts SANE for its first holder and
 * ends it with the last; an open session holds one count, a device listing one for its duration.
 * The usual order is open, apply, scan, close: apply records whether the source in force is a
 * feeder, and scan uses that to decide on another pass after each page. Threads that appear during
 * sane_start are taken as the backend's readers and waited for, within a limit, at the points
 * where ending them early would do harm.
 */
#include "platform/scan/scan.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace kv::scan {

namespace {

// Guards the count together with sane_init and sane_exit, so a second thread can neither see a
// raised count before SANE has started nor start SANE while it is being ended.
std::mutex g_mutex;
int g_users = 0;

// SANE is started once for the first user and ended with the last.
bool acquire()
{
    std::lock_guard lock(g_mutex);
    if (g_users == 0) {
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
            return false;
    }
    // Counted only after sane_init succeeded: a failed start leaves the count at 0 and the next
    // caller tries again. A caller that got false must not call release.
    ++g_users;
    return true;
}

void release()
{
    std::lock_guard lock(g_mutex);
    if (g_users > 0 && --g_users == 0)
        sane_exit();
}

// Holds one SANE user for the length of a scope; ok records whether the constructor obtained it,
// so the destructor gives back only what was taken.
struct Use {
    bool ok;
    Use() : ok(acquire()) {}
    ~Use()
    {
        if (ok)
            release();
    }
};

Status statusOf(SANE_Status s)
{
    switch (s) {
    case SANE_STATUS_GOOD: return Status::Good;
    case SANE_STATUS_CANCELLED: return Status::Cancelled;
    case SANE_STATUS_DEVICE_BUSY: return Status::Busy;
    case SANE_STATUS_INVAL: return Status::Invalid;
    case SANE_STATUS_JAMMED: return Status::Jammed;
    case SANE_STATUS_NO_DOCS: return Status::NoDocs;
    case SANE_STATUS_COVER_OPEN: return Status::CoverOpen;
    case SANE_STATUS_NO_MEM: return Status::NoMemory;
    case SANE_STATUS_ACCESS_DENIED: return Status::AccessDenied;
    case SANE_STATUS_UNSUPPORTED: return Status::Unsupported;
    // SANE_STATUS_EOF would end up here too, as an I/O error, so readPage tests for it before
    // translating a status.
    default: return Status::IoError;
    }
}

// The kernel ids of this process's threads, in order.
std::vector<int> threadIds()
{
    std::vector<int> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ids.push_back(std::atoi(e->d_name));
        closedir(d);
    }
    // The set difference in startedSince needs both lists sorted, and readdir promises no order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Threads that run now and did not before.
std::vector<int> startedSince(const std::vector<int>& before)
{
    std::vector<int> now = threadIds(), started;
    // With 100 and 101 before and 100, 101 and 105 now, the result is 105 alone.
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(started));
    return started;
}

// True while the thread exists and is not asleep: a thread that waits in the kernel (a reader
// that stays until the pass is cancelled) stops there, at a point where a cancel is safe.
bool atWork(int thread)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", thread);
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char text[512];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // "tid (name) state ...": the name may hold anything, the state follows its last ')'.
    const char* close = std::strrchr(text, ')');
    // For "812 (a) b) R 1" the last ')' leads to 'R', which counts as work, as does an
    // uninterruptible 'D'. Sleeping, zombie and dead threads do not, nor does a file that gave no
    // text, where close is null.
    return close && close[1] == ' ' && close[2] != 'S' && close[2] != 'Z' && close[2] != 'X';
}

// Waits until none of the threads is at work any more, half a second at most.
void awaitEnd(const std::vector<int>& threads)
{
    // A steady clock keeps the limit from moving when the system time is set. Once it passes, the
    // caller goes on even if a thread is still at work. An empty list returns at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::any_of(threads.begin(), threads.end(), atWork) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool containsNoCase(const std::string& text, const char* part)
{
    std::string a = text, b = part;
    // The cast matters: tolower is undefined for negative values, which a plain char holds for
    // non-ASCII bytes.
    for (char& c : a)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

// Fixed-point words count in 1/65536, so 14090240 gives 215.0; other words are taken as they are.
// capabilities() also uses this for resolution lists, where the result is dots per inch.
double toMm(const SANE_Option_Descriptor* d, SANE_Word w)
{
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

} // namespace

const char* statusName(Status s)
{
    switch (s) {
    case Status::Good: return "good";
    case Status::Cancelled: return "cancelled";
    case Status::NoDevice: return "no device";
    case Status::NoDocs: return "no documents";
    case Status::Jammed: return "jammed";
    case Status::Busy: return "busy";
    case Status::CoverOpen: return "cover open";
    case Status::IoError: return "I/O error";
    case Status::NoMemory: return "no memory";
    case Status::Invalid: return "invalid";
    case Status::AccessDenied: return "access denied";
    case Status::Unsupported: return "unsupported";
    }
    // Each enumerator has its case above, so this is reached only by a value cast from outside the
    // enumeration.
    return "?";
}

int scanCode(Status s)
{
    switch (s) {
    case Status::Good: return 0;
    case Status::Cancelled: return 1;
    case Status::NoMemory: return -31;
    case Status::Busy:
    case Status::AccessDenied: return -32;
    case Status::Invalid: return -33;
    case Status::Jammed: return -34;
    case Status::NoDocs: return -35;
    case Status::CoverOpen:
    case Status::NoDevice: return -36;
    case Status::IoError:
    case Status::Unsupported: return -37;
    }
    return -37;
}

// A duplex source counts as a feeder even when its name says nothing else. apply stores this
// answer in m_feeder, so it decides whether scan goes on after the first page.
bool Capabilities::feeder(const std::string& source) const
{
    return containsNoCase(source, "adf") || containsNoCase(source, "feeder") || containsNoCase(source, "duplex");
}

bool Capabilities::duplex(const std::string& source) const
{
    return containsNoCase(source, "duplex");
}

Status devices(std::vector<Device>& out)
{
    out.clear();
    // Must stay alive until the copying below is done: the list and its strings belong to SANE,
    // and the release at the end of the scope may call sane_exit.
    Use use;
    if (!use.ok)
        return Status::NoDevice;
    const SANE_Device** list = nullptr;
    // SANE_FALSE means not only local devices, so network scanners are listed too.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return Status::NoDevice;
    for (int i = 0; list[i]; ++i)
        out.push_back(Device{list[i]->name ? list[i]->name : "", list[i]->vendor ? list[i]->vendor : "",
                             list[i]->model ? list[i]->model : "", list[i]->type ? list[i]->type : ""});
    return out.empty() ? Status::NoDevice : Status::Good;
}

Session::Session() = default;

Session::~Session()
{
    close();
}

bool Session::isOpen() const
{
    return m_handle != nullptr;
}

Status Session::open(const std::string& name)
{
    // The former device goes first, so a failed open leaves the session closed.
    close();
    // The count taken here stays with the session until close(). The failure paths below release
    // it themselves, because close() does nothing while m_handle is null.
    if (!acquire())
        return Status::NoDevice;
    std::string device = name;
    if (device.empty()) {
        const SANE_Device** list = nullptr;
        if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list || !list[0]) {
            release();
            return Status::NoDevice;
        }
        device = list[0]->name;
    }
    SANE_Handle h = nullptr;
    const SANE_Status s = sane_open(device.c_str(), &h);
    if (s != SANE_STATUS_GOOD || !h) {
        release();
        return s == SANE_STATUS_DEVICE_BUSY ? Status::Busy
               : s == SANE_STATUS_ACCESS_DENIED ? Status::AccessDenied
                                                : Status::NoDevice;
    }
    m_handle = h;
    m_name = device;
    return Status::Good;
}

void Session::close()
{
    if (!m_handle)
        return;
    // The device is closed before release(), which may end SANE and with it every handle. Clearing
    // m_handle makes a second close() harmless, so the count is given back once per open.
    sane_close(static_cast<SANE_Handle>(m_handle));
    m_handle = nullptr;
    m_name.clear();
    release();
}

namespace {

int findOption(SANE_Handle h, const char* name, const SANE_Option_Descriptor** out)
{
    SANE_Int count = 0;
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    // Option 0 holds the number of options, itself included, so the search covers 1 to count - 1
    // and a found index is above 0. Callers look up by name at each use, since setting one option
    // can change the descriptors of others.
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (d && d->name && std::strcmp(d->name, name) == 0) {
            if (out)
                *out = d;
            return i;
        }
    }
    return -1;
}

std::vector<std::string> stringList(const SANE_Option_Descriptor* d)
{
    std::vector<std::string> v;
    // SANE ends a string list with a null pointer. An option with any other constraint gives an
    // empty vector, which callers treat as no choices.
    if (d && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (int i = 0; d->constraint.string_list[i]; ++i)
            v.emplace_back(d->constraint.string_list[i]);
    return v;
}

} // namespace

Capabilities Session::capabilities()
{
    Capabilities c;
    auto* h = static_cast<SANE_Handle>(m_handle);
    if (!h)
        return c;
    const SANE_Option_Descriptor* d = nullptr;
    if (findOption(h, SANE_NAME_SCAN_SOURCE, &d) > 0)
        c.sources = stringList(d);
    if (findOption(h, SANE_NAME_SCAN_MODE, &d) > 0) {
        const auto modes = stringList(d);
        bool lineart = false, grey = false, colour = false;
        for (const auto& m : modes) {
            lineart = lineart || containsNoCase(m, "lineart") || containsNoCase(m, "binary");
            grey = grey || containsNoCase(m, "gray") || containsNoCase(m, "grey");
            colour = colour || containsNoCase(m, "color") || containsNoCase(m, "colour");
        }
        const SANE_Option_Descriptor* depth = nullptr;
        // Grey at depth 1 stands in for a missing line-art mode, the same substitution apply()
        // makes. Element 0 of a word list is its length: {2, 1, 8} holds the depths 1 and 8, so
        // line art is offered.
        if (!lineart && grey && findOption(h, SANE_NAME_BIT_DEPTH, &depth) > 0 &&
            depth->constraint_type == SANE_CONSTRAINT_WORD_LIST)
            for (int i = 1; i <= depth->constraint.word_list[0]; ++i)
                lineart = lineart || depth->constraint.word_list[i] == 1;
        if (lineart)
            c.modes.push_back(Mode::LineArt);
        if (grey)
            c.modes.push_back(Mode::Grey);
        if (colour)
            c.modes.push_back(Mode::Colour);
    }
    if (findOption(h, SANE_NAME_SCAN_RESOLUTION, &d) > 0) {
        if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
            c.minDpi = int(d->type == SANE_TYPE_FIXED ? SANE_UNFIX(d->constraint.range->min) : d->constraint.range->min);
            c.maxDpi = int(d->type == SANE_TYPE_FIXED ? SANE_UNFIX(d->constraint.range->max) : d->constraint.range->max);
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list[0] > 0) {
            // The first and last entries are taken as the limits, which relies on ascending order:
            // {4, 75, 150, 300, 600} gives 75 and 600.
            const SANE_Word* w = d->constraint.word_list;
            c.minDpi = int(toMm(d, w[1]));
            c.maxDpi = int(toMm(d, w[w[0]]));
        }
    }
    // The largest bottom-right coordinate serves as the bed size. Without a range it stays 0,
    // which apply() reads as unknown.
    if (findOption(h, SANE_NAME_SCAN_BR_X, &d) > 0 && d->constraint_type == SANE_CONSTRAINT_RANGE)
        c.bedWidth = toMm(d, d->constraint.range->max);
    if (findOption(h, SANE_NAME_SCAN_BR_Y, &d) > 0 && d->constraint_type == SANE_CONSTRAINT_RANGE)
        c.bedHeight = toMm(d, d->constraint.range->max);
    return c;
}

Status Session::setOption(const std::string& name, const std::string& value)
{
    auto* h = static_cast<SANE_Handle>(m_handle);
    if (!h)
        return Status::NoDevice;
    const SANE_Option_Descriptor* d = nullptr;
    const int i = findOption(h, name.c_str(), &d);
    if (i < 0 || !SANE_OPTION_IS_SETTABLE(d->cap))
        return Status::Invalid;
    SANE_Status s = SANE_STATUS_INVAL;
    try {
        switch (d->type) {
        case SANE_TYPE_BOOL: {
            // These three spellings switch the option on; any other text, an empty one included,
            // switches it off.
            SANE_Word w = (value == "yes" || value == "1" || value == "true") ? SANE_TRUE : SANE_FALSE;
            s = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr);
            break;
        }
        case SANE_TYPE_INT: {
            SANE_Word w = SANE_Word(std::stol(value));
            s = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr);
            break;
        }
        case SANE_TYPE_FIXED: {
            // Stored in units of 1/65536: "210.5" becomes 13795328.
            SANE_Word w = SANE_FIX(std::stod(value));
            s = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr);
            break;
        }
        case SANE_TYPE_STRING: {
            // A backend may read the full d->size bytes, so the buffer is at least that long, and
            // longer when the value and its terminator need it. The zero fill supplies the
            // terminator.
            std::vector<char> buf(std::max<std::size_t>(std::size_t(d->size), value.size() + 1), '\0');
            std::memcpy(buf.data(), value.data(), value.size());
            s = sane_control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr);
            break;
        }
        default: break;
        }
    } catch (const std::exception&) {
        // stol and stod throw when the text starts with no number or the number is out of range;
        // that becomes a refused value instead of leaving the session as an exception.
        return Status::Invalid;
    }
    // No info word is requested above, so a value the backend rounds to its nearest step still
    // comes back as Good.
    return statusOf(s);
}

Status Session::readOption(const std::string& name, std::string& value)
{
    auto* h = static_cast<SANE_Handle>(m_handle);
    if (!h)
        return Status::NoDevice;
    const SANE_Option_Descriptor* d = nullptr;
    const int i = findOption(h, name.c_str(), &d);
    if (i < 0 || !SANE_OPTION_IS_ACTIVE(d->cap) || d->size <= 0 || d->type == SANE_TYPE_BUTTON ||
        d->type == SANE_TYPE_GROUP)
        return Status::Invalid;
    // Room for the whole option (arrays of words, strings of d->size bytes).
    std::vector<SANE_Word> buf(std::size_t(d->size) / sizeof(SANE_Word) + 1, 0);
    // A string option of 10 bytes got 10 / 4 + 1 = 3 words, so there is zeroed room past its end,
    // and a buffer of words is aligned for numeric options as well.
    if (const SANE_Status s = sane_control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr);
        s != SANE_STATUS_GOOD)
        return statusOf(s);
    switch (d->type) {
    case SANE_TYPE_BOOL: value = buf[0] ? "yes" : "no"; break;
    case SANE_TYPE_INT: value = std::to_string(buf[0]); break;
    case SANE_TYPE_FIXED: value = std::to_string(SANE_UNFIX(buf[0])); break;
    case SANE_TYPE_STRING: {
        const char* text = reinterpret_cast<const char*>(buf.data());
        // Bounded by the option's size, so a string that fills it without a terminator is still
        // read correctly.
        value.assign(text, strnlen(text, std::size_t(d->size)));
        break;
    }
    default: return Status::Invalid;
    }
    return Status::Good;
}

Status Session::apply(const Options& o)
{
    auto* h = static_cast<SANE_Handle>(m_handle);
    if (!h)
        return Status::NoDevice;
    const Capabilities caps = capabilities();
    // The source goes first, then mode, depth, resolution and area, because setting an earlier
    // option can change what the device allows for the later ones.
    if (!o.source.empty())
        if (Status s = setOption(SANE_NAME_SCAN_SOURCE, o.source); s != Status::Good)
            return s;
    // Which source is in force now (the device may have kept its own).
    m_feeder = false;
    const SANE_Option_Descriptor* d = nullptr;
    // Read back from the device, so that an empty o.source also gives the right answer. A device
    // without a source option leaves m_feeder false and scan() then stops after one page.
    if (int i = findOption(h, SANE_NAME_SCAN_SOURCE, &d); i > 0 && d->type == SANE_TYPE_STRING) {
        std::vector<char> buf(std::size_t(std::max<SANE_Int>(d->size, 1)), '\0');
        if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD)
            m_feeder = caps.feeder(std::string(buf.data()));
    }
    // Mode: the device's own name for it.
    if (findOption(h, SANE_NAME_SCAN_MODE, &d) > 0) {
        const auto modes = stringList(d);
        std::string chosen;
        bool depthOne = false;
        for (const auto& m : modes) {
            const bool isLine = containsNoCase(m, "lineart") || containsNoCase(m, "binary");
            const bool isGrey = containsNoCase(m, "gray") || containsNoCase(m, "grey");
            const bool isColour = containsNoCase(m, "color") || containsNoCase(m, "colour");
            if ((o.mode == Mode::LineArt && isLine) || (o.mode == Mode::Grey && isGrey) ||
                (o.mode == Mode::Colour && isColour)) {
                chosen = m;
                break;
            }
        }
        // No line-art mode by name: take the grey one and ask for depth 1 below.
        if (chosen.empty() && o.mode == Mode::LineArt)
            for (const auto& m : modes)
                if (containsNoCase(m, "gray") || containsNoCase(m, "grey")) {
                    chosen = m;
                    depthOne = true;
                    break;
                }
        if (chosen.empty())
            return Status::Invalid;
        if (Status s = setOption(SANE_NAME_SCAN_MODE, chosen); s != Status::Good)
            return s;
        // Depth 8 undoes a depth of 1 left by an earlier line-art pass, and a refusal of it is
        // ignored. A refused depth 1 is an error, since the pass would deliver grey bytes where
        // line art was asked for.
        if (findOption(h, SANE_NAME_BIT_DEPTH, nullptr) > 0) {
            const Status s = setOption(SANE_NAME_BIT_DEPTH, depthOne ? "1" : "8");
            if (depthOne && s != Status::Good)
                return s;
        }
    }
    if (findOption(h, SANE_NAME_SCAN_RESOLUTION, nullptr) > 0)
        if (Status s = setOption(SANE_NAME_SCAN_RESOLUTION, std::to_string(o.dpi)); s != Status::Good)
            return s;
    // Left 10 and width 100 give a right edge of 110. Width 0 takes the bed, say 215.9, and 0 when
    // the bed size is unknown.
    const double right = o.width > 0 ? o.left + o.width : (caps.bedWidth > 0 ? caps.bedWidth : 0);
    const double bottom = o.height > 0 ? o.top + o.height : (caps.bedHeight > 0 ? caps.bedHeight : 0);
    // An area that passes the bed by more than 0.01 mm is refused, not cut down; the margin
    // absorbs rounding in sums and fixed-point limits.
    if ((caps.bedWidth > 0 && right > caps.bedWidth + 0.01) || (caps.bedHeight > 0 && bottom > caps.bedHeight + 0.01))
        return Status::Invalid;
    const std::pair<const char*, double> area[] = {
        {SANE_NAME_SCAN_TL_X, o.left}, {SANE_NAME_SCAN_TL_Y, o.top}, {SANE_NAME_SCAN_BR_X, right}, {SANE_NAME_SCAN_BR_Y, bottom}};
    // The top-left corner is sent even when it is 0, or an offset from an earlier pass would stay
    // in force. A bottom-right value of 0 means unknown and is skipped, leaving the device's own.
    for (const auto& [name, mm] : area)
        if (findOption(h, name, nullptr) > 0 && (mm > 0 || name == std::string(SANE_NAME_SCAN_TL_X) ||
                                                 name == std::string(SANE_NAME_SCAN_TL_Y)))
            if (Status s = setOption(name, std::to_string(mm)); s != Status::Good)
                return s;
    return Status::Good;
}

void Session::cancel()
{
    // Set before sane_cancel, so a read that returns because of the cancel finds the flag already
    // up. scan() clears it on entry, so a cancel counts only for a scan under way.
    m_cancelled = true;
    if (m_handle)
        sane_cancel(static_cast<SANE_Handle>(m_handle));
}

Status Session::readPage(Page& page, const std::vector<int>& readers)
{
    auto* h = static_cast<SANE_Handle>(m_handle);
    SANE_Parameters p{};
    if (SANE_Status s = sane_get_parameters(h, &p); s != SANE_STATUS_GOOD)
        return statusOf(s);
    // Takes one-frame grey at depth 1, 8 or 16 and RGB at 8 or 16. p.lines is not tested, because
    // SANE gives -1 when the height is not known in advance.
    if (!p.last_frame || (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB) ||
        (p.depth != 1 && p.depth != 8 && p.depth != 16) || (p.format == SANE_FRAME_RGB && p.depth == 1) ||
        p.pixels_per_line <= 0 || p.bytes_per_line <= 0)
        return Status::Unsupported;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> buf(64 * 1024);
    // A backend whose reader thread fills a pipe ends that thread with an asynchronous cancel
    // from the read that takes the page's last bytes. Landing while the thread still frees its
    // buffers, it leaves the allocator locked and the next pass hangs; so the last byte of a
    // page of known size is read only once the threads the pass started have ended or wait.
    const std::size_t expected = p.lines > 0 ? std::size_t(p.lines) * std::size_t(p.bytes_per_line) : 0;
    // With an unknown height or no new threads there is nothing to hold back for, and reads run at
    // full buffer size.
    bool holdLast = expected > 0 && !readers.empty();
    for (;;) {
        if (m_cancelled)
            return Status::Cancelled;
        std::size_t want = buf.size();
        if (holdLast) {
            // With 100000 bytes expected and full reads, the first asks for 65536 and the second
            // for 34463, leaving one byte. The next turn waits for the readers, drops the hold and
            // reads that byte with a full-size request.
            const std::size_t left = expected > raw.size() ? expected - raw.size() : 0;
            if (left > 1) {
                want = std::min(want, left - 1);
            } else {
                awaitEnd(readers);
                holdLast = false;
            }
        }
        SANE_Int n = 0;
        const SANE_Status s = sane_read(h, buf.data(), SANE_Int(want), &n);
        if (s == SANE_STATUS_EOF)
            break;
        if (s != SANE_STATUS_GOOD)
            return statusOf(s);
        try {
            // A read may deliver fewer bytes than asked for, so n, not want, tells how much of the
            // buffer is valid.
            raw.insert(raw.end(), buf.begin(), buf.begin() + n);
        } catch (const std::bad_alloc&) {
            return Status::NoMemory;
        }
    }
    const std::size_t bpl = std::size_t(p.bytes_per_line);
    // Height comes from the bytes received, not from p.lines, which covers pages of unknown
    // length. An incomplete last line is dropped: 250 bytes at 100 per line make 2 lines.
    const int lines = int(raw.size() / bpl);
    if (lines <= 0)
        return Status::IoError;
    page.width = p.pixels_per_line;
    page.height = lines;
    // 16-bit samples are reduced to 8 below, so grey at depth 16 also becomes an 8-bit page.
    page.bits = p.format == SANE_FRAME_RGB ? 24 : p.depth == 1 ? 1 : 8;
    // Rounds each row up to 4 bytes: 2480 pixels at 1 bit need 310 bytes and get 312, 5 pixels at
    // 24 bits need 15 and get 16. The 64-bit product keeps wide rows from overflowing.
    page.stride = std::size_t((int64_t(page.width) * page.bits + 31) / 32 * 4);
    try {
        page.rows.assign(page.stride * std::size_t(lines), 0);
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
    const int sampleBytes = p.depth == 16 ? 2 : 1;
    for (int y = 0; y < lines; ++y) {
        const uint8_t* in = raw.data() + bpl * std::size_t(y);
        uint8_t* out = page.rows.data() + page.stride * std::size_t(y);
        if (page.bits == 1) {
            const std::size_t n = std::size_t((page.width + 7) / 8);
            std::memcpy(out, in, n);
            // Clears the unused low bits of the last byte, which would otherwise show as black. At
            // width 13 two bytes are copied and 0xFF << 3 keeps the upper 5 bits of the second.
            if (page.width % 8)
                out[n - 1] &= uint8_t(0xFF << (8 - page.width % 8));
        } else if (page.bits == 8) {
            // 16-bit samples are in the host's byte order: keep the high byte.
            for (int x = 0; x < page.width; ++x)
                out[x] = sampleBytes == 2 ? in[2 * x + 1] : in[x];
        } else {
            for (int x = 0; x < page.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // SANE sends red, green, blue; 2 - c turns that into blue, green, red. For
                    // pixel 1, red, at 16 bits: at is 6, and in[7] goes to out[5].
                    const std::size_t at = (std::size_t(x) * 3 + std::size_t(c)) * std::size_t(sampleBytes);
                    out[3 * x + (2 - c)] = sampleBytes == 2 ? in[at + 1] : in[at];
                }
        }
    }
    return Status::Good;
}

Status Session::scan(const std::function<bool(Page&&)>& onPage)
{
    auto* h = static_cast<SANE_Handle>(m_handle);
    if (!h)
        return Status::NoDevice;
    m_cancelled = false;
    int pages = 0;
    Status result = Status::Good;
    for (;;) {
        if (m_cancelled) {
            result = Status::Cancelled;
            break;
        }
        // Must be taken before sane_start, or the backend's reader thread would be among the old
        // ones and never be waited for.
        const std::vector<int> before = threadIds();
        const SANE_Status s = sane_start(h);
        // An empty feeder after at least one page is the normal end and keeps Good; at the first
        // page it falls through and is reported as NoDocs.
        if (s == SANE_STATUS_NO_DOCS && pages > 0)
            break;
        if (s != SANE_STATUS_GOOD) {
            // A cancel may surface as some other SANE status, so the flag decides what the caller
            // sees.
            result = m_cancelled ? Status::Cancelled : statusOf(s);
            break;
        }
        Page page;
        const std::vector<int> readers = startedSince(before);
        const Status r = readPage(page, readers);
        if (r != Status::Good) {
            result = m_cancelled ? Status::Cancelled : r;
            // A pass that failed early leaves the backend's reader thread at work, to be ended by
            // sane_cancel's asynchronous cancel (as above): it must first finish or block on its
            // pipe.
            if (!m_cancelled)
                awaitEnd(readers);
            break;
        }
        ++pages;
        // onPage comes first in the test, so the last or only page is delivered too. The page is
        // moved out, and the next turn starts with a new one.
        if (!onPage(std::move(page)) || !m_feeder)
            break;
    }
    // SANE needs this after the last frame as well as after a failure, to end the pass and leave
    // the handle ready for another sane_start. Each way out of the loop leads here.
    sane_cancel(h);
    return result;
}

} // namespace kv::scan
