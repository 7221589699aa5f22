#pragma once
// Ports for the tests' servers. A test that listens itself takes port 0 and reads the port back. A program that
// must be told its port before it starts (a configuration file, a preference) gets a leased one: free on both
// address families when handed out, from below the range the system hands out for outgoing connections (so no
// phone connection of a test running beside it can take it in the meantime), and held for the rest of this
// process (an abstract socket named after it), so no other test program on this machine is handed the same port
// while this one runs. What remains (a program of another kind taking it) shows as a failure to listen, and a
// test that can tell retries with a new lease.

#include <cstdint>

namespace sopora::testing {

// A leased loopback port, as above. Throws std::runtime_error when none can be found: the test fails, it never goes
// on with a port it could not check.
std::uint16_t leasePort();

}  // namespace sopora::testing
