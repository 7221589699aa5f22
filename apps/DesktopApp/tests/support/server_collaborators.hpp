#pragma once
// What the server service needs besides its four services, as a fresh installation has it: every phone may switch
// the PC off, no test mode, no wait before a power action. Their settings live in a store of their own. For the
// standalone side, which an embedded test never reaches: a process table where no server runs, a start-at-log-on
// backend that only counts, and the settings and auto-start services on top of them.

#include "core/app_mode_service.hpp"
#include "counting_auto_start_backend.hpp"
#include "platform/server_process_backend.hpp"
#include "services/auto_start_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/settings_service.hpp"
#include "services/supervised_server_host.hpp"
#include "test_environment.hpp"

namespace sopora::testing {

// No standalone server runs, and it keeps no log file.
class NoStandaloneServer : public platform::ServerProcessBackend {
public:
    QCoro::Task<bool> isServerRunning() override { co_return false; }
    QCoro::Task<std::optional<LogRead>> readLogFrom(QString, qint64) override { co_return std::nullopt; }
};

struct ServerCollaborators {
    ServerCollaborators(keystal::LoggerService& logger, CommandService& commands)
        : security(logger, *prefs),
          powerGate(logger, commands, *prefs),
          appMode(logger),
          autoStart(logger, appMode, *prefs, autoStartBackend),
          settings(logger, *prefs, appMode, security) {}

    // What a standalone start needs, from the services below or from the test's own.
    StandaloneStartDependencies standalone() { return standalone(autoStart, settings); }
    static StandaloneStartDependencies standalone(AutoStartService& autoStart, SettingsService& settings) {
        return {.autoStart = autoStart, .settings = [&settings]() -> SettingsService& { return settings; }};
    }

    keystal::testing::TempPreferenceStore prefs;
    SecurityService security;
    PowerGate powerGate;
    NoStandaloneServer processTable;
    CountingAutoStartBackend autoStartBackend;
    AppModeService appMode;
    AutoStartService autoStart;
    SettingsService settings;
};

}  // namespace sopora::testing
