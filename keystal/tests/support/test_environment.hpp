#pragma once
// Test helpers shared by keystal's and the application's tests: user folders in a temporary place, scoped
// environment variables, a temporary preference store, recording of logger output and running a coroutine
// to completion with a deadline.

#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace keystal::testing {

// Sets PROGRAMDATA, HOME and XDG_CONFIG_HOME to sub-folders of `root` (created here).
void pointUserFoldersAt(const QString& root);

// Sets or unsets one environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray _name;
    std::optional<QByteArray> _previous;
};

// A preference store in its own temporary INI file.
class TempPreferenceStore {
public:
    TempPreferenceStore();
    std::shared_ptr<PreferenceStore> store() const { return _store; }
    PreferenceStore& operator*() const { return *_store; }
    PreferenceStore* operator->() const { return _store.get(); }
    QString path() const { return _dir.filePath(QStringLiteral("preferences.ini")); }

private:
    QTemporaryDir _dir;
    std::shared_ptr<PreferenceStore> _store;
};

// Collects every record a logger emits, in order. Without a logger it records the process-wide default sink,
// which also catches loggers created later (during registration, for instance).
class LogRecorder {
public:
    LogRecorder();
    explicit LogRecorder(LoggerService& logger);
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    const std::vector<LogRecord>& records() const { return _records->items; }
    QStringList messages() const;
    // Records whose message starts with `prefix`.
    std::vector<LogRecord> startingWith(const QString& prefix) const;
    void clear() { _records->items.clear(); }

private:
    struct Store {
        std::vector<LogRecord> items;
    };
    LoggerService* _logger = nullptr;
    std::shared_ptr<Store> _records;
};

// Processes events until `condition` holds or the deadline passes; returns whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(5));

// A witness that timers have had their turns: runs the event loop until a timer of `interval` has fired `count`
// times. A timer of the same interval started before it has fired at least count - 1 times by then, however
// slow the machine, so a test can then assert what such a timer did not do. False when the deadline passed first.
bool waitForTicks(std::chrono::milliseconds interval, int count,
                  std::chrono::milliseconds deadline = std::chrono::seconds(30));

namespace detail {
template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <>
struct TaskOutcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
}  // namespace detail

class TaskTimedOut : public std::runtime_error {
public:
    TaskTimedOut() : std::runtime_error("the task did not finish before the deadline") {}
};

// Runs `task` on the event loop until it finishes; rethrows its exception; throws TaskTimedOut after `deadline`.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::drive<T>(std::move(task), outcome);
    if (!waitUntil([&outcome] { return outcome->done; }, deadline)) {
        throw TaskTimedOut();
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

}  // namespace keystal::testing
