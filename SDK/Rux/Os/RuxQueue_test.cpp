#include "RuxQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxTestClock.h"

namespace
{
class RuxQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
    void TearDown() override { RuxOsUninitialize(); }

    // Blocks until `count` threads wait on the condition (a pop or push that really blocks).
    static bool WaitForWaiters(RuxQueue* q, RuxCondition* condition, int32_t count)
    {
        return RuxTestWaitFor(
            [&]
            {
                RuxPlainMutexLock(&q->lock);
                const int32_t waiters = RuxConditionGetWaiterCount(condition);
                RuxPlainMutexUnlock(&q->lock);
                return waiters == count;
            });
    }

    int items[8] = {0, 1, 2, 3, 4, 5, 6, 7};
};
}  // namespace

TEST_F(RuxQueueTest, CapacityOneHoldsOneItem)
{
    RuxQueue q;
    ASSERT_EQ(RuxQueueConstruct(&q, 1, RuxAllocatorGetDefault()), &q);
    EXPECT_EQ(RuxQueueGetCapacity(&q), 1u);
    EXPECT_TRUE(RuxQueueTryPush(&q, &items[0]));
    EXPECT_TRUE(RuxQueueIsFull(&q));
    EXPECT_FALSE(RuxQueueTryPush(&q, &items[1]));
    EXPECT_EQ(RuxQueueGetSize(&q), 1u);
    RuxQueueDestruct(&q);
}

TEST_F(RuxQueueTest, KeepsOrderAcrossTheWrapOfTheRing)
{
    RuxQueue q;
    ASSERT_TRUE(RuxQueueConstruct(&q, 3, RuxAllocatorGetDefault()));
    int next = 0;
    // Two in, one out, repeatedly: the positions wrap several times around the four slots.
    for (int pushed = 0; pushed < 8;)
    {
        while (pushed < 8 && RuxQueueTryPush(&q, &items[pushed])) ++pushed;
        void* front = nullptr;
        ASSERT_TRUE(RuxQueuePeek(&q, &front));
        EXPECT_EQ(front, &items[next]);
        void* item = nullptr;
        ASSERT_EQ(RuxQueuePop(&q, &item), RUX_QUEUE_STATUS_OK);
        EXPECT_EQ(item, &items[next++]);
    }
    void* item = nullptr;
    while (RuxQueueTryPop(&q, &item) == RUX_QUEUE_STATUS_OK) EXPECT_EQ(item, &items[next++]);
    EXPECT_EQ(next, 8);
    EXPECT_EQ(RuxQueueGetSize(&q), 0u);
    RuxQueueDestruct(&q);
}

TEST_F(RuxQueueTest, EmptyQueueAnswersWithoutTouchingTheOutItem)
{
    RuxQueue q;
    ASSERT_TRUE(RuxQueueConstruct(&q, 2, RuxAllocatorGetDefault()));
    void* item = &items[5];
    EXPECT_EQ(RuxQueueTryPop(&q, &item), RUX_QUEUE_STATUS_EMPTY);
    EXPECT_FALSE(RuxQueuePeek(&q, &item));
    EXPECT_EQ(item, &items[5]);
    RuxQueueStop(&q);
    EXPECT_EQ(RuxQueueTryPop(&q, &item), RUX_QUEUE_STATUS_STOPPED_AND_EMPTY);
    EXPECT_EQ(RuxQueuePop(&q, &item), RUX_QUEUE_STATUS_STOPPED_AND_EMPTY);
    EXPECT_FALSE(RuxQueuePeek(&q, &item));
    EXPECT_EQ(item, &items[5]);
    RuxQueueDestruct(&q);
}

TEST_F(RuxQueueTest, StopReleasesABlockedPusherAndLetsTheItemsBeDrained)
{
    RuxQueue q;
    ASSERT_TRUE(RuxQueueConstruct(&q, 2, RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxQueuePush(&q, &items[0]));
    ASSERT_TRUE(RuxQueuePush(&q, &items[1]));
    std::atomic<int> pushResult{-1};
    std::thread pusher([&] { pushResult = RuxQueuePush(&q, &items[2]) ? 1 : 0; });
    ASSERT_TRUE(WaitForWaiters(&q, &q.notFull, 1));
    RuxQueueStop(&q);
    pusher.join();
    EXPECT_EQ(pushResult, 0);
    EXPECT_TRUE(RuxQueueIsStopped(&q));
    EXPECT_FALSE(RuxQueueTryPush(&q, &items[3]));

    void* item = nullptr;
    EXPECT_EQ(RuxQueuePop(&q, &item), RUX_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(item, &items[0]);
    EXPECT_EQ(RuxQueueTryPop(&q, &item), RUX_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(item, &items[1]);
    EXPECT_EQ(RuxQueuePop(&q, &item), RUX_QUEUE_STATUS_STOPPED_AND_EMPTY);
    RuxQueueDestruct(&q);
}

TEST_F(RuxQueueTest, StopReleasesABlockedConsumer)
{
    RuxQueue q;
    ASSERT_TRUE(RuxQueueConstruct(&q, 2, RuxAllocatorGetDefault()));
    std::atomic<int> status{-1};
    std::thread consumer(
        [&]
        {
            void* item = nullptr;
            status = RuxQueuePop(&q, &item);
        });
    ASSERT_TRUE(WaitForWaiters(&q, &q.notEmpty, 1));
    RuxQueueStop(&q);
    consumer.join();
    EXPECT_EQ(status, RUX_QUEUE_STATUS_STOPPED_AND_EMPTY);
    RuxQueueDestruct(&q);
}

TEST_F(RuxQueueTest, BlockedProducerAndConsumerHandItemsOver)
{
    RuxQueue q;
    ASSERT_TRUE(RuxQueueConstruct(&q, 1, RuxAllocatorGetDefault()));
    std::thread producer(
        [&]
        {
            for (int& item : items) RuxQueuePush(&q, &item);
        });
    for (int& expected : items)
    {
        void* item = nullptr;
        ASSERT_EQ(RuxQueuePop(&q, &item), RUX_QUEUE_STATUS_OK);
        EXPECT_EQ(item, &expected);
    }
    producer.join();
    RuxQueueDestruct(&q);
}

TEST(RuxQueueStatus, Names)
{
    const struct
    {
        int32_t status;
        const char* name;
    } rows[] = {
        {RUX_QUEUE_STATUS_OK, "OK"},
        {RUX_QUEUE_STATUS_STOPPED, "Stopped"},
        {RUX_QUEUE_STATUS_EMPTY, "Empty"},
        {RUX_QUEUE_STATUS_STOPPED_AND_EMPTY, "Stopped and empty"},
        {4, "Invalid queue status"},
        {-1, "Invalid queue status"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(RuxQueueStatusGetName(static_cast<RuxQueueStatus>(row.status)), row.name)
            << row.status;
}
