// The decoder configuration and the decoded-image information: setters with their bounds, the
// defaults, and every operation on a null record, each row with the log line it must write.
#include "RuxH264DecCfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "RuxLogCapture.h"

namespace
{
// One setter call and the complete record it must leave behind. Listing all six fields means a
// setter that also disturbs a neighbouring field fails its row.
struct CfgRow
{
    const char* what;
    // Runs after the defaults are in place and is the row's single change to the record.
    std::function<void(RuxH264DecCfg*)> act;
    RuxH264DecCfg expected;  // from the defaults 1, 6, 1, 0, 0, 1
    // A null here is an expectation too: the row then fails if the call writes any DEBUG line.
    const char* log;         // the one DEBUG line, or null
};

// Each row starts from a newly constructed record, so rows do not depend on their order. Limits
// are tried on both sides where it matters: 32 threads are stored and 33 are not.
TEST(H264DecCfg, SettersKeepTheirBounds)
{
    // The braces follow the field order of RuxH264DecCfg: threads, layers, loop mode, annexB,
    // interpolation, DR frames. So {1, 6, 1, 0, 0, 6} is the default record with just maxDRFrames
    // raised, the result of clamping 7. A field added to the struct or moved within it shifts the
    // meaning of every row.
    const CfgRow rows[] = {
        {"33 threads keep the old value",
         [](auto c) { RuxH264DecCfgSetMaxThreads(c, 33); },
         {1, 6, 1, 0, 0, 1},
         "Unsupported number of threads 33"},
        {"32 threads are stored",
         [](auto c) { RuxH264DecCfgSetMaxThreads(c, 32); },
         {32, 6, 1, 0, 0, 1},
         nullptr},
        {"0 threads are stored",
         [](auto c) { RuxH264DecCfgSetMaxThreads(c, 0); },
         {0, 6, 1, 0, 0, 1},
         nullptr},
        {"7 layers keep the old value",
         [](auto c) { RuxH264DecCfgSetMaxSLyrs(c, 7); },
         {1, 6, 1, 0, 0, 1},
         "Unsupported number of DQ layers 7"},
        {"2 layers are stored",
         [](auto c) { RuxH264DecCfgSetMaxSLyrs(c, 2); },
         {1, 2, 1, 0, 0, 1},
         nullptr},
        {"7 DR frames store 6",
         [](auto c) { RuxH264DecCfgSetMaxDRFrames(c, 7); },
         {1, 6, 1, 0, 0, 6},
         "Number of maximum DR Frames too large; setting to the maximum possible value!"},
        {"0 DR frames are stored",
         [](auto c) { RuxH264DecCfgSetMaxDRFrames(c, 0); },
         {1, 6, 1, 0, 0, 0},
         nullptr},
        {"loop mode unchecked",
         [](auto c) { RuxH264DecCfgSetDecLoopMode(c, 9); },
         {1, 6, 9, 0, 0, 1},
         nullptr},
        {"annexB as one byte",
         [](auto c) { RuxH264DecCfgSetAnnexB(c, 1); },
         {1, 6, 1, 1, 0, 1},
         nullptr},
        {"interpolation unchecked",
         [](auto c) { RuxH264DecCfgSetInterpolationType(c, 7); },
         {1, 6, 1, 0, 7, 1},
         nullptr},
    };
    for (const CfgRow& row : rows)
    {
        // Declared inside the loop so that the counts belong to one row, and before the construct
        // call so that a line logged by the constructor would count as well.
        LogCapture log;
        RuxH264DecCfg cfg;
        ASSERT_EQ(RuxH264DecCfgConstruct(&cfg), &cfg);
        row.act(&cfg);
        // Reading through the getters tests each setter and getter pair together; the copies
        // further down are compared by field instead.
        EXPECT_EQ(RuxH264DecCfgGetMaxThreads(&cfg), row.expected.maxThreads) << row.what;
        EXPECT_EQ(RuxH264DecCfgGetMaxSLyrs(&cfg), row.expected.maxSLyrs) << row.what;
        EXPECT_EQ(RuxH264DecCfgGetDecLoopMode(&cfg), row.expected.decLoopMode) << row.what;
        EXPECT_EQ(RuxH264DecCfgGetAnnexB(&cfg), row.expected.annexB) << row.what;
        EXPECT_EQ(RuxH264DecCfgGetInterpolationType(&cfg), row.expected.interpolationType)
            << row.what;
        EXPECT_EQ(RuxH264DecCfgGetMaxDRFrames(&cfg), row.expected.maxDRFrames) << row.what;
        // The total and the text count work as a pair: one DEBUG line overall, and that line is
        // the expected one. The total alone would accept a wrong message.
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), row.log ? 1u : 0u) << row.what;
        if (row.log)
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, row.log), 1u) << row.what;
        }

        // The copy target is left uninitialised because constructing must not depend on its old
        // content, while the assignment target is a live default record that has to be
        // overwritten.
        RuxH264DecCfg copy, assigned;
        RuxH264DecCfgConstruct(&assigned);
        ASSERT_EQ(RuxH264DecCfgConstructCopy(&copy, &cfg), &copy);
        ASSERT_EQ(RuxH264DecCfgAssign(&assigned, &cfg), &assigned);
        // The fields are compared one by one because the one-byte annexB is followed by padding,
        // which a memcmp would read too.
        for (const RuxH264DecCfg* c : {&copy, &assigned})
        {
            EXPECT_EQ(c->maxThreads, cfg.maxThreads);
            EXPECT_EQ(c->maxSLyrs, cfg.maxSLyrs);
            EXPECT_EQ(c->decLoopMode, cfg.decLoopMode);
            EXPECT_EQ(c->annexB, cfg.annexB);
            EXPECT_EQ(c->interpolationType, cfg.interpolationType);
            EXPECT_EQ(c->maxDRFrames, cfg.maxDRFrames);
        }
        RuxH264DecCfgDestruct(&cfg);
    }
}

TEST(H264DecodedImageInfo, DefaultsAndQpBounds)
{
    LogCapture log;
    RuxH264DecodedImageInfo info;
    // With this pattern in place a field the constructor forgets shows up: an unset timestamp
    // would read 0xA5A5A5A5 and an unset QP 165 instead of 255.
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(RuxH264DecodedImageInfoConstructDefault(&info), &info);
    EXPECT_EQ(RuxH264DecodedImageInfoGetTimestamp(&info), 0u);
    EXPECT_EQ(RuxH264DecodedImageInfoGetDisplay(&info), 1);
    EXPECT_EQ(RuxH264DecodedImageInfoGetConcealed(&info), 0);
    EXPECT_EQ(RuxH264DecodedImageInfoGetInterpolated(&info), 0);
    for (uint32_t layer = 0; layer < 6; ++layer)
        EXPECT_EQ(RuxH264DecodedImageInfoGetQp(&info, layer), 255) << layer;
    // Layer 6 is the first index past qp[0..5]. The zero log count that follows shows that the
    // getter refuses it silently, so both checks must come before the SetQp call that does log.
    EXPECT_EQ(RuxH264DecodedImageInfoGetQp(&info, 6), -1);
    EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 0u);

    // Snapshot for showing that the refused SetQp changes nothing, including the fields next to
    // the qp array.
    const RuxH264DecodedImageInfo before = info;
    EXPECT_EQ(RuxH264DecodedImageInfoSetQp(&info, 6, 30), 9u);
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid dependency/quality layer"), 1u);

    // Layer 5 is the last valid one, and the QP is cut to its low byte: 0x1234 becomes 0x34. The
    // value is not checked against a QP range.
    EXPECT_EQ(RuxH264DecodedImageInfoSetQp(&info, 5, 0x1234), 0u);
    EXPECT_EQ(RuxH264DecodedImageInfoGetQp(&info, 5), 0x34);
    EXPECT_EQ(RuxH264DecodedImageInfoSetTimestamp(&info, 4000), 0u);
    EXPECT_EQ(RuxH264DecodedImageInfoSetInterpolated(&info, 1), 0u);
    EXPECT_EQ(RuxH264DecodedImageInfoSetConcealed(&info, 1), 0u);
    EXPECT_EQ(RuxH264DecodedImageInfoSetDisplay(&info, 0), 0u);
    RuxH264DecodedImageInfo copy;
    ASSERT_EQ(RuxH264DecodedImageInfoConstructCopy(&copy, &info), &copy);
    EXPECT_EQ(std::memcmp(&copy, &info, sizeof info), 0);
    // The same values given at construction must equal those stored by the setters. The
    // constructor takes no QP, so layer 5 is filled by hand and layers 0 to 4 stay 255 in both
    // records.
    RuxH264DecodedImageInfo made;
    ASSERT_EQ(RuxH264DecodedImageInfoConstruct(&made, 4000, 1, 1, 0), &made);
    made.qp[5] = 0x34;
    EXPECT_EQ(std::memcmp(&made, &info, sizeof info), 0);

    // The record owns no memory, so it can still be read after the destruct call, which must have
    // put the defaults back.
    RuxH264DecodedImageInfoDestruct(&info);
    RuxH264DecodedImageInfo fresh;
    RuxH264DecodedImageInfoConstructDefault(&fresh);
    EXPECT_EQ(std::memcmp(&fresh, &info, sizeof info), 0);
}

// One call with a null record. Results of different types share one table, so each call is turned
// into an int64_t.
struct NullRow
{
    const char* what;
    std::function<int64_t()> call;
    // 64 bits hold both an unsigned 32-bit status and the -1 of the QP getter without either
    // wrapping into the other.
    int64_t expected;
};

TEST(H264DecCfg, NullRecordsLogAndAnswerTheTableResult)
{
    RuxH264DecCfg cfg;
    RuxH264DecCfgConstruct(&cfg);
    RuxH264DecodedImageInfo info;
    RuxH264DecodedImageInfoConstructDefault(&info);
    // Reduces a returned pointer to 1 or 0, so an expected 0 in a construct, copy or assign row
    // means that null came back.
    auto ptr = [](const void* p) { return static_cast<int64_t>(p != nullptr); };
    // The void setters use the comma operator to yield 0, so for them the log checks are the real
    // test. Copy and assign rows pass one valid record and one null, which proves that the null
    // side alone is enough to refuse the call.
    const NullRow rows[] = {
        {"cfg construct", [&] { return ptr(RuxH264DecCfgConstruct(nullptr)); }, 0},
        {"cfg copy to null", [&] { return ptr(RuxH264DecCfgConstructCopy(nullptr, &cfg)); }, 0},
        {"cfg copy from null", [&] { return ptr(RuxH264DecCfgConstructCopy(&cfg, nullptr)); }, 0},
        {"cfg assign", [&] { return ptr(RuxH264DecCfgAssign(&cfg, nullptr)); }, 0},
        {"cfg set threads", [&] { return RuxH264DecCfgSetMaxThreads(nullptr, 2), 0; }, 0},
        {"cfg set layers", [&] { return RuxH264DecCfgSetMaxSLyrs(nullptr, 2), 0; }, 0},
        {"cfg set DR frames", [&] { return RuxH264DecCfgSetMaxDRFrames(nullptr, 2), 0; }, 0},
        {"cfg set loop", [&] { return RuxH264DecCfgSetDecLoopMode(nullptr, 2), 0; }, 0},
        {"cfg set annexB", [&] { return RuxH264DecCfgSetAnnexB(nullptr, 1), 0; }, 0},
        {"cfg set interp", [&] { return RuxH264DecCfgSetInterpolationType(nullptr, 1), 0; }, 0},
        {"cfg get threads", [&] { return int64_t{RuxH264DecCfgGetMaxThreads(nullptr)}; }, 0},
        {"cfg get layers", [&] { return int64_t{RuxH264DecCfgGetMaxSLyrs(nullptr)}; }, 0},
        {"cfg get loop", [&] { return int64_t{RuxH264DecCfgGetDecLoopMode(nullptr)}; }, 0},
        {"cfg get annexB", [&] { return int64_t{RuxH264DecCfgGetAnnexB(nullptr)}; }, 0},
        {"cfg get interp", [&] { return int64_t{RuxH264DecCfgGetInterpolationType(nullptr)}; }, 0},
        {"cfg get DR", [&] { return int64_t{RuxH264DecCfgGetMaxDRFrames(nullptr)}; }, 0},
        {"info default", [&] { return ptr(RuxH264DecodedImageInfoConstructDefault(nullptr)); }, 0},
        {"info construct",
         [&] { return ptr(RuxH264DecodedImageInfoConstruct(nullptr, 1, 0, 0, 1)); }, 0},
        {"info copy", [&] { return ptr(RuxH264DecodedImageInfoConstructCopy(&info, nullptr)); }, 0},
        {"info assign", [&] { return ptr(RuxH264DecodedImageInfoAssign(nullptr, &info)); }, 0},
        {"info set ts", [&] { return int64_t{RuxH264DecodedImageInfoSetTimestamp(nullptr, 1)}; },
         2},
        {"info set interp",
         [&] { return int64_t{RuxH264DecodedImageInfoSetInterpolated(nullptr, 1)}; }, 2},
        {"info set conc", [&] { return int64_t{RuxH264DecodedImageInfoSetConcealed(nullptr, 1)}; },
         2},
        {"info set disp", [&] { return int64_t{RuxH264DecodedImageInfoSetDisplay(nullptr, 1)}; },
         2},
        {"info set qp", [&] { return int64_t{RuxH264DecodedImageInfoSetQp(nullptr, 0, 1)}; }, 2},
        {"info get ts", [&] { return int64_t{RuxH264DecodedImageInfoGetTimestamp(nullptr)}; }, 0},
        {"info get interp",
         [&] { return int64_t{RuxH264DecodedImageInfoGetInterpolated(nullptr)}; }, 0},
        {"info get conc", [&] { return int64_t{RuxH264DecodedImageInfoGetConcealed(nullptr)}; }, 0},
        {"info get disp", [&] { return int64_t{RuxH264DecodedImageInfoGetDisplay(nullptr)}; }, 0},
        {"info get qp", [&] { return int64_t{RuxH264DecodedImageInfoGetQp(nullptr, 0)}; }, -1},
    };
    for (const NullRow& row : rows)
    {
        // A new capture per row keeps a missing line in one row from being hidden by an extra line
        // in another.
        LogCapture log;
        EXPECT_EQ(row.call(), row.expected) << row.what;
        // Exactly one line is required, so an operation that passed its null on to a second
        // checking operation would log twice and fail here.
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid decoder"), 1u) << row.what;
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 1u) << row.what;
    }
}
}  // namespace
