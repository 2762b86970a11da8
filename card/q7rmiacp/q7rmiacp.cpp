/*
 * Answers postal lookups through four C calls that share one process-wide state behind a mutex.
 * propen loads the index, or reuses the one in memory, and hands out a number for a handle that
 * co-owns it. The two lookups find that handle, turn code page 932 text into UTF-8, query the
 * index and write bytes back. prpn_kj also keeps a position in the handle, so repeated calls walk
 * through one address list.
 */
#include "card/q7rmiacp/q7rmiacp.h"

#include "card/q7rmiacp/postalindex.h"
#include "platform/base/log.h"
#include "platform/text/text.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Co-owns its index, so a handle keeps working on the index it was opened with after propen has
// loaded another path.
struct Handle {
    std::shared_ptr<const q7rmiacp::PostalIndex> index;
    // Empty means no list is running, so the next valid code starts one.
    std::string code;                 // the code of the running address list
    std::vector<std::string> pending; // its addresses
    std::size_t next = 0;
};

// The mutex guards the other fields and the contents of each handle.
struct State {
    std::mutex mutex;
    std::filesystem::path file;
    std::filesystem::path loadedFile;
    std::shared_ptr<const q7rmiacp::PostalIndex> loaded; // kept between opens: the dialog opens per lookup
    std::map<int32_t, Handle> handles;
    int32_t nextHandle = 1;
};

State& state()
{
    static State s;
    return s;
}

// Copies text and a NUL into buffer when both fit in room bytes.
bool put(char*& buffer, std::size_t& room, const std::string& text)
{
    // The extra byte is the NUL. A seven-digit code takes 8 bytes, so 1024 bytes hold 128 codes.
    if (text.size() + 1 > room)
        return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    // Both parameters are references: moving them on lets the next call write right behind this
    // NUL.
    buffer += text.size() + 1;
    room -= text.size() + 1;
    return true;
}

} // namespace

void q7rmiacp::setPostalIndexPath(const std::filesystem::path& file)
{
    std::lock_guard lock(state().mutex);
    // Takes effect at the next propen; handles already open keep their index.
    state().file = file;
}

std::filesystem::path q7rmiacp::postalIndexPath()
{
    std::lock_guard lock(state().mutex);
    return state().file.empty() ? q7rmiacp::defaultPostalIndexPath() : state().file;
}

extern "C" int32_t propen(void)
{
    try {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Repeats the choice of postalIndexPath instead of calling it, because that function locks
        // the same non-recursive mutex.
        std::filesystem::path file = s.file.empty() ? q7rmiacp::defaultPostalIndexPath() : s.file;
        // Compares paths, not file contents. A failed open returns before either field changes, so
        // the earlier index stays usable for its own path.
        if (!s.loaded || s.loadedFile != file) {
            auto idx = q7rmiacp::PostalIndex::open(file);
            if (!idx) {
                kv::log::warning("q7rmiacp", "postal dictionary not opened: " + idx.error().message);
                return -1;
            }
            s.loaded = std::make_shared<const q7rmiacp::PostalIndex>(std::move(*idx));
            s.loadedFile = file;
        }
        int32_t h = s.nextHandle++;
        if (s.nextHandle <= 0)
            s.nextHandle = 1;
        s.handles[h] = Handle{s.loaded, {}, {}, 0};
        return h;
    } catch (...) {
        return -1;
    }
}

extern "C" int32_t prkj_pn(int32_t handle, const char* address, char* buffer)
{
    try {
        if (address == nullptr || buffer == nullptr)
            return -1;
        std::shared_ptr<const q7rmiacp::PostalIndex> idx;
        {
            std::lock_guard lock(state().mutex);
            auto it = state().handles.find(handle);
            if (it == state().handles.end())
                return -1;
            // Copying the pointer lets the search run without the lock, even if the handle is
            // closed meanwhile.
            idx = it->second.index;
        }
        auto text = kv::text::fromCp932(kv::text::untilNul(std::string_view(address, std::strlen(address))));
        if (!text)
            return -1;
        int32_t n = 0;
        std::size_t room = kPrBufferSize;
        for (const auto& code : idx->codesForAddress(*text)) {
            // Codes that no longer fit are neither written nor counted.
            if (!put(buffer, room, code))
                break;
            ++n;
        }
        return n;
    } catch (...) {
        return -1;
    }
}

extern "C" int32_t prpn_kj(int32_t handle, char* code, char* buffer)
{
    try {
        if (code == nullptr || buffer == nullptr)
            return -1;
        // Held for the whole call, since the handle's list and position change below.
        std::lock_guard lock(state().mutex);
        auto it = state().handles.find(handle);
        if (it == state().handles.end())
            return -1;
        Handle& h = it->second;
        std::size_t len = std::strlen(code);
        auto text = kv::text::fromCp932(std::string_view(code, len));
        std::string digits = text ? q7rmiacp::normalizeCode(*text) : std::string();
        if (digits.empty()) {
            // Text that is no code ends the running list and gives 0, leaving code and buffer
            // untouched.
            h.code.clear();
            return 0;
        }
        // The digits are never longer than the code they came from.
        std::memcpy(code, digits.c_str(), digits.size() + 1);
        // Compares digits, so "100-0001" and its rewritten form "1000001" continue one list. For a
        // code with two addresses the calls give 1, 1, 0, then the first address again.
        if (digits != h.code) {
            h.code = digits;
            h.pending = h.index->addressesForCode(digits);
            h.next = 0;
        }
        while (h.next < h.pending.size()) {
            // Moves on before converting, so an address without a code page 932 form is passed
            // over once and not retried.
            const std::string& address = h.pending[h.next++];
            auto bytes = kv::text::cutToCp932Bytes(address, kPrBufferSize - 1);
            auto cp932 = bytes ? kv::text::toCp932(*bytes) : kv::Expected<std::string>(kv::fail(0));
            if (!cp932) {
                kv::log::warning("q7rmiacp", "address of " + digits + " has no code page 932 form: " + address);
                continue;
            }
            std::memcpy(buffer, cp932->data(), cp932->size());
            buffer[cp932->size()] = '\0';
            return 1;
        }
        h.code.clear(); // the list is done; asking again starts it over
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" int32_t prclose(int32_t handle)
{
    std::lock_guard lock(state().mutex);
    // Drops only the handle's share; the state still holds the loaded index for the next propen.
    return state().handles.erase(handle) == 1 ? 0 : -1;
}
