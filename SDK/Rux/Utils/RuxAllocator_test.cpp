/*
 * Checks the aligned allocator against a scripted underlying one that records its calls, so
 * addresses and sizes can be compared exactly. Further tests cover RuxRenewEmpty, the atomic
 * counter and assertion failure; the last are death tests, because a failed assertion ends the
 * process that runs it.
 */
#include "RuxAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "RuxAssert.h"
#include "RuxAtomicInt.h"

namespace
{
// Hands out a caller-chosen address so the aligned layout can be checked at the boundaries.
struct ScriptedBase
{
    // Must stay the first member: the callbacks cast the allocator pointer back to ScriptedBase.
    RuxAllocator allocator;
    // Left null, it makes the allocation fail.
    uint8_t* next = nullptr;
    void* lastFreed = nullptr;
    size_t lastAskedSize = 0;
    size_t lastFreedSize = 0;
};

void* scriptedAllocate(RuxAllocator* a, size_t size)
{
    auto* base = reinterpret_cast<ScriptedBase*>(a);
    base->lastAskedSize = size;
    // The address does not advance, so a second allocation would overlap the first; each test
    // keeps one block at a time.
    return base->next;
}

void scriptedDeallocate(RuxAllocator* a, void* block, size_t size)
{
    auto* base = reinterpret_cast<ScriptedBase*>(a);
    base->lastFreed = block;
    base->lastFreedSize = size;
}

ScriptedBase makeScripted()
{
    ScriptedBase base;
    RuxAllocatorConstruct(&base.allocator, scriptedAllocate, scriptedDeallocate,
                          RUX_ALLOCATOR_NO_LIMIT, nullptr);
    // Returning by value works because the record holds no pointer to itself; the callbacks find
    // their state from the pointer passed in each call.
    return base;
}
}  // namespace

TEST(RuxAlignedAllocator, DefaultAlignmentIs16AndLayoutRoundTrips)
{
    alignas(64) static uint8_t arena[256];
    // Sixteen offsets cover every remainder modulo 16. Offset 7 puts q one byte before a boundary,
    // so u is q + 1; offset 8 puts q on a boundary, so u is q + 16.
    for (size_t offset = 0; offset < 16; ++offset)
    {
        ScriptedBase base = makeScripted();
        base.next = arena + offset;
        RuxAlignedAllocator aligned;
        RuxAlignedAllocatorConstruct(&aligned, 0, &base.allocator);
        ASSERT_EQ(RuxAlignedAllocatorGetAlignment(&aligned), 16);

        RuxAllocator* a = RuxAlignedAllocatorGetAllocator(&aligned);
        auto* u = static_cast<uint8_t*>(RuxAllocatorAllocate(a, 40));
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(base.lastAskedSize, 40u + 16 + 8);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(u) % 16, 0u) << offset;
        const uint8_t* q = base.next + 8;
        EXPECT_GT(u, q);
        EXPECT_LE(u, q + 16);

        RuxAllocatorDeallocate(a, u, 40);
        // Getting the exact start back shows that the stored distance was read correctly, whatever
        // the offset.
        EXPECT_EQ(base.lastFreed, base.next);
        EXPECT_EQ(base.lastFreedSize, 40u + 16 + 8);
    }
}

TEST(RuxAlignedAllocator, AlreadyAlignedBaseMovesAFullAlignment)
{
    alignas(64) static uint8_t arena[256];
    ScriptedBase base = makeScripted();
    base.next = arena + 64 - 8;  // base + 8 sits on a 64-byte boundary
    RuxAlignedAllocator aligned;
    RuxAlignedAllocatorConstruct(&aligned, 64, &base.allocator);
    auto* u =
        static_cast<uint8_t*>(RuxAllocatorAllocate(RuxAlignedAllocatorGetAllocator(&aligned), 1));
    // q is arena + 64, so a full 64 is added and the distance is 72. The request is 1 + 64 + 8 =
    // 73 bytes from arena + 56, which ends right after the single byte at arena + 128.
    EXPECT_EQ(u, arena + 128);
    RuxAllocatorDeallocate(RuxAlignedAllocatorGetAllocator(&aligned), u, 1);
    EXPECT_EQ(base.lastFreed, base.next);
    EXPECT_EQ(base.lastFreedSize, 1u + 64 + 8);
}

// Sizes whose total (size + alignment + 8) would wrap are refused without asking the underlying
// allocator; the largest size that fits still goes through.
TEST(RuxAlignedAllocator, SizesThatWouldWrapAreRefused)
{
    alignas(64) static uint8_t arena[256];
    struct Case
    {
        uint8_t alignment;
        size_t size;
        bool asks;
    };
    // The limit is SIZE_MAX - alignment - 8. For alignment 16, SIZE_MAX - 24 gives a total of
    // exactly SIZE_MAX and passes, while SIZE_MAX - 23 is one too many and would wrap to 0.
    const Case cases[] = {
        {16, SIZE_MAX - 8, false},      {16, SIZE_MAX, false},
        {16, SIZE_MAX - 8 - 15, false}, {64, SIZE_MAX - 64 - 8 + 1, false},
        {16, SIZE_MAX - 16 - 8, true},  {64, SIZE_MAX - 64 - 8, true},
    };
    for (const Case& c : cases)
    {
        ScriptedBase base = makeScripted();
        base.next = arena;
        RuxAlignedAllocator aligned;
        RuxAlignedAllocatorConstruct(&aligned, c.alignment, &base.allocator);
        void* u = RuxAllocatorAllocate(RuxAlignedAllocatorGetAllocator(&aligned), c.size);
        if (c.asks)
        {
            // The arena is far smaller than the size asked for; that works here because only the 8
            // distance bytes are written and the block itself is never touched.
            EXPECT_EQ(base.lastAskedSize, SIZE_MAX) << c.size;  // the exact, unwrapped total
            EXPECT_NE(u, nullptr) << c.size;
        }
        else
        {
            // Still the initial 0, which shows that the underlying allocator was not called.
            EXPECT_EQ(base.lastAskedSize, 0u) << c.size;
            EXPECT_EQ(u, nullptr) << c.size;
        }
    }
}

// A null must be returned before the address arithmetic, which would otherwise turn it into a
// small non-null pointer and write through it. Alignment 32 differs from the default 16, so the
// check on the copy also proves that the alignment was carried over.
TEST(RuxAlignedAllocator, NullFromUnderlyingStaysNull)
{
    ScriptedBase base = makeScripted();
    RuxAlignedAllocator aligned;
    RuxAlignedAllocatorConstruct(&aligned, 32, &base.allocator);
    EXPECT_EQ(RuxAllocatorAllocate(RuxAlignedAllocatorGetAllocator(&aligned), 10), nullptr);
    RuxAlignedAllocator copy;
    RuxAlignedAllocatorConstructCopy(&copy, &aligned);
    EXPECT_EQ(RuxAlignedAllocatorGetAlignment(&copy), 32);
    EXPECT_EQ(RuxAlignedAllocatorGetBase(&copy), &base.allocator);
}

// A record built in caller storage that its owner holds as a C++ local (or member): the record's
// own destruct ends its life early, and the owner's destructor runs over it once more at the end
// of the scope. Destroying the vector's block twice would show under AddressSanitizer.
TEST(RuxRenewEmpty, LeavesARecordThatItsOwnerMayDestroyAgain)
{
    struct Record
    {
        std::vector<int> values;
    };
    Record record;
    // A non-empty vector owns a heap block, which gives a second destruction something to free
    // twice.
    record.values.assign(1000, 7);
    RuxRenewEmpty(&record);
    EXPECT_TRUE(record.values.empty());
    record.values.assign(10, 1);  // still a live record, reusable
    RuxRenewEmpty(&record);
}

// A refused increment returns 0 and leaves the counter alone, at zero as well as at -3; a
// successful one returns the new value, so 2 gives 3. The compare-and-swap takes the expected
// value first: with the counter at 3, expecting 2 fails and expecting 3 stores 9.
TEST(RuxAtomicInt, IncrementIfPositiveNeverResurrects)
{
    RuxAtomicInt counter;
    RuxAtomicIntConstruct(&counter);
    EXPECT_EQ(RuxAtomicIntIncrementIfPositive(&counter), 0);
    EXPECT_EQ(RuxAtomicIntGet(&counter), 0);
    RuxAtomicIntConstructValue(&counter, -3);
    EXPECT_EQ(RuxAtomicIntIncrementIfPositive(&counter), 0);
    EXPECT_EQ(RuxAtomicIntGet(&counter), -3);
    RuxAtomicIntConstructValue(&counter, 2);
    EXPECT_EQ(RuxAtomicIntIncrementIfPositive(&counter), 3);
    EXPECT_EQ(RuxAtomicIntIncrement(&counter), 4);
    EXPECT_EQ(RuxAtomicIntDecrement(&counter), 3);
    EXPECT_FALSE(RuxAtomicIntCompareAndSwap(&counter, 2, 9));
    EXPECT_TRUE(RuxAtomicIntCompareAndSwap(&counter, 3, 9));
    EXPECT_EQ(RuxAtomicIntGet(&counter), 9);
}

namespace
{
// Returns normally, so the abort expected after it has to come from RuxAssertFail. It writes to
// stderr because that is the output a death test matches.
void reportingHandler(const char* expression, const char* function, const char* file, int line)
{
    std::fprintf(stderr, "handler saw %s in %s at %s:%d\n", expression, function, file, line);
}

// A function of its own gives the message a known name to match; inside a TEST body the enclosing
// function would be a method generated by the macro.
void failInNamedFunction()
{
    RUX_ASSERT(1 + 1 == 3);
}
}  // namespace

TEST(RuxAssertDeathTest, PrintsExactMessageAndAborts)
{
    // The pattern is a regular expression, hence the escaped parentheses and dots, and the leading
    // anchor rejects any output before the message.
    EXPECT_DEATH(
        RuxAssertFail("p && name", "RuxThing", "SDK/Rux/Utils/RuxThing", 42),
        "^Assertion failed: \\(p && name\\), function RuxThing, file SDK/Rux/Utils/RuxThing, "
        "line 42\\.\n");
    // An empty function name drops the whole "function" part instead of leaving it blank.
    EXPECT_DEATH(RuxAssertFail("x", "", "SDK/Rux/Utils/RuxThing", 7),
                 "^Assertion failed: \\(x\\), file SDK/Rux/Utils/RuxThing, line 7\\.\n");
}

TEST(RuxAssertDeathTest, MacroReportsExpressionFunctionAndModulePath)
{
    // The expected path has no file extension, and the line is matched as digits so that edits
    // above the assertion do not break the test.
    EXPECT_DEATH(failInNamedFunction(),
                 "Assertion failed: \\(1 \\+ 1 == 3\\), function failInNamedFunction, file "
                 "SDK/Rux/Utils/RuxAllocator_test, line [0-9]+\\.");
}

TEST(RuxAssertDeathTest, HandlerRunsAndTheProcessStillAborts)
{
    // The handler is set inside the death statement, so it is installed only in the child process
    // and the other tests keep theirs.
    EXPECT_DEATH(
        {
            RuxAssertSetHandler(reportingHandler);
            RuxAssertFail("cond", "Fn", "SDK/Rux/Utils/X", 3);
        },
        "handler saw cond in Fn at SDK/Rux/Utils/X:3");
}
