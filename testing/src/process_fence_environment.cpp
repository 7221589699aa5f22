// Linked into every test program as an object file (a static library would drop it): before main(), the whole
// process is behind a program fence, so even a program started by mistake, or by code that runs before the first
// test, can reach no real one; and a test that starts a program through it without expecting it fails.
#include "sopora/testing/program_fence.hpp"

namespace sopora::testing {
namespace {

[[maybe_unused]] const bool kFenced = [] {
    fenceThisProcess();
    installProcessFenceChecks();
    return true;
}();

}  // namespace
}  // namespace sopora::testing
