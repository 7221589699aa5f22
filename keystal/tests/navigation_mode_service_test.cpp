/*
 * Checks how the navigation mode is requested from the host over a message channel and what the
 * service makes of the answer. A handler installed under the channel's name plays the host. The
 * API turns its list reply into a mode or throws a PlatformException; the service catches that
 * failure, logs it and stays with the three-button mode.
 */
#include "keystal/services/navigation_mode_service.hpp"

#include "keystal/services/host_message_channel.hpp"
#include "keystal/services/logger_service.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

using keystal::HostMessageChannel;
using keystal::NavigationMode;
using keystal::NavigationModeAPI;
using keystal::PlatformException;
using keystal::testing::runTask;

namespace {

// Installs a host handler for the navigation-mode channel for the life of the object.
class ScopedHostReply {
public:
    // A temporary API object supplies the channel name, so the test cannot drift from the name the
    // API uses. The handler captures the reply by value because it outlives the constructor's
    // argument.
    explicit ScopedHostReply(std::optional<QVariantList> reply) : _channel(NavigationModeAPI().channelName()) {
        HostMessageChannel::setHandler(_channel, [reply](const QVariantList&) { return reply; });
    }
    // Handlers belong to the channel, not to an API object, so without this the reply would leak
    // into later tests that expect no host.
    ~ScopedHostReply() { HostMessageChannel::setHandler(_channel, {}); }

private:
    QString _channel;
};

}  // namespace

// A one-element list carries the position of the mode: 2 is gesture, 1 is twoButton. The
// three-element list is an error whose first item becomes the exception's code. A null value and
// the out-of-range 7 are told apart by their codes. Rows without a mode expect the exception.
TEST(NavigationModeAPI, DecodesTheReplyOrThrowsThePlatformError) {
    const struct {
        const char* name;
        std::optional<QVariantList> reply;
        std::optional<NavigationMode> mode;
        const char* code;
    } cases[] = {
        {"gesture", QVariantList{2}, NavigationMode::gesture, ""},
        {"two buttons", QVariantList{1}, NavigationMode::twoButton, ""},
        {"error reply", QVariantList{"busy", "host busy", "retry later"}, std::nullopt, "busy"},
        {"null value", QVariantList{QVariant()}, std::nullopt, "null-error"},
        {"unknown position", QVariantList{7}, std::nullopt, "decode-error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedHostReply host(c.reply);
        NavigationModeAPI api;
        if (c.mode) {
            EXPECT_EQ(runTask(api.getNavigationMode()), *c.mode);
            continue;
        }
        try {
            runTask(api.getNavigationMode());
            // Unlike FAIL, this does not leave the test function, so the remaining rows still run.
            ADD_FAILURE() << "expected a platform error";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
}

TEST(NavigationModeAPI, WithoutAHostHandlerTheQueryFailsNamingTheChannel) {
    NavigationModeAPI api;
    try {
        runTask(api.getNavigationMode());
        FAIL() << "expected a connection error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "channel-error");
        EXPECT_TRUE(e.message().contains(api.channelName()));
    }
}

// A silent host does not make setup() fail: it still returns a usable service and reports the
// error before its own initialized message.
TEST(NavigationModeService, SetupKeepsThreeButtonWhenTheHostDoesNotAnswer) {
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder(logger);
    const auto service = runTask(keystal::NavigationModeService::setup(logger));
    EXPECT_EQ(service->mode(), NavigationMode::threeButton);
    const QStringList messages = recorder.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith("Error detecting navigation mode: PlatformException(channel-error"));
    EXPECT_EQ(messages[1], "✅ Navigation Mode Service initialized");
    // Logged at info, whereas the logger service announces its own start at success level.
    EXPECT_EQ(recorder.records()[1].level, keystal::LogLevel::info);
}

TEST(NavigationModeService, TakesTheHostsAnswer) {
    // Must be in place before setup(), which queries the host while it runs.
    ScopedHostReply host(QVariantList{2});
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder(logger);
    const auto service = runTask(keystal::NavigationModeService::setup(logger));
    EXPECT_EQ(service->mode(), NavigationMode::gesture);
    EXPECT_EQ(recorder.messages().front(), "Navigation mode: gesture");
}
