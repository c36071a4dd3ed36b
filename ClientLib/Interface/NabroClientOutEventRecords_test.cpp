#include "NabroClientOutEventRecords.h"

#include <gtest/gtest.h>
#include <stddef.h>

// Every field where the interface puts it: the core writes and the desktop program reads these
// offsets.
TEST(NabroClientOutEventRecords, SignInLayout)
{
    using S = NabroClientOutEventSignIn;
    struct Row
    {
        const char* field;
        size_t actual;
        size_t expected;
    };
    const Row rows[] = {
        {"signedIn", offsetof(S, signedIn), 0},
        {"guest", offsetof(S, guest), 4},
        {"showDialPad", offsetof(S, showDialPad), 5},
        {"showStartMeeting", offsetof(S, showStartMeeting), 6},
        {"kind", offsetof(S, kind), 8},
        {"secured", offsetof(S, secured), 12},
    };
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
    EXPECT_EQ(sizeof(S), 16u);
}
