// Linked into every server test executable: before any test runs, PROGRAMDATA, HOME and XDG_CONFIG_HOME point
// into a temporary folder, so no test can read or write the real ones even by accident. Tests that care
// about these variables set their own on top.
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace sopora::server::test {
namespace {

class IsolatedProcessEnvironment : public ::testing::Environment {
public:
    void SetUp() override { environment_ = std::make_unique<IsolatedEnvironment>(); }
    void TearDown() override { environment_.reset(); }

private:
    std::unique_ptr<IsolatedEnvironment> environment_;
};

[[maybe_unused]] const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new IsolatedProcessEnvironment);  // gtest owns it

}  // namespace
}  // namespace sopora::server::test
