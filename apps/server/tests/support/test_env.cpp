/*
 * Gives tests a private folder and environment, plus helpers for waiting on, reading and checking
 * output. Constructors change process-wide state and destructors put it back, so overrides of the
 * same variable must be undone in reverse order. The log helper builds on the line splitter and
 * reports malformed lines as test failures.
 */
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sopora::server::test {

TempDir::TempDir() {
    auto pattern = (std::filesystem::temp_directory_path() / "sopora-server-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards pattern holds the name of the created
    // directory.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        // Copied before setenv, which may invalidate getenv's pointer; an empty previous_ means
        // the variable was unset.
        previous_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// dir_ is declared first, so it exists before the overrides use its path and is removed only after
// they are restored.
IsolatedEnvironment::IsolatedEnvironment()
    : programData_("PROGRAMDATA", (dir_.path() / "programdata").string()),
      home_("HOME", (dir_.path() / "home").string()),
      xdg_("XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").string()) {
    std::filesystem::create_directories(programData());
    std::filesystem::create_directories(home());
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last check catches a condition that came true just before the deadline.
            return condition();
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

std::vector<std::string> logMessages(const std::string& logText) {
    static const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");
    std::vector<std::string> result;
    for (const auto& line : lines(logText)) {
        EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
        // The timestamp takes 10 + 1 + 8 + 1 = 20 characters, spaces included.
        result.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return result;
}

std::size_t countOccurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace sopora::server::test
