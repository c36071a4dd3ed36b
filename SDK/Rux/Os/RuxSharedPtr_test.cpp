/*
 * Exercises shared pointers, weak pointers and the bare reference counter with deleters that
 * record their runs and an allocator that counts its blocks. The deletion counts show when an
 * object is released and the block count shows when its control block goes, so the two lifetimes
 * are checked apart. Copying, assigning and swapping come first, then weak promotion on one
 * thread, and then promotion racing with the last release.
 */
#include "RuxSharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxOsTestSupport.h"

namespace
{
using rux::ostest::CountingAllocator;

struct Object
{
    int deletions = 0;
};

// Counts instead of freeing, because the tests keep their objects on the stack; a second run would
// show as 2.
void deleteObject(void* object, RuxAllocator*)
{
    ++static_cast<Object*>(object)->deletions;
}

TEST(RuxSharedPtr, CopiesShareOneObjectDeletedOnce)
{
    CountingAllocator allocator;
    Object object;
    RuxSharedPtr_void a, b;
    ASSERT_EQ(RuxSharedPtr_voidConstruct(&a, &object, deleteObject, &allocator.base), &a);
    EXPECT_EQ(RuxSharedPtr_voidUseCount(&a), 1);
    EXPECT_TRUE(RuxSharedPtr_voidUnique(&a));
    RuxSharedPtr_voidConstructCopy(&b, &a);
    EXPECT_EQ(RuxSharedPtr_voidUseCount(&a), 2);
    EXPECT_EQ(RuxSharedPtrGet(void)(&b), &object);
    EXPECT_TRUE(RuxSharedPtr_voidEqual(&a, &b));

    RuxSharedPtr_voidAssign(&b, &a);  // same control block: no count changes
    EXPECT_EQ(RuxSharedPtr_voidUseCount(&a), 2);

    // Two owners become one, so neither the object nor the control block may go yet.
    RuxSharedPtr_voidDestruct(&a);
    EXPECT_EQ(object.deletions, 0);
    EXPECT_EQ(allocator.blocks, 1);
    RuxSharedPtr_voidDestruct(&b);
    EXPECT_EQ(object.deletions, 1);
    EXPECT_EQ(allocator.blocks, 0);
    EXPECT_EQ(allocator.bytes, 0u);
}

TEST(RuxSharedPtr, AssignAcrossBlocksAndEmptyPointers)
{
    CountingAllocator allocator;
    Object first, second;
    RuxSharedPtr_void a, b, empty;
    RuxSharedPtr_voidConstructDefault(&empty);
    EXPECT_EQ(RuxSharedPtr_voidUseCount(&empty), 0);
    EXPECT_FALSE(RuxSharedPtr_voidUnique(&empty));
    ASSERT_TRUE(RuxSharedPtr_voidConstruct(&a, &first, deleteObject, &allocator.base));
    ASSERT_TRUE(RuxSharedPtr_voidConstruct(&b, &second, deleteObject, &allocator.base));

    // The count for first goes from 1 to 0 and runs its deleter, while the count for second rises
    // from 1 to 2.
    RuxSharedPtr_voidAssign(&a, &b);  // a's object loses its only owner
    EXPECT_EQ(first.deletions, 1);
    EXPECT_EQ(RuxSharedPtr_voidUseCount(&b), 2);
    RuxSharedPtr_voidAssign(&a, &empty);
    EXPECT_EQ(RuxSharedPtr_voidUseCount(&b), 1);
    EXPECT_EQ(RuxSharedPtr_voidUseCount(&a), 0);

    // Swapping with an empty pointer moves ownership without a release: a now holds second with a
    // count of 1 and b is empty, so the reset below is the last release.
    RuxSharedPtr_voidSwap(&a, &b);
    EXPECT_EQ(RuxSharedPtr_voidGet(&a), &second);
    RuxSharedPtr_voidReset(&a);
    EXPECT_EQ(second.deletions, 1);
    EXPECT_EQ(RuxSharedPtr_voidGet(&a), nullptr);
    RuxSharedPtr_voidDestruct(&b);
    EXPECT_EQ(allocator.blocks, 0);

    allocator.refuse = true;
    // Here a is empty after the reset, so it can be constructed again. The deletion count of 1
    // dates from the assignment above; a deleter run on this failure would make it 2.
    EXPECT_EQ(RuxSharedPtr_voidConstruct(&a, &first, deleteObject, &allocator.base), nullptr);
    EXPECT_EQ(first.deletions, 1) << "the caller still owns the object";
}

// The control block goes with the last weak pointer; promotion after the last owner fails.
TEST(RuxSharedPtr, WeakPointerOutlivesTheObject)
{
    CountingAllocator allocator;
    Object object;
    RuxSharedPtr_void shared, promoted;
    RuxWeakPtr_void weak, weakCopy;
    ASSERT_TRUE(RuxSharedPtr_voidConstruct(&shared, &object, deleteObject, &allocator.base));
    RuxWeakPtr_voidConstructFromShared(&weak, &shared);
    RuxWeakPtr_voidConstructCopy(&weakCopy, &weak);
    EXPECT_FALSE(RuxWeakPtr_voidExpired(&weak));

    ASSERT_TRUE(RuxSharedPtr_voidConstructFromWeak(&promoted, &weak));
    EXPECT_EQ(RuxSharedPtr_voidUseCount(&shared), 2);
    // The owners go from 2 to 1 to 0, so the object is deleted although two weak pointers remain.
    RuxSharedPtr_voidDestruct(&promoted);
    RuxSharedPtr_voidDestruct(&shared);
    EXPECT_EQ(object.deletions, 1);

    EXPECT_TRUE(RuxWeakPtr_voidExpired(&weak));
    EXPECT_EQ(RuxWeakPtr_voidUseCount(&weak), 0);
    EXPECT_EQ(RuxSharedPtr_voidConstructFromWeak(&promoted, &weak), nullptr);
    EXPECT_EQ(RuxSharedPtr_voidGet(&promoted), nullptr) << "a failed promotion holds nothing";
    // The one block left is the control block, held by weak and weakCopy together.
    EXPECT_EQ(allocator.blocks, 1);
    RuxWeakPtr_voidDestruct(&weak);
    EXPECT_EQ(allocator.blocks, 1);
    RuxWeakPtr_voidDestruct(&weakCopy);
    EXPECT_EQ(allocator.blocks, 0);
    EXPECT_EQ(object.deletions, 1);
}

// Promotions racing with the release of the last owner either see a live object or fail.
TEST(RuxSharedPtr, PromotionNeverResurrects)
{
    CountingAllocator allocator;  // touched only at construction and final release
    for (int round = 0; round < 50; ++round)
    {
        // A fresh object per round. The members are atomic because the deleter runs on whichever
        // thread drops the last owner, and that is the promoter when it holds p while shared is
        // destructed.
        struct Tracked
        {
            std::atomic<bool> alive{true};
            std::atomic<int> deletions{0};
        } tracked;
        auto deleter = [](void* object, RuxAllocator*)
        {
            auto* t = static_cast<Tracked*>(object);
            t->alive = false;
            ++t->deletions;
        };
        RuxSharedPtr_void shared;
        RuxWeakPtr_void weak;
        ASSERT_TRUE(RuxSharedPtr_voidConstruct(&shared, &tracked, deleter, &allocator.base));
        RuxWeakPtr_voidConstructFromShared(&weak, &shared);
        std::atomic<int> resurrections{0};
        std::thread promoter(
            [&]
            {
                for (int i = 0; i < 200; ++i)
                {
                    // Destructed only after a successful promotion, since a failed one holds
                    // nothing.
                    RuxSharedPtr_void p;
                    if (RuxSharedPtr_voidConstructFromWeak(&p, &weak))
                    {
                        if (!tracked.alive)
                            ++resurrections;
                        RuxSharedPtr_voidDestruct(&p);
                    }
                }
            });
        // Runs while the promoter is still looping; weak must stay until after the join because
        // the loop reads it.
        RuxSharedPtr_voidDestruct(&shared);
        promoter.join();
        EXPECT_EQ(resurrections, 0);
        EXPECT_EQ(tracked.deletions, 1);
        RuxWeakPtr_voidDestruct(&weak);
    }
    EXPECT_EQ(allocator.blocks, 0);
}

TEST(RuxRefCounter, DeleterRunsOnceAtZero)
{
    // Static so that the lambda can use it without a capture, which lets it convert to a plain
    // function pointer.
    static int calls;
    calls = 0;  // again on every run of a repeated test
    RuxRefCounter counter;
    // The counter starts at 1, so the first increment gives 2. The deleter returns 100 on its
    // first run and would return 200 on a second.
    ASSERT_EQ(RuxRefCounterConstruct(&counter, [](RuxRefCounter*) { return ++calls * 100; }),
              &counter);
    EXPECT_EQ(RuxRefCounterIncrement(&counter), 2);
    EXPECT_EQ(RuxRefCounterDecrement(&counter), 1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(RuxRefCounterDecrement(&counter), 100) << "the deleter's result";
    EXPECT_EQ(calls, 1);
    RuxRefCounterDestruct(&counter);
}
}  // namespace
