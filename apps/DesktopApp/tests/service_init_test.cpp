// The services whose init only announces them: each logs one line, at success level, under its own name as tag,
// and nothing else. One case per service; each builds its service with whatever that service needs.

#include "fake_network.hpp"
#include "keystal/services/logger_service.hpp"
#include "services/command_service.hpp"
#include "services/network_info_service.hpp"
#include "services/theme_service.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using keystal::testing::runTask;

// One parameter of the suite: the expected name, and a function that builds and starts the
// service. The function owns everything it builds, so each case can set up different collaborators
// behind one signature.
struct InitCase {
    const char* service;  // its tag, and the name its line gives it
    // Builds the service on `logger` and runs its init.
    std::function<void(keystal::LoggerService& logger)> initialise;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InitCase. Without it a failing parameter would be printed as raw bytes instead of the service's
// name.
void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.service;
}

class ServiceInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(ServiceInit, LogsOneSuccessLineUnderItsOwnName) {
    const InitCase& c = GetParam();
    keystal::LoggerService logger;
    // Attached before the service is built, so a line logged by a constructor would count against
    // the single expected one as well.
    keystal::testing::LogRecorder recorder{logger};
    c.initialise(logger);
    // Fatal, because the next step indexes the first record, which does not exist when nothing was
    // logged. The joined messages show which lines were there instead.
    ASSERT_EQ(recorder.records().size(), 1u) << recorder.messages().join('\n').toStdString();
    const auto& line = recorder.records()[0];
    // For "VpnService" the expected text is "✅ VpnService initialized".
    EXPECT_EQ(line.message, QStringLiteral("✅ %1 initialized").arg(QLatin1String(c.service)));
    EXPECT_EQ(line.tag, QLatin1String(c.service));
    EXPECT_EQ(line.level, keystal::LogLevel::success);
}

INSTANTIATE_TEST_SUITE_P(AnnouncingServices, ServiceInit,
                         ::testing::Values(InitCase{"ThemeService",
                                                    [](keystal::LoggerService& logger) {
                                                        // Declared ahead of the service that receives a
                                                        // reference to its store, so it is destroyed after
                                                        // it.
                                                        keystal::testing::TempPreferenceStore prefs;
                                                        sopora::ThemeService service{logger, *prefs};
                                                        runTask(service.init());
                                                    }},
                                           InitCase{"VpnService",
                                                    [](keystal::LoggerService& logger) {
                                                        sopora::testing::FakeNetworkInterfaces interfaces;
                                                        sopora::VpnService service{logger};
                                                        runTask(service.init());
                                                    }},
                                           InitCase{"NetworkInfoService",
                                                    [](keystal::LoggerService& logger) {
                                                        sopora::testing::FakeNetworkInterfaces interfaces;
                                                        sopora::testing::FakeNetworkQueries queries;
                                                        // Only constructed, never initialised: its own init
                                                        // would add a second line to the same logger and
                                                        // break the count of one.
                                                        sopora::VpnService vpn{logger};
                                                        sopora::NetworkInfoService service{logger, vpn};
                                                        runTask(service.init());
                                                    }},
                                           InitCase{"CommandService",
                                                    [](keystal::LoggerService& logger) {
                                                        sopora::CommandService service{logger};
                                                        runTask(service.init());
                                                    }}),
                         [](const ::testing::TestParamInfo<InitCase>& info) {
                             // Becomes the last part of the test's name, so it must be unique
                             // within the suite and hold only characters GoogleTest accepts there.
                             return std::string(info.param.service);
                         });

}  // namespace
