/*
 * Tests the data buffer through its public functions: bit order and clearing, bounds, shared
 * views, copy-on-write, reserving and comparison. The tests draw their blocks from a counting
 * allocator in the fixture, which checks after each test that nothing is left allocated, so a test
 * has to destruct the views it constructs. Fixed cases pin down exact bytes and limits, while a
 * randomised test compares bit traffic with a simple model.
 */
#include "RuxDataBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "RuxOsTestSupport.h"

namespace
{
using Bytes = std::vector<uint8_t>;

using rux::ostest::CountingAllocator;

class RuxDataBufferTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(allocator_.blocks, 0) << "every block freed";
        EXPECT_EQ(allocator_.bytes, 0u) << "freed with the size it was allocated with";
    }

    // Returns a buffer filled with content and rewound to bit 0, its length being the content's
    // size. The struct is returned by plain copy without touching the count, so the caller takes
    // over the one reference and must destruct it. The capacity must hold the content, or the
    // write asserts.
    RuxDataBuffer make(const Bytes& content, size_t capacity)
    {
        RuxDataBuffer b;
        EXPECT_TRUE(RuxDataBufferConstruct(&b, capacity, &allocator_.base));
        RuxDataBufferWriteBytes(&b, content.data(), content.size());
        RuxDataBufferSetBitPosition(&b, 0);
        return b;
    }

    CountingAllocator allocator_;
};

TEST_F(RuxDataBufferTest, BitWritesFromTheMostSignificantBit)
{
    RuxDataBuffer b;
    ASSERT_TRUE(RuxDataBufferConstruct(&b, 4, &allocator_.base));
    // Header, 4 data bytes and 8 guard bytes.
    EXPECT_EQ(allocator_.bytes, sizeof(RuxDataBufferImpl) + 4 + 8);
    // A non-zero fill makes the clearing behind a write visible.
    std::memset(RuxDataBufferGetData(&b), 0xEE, 4);
    // 5 is 101 in three bits, so the first byte becomes 1010 0000. An 8-bit write rewrites two
    // bytes, which is why the second one turns 0x00.
    RuxDataBufferWriteBits8(&b, 5, 3);
    EXPECT_EQ(RuxDataBufferGetData(&b)[0], 0xA0);
    EXPECT_EQ(RuxDataBufferGetData(&b)[1], 0x00);
    EXPECT_EQ(RuxDataBufferGetLength(&b), 1u);
    EXPECT_EQ(RuxDataBufferGetBitPosition(&b), 3u);
    // Thirteen ones follow the 101 already there: 1011 1111 1111 1111, ending at bit 3 + 13 = 16.
    RuxDataBufferWriteBits16(&b, 0x1FFF, 13);
    EXPECT_EQ(RuxDataBufferGetData(&b)[0], 0xBF);
    EXPECT_EQ(RuxDataBufferGetData(&b)[1], 0xFF);
    EXPECT_EQ(RuxDataBufferGetLength(&b), 2u);
    EXPECT_EQ(RuxDataBufferGetBitPosition(&b), 16u);

    // The length follows the write position, also downwards.
    RuxDataBufferSetBitPosition(&b, 4);
    // The first four bits, 1011, are kept, 11 is added and the last two bits are cleared, giving
    // 1011 1100. The position is now 6, which rounds up to a length of 1.
    RuxDataBufferWriteBits8(&b, 0xFF, 2);  // high bits of value beyond n are dropped
    EXPECT_EQ(RuxDataBufferGetData(&b)[0], 0xBC);
    EXPECT_EQ(RuxDataBufferGetLength(&b), 1u);
    RuxDataBufferDestruct(&b);
}

TEST_F(RuxDataBufferTest, ReadsAreBigEndianAndBitAligned)
{
    RuxDataBuffer b = make({0x12, 0x34}, 2);
    EXPECT_EQ(RuxDataBufferReadBits16(&b, 16), 0x1234);
    EXPECT_EQ(RuxDataBufferGetRemainingReadableBitCount(&b), 0u);
    RuxDataBufferDestruct(&b);

    b = make({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10}, 9);
    RuxDataBufferSkipBits(&b, 4);
    // Starting 4 bits in, 64 bits spread over nine bytes, the full window. Peeking leaves the
    // position at 4, so the next reads start over from the digit 1.
    EXPECT_EQ(RuxDataBufferPeekBits64(&b, 64), 0x123456789ABCDEF1ull);
    EXPECT_EQ(RuxDataBufferReadBits32(&b, 12), 0x123u);
    EXPECT_EQ(RuxDataBufferReadBits8(&b, 4), 0x4);
    // 4 skipped + 12 + 4 bits read.
    EXPECT_EQ(RuxDataBufferGetBitPosition(&b), 20u);
    RuxDataBufferDestruct(&b);
}

// Random writes and reads of every width agree with a plain bit-vector model, including the rule
// that a write clears the rest of the last byte it touches.
TEST_F(RuxDataBufferTest, RandomBitTrafficMatchesABitModel)
{
    // The fixed seed makes a failing step repeatable.
    std::mt19937_64 random(7);
    const size_t capacity = 64;
    RuxDataBuffer b;
    ASSERT_TRUE(RuxDataBufferConstruct(&b, capacity, &allocator_.base));
    // A new block's data bytes are not initialised, while the model starts with zeros.
    std::memset(RuxDataBufferGetData(&b), 0, capacity);
    // The extra 64 bits take the clearing behind the block's end: a 64-bit write in byte 63 clears
    // up to byte 71, which is bit 576 = 512 + 64.
    std::vector<int> model(capacity * 8 + 64, 0);
    for (int step = 0; step < 3000; ++step)
    {
        const uint32_t width = 8u << (random() % 4);
        const uint32_t n = 1 + static_cast<uint32_t>(random() % width);
        // Includes the position where the access ends exactly on the last bit of the capacity, so
        // the guard bytes are exercised.
        const size_t pos = random() % (capacity * 8 - n + 1);
        const uint64_t value = random();
        RuxDataBufferSetBitPosition(&b, pos);
        if (random() % 2)
        {
            switch (width)
            {
                case 8:
                    RuxDataBufferWriteBits8(&b, static_cast<uint8_t>(value), n);
                    break;
                case 16:
                    RuxDataBufferWriteBits16(&b, static_cast<uint16_t>(value), n);
                    break;
                case 32:
                    RuxDataBufferWriteBits32(&b, static_cast<uint32_t>(value), n);
                    break;
                default:
                    RuxDataBufferWriteBits64(&b, value, n);
                    break;
            }
            // The model stores the low n bits, highest first: value 5 with n = 3 gives 1, 0, 1.
            // The narrowing casts above lose none of them, because n is at most the width.
            for (uint32_t i = 0; i < n; ++i) model[pos + i] = (value >> (n - 1 - i)) & 1;
            // Clears to the end of the window, width / 8 + 1 bytes from the byte holding pos. For
            // pos 3, n 13 and width 16 these are bits 16 to 23.
            for (size_t i = pos + n; i < (pos / 8 + width / 8 + 1) * 8; ++i) model[i] = 0;
            ASSERT_EQ(RuxDataBufferGetLength(&b), (pos + n + 7) / 8);
            // Compares the whole block, so a write that disturbs bytes outside its window is
            // noticed as well.
            for (size_t byte = 0; byte < capacity; ++byte)
            {
                int expected = 0;
                for (int bit = 0; bit < 8; ++bit) expected = expected << 1 | model[byte * 8 + bit];
                ASSERT_EQ(RuxDataBufferGetData(&b)[byte], expected)
                    << "step " << step << " byte " << byte;
            }
        }
        else
        {
            // Positions are not limited to the current length, since reads are checked against the
            // capacity alone.
            uint64_t expected = 0;
            for (uint32_t i = 0; i < n; ++i)
                expected = expected << 1 | static_cast<uint64_t>(model[pos + i]);
            uint64_t got;
            switch (width)
            {
                case 8:
                    got = RuxDataBufferReadBits8(&b, n);
                    break;
                case 16:
                    got = RuxDataBufferReadBits16(&b, n);
                    break;
                case 32:
                    got = RuxDataBufferReadBits32(&b, n);
                    break;
                default:
                    got = RuxDataBufferReadBits64(&b, n);
                    break;
            }
            ASSERT_EQ(got, expected) << "step " << step;
            ASSERT_EQ(RuxDataBufferGetBitPosition(&b), pos + n);
        }
    }
    RuxDataBufferDestruct(&b);
}

TEST_F(RuxDataBufferTest, BoundsAndAlignment)
{
    RuxDataBuffer b = make({0xAB, 0xCD}, 3);
    // Of 24 bits of capacity 7 remain, while the 16 bits of content already lie behind the
    // position.
    RuxDataBufferSetBitPosition(&b, 17);
    EXPECT_EQ(RuxDataBufferGetRemainingWritableBitCount(&b), 7u);
    EXPECT_EQ(RuxDataBufferGetRemainingReadableBitCount(&b), 0u);
    // The statement runs in a child process, so the buffer here is unaffected. 8 bits are wanted
    // and 7 remain.
    EXPECT_DEATH(RuxDataBufferPeekBits8(&b, 8),
                 "RuxDataBufferGetRemainingWritableBitCount\\(b\\) >= nBits");
    RuxDataBufferGetData(&b)[2] = 0x55;
    // Bits 17 to 23 are the low seven bits of 0x55, whose top bit is 0, so the value comes out
    // unchanged.
    EXPECT_EQ(RuxDataBufferPeekBits8(&b, 7), 0x55) << "past the length, inside the capacity";
    // 17 bits exceed the remaining capacity too; the expected text shows that the width is checked
    // first.
    EXPECT_DEATH(RuxDataBufferPeekBits16(&b, 17), "nBits <= 16");

    // 0xCD is 1100 1101. Its first five bits stay and three ones follow: 1100 1111.
    RuxDataBufferSetBitPosition(&b, 13);
    EXPECT_EQ(RuxDataBufferWriteAlignBits(&b, true, 8), 3u);
    EXPECT_EQ(RuxDataBufferGetData(&b)[1], 0xCF);
    EXPECT_EQ(RuxDataBufferWriteAlignBits(&b, true, 8), 0u);
    EXPECT_EQ(RuxDataBufferGetBitPosition(&b), 16u);
    // Aligning from 5 moves to bit 8, which leaves 2 of the 3 bytes writable.
    RuxDataBufferSetBitPosition(&b, 5);
    EXPECT_EQ(RuxDataBufferAlignBitPosition(&b, 8), 3u);
    EXPECT_EQ(RuxDataBufferAlignBitPosition(&b, 8), 0u);
    EXPECT_EQ(RuxDataBufferGetRemainingWritableByteCount(&b), 2u);
    RuxDataBufferDestruct(&b);

    RuxDataBuffer none;
    // Capacity 0 succeeds without allocating, so there is no block to name an allocator.
    ASSERT_TRUE(RuxDataBufferConstruct(&none, 0, &allocator_.base));
    EXPECT_EQ(RuxDataBufferGetData(&none), nullptr);
    EXPECT_TRUE(RuxDataBufferIsExclusive(&none));
    EXPECT_EQ(RuxDataBufferGetCapacity(&none), 0u);
    EXPECT_EQ(RuxDataBufferGetAllocator(&none), nullptr);
    RuxDataBufferDestruct(&none);
    // The limit itself is already refused. Death happens in the child process, so none needs no
    // further destruct here.
    EXPECT_DEATH(RuxDataBufferConstruct(&none, RUX_SIZE_T_MAX / 8, &allocator_.base),
                 "capacity < \\(RUX_SIZE_T_MAX / 8\\)");
}

TEST_F(RuxDataBufferTest, ViewsShareTheBlock)
{
    RuxDataBuffer source = make({1, 2, 3, 4, 5, 6}, 8);
    RuxDataBuffer view;
    // Offset 9 passes the capacity of 8, and so does 4 + 5 below. A refused construction leaves
    // view empty, so it can be constructed again.
    EXPECT_EQ(RuxDataBufferConstructSubBuffer(&view, &source, 9, 0), nullptr);
    EXPECT_EQ(RuxDataBufferConstructSubBuffer(&view, &source, 4, 5), nullptr);
    // The range ends at byte 8, beyond the length of 6: sub-buffers are bounded by the capacity.
    ASSERT_TRUE(RuxDataBufferConstructSubBuffer(&view, &source, 4, 4));
    EXPECT_EQ(RuxDataBufferGetData(&view)[0], 5);
    EXPECT_EQ(RuxDataBufferGetCapacity(&view), 4u);
    EXPECT_FALSE(RuxDataBufferIsExclusive(&source));
    EXPECT_EQ(allocator_.blocks, 1);

    RuxDataBuffer read;
    // Position 12 is not on a byte boundary. At 16 two of the six valid bytes are behind, so 5 are
    // refused and 4 accepted, leaving the source at 16 + 32 = 48.
    RuxDataBufferSetBitPosition(&source, 12);
    EXPECT_EQ(RuxDataBufferConstructFromRead(&read, &source, 1), nullptr);
    RuxDataBufferSetBitPosition(&source, 16);
    EXPECT_EQ(RuxDataBufferConstructFromRead(&read, &source, 5), nullptr);
    ASSERT_TRUE(RuxDataBufferConstructFromRead(&read, &source, 4));
    EXPECT_EQ(RuxDataBufferGetBitPosition(&source), 48u);
    EXPECT_EQ(RuxDataBufferGetLength(&read), 4u);
    EXPECT_EQ(RuxDataBufferReadBits32(&read, 32), 0x03040506u);

    ASSERT_TRUE(RuxDataBufferAssignSubBuffer(&read, &source, 0, 2));
    EXPECT_EQ(RuxDataBufferGetData(&read)[1], 2);
    EXPECT_EQ(RuxDataBufferAssignSubBuffer(&read, &source, 7, 2), nullptr);
    EXPECT_EQ(RuxDataBufferGetLength(&read), 2u) << "a refused assignment changes nothing";

    // The last remaining view keeps the block alive after the buffer that allocated it is gone.
    RuxDataBufferDestruct(&source);
    RuxDataBufferDestruct(&view);
    EXPECT_EQ(allocator_.blocks, 1);
    RuxDataBufferDestruct(&read);
}

TEST_F(RuxDataBufferTest, CopyOnWriteSplitsOnlyOnMakeExclusive)
{
    RuxDataBuffer a = make({'a', 'b', 'c'}, 6);
    RuxDataBufferGetData(&a)[4] = 'x';  // written but not counted in the length
    RuxDataBuffer b;
    RuxDataBufferConstructCopy(&b, &a);
    RuxDataBufferGetData(&b)[0] = 'A';  // shared: both views see it
    EXPECT_EQ(RuxDataBufferGetData(&a)[0], 'A');
    EXPECT_EQ(allocator_.blocks, 1);

    // b moves to its own block and gives up its reference, which leaves a as the sole holder of
    // the old one.
    ASSERT_TRUE(RuxDataBufferMakeExclusive(&b));
    EXPECT_EQ(allocator_.blocks, 2);
    EXPECT_TRUE(RuxDataBufferIsExclusive(&a));
    EXPECT_TRUE(RuxDataBufferIsExclusive(&b));
    EXPECT_TRUE(RuxDataBufferEqual(&a, &b));
    EXPECT_EQ(RuxDataBufferGetData(&b)[4], 'x') << "the whole capacity is copied";
    RuxDataBufferGetData(&b)[0] = 'Z';
    EXPECT_EQ(RuxDataBufferGetData(&a)[0], 'A');
    ASSERT_TRUE(RuxDataBufferMakeExclusive(&b));
    EXPECT_EQ(allocator_.blocks, 2) << "already exclusive: no copy";

    RuxDataBuffer c;
    RuxDataBufferConstructCopy(&c, &a);
    // The refused allocation must leave c attached to a's block with its reference intact.
    allocator_.refuse = true;
    EXPECT_FALSE(RuxDataBufferMakeExclusive(&c));
    EXPECT_FALSE(RuxDataBufferIsExclusive(&c)) << "still sharing after a failed split";
    allocator_.refuse = false;

    // A view at the very end of its block has nothing to copy.
    RuxDataBuffer tail;
    // Offset 6 equals the capacity and is allowed with length 0. Making this view exclusive drops
    // its reference without allocating.
    ASSERT_TRUE(RuxDataBufferConstructSubBuffer(&tail, &a, 6, 0));
    EXPECT_TRUE(RuxDataBufferMakeExclusive(&tail));
    EXPECT_EQ(RuxDataBufferGetCapacity(&tail), 0u);

    RuxDataBufferDestruct(&tail);
    RuxDataBufferDestruct(&c);
    RuxDataBufferDestruct(&a);
    RuxDataBufferDestruct(&b);
}

TEST_F(RuxDataBufferTest, ReserveAndCompare)
{
    RuxDataBuffer a = make({1, 2, 3}, 3);
    // Puts the position behind the three bytes, so that the later write appends to them.
    RuxDataBufferSetBitPosition(&a, 24);
    RuxDataBuffer shared;
    RuxDataBufferConstructCopy(&shared, &a);
    // a is both shared and too small, so it moves to a new block, which leaves shared alone on the
    // old one.
    ASSERT_TRUE(RuxDataBufferReserveKeep(&a, 10, &allocator_.base));
    EXPECT_EQ(RuxDataBufferGetCapacity(&a), 10u);
    EXPECT_EQ(RuxDataBufferGetBitPosition(&a), 24u);
    EXPECT_TRUE(RuxDataBufferEqual(&a, &shared));
    EXPECT_TRUE(RuxDataBufferIsExclusive(&shared));
    const uint8_t more[2] = {4, 5};
    RuxDataBufferWriteBytes(&a, more, 2);
    EXPECT_EQ(RuxDataBufferGetLength(&a), 5u);

    // The cases cover equal content, a differing byte, a proper prefix, unsigned order (0x80 is
    // above 0x7F) and two empty buffers.
    const struct
    {
        Bytes x, y;
        bool equal, less;
    } cases[] = {
        {{1, 2}, {1, 2}, true, false},
        {{1, 2}, {1, 3}, false, true},
        {{1, 2}, {1, 2, 0}, false, true},
        {{0x80}, {0x7F, 0xFF}, false, false},
        {{}, {}, true, false},
    };
    for (const auto& c : cases)
    {
        // One spare byte gives even the empty content a block.
        RuxDataBuffer x = make(c.x, c.x.size() + 1), y = make(c.y, c.y.size() + 1);
        EXPECT_EQ(RuxDataBufferEqual(&x, &y), c.equal);
        EXPECT_EQ(RuxDataBufferLess(&x, &y), c.less);
        RuxDataBufferDestruct(&x);
        RuxDataBufferDestruct(&y);
    }

    // a is exclusive and its capacity of 10 suffices, so its block stays and just length and
    // position are reset.
    ASSERT_TRUE(RuxDataBufferReserveDiscard(&a, 4, &allocator_.base));
    EXPECT_EQ(RuxDataBufferGetLength(&a), 0u);
    EXPECT_EQ(RuxDataBufferGetBitPosition(&a), 0u);
    RuxDataBufferDestruct(&a);
    RuxDataBufferDestruct(&shared);
}
}  // namespace
