/*
 * Keeps a list of start requests under one mutex, so a test can look at them while another thread
 * is still adding to it. A request for a program marked missing returns an error and leaves no
 * entry; other requests are stamped with the time, stored and announced to waiting threads.
 * Readers get copies, which later requests cannot change.
 */
#include "support/fake_process_starter.hpp"

namespace sopora::server::test {

std::error_code FakeProcessStarter::start(std::string_view program, std::span<const std::string_view> arguments) {
    std::lock_guard lock(mutex_);
    if (missing_.contains(program)) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    StartedProgram started{{std::string(program)}, std::chrono::steady_clock::now()};
    for (const auto argument : arguments) {
        started.argv.emplace_back(argument);
    }
    calls_.push_back(std::move(started));
    changed_.notify_all();
    return {};
}

void FakeProcessStarter::makeMissing(std::string program) {
    std::lock_guard lock(mutex_);
    missing_.insert(std::move(program));
}

std::vector<StartedProgram> FakeProcessStarter::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::vector<std::string>> FakeProcessStarter::argvs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> result;
    for (const auto& call : calls_) {
        result.push_back(call.argv);
    }
    return result;
}

bool FakeProcessStarter::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so calls recorded earlier count, and a count of 0
    // returns at once.
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

}  // namespace sopora::server::test
