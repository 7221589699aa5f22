#pragma once
// Resets the process-wide state of the desktop app (service registry, Bootstrap, ErrorHandler's logger) when a
// test ends, so that each test starts from an empty registry.

#include <gtest/gtest.h>

namespace sopora::testing {

class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override;
};

void resetDesktopState();

}  // namespace sopora::testing
