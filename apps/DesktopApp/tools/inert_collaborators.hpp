#pragma once
// Collaborators that reach nothing on the machine, for views and services run without the application around them.

#include "platform/auto_start_backend.hpp"
#include "services/command_service.hpp"

namespace sopora::testing {

// Power actions that only pretend: a countdown shown with these never ends in a real one.
class InertCommands : public CommandService {
public:
    using CommandService::CommandService;
    QCoro::Task<bool> executeShutdown() override { co_return false; }
    QCoro::Task<bool> executeRestart() override { co_return false; }
    QCoro::Task<bool> executeSleep() override { co_return false; }
};

// Start at log-on that finds no entry and adds none.
class InertAutoStartBackend : public platform::AutoStartBackend {
public:
    bool isPackagedInstallation(const QString&) const override { return false; }
    QCoro::Task<bool> guiEntryExists() override { co_return false; }
    QCoro::Task<bool> addGuiEntry(const QString&) override { co_return false; }
    QCoro::Task<bool> removeGuiEntry() override { co_return false; }
    QCoro::Task<void> removeOldGuiEntries() override { co_return; }
    QCoro::Task<bool> serverTaskExists() override { co_return false; }
    QCoro::Task<platform::ServerTaskOutcome> createServerTask(QString, int) override { co_return {}; }
    QCoro::Task<bool> removeServerTask(std::optional<platform::FirewallRule>) override { co_return false; }
    QCoro::Task<std::optional<platform::FirewallRule>> moveFirewallRule(QString, platform::FirewallRule, int) override {
        co_return std::nullopt;
    }
};

}  // namespace sopora::testing
