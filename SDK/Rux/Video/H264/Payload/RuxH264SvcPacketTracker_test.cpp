#include "RuxH264SvcPacketTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>

#include "RuxH264PayloadTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

using namespace payloadtest;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PayloadEnvironment);

constexpr uint32_t kReceived = RUX_H264_SVC_PACKET_TRACKER_RECEIVED;
constexpr uint32_t kNotNeeded = RUX_H264_SVC_PACKET_TRACKER_NOT_NEEDED;
constexpr uint32_t kPurged = RUX_H264_SVC_PACKET_TRACKER_PURGED;
constexpr uint32_t kTentativePurged = RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_PURGED;
constexpr uint32_t kDestructed = RUX_H264_SVC_PACKET_TRACKER_DESTRUCTED;

// One callback: needed (reason unused) or not needed with its reason.
struct Event
{
    bool needed;
    uint16_t seq;
    uint32_t reason;
    bool operator==(const Event& o) const
    {
        return needed == o.needed && seq == o.seq && reason == o.reason;
    }
};
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return e.needed ? os << "needed(" << e.seq << ")"
                    : os << "notNeeded(" << e.seq << ", " << e.reason << ")";
}
Event Needed(uint16_t seq)
{
    return {true, seq, 0};
}
Event NotNeeded(uint16_t seq, uint32_t reason)
{
    return {false, seq, reason};
}
// needed(from), needed(from + step), ... for count numbers.
std::vector<Event> NeededRun(uint16_t from, int step, size_t count)
{
    std::vector<Event> out;
    for (size_t k = 0; k < count; ++k)
        out.push_back(Needed(static_cast<uint16_t>(from + step * static_cast<int>(k))));
    return out;
}
std::vector<Event> Concat(std::vector<Event> a, const std::vector<Event>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a tracked packet carries: its PACSI fields and which SEI records came with it.
enum SseiKind
{
    NO_SSEI,
    SSEI_ONE_DQ,  // one layer: TL0 frames are DQ 0 only
    SSEI_TWO_DQ,  // TL0 frames go from DQ 0 to DQ 16 (two spatial layers), plus a T1 layer
};
struct Pkt
{
    uint16_t seq;
    uint8_t t = 0, d = 0;
    bool intra = false, s = true, e = true;
    uint8_t tl0 = 0;
    uint16_t idr = 0;
    SseiKind ssei = NO_SSEI;
    bool lnpWithoutD1 = false;
};

class Harness
{
public:
    explicit Harness(size_t maxEntries = 1024, RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxH264ScalabilityInfoConstruct(&one_, 1, RuxAllocatorGetDefault());
        RuxH264ScalabilityInfoConstruct(&two_, 3, RuxAllocatorGetDefault());
        SetLayer(&one_, 0, 0, 0);
        SetLayer(&two_, 0, 0, 0);
        SetLayer(&two_, 1, 0, 1);
        SetLayer(&two_, 2, 1, 0);
        const uint16_t d1 = 1;
        RuxH264LayersNotPresentConstruct(&lnp_, 1, &d1);
        RuxH264PacsiConstruct(&pacsi_, RuxAllocatorGetDefault());
        alive_ = RuxH264SvcPacketTrackerConstruct(&tracker, maxEntries, &OnNeeded, &OnNotNeeded,
                                                  this, allocator) != nullptr;
    }
    ~Harness()
    {
        Destruct();
        RuxH264PacsiDestruct(&pacsi_);
        RuxH264LayersNotPresentDestruct(&lnp_);
        RuxH264ScalabilityInfoDestruct(&two_);
        RuxH264ScalabilityInfoDestruct(&one_);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    bool alive() const { return alive_; }
    bool Track(const Pkt& p, bool* retransmission = nullptr)
    {
        RuxH264PacsiSetTemporalId(&pacsi_, p.t);
        RuxH264PacsiSetDependencyId(&pacsi_, p.d);
        RuxH264PacsiSetQualityId(&pacsi_, 0);
        RuxH264PacsiSetIdrFlag(&pacsi_, p.intra);
        RuxH264PacsiSetY(&pacsi_, 1);
        RuxH264PacsiSetS(&pacsi_, p.s);
        RuxH264PacsiSetE(&pacsi_, p.e);
        RuxH264PacsiSetTl0PicIdx(&pacsi_, p.tl0);
        RuxH264PacsiSetIdrPicId(&pacsi_, p.idr);
        const RuxH264ScalabilityInfo* ssei = p.ssei == SSEI_ONE_DQ   ? &one_
                                             : p.ssei == SSEI_TWO_DQ ? &two_
                                                                     : nullptr;
        bool retx = true;
        const bool ok = RuxH264SvcPacketTrackerTrackPacket(&tracker, p.seq, &pacsi_, ssei,
                                                           p.lnpWithoutD1 ? &lnp_ : nullptr, &retx);
        if (retransmission)
            *retransmission = retx;
        else
            EXPECT_FALSE(retx) << "packet " << p.seq;
        return ok;
    }
    std::vector<Event> Take()
    {
        std::vector<Event> out;
        out.swap(events_);
        return out;
    }
    void Destruct()
    {
        if (alive_)
            RuxH264SvcPacketTrackerDestruct(&tracker);
        alive_ = false;
    }
    RuxH264SvcPacketTrackerState State(uint16_t seq)
    {
        return RuxH264SvcPacketTrackerGetPacketState(&tracker, seq);
    }

    RuxH264SvcPacketTracker tracker;
    std::function<void(const Event&)> observer;  // sees every callback as it happens

private:
    static void SetLayer(RuxH264ScalabilityInfo* info, uint32_t i, uint8_t t, uint8_t d)
    {
        RuxH264ScalabilityLayerInfo* layer = RuxH264ScalabilityInfoGetLayer(info, i);
        RuxH264ScalabilityLayerInfoSetLayerId(layer, static_cast<uint16_t>(i));
        RuxH264ScalabilityLayerInfoSetTemporalId(layer, t);
        RuxH264ScalabilityLayerInfoSetDependencyId(layer, d);
        RuxH264ScalabilityLayerInfoSetQualityId(layer, 0);
    }
    static bool OnNeeded(RuxH264SvcPacketTracker* t, uint16_t seq)
    {
        auto* self = static_cast<Harness*>(RuxH264SvcPacketTrackerGetUserData(t));
        self->Record(Needed(seq));
        return true;
    }
    static void OnNotNeeded(RuxH264SvcPacketTracker* t, uint16_t seq,
                            RuxH264SvcPacketTrackerState reason)
    {
        auto* self = static_cast<Harness*>(RuxH264SvcPacketTrackerGetUserData(t));
        self->Record(NotNeeded(seq, reason));
    }
    void Record(const Event& e)
    {
        if (observer)
            observer(e);
        else
            events_.push_back(e);
    }

    RuxH264ScalabilityInfo one_;
    RuxH264ScalabilityInfo two_;
    RuxH264LayersNotPresent lnp_;
    RuxH264Pacsi pacsi_;
    bool alive_ = false;
    std::vector<Event> events_;
};

// An intra TL0 start carrying the SSEI: the usual opening of a stream.
Pkt IntraStart(uint16_t seq, uint8_t tl0 = 0, uint16_t idr = 0)
{
    Pkt p{seq};
    p.intra = true;
    p.tl0 = tl0;
    p.idr = idr;
    p.ssei = SSEI_ONE_DQ;
    return p;
}
Pkt Tl0(uint16_t seq, uint8_t tl0, bool s = true, bool e = true, uint16_t idr = 0)
{
    Pkt p{seq};
    p.tl0 = tl0;
    p.s = s;
    p.e = e;
    p.idr = idr;
    return p;
}
Pkt Upper(uint16_t seq, uint8_t t, uint8_t tl0, uint16_t idr = 0)
{
    Pkt p{seq};
    p.t = t;
    p.tl0 = tl0;
    p.idr = idr;
    return p;
}

TEST(H264SvcPacketTracker, ConstructionLimits)
{
    Harness largest(32767);
    EXPECT_TRUE(largest.alive());
    Harness tooLarge(32768);
    EXPECT_FALSE(tooLarge.alive());
    Harness empty(0);
    EXPECT_FALSE(empty.alive());
    RuxTestAllocator allocator;
    allocator.failAfter(0);
    Harness noRing(1024, allocator.get());
    EXPECT_FALSE(noRing.alive());
}

// One scenario: packets tracked in order, each with the exact callbacks of its call and its result.
struct Step
{
    Pkt packet;
    bool ok;
    std::vector<Event> events;
    bool retransmission = false;
};
struct Scenario
{
    const char* rule;
    size_t maxEntries;
    std::vector<Step> steps;
    std::vector<Event> atDestruction = {};
    std::vector<std::pair<uint16_t, uint32_t>> statesAtEnd = {};
    const char* debug = nullptr;  // the DEBUG line that explains a failed call
};

Pkt With(Pkt p, std::function<void(Pkt&)> change)
{
    change(p);
    return p;
}

// notNeeded(from, reason), notNeeded(from + 1, reason), ... for count numbers.
std::vector<Event> NotNeededRun(uint16_t from, size_t count, uint32_t reason)
{
    std::vector<Event> out;
    for (size_t k = 0; k < count; ++k)
        out.push_back(NotNeeded(static_cast<uint16_t>(from + k), reason));
    return out;
}

std::vector<Scenario> Scenarios()
{
    const uint32_t kMissing = RUX_H264_SVC_PACKET_TRACKER_MISSING;
    const uint32_t kTentative = RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING;
    std::vector<Scenario> s;
    // ---- First packet ----
    s.push_back({"intra TL0 start with the SSEI: a completed point, no callback",
                 1024,
                 {{IntraStart(100), true, {}}},
                 {},
                 {{100, kReceived}, {99, 0}, {101, 0}, {1000, 0}, {64000, kPurged}}});
    // A first packet that is no intra TL0 start (a join or restart in mid-stream, or the start of
    // the stream lost) leaves the slots before it open but asks for none of them, and the call
    // fails so that the owner asks for an intra frame. Before, all 1023 were asked for at once.
    s.push_back({"non-intra first packet: nothing before it asked for, an intra frame needed",
                 1024,
                 {{Tl0(100, 0), false, {}}},
                 {},
                 {{99, kTentative}, {100 - 1023, kTentative}, {100 - 1024, kPurged}},
                 "First packet 100 is no intra TL0 start: an intra frame is needed"});
    s.push_back({"intra without the SSEI is no start",
                 1024,
                 {{With(IntraStart(100), [](Pkt& p) { p.ssei = NO_SSEI; }), false, {}}},
                 {},
                 {{99, kTentative}, {100 - 1023, kTentative}}});
    s.push_back({"intra with the SSEI but S clear",
                 1024,
                 {{With(IntraStart(100), [](Pkt& p) { p.s = false; }), false, {}}},
                 {},
                 {{99, kTentative}, {100 - 1023, kTentative}}});
    s.push_back({"intra with the SSEI in the upper spatial layer is no start",
                 1024,
                 {{With(IntraStart(5),
                        [](Pkt& p)
                        {
                            p.ssei = SSEI_TWO_DQ;
                            p.d = 1;
                        }),
                   false,
                   {}}},
                 {},
                 {{4, kTentative}, {static_cast<uint16_t>(5 - 1023), kTentative}}});
    s.push_back({"first packet at sequence 0: the open slots wrap",
                 8,
                 {{Tl0(0, 0), false, {}}},
                 {},
                 {{65535, kTentative}, {65529, kTentative}, {65528, kPurged}}});
    // ---- Retransmissions ----
    s.push_back({"a duplicate changes nothing",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Tl0(102, 1, false, true), true, {Needed(101)}},
                  {Tl0(102, 1, false, true), true, {}, true},
                  {IntraStart(100), true, {}, true}},
                 {NotNeeded(101, kDestructed)},
                 {{101, kMissing}, {102, kReceived}}});
    s.push_back({"1024 or more older than the newest",
                 1024,
                 {{IntraStart(2000), true, {}},
                  {Tl0(2001, 1), true, {}},
                  {Upper(2001 - 1024, 1, 0), true, {}, true},
                  {Upper(2001 - 30000, 1, 0), true, {}, true}},
                 {},
                 {{2001 - 1023, 0}, {2001 - 1024, kPurged}}});
    // ---- Jumps ----
    s.push_back(
        {"a ring or more newer is held; its successor starts the window afresh as a first "
         "packet",
         8,
         {{Tl0(100, 0), false, {}}, {Tl0(108, 1), true, {}}, {Tl0(109, 1), false, {}}},
         {},
         {{100, kPurged}, {108, RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING}}});
    s.push_back({"a jump reports missing requests as purged and starts clean",
                 8,
                 {{IntraStart(10), true, {}},
                  {Tl0(12, 1, false, false), true, {Needed(11)}},
                  {IntraStart(40, 0, 1), true, {}},
                  {IntraStart(41, 0, 1), true, {NotNeeded(11, kPurged)}}},
                 {},
                 {{41, kReceived}, {40, 0}}});
    s.push_back({"a held number not followed by its successor changes nothing",
                 8,
                 {{IntraStart(10), true, {}},
                  {Tl0(12, 1, false, false), true, {Needed(11)}},
                  {IntraStart(40, 0, 1), true, {}},
                  {IntraStart(50, 0, 1), true, {}},
                  {Tl0(13, 1, false, false), true, {}},
                  {IntraStart(41, 0, 1), true, {}}},
                 {NotNeeded(11, kDestructed)},
                 {{11, RUX_H264_SVC_PACKET_TRACKER_MISSING}, {13, kReceived}, {41, 0}}});
    // ---- Release of higher-layer gaps ----
    s.push_back({"p with E then q with S and TL0PICIDX + 1: the gap is released in the call",
                 1024,
                 {{IntraStart(100), true, {}}, {Tl0(101, 1), true, {}}, {Tl0(105, 2), true, {}}},
                 {},
                 {{102, kNotNeeded}, {103, kNotNeeded}, {104, kNotNeeded}, {105, kReceived}}});
    s.push_back(
        {"p without E: the gap is needed at the end of the call, a late one answers",
         1024,
         {{IntraStart(100), true, {}},
          {Tl0(101, 1, true, false), true, {}},
          {Tl0(105, 2), true, {Needed(102), Needed(103), Needed(104)}},
          {Upper(103, 1, 1), true, {NotNeeded(103, kReceived), NotNeeded(104, kNotNeeded)}}},
         {NotNeeded(102, kDestructed)}});
    s.push_back({"q not a start: the gap stays needed",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Tl0(101, 1), true, {}},
                  {Tl0(105, 2, false, true), true, {Needed(102), Needed(103), Needed(104)}}},
                 NotNeededRun(102, 3, kDestructed)});
    s.push_back({"q two TL0 frames on: the gap may hold a TL0 frame",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Tl0(101, 1), true, {}},
                  {Tl0(105, 3), true, {Needed(102), Needed(103), Needed(104)}}},
                 NotNeededRun(102, 3, kDestructed)});
    s.push_back(
        {"255 then 0 is the next TL0PICIDX, and sequence numbers wrap",
         1024,
         {{IntraStart(65533, 254), true, {}}, {Tl0(65534, 255), true, {}}, {Tl0(2, 0), true, {}}},
         {},
         {{65535, kNotNeeded}, {0, kNotNeeded}, {1, kNotNeeded}, {2, kReceived}}});
    s.push_back({"higher-layer packets with equal TL0PICIDX and IDRPICID: released",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Upper(101, 1, 0), true, {}},
                  {Upper(104, 2, 0), true, {}},
                  {Upper(102, 2, 0), true, {}}},
                 {},
                 {{102, kReceived}, {103, kNotNeeded}}});
    s.push_back({"higher-layer packets with different IDRPICID: not released",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Upper(101, 1, 0), true, {}},
                  {Upper(104, 2, 0, 9), true, {Needed(102), Needed(103)}}},
                 NotNeededRun(102, 2, kDestructed)});
    s.push_back(
        {"an intra TL0 start releases what is missing before it",
         1024,
         {{IntraStart(100), true, {}},
          {Tl0(101, 1, true, false), true, {}},
          {Tl0(104, 1, false, false), true, {Needed(102), Needed(103)}},
          // 105 goes missing in this call and was never reported.
          {IntraStart(106, 0, 1), true, {NotNeeded(103, kNotNeeded), NotNeeded(102, kNotNeeded)}}},
         {},
         {{105, kNotNeeded}, {106, kReceived}}});
    // ---- Slots that leave the window ----
    s.push_back(
        {"a reused missing slot gives purged",
         8,
         {{IntraStart(10), true, {}},
          {Tl0(12, 1, false, false), true, {Needed(11)}},
          // The window passes the completed point and keeps no slot before 12 that
          // could complete a TL0 frame: the call fails.
          {Tl0(19, 1, false, false), false, Concat({NotNeeded(11, kPurged)}, NeededRun(13, 1, 6))}},
         Concat({NotNeeded(18, kDestructed)}, NotNeededRun(13, 5, kDestructed))});
    s.push_back({"a reused tentative slot, never asked for, reports nothing",
                 8,
                 {{Tl0(100, 0), false, {}}, {Tl0(101, 0, false, false), true, {}}},
                 {},
                 {{101, kReceived}, {93, kPurged}, {94, kTentative}}});
    // ---- Reordering at the start ----
    s.push_back({"the packet before the first, arriving second, is recorded",
                 8,
                 {{Tl0(100, 0), false, {}}, {Upper(99, 1, 0), true, {}}},
                 {},
                 {{99, kReceived}, {98, kTentative}}});
    // The intra TL0 start of the first packet's frame, arriving late: the packets between them
    // belong to a frame that can now be decoded, so they are asked for; those before it are not.
    s.push_back(
        {"a late intra start before the first asks for the packets up to the first",
         8,
         {{With(IntraStart(100),
                [](Pkt& p)
                {
                    p.ssei = NO_SSEI;
                    p.s = false;
                }),
           false,
           {}},
          {With(IntraStart(97), [](Pkt& p) { p.e = false; }), true, {Needed(98), Needed(99)}}},
         NotNeededRun(98, 2, kDestructed),
         {{98, kMissing}, {96, kNotNeeded}, {93, kNotNeeded}}});
    s.push_back({"a late packet for a released slot is recorded silently",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Tl0(101, 1), true, {}},
                  {Tl0(105, 2), true, {}},
                  {Upper(103, 1, 1), true, {}}},
                 {},
                 {{102, kNotNeeded}, {103, kReceived}}});
    // ---- SSEI and LNP ----
    s.push_back({"an SSEI in a non-intra packet fails the call",
                 1024,
                 {{IntraStart(100), true, {}},
                  {With(Tl0(101, 1), [](Pkt& p) { p.ssei = SSEI_ONE_DQ; }), false, {}}},
                 {},
                 {{101, kReceived}}});
    s.push_back({"an SSEI in a non-intra first packet fails the call, and the window is laid out",
                 8,
                 {{With(Tl0(100, 0), [](Pkt& p) { p.ssei = SSEI_ONE_DQ; }), false, {}},
                  {IntraStart(96), true, {Needed(97), Needed(98), Needed(99)}}},
                 NotNeededRun(97, 3, kDestructed),
                 {{97, kMissing}, {93, kNotNeeded}}});
    s.push_back({"two spatial layers: the TL0 frame runs from DQ 0 to DQ 16",
                 1024,
                 {{With(IntraStart(100),
                        [](Pkt& p)
                        {
                            p.ssei = SSEI_TWO_DQ;
                            p.e = false;
                        }),
                   true,
                   {}},
                  {With(Tl0(101, 0, false, true),
                        [](Pkt& p)
                        {
                            p.d = 1;
                            p.intra = true;
                        }),
                   true,
                   {}},
                  {Tl0(102, 1, true, false), true, {}},
                  {With(Tl0(103, 1, false, true), [](Pkt& p) { p.d = 1; }), true, {}},
                  {Tl0(107, 2, true, false), true, {}}},
                 {},
                 {{104, kNotNeeded}, {106, kNotNeeded}}});
    s.push_back({"a layers-not-present SEI ends the TL0 frame at DQ 0",
                 1024,
                 {{With(IntraStart(100),
                        [](Pkt& p)
                        {
                            p.ssei = SSEI_TWO_DQ;
                            p.e = false;
                        }),
                   true,
                   {}},
                  {With(Tl0(101, 0, false, true),
                        [](Pkt& p)
                        {
                            p.d = 1;
                            p.intra = true;
                        }),
                   true,
                   {}},
                  {With(Tl0(102, 1), [](Pkt& p) { p.lnpWithoutD1 = true; }), true, {}},
                  {Tl0(105, 2), true, {}}},
                 {},
                 {{103, kNotNeeded}, {104, kNotNeeded}}});
    s.push_back({"a late TL0 packet whose successor jumps TL0PICIDX: a contradiction",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Upper(102, 1, 5), true, {Needed(101)}},
                  {Tl0(101, 1), false, {NotNeeded(101, kReceived)}}},
                 {},
                 {},
                 "Packet 102 has tl0 5 when previous tl0 was 1 with no missing packets."});
    s.push_back({"the same with a packet still missing between them: explained by the gap",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Upper(103, 1, 5), true, {Needed(101), Needed(102)}},
                  {Tl0(101, 1), true, {NotNeeded(101, kReceived)}}},
                 {NotNeeded(102, kDestructed)}});
    s.push_back({"a late TL0 packet followed by an upper layer one TL0 frame on: a contradiction",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Upper(102, 1, 2), true, {Needed(101)}},
                  {Tl0(101, 1), false, {NotNeeded(101, kReceived)}}},
                 {},
                 {},
                 "Packet 102 has tl0 2 incremented from previous tl0 1, but is t layer 1 with no "
                 "missing packets."});
    s.push_back({"a late TL0 packet followed by a non-intra packet of another IDR picture",
                 1024,
                 {{IntraStart(100), true, {}},
                  {Upper(102, 1, 1, 4), true, {Needed(101)}},
                  {Tl0(101, 1), false, {NotNeeded(101, kReceived)}}},
                 {},
                 {},
                 "Non-Intra packet 102 has idr pic id 4 when previous idr pic id was 0 with no "
                 "missing packets."});
    s.push_back(
        {"a late TL0 packet followed by the next TL0 frame without S",
         1024,
         {{IntraStart(100), true, {}},
          {Tl0(102, 2, false, true), true, {Needed(101)}},
          {Tl0(101, 1), false, {NotNeeded(101, kReceived)}}},
         {},
         {},
         "Packet 102 is first with tl0 2 / idr 0, but is not start with no missing packets"});
    s.push_back(
        {"a late TL0 packet followed by the next TL0 frame in the wrong layer",
         1024,
         {{With(IntraStart(100),
                [](Pkt& p)
                {
                    p.ssei = SSEI_TWO_DQ;
                    p.e = false;
                }),
           true,
           {}},
          {With(Tl0(102, 1), [](Pkt& p) { p.d = 1; }), true, {Needed(101)}},
          {With(Tl0(101, 0, false, true),
                [](Pkt& p)
                {
                    p.d = 1;
                    p.intra = true;
                }),
           false,
           {NotNeeded(101, kReceived)}}},
         {},
         {},
         "Packet 102 is first with tl0 1 / idr 0, but its d/q layers 1/0 do not match startDq "
         "0x00 with no missing packets"});
    s.push_back({"TL0PICIDX jumps by two with nothing missing: a contradiction",
                 1024,
                 {{IntraStart(100), true, {}}, {Tl0(101, 2), false, {}}},
                 {},
                 {},
                 "Received packet 101 with no earlier missing packets does not have bounding DQ "
                 "info"});
    return s;
}

TEST(H264SvcPacketTracker, ScriptedScenarios)
{
    for (const Scenario& scenario : Scenarios())
    {
        SCOPED_TRACE(scenario.rule);
        LogCapture log;
        Harness h(scenario.maxEntries);
        ASSERT_TRUE(h.alive());
        for (const Step& step : scenario.steps)
        {
            SCOPED_TRACE(testing::Message() << "packet " << step.packet.seq);
            bool retransmission = false;
            EXPECT_EQ(h.Track(step.packet, &retransmission), step.ok);
            EXPECT_EQ(retransmission, step.retransmission);
            EXPECT_EQ(h.Take(), step.events);
        }
        for (const auto& [seq, state] : scenario.statesAtEnd)
            EXPECT_EQ(h.State(seq), state) << "state of " << seq;
        h.Destruct();
        EXPECT_EQ(h.Take(), scenario.atDestruction);
        if (scenario.debug)
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, scenario.debug), 1u);
        }
    }
}
// The stored SSEI is replaced only by one from a newer packet while its own packet is in the ring.
TEST(H264SvcPacketTracker, OlderSseiIsIgnoredWhileTheStoredOneIsInTheWindow)
{
    Harness h(8);
    ASSERT_TRUE(h.Track(IntraStart(100)));
    ASSERT_TRUE(h.Track(With(IntraStart(102), [](Pkt& p) { p.ssei = SSEI_TWO_DQ; })));
    EXPECT_EQ(h.tracker.sseiSeq, 102);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&h.tracker.ssei), 3u);
    // 101 comes late with the one-layer SSEI: ignored, and 101 takes no bounds from it.
    ASSERT_TRUE(h.Track(IntraStart(101)));
    EXPECT_EQ(h.tracker.sseiSeq, 102);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&h.tracker.ssei), 3u);
    // Once 102 has left the window, an SSEI from any packet is taken.
    ASSERT_TRUE(h.Track(Tl0(109, 0, false, false)));
    ASSERT_TRUE(h.Track(Tl0(110, 0, false, false)));
    EXPECT_FALSE(h.tracker.sseiInWindow);
    ASSERT_TRUE(h.Track(With(IntraStart(104), [](Pkt& p) { p.e = false; })));
    EXPECT_EQ(h.tracker.sseiSeq, 104);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&h.tracker.ssei), 1u);
    EXPECT_TRUE(h.tracker.sseiInWindow);
}

// The SSEI copy is the only allocation after construction; every failure of it fails the call
// with its message, and nothing leaks.
TEST(H264SvcPacketTracker, SseiCopyFailure)
{
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        bool ok = false;
        {
            LogCapture log;
            Harness h(16, allocator.get());
            ASSERT_TRUE(h.alive());
            allocator.failOnce(k);
            ok = h.Track(IntraStart(100));
            if (!ok)
            {
                EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error constructing copy of ssei"), 1u);
            }
            ok = ok && h.Track(With(IntraStart(101), [](Pkt& p) { p.ssei = SSEI_TWO_DQ; }));
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        if (ok)
            break;
        ASSERT_LT(k, 20);
    }
}

// A layered stream as the sender makes it: frames of temporal layers 0, 2, 1, 2, two spatial
// layers of one to three packets each, an intra frame (with the SSEI) every 48 frames, and now
// and then a TL0 frame without its upper spatial layer, announced by an LNP SEI.
std::vector<Pkt> LayeredStream(std::mt19937& random, size_t packets, uint16_t firstSeq)
{
    std::vector<Pkt> out;
    uint16_t seq = firstSeq;
    uint8_t tl0 = 0;
    uint16_t idr = 0;
    for (uint32_t frame = 0; out.size() < packets; ++frame)
    {
        const bool intra = frame % 48 == 0;
        const uint8_t t = frame % 4 == 0 ? 0 : frame % 4 == 2 ? 1 : 2;
        if (intra && frame)
            ++idr;
        if (t == 0 && frame)
            ++tl0;
        const bool lnp = t == 0 && !intra && random() % 8 == 0;
        for (uint8_t d = 0; d < (lnp ? 1 : 2); ++d)
        {
            const uint32_t n = 1 + random() % 3;
            for (uint32_t k = 0; k < n; ++k)
            {
                Pkt p{seq++};
                p.t = t;
                p.d = d;
                p.intra = intra;
                p.s = k == 0;
                p.e = k + 1 == n;
                p.tl0 = tl0;
                p.idr = idr;
                p.ssei = intra && d == 0 && k == 0 ? SSEI_TWO_DQ : NO_SSEI;
                p.lnpWithoutD1 = lnp;
                out.push_back(p);
            }
        }
    }
    return out;
}

// Loss, reordering, duplicates, stale packets and jumps over the stream, seeded. Whatever the
// tracker decides, its reports stay paired: nothing is reported needed twice without an answer,
// nothing is answered that was not asked, and the destruction answers everything left.
TEST(H264SvcPacketTracker, RandomizedImpairedStreams)
{
    for (uint32_t seed = 1; seed <= 12; ++seed)
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const size_t maxEntries = seed % 3 == 0 ? 1024 : seed % 3 == 1 ? 64 : 16;
        std::vector<Pkt> stream = LayeredStream(random, 6000, static_cast<uint16_t>(random()));
        const double loss = (random() % 10) / 100.0;
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        std::vector<Pkt> arrivals;
        uint16_t shift = 0;
        for (size_t k = 0; k < stream.size(); ++k)
        {
            if (chance(random) < 0.002)
                shift = static_cast<uint16_t>(shift + maxEntries + random() % 3000);  // a jump
            Pkt p = stream[k];
            p.seq = static_cast<uint16_t>(p.seq + shift);
            if (chance(random) < loss)
                continue;
            arrivals.push_back(p);
            if (chance(random) < 0.02)
                arrivals.push_back(p);  // duplicate
            if (chance(random) < 0.01 && !arrivals.empty())
            {
                Pkt stale = arrivals[random() % arrivals.size()];
                arrivals.push_back(stale);  // a retransmission arriving late, or very late
            }
        }
        for (size_t k = 1; k < arrivals.size(); ++k)
        {
            if (chance(random) < 0.05)
                std::swap(arrivals[k - 1], arrivals[k]);
            if (k >= 6 && chance(random) < 0.01)
                std::swap(arrivals[k - 6], arrivals[k]);
        }

        Harness h(maxEntries);
        ASSERT_TRUE(h.alive());
        std::set<uint16_t> outstanding;
        size_t reports = 0;
        h.observer = [&](const Event& e)
        {
            ++reports;
            if (e.needed)
            {
                EXPECT_TRUE(outstanding.insert(e.seq).second) << e;
            }
            else
            {
                EXPECT_EQ(outstanding.erase(e.seq), 1u) << e;
            }
        };
        for (const Pkt& p : arrivals)
        {
            // A jump of a whole ring is held until its successor follows it.
            const RuxH264SvcPacketTrackerEntry& newest =
                h.tracker.packetEntries[h.tracker.lastEntryIdx];
            const bool held =
                newest.state != RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED &&
                static_cast<int16_t>(static_cast<uint16_t>(p.seq - newest.rtpSeq)) >=
                    static_cast<int32_t>(maxEntries) &&
                !(h.tracker.haveHeld && p.seq == static_cast<uint16_t>(h.tracker.heldSeq + 1));
            bool retransmission = false;
            h.Track(p, &retransmission);  // a contradiction is an answer too
            if (held)
            {
                EXPECT_FALSE(retransmission) << p.seq;
                EXPECT_EQ(h.State(p.seq), RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED) << p.seq;
            }
            else if (!retransmission)
            {
                EXPECT_EQ(h.State(p.seq), RUX_H264_SVC_PACKET_TRACKER_RECEIVED) << p.seq;
            }
            if (testing::Test::HasFailure())
                break;
        }
        h.Destruct();
        EXPECT_TRUE(outstanding.empty());
        EXPECT_GT(reports, 0u);
    }
}

// The two trackers hold every number of the window that ends at the newest one alike.
void ExpectSameWindow(Harness& tried, Harness& expected, uint16_t newest, uint16_t entries)
{
    for (uint16_t back = 0; back < entries; ++back)
    {
        const uint16_t seq = static_cast<uint16_t>(newest - back);
        EXPECT_EQ(tried.State(seq), expected.State(seq)) << seq;
    }
}

// A copy of a genuine packet with its number moved ahead, among a layered stream with losses: the
// tracker reports, decides and records exactly what it does for the genuine packets alone, the
// forged copy being neither tracked nor taken for a retransmission. Before, a copy a ring or more
// ahead purged the window and made every later genuine packet a "retransmission" the decoder
// drops.
TEST(H264SvcPacketTracker, ForgedNumberAheadDoesNotBecomeTheReference)
{
    struct Row
    {
        size_t maxEntries;
        uint16_t offset;  // of the forged copy from the genuine packet it copies
    };
    for (const Row& row : {Row{1024, 1024}, Row{1024, 5000}, Row{1024, 32767}, Row{64, 64},
                           Row{64, 20000}, Row{1024, 40000}})
    {
        SCOPED_TRACE(testing::Message() << row.maxEntries << " slots, offset " << row.offset);
        std::mt19937 random(row.offset);
        std::vector<Pkt> stream = LayeredStream(random, 3000, 64000);  // across the wrap
        Harness plain(row.maxEntries);
        Harness forged(row.maxEntries);
        ASSERT_TRUE(plain.alive() && forged.alive());
        const size_t forgedAt = 700;
        for (size_t k = 0; k < stream.size(); ++k)
        {
            if (k % 53 == 7)
                continue;  // genuine losses
            SCOPED_TRACE(testing::Message() << "packet " << stream[k].seq);
            bool plainRetransmission = false;
            bool forgedRetransmission = false;
            EXPECT_EQ(forged.Track(stream[k], &forgedRetransmission),
                      plain.Track(stream[k], &plainRetransmission));
            EXPECT_EQ(forgedRetransmission, plainRetransmission);
            EXPECT_EQ(forged.Take(), plain.Take());
            if (k != forgedAt)
                continue;
            Pkt copy = stream[k];
            copy.seq = static_cast<uint16_t>(copy.seq + row.offset);
            bool retransmission = false;
            EXPECT_TRUE(forged.Track(copy, &retransmission));
            // Behind by more than half the numbers, the copy reads as older than the window.
            EXPECT_EQ(retransmission, row.offset > 32768);
            EXPECT_EQ(forged.Take(), std::vector<Event>{});
        }
        ExpectSameWindow(forged, plain, stream.back().seq, row.maxEntries);
        plain.Destruct();
        forged.Destruct();
        EXPECT_EQ(forged.Take(), plain.Take());
    }
}

// A copy of every genuine packet with its number moved by the same offset, each just after its
// original, over a layered stream with losses that crosses the wrap: the copies a ring or more
// ahead follow one another in their own numbering, but a genuine packet always comes between two
// of them, so none starts the window afresh; those behind read as older than the window. The
// tracker reports, decides and records exactly what it does for the genuine packets alone.
// Before, every second copy ahead purged the window and left the genuine packets behind it as
// "retransmissions". A sender whose numbers really start again ahead (two in a row) is followed.
TEST(H264SvcPacketTracker, ShiftedCopiesAmongTheGenuinePacketsNeverTakeOver)
{
    struct Row
    {
        size_t maxEntries;
        uint16_t offset;  // of every copy from the genuine packet it copies
    };
    for (const Row& row : {Row{1024, 1024}, Row{1024, 5000}, Row{1024, 32767}, Row{64, 64},
                           Row{64, 20000}, Row{1024, 40000}, Row{1024, 65536 - 1024}})
    {
        SCOPED_TRACE(testing::Message() << row.maxEntries << " slots, offset " << row.offset);
        std::mt19937 random(row.offset);
        std::vector<Pkt> stream = LayeredStream(random, 3000, 64000);  // across the wrap
        Harness plain(row.maxEntries);
        Harness forged(row.maxEntries);
        ASSERT_TRUE(plain.alive() && forged.alive());
        for (size_t k = 0; k < stream.size(); ++k)
        {
            if (k % 53 == 7)
                continue;  // genuine losses
            SCOPED_TRACE(testing::Message() << "packet " << stream[k].seq);
            bool plainRetransmission = false;
            bool forgedRetransmission = false;
            EXPECT_EQ(forged.Track(stream[k], &forgedRetransmission),
                      plain.Track(stream[k], &plainRetransmission));
            EXPECT_EQ(forgedRetransmission, plainRetransmission);
            Pkt copy = stream[k];
            copy.seq = static_cast<uint16_t>(copy.seq + row.offset);
            bool retransmission = false;
            EXPECT_TRUE(forged.Track(copy, &retransmission));
            EXPECT_EQ(retransmission, row.offset > 32768);
            EXPECT_EQ(forged.Take(), plain.Take());
            if (testing::Test::HasFailure())
                break;
        }
        ExpectSameWindow(forged, plain, stream.back().seq, row.maxEntries);

        const uint16_t restart = static_cast<uint16_t>(stream.back().seq + 5000);
        bool retransmission = true;
        EXPECT_TRUE(forged.Track(IntraStart(restart), &retransmission));
        EXPECT_FALSE(retransmission);
        EXPECT_EQ(forged.State(restart), RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED);
        // Its successor restarts the window; being no intra start, it needs an intra frame.
        EXPECT_FALSE(forged.Track(Tl0(static_cast<uint16_t>(restart + 1), 0)));
        EXPECT_EQ(forged.State(static_cast<uint16_t>(restart + 1)),
                  RUX_H264_SVC_PACKET_TRACKER_RECEIVED);
        plain.Destruct();
        forged.Destruct();
    }
}
}  // namespace

namespace
{
// A run of forged packets a whole ring or more away, in a numbering of their own with no genuine
// packet between them, reads as a sender that started again and takes the window; once the run
// stops, the genuine stream takes it back after two of its packets: from then on the tracker
// reports and records exactly what a fresh tracker that met the genuine stream there does, and
// no genuine packet is a retransmission. Before, a run ahead by less than half the numbers left
// every later genuine packet behind the window, a "retransmission" the decoder drops.
TEST(H264SvcPacketTracker, GenuineStreamTakesTheWindowBackFromAForgedRun)
{
    struct Row
    {
        size_t maxEntries;
        uint16_t offset;  // of the run from the genuine packets it interrupts
        size_t run;       // forged packets in a row
    };
    for (const Row& row :
         {Row{1024, 1024, 2}, Row{1024, 5000, 40}, Row{1024, 32767, 3}, Row{64, 64, 2},
          Row{64, 20000, 500}, Row{1024, 40000, 40}, Row{1024, 65536 - 3000, 2}})
    {
        SCOPED_TRACE(testing::Message() << row.maxEntries << " slots, offset " << row.offset
                                        << ", run of " << row.run);
        std::mt19937 random(row.offset);
        std::vector<Pkt> stream = LayeredStream(random, 3000, 64000);  // across the wrap
        Harness forged(row.maxEntries);
        Harness fresh(row.maxEntries);
        ASSERT_TRUE(forged.alive() && fresh.alive());
        const size_t runAt = 700;
        for (size_t k = 0; k < runAt; ++k) forged.Track(stream[k]);
        for (size_t f = 0; f < row.run; ++f)
        {
            Pkt copy = stream[runAt + f];
            copy.seq = static_cast<uint16_t>(copy.seq + row.offset);
            bool retransmission = false;
            forged.Track(copy, &retransmission);  // a contradiction is an answer too
        }
        forged.Take();
        // The first genuine packet after the run is held; the second takes the window back.
        bool retransmission = false;
        forged.Track(stream[runAt], &retransmission);
        EXPECT_EQ(forged.Take(), std::vector<Event>{});
        for (size_t k = runAt + 1; k < stream.size(); ++k)
        {
            if (k % 53 == 7)
                continue;  // genuine losses
            SCOPED_TRACE(testing::Message() << "packet " << stream[k].seq);
            bool freshRetransmission = true;
            forged.Track(stream[k], &retransmission);
            fresh.Track(stream[k], &freshRetransmission);
            EXPECT_FALSE(retransmission);
            EXPECT_FALSE(freshRetransmission);
            std::vector<Event> events = forged.Take();
            if (k == runAt + 1)  // the restart answers what was outstanding before it
                std::erase_if(events, [](const Event& e) { return !e.needed; });
            EXPECT_EQ(events, fresh.Take());
            if (testing::Test::HasFailure())
                break;
        }
        ExpectSameWindow(forged, fresh, stream.back().seq, row.maxEntries);
        forged.Destruct();
        fresh.Destruct();
        EXPECT_EQ(forged.Take(), fresh.Take());
    }
}
}  // namespace
