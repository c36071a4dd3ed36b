/*
 * Exercises RuxMediaFrame with its two kinds of payload: a "*PCM" one, which it keeps as a
 * RuxPcmFrame of its own, and plain bytes, which it either copies or merely points at. The first
 * tests check one behaviour at a time: ownership, refusals and setters. The last two run tables
 * over assignments across kinds and over each failing allocation. All share the constants and
 * helpers at the top, and RuxTestAllocator shows after the destructs whether a block was left
 * over.
 */
#include "RuxMediaFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxVideoFrame.h"

namespace
{
// The format is returned by value and never destructed, which lets the constants below be built
// before any test runs.
RuxMediaFormat Format(const char* text)
{
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, text);
    return format;
}

// Besides naming the kind, this format decides how ConstructFromExternal reads its untyped
// pointer: as a RuxPcmFrame for kPcm, as bytes for kPkt.
const RuxMediaFormat kPcm = Format("*PCM");
const RuxMediaFormat kPkt = Format("#PKT");
// Also handed over as an external payload; it has static storage, so a frame may go on pointing at
// it after the frame it was assigned from is gone.
const uint8_t kBytes[6] = {9, 8, 7, 6, 5, 4};
// Long enough that a copy of it always needs a block of its own.
const char kLongName[] = "a decoder whose name does not fit in any small-string storage";

std::vector<int16_t> Ramp(size_t n)
{
    std::vector<int16_t> samples(n);
    // Element 0 is -3000, element 30 is 0 and element 159 is 12900. The sum is done in size_t, so
    // it wraps for i below 30 and the narrowing cast brings back the negative value. Beyond 358
    // elements the values no longer fit in 16 bits.
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(100 * i - 3000);
    return samples;
}

// Judges by the stored format alone, without touching the payload.
bool IsPcm(const RuxMediaFrame& frame)
{
    return RuxMediaFormatEqual(RuxMediaFrameGetFormat(&frame), &kPcm);
}

TEST(RuxMediaFrame, PcmPayloadOutlivesTheCallersFrame)
{
    RuxTestAllocator allocator;
    RuxPcmFrame pcm;
    RuxPcmFrameConstruct(&pcm, 16, 8000, 1, allocator.get());
    const std::vector<int16_t> samples = Ramp(160);
    ASSERT_TRUE(RuxPcmFrameSetSamples(&pcm, 160, samples.data()));
    RuxMediaFrame frame;
    ASSERT_TRUE(RuxMediaFrameConstruct(&frame, &pcm, 11, 22, allocator.get()));
    RuxPcmFrame* payload = RuxMediaFrameGetPcmFrame(&frame);
    ASSERT_NE(payload, nullptr);
    // A new RuxPcmFrame object, yet the same sample pointer: the media frame takes a reference to
    // the block and copies no audio.
    EXPECT_NE(payload, &pcm);
    EXPECT_EQ(RuxPcmFrameGetSamples(payload), RuxPcmFrameGetSamples(&pcm));
    // A "*PCM" payload reports size 0 and is marked external in the base, so the amount of audio
    // has to be read from the payload's sample count.
    EXPECT_EQ(RuxMediaFrameGetSize(&frame), 0u);
    EXPECT_EQ(frame.base.external, 1);
    // The caller's reference goes here; the checks below then read samples that only the media
    // frame keeps alive.
    RuxPcmFrameDestruct(&pcm);

    ASSERT_EQ(RuxPcmFrameGetNumSamples(payload), 160u);
    // 160 samples of 2 bytes each are 320 bytes.
    EXPECT_EQ(std::memcmp(RuxPcmFrameGetSamples(payload), samples.data(), 320), 0);
    EXPECT_EQ(RuxMediaFrameGetCaptureTime(&frame), 11);
    EXPECT_EQ(RuxMediaFrameGetWallClockTime(&frame), 22);
    // An unset volume reads as 0, so only HasVolume tells it from a volume that was set to 0.
    EXPECT_FALSE(RuxMediaFrameHasVolume(&frame));
    EXPECT_EQ(RuxMediaFrameGetVolume(&frame), 0);
    EXPECT_FALSE(RuxMediaFrameGetSpeech(&frame));
    EXPECT_STREQ(RuxStringCStr(RuxMediaFrameGetSourceName(&frame)), "");
    EXPECT_EQ(RuxMediaFrameGetSourceData(&frame), nullptr);
    // Going to the base and back must lead to the same object; HeadRefusals covers the base of
    // another frame type.
    EXPECT_EQ(RuxFrameBaseGetMediaFrame(RuxMediaFrameGetFrameBase(&frame)), &frame);
    RuxMediaFrameDestruct(&frame);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

// The format decides who owns an external payload: a RuxPcmFrame is copied into the media frame,
// other memory is kept by pointer and stays the caller's.
TEST(RuxMediaFrame, ExternalPayloads)
{
    RuxTestAllocator allocator;
    RuxPcmFrame pcm;
    RuxPcmFrameConstruct(&pcm, 16, 8000, 1, allocator.get());
    const std::vector<int16_t> samples = Ramp(8);
    ASSERT_TRUE(RuxPcmFrameSetSamples(&pcm, 8, samples.data()));

    RuxMediaFrame copied;
    ASSERT_TRUE(RuxMediaFrameConstructFromExternal(&copied, &pcm, &kPcm, 0, 0, allocator.get()));
    EXPECT_NE(RuxMediaFrameGetPcmFrame(&copied), &pcm);
    // Compared by value, because the two frames are different objects over equal samples.
    EXPECT_TRUE(RuxPcmFrameEqual(RuxMediaFrameGetPcmFrame(&copied), &pcm));

    // The caller's memory comes from the same allocator, so a free of it would show as a missing
    // live block.
    void* callers = RuxAllocatorAllocate(allocator.get(), sizeof kBytes);
    ASSERT_NE(callers, nullptr);
    std::memcpy(callers, kBytes, sizeof kBytes);
    RuxMediaFrame kept;
    ASSERT_TRUE(RuxMediaFrameConstructFromExternal(&kept, callers, &kPkt, 0, 0, allocator.get()));
    EXPECT_EQ(RuxFrameBaseGetData(&kept.base), callers);
    // Taken while kept is still alive. An unchanged count after its destruct shows both that the
    // caller's block was not freed and that kept held no block of its own.
    const size_t live = allocator.liveBlocks();
    RuxMediaFrameDestruct(&kept);
    EXPECT_EQ(allocator.liveBlocks(), live);
    EXPECT_EQ(std::memcmp(callers, kBytes, sizeof kBytes), 0);
    // The caller frees its own block, with the size it asked for, since the allocator also counts
    // bad frees.
    RuxAllocatorDeallocate(allocator.get(), callers, sizeof kBytes);

    RuxMediaFrameDestruct(&copied);
    RuxPcmFrameDestruct(&pcm);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(RuxMediaFrame, HeadRefusals)
{
    RuxTestAllocator allocator;
    RuxMediaFrame frame;
    // A size of 0 is refused even though the pointer is valid. A refused construct leaves nothing
    // to destruct, so the same frame can be used for the next attempt.
    EXPECT_EQ(RuxMediaFrameConstructFromBuffer(&frame, kBytes, 0, &kPkt, 0, 0, allocator.get()),
              nullptr);
    EXPECT_EQ(RuxMediaFrameConstruct(&frame, nullptr, 0, 0, allocator.get()), nullptr);
    EXPECT_EQ(allocator.liveBlocks(), 0u);

    RuxVideoFrame video;
    ASSERT_TRUE(RuxVideoFrameConstructFromBuffer(&video, kBytes, sizeof kBytes, &kPkt, 1, 1, 1, 1,
                                                 0, 0, allocator.get()));
    // Asking a video frame's base for its media frame answers null instead of casting it to the
    // wrong type.
    EXPECT_EQ(RuxFrameBaseGetMediaFrame(RuxVideoFrameGetFrameBase(&video)), nullptr);
    RuxVideoFrameDestruct(&video);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(RuxMediaFrame, SettersAndFailedSourceKeepsData)
{
    RuxTestAllocator allocator;
    RuxMediaFrame frame;
    ASSERT_TRUE(RuxMediaFrameConstructFromBuffer(&frame, kBytes, sizeof kBytes, &kPkt, 0, 0,
                                                 allocator.get()));
    // Negative volumes are ordinary values and count as set.
    EXPECT_TRUE(RuxMediaFrameSetVolume(&frame, -36));
    EXPECT_TRUE(RuxMediaFrameHasVolume(&frame));
    EXPECT_EQ(RuxMediaFrameGetVolume(&frame), -36);
    EXPECT_TRUE(RuxMediaFrameSetSpeech(&frame, true));
    EXPECT_TRUE(RuxMediaFrameGetSpeech(&frame));

    RuxString name;
    ASSERT_TRUE(RuxStringConstructCStr(&name, "PCMU", allocator.get()));
    // Only the addresses matter: they tell which SetSource call the frame last took over.
    int first = 0, second = 0;
    ASSERT_TRUE(RuxMediaFrameSetSource(&frame, &name, &first));
    EXPECT_STREQ(RuxStringCStr(RuxMediaFrameGetSourceName(&frame)), "PCMU");
    // The long name has to be stored before failures are switched on, because this assignment may
    // need a block itself.
    ASSERT_TRUE(RuxStringAssignCStr(&name, kLongName));
    // With 0 the next allocation already fails, which hits the frame's copy of the long name; -1
    // switches failures off again.
    allocator.failAfter(0);
    EXPECT_FALSE(RuxMediaFrameSetSource(&frame, &name, &second));
    allocator.failAfter(-1);
    // SetSource takes both values or neither. Had it stored the pointer before copying the name,
    // &second would show up here beside the old "PCMU".
    EXPECT_EQ(RuxMediaFrameGetSourceData(&frame), &first);
    EXPECT_STREQ(RuxStringCStr(RuxMediaFrameGetSourceName(&frame)), "PCMU");
    RuxStringDestruct(&name);
    RuxMediaFrameDestruct(&frame);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

// Both directions between a "*PCM" frame and one of another format, owned or external, and a
// "*PCM" pair of two allocators: the destination ends up an exact copy of the source, with no
// payload taken for the other kind (AddressSanitizer and the test allocator watch the frees).
TEST(RuxMediaFrame, AssignAcrossFormats)
{
    enum Kind
    {
        // The enumerators index captureTimes further down, so their order and that array must
        // change together.
        kPcmKind,
        kOwnedBytes,
        kExternalBytes
    };
    struct Case
    {
        const char* what;
        Kind destination;
        Kind source;
        // When false, the source frame and its samples come from the second allocator, while the
        // destination is always built on the first.
        bool sameAllocator;
    } cases[] = {
        {"bytes into pcm", kPcmKind, kOwnedBytes, true},
        {"pcm into bytes", kOwnedBytes, kPcmKind, true},
        {"external into pcm", kPcmKind, kExternalBytes, true},
        {"pcm into external", kExternalBytes, kPcmKind, true},
        {"pcm into pcm", kPcmKind, kPcmKind, true},
        {"pcm into pcm of another allocator", kPcmKind, kPcmKind, false},
        {"bytes into bytes", kOwnedBytes, kOwnedBytes, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RuxTestAllocator first, second;
        RuxAllocator* sourceAllocator = c.sameAllocator ? first.get() : second.get();
        RuxPcmFrame pcm;
        RuxPcmFrameConstruct(&pcm, 16, 16000, 1, sourceAllocator);
        const std::vector<int16_t> samples = Ramp(40);
        ASSERT_TRUE(RuxPcmFrameSetSamples(&pcm, 40, samples.data()));
        // Gives each kind its own times (1 and 2, 3 and 4, 5 and 6), so the destination's capture
        // time shows whose contents it holds. It reads pcm by reference and therefore has to run
        // before pcm is destructed.
        auto build = [&](RuxMediaFrame* frame, Kind kind, RuxAllocator* a)
        {
            switch (kind)
            {
                case kPcmKind:
                    return RuxMediaFrameConstruct(frame, &pcm, 1, 2, a) != nullptr;
                case kOwnedBytes:
                    return RuxMediaFrameConstructFromBuffer(frame, kBytes, sizeof kBytes, &kPkt, 3,
                                                            4, a) != nullptr;
                case kExternalBytes:
                    return RuxMediaFrameConstructFromExternal(frame, kBytes, &kPkt, 5, 6, a) !=
                           nullptr;
            }
            // Not reached for the three kinds; it gives the lambda a result on every path.
            return false;
        };
        RuxMediaFrame destination, source;
        ASSERT_TRUE(build(&destination, c.destination, first.get()));
        ASSERT_TRUE(build(&source, c.source, sourceAllocator));
        // Set on the source alone, so a -40 in the destination can only have come through the
        // assignment. This matters for pairs of one kind, whose times are equal anyway.
        RuxMediaFrameSetVolume(&source, -40);
        ASSERT_EQ(RuxMediaFrameAssign(&destination, &source), &destination);
        // Source and pcm go before the checks: a destination that had borrowed the source's
        // payload instead of taking its own would now read freed memory.
        RuxMediaFrameDestruct(&source);
        RuxPcmFrameDestruct(&pcm);

        EXPECT_EQ(RuxMediaFrameGetVolume(&destination), -40);
        const RuxTime captureTimes[] = {1, 3, 5};  // as build() gives them per kind
        // For "pcm into bytes" the destination starts with time 3 and must end with 1.
        EXPECT_EQ(RuxMediaFrameGetCaptureTime(&destination), captureTimes[c.source]);
        if (c.source == kPcmKind)
        {
            ASSERT_TRUE(IsPcm(destination));
            const RuxPcmFrame* held = RuxMediaFrameGetPcmFrame(&destination);
            ASSERT_EQ(RuxPcmFrameGetNumSamples(held), 40u);
            // 40 samples of 2 bytes are 80 bytes.
            EXPECT_EQ(std::memcmp(RuxPcmFrameGetSamplesConst(held), samples.data(), 80), 0);
        }
        else
        {
            EXPECT_FALSE(IsPcm(destination));
            EXPECT_EQ(std::memcmp(RuxFrameBaseGetData(&destination.base), kBytes, sizeof kBytes),
                      0);
        }
        RuxMediaFrameDestruct(&destination);
        // Checked only now, because the destination can hold a sample block of the second
        // allocator through sharing.
        for (RuxTestAllocator* a : {&first, &second})
        {
            EXPECT_EQ(a->liveBlocks(), 0u);
            EXPECT_EQ(a->badFrees(), 0u);
        }
    }
}

// Every constructor, copy and assignment fails cleanly at each of its allocations: the call
// reports failure, an assignment's destination stays as it was, and nothing is left once all is
// destructed.
TEST(RuxMediaFrame, EveryAllocationFailure)
{
    // Runs one operation with its inputs; failAt 0 lets everything succeed, k fails the k-th
    // allocation of the operation itself. Answers whether it succeeded and how many allocations
    // it asked for.
    struct Outcome
    {
        bool succeeded;
        size_t allocations;
    };
    using Operation = std::function<Outcome(RuxTestAllocator&, long failAt)>;

    // Built before a failure is armed, so its allocations are neither counted nor failed. Both
    // media frames carry the long name, so copying one needs a block for the name as well.
    struct Inputs
    {
        RuxPcmFrame pcm;
        RuxMediaFrame pcmFrame;
        RuxMediaFrame bytesFrame;
        // Uses EXPECT throughout, since the ASSERT macros return from the function and cannot be
        // used in a constructor.
        explicit Inputs(RuxAllocator* a)
        {
            RuxPcmFrameConstruct(&pcm, 16, 8000, 1, a);
            const std::vector<int16_t> samples = Ramp(16);
            EXPECT_TRUE(RuxPcmFrameSetSamples(&pcm, 16, samples.data()));
            EXPECT_TRUE(RuxMediaFrameConstruct(&pcmFrame, &pcm, 0, 0, a));
            EXPECT_TRUE(RuxMediaFrameConstructFromBuffer(&bytesFrame, kBytes, sizeof kBytes, &kPkt,
                                                         0, 0, a));
            RuxString name;
            EXPECT_TRUE(RuxStringConstructCStr(&name, kLongName, a));
            EXPECT_TRUE(RuxMediaFrameSetSource(&pcmFrame, &name, nullptr));
            EXPECT_TRUE(RuxMediaFrameSetSource(&bytesFrame, &name, nullptr));
            // Both frames have their own copy of the name by now.
            RuxStringDestruct(&name);
        }
        ~Inputs()
        {
            RuxMediaFrameDestruct(&pcmFrame);
            RuxMediaFrameDestruct(&bytesFrame);
            RuxPcmFrameDestruct(&pcm);
        }
    };
    // Turns a constructor call into an Operation. The inner lambda holds make by value because it
    // outlives this call's parameter.
    auto construct = [](std::function<RuxMediaFrame*(RuxMediaFrame*, Inputs&, RuxAllocator*)> make)
    {
        return [make](RuxTestAllocator& t, long failAt)
        {
            Inputs in(t.get());
            // sizes() grows with the allocations, so the difference from this mark counts those of
            // make alone.
            const size_t before = t.sizes().size();
            // Armed after the inputs exist, so 1 means the first allocation inside make. Only that
            // one fails.
            if (failAt > 0)
                t.failOnce(failAt);
            RuxMediaFrame frame;
            const bool built = make(&frame, in, t.get()) != nullptr;
            const size_t used = t.sizes().size() - before;
            // A failed construct is not destructed; whatever it left behind would show up as a
            // live block in the loop below.
            if (built)
                RuxMediaFrameDestruct(&frame);
            // The inputs are destructed on return, so the caller can check for leftover blocks
            // straight after the run.
            return Outcome{built, used};
        };
    };
    // Flags choose the kinds of destination and source; the runner otherwise works like the one
    // from construct.
    auto assign = [](bool destinationPcm, bool sourcePcm)
    {
        return [=](RuxTestAllocator& t, long failAt)
        {
            Inputs in(t.get());
            RuxMediaFrame destination;
            EXPECT_TRUE(RuxMediaFrameConstructCopy(&destination,
                                                   destinationPcm ? &in.pcmFrame : &in.bytesFrame));
            // A marker the source does not have: a destination overwritten halfway would lose the
            // 7 or change its format.
            RuxMediaFrameSetVolume(&destination, 7);
            const RuxMediaFrame* source = sourcePcm ? &in.pcmFrame : &in.bytesFrame;
            const size_t before = t.sizes().size();
            if (failAt > 0)
                t.failOnce(failAt);
            const bool assigned = RuxMediaFrameAssign(&destination, source) != nullptr;
            const size_t used = t.sizes().size() - before;
            if (!assigned)
            {
                EXPECT_EQ(IsPcm(destination), destinationPcm);
                EXPECT_EQ(RuxMediaFrameGetVolume(&destination), 7);
            }
            // Destructed in both outcomes, because a failed assignment leaves a complete frame
            // behind.
            RuxMediaFrameDestruct(&destination);
            return Outcome{assigned, used};
        };
    };
    const struct
    {
        const char* what;
        Operation run;
    } operations[] = {
        {"Construct", construct([](RuxMediaFrame* f, Inputs& in, RuxAllocator* a)
                                { return RuxMediaFrameConstruct(f, &in.pcm, 0, 0, a); })},
        {"ConstructFull pcm",
         construct([](RuxMediaFrame* f, Inputs& in, RuxAllocator* a)
                   { return RuxMediaFrameConstructFull(f, &in.pcm, 0, 0, &kPcm, 0, 0, a); })},
        {"ConstructFromBuffer", construct(
                                    [](RuxMediaFrame* f, Inputs&, RuxAllocator* a) {
                                        return RuxMediaFrameConstructFromBuffer(
                                            f, kBytes, sizeof kBytes, &kPkt, 0, 0, a);
                                    })},
        {"ConstructFromExternal pcm",
         construct([](RuxMediaFrame* f, Inputs& in, RuxAllocator* a)
                   { return RuxMediaFrameConstructFromExternal(f, &in.pcm, &kPcm, 0, 0, a); })},
        {"ConstructCopy pcm", construct([](RuxMediaFrame* f, Inputs& in, RuxAllocator*)
                                        { return RuxMediaFrameConstructCopy(f, &in.pcmFrame); })},
        {"ConstructCopy bytes",
         construct([](RuxMediaFrame* f, Inputs& in, RuxAllocator*)
                   { return RuxMediaFrameConstructCopy(f, &in.bytesFrame); })},
        {"Assign pcm to pcm", assign(true, true)},
        {"Assign bytes to pcm", assign(true, false)},
        {"Assign pcm to bytes", assign(false, true)},
        {"Assign bytes to bytes", assign(false, false)},
    };
    for (const auto& op : operations)
    {
        SCOPED_TRACE(op.what);
        size_t allocations = 0;
        {
            RuxTestAllocator allocator;
            // The run without failure tells how many allocations there are to fail.
            const Outcome clean = op.run(allocator, 0);
            EXPECT_TRUE(clean.succeeded);
            // With a count of 0 the loop below would not run and the operation would pass
            // untested.
            EXPECT_GT(clean.allocations, 0u);
            allocations = clean.allocations;
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            EXPECT_EQ(allocator.badFrees(), 0u);
        }
        // If the clean run asked for three blocks, the operation is repeated with the first,
        // second and third failing in turn. It starts at 1 because 0 means no failure.
        for (size_t k = 1; k <= allocations; ++k)
        {
            SCOPED_TRACE(k);
            // A new allocator per round keeps block counts and an armed failure from carrying
            // over.
            RuxTestAllocator allocator;
            // Each allocation must matter: an operation that ignored a failed one and reported
            // success would be caught here.
            EXPECT_FALSE(op.run(allocator, static_cast<long>(k)).succeeded);
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            EXPECT_EQ(allocator.badFrees(), 0u);
        }
    }
}
}  // namespace
