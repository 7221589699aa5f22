/*
 * Test support that keeps the machine's own state out of the tests and makes asynchronous work
 * observable. Environment variables are redirected, preferences live in a temporary folder, log
 * records are captured through a sink, and waiting runs the Qt event loop until a condition holds
 * or a deadline passes. ScopedEnv and LogRecorder undo their change on destruction, whereas
 * pointUserFoldersAt leaves its variables set.
 */
#include "test_environment.hpp"

#include <QTimer>

namespace keystal::testing {

void pointUserFoldersAt(const QString& root) {
    const struct {
        const char* name;
        const char* folder;
    } kFolders[] = {{"PROGRAMDATA", "programdata"}, {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}};
    for (const auto& f : kFolders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(f.folder);
        QDir().mkpath(path);
        // In the system's own separators, as the system sets them (Windows programs such as `cmd` take a slash
        // for the start of a switch).
        qputenv(f.name, QFile::encodeName(QDir::toNativeSeparators(path)));
    }
}

// Without a value the variable is unset for the scope. _previous stays empty if the variable did
// not exist, which lets the destructor tell that from one set to an empty string.
ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value) : _name(name) {
    if (qEnvironmentVariableIsSet(name)) {
        _previous = qgetenv(name);
    }
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (_previous) {
        qputenv(_name.constData(), *_previous);
    } else {
        qunsetenv(_name.constData());
    }
}

TempPreferenceStore::TempPreferenceStore() {
    if (!_dir.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for the preference store");
    }
    _store = PreferenceStore::openFile(path());
}

LogRecorder::LogRecorder() : _records(std::make_shared<Store>()) {
    // The lambda shares ownership of the records, so a sink that outlives the recorder still
    // writes to live memory.
    LoggerService::setDefaultSink([records = _records](const LogRecord& record) { records->items.push_back(record); });
}

LogRecorder::LogRecorder(LoggerService& logger) : _logger(&logger), _records(std::make_shared<Store>()) {
    _logger->setSink([records = _records](const LogRecord& record) { records->items.push_back(record); });
}

LogRecorder::~LogRecorder() {
    // Clears the sink instead of bringing back an earlier one, so recorders on the same target do
    // not nest. An attached logger must outlive its recorder.
    if (_logger != nullptr) {
        _logger->setSink({});
    } else {
        LoggerService::setDefaultSink({});
    }
}

QStringList LogRecorder::messages() const {
    QStringList list;
    for (const LogRecord& record : _records->items) {
        list.append(record.message);
    }
    return list;
}

std::vector<LogRecord> LogRecorder::startingWith(const QString& prefix) const {
    std::vector<LogRecord> found;
    for (const LogRecord& record : _records->items) {
        if (record.message.startsWith(prefix)) {
            found.push_back(record);
        }
    }
    return found;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline);
    // Something must wake the blocking wait below even when nothing else happens, so the deadline is seen.
    QTimer tick;
    tick.start(10);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // deadline of zero.
    while (!condition()) {
        if (timer.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets the event loop run for a number of timer periods: 10 ms and a count of 5 take about 50 ms.
// The deadline must be longer than that product, or the result is false.
bool waitForTicks(std::chrono::milliseconds interval, int count, std::chrono::milliseconds deadline) {
    QTimer heartbeat;
    int ticks = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&ticks] { ++ticks; });
    // Qt's default coarse timer may be off by up to 5 percent.
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.start(interval);
    return waitUntil([&] { return ticks >= count; }, deadline);
}

}  // namespace keystal::testing
