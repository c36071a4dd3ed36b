#include "RuxClient.h"

#include <gtest/gtest.h>

#include "RuxAudioCommon.h"
#include "RuxClientModule.h"
#include "RuxMediaPayload.h"
#include "RuxOs.h"
#include "RuxRateShaper.h"
#include "RuxRtp.h"
#include "RuxRtpPacketCache.h"
#include "RuxSignaling.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
TEST(ClientModule, TheTableRunsTheTenStepsInOrderWithTheCategoriesLast)
{
    const RuxInitTable expected[] = {
        {RuxUtilsInitialize, RuxUtilsUninitialize},
        {RuxOsInitialize, RuxOsUninitialize},
        {RuxTransportInitialize, RuxTransportUninitialize},
        {RuxRtpInitialize, RuxRtpUninitialize},
        {RuxSignalingInitialize, RuxSignalingUninitialize},
        {RuxRateShaperInitialize, RuxRateShaperUninitialize},
        {RuxMediaPayloadModuleInitialize, RuxMediaPayloadModuleUninitialize},
        {RuxPacketCacheInitialize, RuxPacketCacheUninitialize},
        {RuxAudioCommonInitialize, RuxAudioCommonUninitialize},
        {RuxClientRegisterLogCategories, nullptr},
    };
    size_t count = 0;
    const RuxInitTable* table = RuxClientGetInitTable(&count);
    ASSERT_EQ(count, 10u);
    for (size_t i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].initialize, expected[i].initialize);
        EXPECT_EQ(table[i].uninitialize, expected[i].uninitialize);
    }
}

TEST(ClientModule, InitialisationIsCountedAndRegistersTheSixCategoriesOnce)
{
    struct Expected
    {
        const char* name;
        const char* description;
        RuxLogCategory (*get)(void);
    };
    const Expected categories[] = {
        {"RuxClient", "General client library logging", RuxClientGetLogCategory},
        {"RuxClientSender", "Codec-independent aspects of media transmission",
         RuxClientSenderGetLogCategory},
        {"RuxClientReceiver", "Codec-independent aspects of media reception",
         RuxClientReceiverGetLogCategory},
        {"RuxClientBw", "Bandwidth allocation for different connections",
         RuxClientBwGetLogCategory},
        {"RuxClientBitRate", "Bit rate setting for individual sources",
         RuxClientBitRateGetLogCategory},
        {"RuxClientBitRateDebug", "Debug info about bit rate setting for individual sources",
         RuxClientBitRateDebugGetLogCategory},
    };
    // Other suites of this program hold a reference through their environment.
    const int32_t base = RuxClientGetInitializeCount();
    ASSERT_TRUE(RuxClientInitialize());
    ASSERT_TRUE(RuxClientInitialize());
    EXPECT_EQ(RuxClientGetInitializeCount(), base + 2);
    // The lower modules ran: their categories are there.
    EXPECT_NE(RuxRtpGetLogCategory(), -1);
    EXPECT_NE(RuxMediaPayloadGetLogCategory(), -1);
    EXPECT_NE(RuxLogGetCategoryByName("RuxXmlParser"), -1);
    RuxLogCategory ids[6];
    for (size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(categories[i].name);
        ids[i] = categories[i].get();
        ASSERT_NE(ids[i], -1);
        EXPECT_EQ(RuxLogGetCategoryByName(categories[i].name), ids[i]);
        EXPECT_STREQ(RuxLogGetCategoryDescription(ids[i]), categories[i].description);
    }
    // A further registration run keeps the handles: nothing is registered twice.
    EXPECT_TRUE(RuxClientRegisterLogCategories());
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(categories[i].get(), ids[i]);

    RuxClientUninitialize();
    EXPECT_EQ(RuxClientGetInitializeCount(), base + 1);
    EXPECT_NE(RuxLogGetCategoryByName("RuxClient"), -1);
    RuxClientUninitialize();
    EXPECT_EQ(RuxClientGetInitializeCount(), base);
    // Categories stay registered with the log, under the same handles.
    EXPECT_EQ(RuxLogGetCategoryByName("RuxClient"), ids[0]);
}
}  // namespace
