/*
 * Builds a media session for each test, lets the test hand it packets directly and collects what
 * it reports back. SetUp constructs the timer loop, then the session on that loop's timer manager,
 * and then installs Owner's static callbacks, which find their Owner through the user data given
 * at construction. A test can call Add for a connection, Register for a source and Deliver with
 * chained Fields, then read Events and Released. TearDown runs the order backwards: session,
 * memory checks, loop.
 */
#pragma once
// The media-session test fixture: a session on the in-memory network under the test clock, its
// memory from a test allocator (checked at the end), the owner's callbacks recorded, and helpers
// that add connections, register remote sources and dispatch packets as an RTP session would.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientReceiver.h"
#include "RuxClientSessionTesting.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxMemoryTransport.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"

namespace cltest
{
using mptest::Bytes;
using mptest::Packet;
using mptest::PacketFields;

// Takes effect once registered with googletest, which then runs SetUp before the first test and
// TearDown after the last, so the tests share one initialization.
class ClientEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxClientInitialize()); }
    void TearDown() override { RuxClientUninitialize(); }
};

// One packet's fields, set by name.
struct Fields
{
    PacketFields f;
    // Returning the object lets calls chain on a temporary, as in Deliver(mc,
    // Fields().Seq(7).Ts(900)); fields not named keep the defaults of PacketFields.
    Fields& Seq(uint16_t v)
    {
        f.seq = v;
        return *this;
    }
    Fields& Pt(uint8_t v)
    {
        f.payloadType = v;
        return *this;
    }
    Fields& Ts(uint32_t v)
    {
        f.timestamp = v;
        return *this;
    }
    Fields& Ssrc(uint32_t v)
    {
        f.ssrc = v;
        return *this;
    }
    Fields& Ext(bool v)
    {
        f.extension = v;
        return *this;
    }
    Fields& Profile(uint16_t v)
    {
        f.profile = v;
        return *this;
    }
    // Sets the bytes alone: the extension flag and the profile stay as they were and are set
    // through Ext and Profile.
    Fields& Body(Bytes v)
    {
        f.extensionBody = std::move(v);
        return *this;
    }
    Fields& Payload(Bytes v)
    {
        f.payload = std::move(v);
        return *this;
    }
};

// What the session told its owner.
struct Owner
{
    // Guards events and released. consumeRtp and onUnknown are read without it, so set them before
    // packets are delivered.
    std::mutex m;
    std::vector<std::string> events;
    // Addresses already deleted by SourceReleased: compare them, never dereference them.
    std::vector<void*> released;
    std::atomic<int> mediaFrames{0};
    bool consumeRtp = false;
    std::function<bool(RuxClientMediaSession*, uint32_t)> onUnknown;

    void Note(std::string e)
    {
        std::lock_guard<std::mutex> l(m);
        events.push_back(std::move(e));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> l(m);
        return events;
    }
    std::vector<void*> Released()
    {
        std::lock_guard<std::mutex> l(m);
        return released;
    }
    static Owner* Of(void* userData) { return static_cast<Owner*>(userData); }
    static void DecoderCreated(RuxClientMediaSession*, uint32_t id, RuxDecoder*, void* u, void*)
    {
        Of(u)->Note("decoder created " + std::to_string(id));
    }
    static void DecoderDestroyed(RuxClientMediaSession*, uint32_t id, RuxDecoder*, void* u, void*)
    {
        Of(u)->Note("decoder destroyed " + std::to_string(id));
    }
    static void SourceReleased(RuxClientMediaSession*, void* handle, void* u)
    {
        // Locks directly because Note records only text. The delete pairs with the new int in
        // Register, so a handle registered another way must also be a heap int.
        std::lock_guard<std::mutex> l(Of(u)->m);
        Of(u)->released.push_back(handle);
        delete static_cast<int*>(handle);
    }
    static bool RtpReceived(RuxClientMediaSession*, const RuxRtpHeader*, const RuxDataBuffer*, bool,
                            void* u)
    {
        return Of(u)->consumeRtp;
    }
    static bool Unknown(RuxClientMediaSession* s, uint32_t id, RuxSourceType, uint32_t, void* u)
    {
        // The emptiness test comes first because calling an empty std::function throws; without a
        // handler the answer is false.
        return Of(u)->onUnknown && Of(u)->onUnknown(s, id);
    }
};

inline constexpr uint16_t kLocalPort = 5000;
inline constexpr uint16_t kRemotePort = 6000;

// A session on the in-memory network under the test clock, with the owner's callbacks set and its
// memory taken from a test allocator.
class MediaSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loop uses the default allocator and the session the test one, so the block count in
        // TearDown leaves the loop out.
        ASSERT_NE(RuxTimerLoopConstruct(&loop_, "MediaSessionTest", 0, 1, RuxAllocatorGetDefault()),
                  nullptr);
        // A failed ASSERT leaves SetUp at once, yet TearDown still runs; the two flags tell it
        // what was constructed.
        loopOk_ = true;
        ASSERT_NE(RuxClientMediaSessionConstruct(&session, "me@example.net", "Test", false, nullptr,
                                                 Timers(), allocator.get(), &owner),
                  nullptr);
        sessionOk_ = true;
        RuxClientMediaSessionSetDecoderCreatedCallback(&session, Owner::DecoderCreated);
        RuxClientMediaSessionSetDecoderDestroyedCallback(&session, Owner::DecoderDestroyed);
        RuxClientMediaSessionSetRemoteSourceReleasedCallback(&session, Owner::SourceReleased);
        RuxClientMediaSessionSetRtpReceivedCallback(&session, Owner::RtpReceived);
        RuxClientMediaSessionSetUnknownSourceCallback(&session, Owner::Unknown);
    }
    void TearDown() override
    {
        if (sessionOk_)
            RuxClientMediaSessionDestruct(&session);
        // Counted only after the session has given its memory back. EXPECT rather than ASSERT, so
        // that a leak still lets the loop be destructed.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        if (loopOk_)
            RuxTimerLoopDestruct(&loop_);
    }
    RuxTimerManager* Timers() { return RuxTimerLoopGetTimerManager(&loop_); }

    RuxTransportAddress Address(uint16_t port)
    {
        RuxTransportAddress a;
        EXPECT_TRUE(udp.MakeAddress(("127.0.0.1:" + std::to_string(port)).c_str(), &a));
        return a;
    }
    // A connection of the type at kLocalPort + 10 × type with the codecs given.
    RuxMediaConnection* Add(RuxSourceType type, std::vector<Description::Codec> codecs,
                            int32_t profile = 2)
    {
        // A type of value 1 gets RTP on 5010 and RTCP on 5011. Two connections of the same type
        // would get the same addresses.
        RuxTransportAddress rtp = Address(static_cast<uint16_t>(kLocalPort + 10 * type));
        RuxTransportAddress rtcp = Address(static_cast<uint16_t>(kLocalPort + 10 * type + 1));
        // Profile 2 also adds the feedback messages; other values leave them out.
        Description d(type, &rtp, &rtcp, codecs, profile);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        return RuxClientMediaSessionAddMediaConnection(&session, d.get());
    }
    // A negative secondary means none; the 64-bit type keeps every uint32_t id, 0 included,
    // usable.
    RuxClientReceiver* Register(RuxSourceType type, uint32_t id, int64_t secondary = -1,
                                const char* name = "")
    {
        RuxSource source;
        RuxSourceConstruct(&source, type, id, RuxAllocatorGetDefault());
        if (secondary >= 0)
            RuxSourceSetSecondaryId(&source, static_cast<uint32_t>(secondary));
        RuxSourceSetNameCStr(&source, name);
        // Once registration succeeds the handle is freed by Owner::SourceReleased, not by the
        // test.
        int* handle = new int(static_cast<int>(id));
        RuxClientReceiver* r = RuxClientMediaSessionRegisterRemoteSource(&session, &source, handle);
        if (!r)
            delete handle;  // a refused registration leaves the handle with the caller
        else
            RuxClientReceiverSetName(r, name);
        RuxSourceDestruct(&source);
        return r;
    }
    // Dispatches one RTP packet as the connection's RTP session would.
    void Deliver(RuxMediaConnection* mc, const Fields& fields)
    {
        // The packet is local to this call, so its header and payload pointers end with it;
        // nothing travels through udp.
        Packet p(fields.f);
        RuxClientMediaSessionOnRtpReceived(RuxMediaConnectionGetRtpSession(mc), p.header(),
                                           p.payload(), false, nullptr);
    }

    RuxTestClock clock;
    RuxMemoryNetwork network{3};
    RuxMemoryTransport udp{&network, "UDP", false};
    RuxTimerLoop loop_;
    bool loopOk_ = false;
    RuxTestAllocator allocator;
    Owner owner;
    RuxClientMediaSession session;
    bool sessionOk_ = false;
    // Outlives the session, which TearDown destructs before the fixture's members go.
    DecoderScript script;
};

}  // namespace cltest
