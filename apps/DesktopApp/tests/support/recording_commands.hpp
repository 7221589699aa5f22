#pragma once
// A command service that starts nothing: it only records which power action it was asked for.

#include "services/command_service.hpp"

#include <QStringList>

namespace sopora::testing {

class RecordingCommands : public CommandService {
public:
    using CommandService::CommandService;
    QCoro::Task<bool> executeShutdown() override {
        calls << "shutdown";
        co_return true;
    }
    QCoro::Task<bool> executeRestart() override {
        calls << "restart";
        co_return true;
    }
    QCoro::Task<bool> executeSleep() override {
        calls << "sleep";
        co_return true;
    }
    QStringList calls;
};

}  // namespace sopora::testing
