/*
 * Checks RuxPcmFrame through a table of small scenarios and one test of failing allocations. Each
 * scenario gets an allocator, builds its frames on it and destructs them again; the runner then
 * looks for blocks left over or badly freed. Much of it turns on the block's reference count,
 * which shows whether frames share samples or own them alone.
 */
#include "RuxPcmFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "RuxTestAllocator.h"

namespace
{
// Answers 0 when the frame holds no block, so it can be asked of an empty frame too.
int32_t RefCount(const RuxPcmFrame& frame)
{
    return frame.data.block ? RuxAtomicIntGet(&frame.data.block->refCount) : 0;
}

std::vector<int16_t> Ramp(size_t n, int16_t first)
{
    std::vector<int16_t> samples(n);
    // Ramp(160, -80) runs from -80 to 79. A negative first wraps in the size_t sum and the cast
    // restores it.
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(first + i);
    return samples;
}

// Each case builds its frames from a fresh test allocator; the table's runner checks that
// nothing is left allocated and nothing was freed with a wrong size.
struct Case
{
    // Shown by the runner as the trace of a failing check.
    const char* what;
    // Must destruct all it builds before returning. An ASSERT that fails inside leaves only this
    // case, and the runner goes on with the next.
    std::function<void(RuxAllocator*)> run;
};

const Case kCases[] = {
    {"a new frame is empty",
     [](RuxAllocator* a)
     {
         RuxPcmFrame f;
         RuxPcmFrameConstruct(&f, 16, 8000, 1, a);
         EXPECT_EQ(RuxPcmFrameGetNumSamples(&f), 0u);
         EXPECT_EQ(RuxPcmFrameGetSamples(&f), nullptr);
         EXPECT_EQ(RuxPcmFrameGetDataBuffer(&f), nullptr);
         // Holding no block counts as exclusive.
         EXPECT_TRUE(RuxPcmFrameIsExclusive(&f));
         RuxPcmFrameDestruct(&f);
     }},
    {"160 samples of 16 bits give a 320-byte view",
     [](RuxAllocator* a)
     {
         RuxPcmFrame f;
         RuxPcmFrameConstruct(&f, 16, 8000, 1, a);
         const std::vector<int16_t> s = Ramp(160, -80);
         ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 160, s.data()));
         ASSERT_NE(RuxPcmFrameGetDataBuffer(&f), nullptr);
         // 160 × 16 / 8 is 320, and the equal capacity shows that the block has no slack.
         EXPECT_EQ(RuxDataBufferGetLength(RuxPcmFrameGetDataBuffer(&f)), 320u);
         EXPECT_EQ(RuxDataBufferGetCapacity(RuxPcmFrameGetDataBuffer(&f)), 320u);
         EXPECT_EQ(std::memcmp(RuxPcmFrameGetSamples(&f), s.data(), 320), 0);
         RuxPcmFrameDestruct(&f);
     }},
    {"one sample of 4 bits allocates nothing",
     [](RuxAllocator* a)
     {
         RuxPcmFrame f;
         RuxPcmFrameConstruct(&f, 4, 8000, 1, a);
         const uint8_t byte = 0x5A;
         // 1 × 4 / 8 rounds down to 0 bytes, so the call succeeds with a count of 1 but without a
         // block or a sample pointer.
         ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 1, &byte));
         EXPECT_EQ(RuxPcmFrameGetNumSamples(&f), 1u);
         EXPECT_EQ(RuxPcmFrameGetSamples(&f), nullptr);
         EXPECT_EQ(f.data.block, nullptr);
         RuxPcmFrameDestruct(&f);
     }},
    {"a copy shares one block until made exclusive",
     [](RuxAllocator* a)
     {
         RuxPcmFrame f, g;
         RuxPcmFrameConstruct(&f, 16, 16000, 2, a);
         const std::vector<int16_t> s = Ramp(320, 1);
         ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 320, s.data()));
         RuxPcmFrameConstructCopy(&g, &f);
         EXPECT_EQ(g.data.block, f.data.block);
         // One block with two holders, so neither frame is exclusive.
         EXPECT_EQ(RefCount(f), 2);
         EXPECT_FALSE(RuxPcmFrameIsExclusive(&f));
         EXPECT_FALSE(RuxPcmFrameIsExclusive(&g));
         EXPECT_TRUE(RuxPcmFrameEqual(&f, &g));
         ASSERT_TRUE(RuxPcmFrameMakeExclusive(&g));
         // Once g has left for a copy of its own, f is the last holder of the old block and
         // becomes exclusive without any call on it.
         EXPECT_TRUE(RuxPcmFrameIsExclusive(&f));
         EXPECT_TRUE(RuxPcmFrameIsExclusive(&g));
         EXPECT_NE(g.data.block, f.data.block);
         RuxPcmFrameGetSamples(&g)[7] = -1234;
         // The ramp starts at 1, so element 7 is 8; the write through g must not reach it.
         EXPECT_EQ(RuxPcmFrameGetSamples(&f)[7], 8);
         EXPECT_FALSE(RuxPcmFrameEqual(&f, &g));
         RuxPcmFrameDestruct(&f);
         RuxPcmFrameDestruct(&g);
     }},
    {"assigning a frame that shares the block changes no count",
     [](RuxAllocator* a)
     {
         RuxPcmFrame f, g;
         RuxPcmFrameConstruct(&f, 16, 8000, 1, a);
         const std::vector<int16_t> s = Ramp(80, 0);
         ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 80, s.data()));
         RuxPcmFrameConstructCopy(&g, &f);
         // Neither this nor the self-assignment may take or drop a reference: an extra one would
         // leak the block, a lost one would free it under the other frame.
         RuxPcmFrameAssign(&g, &f);
         RuxPcmFrameAssign(&f, &f);
         EXPECT_EQ(RefCount(f), 2);
         RuxPcmFrameDestruct(&f);
         // g keeps the samples alive after f is gone.
         EXPECT_EQ(RefCount(g), 1);
         RuxPcmFrameDestruct(&g);
     }},
    {"assigning an empty frame frees the block on its last reference",
     [](RuxAllocator* a)
     {
         RuxPcmFrame empty, f;
         RuxPcmFrameConstruct(&empty, 16, 8000, 1, a);
         RuxPcmFrameConstruct(&f, 16, 8000, 1, a);
         const std::vector<int16_t> s = Ramp(80, 0);
         ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 80, s.data()));
         // f was the only holder, so taking over the empty frame must give its block back to the
         // allocator.
         RuxPcmFrameAssign(&f, &empty);
         EXPECT_EQ(RuxPcmFrameGetNumSamples(&f), 0u);
         EXPECT_EQ(f.data.block, nullptr);
         EXPECT_EQ(RuxPcmFrameGetDataBuffer(&f), nullptr);
         RuxPcmFrameDestruct(&f);
         RuxPcmFrameDestruct(&empty);
     }},
    {"a data buffer is adopted by reference",
     [](RuxAllocator* a)
     {
         RuxDataBuffer buffer;
         ASSERT_TRUE(RuxDataBufferConstruct(&buffer, 64, a));
         const std::vector<int16_t> s = Ramp(32, 3);
         // 32 samples of 2 bytes fill the 64 bytes.
         RuxDataBufferWriteBytes(&buffer, s.data(), 64);
         RuxPcmFrame f;
         RuxPcmFrameConstruct(&f, 16, 8000, 1, a);
         ASSERT_TRUE(RuxPcmFrameSetDataBuffer(&f, 32, &buffer));
         EXPECT_EQ(f.data.block, buffer.block);
         // The caller's buffer and the frame hold one reference each.
         EXPECT_EQ(RefCount(f), 2);
         // 3 + 31 is 34, read through the adopted view.
         EXPECT_EQ(RuxPcmFrameGetSamples(&f)[31], 34);
         // A count of 0 empties the frame rather than holding a block it would never release.
         ASSERT_TRUE(RuxPcmFrameSetDataBuffer(&f, 0, &buffer));
         EXPECT_EQ(f.data.block, nullptr);
         // Only the caller's own reference is left, which it drops below.
         EXPECT_EQ(RuxAtomicIntGet(&buffer.block->refCount), 1);
         RuxPcmFrameDestruct(&f);
         RuxDataBufferDestruct(&buffer);
     }},
    {"the format orders before the samples",
     [](RuxAllocator* a)
     {
         RuxPcmFrame narrow, wide, e1, e2;
         RuxPcmFrameConstruct(&narrow, 16, 8000, 1, a);
         RuxPcmFrameConstruct(&wide, 16, 16000, 1, a);
         RuxPcmFrameConstruct(&e1, 16, 8000, 1, a);
         RuxPcmFrameConstruct(&e2, 16, 8000, 1, a);
         const std::vector<int16_t> loud(4, 30000), quiet(4, -30000);
         ASSERT_TRUE(RuxPcmFrameSetSamples(&narrow, 4, loud.data()));
         ASSERT_TRUE(RuxPcmFrameSetSamples(&wide, 4, quiet.data()));
         // Sample rate decides here: by the value of its samples narrow, at 30000, would come
         // after wide, at -30000.
         EXPECT_TRUE(RuxPcmFrameLess(&narrow, &wide));
         EXPECT_FALSE(RuxPcmFrameLess(&wide, &narrow));
         // Two empty frames of one format are equal, so neither may order before the other.
         EXPECT_TRUE(RuxPcmFrameEqual(&e1, &e2));
         EXPECT_FALSE(RuxPcmFrameLess(&e1, &e2));
         // Equal formats and counts: the bytes decide (first byte of 30000 is 0x30, of -30000
         // 0xD0).
         ASSERT_TRUE(RuxPcmFrameSetSamples(&e1, 4, loud.data()));
         ASSERT_TRUE(RuxPcmFrameSetSamples(&e2, 4, quiet.data()));
         EXPECT_TRUE(RuxPcmFrameLess(&e1, &e2));
         for (RuxPcmFrame* f : {&narrow, &wide, &e1, &e2}) RuxPcmFrameDestruct(f);
     }},
    {"a frame list holds copies that share the samples",
     [](RuxAllocator* a)
     {
         RuxPcmFrame f;
         RuxPcmFrameConstruct(&f, 16, 8000, 1, a);
         const std::vector<int16_t> s = Ramp(20, 0);
         ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 20, s.data()));
         RuxList_RuxPcmFrame list;
         RuxList_RuxPcmFrameConstructDefault(&list, a);
         ASSERT_TRUE(RuxList_RuxPcmFramePushBack(&list, &f));
         ASSERT_TRUE(RuxList_RuxPcmFramePushBack(&list, &f));
         // The frame itself plus two list elements make 3 references, all to the one block.
         EXPECT_EQ(RefCount(f), 3);
         EXPECT_TRUE(RuxPcmFrameEqual(RuxList_RuxPcmFrameFront(&list), &f));
         RuxList_RuxPcmFramePopFront(&list);
         // Popping destructs the front element and returns its reference; destructing the list
         // returns the other.
         EXPECT_EQ(RefCount(f), 2);
         RuxList_RuxPcmFrameDestruct(&list);
         EXPECT_EQ(RefCount(f), 1);
         RuxPcmFrameDestruct(&f);
     }},
    {"swap exchanges frames",
     [](RuxAllocator* a)
     {
         RuxPcmFrame f, g;
         RuxPcmFrameConstruct(&f, 16, 8000, 1, a);
         RuxPcmFrameConstruct(&g, 16, 48000, 2, a);
         const std::vector<int16_t> s = Ramp(10, 0);
         ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 10, s.data()));
         // The block moves to g together with its one reference, so each destruct below releases
         // only what its frame now holds.
         EXPECT_TRUE(RuxPcmFrameSwap(&f, &g));
         EXPECT_EQ(RuxPcmFrameGetNumSamples(&f), 0u);
         EXPECT_EQ(RuxPcmFrameGetSampleRate(&f), 48000u);
         EXPECT_EQ(RuxPcmFrameGetNumSamples(&g), 10u);
         RuxPcmFrameDestruct(&f);
         RuxPcmFrameDestruct(&g);
     }},
};

TEST(RuxPcmFrame, Cases)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.what);
        // A new allocator per case ties a leftover block to the case named in the trace.
        RuxTestAllocator allocator;
        c.run(allocator.get());
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

TEST(RuxPcmFrame, FailedAllocationLeavesTheFrameEmpty)
{
    RuxTestAllocator allocator;
    RuxPcmFrame f, g;
    RuxPcmFrameConstruct(&f, 16, 8000, 1, allocator.get());
    const std::vector<int16_t> s = Ramp(160, 0);
    ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 160, s.data()));
    // Makes the next allocation fail, and only that one.
    allocator.failOnce(1);
    EXPECT_FALSE(RuxPcmFrameSetSamples(&f, 160, s.data()));
    // The old 160 samples are gone as well, because SetSamples drops them before it asks for the
    // new block.
    EXPECT_EQ(RuxPcmFrameGetNumSamples(&f), 0u);
    EXPECT_EQ(RuxPcmFrameGetDataBuffer(&f), nullptr);

    // The same frame can be filled again after the failure, without constructing it anew.
    ASSERT_TRUE(RuxPcmFrameSetSamples(&f, 160, s.data()));
    RuxPcmFrameConstructCopy(&g, &f);
    allocator.failOnce(1);
    EXPECT_FALSE(RuxPcmFrameMakeExclusive(&g));
    // The copy could not be made, so g still shares the block with f and must not be written to.
    EXPECT_EQ(g.data.block, f.data.block);
    RuxPcmFrameDestruct(&f);
    RuxPcmFrameDestruct(&g);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}
}  // namespace
