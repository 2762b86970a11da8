#pragma once
// Local servers that tests start (SMTP sinks and the like): a free port on 127.0.0.1 and a check
// that something accepts on it.

namespace kv::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (bound, read back, released).
int freeLoopbackPort();

// True when a connection to 127.0.0.1:port is accepted.
bool acceptsOnLoopback(int port);

} // namespace kv::testing
