#include "desktop_test_support.hpp"

#include "app/bootstrap.hpp"
#include "core/error/error_handler.hpp"
#include "keystal/di/service_registry.hpp"

#include <QTcpServer>

namespace sopora::testing {

void RegistryTest::TearDown() {
    resetDesktopState();
}

void resetDesktopState() {
    ErrorHandler::instance().setLogger(nullptr);
    Bootstrap::dispose();
    keystal::ServiceRegistry::instance().reset();
}

int freeTcpPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

}  // namespace sopora::testing
