#pragma once
// Resets the process-wide state of the desktop app (service registry, Bootstrap, ErrorHandler's logger) when a
// test ends, so that each test starts from an empty registry. While it runs, programs are only recorded: the
// services it builds (power commands, auto-start) must never start a real one.

#include "fake_process_runner.hpp"

#include <gtest/gtest.h>

namespace sopora::testing {

class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override;

    FakeProcessRunner programs;
    platform::ScopedProcessRunner programsInstalled{programs};
};

void resetDesktopState();

// A loopback TCP port nobody listens on right now.
int freeTcpPort();

}  // namespace sopora::testing
