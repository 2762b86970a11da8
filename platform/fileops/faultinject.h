#pragma once
// A fault injector for tests of operations that must leave user files intact when the disk
// fails them half-way. Armed, it makes the n-th write, rename or file copy done through this
// module (whole-file copies, moves, replacements, atomic writes, trash moves, the shell file
// operation) fail with a chosen errno, exactly as the system call would have.
//
// Not for production use: nothing in the suite arms it. Disarmed it costs one relaxed atomic load
// per call. One injector at a time per process; it counts calls of every thread.

namespace kv::fileops::testing {

enum class FaultPoint {
    Write,  // one write(2) of file data (a large copy may write several times)
    Rename, // one rename(2) / renameat2(2) that puts a file or folder in place
    Copy,   // the start of one regular-file copy (before its data moves)
};

class FaultInjector {
public:
    // The nth (1-based) call at point fails with errorCode; the calls after it succeed again.
    FaultInjector(FaultPoint point, int nth, int errorCode);
    ~FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    // Calls seen at the point so far (including the failed one).
    int calls() const;
    bool fired() const;
};

// Calls at point while no injector is armed are not counted; a test that wants to know how many
// faults an operation can meet arms an injector with nth = 0 (never fires) and reads calls().

} // namespace kv::fileops::testing
