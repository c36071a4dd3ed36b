// The process-wide values: the build tag before and after a start, the version text of the
// desktop program's tags, the application name and instance id limits, the feature switches and
// the endpoint feature table, the state word under concurrent readers.

#include "NabroClientValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
class NabroClientValuesTest : public ::testing::Test
{
protected:
    // The values outlive a single test, so they are reset on both sides: no test sees another's
    // texts, and none are left behind for other suites in the process.
    void SetUp() override { NabroClientValuesReset_(); }
    void TearDown() override { NabroClientValuesReset_(); }

    static std::string BuildTag()
    {
        char buffer[32];
        // Filled with 'x' so that a text copied without its terminator would show up in the
        // comparison.
        memset(buffer, 'x', sizeof(buffer));
        NabroClientGetBuildTag(buffer);
        return buffer;
    }
    // Stores the tag through the start setter, then asks for the version with the given size. The
    // buffer has one byte more than the size passed on, and that byte is NUL, so an untouched
    // buffer comes back as exactly size '#' characters: size 5 gives "#####".
    static std::string Version(const char* tag, uint32_t size = 32)
    {
        NabroClientValuesSetStartInfo_(nullptr, tag, nullptr, nullptr);
        std::vector<char> buffer(size + 1, '#');
        buffer[size] = '\0';
        NabroClientGetVersionString(buffer.data(), size);
        return buffer.data();
    }
};

TEST_F(NabroClientValuesTest, BuildTagBeforeAndAfterAStart)
{
    EXPECT_EQ("$Name: TAG_NC_3_4_0_0050 $", BuildTag());
    NabroClientValuesSetStartInfo_(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ("TAG_NC_3_4_0_0050", BuildTag());
    NabroClientValuesSetStartInfo_(nullptr, "", nullptr, nullptr);
    EXPECT_EQ("TAG_NC_3_4_0_0050", BuildTag());

    const std::string forty = "TAG_ND_0123456789012345678901234567890123";
    ASSERT_EQ(41u, forty.size());
    // Forty characters go in and the 27-byte field keeps the first 26, which also fit the 32-byte
    // buffer of the getter.
    NabroClientValuesSetStartInfo_(nullptr, forty.substr(0, 40).c_str(), nullptr, nullptr);
    EXPECT_EQ(forty.substr(0, 26), BuildTag());
}

TEST_F(NabroClientValuesTest, VersionText)
{
    struct Row
    {
        const char* tag;
        uint32_t size;
        const char* expected;  // "#..." : the buffer untouched
    };
    // In the row with eight digit groups, collection stops at 1, 2, 3, 4, 5, 67. The sixth group
    // is then the last one and becomes the build number, and 8 and 9 are dropped.
    const Row rows[] = {
        {"TAG_ND_3_6_3_017", 32, "3.6.3  (017) "},
        {"TAG_ND_3_6_017", 32, "3.6  (017) "},
        {"TAG_ND_1_2_3_4_5_67_8_9", 32, "1.2.3.4.5  (67) "},  // six runs at most
        {"TAG_NC_3_6_3_017", 32, "TAG_NC_3_6_3_017"},         // not the desktop program's
        {"TAG_ND_3_017", 32, "TAG_ND_3_017"},                 // two runs
        {"TAG_ND_3_6_3_7", 32, "TAG_ND_3_6_3_7"},             // last run of one digit
        {"TAG_ND_3_6_3_017", 14, "3.6.3  (017) "},            // 13 characters and the NUL
        {"TAG_ND_3_6_3_017", 13, "#############"},            // 13 characters: no room for the NUL
        {"TAG_ND_3_6_3_017", 5, "#####"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.tag) + " size " + std::to_string(row.size));
        EXPECT_EQ(row.expected, Version(row.tag, row.size));
    }
}

TEST_F(NabroClientValuesTest, ApplicationNameInstanceIdAndPaths)
{
    char name[24];
    NabroClientGetApplicationName(name);
    EXPECT_STREQ("NabroDesktop", name);
    NabroClientValuesSetStartInfo_("", nullptr, nullptr, nullptr);
    NabroClientGetApplicationName(name);
    EXPECT_STREQ("NabroDesktop", name);
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    // The field of 260 bytes keeps all thirty characters; the cut to 23 comes from the getter.
    NabroClientValuesSetStartInfo_(thirty.c_str(), nullptr, nullptr, nullptr);
    NabroClientGetApplicationName(name);
    EXPECT_EQ(thirty.substr(0, 23), name);

    char id[32];
    EXPECT_TRUE(NabroClientSetInstanceId("123456789012"));
    NabroClientValuesGetInstanceId_(id, sizeof(id));
    EXPECT_STREQ("123456789012", id);
    // Thirteen characters are one too many. The read below shows that neither refusal touched the
    // id stored before.
    EXPECT_FALSE(NabroClientSetInstanceId("1234567890123"));
    EXPECT_FALSE(NabroClientSetInstanceId(nullptr));
    NabroClientValuesGetInstanceId_(id, sizeof(id));
    EXPECT_STREQ("123456789012", id);

    char path[260];
    NabroClientValuesSetStartInfo_(nullptr, nullptr, "/first/", "/second/");
    NabroClientValuesGetFirstCertificatePath_(path, sizeof(path));
    EXPECT_STREQ("/first/", path);
    NabroClientValuesGetSecondCertificatePath_(path, sizeof(path));
    EXPECT_STREQ("/second/", path);
    NabroClientValuesSetStartInfo_(nullptr, nullptr, "", nullptr);  // empty: kept
    NabroClientValuesGetFirstCertificatePath_(path, sizeof(path));
    EXPECT_STREQ("/first/", path);
}

TEST_F(NabroClientValuesTest, SwitchesAndEndpointFeatures)
{
    NabroClientFeatureSwitches switches;
    // Starts from bytes that are not zero, so the check proves that the call wrote all six.
    memset(&switches, 0xFF, sizeof(switches));
    NabroClientInitFeatureSwitches(&switches);
    const uint8_t zero[6] = {};
    EXPECT_EQ(0, memcmp(zero, &switches, 6));

    EXPECT_STREQ("LectureMode", AppEndpointFeatureGetName(0));
    EXPECT_EQ(nullptr, AppEndpointFeatureGetName(1));
    EXPECT_TRUE(AppEndpointFeatureIsEnabled(0));
    AppEndpointFeatureSetEnabled(0, false);
    EXPECT_FALSE(AppEndpointFeatureIsEnabled(0));
    AppEndpointFeatureSetEnabled(0, true);
    EXPECT_TRUE(AppEndpointFeatureIsEnabled(0));
    // Index 1 is past the table: the call is ignored and the entry still reads as disabled.
    AppEndpointFeatureSetEnabled(1, true);
    EXPECT_FALSE(AppEndpointFeatureIsEnabled(1));
}

// One thread reads the state and the build tag while the main thread rewrites both 2000 times. A
// text mixed from two writes would match none of the expected tags and be counted.
TEST_F(NabroClientValuesTest, StateAndTextsAcrossThreads)
{
    EXPECT_EQ(NABRO_CLIENT_STATE_UNINITIALIZED, NabroClientLibraryState.load());
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                const int32_t state = NabroClientLibraryState.load();
                if (state < 0 || state > 4)
                    ++torn;
                char tag[32];
                NabroClientGetBuildTag(tag);
                const std::string t = tag;
                // The keyword form is allowed because the reader can run before the first write.
                if (t != "$Name: TAG_NC_3_4_0_0050 $" && t != "TAG_ND_1_1_1_11" &&
                    t != "TAG_ND_2_2_2_22")
                    ++torn;
            }
        });
    for (int i = 0; i < 2000; ++i)
    {
        // i % 5 walks through the states 0 to 4, the range the reader accepts.
        NabroClientValuesSetState_(i % 5);
        NabroClientValuesSetStartInfo_(nullptr, i % 2 ? "TAG_ND_1_1_1_11" : "TAG_ND_2_2_2_22",
                                       nullptr, nullptr);
    }
    // Must come before the join, since the reader loops until it sees the flag.
    stop.store(true);
    reader.join();
    EXPECT_EQ(0, torn.load());
}
}  // namespace
