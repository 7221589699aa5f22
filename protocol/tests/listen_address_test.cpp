#include "sopora/protocol/listen_address.hpp"

#include <gtest/gtest.h>

namespace sopora::protocol {
namespace {

TEST(ListenAddress, OnlyALoopbackAddressIsTakenAndAnythingElseStillMeansLoopback) {
    EXPECT_EQ(listenAddressFrom(nullptr), std::nullopt);
    EXPECT_EQ(listenAddressFrom(""), std::nullopt);
    EXPECT_EQ(listenAddressFrom("127.0.0.1"), (ListenAddress{"127.0.0.1", std::nullopt}));
    EXPECT_EQ(listenAddressFrom("::1"), (ListenAddress{"::1", std::nullopt}));
    // The last two begin with a valid loopback address, so only a comparison of the whole text
    // turns them down.
    for (const char* widening : {"0.0.0.0", "::", "192.168.1.7", "localhost", "127.0.0.1 ", "127.0.0.1\n8.8.8.8"}) {
        SCOPED_TRACE(widening);
        const auto taken = listenAddressFrom(widening);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->address, "127.0.0.1");
        ASSERT_TRUE(taken->note.has_value());
        EXPECT_EQ(taken->note->find('\n'), std::string::npos) << "one console line";
    }
    EXPECT_EQ(*listenAddressFrom("0.0.0.0")->note,
              "⚠️ SOPORA_LISTEN_ADDRESS \"0.0.0.0\" is neither 127.0.0.1 nor ::1: listening on 127.0.0.1 only");
}

}  // namespace
}  // namespace sopora::protocol
