/*
 * Exercises the pool allocator through its public functions, the messages it logs and the traffic
 * it causes on two recording allocators, one for pages and one for pool state. The fixture starts
 * the Os module and a log listener for each test and, on the way down, checks that neither
 * allocator saw a bad free. Tests build a pool in the fixture's record, drive it through the
 * generic allocate and deallocate calls, then compare messages, counters and live pages. Reading
 * the counters empties the message list, so a test has to compare its messages first.
 */
#include "RuxPoolAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
// The Os module (which initialises the pool module and zeroes its counters) and a listener that
// keeps the pool's ERROR and DEBUG messages.
class RuxPoolAllocatorTest : public ::testing::Test
{
protected:
    // The listener is added last, once both levels are set, so messages logged during start-up do
    // not reach a test. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_NE(RuxLogListenerConstruct(&listener, Capture, this, RuxAllocatorGetDefault()),
                  nullptr);
        const RuxLogCategory category = RuxLogGetCategoryByName("RuxPoolAllocator");
        ASSERT_NE(category, -1);
        ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener, RUX_LOG_ERROR, category, true));
        ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener, RUX_LOG_DEBUG, category, true));
        ASSERT_TRUE(RuxLogAddListener(&listener));
    }
    // The listener is removed before it is destructed, so no message can reach a dead record. Bad
    // frees are checked last so that those made during shutdown count too.
    void TearDown() override
    {
        RuxLogRemoveListener(&listener);
        RuxLogListenerDestruct(&listener);
        RuxOsUninitialize();
        EXPECT_EQ(pages.badFrees(), 0u);
        EXPECT_EQ(states.badFrees(), 0u);
    }

    // Static because the listener takes a plain function; the fixture comes back through the data
    // pointer given at construction. Messages are kept in arrival order, which lets tests compare
    // whole sequences.
    static void Capture(RuxLogListener* l, const RuxLogRecord* record)
    {
        auto* self = static_cast<RuxPoolAllocatorTest*>(RuxLogListenerGetData(l));
        self->messages.push_back(RuxLogRecordGetMessage(record));
    }

    // Asserts nothing itself, because some tests expect null from it. No page is requested here,
    // so page failures show up only at the first allocation.
    RuxAllocator* Make(size_t blockSize, size_t blocksPerPage)
    {
        return RuxPoolAllocatorConstruct(&pool, pages.get(), states.get(), blockSize,
                                         blocksPerPage);
    }

    // Counter values as the statistics report prints them.
    std::vector<unsigned> Counters()
    {
        // Earlier messages are dropped so that the report is the only one and can be read as
        // messages[0].
        messages.clear();
        RuxPoolAllocatorLogStatistics();
        EXPECT_EQ(messages.size(), 1u);
        std::vector<unsigned> values;
        std::istringstream lines(messages.empty() ? "" : messages[0]);
        for (std::string line; std::getline(lines, line);)
        {
            // Only counter rows contain " : ", so the title and the ruler are skipped. Reading
            // starts 3 characters later, behind the separator, which keeps the row's leading index
            // out of the values.
            const size_t colon = line.find(" : ");
            if (colon == std::string::npos)
                continue;
            std::istringstream numbers(line.substr(colon + 3));
            for (unsigned value; numbers >> value;) values.push_back(value);
        }
        messages.clear();
        return values;
    }

    RuxLogListener listener{};
    std::vector<std::string> messages;
    // Two separate allocators, so that a test can make one of them fail, or count its live blocks,
    // without the other interfering.
    RuxTestAllocator pages;
    RuxTestAllocator states;
    RuxAllocator pool{};
};

// Checks the page size formula, the smallest block size and the alignment, and that a destructed
// pool leaves neither a page nor state behind.
TEST_F(RuxPoolAllocatorTest, Geometry)
{
    struct Row
    {
        size_t blockSize;
        size_t blocksPerPage;
        size_t maxSize;
        size_t pageBytes;
    };
    // Page bytes are stride * blocks + 16. For block size 17 the area rounds up to 32, the stride
    // is 48, and two blocks need 2 * 48 + 16 = 112 bytes.
    const Row rows[] = {
        {1, 10, 8, 336},                                          // behaves as 8; stride 32
        {8, 10, 8, 336},      {16, 1, 16, 48}, {17, 2, 17, 112},  // stride 48
        {144, 28, 144, 4496},                                     // stride 160
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.blockSize);
        ASSERT_EQ(Make(row.blockSize, row.blocksPerPage), &pool);
        EXPECT_EQ(RuxAllocatorGetMaxSize(&pool), row.maxSize);
        // Cleared after construction, so the single size found below belongs to the page that the
        // first allocation takes.
        pages.clearRecord();
        void* block = RuxAllocatorAllocate(&pool, row.maxSize);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        // Writes the caller's whole area; the deallocation below still has to find the block's
        // header intact.
        std::memset(block, 0xA5, row.maxSize);
        EXPECT_EQ(pages.sizes(), std::vector<size_t>{row.pageBytes});
        EXPECT_EQ(RuxPoolAllocatorGetNumFreeBlocks(&pool), row.blocksPerPage - 1);
        RuxAllocatorDeallocate(&pool, block, row.maxSize);
        RuxPoolAllocatorDestruct(&pool);
        EXPECT_EQ(pages.liveBlocks(), 0u);
        EXPECT_EQ(states.liveBlocks(), 0u);
        EXPECT_EQ(pool.state, nullptr);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(RuxPoolAllocatorTest, RefusedConstructions)
{
    // One byte less than the 336 that ten blocks of stride 32 need, which tests the limit exactly.
    RuxTestAllocator smallPages(335);
    struct Row
    {
        RuxAllocator* pageAllocator;
        size_t blockSize;
        size_t blocksPerPage;
        const char* message;
    };
    // In the second row the stride is 2^63 + 16 with a 64-bit size_t. Four of them wrap to 64, and
    // an unchecked sum would pass as an 80-byte page.
    const Row rows[] = {
        {smallPages.get(), 1, 10, "Requested Page Is Too Large"},
        {pages.get(), SIZE_MAX / 2, 4, "Requested Page Is Too Large"},  // would wrap around
        {pages.get(), 0, 10, "Invalid Construct Parameters"},
        {pages.get(), 8, 0, "Invalid Construct Parameters"},
    };
    for (const Row& row : rows)
    {
        messages.clear();
        EXPECT_EQ(RuxPoolAllocatorConstruct(&pool, row.pageAllocator, states.get(), row.blockSize,
                                            row.blocksPerPage),
                  nullptr);
        EXPECT_EQ(messages, std::vector<std::string>{row.message});
    }
    messages.clear();
    // Fails the very first state request; the check of live blocks then shows that nothing
    // half-made remains.
    states.failAfter(0);
    EXPECT_EQ(Make(8, 10), nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{"Initialization Failed"});
    EXPECT_EQ(states.liveBlocks(), 0u);
}

TEST_F(RuxPoolAllocatorTest, InvalidRequestsAreCountedAndLogged)
{
    ASSERT_EQ(Make(8, 10), &pool);
    EXPECT_EQ(RuxAllocatorAllocate(&pool, 9), nullptr);
    void* a = RuxAllocatorAllocate(&pool, 8);
    ASSERT_NE(a, nullptr);
    RuxAllocatorDeallocate(&pool, a, 8);
    // Taken between the two frees: a second free that linked the block again would raise this
    // number.
    const size_t freeBlocks = RuxPoolAllocatorGetNumFreeBlocks(&pool);
    RuxAllocatorDeallocate(&pool, a, 8);  // twice
    EXPECT_EQ(RuxPoolAllocatorGetNumFreeBlocks(&pool), freeBlocks);
    void* b = RuxAllocatorAllocate(&pool, 8);
    // With stride 32, b + 16 is where the next block's header begins. It lies inside the page, yet
    // the 16 bytes in front of it are b's own area and not a header.
    RuxAllocatorDeallocate(&pool, static_cast<char*>(b) + 16, 8);  // not a block start
    // The pointer passed is 16 bytes into the array, so the header the pool looks for in front of
    // it is still readable memory.
    alignas(16) uint8_t foreign[64] = {};
    RuxAllocatorDeallocate(&pool, foreign + 16, 8);  // no owning page
    RuxAllocatorDeallocate(&pool, nullptr, 8);       // ignored
    RuxAllocatorDeallocate(&pool, b, 9);             // wrong size: counted, still taken back
    const std::vector<std::string> want = {
        "Invalid Allocation Size", "Block is already deallocated", "Invalid user pointer",
        "Invalid user pointer",    "Invalid Allocation Size",
    };
    EXPECT_EQ(messages, want);
    EXPECT_EQ(RuxPoolAllocatorGetNumFreeBlocks(&pool), 10u);

    const std::vector<unsigned> counters = Counters();
    ASSERT_EQ(counters.size(), 18u);
    // Two allocations, two frees and one page; then two wrong sizes (index 13), two bad pointers
    // (14) and one repeated free (15). The refused 9-byte request counts only as a wrong size, not
    // as a failed block allocation (4).
    const std::vector<unsigned> expected = {2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 1, 0, 0};
    EXPECT_EQ(counters, expected);
    RuxPoolAllocatorDestruct(&pool);
}

TEST_F(RuxPoolAllocatorTest, FreedBlocksComeBackFirstInFirstOut)
{
    // Two blocks per page, both taken, leave the free list empty. The order of the two frees alone
    // then decides what comes back; a last-in-first-out list would return b first.
    ASSERT_EQ(Make(24, 2), &pool);
    void* a = RuxAllocatorAllocate(&pool, 24);
    void* b = RuxAllocatorAllocate(&pool, 24);
    RuxAllocatorDeallocate(&pool, a, 24);
    RuxAllocatorDeallocate(&pool, b, 24);
    EXPECT_EQ(RuxAllocatorAllocate(&pool, 24), a);
    EXPECT_EQ(RuxAllocatorAllocate(&pool, 24), b);
    EXPECT_EQ(RuxPoolAllocatorGetNumPages(&pool), 1u);
    // The third block takes a second page.
    EXPECT_NE(RuxAllocatorAllocate(&pool, 24), nullptr);
    EXPECT_EQ(RuxPoolAllocatorGetNumPages(&pool), 2u);
    RuxPoolAllocatorDestruct(&pool);
    EXPECT_EQ(pages.liveBlocks(), 0u);
}

TEST_F(RuxPoolAllocatorTest, PageAllocationFailure)
{
    // With one block per page, the second allocation must ask for a second page, which is the
    // request that fails.
    ASSERT_EQ(Make(8, 1), &pool);
    pages.failAfter(1);
    EXPECT_NE(RuxAllocatorAllocate(&pool, 8), nullptr);
    EXPECT_EQ(RuxAllocatorAllocate(&pool, 8), nullptr);
    // One failure gives two messages: first the page, then the block that needed it.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Page allocation falied", "Block allocation falied"}));
    RuxPoolAllocatorDestruct(&pool);
}

TEST_F(RuxPoolAllocatorTest, ReleaseFreePagesAndStatistics)
{
    // Stride 32 gives pages of 2 * 32 + 16 = 80 bytes, and six blocks fill three of them in order:
    // 0-1, 2-3 and 4-5.
    ASSERT_EQ(Make(8, 2), &pool);
    void* blocks[6];
    for (void*& block : blocks) block = RuxAllocatorAllocate(&pool, 8);
    uint32_t pagesHeld = 0;
    uint64_t bytesHeld = 0;
    RuxPoolAllocatorGetStatistics(&pagesHeld, &bytesHeld);
    EXPECT_EQ(pagesHeld, 3u);
    EXPECT_EQ(bytesHeld, 3u * 80);
    // Empty the first and the last page, half the middle one.
    for (int i : {0, 1, 2, 4, 5}) RuxAllocatorDeallocate(&pool, blocks[i], 8);
    EXPECT_EQ(RuxPoolAllocatorGetNumFreePages(&pool), 2u);
    // Removes both ends of the page list and must also unlink the four free blocks of those pages;
    // only block 2 is left on the free list.
    EXPECT_EQ(RuxPoolAllocatorReleaseFreePages(&pool), 2u);
    EXPECT_EQ(RuxPoolAllocatorGetNumPages(&pool), 1u);
    EXPECT_EQ(RuxPoolAllocatorGetNumFreeBlocks(&pool), 1u);
    EXPECT_EQ(pages.liveBlocks(), 1u);
    RuxPoolAllocatorGetStatistics(&pagesHeld, &bytesHeld);
    EXPECT_EQ(pagesHeld, 1u);
    EXPECT_EQ(bytesHeld, 80u);
    // The remaining page's free block is reused, then the page list grows at its end again.
    EXPECT_EQ(RuxAllocatorAllocate(&pool, 8), blocks[2]);
    EXPECT_NE(RuxAllocatorAllocate(&pool, 8), nullptr);
    EXPECT_EQ(RuxPoolAllocatorGetNumPages(&pool), 2u);
    RuxPoolAllocatorDestruct(&pool);
    RuxPoolAllocatorGetStatistics(&pagesHeld, &bytesHeld);
    EXPECT_EQ(pagesHeld, 0u);
    EXPECT_EQ(bytesHeld, 0u);
}

TEST_F(RuxPoolAllocatorTest, StatisticsReport)
{
    ASSERT_EQ(Make(8, 4), &pool);
    void* a = RuxAllocatorAllocate(&pool, 8);
    RuxAllocatorAllocate(&pool, 8);
    RuxAllocatorDeallocate(&pool, a, 8);
    messages.clear();
    RuxPoolAllocatorLogStatistics();
    ASSERT_EQ(messages.size(), 1u);
    // The number in front of each row is the index of its first counter, so 18 counters make three
    // full rows and one of three.
    EXPECT_EQ(messages[0],
              "\nRUX Pool Allocator statistics\n"
              "-------------------------------------------\n"
              "  0 :      2      1      1      0      0 \n"
              "  5 :      0      0      0      0      0 \n"
              " 10 :      0      0      0      0      0 \n"
              " 15 :      0      0      0 \n");
    RuxPoolAllocatorDestruct(&pool);
}

TEST_F(RuxPoolAllocatorTest, ValidationAndModuleState)
{
    RuxAllocator noState{};
    RuxAllocatorConstruct(&noState, nullptr, nullptr, 8, nullptr);
    EXPECT_EQ(RuxPoolAllocatorGetNumPages(&noState), SIZE_MAX);
    // A state that begins with a different text is rejected as not being a pool's.
    char other[32] = "RuxSomethingElse";
    RuxAllocator foreign{};
    RuxAllocatorConstruct(&foreign, nullptr, nullptr, 8, other);
    EXPECT_EQ(RuxPoolAllocatorValidate_(&foreign), nullptr);
    EXPECT_EQ(RuxPoolAllocatorReleaseFreePages(&foreign), SIZE_MAX);
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Null Pool Allocator Pointer", "Invalid Allocator Type",
                                        "Invalid Allocator Type"}));

    messages.clear();
    EXPECT_FALSE(RuxPoolAllocatorInitialize());
    RuxPoolAllocatorUninitialize();
    EXPECT_EQ(Make(8, 4), nullptr);
    // Started again so that the shutdown of the Os module in TearDown finds the pool module
    // initialised, as it left it.
    ASSERT_TRUE(RuxPoolAllocatorInitialize());
    EXPECT_EQ(messages, (std::vector<std::string>{"Already Initialized", "Not Initialized"}));
}

TEST_F(RuxPoolAllocatorTest, ConcurrentUse)
{
    ASSERT_EQ(Make(32, 16), &pool);
    std::atomic<bool> corrupted{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [this, t, &corrupted]
            {
                std::vector<uint8_t*> held;
                for (int i = 0; i < 5000; ++i)
                {
                    auto* block = static_cast<uint8_t*>(RuxAllocatorAllocate(&pool, 32));
                    // Each thread fills its blocks with its own number. A block handed to two
                    // threads at once would show the other number at its first or last byte.
                    std::memset(block, t, 32);
                    held.push_back(block);
                    if (held.size() == 8 || i % 3 == 0)
                    {
                        for (uint8_t* h : held)
                        {
                            if (h[0] != t || h[31] != t)
                                corrupted = true;
                            RuxAllocatorDeallocate(&pool, h, 32);
                        }
                        held.clear();
                    }
                }
                for (uint8_t* h : held) RuxAllocatorDeallocate(&pool, h, 32);
            });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(corrupted);
    // Holds for whatever number of pages the threads caused: once all have joined, every block
    // must be free.
    EXPECT_EQ(RuxPoolAllocatorGetNumFreeBlocks(&pool), 16 * RuxPoolAllocatorGetNumPages(&pool));
    EXPECT_TRUE(messages.empty());
    RuxPoolAllocatorDestruct(&pool);
}

TEST_F(RuxPoolAllocatorTest, ReconfigureHandsOldPagesToTheReclaimThread)
{
    // Created before the reconfiguration so that the reclaim thread idles on this clock from the
    // start.
    RuxTestClock clock;
    ASSERT_EQ(Make(8, 2), &pool);
    void* kept = RuxAllocatorAllocate(&pool, 8);   // page 1, stays in use
    void* freed = RuxAllocatorAllocate(&pool, 8);  // page 1
    void* other = RuxAllocatorAllocate(&pool, 8);  // page 2, freed before the change
    RuxAllocatorDeallocate(&pool, other, 8);
    RuxAllocatorDeallocate(&pool, freed, 8);
    EXPECT_EQ(pages.liveBlocks(), 2u);

    ASSERT_TRUE(RuxPoolAllocatorReconfigure(&pool, 100, 3));
    EXPECT_EQ(RuxAllocatorGetMaxSize(&pool), 100u);
    EXPECT_EQ(RuxPoolAllocatorGetNumPages(&pool), 0u);
    // The reclaim thread gives back page 2 (all free) and then idles on the clock.
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(pages.liveBlocks(), 1u);

    pages.clearRecord();
    void* fresh = RuxAllocatorAllocate(&pool, 100);
    ASSERT_NE(fresh, nullptr);
    // 100 rounds up to 112, plus 16 gives stride 128; three blocks and the page header make 400
    // bytes.
    EXPECT_EQ(pages.sizes(), std::vector<size_t>{3 * 128 + 16});
    // The old block goes back to its old page, which is then given back at once.
    RuxAllocatorDeallocate(&pool, kept, 8);
    EXPECT_EQ(pages.liveBlocks(), 1u);
    // The new page has three blocks with one handed out. A count of 3 would mean that the old
    // 8-byte block had joined the new free list.
    EXPECT_EQ(RuxPoolAllocatorGetNumFreeBlocks(&pool), 2u);  // old blocks are not reused

    // Moves past the thread's 2 s idle period without waiting in real time.
    clock.AdvanceSeconds(2);
    RuxPoolAllocatorDestruct(&pool);
    EXPECT_EQ(pages.liveBlocks(), 0u);
    EXPECT_EQ(states.liveBlocks(), 0u);
    EXPECT_TRUE(messages.empty());
}
}  // namespace
