#pragma once
// Scanners, in place of TWAIN: the devices SANE offers, their options (line art, grey, colour;
// resolution; scan area; Flatbed, ADF and a duplex source where the device has one), the page
// loop until the feeder runs out of documents, cancelling, and SANE's statuses as the suite's
// scan codes.
//
// Semantics callers rely on:
// - SANE is started on first use and ended when the last Session is gone; every call is made on
//   the caller's thread. cancel() may be called from another thread (SANE allows sane_cancel at
//   any time); the running read then ends with Status::Cancelled.
// - Pages come out in the pixel-block convention of the suite: top-down rows padded to 4 bytes;
//   1 bit per pixel most significant bit first with 1 black (SANE's own line-art sense), 8-bit grey
//   with 0 black, or 24-bit blue-green-red.
// - Line art is the device's "Lineart" mode, or grey at depth 1 where the device has no such mode.
// - A flatbed source gives one page per scan; a feeder source (a source name with "ADF", "Feeder"
//   or "Duplex") gives pages until SANE reports no documents. Running out after at least one page
//   ends the loop normally; no document at the first page is Status::NoDocs.
// - Which devices exist is SANE's business: tests point SANE_CONFIG_DIR at a folder whose
//   dll.conf names only the "test" backend.

#include <functional>
#include <string>
#include <vector>

namespace kv::scan {

enum class Status {
    Good,
    Cancelled,
    NoDevice,     // no scanner, or the named one is not there
    NoDocs,       // the feeder is empty (or no paper on a sheet-fed device)
    Jammed,
    Busy,         // the device is in use elsewhere
    CoverOpen,
    IoError,
    NoMemory,
    Invalid,      // an option value or area the device refuses
    AccessDenied,
    Unsupported,  // a frame format the suite does not take (three-pass colour, odd depths)
};

const char* statusName(Status s);

// The scan codes of the card program's scan call (and the messages the callers show for them):
// -31 memory (1202), -32 busy or refused (1204), -33 area or option refused (1205), -34 jammed
// (1201), -35 no documents (1203), -36 cover open or no device (1201), -37 I/O or other failure
// (1206); 0 for Good and 1 for Cancelled.
int scanCode(Status s);

struct Device {
    std::string name;   // the SANE device name ("test:0")
    std::string vendor;
    std::string model;
    std::string type;
};

enum class Mode { LineArt, Grey, Colour };

struct Options {
    std::string source; // empty: the device's current source
    Mode mode = Mode::LineArt;
    int dpi = 400;
    // Scan area in millimetres from the top left; width or height 0 takes the whole bed.
    double left = 0, top = 0, width = 0, height = 0;
};

struct Capabilities {
    std::vector<std::string> sources;
    std::vector<Mode> modes;
    int minDpi = 0, maxDpi = 0;
    double bedWidth = 0, bedHeight = 0; // millimetres
    bool feeder(const std::string& source) const;
    bool duplex(const std::string& source) const;
};

struct Page {
    int width = 0;
    int height = 0;
    int bits = 1;
    int dpi = 0;
    std::size_t stride = 0;
    std::vector<uint8_t> rows;
};

// The devices SANE offers; NoDevice when there is none.
Status devices(std::vector<Device>& out);

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the named device, or the first one when name is empty.
    Status open(const std::string& name = {});
    void close();
    bool isOpen() const;
    const std::string& deviceName() const { return m_name; }

    Capabilities capabilities();
    // Sets source, mode, resolution and area (the area is clamped to the bed).
    Status apply(const Options& options);
    // Sets any other option by its SANE name, as its text form ("yes", "42", "Grid").
    Status setOption(const std::string& name, const std::string& value);
    // Reads an active option by its SANE name in the same text form ("yes"/"no" for a boolean,
    // the first value of an array); sensors (read-only options such as "scan" or "copy") too.
    // Invalid for an option the device does not have or that is inactive now.
    Status readOption(const std::string& name, std::string& value);

    // Scans the pages of the source: onPage gets each page in order and returns false to stop.
    // Good when at least one page came and the source ran dry (or the flatbed page was read).
    Status scan(const std::function<bool(Page&&)>& onPage);
    // Ends a running scan from any thread.
    void cancel();

private:
    Status readPage(Page& page, const std::vector<int>& readers);
    void* m_handle = nullptr;
    std::string m_name;
    bool m_feeder = false;
    volatile bool m_cancelled = false;
};

} // namespace kv::scan
