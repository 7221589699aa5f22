// Linked into every test program as an object file (a static library would drop it): before the first test, the
// whole process is behind a program fence, so even a program started by mistake can reach no real one.
#include "sopora/testing/program_fence.hpp"

#include <gtest/gtest.h>

namespace sopora::testing {
namespace {

class ProcessFence : public ::testing::Environment {
public:
    void SetUp() override { fenceThisProcess(); }
};

[[maybe_unused]] const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new ProcessFence);  // gtest owns it

}  // namespace
}  // namespace sopora::testing
