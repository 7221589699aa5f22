#pragma once
// A start-at-log-on backend that only counts: the first successful server start turns start at log-on on,
// and tests read how many entries it "added".

#include "platform/auto_start_backend.hpp"

namespace sopora::testing {

class CountingAutoStartBackend : public platform::AutoStartBackend {
public:
    bool isPackagedInstallation(const QString&) const override { return false; }
    QCoro::Task<bool> guiEntryExists() override { co_return entries > 0; }
    QCoro::Task<bool> addGuiEntry(const QString&) override {
        ++entries;
        co_return true;
    }
    QCoro::Task<bool> removeGuiEntry() override { co_return false; }
    QCoro::Task<void> removeOldGuiEntries() override { co_return; }
    QCoro::Task<bool> serverTaskExists() override { co_return false; }
    QCoro::Task<platform::ServerTaskOutcome> createServerTask(QString, int) override { co_return {}; }
    QCoro::Task<bool> removeServerTask(std::optional<platform::FirewallRule>) override { co_return false; }
    QCoro::Task<std::optional<platform::FirewallRule>> moveFirewallRule(QString, platform::FirewallRule, int) override {
        co_return std::nullopt;
    }

    int entries = 0;
};

}  // namespace sopora::testing
