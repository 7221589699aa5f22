/*
 * Builds a server inside the test process and runs its io context on a second thread. Construction
 * goes in a fixed order: configuration file, log file, server, port, start, thread, then a wait
 * for the line that tells it is listening. Tests then follow the server through the text of its
 * log and console files, polled until a wanted string shows up, or hand it work through the io
 * context.
 */
#include "support/in_process_server.hpp"

#include "sopora/protocol/server_files.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <future>
#include <stdexcept>

namespace sopora::server::test {

ServerOptions fastOptions() {
    return ServerOptions{
        .firstReadTimeout = std::chrono::milliseconds(5000),
        .writeTimeout = std::chrono::milliseconds(5000),
        .heartbeatPeriod = std::chrono::milliseconds(1000),
        .sendBufferBytes = 0,
        .configCheckPeriod = std::chrono::milliseconds(100),
        // This machine's wake check would add a line at a moment of its own to every log the tests count.
        .wakeLine = nullptr,
    };
}

namespace {

protocol::power::PowerCommandSet withPause(std::chrono::milliseconds pause) {
    auto set = protocol::power::kLinuxCommands;
    set.sleep.pause = pause;
    return set;
}

}  // namespace

InProcessServer::InProcessServer(ServerOptions options, std::chrono::milliseconds sleepPause, const std::string& config)
    : consolePath_(environment_.root() / "console.txt"),
      console_(std::fopen(consolePath_.c_str(), "w")),
      errors_(std::fopen((environment_.root() / "errors.txt").c_str(), "w")),
      logger_(console_, errors_),
      commandSet_(withPause(sleepPause)),
      commands_(starter_, logger_, commandSet_) {
    // The file has to be in place before the server is created and started below.
    if (!config.empty()) {
        writeFile(environment_.programData() / "Sopora" / std::string(protocol::kConfigFileName), config);
    }
    logger_.openLogFile();
    server_.emplace(io_, logger_, commands_, options);
    // Set before Start() is spawned; the system then picks a free port, which port() reports.
    server_->Port = 0;  // an ephemeral port
    asio::co_spawn(io_, server_->Start(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    if (!waitForLog("Waiting for connections...\n", std::chrono::seconds(5))) {
        throw std::runtime_error("in-process server did not start listening");
    }
}

// The io thread must have ended before the server is destroyed, since its handlers may still be
// using it. The server goes before io_, and the two files close last because the logger was given
// them.
InProcessServer::~InProcessServer() {
    io_.stop();
    thread_.join();
    server_.reset();
    std::fclose(console_);
    std::fclose(errors_);
}

std::string InProcessServer::logText() const {
    return readFile(environment_.programData() / "Sopora" / std::string(protocol::kLogFileName));
}

std::filesystem::path InProcessServer::configPath() const {
    return environment_.programData() / "Sopora" / std::string(protocol::kConfigFileName);
}

std::string InProcessServer::consoleText() const {
    return readFile(consolePath_);
}

bool InProcessServer::waitForLog(const std::string& needle, std::chrono::milliseconds timeout,
                                 std::size_t count) const {
    // The whole log is read again on each try, so lines written before the call count too.
    return waitUntil([&] { return countOccurrences(logText(), needle) >= count; }, timeout);
}

bool InProcessServer::waitForConsole(const std::string& needle, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return consoleText().find(needle) != std::string::npos; }, timeout);
}

void InProcessServer::runOnServerThread(const std::function<void()>& action) {
    std::promise<void> done;
    // Capturing by reference is sound because this function does not return until the action has
    // run. Calling it from the server's own thread would wait forever, as that thread is the one
    // that runs the posted work.
    asio::post(io_, [&] {
        action();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace sopora::server::test
