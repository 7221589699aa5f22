/*
 * Turns a power action into launched processes. startAction picks the matching coroutine and lets
 * it run detached; shutdown and restart share _startSingle, while sleep goes through the steps of
 * _windowsSleep. An exception from a launch is caught in _startSingle or executeSleep, logged as
 * an error and turned into false. The coroutines read _commands and _logger through the object, so
 * the service must outlive a sleep sequence that is still in its pause.
 */
#include "services/command_service.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/process_runner.hpp"

#include <QCoro/QCoroTimer>
#include <QStringList>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("CommandService");

// The length is passed along because a string_view need not end in a zero byte.
QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList argumentList(const protocol::power::CommandLine& line) {
    QStringList arguments;
    arguments.reserve(static_cast<qsizetype>(line.arguments.size()));
    for (const std::string_view argument : line.arguments) {
        arguments.append(toQString(argument));
    }
    return arguments;
}

// Starts the program without waiting for it (core's startDetached runs a coroutine instead).
void launchProgram(const protocol::power::CommandLine& line) {
    platform::ProcessRunner::current().startDetached(toQString(line.program), argumentList(line));
}

}  // namespace

CommandService::CommandService(keystal::LoggerService& logger, const protocol::power::PowerCommandSet& commands)
    : _logger(logger), _commands(commands) {}

QCoro::Task<void> CommandService::init() {
    _logger.log(QStringLiteral("✅ CommandService initialized"), kTag, keystal::LogLevel::success);
    co_return;
}

QCoro::Task<bool> CommandService::executeShutdown() {
    return _startSingle(_commands.shutdown, QStringLiteral("⏻ Executing SHUTDOWN"),
                        QStringLiteral("❌ Error executing shutdown: "));
}

QCoro::Task<bool> CommandService::executeRestart() {
    return _startSingle(_commands.restart, QStringLiteral("🔄 Executing RESTART"),
                        QStringLiteral("❌ Error executing restart: "));
}

QCoro::Task<bool> CommandService::executeSleep() {
    _logger.log(QStringLiteral("😴 Executing SLEEP"), kTag, keystal::LogLevel::warning);
    QString failure;
    try {
        // Awaited inside the try, so an exception from a late step, even one after the pause,
        // still ends in the error line and false.
        co_await _windowsSleep();
        co_return true;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("❌ Error executing sleep: ") + failure, kTag, keystal::LogLevel::error);
    co_return false;
}

QCoro::Task<void> CommandService::_windowsSleep() {
    // A reference into the member, not a copy: it is read again after each suspension point below.
    const protocol::power::SleepSequence& sleep = _commands.sleep;
    launchProgram(sleep.suspend);
    // On a machine that did suspend, the pause ends only after it woke up again.
    co_await QCoro::sleepFor(sleep.pause);
    if (sleep.hibernateOff) {
        // Only its end matters: the lock must come after it, whatever it answered.
        co_await platform::ProcessRunner::current().run(toQString(sleep.hibernateOff->program),
                                                        argumentList(*sleep.hibernateOff));
    }
    launchProgram(sleep.lock);
}

// The two texts are taken by value so that the coroutine's frame owns them. `line` stays a
// reference, which holds because the callers pass members of _commands.
QCoro::Task<bool> CommandService::_startSingle(const protocol::power::CommandLine& line, QString announcement,
                                               QString failurePrefix) {
    _logger.log(announcement, kTag, keystal::LogLevel::warning);
    try {
        launchProgram(line);
        co_return true;
    } catch (...) {
        _logger.log(failurePrefix + keystal::errorText(std::current_exception()), kTag, keystal::LogLevel::error);
    }
    co_return false;
}

void CommandService::startAction(protocol::PowerAction action) {
    // There is no default branch: a value outside these three starts nothing and logs nothing.
    switch (action) {
        case protocol::PowerAction::shutdown:
            startDetached(executeShutdown());
            return;
        case protocol::PowerAction::restart:
            startDetached(executeRestart());
            return;
        case protocol::PowerAction::sleep:
            startDetached(executeSleep());
            return;
    }
}

}  // namespace sopora
