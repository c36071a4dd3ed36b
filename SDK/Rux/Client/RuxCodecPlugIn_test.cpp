/*
 * Checks the C-style codec plug-in layer: decoder and encoder instances that forward calls through
 * ops tables, the services they reach through an owning receiver or sender, the encoded packet
 * descriptor, and the registry that maps codec names to ops. Recording ops tables log one entry
 * per slot call, and the tests drain that log with TakeSlotCalls to compare slot number, instance,
 * values and pointers. The log, the slot result and the destroy counters are globals, so
 * CodecPlugInTest resets them before each test. Both fixtures count live blocks on teardown, so a
 * test has to release or destruct what it builds.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxClientRecordingPlugIns.h"
#include "RuxClientTesting.h"
#include "RuxCodecPlugInInfo.h"
#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxTestAllocator.h"

namespace
{
using namespace cltest::recording;

// Stand-ins for records the dispatchers only pass along; never dereferenced.
template <typename T>
T* Fake(uintptr_t n)
{
    // Different n give addresses 0x100 apart, so two mixed-up arguments compare unequal: Fake(1)
    // is 0x10100 and Fake(2) is 0x10200. Even n = 0 gives a non-null pointer.
    return reinterpret_cast<T*>(0x10000 + 0x100 * n);
}

// Gives each test a constructed codec description and an allocator that can be told to fail. The
// recording state it resets is global, so these tests must not run in parallel within one process.
class CodecPlugInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called for its side effect: taking the calls empties the log, and whatever an earlier
        // test left there is dropped.
        TakeSlotCalls();
        // The recording slots answer with this value until a test sets another, so a result from
        // an earlier test must not carry over.
        gSlotResult = 0;
        // Decoder and encoder destroys share this counter, so a test that ends one of each expects
        // 2.
        gDestroyCount = 0;
        gDestroyFoundMutexFree = 0;
        gNameSeenByDestroy.clear();
        ASSERT_TRUE(RuxMediaConstruct(&codec_, 96, "H264-SVC", alloc_.get()));
        ASSERT_TRUE(RuxMediaSetClockRate(&codec_, 90000));
    }
    void TearDown() override
    {
        // The codec name is itself a live block, so it has to go before the count below can reach
        // zero.
        RuxMediaDestruct(&codec_);
        // A test body that forgets a release or a destruct shows up here, not at the place where
        // it forgot.
        EXPECT_EQ(alloc_.liveBlocks(), 0u);
        EXPECT_EQ(alloc_.badFrees(), 0u);
    }

    // Creates a decoder and drops the slot 0 call that creation logs, so the next TakeSlotCalls
    // holds only what the test did itself. A null receiver gives a decoder without an owner. The
    // caller gets one reference and must release it before TearDown.
    RuxDecoder* NewDecoder(RuxClientReceiver* receiver)
    {
        RuxDecoder* d = RuxDecoderCreate(&kDecoderOps, Fake<RuxSource>(1), &codec_, receiver,
                                         Fake<void>(2), alloc_.get());
        TakeSlotCalls();
        return d;
    }
    // Works like NewDecoder, with a sender as owner. Draining empties the whole log, so calls a
    // test still wants to look at must be taken before this is called.
    RuxEncoder* NewEncoder(RuxClientSender* sender)
    {
        RuxEncoder* e = RuxEncoderCreate(&kEncoderOps, Fake<RuxSource>(1), &codec_, sender,
                                         Fake<void>(2), alloc_.get());
        TakeSlotCalls();
        return e;
    }

    // Declared ahead of codec_, so it is constructed first and destroyed last.
    RuxTestAllocator alloc_;
    // Create passes this object's address on to slot 0, while each instance keeps a copy of its
    // own for later reads.
    RuxMedia codec_;
};

// ---- Construction ----

TEST_F(CodecPlugInTest, CreateCallsSlotZeroAndConstructionFillsTheBase)
{
    RuxRecordingReceiver receiver;
    // Calls create directly, because NewDecoder would drain the very slot 0 call that is checked
    // here.
    RuxDecoder* d = RuxDecoderCreate(&kDecoderOps, Fake<RuxSource>(1), &codec_, receiver.Get(),
                                     Fake<void>(2), alloc_.get());
    ASSERT_NE(d, nullptr);
    auto calls = TakeSlotCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 0);
    // Pins the order source, codec, receiver, data, allocator. The codec arrives at slot 0 as the
    // caller's own address, not yet as a copy.
    EXPECT_EQ(calls[0].pointers,
              (std::vector<const void*>{Fake<RuxSource>(1), &codec_, receiver.Get(), Fake<void>(2),
                                        alloc_.get()}));
    // Creation hands over exactly one reference, so a single release is enough to destroy the
    // instance.
    EXPECT_EQ(d->referenceCount, 1);
    EXPECT_EQ(d->ops, &kDecoderOps);
    EXPECT_EQ(d->receiver, receiver.Get());

    RuxRecordingSender sender;
    RuxEncoder* e = RuxEncoderCreate(&kEncoderOps, Fake<RuxSource>(1), &codec_, sender.Get(),
                                     Fake<void>(2), alloc_.get());
    ASSERT_NE(e, nullptr);
    calls = TakeSlotCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 0);
    // Index 2 is the owner's place in the list, after source and codec, the same as for the
    // decoder.
    EXPECT_EQ(calls[0].pointers[2], sender.Get());
    EXPECT_EQ(e->referenceCount, 1);
    EXPECT_EQ(e->ops, &kEncoderOps);
    EXPECT_EQ(e->sender, sender.Get());
    // Both overrides must start out null, since a non-null one diverts the call away from the
    // sender.
    EXPECT_EQ(e->sendEncodedFrameOverride, nullptr);
    EXPECT_EQ(e->sendBitRateOverride, nullptr);

    RuxDecoderRelease(d);
    RuxEncoderRelease(e);
}

// Proves that an instance copies the codec description. If it kept only the caller's pointer, the
// reads after the destruct would go to a name that has already been freed.
TEST_F(CodecPlugInTest, AccessorsReadTheCopyAfterTheCallersDescriptionIsGone)
{
    RuxMedia caller;
    ASSERT_TRUE(RuxMediaConstruct(&caller, 111, "SPEEX", alloc_.get()));
    RuxDecoder decoder;
    RuxEncoder encoder;
    // Construct builds in memory the caller provides and answers that same address on success. The
    // last argument is the owner, and null is accepted.
    ASSERT_EQ(RuxDecoderConstruct(&decoder, &kDecoderOps, &caller, nullptr), &decoder);
    ASSERT_EQ(RuxEncoderConstruct(&encoder, &kEncoderOps, &caller, nullptr), &encoder);
    RuxMediaDestruct(&caller);

    EXPECT_STREQ(RuxStringCStr(RuxDecoderGetCodecName(&decoder)), "SPEEX");
    EXPECT_EQ(RuxDecoderGetPayloadType(&decoder), 111);
    EXPECT_STREQ(RuxMediaGetNameCStr(RuxDecoderGetCodec(&decoder)), "SPEEX");
    EXPECT_STREQ(RuxStringCStr(RuxEncoderGetCodecName(&encoder)), "SPEEX");
    EXPECT_EQ(RuxEncoderGetPayloadType(&encoder), 111);
    EXPECT_STREQ(RuxMediaGetNameCStr(RuxEncoderGetCodec(&encoder)), "SPEEX");
    // Instances built in place end with Destruct. Release would go through the destroy slot, which
    // is the counterpart of create.
    RuxDecoderDestruct(&decoder);
    RuxEncoderDestruct(&encoder);
}

// Walks an allocation failure through each step of construction, on the decoder side and then on
// the encoder side, and checks that nothing stays allocated whichever step fails.
TEST_F(CodecPlugInTest, FailedCodecCopyLeavesNothingBuilt)
{
    // Sweep every allocation the construction makes until one run succeeds.
    for (const bool decoderSide : {true, false})
    {
        // Ends the sweep at the first success. If construction made two allocations, k = 1 and k =
        // 2 would each fail one and k = 3 would get through. The bound of 64 stops the loop when
        // no run succeeds.
        bool built = false;
        for (long k = 1; !built && k < 64; ++k)
        {
            alloc_.failOnce(k);
            if (decoderSide)
            {
                RuxDecoder d;
                built = RuxDecoderConstruct(&d, &kDecoderOps, &codec_, nullptr) != nullptr;
                // Only a finished construction is destructed. After a null answer there must be
                // nothing left to undo, which the block count below confirms.
                if (built)
                    RuxDecoderDestruct(&d);
            }
            else
            {
                RuxEncoder e;
                built = RuxEncoderConstruct(&e, &kEncoderOps, &codec_, nullptr) != nullptr;
                if (built)
                    RuxEncoderDestruct(&e);
            }
            // Checked after both outcomes: a failed run must have undone its partial work, and a
            // successful one must have given everything back in its destruct.
            EXPECT_EQ(alloc_.liveBlocks(), 1u) << "k=" << k;  // only the caller's codec name
        }
        // Without this check, a construction that fails for each k would pass the whole sweep.
        EXPECT_TRUE(built);
        // The successful run ended before reaching its k-th allocation, so that failure is still
        // armed. Clearing it keeps it from hitting a later allocation.
        alloc_.failOnce(0);
    }
    // A create whose instance cannot be allocated answers null.
    alloc_.failAfter(0);
    // This failure has to last through both creates, unlike the one-time failure of the sweep, and
    // is lifted with -1 afterwards.
    EXPECT_EQ(RuxDecoderCreate(&kDecoderOps, nullptr, &codec_, nullptr, nullptr, alloc_.get()),
              nullptr);
    EXPECT_EQ(RuxEncoderCreate(&kEncoderOps, nullptr, &codec_, nullptr, nullptr, alloc_.get()),
              nullptr);
    alloc_.failAfter(-1);
}

// ---- Reference counting ----

TEST_F(CodecPlugInTest, LastReleaseDestroysOnceOutsideTheMutex)
{
    RuxDecoder* d = NewDecoder(nullptr);
    RuxEncoder* e = NewEncoder(nullptr);
    ASSERT_TRUE(d && e);
    // Each count goes from 1 at creation to 2 here, back to 1 with the first release, and to 0
    // with the second, which is the one that must call destroy.
    RuxDecoderAcquire(d);
    RuxEncoderAcquire(e);
    RuxDecoderRelease(d);
    RuxEncoderRelease(e);
    // A release that leaves a reference behind must not reach the destroy slot.
    EXPECT_EQ(gDestroyCount, 0);
    // Reading the field directly is fine here, because no other thread uses the instance and one
    // reference is still held.
    EXPECT_EQ(d->referenceCount, 1);
    EXPECT_EQ(e->referenceCount, 1);

    RuxDecoderRelease(d);
    EXPECT_EQ(gDestroyCount, 1);
    RuxEncoderRelease(e);
    EXPECT_EQ(gDestroyCount, 2);
    // One for each destroy. Release has to let go of the mutex before it calls the slot, since
    // nothing of the instance may be touched once destroy has freed it.
    EXPECT_EQ(gDestroyFoundMutexFree, 2);
    // The codec copy must still be readable inside the destroy slot, so release may not take the
    // base apart before calling it.
    EXPECT_EQ(gNameSeenByDestroy, "H264-SVC");
    auto calls = TakeSlotCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, 1);
    // d is compared as an address only; the instance behind it is already gone.
    EXPECT_EQ(calls[0].instance, d);
    EXPECT_EQ(calls[1].slot, 1);
    EXPECT_EQ(calls[1].instance, e);
}

// Runs balanced acquire and release pairs from several threads while the test keeps its own
// reference, so no release inside a thread can be the last one.
TEST_F(CodecPlugInTest, ConcurrentAcquireAndReleaseEndWithOneDestroy)
{
    RuxDecoder* d = NewDecoder(nullptr);
    RuxEncoder* e = NewEncoder(nullptr);
    ASSERT_TRUE(d && e);
    std::vector<std::thread> threads;
    // Eight threads with 2000 rounds make 16000 pairs on each instance. A lost update would leave
    // the count wrong, giving an early destroy or none at all.
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [d, e]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    RuxDecoderAcquire(d);
                    RuxEncoderAcquire(e);
                    RuxDecoderRelease(d);
                    RuxEncoderRelease(e);
                }
            });
    }
    // All threads must be joined before the last releases, since they use d and e without checking
    // that these still exist.
    for (auto& t : threads) t.join();
    EXPECT_EQ(gDestroyCount, 0);
    // Each count is back at 1 here, so these two releases bring the two destroys.
    RuxDecoderRelease(d);
    RuxEncoderRelease(e);
    EXPECT_EQ(gDestroyCount, 2);
}

// ---- Dispatchers ----

enum class SlotResult
{
    // The dispatcher answers nothing; the row's lambda returns 0 and the answer is not compared.
    None,
    // The answer is 0 or 1, so a slot result of 0xCAFE0001 is expected back as 1.
    Bool,
    // The answer must equal the slot result in all its bits.
    Value,
};

// One row of the dispatcher table: the call to make and what the recording slot must have logged
// for it. Numbers and pointers sit in separate lists, each in its own order, so the rows do not
// pin how the two kinds are interleaved.
struct DispatchCase
{
    // Shown in failure messages, and the prefix "d:" also selects which instance the log must
    // name.
    const char* name;
    int slot;
    std::vector<uint64_t> values;
    std::vector<const void*> pointers;
    SlotResult result;
    // Gets both instances and uses one. It returns the dispatcher's answer widened to 64 bits, so
    // a wrong sign extension becomes visible.
    std::function<uint64_t(RuxDecoder*, RuxEncoder*)> call;
};

// Drives each dispatcher through the recording tables and checks four things: the right slot was
// reached once, with the right instance, with unchanged arguments, and its result came back. The
// instances have no owner, because dispatching needs only the ops table.
TEST_F(CodecPlugInTest, EveryDispatcherPassesItsArgumentsAndAnswersTheSlot)
{
    RuxDecoder* d = NewDecoder(nullptr);
    RuxEncoder* e = NewEncoder(nullptr);
    ASSERT_TRUE(d && e);
    auto* header = Fake<const RuxRtpHeader>(3);
    auto* payload = Fake<RuxMediaPayload>(4);
    auto* frame = Fake<const RuxFrameBase>(5);
    auto* formats = Fake<RuxVector_RuxMediaFormat>(6);
    auto* size = Fake<const RuxSize>(7);
    auto* size2 = Fake<const RuxSize>(8);
    auto* block = Fake<const RuxRtcpReportBlock>(9);
    // Real variables, unlike the fakes above, because the getBitRateRange slot writes through
    // these two pointers.
    uint32_t lo = 0, hi = 0;

    // Decoder slots 3..6 and encoder slots 2..25 without 23; "d:" marks a decoder slot.
    const std::vector<DispatchCase> cases = {
        {"d:receivePacket",
         2,
         {},
         {header, payload},
         SlotResult::Bool,
         [&](RuxDecoder* x, RuxEncoder*) { return RuxDecoderReceivePacket(x, header, payload); }},
        {"d:control",
         3,
         {0xFEDCBA9876543210ull},
         {},
         SlotResult::Bool,
         [](RuxDecoder* x, RuxEncoder*) { return RuxDecoderControl(x, 0xFEDCBA9876543210ull); }},
        {"d:getCodecVersion",
         4,
         {},
         {},
         SlotResult::Value,
         [](RuxDecoder* x, RuxEncoder*) { return RuxDecoderGetCodecVersion(x); }},
        {"d:setCodecVersion",
         5,
         {0xFFFFFFFFu},
         {},
         SlotResult::None,
         [](RuxDecoder* x, RuxEncoder*)
         {
             // All 32 bits are set, so a dispatcher that narrows the version or treats it as
             // signed would log a different 64-bit value.
             RuxDecoderSetCodecVersion(x, 0xFFFFFFFFu);
             return 0;
         }},
        {"d:getPacketCacheSize",
         6,
         {},
         {},
         SlotResult::Value,
         [](RuxDecoder* x, RuxEncoder*) { return RuxDecoderGetPacketCacheSize(x); }},
        {"processFrame",
         2,
         {},
         {frame},
         SlotResult::Bool,
         [&](RuxDecoder*, RuxEncoder* x) { return RuxEncoderProcessFrame(x, frame); }},
        {"getPreferredFormats",
         3,
         {},
         {formats},
         SlotResult::Bool,
         [&](RuxDecoder*, RuxEncoder* x) { return RuxEncoderGetPreferredFormats(x, formats); }},
        {"getSupportedFormats",
         4,
         {},
         {formats},
         SlotResult::Bool,
         [&](RuxDecoder*, RuxEncoder* x) { return RuxEncoderGetSupportedFormats(x, formats); }},
        {"setResolution",
         5,
         {},
         {size},
         SlotResult::None,
         [&](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderSetResolution(x, size);
             return 0;
         }},
        {"setFrameRate",
         6,
         {30},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderSetFrameRate(x, 30);
             return 0;
         }},
        {"setBitRate",
         7,
         {4000000000u},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             // The rate is above 2147483647, the largest signed 32-bit value. Passed through a
             // signed int and widened, it would be logged as 18446744073414584320.
             RuxEncoderSetBitRate(x, 4000000000u);
             return 0;
         }},
        {"getFrameRate",
         8,
         {},
         {},
         SlotResult::Value,
         [](RuxDecoder*, RuxEncoder* x) { return RuxEncoderGetFrameRate(x); }},
        {"getMinBitRate",
         9,
         {},
         {},
         SlotResult::Value,
         [](RuxDecoder*, RuxEncoder* x) { return RuxEncoderGetMinBitRate(x); }},
        {"getMaxBitRate",
         10,
         {},
         {},
         SlotResult::Value,
         [](RuxDecoder*, RuxEncoder* x) { return RuxEncoderGetMaxBitRate(x); }},
        {"getBitRateRange",
         11,
         {},
         {&lo, &hi},
         SlotResult::Value,
         [&](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderGetBitRateRange(x, &lo, &hi);
             // The slot stores its result in lo and one more in hi, so exchanged pointers would
             // show. With the result 0xCAFE0001, hi must be 0xCAFE0002.
             EXPECT_EQ(hi, lo + 1u);
             // The call itself returns nothing, so the lower bound stands in as the answer that is
             // compared with the slot result.
             return lo;
         }},
        {"getPacketCacheSize",
         12,
         {},
         {},
         SlotResult::Value,
         [](RuxDecoder*, RuxEncoder* x) { return RuxEncoderGetPacketCacheSize(x); }},
        {"processNack",
         13,
         {65535},
         {},
         SlotResult::Bool,
         [](RuxDecoder*, RuxEncoder* x) { return RuxEncoderProcessNack(x, 65535); }},
        {"processFir",
         14,
         {},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderProcessFir(x);
             return 0;
         }},
        {"processReceiverReport",
         15,
         {0x89ABCDEFu},
         {block},
         SlotResult::None,
         [&](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderProcessReceiverReport(x, 0x89ABCDEFu, block);
             return 0;
         }},
        {"forceIntra",
         16,
         {},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderForceIntra(x);
             return 0;
         }},
        {"stop",
         17,
         {},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderStop(x);
             return 0;
         }},
        {"setSuspended",
         18,
         {0xFF},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             // The byte must reach the slot as 0xFF; a dispatcher that turned it into a plain true
             // would log 1 instead.
             RuxEncoderSetSuspended(x, 0xFF);
             return 0;
         }},
        {"getCodecVersion",
         19,
         {},
         {},
         SlotResult::Value,
         [](RuxDecoder*, RuxEncoder* x) { return RuxEncoderGetCodecVersion(x); }},
        {"setCodecVersion",
         20,
         {3},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderSetCodecVersion(x, 3);
             return 0;
         }},
        {"pause",
         21,
         {},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderPause(x);
             return 0;
         }},
        {"resume",
         22,
         {},
         {},
         SlotResult::None,
         [](RuxDecoder*, RuxEncoder* x)
         {
             RuxEncoderResume(x);
             return 0;
         }},
        {"setServerParams",
         24,
         {1, 2, 3, 4, 5, 6},
         {size, size2},
         SlotResult::None,
         [&](RuxDecoder*, RuxEncoder* x)
         {
             // The pointers come first and the six numbers after them. The numbers all differ, so
             // an exchanged pair breaks the comparison with {1, 2, 3, 4, 5, 6}.
             RuxEncoderSetServerParams(x, size, size2, 1, 2, 3, 4, 5, 6);
             return 0;
         }},
        {"getQualityLevel",
         25,
         {},
         {},
         SlotResult::Value,
         [](RuxDecoder*, RuxEncoder* x) { return RuxEncoderGetQualityLevel(x); }},
    };

    for (const DispatchCase& c : cases)
    {
        const bool decoderSlot = c.name[0] == 'd' && c.name[1] == ':';
        // The cast gives both branches the common type const void*, since a decoder pointer and an
        // encoder pointer have none on their own.
        const void* instance = decoderSlot ? static_cast<const void*>(d) : e;
        // Each result in turn, so a dispatcher that answers a constant is caught.
        for (const uint64_t result : {uint64_t{0}, uint64_t{1}, uint64_t{0xCAFE0001u}})
        {
            SCOPED_TRACE(std::string(c.name) + " result " + std::to_string(result));
            // Must be set before the call, because the slot reads it while it runs.
            gSlotResult = result;
            const uint64_t answer = c.call(d, e);
            auto calls = TakeSlotCalls();
            // Stops here on a wrong count, since calls[0] below would not exist if the dispatcher
            // had reached no slot. Two entries would mean that it called twice.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].slot, c.slot);
            EXPECT_EQ(calls[0].instance, instance);
            EXPECT_EQ(calls[0].values, c.values);
            EXPECT_EQ(calls[0].pointers, c.pointers);
            if (c.result == SlotResult::None)
                continue;
            // For a Bool row the results 0, 1 and 0xCAFE0001 become 0, 1 and 1; for a Value row
            // they stay as they are.
            const uint64_t expected = c.result == SlotResult::Bool ? uint64_t{result != 0} : result;
            EXPECT_EQ(answer, expected);
        }
    }
    RuxDecoderRelease(d);
    RuxEncoderRelease(e);
}

// Leaves some slots null and checks that their dispatchers answer false, 0 or nothing instead of
// calling through the null pointer.
TEST_F(CodecPlugInTest, EmptyOptionalSlotsAnswerTheirDefaults)
{
    // Works on copies, so the shared recording tables keep their slots. The instances hold only a
    // pointer to the table, so these copies must outlive them.
    RuxDecoderPlugInOps decoderOps = kDecoderOps;
    decoderOps.control = nullptr;
    decoderOps.getPacketCacheSize = nullptr;
    RuxEncoderPlugInOps encoderOps = kEncoderOps;
    encoderOps.stop = nullptr;
    RuxDecoder decoder;
    RuxEncoder encoder;
    ASSERT_TRUE(RuxDecoderConstruct(&decoder, &decoderOps, &codec_, nullptr));
    ASSERT_TRUE(RuxEncoderConstruct(&encoder, &encoderOps, &codec_, nullptr));
    // A recording slot would now answer 1, so the false and the 0 below can come only from the
    // defaults.
    gSlotResult = 1;

    EXPECT_FALSE(RuxDecoderControl(&decoder, 1));
    EXPECT_EQ(RuxDecoderGetPacketCacheSize(&decoder), 0u);
    RuxEncoderStop(&encoder);
    // None of the three calls may have ended up in some other slot.
    EXPECT_TRUE(TakeSlotCalls().empty());
    RuxDecoderDestruct(&decoder);
    RuxEncoderDestruct(&encoder);
}

// This slot takes a codec and no instance, so it is called straight from the table and can be
// asked before an encoder exists.
TEST_F(CodecPlugInTest, SupportsRtxIsAskedWithACodecAlone)
{
    for (const uint64_t result : {uint64_t{0}, uint64_t{1}})
    {
        gSlotResult = result;
        EXPECT_EQ(kEncoderOps.supportsRtx(&codec_), result != 0);
        auto calls = TakeSlotCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, 23);
        // With no instance to log, the recording slot leaves this null.
        EXPECT_EQ(calls[0].instance, nullptr);
        EXPECT_EQ(calls[0].pointers, std::vector<const void*>{&codec_});
    }
}

TEST_F(CodecPlugInTest, OpsConstructFillsTheSlotsInOrder)
{
    RuxDecoderPlugInOps decoderOps;
    // Clearing first makes a forgotten slot stay null. It then differs from the recording table,
    // in which each slot is filled.
    std::memset(&decoderOps, 0, sizeof decoderOps);
    RuxDecoderPlugInOpsConstruct(&decoderOps, kDecoderOps.create, kDecoderOps.destroy,
                                 kDecoderOps.receivePacket, kDecoderOps.control,
                                 kDecoderOps.getCodecVersion, kDecoderOps.setCodecVersion,
                                 kDecoderOps.getPacketCacheSize);
    EXPECT_EQ(std::memcmp(&decoderOps, &kDecoderOps, sizeof decoderOps), 0);
    // Seven pointers and nothing else means no padding, so the memcmp above compares slots only.
    // Adding a slot stops the build here until the count is updated.
    static_assert(sizeof(RuxDecoderPlugInOps) == 7 * sizeof(void*));

    RuxEncoderPlugInOps encoderOps;
    std::memset(&encoderOps, 0, sizeof encoderOps);
    // Takes a whole table as its source, where the decoder's counterpart takes the slots one by
    // one.
    RuxEncoderPlugInOpsConstruct(&encoderOps, &kEncoderOps);
    EXPECT_EQ(std::memcmp(&encoderOps, &kEncoderOps, sizeof encoderOps), 0);
    // 26 pointers match the slot numbers 0 to 25.
    static_assert(sizeof(RuxEncoderPlugInOps) == 26 * sizeof(void*));
}

// ---- Owner services ----

struct ReceiverCase
{
    // Also the key into the results table of the test; a service without an entry there must
    // answer 0.
    const char* name;
    RuxReceiverService service;
    // Holds the numbers only. The pointer argument of processMedia is checked separately, after
    // the loop.
    std::vector<uint64_t> values;
    std::function<uint64_t(RuxDecoder*)> call;  // answers the service's result, 0 for none
};

// Calls each service on a decoder whose owner is a recording receiver, and checks that the
// receiver saw the matching service with the same numbers and that its answer came back.
TEST_F(CodecPlugInTest, ReceiverServicesForwardToTheOwnerTable)
{
    RuxRecordingReceiver receiver;
    // With true as the owner's answer, a service that fails to forward and falls back to false is
    // noticed.
    receiver.boolResult = true;
    // Larger than 32 bits can hold, so a time cut down on its way back would not match.
    receiver.timeResult = 123456789012345;
    receiver.threadPool = Fake<RuxThreadPool>(11);
    RuxDecoder* d = NewDecoder(receiver.Get());
    ASSERT_NE(d, nullptr);
    auto* frame = Fake<RuxFrameBase>(12);

    const std::vector<ReceiverCase> cases = {
        {"processMedia",
         RuxReceiverService::ProcessMedia,
         {},
         [&](RuxDecoder* x) { return RuxDecoderProcessMedia(x, frame); }},
        {"countDecodedFrame",
         RuxReceiverService::CountDecodedFrame,
         {1},
         [](RuxDecoder* x)
         {
             RuxDecoderCountDecodedFrame(x, 1);
             return 0;
         }},
        {"addReceivedBytes",
         RuxReceiverService::AddReceivedBytes,
         {2, 1500},
         [](RuxDecoder* x)
         {
             // Class index 2 is the highest one the receiver gets to see; the end of this test
             // tries the ones above it.
             RuxDecoderAddReceivedBytes(x, 2, 1500);
             return 0;
         }},
        {"addLostPackets",
         RuxReceiverService::AddLostPackets,
         {7},
         [](RuxDecoder* x)
         {
             RuxDecoderAddLostPackets(x, 7);
             return 0;
         }},
        {"addConcealedFrames",
         RuxReceiverService::AddConcealedFrames,
         {9},
         [](RuxDecoder* x)
         {
             RuxDecoderAddConcealedFrames(x, 9);
             return 0;
         }},
        {"getThreadPool",
         RuxReceiverService::GetThreadPool,
         {},
         [](RuxDecoder* x) { return reinterpret_cast<uintptr_t>(RuxDecoderGetThreadPool(x)); }},
        {"sendFir",
         RuxReceiverService::SendFir,
         {},
         [](RuxDecoder* x)
         {
             RuxDecoderSendFir(x);
             return 0;
         }},
        {"clearFir",
         RuxReceiverService::ClearFir,
         {},
         [](RuxDecoder* x)
         {
             RuxDecoderClearFir(x);
             return 0;
         }},
        {"sendNack",
         RuxReceiverService::SendNack,
         {65535},
         [](RuxDecoder* x) { return RuxDecoderSendNack(x, 65535); }},
        {"clearNack",
         RuxReceiverService::ClearNack,
         {0},
         [](RuxDecoder* x) { return RuxDecoderClearNack(x, 0); }},
        {"isSendingNack",
         RuxReceiverService::IsSendingNack,
         {4242},
         [](RuxDecoder* x) { return RuxDecoderIsSendingNack(x, 4242); }},
        {"getCaptureTime",
         RuxReceiverService::GetCaptureTime,
         {0xFFFFFFFFu},
         [](RuxDecoder* x) { return RuxDecoderGetCaptureTime(x, 0xFFFFFFFFu); }},
        // The decoder adds its codec's clock rate.
        {"getElapsedTime",
         RuxReceiverService::GetElapsedTime,
         {3000, 90000},
         [](RuxDecoder* x) { return RuxDecoderGetElapsedTime(x, 3000); }},
    };
    const std::vector<std::pair<const char*, uint64_t>> results = {
        {"processMedia", 1},
        {"getThreadPool", reinterpret_cast<uintptr_t>(receiver.threadPool)},
        {"sendNack", 1},
        {"clearNack", 1},
        {"isSendingNack", 1},
        {"getCaptureTime", 123456789012345},
        {"getElapsedTime", 123456789012345},
    };

    // Unlike TakeSlotCalls, Calls() leaves the record in place, so the expected size grows by one
    // with each row.
    size_t seen = 0;
    for (const ReceiverCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint64_t answer = c.call(d);
        auto calls = receiver.record.Calls();
        ASSERT_EQ(calls.size(), ++seen);
        EXPECT_EQ(calls.back().service, c.service);
        EXPECT_EQ(calls.back().values, c.values);
        uint64_t expected = 0;
        // A linear search by name. Services that answer nothing have no entry and keep the
        // expected value 0, which is what their lambdas return.
        for (const auto& [name, value] : results)
            if (std::string(name) == c.name)
                expected = value;
        EXPECT_EQ(answer, expected);
    }
    // processMedia is the first row, so its call is the oldest one in the record.
    EXPECT_EQ(receiver.record.Calls().front().pointer, frame);

    // A false answer of the owner comes back as false too.
    receiver.boolResult = false;
    EXPECT_FALSE(RuxDecoderProcessMedia(d, frame));
    EXPECT_FALSE(RuxDecoderSendNack(d, 1));
    EXPECT_FALSE(RuxDecoderIsSendingNack(d, 1));
    // The three calls above did reach the owner and are in the record, even though their answers
    // were false.
    seen += 3;

    // 3 is the first refused index, and 0xFFFFFFFF would slip past an upper bound checked as
    // signed, where it reads as -1. A refused index is dropped before it reaches the owner.
    for (const uint32_t classIndex : {3u, 4u, 0xFFFFFFFFu})
        RuxDecoderAddReceivedBytes(d, classIndex, 100);
    EXPECT_EQ(receiver.record.Calls().size(), seen);
    RuxDecoderRelease(d);
}

// A null owner is a valid state. Each service then answers a neutral value, false, 0 or null,
// instead of following the pointer.
TEST_F(CodecPlugInTest, ServicesWithoutAnOwnerReachNothing)
{
    RuxDecoder* d = NewDecoder(nullptr);
    RuxEncoder* e = NewEncoder(nullptr);
    ASSERT_TRUE(d && e);
    EXPECT_FALSE(RuxDecoderProcessMedia(d, nullptr));
    EXPECT_FALSE(RuxDecoderSendNack(d, 1));
    EXPECT_EQ(RuxDecoderGetThreadPool(d), nullptr);
    // Without an owner the time is RUX_TIME_INFINITE rather than 0, so a caller can tell it from a
    // real time of 0.
    EXPECT_EQ(RuxDecoderGetCaptureTime(d, 1), RUX_TIME_INFINITE);
    RuxDecoderAddLostPackets(d, 1);
    EXPECT_EQ(RuxEncoderSendEncodedFrame(e, nullptr, nullptr, nullptr, true), 0u);
    EXPECT_EQ(RuxEncoderGetSendBitRate(e, nullptr), 0u);
    EXPECT_FALSE(RuxEncoderSetPacketCacheSize(e, 1024));
    // Left unconstructed on purpose: both lookups below answer null, so there is nothing in it to
    // destruct.
    RuxMedia found;
    void* data = nullptr;
    EXPECT_EQ(RuxDecoderGetSource(d), nullptr);
    EXPECT_EQ(RuxDecoderGetDecoderPlugIn(d, 96, &found, &data), nullptr);
    EXPECT_EQ(RuxEncoderGetSource(e), nullptr);
    EXPECT_EQ(RuxEncoderGetEncoderPlugIn(e, 96, &found, &data), nullptr);
    RuxDecoderRelease(d);
    RuxEncoderRelease(e);
}

TEST_F(CodecPlugInTest, OwnersGiveTheirSourceAndThePlugInOfAPayloadType)
{
    RuxRecordingReceiver receiver;
    RuxRecordingSender sender;
    receiver.source = Fake<RuxSource>(21);
    sender.source = Fake<RuxSource>(22);
    // Each row gives a payload type, its ops table and its codec. Only 96 is listed, so 97 serves
    // as the unknown type below.
    receiver.plugIns = {{96, &kDecoderOps, &codec_}};
    sender.plugIns = {{96, &kEncoderOps, &codec_}};
    RuxDecoder* d = NewDecoder(receiver.Get());
    RuxEncoder* e = NewEncoder(sender.Get());
    ASSERT_TRUE(d && e);
    EXPECT_EQ(RuxDecoderGetSource(d), receiver.source);
    EXPECT_EQ(RuxEncoderGetSource(e), sender.source);
    RuxMedia found;
    // Starts non-null, so that the null written by the lookup can be seen.
    void* data = Fake<void>(23);
    ASSERT_EQ(RuxDecoderGetDecoderPlugIn(d, 96, &found, &data), &kDecoderOps);
    EXPECT_STREQ(RuxMediaGetNameCStr(&found), "H264-SVC");
    EXPECT_EQ(data, nullptr);
    // A successful lookup constructs found, and the caller owns it. It has to be destructed before
    // the next lookup constructs into the same object, or its name block would leak.
    RuxMediaDestruct(&found);
    ASSERT_EQ(RuxEncoderGetEncoderPlugIn(e, 96, &found, &data), &kEncoderOps);
    EXPECT_EQ(RuxMediaGetClockRate(&found), 90000u);
    RuxMediaDestruct(&found);
    // An unknown payload type answers null and leaves nothing in found to destruct, so no destruct
    // follows.
    EXPECT_EQ(RuxDecoderGetDecoderPlugIn(d, 97, &found, &data), nullptr);
    EXPECT_EQ(RuxEncoderGetEncoderPlugIn(e, 97, &found, &data), nullptr);
    RuxDecoderRelease(d);
    RuxEncoderRelease(e);
}

// What the send override last saw.
struct OverrideCall
{
    // Kept in a global, because the override is a plain function pointer and its lambda cannot
    // capture anything.
    RuxEncoder* encoder;
    RuxDataBuffer* payload;
    const RuxEncodedPacketInfo* info;
    void* context;
    // Tells a single call from a repeated one, which the other fields could not show.
    int count;
} gOverride;

// Runs three phases on one encoder: calls go to the sender, then to the overrides with the sender
// untouched, then back to the sender once the overrides are cleared.
TEST_F(CodecPlugInTest, SendGoesToTheSenderUnlessTheOverrideIsSet)
{
    RuxRecordingSender sender;
    sender.sentBytes = 1234;
    sender.sendBitRate = 512000;
    RuxEncoder* e = NewEncoder(sender.Get());
    ASSERT_NE(e, nullptr);
    auto* payload = Fake<RuxDataBuffer>(13);
    auto* context = Fake<void>(14);
    RuxEncodedPacketInfo info;
    RuxEncodedPacketInfoConstruct(&info, 160, true, false, false, 0, true, false, false, 1, 5);

    // Sends with both values, so a flag that is dropped or fixed on its way to the sender is
    // noticed.
    for (const bool flag : {true, false})
    {
        EXPECT_EQ(RuxEncoderSendEncodedFrame(e, payload, &info, context, flag), 1234u);
        auto calls = sender.record.Calls();
        EXPECT_EQ(calls.back().service, RuxSenderService::SendEncodedFrame);
        EXPECT_EQ(calls.back().pointer, payload);
        // Compared by address: the descriptor is passed along, not copied.
        EXPECT_EQ(calls.back().packetInfo, &info);
        EXPECT_EQ(calls.back().context, context);
        EXPECT_EQ(calls.back().values, std::vector<uint64_t>{flag ? 1u : 0u});
    }
    EXPECT_EQ(RuxEncoderGetSendBitRate(e, context), 512000u);
    EXPECT_EQ(sender.record.Calls().back().service, RuxSenderService::GetSendBitRate);
    for (const bool result : {true, false})
    {
        sender.cacheResult = result;
        EXPECT_EQ(RuxEncoderSetPacketCacheSize(e, 1024), result);
        EXPECT_EQ(sender.record.Calls().back().values, std::vector<uint64_t>{1024});
    }
    // Taken before the overrides are set. The record must still have this size after the calls
    // that they answer.
    const size_t senderCalls = sender.record.Calls().size();

    gOverride = {};
    RuxEncoderSetSendOverride(
        e,
        [](RuxEncoder* enc, RuxDataBuffer* p, const RuxEncodedPacketInfo* i, void* c) -> uint32_t
        {
            // The right side is built in full before it is assigned, so gOverride.count still
            // reads the old value: the first call stores 0 + 1.
            gOverride = {enc, p, i, c, gOverride.count + 1};
            return 77;
        });
    // Answers 64000 only if both the encoder and the context arrive; a missing one gives 1 and
    // fails the check below.
    RuxEncoderSetSendBitRateOverride(
        e, [](RuxEncoder* enc, void* c) -> uint32_t { return enc && c ? 64000u : 1u; });
    EXPECT_EQ(RuxEncoderSendEncodedFrame(e, payload, &info, context, true), 77u);
    EXPECT_EQ(gOverride.count, 1);
    EXPECT_EQ(gOverride.encoder, e);
    EXPECT_EQ(gOverride.payload, payload);
    EXPECT_EQ(gOverride.info, &info);
    EXPECT_EQ(gOverride.context, context);
    EXPECT_EQ(RuxEncoderGetSendBitRate(e, context), 64000u);
    // The send and the bit rate query were both answered by the overrides, so the sender must have
    // seen neither.
    EXPECT_EQ(sender.record.Calls().size(), senderCalls);

    // Clearing the overrides gives the sender back.
    RuxEncoderSetSendOverride(e, nullptr);
    RuxEncoderSetSendBitRateOverride(e, nullptr);
    EXPECT_EQ(RuxEncoderSendEncodedFrame(e, payload, &info, context, false), 1234u);
    EXPECT_EQ(RuxEncoderGetSendBitRate(e, context), 512000u);
    RuxEncoderRelease(e);
}

// ---- Packet descriptor ----

TEST(EncodedPacketInfoTest, ConstructStoresTheTenValuesInFieldOrder)
{
    // Columns follow the parameter order of the constructor, so a row reads like its argument
    // list.
    struct Row
    {
        uint32_t increment;
        bool marker, fecProtect, fecGroupEnd;
        RuxTime sendTime;
        bool cache, isIntra, intraStart;
        uint32_t transportClass;
        uint8_t priority;
    };
    // Each row sets a different subset, so a swapped pair of stores shows.
    const Row rows[] = {
        {0xFFFFFFFFu, true, false, true, -5, false, true, false, 3, 255},
        {160, false, true, false, 1234567890123, true, false, true, 0, 0},
        {0, false, false, false, RUX_TIME_INFINITE, false, false, false, 2, 0},  // retransmission
    };
    for (const Row& r : rows)
    {
        RuxEncodedPacketInfo info;
        // Fills the object with a non-zero pattern, so a field that the constructor forgets cannot
        // pass by happening to be 0 or false.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(RuxEncodedPacketInfoConstruct(&info, r.increment, r.marker, r.fecProtect,
                                                r.fecGroupEnd, r.sendTime, r.cache, r.isIntra,
                                                r.intraStart, r.transportClass, r.priority),
                  &info);
        EXPECT_EQ(info.timestampIncrement, r.increment);
        EXPECT_EQ(info.marker, r.marker);
        EXPECT_EQ(info.fecProtect, r.fecProtect);
        EXPECT_EQ(info.fecGroupEnd, r.fecGroupEnd);
        // The first row uses -5 and the second 1234567890123, so both a lost sign and a cut to 32
        // bits would show.
        EXPECT_EQ(info.sendTime, r.sendTime);
        EXPECT_EQ(info.cache, r.cache);
        EXPECT_EQ(info.isIntra, r.isIntra);
        EXPECT_EQ(info.intraStart, r.intraStart);
        EXPECT_EQ(info.transportClass, r.transportClass);
        // 255 in the first row is the largest value the byte can hold.
        EXPECT_EQ(info.priority, r.priority);
        RuxEncodedPacketInfoDestruct(&info);
    }
}

// ---- Registry entry ----

class CodecPlugInInfoTest : public ::testing::Test
{
protected:
    void SetUp() override { RuxVectorConstructDefault(&registry_, alloc_.get()); }
    // Destructing the registry must also free the name held by each entry, otherwise the block
    // count stays above zero.
    void TearDown() override
    {
        RuxVectorDestruct(&registry_);
        EXPECT_EQ(alloc_.liveBlocks(), 0u);
        EXPECT_EQ(alloc_.badFrees(), 0u);
    }
    RuxTestAllocator alloc_;
    RuxVector_RuxCodecPlugInInfo registry_;
};

// The two sides of an entry are registered on their own and in either order: PCMU gets its encoder
// first, H264-SVC its decoder. The second registration must find the existing entry and leave the
// side already there alone.
TEST_F(CodecPlugInInfoTest, EachSideIsKeptWhenTheOtherIsRegistered)
{
    // These copies have the same contents as the shared tables but other addresses, which is
    // enough, since the registry stores pointers.
    RuxDecoderPlugInOps otherDecoder = kDecoderOps;
    RuxEncoderPlugInOps otherEncoder = kEncoderOps;

    ASSERT_TRUE(RuxCodecPlugInInfoRegisterEncoder(&registry_, "PCMU", &kEncoderOps, nullptr));
    RuxCodecPlugInInfo* pcmu = RuxCodecPlugInInfoFind(&registry_, "PCMU");
    ASSERT_NE(pcmu, nullptr);
    EXPECT_EQ(pcmu->encoderOps, &kEncoderOps);
    EXPECT_EQ(pcmu->decoderOps, nullptr);
    EXPECT_EQ(pcmu->decoderData, nullptr);

    ASSERT_TRUE(
        RuxCodecPlugInInfoRegisterDecoder(&registry_, "H264-SVC", &kDecoderOps, Fake<void>(1)));
    ASSERT_TRUE(
        RuxCodecPlugInInfoRegisterEncoder(&registry_, "H264-SVC", &kEncoderOps, Fake<void>(2)));
    ASSERT_TRUE(RuxCodecPlugInInfoRegisterDecoder(&registry_, "PCMU", &kDecoderOps, nullptr));
    // Four registrations under two names make two entries; a size of 3 or 4 would mean that a name
    // was added twice.
    EXPECT_EQ(RuxVectorSize(&registry_), 2u);

    RuxCodecPlugInInfo* svc = RuxCodecPlugInInfoFind(&registry_, "H264-SVC");
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->decoderOps, &kDecoderOps);
    EXPECT_EQ(svc->decoderData, Fake<void>(1));
    EXPECT_EQ(svc->encoderOps, &kEncoderOps);
    EXPECT_EQ(svc->encoderData, Fake<void>(2));
    // Looked up again instead of reusing the old pointer, because adding an entry can make the
    // vector move its elements.
    pcmu = RuxCodecPlugInInfoFind(&registry_, "PCMU");
    EXPECT_EQ(pcmu->encoderOps, &kEncoderOps);
    EXPECT_EQ(pcmu->decoderOps, &kDecoderOps);

    // A later registration overwrites that side of that name only.
    ASSERT_TRUE(
        RuxCodecPlugInInfoRegisterDecoder(&registry_, "H264-SVC", &otherDecoder, Fake<void>(3)));
    ASSERT_TRUE(
        RuxCodecPlugInInfoRegisterEncoder(&registry_, "H264-SVC", &otherEncoder, Fake<void>(4)));
    svc = RuxCodecPlugInInfoFind(&registry_, "H264-SVC");
    EXPECT_EQ(svc->decoderOps, &otherDecoder);
    EXPECT_EQ(svc->decoderData, Fake<void>(3));
    EXPECT_EQ(svc->encoderOps, &otherEncoder);
    EXPECT_EQ(svc->encoderData, Fake<void>(4));
    pcmu = RuxCodecPlugInInfoFind(&registry_, "PCMU");
    EXPECT_EQ(pcmu->encoderOps, &kEncoderOps);
    EXPECT_EQ(pcmu->decoderOps, &kDecoderOps);
    EXPECT_EQ(RuxVectorSize(&registry_), 2u);
}

// Shows that a lookup needs the whole name to match: neither another case, nor a prefix, nor an
// extra character finds the entry.
TEST_F(CodecPlugInInfoTest, NamesCompareExactlyAndCaseSensitively)
{
    ASSERT_TRUE(RuxCodecPlugInInfoRegisterEncoder(&registry_, "H264-SVC", &kEncoderOps, nullptr));
    for (const char* other : {"h264-svc", "H264-svc", "H264", "H264-SVC ", "H264-SVCX", ""})
    {
        SCOPED_TRACE(other);
        EXPECT_EQ(RuxCodecPlugInInfoFind(&registry_, other), nullptr);
    }
    EXPECT_NE(RuxCodecPlugInInfoFind(&registry_, "H264-SVC"), nullptr);
    // A name differing only in case is a separate entry.
    ASSERT_TRUE(RuxCodecPlugInInfoRegisterDecoder(&registry_, "h264-svc", &kDecoderOps, nullptr));
    EXPECT_EQ(RuxVectorSize(&registry_), 2u);
    // The decoder went to the lower-case entry, so the upper-case one still has none.
    EXPECT_EQ(RuxCodecPlugInInfoFind(&registry_, "H264-SVC")->decoderOps, nullptr);
}

// The copy gets a name of its own but shares the ops and data pointers, which the entries only
// borrow.
TEST_F(CodecPlugInInfoTest, CopyTakesTheNameAndTheFourPointers)
{
    RuxCodecPlugInInfo info;
    ASSERT_TRUE(RuxCodecPlugInInfoConstruct(&info, "SPEEX", alloc_.get()));
    RuxCodecPlugInInfoSetEncoder(&info, &kEncoderOps, Fake<void>(5));
    RuxCodecPlugInInfoSetDecoder(&info, &kDecoderOps, Fake<void>(6));
    RuxCodecPlugInInfo copy;
    ASSERT_TRUE(RuxCodecPlugInInfoConstructCopy(&copy, &info));
    // The source goes first, so the checks below can pass only if the copy does not rely on the
    // source's name.
    RuxCodecPlugInInfoDestruct(&info);
    EXPECT_TRUE(RuxCodecPlugInInfoHasName(&copy, "SPEEX"));
    EXPECT_EQ(copy.encoderOps, &kEncoderOps);
    EXPECT_EQ(copy.encoderData, Fake<void>(5));
    EXPECT_EQ(copy.decoderOps, &kDecoderOps);
    EXPECT_EQ(copy.decoderData, Fake<void>(6));
    RuxCodecPlugInInfoDestruct(&copy);
}

// Fails each allocation of a registration in turn. The new name must be added completely or not at
// all, and the entry already present must survive.
TEST_F(CodecPlugInInfoTest, FailedRegistrationLeavesTheRegistryAsItWas)
{
    ASSERT_TRUE(RuxCodecPlugInInfoRegisterEncoder(&registry_, "PCMU", &kEncoderOps, nullptr));
    bool registered = false;
    // The entry for PCMU is added before the sweep, so only the allocations of the new
    // registration are hit. The loop ends at the first k that lets it through.
    for (long k = 1; !registered && k < 32; ++k)
    {
        alloc_.failOnce(k);
        registered = RuxCodecPlugInInfoRegisterDecoder(&registry_, "SPEEX", &kDecoderOps, nullptr);
        if (!registered)
        {
            // After a failure only PCMU may be there. A size of 2 would mean that a half-built
            // entry had been left in the vector.
            ASSERT_EQ(RuxVectorSize(&registry_), 1u);
            EXPECT_EQ(RuxCodecPlugInInfoFind(&registry_, "SPEEX"), nullptr);
        }
    }
    EXPECT_TRUE(registered);
    // Checked after the success as well, since the insertion may have moved the older entry to new
    // storage.
    EXPECT_EQ(RuxCodecPlugInInfoFind(&registry_, "PCMU")->encoderOps, &kEncoderOps);
}
}  // namespace
