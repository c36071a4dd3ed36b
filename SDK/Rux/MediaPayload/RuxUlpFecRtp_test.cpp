/*
 * Checks the level-0 FEC packet, its XOR routine and the in-order sender against hand-worked wire
 * bytes, a plain byte loop and injected allocation failures. Media packets come from hex through
 * Parsed or from field values through Packet; tests XOR them into the packet a Fec holds and
 * compare its encoding, or what Recover rebuilds, byte for byte. The wrappers construct in their
 * constructors and destruct in their destructors, so an assertion that leaves a test early still
 * releases everything. Sender feeds the in-order sender and collects in two lists the FEC packets
 * it hands out.
 */
#include "RuxUlpFecRtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestAllocator.h"
#include "RuxUlpFecInOrderSender.h"

using namespace mptest;

namespace
{
// Registered during static initialisation, before any test runs. googletest takes ownership of the
// environment, so nothing here deletes it; the variable exists to make the call happen.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

// Two short media packets and their level-0 FEC packet, worked out by hand from RFC 5109
// (sections 7.3 and 8.2): A carries a CSRC and a one-word header extension, B neither.
//
// A: V=2 P=0 X=1 CC=1 -> 0x91; M=1 PT=96 -> 0xE0; seq 8; ts 0x1000; ssrc 0x11223344;
//    CSRC 0xAABBCCDD; extension 0xBEDE, 1 word 10 7F 00 00; payload 01..05.
//    Protected length = 24 - 12 + 5 = 17.
const char* const kPacketA =
    "91 e0 00 08  00 00 10 00  11 22 33 44  aa bb cc dd  be de 00 01  10 7f 00 00  01 02 03 04 05";
// B: 0x80; M=0 PT=96 -> 0x60; seq 9; ts 0x1500; same ssrc; payload F0 F1 F2. Protected length 3.
const char* const kPacketB = "80 60 00 09  00 00 15 00  11 22 33 44  f0 f1 f2";
// FEC header: E=0 L=0 P=0^0 X=1^0 CC=1^0 -> 0x11; M=1^0 PT=96^96 -> 0x80; SN base 8;
// TS recovery 0x1000^0x1500 = 0x0500; length recovery 17^3 = 0x12; protection length 17;
// mask: offsets 0 and 1 -> 0xC000.
// Level-0 payload: A's 17 bytes after its fixed header XOR B's 3 bytes, zero-extended:
// aa^f0=5a bb^f1=4a cc^f2=3e, then A's remaining 14 bytes unchanged.
const char* const kFecAB =
    "11 80 00 08  00 00 05 00  00 12 00 11  c0 00"
    "5a 4a 3e dd  be de 00 01  10 7f 00 00  01 02 03 04 05";

// A media packet parsed from its wire bytes.
class Parsed
{
public:
    explicit Parsed(const Bytes& wire) : wire_(wire)
    {
        RuxRtpHeaderConstruct(&h_, RuxAllocatorGetDefault());
        RuxDataBufferConstruct(&payload_, 0, RuxAllocatorGetDefault());
        // The header and payload are constructed before parsing, so the destructor can release
        // both whatever the parse returns. Tests check ok() before using them.
        ok_ = RuxRtpHeaderParse(&h_, wire_.get(), &payload_);
    }
    ~Parsed()
    {
        // A destructor's body runs before its members are destroyed, so the payload and header are
        // released while the wire buffer they were parsed from still exists.
        RuxDataBufferDestruct(&payload_);
        RuxRtpHeaderDestruct(&h_);
    }
    bool ok() const { return ok_; }
    RuxRtpHeader* header() { return &h_; }
    RuxDataBuffer* payload() { return &payload_; }

private:
    Buffer wire_;
    RuxRtpHeader h_;
    RuxDataBuffer payload_;
    bool ok_;
};

// Holds one FEC packet, either empty for a sender-side test or read from wire bytes for a
// receiver-side one. In the second case the received buffer is kept beside it, so that a test can
// check that working on the packet left those bytes alone.
class Fec
{
public:
    Fec() { RuxUlpFecPacketConstruct(&p_, RuxAllocatorGetDefault()); }
    explicit Fec(const Bytes& wire) : wire_(std::make_unique<Buffer>(wire))
    {
        ok_ = RuxUlpFecPacketConstructFromPayload(&p_, wire_->get()) != nullptr;
    }
    ~Fec()
    {
        // A refused payload leaves no constructed packet behind, so there is nothing to destruct
        // then.
        if (ok_)
            RuxUlpFecPacketDestruct(&p_);
    }
    bool ok() const { return ok_; }
    RuxUlpFecPacket* get() { return &p_; }
    // A failed encode is recorded with EXPECT, not ASSERT, because ASSERT needs a function that
    // returns void.
    Bytes Encode()
    {
        Buffer out;
        EXPECT_TRUE(RuxUlpFecPacketEncodePayload(&p_, out.get(), RuxAllocatorGetDefault()));
        return out.bytes();
    }
    // Null for a packet that was built empty.
    Buffer* wire() { return wire_.get(); }

private:
    std::unique_ptr<Buffer> wire_;
    RuxUlpFecPacket p_;
    // Stays true for the empty constructor; only reading from wire bytes can clear it.
    bool ok_ = true;
};

// The packet a FEC packet with one missing number rebuilds, as wire bytes.
Bytes Recover(RuxUlpFecPacket* fec, uint32_t ssrc)
{
    RuxRtpHeader h;
    // The recovery call fills in a header that already exists, so it is constructed first and
    // destructed whether or not recovery succeeds.
    RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
    Buffer payload;
    const bool ok = RuxUlpFecPacketGetRecoveredMediaPacket(fec, ssrc, &h, payload.get());
    // Empty bytes stand for a refusal. They cannot be mistaken for a rebuilt packet, which has at
    // least the 12-byte fixed header.
    const Bytes wire = ok ? Packet::WireOf(&h, payload.bytes()) : Bytes();
    RuxRtpHeaderDestruct(&h);
    return wire;
}

TEST(RuxUlpFecPacket, Rfc5109FixtureIsEncodedExactly)
{
    Parsed a(Hex(kPacketA)), b(Hex(kPacketB));
    ASSERT_TRUE(a.ok() && b.ok());
    Fec fec;
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(fec.get(), a.header(), a.payload()));
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(fec.get(), b.header(), b.payload()));
    // 14 header bytes with the short mask, plus 17 protected bytes from A, the longer packet.
    EXPECT_EQ(RuxUlpFecPacketGetLength(fec.get()), 31u);
    EXPECT_EQ(fec.Encode(), Hex(kFecAB));
}

TEST(RuxUlpFecPacket, Rfc5109FixtureRecoversEitherPacketByteForByte)
{
    const struct
    {
        const char* received;
        const char* lost;
    } cases[] = {{kPacketB, kPacketA}, {kPacketA, kPacketB}};
    for (const auto& c : cases)
    {
        Fec fec(Hex(kFecAB));
        ASSERT_TRUE(fec.ok());
        EXPECT_EQ(RuxUlpFecPacketGetFirstProtectedSeq(fec.get()), 8);
        EXPECT_EQ(RuxUlpFecPacketGetLastProtectedSeq(fec.get()), 9);
        Parsed received(Hex(c.received));
        // Removing B turns length recovery 0x12 into 0x12 ^ 3 = 17, A's protected length. Removing
        // A gives 0x12 ^ 17 = 3, so the rebuilt B takes just the first 3 of the 17 FEC payload
        // bytes.
        ASSERT_TRUE(
            RuxUlpFecPacketRemoveMediaPacket(fec.get(), received.header(), received.payload()));
        EXPECT_TRUE(RuxUlpFecPacketContainsOneSeq(fec.get()));
        // The SSRC is passed in because the FEC packet has no recovery field for it.
        EXPECT_EQ(Recover(fec.get(), 0x11223344), Hex(c.lost));
        // Subtracting wrote into a copy, never into the received bytes.
        EXPECT_EQ(fec.wire()->bytes(), Hex(kFecAB));
    }
}

// Returns empty bytes for a refused payload; an accepted one encodes to at least 14 bytes, so the
// result also tells whether reading worked.
Bytes ReadAndReencode(const Bytes& wire)
{
    Fec fec(wire);
    return fec.ok() ? fec.Encode() : Bytes();
}

TEST(RuxUlpFecPacket, ReadingRefusesShortOrTruncatedPayloadsAndIgnoresFurtherLevels)
{
    const Bytes fixture = Hex(kFecAB);
    // Each refused case stops at a different bound: 13 bytes are one short of the smallest header;
    // 14 hold header and mask but none of the 17 bytes announced; the next lacks the last of them.
    // The long-mask case sets bit 0x40 in the first byte (0x11 becomes 0x51) and announces length
    // 0, so it can only fail for its mask: it needs 18 bytes and has 14.
    const struct
    {
        const char* name;
        Bytes wire;
        bool ok;
        const char* info;
    } cases[] = {
        {"13 bytes", Bytes(fixture.begin(), fixture.begin() + 13), false, nullptr},
        {"14 bytes, protection length 17", Bytes(fixture.begin(), fixture.begin() + 14), false,
         nullptr},
        {"one payload byte missing", Bytes(fixture.begin(), fixture.end() - 1), false, nullptr},
        {"long mask announced, 16 bits present",
         rtptest::Concat({Hex("51 80 00 08 00 00 05 00 00 12 00 00 c0 00")}), false, nullptr},
        {"exact", fixture, true, nullptr},
        {"a level-1 header and payload after level 0",
         rtptest::Concat({fixture, Hex("00 02 ff ff 01 02")}), true,
         "Ignoring FEC layers 1+ (6 extra bytes) in ULP FEC packet"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the count below belongs to this case alone.
        LogCapture log;
        const Bytes encoded = ReadAndReencode(c.wire);
        EXPECT_EQ(!encoded.empty(), c.ok);
        if (c.ok)
        {
            // This holds for the case with further levels too: its 6 extra bytes must not end up
            // in the level-0 payload.
            EXPECT_EQ(encoded, fixture);
        }
        if (c.info)
        {
            EXPECT_EQ(log.Count(RUX_LOG_INFO, c.info), 1u);
        }
    }
}

// Adds a packet with the given number and a payload pattern seeded by the number's low byte. A
// failed assertion returns from this helper only; the calling test goes on.
void AddEmpty(RuxUlpFecPacket* fec, uint16_t seq, size_t payloadLength = 4)
{
    PacketFields s;
    s.seq = seq;
    s.payload = Pattern(payloadLength, static_cast<uint8_t>(seq));
    Packet p(s);
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(fec, p.header(), p.payload())) << seq;
}

TEST(RuxUlpFecPacket, SixteenNumbersFitTheShortMaskTheSeventeenthNeedsTheLongOne)
{
    Fec fec;
    for (uint16_t seq = 100; seq <= 115; ++seq) AddEmpty(fec.get(), seq);
    EXPECT_EQ(RuxUlpFecPacketGetLength(fec.get()), 14u + 4);
    const Bytes shortWire = fec.Encode();
    // Bit 0x40 of the first byte announces the long mask.
    EXPECT_EQ(shortWire[0] & 0x40, 0);
    EXPECT_EQ(Bytes(shortWire.begin() + 12, shortWire.begin() + 14), Hex("ff ff"));
    AddEmpty(fec.get(), 116);
    EXPECT_EQ(RuxUlpFecPacketGetLength(fec.get()), 18u + 4);
    const Bytes wire = fec.Encode();
    EXPECT_EQ(wire[0] & 0x40, 0x40);
    // Number 116 has offset 16, which is mask bit 47 - 16 = 31: the top bit of the third mask
    // byte, hence 0x80.
    EXPECT_EQ(Bytes(wire.begin() + 12, wire.begin() + 18), Hex("ff ff 80 00 00 00"));
    EXPECT_EQ(ReadAndReencode(wire), wire);
}

TEST(RuxUlpFecPacket, ShorterPacketsLeaveTheLongerOnesTailUnchanged)
{
    PacketFields s;
    s.seq = 10;
    s.payload = Pattern(100, 1);
    Packet first(s);
    s.seq = 11;
    s.payload = Pattern(60, 2);
    Packet second(s);
    Fec fec;
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(fec.get(), first.header(), first.payload()));
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(fec.get(), second.header(), second.payload()));
    const Bytes payload = BytesOf(&fec.get()->payload);
    ASSERT_EQ(payload.size(), 100u);
    const Bytes firstPayload = Pattern(100, 1);
    // The shorter packet counts as zero-extended, so bytes 60..99 still equal those of the first
    // packet.
    EXPECT_EQ(Bytes(payload.begin() + 60, payload.end()),
              Bytes(firstPayload.begin() + 60, firstPayload.end()));
    for (size_t i = 0; i < 60; ++i) ASSERT_EQ(payload[i], firstPayload[i] ^ Pattern(60, 2)[i]) << i;
}

TEST(RuxUlpFecPacket, EncodingAPayloadOf65536BytesFails)
{
    // The protection length is a 16-bit field, so 65535 is the largest it can state. Adding the
    // longer payload still succeeds; the refusal comes from encoding.
    for (size_t length : {65535u, 65536u})
    {
        Fec fec;
        AddEmpty(fec.get(), 1, length);
        Buffer out;
        EXPECT_EQ(RuxUlpFecPacketEncodePayload(fec.get(), out.get(), RuxAllocatorGetDefault()),
                  length < 65536)
            << length;
    }
}

TEST(RuxUlpFecPacket, AddingFortyEightPastTheBaseRebasesOnTheFirstProtected)
{
    Fec fec;
    PacketFields s;
    s.seq = 100;
    s.payload = Pattern(4, 1);
    Packet p100(s);
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(fec.get(), p100.header(), p100.payload()));
    AddEmpty(fec.get(), 101);
    ASSERT_TRUE(RuxUlpFecPacketRemoveMediaPacket(fec.get(), p100.header(), p100.payload()));
    // Removing a packet clears its bit but leaves the base, so 101 now sits at offset 1 of a base
    // that is no longer protected.
    EXPECT_EQ(fec.get()->snBase, 100);
    // 148 is offset 48 from the base, one past the mask, yet 101..148 is exactly 48 numbers. The
    // span counts from the first protected number, not from the base; 149 would make it 49.
    EXPECT_TRUE(RuxUlpFecPacketCanAddSeq(fec.get(), 148));
    EXPECT_FALSE(RuxUlpFecPacketCanAddSeq(fec.get(), 149));
    AddEmpty(fec.get(), 148);
    EXPECT_EQ(fec.get()->snBase, 101);
    EXPECT_TRUE(RuxUlpFecPacketIsSeqProtected(fec.get(), 101));
    EXPECT_TRUE(RuxUlpFecPacketIsSeqProtected(fec.get(), 148));
    EXPECT_FALSE(RuxUlpFecPacketIsSeqProtected(fec.get(), 100));
    EXPECT_EQ(RuxUlpFecPacketGetFirstProtectedSeq(fec.get()), 101);
    EXPECT_EQ(RuxUlpFecPacketGetLastProtectedSeq(fec.get()), 148);
    // Rebasing moves the remaining bits up by one, 101 from bit 46 to bit 47; none may spill into
    // bits 48..63.
    EXPECT_EQ(fec.get()->snMask >> 48, 0u);

    // A number before the base moves the base back, across the wrap too.
    Fec wrap;
    AddEmpty(wrap.get(), 5);
    AddEmpty(wrap.get(), 65533);
    // 65533 - 5 read as a signed 16-bit value is -8, so the base moves back by 8 and number 5 gets
    // offset 8.
    EXPECT_EQ(wrap.get()->snBase, 65533);
    EXPECT_EQ(RuxUlpFecPacketGetLastProtectedSeq(wrap.get()), 5);
    EXPECT_FALSE(RuxUlpFecPacketCanAddSeq(wrap.get(), 65533));
    EXPECT_TRUE(RuxUlpFecPacketCanAddSeq(wrap.get(), 65494));  // 65494 .. 5 is 48 numbers
    EXPECT_FALSE(RuxUlpFecPacketCanAddSeq(wrap.get(), 65493));
}

TEST(RuxUlpFecPacket, RemovingOneOfTwoRebuildsTheOtherWithTheCallersSsrc)
{
    PacketFields s;
    s.seq = 100;
    s.payload = Pattern(30, 1);
    Packet p100(s);
    s.seq = 101;
    s.marker = true;
    s.timestamp = 3000;
    s.ssrc = 0xCAFEBABE;
    s.payload = Pattern(20, 2);
    Packet p101(s);
    Fec fec;
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(fec.get(), p100.header(), p100.payload()));
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(fec.get(), p101.header(), p101.payload()));
    EXPECT_TRUE(RuxUlpFecPacketContainsAnySeq(fec.get()));
    EXPECT_FALSE(RuxUlpFecPacketContainsOneSeq(fec.get()));
    // With two numbers still protected the XOR mixes both packets, so recovery is refused.
    EXPECT_TRUE(Recover(fec.get(), 1).empty());
    ASSERT_TRUE(RuxUlpFecPacketRemoveMediaPacket(fec.get(), p100.header(), p100.payload()));
    // XOR undoes itself, so subtracting the packet twice would mix it back in. The cleared mask
    // bit is what refuses the second call.
    EXPECT_FALSE(RuxUlpFecPacketRemoveMediaPacket(fec.get(), p100.header(), p100.payload()));
    EXPECT_EQ(Recover(fec.get(), 0xCAFEBABE), p101.Wire());
}

TEST(RuxUlpFecPacket, ReplacingTheHeaderEqualsBuildingWithTheNewOne)
{
    PacketFields s;
    s.seq = 7;
    s.extension = true;
    s.profile = 0xBEDE;
    s.extensionBody = Hex("10 01 00 00");
    s.payload = Pattern(12, 3);
    Packet before(s);
    s.extensionBody = Hex("10 02 00 00");
    Packet after(s);
    s.extensionBody = Hex("10 02 00 00 20 01 02 00");
    Packet longer(s);

    Fec replaced, direct;
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(replaced.get(), before.header(), before.payload()));
    // The longer extension makes the header 4 bytes longer. The refusal must leave the packet as
    // it was, since the next replacement and the final comparison build on it.
    EXPECT_FALSE(RuxUlpFecPacketReplaceRtpHeader(replaced.get(), before.header(), longer.header()));
    ASSERT_TRUE(RuxUlpFecPacketReplaceRtpHeader(replaced.get(), before.header(), after.header()));
    ASSERT_TRUE(RuxUlpFecPacketAddMediaPacket(direct.get(), after.header(), after.payload()));
    EXPECT_EQ(replaced.Encode(), direct.Encode());
}

TEST(RuxUlpFecPacket, HeadersLongerThanSeventyFiveBytesAreRefused)
{
    PacketFields s;
    s.seq = 1;
    // 15 is the most a 4-bit CSRC count can hold. These alone give a header of 72 bytes, within
    // the limit; the extension takes it past 75.
    s.csrcs = std::vector<uint32_t>(15, 0x01020304);
    s.extension = true;
    s.profile = 0xBEDE;
    s.extensionBody = Hex("10 01 00 00");  // 12 + 60 + 8 = 80 bytes
    s.payload = Pattern(4, 1);
    Packet p(s);
    Fec fec;
    EXPECT_FALSE(RuxUlpFecPacketAddMediaPacket(fec.get(), p.header(), p.payload()));
    EXPECT_FALSE(RuxUlpFecPacketContainsAnySeq(fec.get()));
}

// The block loop against a byte-by-byte XOR, over every alignment of both sides and lengths
// around the block sizes.
TEST(RuxUlpFecXor, MatchesTheByteByByteXorAtEveryAlignment)
{
    const Bytes source = Pattern(400, 7);
    const Bytes start = Pattern(400, 9);
    for (size_t dstOffset = 0; dstOffset < 16; ++dstOffset)
        for (size_t srcOffset = 0; srcOffset < 16; ++srcOffset)
            for (size_t n : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 130u, 300u})
            {
                // Aligning the array makes dstOffset the true misalignment of the destination. The
                // source needs no such care, as 16 consecutive offsets cover every alignment
                // wherever it starts.
                alignas(16) uint8_t dst[400];
                std::memcpy(dst, start.data(), sizeof dst);
                RuxUlpFecXor(dst + dstOffset, source.data() + srcOffset, n);
                // Compares the whole array and not just the XORed range, so a write before or
                // after it shows up. The furthest range ends at 15 + 300 = 315, inside the 400
                // bytes.
                for (size_t i = 0; i < sizeof dst; ++i)
                {
                    const bool inside = i >= dstOffset && i < dstOffset + n;
                    const uint8_t expected =
                        inside ? start[i] ^ source[srcOffset + i - dstOffset] : start[i];
                    ASSERT_EQ(dst[i], expected) << dstOffset << " " << srcOffset << " " << n;
                }
            }
}

// ---- In-order sender ----

class Sender
{
public:
    explicit Sender(RuxAllocator* allocator = RuxAllocatorGetDefault()) : allocator_(allocator)
    {
        RuxUlpFecInOrderSenderConstruct(&s_, allocator);
        RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&completed_, allocator);
        RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&protecting_, allocator);
    }
    ~Sender()
    {
        // The lists and the sender hold references to shared FEC packets. Once all three are
        // destructed no reference of this object is left, which the allocation test relies on when
        // it counts live blocks.
        RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&protecting_);
        RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&completed_);
        RuxUlpFecInOrderSenderDestruct(&s_);
    }
    // Both lists grow across calls: a send adds the FEC packet that protects this number to
    // protecting_, and a group that closes goes to completed_.
    bool Send(uint16_t seq, bool endOfGroup = false)
    {
        PacketFields fields;
        fields.seq = seq;
        fields.payload = Pattern(8, static_cast<uint8_t>(seq));
        // The media packet is the caller's; only the sender's own storage comes from allocator_.
        Packet p(fields);
        return RuxUlpFecInOrderSenderProcessPacket(&s_, p.header(), p.payload(), endOfGroup,
                                                   &protecting_, &completed_);
    }
    size_t Completed() const { return RuxList_RuxSharedPtr_RuxUlpFecPacketSize(&completed_); }
    size_t Protecting() const { return RuxList_RuxSharedPtr_RuxUlpFecPacketSize(&protecting_); }
    // Counts from the front of the list; i must be below Completed(), as nothing here checks the
    // end. The pointer is borrowed from the list.
    RuxUlpFecPacket* CompletedAt(size_t i)
    {
        auto it = RuxList_RuxSharedPtr_RuxUlpFecPacketBegin(&completed_);
        while (i--) RuxListIteratorIncrement(&it);
        return RuxSharedPtr_RuxUlpFecPacketGet(RuxListIteratorValue(it));
    }
    // Null while no group is open. The pointer is borrowed from the sender, so a later send can
    // end its validity.
    RuxUlpFecPacket* Current() { return RuxSharedPtr_RuxUlpFecPacketGet(&s_.currentFecPacket); }

private:
    RuxAllocator* allocator_;
    RuxUlpFecInOrderSender s_;
    RuxList_RuxSharedPtr_RuxUlpFecPacket completed_;
    RuxList_RuxSharedPtr_RuxUlpFecPacket protecting_;
};

TEST(RuxUlpFecInOrderSender, AGroupClosesAfterFortyEightNumbers)
{
    Sender sender;
    // 100..147 fills all 48 offsets, but a full group stays open until a number arrives that
    // cannot join it.
    for (uint16_t seq = 100; seq <= 147; ++seq) ASSERT_TRUE(sender.Send(seq));
    EXPECT_EQ(sender.Completed(), 0u);
    ASSERT_TRUE(sender.Send(148));
    ASSERT_EQ(sender.Completed(), 1u);
    EXPECT_EQ(RuxUlpFecPacketGetFirstProtectedSeq(sender.CompletedAt(0)), 100);
    EXPECT_EQ(RuxUlpFecPacketGetLastProtectedSeq(sender.CompletedAt(0)), 147);
    ASSERT_NE(sender.Current(), nullptr);
    EXPECT_EQ(sender.Current()->snBase, 148);
    // One entry for each number sent: 48 for the first group and one for the second.
    EXPECT_EQ(sender.Protecting(), 49u);
    // The end-of-group flag closes the group with this packet in it, without waiting for another
    // number, and leaves none open.
    ASSERT_TRUE(sender.Send(149, true));
    EXPECT_EQ(sender.Completed(), 2u);
    EXPECT_EQ(sender.Current(), nullptr);
}

TEST(RuxUlpFecInOrderSender, ARepeatedNumberClosesTheGroupAndStartsTheNext)
{
    Sender sender;
    ASSERT_TRUE(sender.Send(100));
    ASSERT_TRUE(sender.Send(101));
    EXPECT_EQ(sender.Completed(), 0u);
    // 101 is already protected, so it cannot join, although the span would allow it. It ends up in
    // both groups: as the last number of the first and the base of the second.
    ASSERT_TRUE(sender.Send(101));
    ASSERT_EQ(sender.Completed(), 1u);
    EXPECT_EQ(RuxUlpFecPacketGetLastProtectedSeq(sender.CompletedAt(0)), 101);
    EXPECT_EQ(sender.Current()->snBase, 101);
    EXPECT_TRUE(RuxUlpFecPacketContainsOneSeq(sender.Current()));
}

TEST(RuxUlpFecInOrderSender, EveryAllocationFailureIsReportedAndLeavesNothing)
{
    // Lets the k-th allocation fail, for k = 1, 2, and so on, until a run gets through all its
    // sends; by then k has passed every allocation the sends make.
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        bool ok = true;
        {
            Sender sender(allocator.get());
            // Armed after the sender is constructed, so the failures fall on the sends, whose
            // result is checked.
            allocator.failOnce(k);
            // Stops at the first failed send. A full run ends its group at number 3, which gives
            // the one completed packet expected below.
            for (uint16_t seq = 1; seq <= 3 && ok; ++seq) ok = sender.Send(seq, seq == 3);
            if (ok)
            {
                EXPECT_EQ(sender.Completed(), 1u);
            }
        }
        // Counted after the inner scope has destructed the sender and its lists, so any block
        // still live was leaked on the failure path.
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
        if (ok)
            break;
    }
}
}  // namespace
