#include "RuxTransport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "RuxOs.h"
#include "RuxString.h"
#include "RuxTransportTesting.h"

namespace
{
// The module stays initialised for the whole test program.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RuxTransportEnvironment);

TEST(ByteOrder, WritesAndReadsMostSignificantByteFirst)
{
    uint8_t bytes[4] = {};
    RuxWriteUint32BigEndian(0x01020304, bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(RuxReadUint32BigEndian(bytes), 0x01020304u);
    uint32_t raw;
    std::memcpy(&raw, bytes, sizeof raw);
    EXPECT_EQ(RuxReadUint32BigEndian(bytes), RuxNtohl(raw));
    RuxWriteUint16BigEndian(0xfedc, bytes);
    EXPECT_EQ(bytes[0], 0xfe);
    EXPECT_EQ(bytes[1], 0xdc);
    EXPECT_EQ(RuxReadUint16BigEndian(bytes), 0xfedc);
    EXPECT_EQ(RuxHtons(0x1234), htons(0x1234));
}

TEST(ByteOrder, StringReadsStayWithinLimitAndLength)
{
    RuxString s;
    ASSERT_NE(RuxStringConstructDefault(&s, RuxAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(RuxStringAppendUint16(0xa1b2, &s));
    ASSERT_TRUE(RuxStringAppendUint32(0xc3d4e5f6, &s));
    ASSERT_EQ(RuxStringLength(&s), 6u);

    size_t position = 4;
    uint16_t v16 = 0;
    ASSERT_TRUE(RuxStringReadUint16(&s, &position, 100, &v16));  // the last two bytes
    EXPECT_EQ(v16, 0xe5f6);
    EXPECT_EQ(position, 6u);
    position = 5;
    EXPECT_FALSE(RuxStringReadUint16(&s, &position, 100, &v16));
    EXPECT_EQ(position, 5u);

    position = 2;
    uint32_t v32 = 0;
    EXPECT_FALSE(RuxStringReadUint32(&s, &position, 5, &v32));  // the limit cuts first
    EXPECT_EQ(position, 2u);
    ASSERT_TRUE(RuxStringReadUint32(&s, &position, 6, &v32));
    EXPECT_EQ(v32, 0xc3d4e5f6u);
    position = 7;
    EXPECT_FALSE(RuxStringReadUint16(&s, &position, 100, &v16));  // past the end
    RuxStringDestruct(&s);
}

TEST(TransportModule, RaisesTheSoftOpenFileLimitToTheHardLimit)
{
    rlimit original;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 512)
        GTEST_SKIP() << "hard open-file limit too low to lower the soft one safely";
    rlimit lowered = original;
    lowered.rlim_cur = original.rlim_max == RLIM_INFINITY ? 65536 : original.rlim_max - 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    EXPECT_TRUE(RuxTransportOpenFileCountInit());
    rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, now.rlim_max);
    EXPECT_EQ(now.rlim_max, original.rlim_max);
    // Already at the hard limit: nothing to do, still true.
    EXPECT_TRUE(RuxTransportOpenFileCountInit());
}

int LowSoftLimit(rlimit* limit)
{
    *limit = {1024, 4096};
    return 0;
}
int Refuse(const rlimit*)
{
    errno = EPERM;
    return -1;
}
int CannotRead(rlimit*)
{
    errno = EINVAL;
    return -1;
}
int MustNotBeCalled(const rlimit*)
{
    ADD_FAILURE() << "the limit was set although it could not be read";
    return 0;
}

TEST(TransportModule, InitialisationFailsWhenTheOpenFileLimitCannotBeRaised)
{
    struct Case
    {
        const char* what;
        RuxTransportGetOpenFileLimitFunction get;
        RuxTransportSetOpenFileLimitFunction set;
        const char* error;
    };
    const Case cases[] = {
        {"raising refused", LowSoftLimit, Refuse,
         "setrlimit(RLIMIT_NOFILE, {cur=4096, max=4096} failed: Operation not permitted (errno=1)"},
        {"reading failed", CannotRead, MustNotBeCalled,
         "getrlimit(RLIMIT_NOFILE) failed: Invalid argument (errno=22)."},
    };
    // Keep logging up while the module goes down to its last reference and starts afresh.
    ASSERT_TRUE(RuxOsInitialize());
    RuxTransportUninitialize();  // the environment's reference
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log("error");
        RuxTransportSetOpenFileLimitFunctionsForTest(c.get, c.set);
        EXPECT_FALSE(RuxTransportInitialize());
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, c.error), 1u);
        RuxTransportSetOpenFileLimitFunctionsForTest(nullptr, nullptr);
    }
    // A failed start leaves nothing counted: the next one runs the whole table and succeeds.
    EXPECT_TRUE(RuxTransportInitialize());  // the environment's reference again
    EXPECT_NE(RuxLogGetCategoryByName("RuxTransport"), -1);
    RuxOsUninitialize();
}

TEST(TransportModule, InitialisationIsCountedAndRegistersTheCategories)
{
    ASSERT_TRUE(RuxTransportInitialize());
    EXPECT_EQ(RuxLogGetCategoryByName("RuxTransport"), RuxTransportGetLogCategory());
    EXPECT_EQ(RuxLogGetCategoryByName("RuxSocketEngine"), RuxSocketEngineGetLogCategory());
    EXPECT_NE(RuxLogGetCategoryByName("RuxTransportManager"), -1);
    EXPECT_STREQ(RuxLogGetCategoryDescription(RuxTransportGetLogCategory()),
                 "Networking and transport of data");
    RuxTransportUninitialize();
    // The environment's reference keeps everything in place.
    EXPECT_NE(RuxLogGetCategoryByName("RuxTransport"), -1);
}
}  // namespace
