#pragma once
// Carries out the power actions the embedded server accepts: starts the operating system's own programs for
// shutdown, restart and the sleep sequence. The phone has been answered before any of this runs, so failures
// only reach the developer log and the result.

#include "sopora/protocol/power_commands.hpp"

#include <QCoro/QCoroTask>
#include <QString>

namespace keystal {
class LoggerService;
}

namespace sopora {

class CommandService {
public:
    // `commands` are the command lines to start; the running OS's set unless a test picks another.
    explicit CommandService(keystal::LoggerService& logger,
                            const protocol::power::PowerCommandSet& commands = protocol::power::nativeCommands());
    virtual ~CommandService() = default;

    virtual QCoro::Task<void> init();

    // True when the program was started (detached); false, with an error line, when it could not be.
    virtual QCoro::Task<bool> executeShutdown();
    virtual QCoro::Task<bool> executeRestart();
    // True when the whole sleep sequence ran; a step that cannot start ends it and makes the result false.
    virtual QCoro::Task<bool> executeSleep();

    // Starts the action without waiting for it; its failures reach the log as above.
    void startAction(protocol::PowerAction action);

protected:
    // Suspend (detached), the pause, the hibernation switch run to its end (where the OS has one), then the
    // lock (detached). Throws at the first program that cannot start. The design's name: it runs the running
    // OS's sleep sequence on every OS.
    QCoro::Task<void> _windowsSleep();

private:
    QCoro::Task<bool> _startSingle(const protocol::power::CommandLine& line, QString announcement,
                                   QString failurePrefix);

    keystal::LoggerService& _logger;
    protocol::power::PowerCommandSet _commands;
};

}  // namespace sopora
