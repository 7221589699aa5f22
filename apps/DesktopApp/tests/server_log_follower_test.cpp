// The log follower against a scripted backend whose reads the test holds in flight: what a poll that overlaps a
// clear or a stop may still do, and the order of a gone server's last lines and its end. The supervisor's own
// tests read real files, where a read never overlaps anything.

#include "services/server_log_follower.hpp"

#include "async_gate.hpp"
#include "keystal/services/logger_service.hpp"
#include "platform/server_process_backend.hpp"
#include "test_environment.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

using keystal::testing::waitUntil;
using sopora::ServerLogFollower;
using sopora::platform::ServerProcessBackend;
using namespace std::chrono_literals;

namespace {

// Each read returns the next scripted text, after the gate when the test holds it.
class ScriptedLog : public ServerProcessBackend {
public:
    QCoro::Task<bool> isServerRunning() override { co_return true; }
    QCoro::Task<std::optional<LogRead>> readLogFrom(QString /*path*/, qint64 position) override {
        if (hold) {
            co_await gate.wait();
        }
        const QString text = texts.empty() ? QString() : texts.front();
        if (!texts.empty()) {
            texts.pop_front();
        }
        co_return LogRead{.text = text, .position = position + text.size()};
    }

    std::deque<QString> texts;
    bool hold = false;
    sopora::testing::AsyncGate gate;
};

struct Passed {
    QString text;
    bool live = false;
    bool operator==(const Passed&) const = default;
};

class ServerLogFollowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile file(logPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QObject::connect(&follower, &ServerLogFollower::textRead, [this](const QString& text, bool live) {
            events << Passed{text, live};
        });
        QObject::connect(&follower, &ServerLogFollower::serverGone, [this] { events << Passed{"gone", false}; });
    }

    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("Sopora Server.log"));
    keystal::LoggerService logger;
    ScriptedLog log;
    std::deque<std::optional<bool>> runningAnswers;
    ServerLogFollower follower{logger, logPath, log, [this]() -> QCoro::Task<std::optional<bool>> {
                                   const std::optional<bool> answer =
                                       runningAnswers.empty() ? std::optional<bool>(true) : runningAnswers.front();
                                   if (!runningAnswers.empty()) {
                                       runningAnswers.pop_front();
                                   }
                                   co_return answer;
                               }};
    QList<Passed> events;
};

// A poll's read that was under way when following was cleared or stopped belongs to the time before: it passes
// nothing on and leaves the position where the clear or stop put it.
TEST_F(ServerLogFollowerTest, AReadUnderWayWhenFollowingChangesIsDropped) {
    struct Case {
        const char* name;
        void (*change)(ServerLogFollower&);
    };
    const Case cases[] = {
        {"clear", [](ServerLogFollower& f) { f.clear(); }},
        {"stop", [](ServerLogFollower& f) { f.stop(); }},
        {"pause", [](ServerLogFollower& f) { f.pause(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const int passedBefore = log.gate.passed();
        log.hold = true;
        log.texts = {QStringLiteral("2025/01/31 09:05:07 before\n")};
        // Only the first tick, at once: the next would come in an hour.
        follower.start(1h);
        ASSERT_TRUE(waitUntil([&] { return log.gate.waiting() == 1; }));
        c.change(follower);
        log.gate.open();
        ASSERT_TRUE(waitUntil([&] { return log.gate.passed() == passedBefore + 1; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(events.isEmpty());
        EXPECT_EQ(follower.position(), 0);
        follower.stop();
    }
}

// A quiet poll that finds the server gone reads once more, so its last lines come before its end.
TEST_F(ServerLogFollowerTest, AGoneServersLastLinesComeBeforeItsEnd) {
    log.texts = {QStringLiteral("2025/01/31 09:05:07 history\n"), QString(), QStringLiteral("last words\n")};
    runningAnswers = {false};
    follower.start(20ms);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events,
              (QList<Passed>{{"2025/01/31 09:05:07 history\n", false}, {"last words\n", true}, {"gone", false}}));
    follower.stop();
}

}  // namespace
