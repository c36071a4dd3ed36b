#include "NabroClientStatisticsRecords.h"

#include <gtest/gtest.h>
#include <stddef.h>

// Every field where the interface puts it: the URI text first, then the display name, then the
// numbers in the order the statistics window reads them.
TEST(NabroClientStatisticsRecords, Layouts)
{
    using P = NabroClientParticipantStatistics;
    using A = NabroClientParticipantStatisticsAt;
    struct Row
    {
        const char* field;
        size_t actual;
        size_t expected;
    };
    const Row rows[] = {
        {"uri", offsetof(P, uri), 0},
        {"name", offsetof(P, name), 257},
        {"videoResolution", offsetof(P, videoResolution), 388},
        {"videoKbps", offsetof(P, videoKbps), 404},
        {"audioKbps", offsetof(P, audioKbps), 408},
        {"firs", offsetof(P, firs), 412},
        {"nacks", offsetof(P, nacks), 416},
        {"receivedFrameRate", offsetof(P, receivedFrameRate), 420},
        {"decodedFrameRate", offsetof(P, decodedFrameRate), 424},
        {"displayedFrameRate", offsetof(P, displayedFrameRate), 428},
        {"at.index", offsetof(A, index), 0},
        {"at.success", offsetof(A, success), 4},
        {"at.statistics", offsetof(A, statistics), 8},
    };
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
    EXPECT_EQ(sizeof(P), 432u);
    EXPECT_EQ(sizeof(A), 440u);
}
