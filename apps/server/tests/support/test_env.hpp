#pragma once
// Temporary folders and environment overrides for tests: every test points PROGRAMDATA, HOME and
// XDG_CONFIG_HOME at a folder of its own and never touches the real ones.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sopora::server::test {

using namespace std::chrono_literals;

// A fresh directory under the system's temp folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// PROGRAMDATA, HOME and XDG_CONFIG_HOME inside one temporary folder.
class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path programData() const { return dir_.path() / "programdata"; }
    std::filesystem::path home() const { return dir_.path() / "home"; }

private:
    TempDir dir_;
    ScopedEnv programData_;
    ScopedEnv home_;
    ScopedEnv xdg_;
};

// Polls the condition until it holds or the timeout passes; true when it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
std::vector<std::string> lines(const std::string& text);
// The messages of a log text without their timestamps, after checking every line carries one.
std::vector<std::string> logMessages(const std::string& logText);
std::size_t countOccurrences(const std::string& text, const std::string& needle);

}  // namespace sopora::server::test
