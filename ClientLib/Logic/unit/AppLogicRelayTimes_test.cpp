// The two-party router's translation of a receiver's echoed send time (the router's clock) into
// the clock of the sender the feedback goes back to.

#include "AppLogicRelayTimes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace
{
using cltest::RelayTimes;

constexpr int kAlice = 0;
constexpr int kBob = 1;

// Alice's clock runs 7 s behind the router's here; two of her packets went out through the
// router, each between two readings of the router's clock.
RelayTimes TwoPacketsOfAlice()
{
    RelayTimes t;
    t.Forwarded(kAlice, 1000000, 8000100, 8000120);
    t.Forwarded(kAlice, 1033000, 8033150, 8033160);
    return t;
}

TEST(AppLogicRelayTimes, AnEchoGoesBackInTheClockOfTheSenderWhosePacketWentOutBeforeIt)
{
    struct Case
    {
        const char* what;
        uint32_t echoed;
        std::optional<uint32_t> alice;
    };
    const Case cases[] = {
        {"the router's time on alice's first packet", 8000110, 1000000},
        {"the last moment of the first packet's sending", 8000120, 1000000},
        {"an audio packet 5 ms after the first video packet", 8005120, 1005000},
        {"the second packet", 8033155, 1033000},
        {"an audio packet 20 ms after the second", 8053160, 1053000},
        {"a packet before any of alice's went out", 8000099, std::nullopt},
        {"the router's time long before the call", 100, std::nullopt},
    };
    const RelayTimes t = TwoPacketsOfAlice();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(t.SenderTime(kAlice, c.echoed), c.alice);
        // Bob sent nothing through the router: no echo answers him.
        EXPECT_EQ(t.SenderTime(kBob, c.echoed), std::nullopt);
    }
}

// The clock's 32 bits of microseconds wrap every 71 minutes; a packet sent across the wrap and
// an echo after it are still one packet and its answer.
TEST(AppLogicRelayTimes, TheClocksWrapChangesNothing)
{
    RelayTimes t;
    t.Forwarded(kBob, 0xFFFFFFF0u, 0xFFFFFF00u, 0x00000010u);
    EXPECT_EQ(t.SenderTime(kBob, 0xFFFFFF80u), 0xFFFFFFF0u);
    EXPECT_EQ(t.SenderTime(kBob, 0x00000005u), 0xFFFFFFF0u);
    EXPECT_EQ(t.SenderTime(kBob, 0x00000110u), 0x000000F0u);
    EXPECT_EQ(t.SenderTime(kBob, 0xFFFFFE00u), std::nullopt);
}

// Only the latest kKept packets are kept, so a long call holds the same memory: an echo older
// than all of them answers nothing, and a sender that left is forgotten.
TEST(AppLogicRelayTimes, OnlyTheLatestPacketsAreKeptAndALeaverIsForgotten)
{
    RelayTimes t;
    for (uint32_t i = 0; i <= RelayTimes::kKept; ++i)
        t.Forwarded(kAlice, 1000 * i, 5000000 + 1000 * i, 5000000 + 1000 * i + 10);
    EXPECT_EQ(t.SenderTime(kAlice, 5000005), std::nullopt);
    EXPECT_EQ(t.SenderTime(kAlice, 5001005), 1000u);
    EXPECT_EQ(t.SenderTime(kAlice, 5000000 + 1000 * RelayTimes::kKept + 500),
              1000 * RelayTimes::kKept + 490);
    t.Forget(kAlice);
    EXPECT_EQ(t.SenderTime(kAlice, 5001005), std::nullopt);
}
}  // namespace
