// The remote participant and source wrappers over real media-client handles, their lists, and the
// option and event records' accessors.

#include "RuxAppWrappers.h"

#include <gtest/gtest.h>

#include "RuxAppFramework.h"
#include "RuxSource.h"
#include "RuxTestAllocator.h"
#include "RuxUri.h"

namespace
{
class AppWrappersTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RuxAppFrameworkInitialize()); }
    static void TearDownTestSuite() { RuxAppFrameworkUninitialize(); }
    void TearDown() override
    {
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }
    RuxTestAllocator allocator_;
};

TEST_F(AppWrappersTest, ParticipantHandlesCopyAndDropTheirReference)
{
    RuxAppRemoteParticipant null, copy;
    RuxAppRemoteParticipantConstructDefault(&null);
    ASSERT_EQ(&copy, RuxAppRemoteParticipantConstructCopy(&copy, &null));
    EXPECT_EQ(nullptr, copy.remote.impl);
    EXPECT_EQ(nullptr, RuxAppRemoteParticipantGetName(&copy));
    EXPECT_EQ(nullptr, RuxAppRemoteParticipantGetUri(&copy));
    RuxAppRemoteParticipantDestruct(&copy);
    RuxAppRemoteParticipantDestruct(&null);

    RuxUri uri;
    ASSERT_TRUE(RuxUriConstructCStr(&uri, "scip:bob@127.0.0.1", allocator_.get()));
    RuxVector_RuxSource sources;
    RuxVectorConstructDefault(&sources, allocator_.get());
    RuxAppRemoteParticipant bob;
    ASSERT_TRUE(RuxRemoteParticipantConstruct(&bob.remote, "Bob", &uri, &sources, nullptr, nullptr,
                                              allocator_.get()));
    ASSERT_TRUE(RuxAppRemoteParticipantConstructCopy(&copy, &bob));
    RuxAppRemoteParticipantDestruct(&bob);
    EXPECT_STREQ("Bob", RuxAppRemoteParticipantGetName(&copy));
    EXPECT_TRUE(RuxUriEqual(&uri, RuxAppRemoteParticipantGetUri(&copy)));
    RuxAppRemoteParticipant assigned;
    RuxAppRemoteParticipantConstructDefault(&assigned);
    RuxAppRemoteParticipantAssign(&assigned, &copy);
    RuxAppRemoteParticipantAssign(&copy, &null);
    EXPECT_EQ(nullptr, copy.remote.impl);
    EXPECT_STREQ("Bob", RuxAppRemoteParticipantGetName(&assigned));

    // Sources of each type; only type 2 is an application share.
    for (RuxSourceType type = 0; type < RUX_SOURCETYPE_MAX; ++type)
    {
        RuxSource description;
        ASSERT_TRUE(RuxSourceConstruct(&description, type, 10 + type, allocator_.get()));
        RuxAppRemoteSource source, sourceCopy;
        ASSERT_TRUE(RuxRemoteSourceConstruct(&source.remote, &description, &assigned.remote,
                                             allocator_.get()));
        ASSERT_TRUE(RuxAppRemoteSourceConstructCopy(&sourceCopy, &source));
        RuxAppRemoteSourceDestruct(&source);
        EXPECT_EQ(type == RUX_SOURCETYPE_APPLICATION, RuxAppRemoteSourceIsApplication(&sourceCopy))
            << type;
        EXPECT_NE(nullptr, RuxAppRemoteSourceGetName(&sourceCopy));
        RuxAppRemoteSourceDestruct(&sourceCopy);
        RuxSourceDestruct(&description);
    }
    RuxAppRemoteParticipantDestruct(&assigned);
    RuxVectorDestruct(&sources);
    RuxUriDestruct(&uri);
}

TEST_F(AppWrappersTest, ListsThatCannotBeBuiltLeaveNothing)
{
    for (long k = 1;; ++k)
    {
        RuxAppRemoteParticipantList participants;
        allocator_.failOnce(k);
        if (!RuxAppRemoteParticipantListConstruct(&participants, allocator_.get()))
        {
            EXPECT_EQ(0u, allocator_.liveBlocks()) << k;
            continue;
        }
        EXPECT_EQ(0u, RuxAppRemoteParticipantListGetSize(&participants));
        EXPECT_EQ(nullptr, RuxAppRemoteParticipantListGetAt(&participants, 0));
        RuxAppRemoteParticipantListDestruct(&participants);
        break;
    }
    RuxAppRemoteSourceList sources;
    allocator_.failOnce(1);
    EXPECT_EQ(nullptr, RuxAppRemoteSourceListConstruct(&sources, allocator_.get()));
    EXPECT_EQ(0u, allocator_.liveBlocks());
    ASSERT_TRUE(RuxAppRemoteSourceListConstruct(&sources, allocator_.get()));
    EXPECT_EQ(0u, RuxAppRemoteSourceListGetSize(&sources));
    RuxAppRemoteSourceListDestruct(&sources);
}

TEST_F(AppWrappersTest, RecordsRoundTripThroughTheirAccessors)
{
    RuxAppRenderer2dLayoutOptions options, copy, assigned = {};
    RuxAppRenderer2dLayoutOptionsConstruct(&options, 16, 9, 30, 0, true, true, true);
    RuxAppRenderer2dLayoutOptionsConstructCopy(&copy, &options);
    RuxAppRenderer2dLayoutOptionsSetAspect(&copy, 4, 3);
    RuxAppRenderer2dLayoutOptionsSetFirstPercent(&copy, 25);
    RuxAppRenderer2dLayoutOptionsSetSecondPercent(&copy, 10);
    RuxAppRenderer2dLayoutOptionsSetOptionFlag1(&copy, false);
    RuxAppRenderer2dLayoutOptionsSetOptionFlag2(&copy, true);
    RuxAppRenderer2dLayoutOptionsSetOptionFlag3(&copy, false);
    RuxAppRenderer2dLayoutOptionsAssign(&assigned, &copy);
    EXPECT_EQ(16, RuxAppRenderer2dLayoutOptionsGetAspectWidth(&options));
    EXPECT_EQ(9, RuxAppRenderer2dLayoutOptionsGetAspectHeight(&options));
    EXPECT_EQ(30, RuxAppRenderer2dLayoutOptionsGetFirstPercent(&options));
    EXPECT_EQ(0, RuxAppRenderer2dLayoutOptionsGetSecondPercent(&options));
    EXPECT_TRUE(RuxAppRenderer2dLayoutOptionsGetOptionFlag3(&options));
    EXPECT_EQ(4, RuxAppRenderer2dLayoutOptionsGetAspectWidth(&assigned));
    EXPECT_EQ(3, RuxAppRenderer2dLayoutOptionsGetAspectHeight(&assigned));
    EXPECT_EQ(25, RuxAppRenderer2dLayoutOptionsGetFirstPercent(&assigned));
    EXPECT_EQ(10, RuxAppRenderer2dLayoutOptionsGetSecondPercent(&assigned));
    EXPECT_FALSE(RuxAppRenderer2dLayoutOptionsGetOptionFlag1(&assigned));
    EXPECT_TRUE(RuxAppRenderer2dLayoutOptionsGetOptionFlag2(&assigned));
    EXPECT_FALSE(RuxAppRenderer2dLayoutOptionsGetOptionFlag3(&assigned));
    RuxAppRenderer2dLayoutOptionsDestruct(&options);

    const RuxAppCapturerCameraInfo camera = {1280, 720, 30, 0x32595559};
    EXPECT_EQ(1280u, RuxAppCapturerCameraInfoGetWidth(&camera));
    EXPECT_EQ(720u, RuxAppCapturerCameraInfoGetHeight(&camera));
    EXPECT_EQ(30u, RuxAppCapturerCameraInfoGetFrameRate(&camera));
    EXPECT_EQ(0x32595559u, RuxAppCapturerCameraInfoGetFormat(&camera));
    const RuxAppCapturerEncodeInfo encode = {960, 540, 15, 9, 16, 2, true, false};
    EXPECT_EQ(960u, RuxAppCapturerEncodeInfoGetWidth(&encode));
    EXPECT_EQ(540u, RuxAppCapturerEncodeInfoGetHeight(&encode));
    EXPECT_EQ(15u, RuxAppCapturerEncodeInfoGetFrameRate(&encode));
    EXPECT_EQ(9u, RuxAppCapturerEncodeInfoGetScaleNumerator(&encode));
    EXPECT_EQ(16u, RuxAppCapturerEncodeInfoGetScaleDenominator(&encode));
    EXPECT_EQ(2u, RuxAppCapturerEncodeInfoGetSpatialLayers(&encode));

    const RuxAppCapturerVideoStatistics statistics = {500000, 30, 29, 28, 3};
    RuxAppCapturerVideoStatistics copied, assignedStatistics;
    RuxAppCapturerVideoStatisticsConstructDefault(&assignedStatistics);
    RuxAppCapturerVideoStatisticsConstructCopy(&copied, &statistics);
    RuxAppCapturerVideoStatisticsAssign(&assignedStatistics, &copied);
    EXPECT_EQ(500000u, RuxAppCapturerVideoStatisticsGetSendRate(&assignedStatistics));
    EXPECT_EQ(30u, RuxAppCapturerVideoStatisticsGetCaptureRate(&assignedStatistics));
    EXPECT_EQ(29u, RuxAppCapturerVideoStatisticsGetCurrentFrameRate(&assignedStatistics));
    EXPECT_EQ(28u, RuxAppCapturerVideoStatisticsGetEncodedFrameRate(&assignedStatistics));
    EXPECT_EQ(3u, RuxAppCapturerVideoStatisticsGetIntraFrames(&assignedStatistics));
    RuxAppCapturerVideoStatisticsDestruct(&copied);
}
}  // namespace
