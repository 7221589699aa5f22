#include "desktop_test_support.hpp"

#include "core/bootstrap.hpp"
#include "core/error/error_handler.hpp"
#include "keystal/di/service_registry.hpp"

namespace sopora::testing {

void RegistryTest::TearDown() {
    resetDesktopState();
}

void resetDesktopState() {
    ErrorHandler::instance().setLogger(nullptr);
    Bootstrap::dispose();
    keystal::ServiceRegistry::instance().reset();
}

}  // namespace sopora::testing
