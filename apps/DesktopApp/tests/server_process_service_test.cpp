// The supervisor of the standalone server with a fake process table and a recording process runner: what the
// user sees in the on-screen log and the status in each situation, how the server's lines are turned into
// on-screen lines, the Windows command lines, and the read position in the log file. No program is started.

#include "services/server_process_service.hpp"

#include "core/detached.hpp"
#include "desktop_test_support.hpp"
#include "fake_host_system.hpp"
#include "keystal/services/logger_service.hpp"
#include "platform/linux/linux_server_process.hpp"
#include "platform/windows/windows_server_process.hpp"
#include "test_environment.hpp"

#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::ServerStatus;
using sopora::platform::ServerProcessBackend;
using sopora::testing::FakeChildProcess;
using sopora::testing::FakeProcessRunner;
using namespace std::chrono_literals;

namespace {

// Runs the server supervisor with a process table that answers from a flag and a runner that
// records programs instead of starting them, while the log files are real ones in a temporary
// folder. A server the supervisor started is followed through its child process output; one that
// was already running is adopted and followed by polling its log file and the table. Both ways end
// in the same two signals, which the fixture collects in lines and statuses and the tests clear
// between steps. The last tests go below the supervisor, to the log readers, the log path rule and
// the Windows command lines.
sopora::platform::ProcessResult printed(const QByteArray& output, int exitCode = 0) {
    sopora::platform::ProcessResult result;
    result.exitCode = exitCode;
    result.standardOutput = output;
    return result;
}

// The default mode empties an existing file first, which is how tests replace a log by a shorter
// one; Append continues it as a running server would. The file is closed on return, so the bytes
// are there for the next poll. A failed ASSERT leaves this helper only, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QFile file(path);
    ASSERT_TRUE(file.open(mode)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened reads as empty, the same as one that was emptied.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process table answers what the test says; the log file is read for real from the last position.
class ScriptedTable : public sopora::platform::LinuxServerProcess {
public:
    // The name given to the base class plays no part, because the question that would use it is
    // overridden below; what is inherited for real is the reading of the log file.
    ScriptedTable() : LinuxServerProcess(QStringLiteral("unused")) {}
    QCoro::Task<bool> isServerRunning() override {
        ++asked;
        if (failure) {
            // Thrown inside the coroutine, so it reaches the supervisor where it awaits the
            // answer, as a failed query would.
            throw std::runtime_error("tasklist is missing");
        }
        // Read anew at each question, so a test ends or starts the outside server by flipping the
        // flag, even between two polls.
        co_return running;
    }
    bool running = false;
    bool failure = false;
    int asked = 0;
};

// Opens the protected parts of the service to the tests: the timers, so that waits stay short, and
// whether the log file is being polled.
class Supervisor : public sopora::ServerProcessService {
public:
    using ServerProcessService::_lastLogPosition;
    using ServerProcessService::ServerProcessService;

    // Called straight after construction, before anything is followed. At 50 ms a poll comes round
    // many times within the two seconds the tests wait, and the 200 ms grace time passes well
    // before the wait for the kill runs out.
    void shortenTimers() {
        _logPollInterval = 50ms;
        _stopConnectTimeout = 500ms;
        _stopRequestLinger = 10ms;
        _terminateGrace = 200ms;
    }
    bool monitoring() const { return _isMonitoring(); }
};

class ServerProcessServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A start first looks for the executable, so the file has to exist; its content is never
        // run.
        writeFile(serverPath, "#!/bin/sh\n");
        supervisor = std::make_unique<Supervisor>(logger, serverPath, logPath, *table);
        supervisor->shortenTimers();
        // Keeps the message alone, so the expected lines need no times.
        QObject::connect(supervisor.get(), &sopora::ServerProcessService::logStream,
                         [this](const sopora::LogEntryPtr& entry) { lines << entry->message(); });
        // Records each publication, including a repeated one, so a status sent twice appears
        // twice.
        QObject::connect(supervisor.get(), &sopora::ServerProcessService::statusStream,
                         [this](ServerStatus status) { statuses.push_back(status); });
    }

    // Starts a (fake) child and forgets the lines so far.
    FakeChildProcess& startChild() {
        // Needs table->running to be false: with a server already in the table the start would
        // adopt it and make no child. The previous child has to be finished as well, since a start
        // while running changes nothing.
        runTask(supervisor->startServer());
        EXPECT_EQ(supervisor->status(), ServerStatus::running);
        lines.clear();
        statuses.clear();
        return *programs.lastChild();
    }

    QTemporaryDir dir;
    // The paths are built from dir, which therefore has to be declared before them. The blank in
    // both names is kept on purpose in the checks: it must survive as part of one path.
    const QString serverPath = dir.filePath(QStringLiteral("Sopora Server"));
    const QString logPath = dir.filePath(QStringLiteral("Sopora Server.log"));
    keystal::LoggerService logger;
    // Records what goes to the logger, which is separate from the on-screen lines; some failures
    // appear in just one of the two.
    keystal::testing::LogRecorder console{logger};
    FakeProcessRunner programs;
    // Declared after the runner it installs, so it is destroyed first and never leaves a dead
    // runner installed.
    sopora::platform::ScopedProcessRunner programsInstalled{programs};
    std::unique_ptr<ScriptedTable> table = std::make_unique<ScriptedTable>();
    // Holds a reference to the table and is declared after it, so the table outlives it.
    std::unique_ptr<Supervisor> supervisor;
    QStringList lines;
    std::vector<ServerStatus> statuses;
};

TEST_F(ServerProcessServiceTest, StartsTheExecutableBesideTheAppWithThePortAndFollowsItsOutputAndEnd) {
    supervisor->setPort(9123);
    runTask(supervisor->startServer());

    ASSERT_EQ(programs.calls().size(), 1U);
    const FakeProcessRunner::Call& call = programs.calls().front();
    EXPECT_EQ(call.kind, FakeProcessRunner::Kind::start);
    EXPECT_EQ(call.program, serverPath);
    EXPECT_EQ(call.arguments, QStringList{"9123"});
    // The server runs in the folder of its executable, whatever folder the desktop was started
    // from.
    EXPECT_EQ(call.workingDirectory, dir.path());
    EXPECT_EQ(lines, (QStringList{"Starting server...", "Server started on port 9123"}));
    EXPECT_EQ(statuses, (std::vector{ServerStatus::starting, ServerStatus::running}));
    EXPECT_FALSE(supervisor->monitoring()) << "a server the desktop started is followed through its output only";

    FakeChildProcess& child = *programs.lastChild();
    child.emitOutput("2025/01/31 09:05:07 === Sopora Server ===\n");
    // Error output takes the same way to the screen as normal output, and a server error is also
    // written to the console log, which is checked at the end.
    child.emitError("❌ Server error: listen tcp :9123: bind: address already in use\n");
    child.finish(1);
    EXPECT_EQ(lines, (QStringList{"Starting server...", "Server started on port 9123", "=== Sopora Server ===",
                                  "❌ Server error: listen tcp :9123: bind: address already in use",
                                  "Server stopped (exit code: 1)"}));
    // A failing exit code still gives stopped, not error: the server had started, and the code is
    // told in the line.
    EXPECT_EQ(supervisor->status(), ServerStatus::stopped);
    EXPECT_EQ(console.startingWith("⚠️ Server: ❌ Server error:").size(), 1U);
}

// One server line is one on-screen line, however its bytes arrive; the timestamp and surrounding white space go.
TEST_F(ServerProcessServiceTest, TurnsTheServersOutputIntoOnScreenLines) {
    struct Case {
        const char* name;
        // Each chunk is one arrival of output, so the places where the text is cut are part of the
        // case.
        std::vector<QByteArray> chunks;
        QStringList expected;
    };
    // The split cases need the bytes to be held until the line feed. The second chunk of "split
    // line" ends inside a timestamp, which can be recognised and removed only once ":08 x" has
    // come; in "split character" three bytes from two chunks form one character, so decoding each
    // chunk alone would spoil it. A timestamp counts only at the start and with two-digit month
    // and day, and a line with nothing else in it is dropped.
    const std::vector<Case> cases{
        {"slashes", {"2025/01/31 09:05:07 [STATUS] Check from 192.168.1.20\n"}, {"[STATUS] Check from 192.168.1.20"}},
        {"dashes", {"2025-01-31 09:05:07 Listening on port 8081\n"}, {"Listening on port 8081"}},
        {"no timestamp", {"Waiting for connections...\n"}, {"Waiting for connections..."}},
        {"only a timestamp", {"2025/01/31 09:05:07\n", "2025/01/31 09:05:08   \n"}, {}},
        {"blank lines", {"\n  \n\t\n"}, {}},
        {"CRLF", {"2025/01/31 09:05:07 a\r\n2025/01/31 09:05:08 b\r\n"}, {"a", "b"}},
        {"split line",
         {"2025/01/31 09:05:07 [+] Device conn", "ected: 127.0.0.1 (app v2.2.0)\n2025/01/31 09:05", ":08 x\n"},
         {"[+] Device connected: 127.0.0.1 (app v2.2.0)", "x"}},
        {"split character", {"2025/01/31 09:05:07 \xE2\x9C", "\x85 ok\n"}, {"✅ ok"}},
        {"three lines at once", {"1\n2\n3\n"}, {"1", "2", "3"}},
        {"timestamp not at the start", {"x 2025/01/31 09:05:07 y\n"}, {"x 2025/01/31 09:05:07 y"}},
        {"short date", {"2025/1/31 09:05:07 z\n"}, {"2025/1/31 09:05:07 z"}},
        {"no space after the time", {"2025/01/31 09:05:07[?] w\n"}, {"[?] w"}},
        {"last line without LF, at the end", {"2025/01/31 09:05:07 bye"}, {"bye"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same supervisor starts a new child for each case, so an unfinished rest left over
        // from one case would show up in the next.
        FakeChildProcess& child = startChild();
        for (const QByteArray& chunk : c.chunks) {
            child.emitOutput(chunk);
        }
        // The end of the process passes on a line that still waits for its line feed, and does so
        // before the line about the exit code.
        child.finish(0);
        QStringList expected = c.expected;
        expected << "Server stopped (exit code: 0)";
        EXPECT_EQ(lines, expected);
    }
}

// A server that writes without line feeds is passed on in bounded pieces rather than held until its end; a piece
// ends between characters, never inside one.
TEST_F(ServerProcessServiceTest, AnEndlessLineIsPassedOnInBoundedPieces) {
    // Taken from the code under test, so the numbers below are all relative to it and hold if the
    // bound is changed to another even value.
    constexpr qsizetype bound = sopora::ServerOutputLines::kMaxPendingLine;
    FakeChildProcess& child = startChild();
    // Up to the bound, the last two bytes the start of a three-byte character.
    child.emitOutput(QByteArray(bound - 2, 'a') + "\xE2\x9C");
    EXPECT_TRUE(lines.isEmpty()) << "an unfinished line within the bound waits for its line feed";
    child.emitOutput("\x85" + QByteArray(bound, 'b'));
    // A piece takes at most the bound in bytes. The first stops after bound - 2 letters, because
    // the three-byte character would cross the limit; the second begins with that character and
    // takes bound - 3 of the letter b. Three of them stay pending.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString(bound - 2, QLatin1Char('a')));
    for (int i = 0; i < 50; ++i) {
        child.emitOutput(QByteArray(bound / 2, 'c'));
    }
    // Fifty halves are 25 times the bound, added to the three bytes still pending: 25 more pieces
    // after the first two, and again three bytes left over.
    EXPECT_EQ(lines.size(), 27);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("✅bbb")));
    child.emitOutput("d\n");
    child.finish(0);
    EXPECT_EQ(lines.value(lines.size() - 2).right(2), QStringLiteral("cd")) << "the rest ends at its line feed";
    qsizetype shown = 0;
    // Leaves out the last line, which is the supervisor's own report of the exit and not server
    // output.
    for (const QString& line : lines.mid(0, lines.size() - 1)) {
        shown += line.toUtf8().size();
    }
    // Counted in UTF-8 bytes, so the character adds 3. The line feed is not counted, and the final
    // 1 is the letter d.
    EXPECT_EQ(shown, bound - 2 + 3 + bound + 50 * (bound / 2) + 1) << "nothing lost, nothing doubled";
}

// One supervisor goes through all the situations in turn, so each step starts from the status, the
// port and the log file the step before left behind.
TEST_F(ServerProcessServiceTest, ReportsEachSituationAsTheUserSeesIt) {
    // Executable missing.
    QFile::remove(serverPath);
    runTask(supervisor->startServer());
    EXPECT_EQ(lines, (QStringList{"Starting server...", "Server not found at: " + serverPath}));
    EXPECT_EQ(supervisor->status(), ServerStatus::error);
    // The missing file is noticed before the runner is asked, so no start is even tried.
    EXPECT_TRUE(programs.calls().empty());

    // Stop with nothing running.
    lines.clear();
    runTask(supervisor->stopServer());
    EXPECT_EQ(lines, QStringList{"Server is not running"});
    // The stop also takes the supervisor out of the error status the failed start had left.
    EXPECT_EQ(supervisor->status(), ServerStatus::stopped);

    // A server that runs, whoever started it, is adopted: never a second one. Its log is shown at once.
    QTcpServer served;
    // A real listening port: the log line below names it, and the stop request later has something
    // to connect to.
    ASSERT_TRUE(served.listen(QHostAddress::LocalHost));
    writeFile(logPath, "2025/01/31 09:05:07 earlier run\n2025/01/31 09:05:08 Listening on port " +
                           QByteArray::number(served.serverPort()) + "\n");
    table->running = true;
    lines.clear();
    runTask(supervisor->startServer());
    EXPECT_EQ(lines.value(0), "Server already running externally");
    EXPECT_EQ(supervisor->status(), ServerStatus::running);
    EXPECT_TRUE(programs.calls().empty());
    EXPECT_TRUE(supervisor->monitoring());
    // The adoption is complete before the log has been read; the two old lines come with a poll,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 3; }, 2s));
    EXPECT_EQ(lines.mid(1),
              (QStringList{"earlier run", QStringLiteral("Listening on port %1").arg(served.serverPort())}));
    EXPECT_EQ(supervisor->listeningPort(), served.serverPort()) << "what its own line says";

    // A start while running changes nothing.
    lines.clear();
    runTask(supervisor->startServer());
    EXPECT_EQ(lines, QStringList{"Server is already running"});

    // A stop goes to the port the server serves, not to the one set for the next start, and completes once the
    // server has ended.
    supervisor->setPort(sopora::testing::freeTcpPort());
    // Plays the server's part: the connection that brings the stop request makes it vanish from
    // the process table, which is what the stop waits for.
    QObject::connect(&served, &QTcpServer::newConnection, [&] { table->running = false; });
    lines.clear();
    statuses.clear();
    runTask(supervisor->stopServer());
    EXPECT_EQ(lines, (QStringList{"Stopping server...", "Server stopped"}));
    EXPECT_EQ(statuses, (std::vector{ServerStatus::stopping, ServerStatus::stopped}));
    EXPECT_FALSE(supervisor->monitoring());
    // The port is forgotten together with its server, so that a later stop is not sent to a port
    // of the past.
    EXPECT_EQ(supervisor->listeningPort(), 0);

    // One that cannot be reached and still runs is reported, and followed on until it ends.
    served.close();
    // Without the old line about the listening port the supervisor cannot learn one from the log
    // and falls back to its own setting, which the message below then names.
    writeFile(logPath, "");
    table->running = true;
    runTask(supervisor->startServer());
    const int unreachable = supervisor->port();
    lines.clear();
    statuses.clear();
    runTask(supervisor->stopServer());
    EXPECT_EQ(lines, (QStringList{"Stopping server...",
                                  QStringLiteral("Server did not stop: it still serves port %1").arg(unreachable)}));
    // The status returns to running instead of staying at stopping, because the server is still
    // there.
    EXPECT_EQ(statuses, (std::vector{ServerStatus::stopping, ServerStatus::running}));
    EXPECT_EQ(console.startingWith("⚠️ Could not send stop command: ").size(), 1U);
    EXPECT_TRUE(supervisor->monitoring());
    // Nobody asks again after the failed stop; the polling that went on has to notice the end by
    // itself.
    table->running = false;
    ASSERT_TRUE(waitUntil([&] { return supervisor->status() == ServerStatus::stopped; }, 2s));
    EXPECT_EQ(lines.last(), "Server stopped: it is no longer running");
    EXPECT_FALSE(supervisor->monitoring());
}

TEST_F(ServerProcessServiceTest, AProcessTableThatCannotBeAskedCountsAsNotRunning) {
    table->failure = true;
    // The failure does not reach the caller: it becomes a plain "no", with a warning in the
    // console log and nothing on screen.
    EXPECT_FALSE(runTask(supervisor->checkServerStatus()));
    EXPECT_EQ(console.startingWith("⚠️ Error checking process: tasklist is missing").size(), 1U);
    EXPECT_EQ(supervisor->status(), ServerStatus::stopped);
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(ServerProcessServiceTest, InitDetectsARunningServerAndFollowsItsLogFile) {
    writeFile(logPath, "2025/01/31 09:05:07 Listening on port 8081\n");
    table->running = true;
    runTask(supervisor->init());
    EXPECT_EQ(lines.value(0), "Server detected as running");
    EXPECT_EQ(supervisor->status(), ServerStatus::running);
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 2; }, 2s));
    EXPECT_EQ(lines.last(), "Listening on port 8081");

    // Gone: the next check says so and the polling stops.
    table->running = false;
    // A direct check words the end as "Server is not running"; when a poll finds it, the line
    // reads "Server stopped: it is no longer running".
    EXPECT_FALSE(runTask(supervisor->checkServerStatus()));
    EXPECT_EQ(lines.last(), "Server is not running");
    EXPECT_FALSE(supervisor->monitoring());
}

TEST_F(ServerProcessServiceTest, AStopAsksTheOwnServerToEndAndKillsItOnlyWhenItDoesNot) {
    FakeChildProcess& child = startChild();
    bool stopped = false;
    // The coroutine reads its captures through the lambda object, so the lambda is a named local
    // that lives until both stops are done; a temporary would leave it with dangling references.
    auto stop = [&]() -> QCoro::Task<void> {
        co_await supervisor->stopServer();
        stopped = true;
    };
    // Started without waiting for it, because it finishes only after the child's end, and that is
    // reported by the test further down.
    sopora::startDetached(stop());
    ASSERT_TRUE(waitUntil([&] { return child.terminateRequests == 1; }));
    EXPECT_EQ(lines, (QStringList{"Stopping server...", "Server stopped"}));
    EXPECT_FALSE(stopped) << "the stop completes once the server has ended";
    // Output that arrives after the request to end is still shown, so the server's parting words
    // are not lost.
    child.emitOutput("2025/01/31 09:05:07 Received shutdown signal, stopping server...\n");
    child.finish(0);
    ASSERT_TRUE(waitUntil([&] { return stopped; }));
    EXPECT_EQ(child.killRequests, 0);
    EXPECT_EQ(lines, (QStringList{"Stopping server...", "Server stopped",
                                  "Received shutdown signal, stopping server...", "Server stopped (exit code: 0)"}));
    // Stopped appears twice: the stop publishes it, and so does the end of the child.
    EXPECT_EQ(statuses, (std::vector{ServerStatus::stopping, ServerStatus::stopped, ServerStatus::stopped}));

    // One that ignores the request is killed after the grace time.
    FakeChildProcess& stubborn = startChild();
    // Set after startChild(), which would otherwise find a running server and adopt it.
    table->running = true;  // the process table sees it too; the stop must not send a request instead
    stopped = false;
    sopora::startDetached(stop());
    // The request to end comes first and is made once; the kill follows when the shortened grace
    // time has passed without an end.
    ASSERT_TRUE(waitUntil([&] { return stubborn.killRequests == 1; }, 2s));
    EXPECT_EQ(stubborn.terminateRequests, 1);
    stubborn.finish(-1);
    ASSERT_TRUE(waitUntil([&] { return stopped; }));
    EXPECT_EQ(lines.last(), "Server stopped (exit code: -1)");
}

TEST_F(ServerProcessServiceTest, DisposeNeitherStopsTheServerNorPublishesAnythingLater) {
    FakeChildProcess& child = startChild();
    // Becomes null if the object is destroyed, which makes its lifetime visible after the service
    // is gone.
    QPointer<FakeChildProcess> alive(&child);
    runTask(supervisor->dispose());
    EXPECT_EQ(child.terminateRequests, 0);
    EXPECT_EQ(child.killRequests, 0);
    // The child is still connected to the outside world after dispose, so its output and its end
    // are both played here to show that neither is passed on.
    child.emitOutput("2025/01/31 09:05:07 late\n");
    child.finish(0);
    supervisor.reset();
    EXPECT_FALSE(alive.isNull()) << "destroying the process object would end the server";
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(statuses.empty());
}

TEST_F(ServerProcessServiceTest, DestroyingTheServiceLeavesItsServerRunning) {
    FakeChildProcess& child = startChild();
    QPointer<FakeChildProcess> alive(&child);
    // Destroyed without dispose() this time: the destructor alone has to leave the child
    // untouched.
    supervisor.reset();
    EXPECT_FALSE(alive.isNull());
    EXPECT_EQ(alive->terminateRequests + alive->killRequests, 0);
}

TEST_F(ServerProcessServiceTest, ALatePollAfterDisposePublishesNothing) {
    writeFile(logPath, "");
    table->running = true;
    runTask(supervisor->init());
    runTask(supervisor->dispose());
    // Removes the line about the detected server, so that whatever is found at the end was
    // published after dispose.
    lines.clear();
    // A second supervisor polling the same file at the same pace shows the line: the first had its turns too.
    ScriptedTable otherTable;
    otherTable.running = true;
    // Declared after its table, which it refers to and which therefore outlives it.
    Supervisor witness(logger, serverPath, logPath, otherTable);
    witness.shortenTimers();
    QStringList witnessed;
    QObject::connect(&witness, &sopora::ServerProcessService::logStream,
                     [&](const sopora::LogEntryPtr& entry) { witnessed << entry->message(); });
    runTask(witness.init());
    writeFile(logPath, "2025/01/31 09:05:07 after dispose\n", QIODevice::Append);
    ASSERT_TRUE(waitUntil([&] { return witnessed.contains("after dispose"); }, 5s));
    EXPECT_TRUE(lines.isEmpty());
    // The list of witnessed lines is declared last and so destroyed first; disposing of the
    // witness stops its publishing before that.
    runTask(witness.dispose());
}

// The read position: only new lines are shown, a line still being written waits, and a file that became shorter
// (emptied by the user's clear or by another program, or replaced) is read again from its beginning.
TEST_F(ServerProcessServiceTest, LogFilePollingShowsEveryNewLineOnce) {
    writeFile(logPath, "2025/01/31 09:05:07 one\n");
    table->running = true;
    runTask(supervisor->init());
    ASSERT_TRUE(waitUntil([&] { return lines.contains("one"); }, 2s));

    // The second line is cut off after "thr". It must be neither shown nor counted as read, or the
    // rest would arrive later as a line of its own.
    writeFile(logPath, "2025/01/31 09:05:08 two\n2025/01/31 09:05:09 thr", QIODevice::Append);
    ASSERT_TRUE(waitUntil([&] { return lines.contains("two"); }, 2s));
    writeFile(logPath, "ee\n", QIODevice::Append);
    ASSERT_TRUE(waitUntil([&] { return lines.contains("three"); }, 2s));

    // The user's clear empties the file; what the server writes afterwards shows.
    supervisor->clearLogs();
    // Read straight after the call, so clearing has to empty the file before it returns.
    EXPECT_EQ(readFile(logPath), QByteArray());
    writeFile(logPath, "2025/01/31 09:05:10 four\n", QIODevice::Append);
    ASSERT_TRUE(waitUntil([&] { return lines.contains("four"); }, 2s));

    // Replaced by a shorter file from elsewhere.
    writeFile(logPath, "2025/01/31 09:05:11 5\n");
    // The read position stands at 25 bytes after "four" and the new file has 22, which is how the
    // replacement is noticed; hence the one-letter message.
    ASSERT_TRUE(waitUntil([&] { return lines.contains("5"); }, 2s));
    // One more line shows that later polls came and went; none of them repeated a line.
    writeFile(logPath, "2025/01/31 09:05:12 6\n", QIODevice::Append);
    ASSERT_TRUE(waitUntil([&] { return lines.contains("6"); }, 2s));
    // The exact list proves both halves of the rule: nothing is missing, and neither a repeated
    // line nor the fragment "thr" is in it.
    EXPECT_EQ(lines, (QStringList{"Server detected as running", "one", "two", "three", "four", "5", "6"}));
}

TEST(LinuxServerLogReader, ReadsFromThePositionUpToTheLastCompleteLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath("log");
    sopora::platform::LinuxServerProcess reader(QStringLiteral("unused"));
    // No value means the file could not be read, which differs from an empty text, the answer when
    // there is nothing new.
    EXPECT_FALSE(runTask(reader.readLogFrom(path, 0)).has_value()) << "no file yet";

    writeFile(path, "ab\ncd");
    auto read = runTask(reader.readLogFrom(path, 0));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->text, "ab\n");
    // The position stops behind the last line feed, so "cd" is read again once its line is
    // complete.
    EXPECT_EQ(read->position, 3);
    writeFile(path, "\nü\n", QIODevice::Append);
    read = runTask(reader.readLogFrom(path, read->position));
    EXPECT_EQ(read->text, "cd\nü\n");
    // Positions count bytes: 3 from before, 3 for "cd" with its line feed, 2 for the umlaut and 1
    // for the last line feed. Counting characters would give 8 and start the next read inside old
    // text.
    EXPECT_EQ(read->position, 9);
    read = runTask(reader.readLogFrom(path, 9));
    EXPECT_EQ(read->text, "");
    EXPECT_EQ(read->position, 9);
    writeFile(path, "x\n");
    read = runTask(reader.readLogFrom(path, 9));
    EXPECT_EQ(read->text, "x\n");
    // The file has 2 bytes and the position was 9, so reading starts over at 0 and the position
    // follows the new file.
    EXPECT_EQ(read->position, 2);
}

// The desktop looks where the server writes: never beside the executable, where there is no log.
TEST(ServerLogFilePath, FollowsTheServersRule) {
    struct Case {
        const char* name;
        const sopora::platform::PathConventions& conventions;
        std::optional<QString> programData;
        std::optional<QString> home;
        std::optional<QString> userProfile;
        QString expected;
    };
    // A PROGRAMDATA that is set and not empty wins, even on Linux. Otherwise the home folder
    // counts: HOME under the Linux conventions, USERPROFILE under the Windows ones. The last case
    // has just the variable of the other system, which is not used, and the result is an empty
    // path.
    const std::vector<Case> cases{
        {"PROGRAMDATA", sopora::platform::linuxConventions(), "/pd", "/home/u", std::nullopt,
         "/pd/Sopora/Sopora Server.log"},
        {"empty PROGRAMDATA", sopora::platform::linuxConventions(), "", "/home/u", std::nullopt,
         "/home/u/.sopora/Sopora Server.log"},
        {"Windows profile", sopora::platform::windowsConventions(), std::nullopt, "/home/u", "/profile",
         "/profile/.sopora/Sopora Server.log"},
        {"nowhere", sopora::platform::linuxConventions(), std::nullopt, std::nullopt, "/profile", ""},
    };
    // A copy, because the expected path is rewritten below in a Windows build.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // The server's folders are joined in the separator of the system it was built for.
        c.expected.replace(QStringLiteral("/.sopora/"), QStringLiteral("\\.sopora\\"))
            .replace(QStringLiteral("/Sopora/"), QStringLiteral("\\Sopora\\"));
#endif
        // The executable has a folder of its own that appears in none of the expected paths.
        sopora::testing::FakeHostSystem host(QStringLiteral("/opt/sopora/sopora_desktop"), c.conventions);
        host.setEnvironmentVariable("PROGRAMDATA", c.programData);
        host.setEnvironmentVariable("HOME", c.home);
        host.setEnvironmentVariable("USERPROFILE", c.userProfile);
        EXPECT_EQ(sopora::platform::serverLogFilePath(host), c.expected);
    }
}

// Windows asks tasklist and cmd; their command lines are checked argument by argument.
class WindowsServerProcessTest : public ::testing::Test {
protected:
    FakeProcessRunner programs;
    sopora::platform::ScopedProcessRunner programsInstalled{programs};
    sopora::platform::WindowsServerProcess windows;
};

TEST_F(WindowsServerProcessTest, AsksTasklistForTheImageName) {
    // Both answers have exit code 0, so the decision has to come from the printed text: a row with
    // the image name means running, the notice does not.
    programs.queueResult("tasklist", printed("\"Sopora Server.exe\",\"4312\",\"Console\",\"1\",\"9,120 K\""));
    programs.queueResult("tasklist", printed("INFO: No tasks are running which match the specified criteria."));
    EXPECT_TRUE(runTask(windows.isServerRunning()));
    EXPECT_FALSE(runTask(windows.isServerRunning()));
    const auto calls = programs.callsOf("tasklist");
    ASSERT_EQ(calls.size(), 2U);
    // The filter is a single argument although it contains blanks; split up, it would no longer be
    // one condition. Without a header row, what remains is the matching processes or the notice.
    EXPECT_EQ(calls[0].arguments, (QStringList{"/FI", "IMAGENAME eq Sopora Server.exe", "/NH", "/FO", "CSV"}));

    programs.failToStart("tasklist");
    // A tasklist that cannot be started is an error here and not a "no"; turning it into "not
    // running" is left to the supervisor.
    EXPECT_THROW(runTask(windows.isServerRunning()), sopora::platform::ProcessError);
}

TEST_F(WindowsServerProcessTest, TypesTheLogFileAndCutsItAtThePosition) {
    const QString path = R"(C:\ProgramData\Sopora\Sopora Server.log)";
    // The type command prints the whole file each time, so the reader does the cutting. From
    // position 2 the rest is "b", a line feed and "c"; it ends at the last line feed, which gives
    // position 4 and leaves "c" for later.
    programs.queueResult("cmd", printed("a\nb\nc"));
    programs.queueResult("cmd", printed("", 1));
    programs.queueResult("cmd", printed("z\n"));
    auto read = runTask(windows.readLogFrom(path, 2));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->text, "b\n");
    EXPECT_EQ(read->position, 4);
    EXPECT_FALSE(runTask(windows.readLogFrom(path, 4)).has_value()) << "a failed type shows nothing";
    read = runTask(windows.readLogFrom(path, 4));
    // The 2 bytes printed are fewer than the position 4, so the text is taken from its start.
    EXPECT_EQ(read->text, "z\n") << "a shorter file is read from its beginning";
    EXPECT_EQ(read->position, 2);
    const auto calls = programs.callsOf("cmd");
    ASSERT_EQ(calls.size(), 3U);
    // The path stays one argument despite its blank. With /d, cmd skips its AutoRun commands,
    // whose output would otherwise mix with the text of the log.
    EXPECT_EQ(calls[0].arguments, (QStringList{"/d", "/c", "type", path}));
}

}  // namespace
