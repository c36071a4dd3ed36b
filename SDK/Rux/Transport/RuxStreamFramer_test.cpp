/*
 * Feeds hand-built byte streams to the packet-stream and RTP stream framers and compares the
 * pieces delivered and the bytes sent with what is expected. Received bytes go through Feed into
 * RuxStreamFramerDataReceived, which calls back into Sink::Deliver; outgoing data ends up in
 * Wire::Send. Chunk and Frame build the two wire formats without the framers' help, so an encoding
 * error cannot hide behind a matching decoding error. The receiving tests run in two modes, whole
 * packets or partial pieces. A rejected stream stays rejected until RuxStreamFramerReset, so the
 * tests reset a framer before using it again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RuxPacketStreamFramer.h"
#include "RuxRtpStreamFramer.h"
#include "RuxTransport.h"
#include "RuxTransportTesting.h"

namespace
{
using Pieces = std::vector<std::pair<std::string, bool>>;  // data, complete

// What a deliver function saw; an optional hook runs after each piece is recorded.
struct Sink
{
    Pieces pieces;
    // May reset or even destroy the framer, so Deliver runs it last and touches only the sink
    // afterwards.
    std::function<void()> after;

    static void Deliver(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool complete,
                        const RuxTransportPacketInfo* info, void* self)
    {
        auto* s = static_cast<Sink*>(self);
        // Feed passes a null packet info, and the framer has to hand on exactly that.
        EXPECT_EQ(info, nullptr);
        // Takes a copy before the hook runs, because the hook may free the memory that data points
        // into.
        s->pieces.emplace_back(std::string(reinterpret_cast<const char*>(data), length), complete);
        if (s->after)
            s->after();
    }
};

// Collects what a framer sends; a send function that refuses can be chosen.
struct Wire
{
    // Grows over all calls, so a test compares the whole stream sent so far and not just the
    // latest message.
    std::string bytes;
    // Buffers in the latest call: a header kept apart from the payload shows up here as one extra
    // buffer.
    size_t lastCount = 0;
    // Lets a test prove that a refused message never reached the send function.
    int calls = 0;
    static bool Send(RuxStreamFramer*, const RuxTransportBuffer* buffers, size_t count, void* self)
    {
        auto* w = static_cast<Wire*>(self);
        ++w->calls;
        w->lastCount = count;
        for (size_t i = 0; i < count; ++i)
            w->bytes.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
        return true;
    }
};

// A packet-stream chunk: "RX", reserved, more, 32-bit length, payload.
std::string Chunk(const std::string& payload, bool more, uint8_t reserved = 0, char r = 'R')
{
    // Chunk("abc", true) gives 'R', 'X', 0, 1, then 0, 0, 0, 3, then "abc": an eight-byte header
    // and eleven bytes in all.
    std::string c = {r, 'X', static_cast<char>(reserved), static_cast<char>(more ? 1 : 0)};
    uint8_t length[4];
    RuxWriteUint32BigEndian(static_cast<uint32_t>(payload.size()), length);
    c.append(reinterpret_cast<char*>(length), 4);
    return c + payload;
}

// An RTP stream frame is a 16-bit big-endian length and the payload, so Frame("rtp") is 0, 3, 'r',
// 't', 'p'. The cast keeps 16 bits, which limits the payload to 65535 bytes.
std::string Frame(const std::string& payload)
{
    uint8_t length[2];
    RuxWriteUint16BigEndian(static_cast<uint16_t>(payload.size()), length);
    return std::string(reinterpret_cast<char*>(length), 2) + payload;
}

// Returns the framer's verdict, false for a malformed stream. An empty string is a valid call with
// zero bytes; tests use it to see whether an earlier failure still holds.
bool Feed(RuxStreamFramer* framer, const std::string& bytes, Sink* sink)
{
    return RuxStreamFramerDataReceived(framer, reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size(), nullptr, Sink::Deliver, sink);
}

// ---- Packet stream ----

class PacketStream : public ::testing::TestWithParam<bool>  // complete only?
{
protected:
    void SetUp() override
    {
        ASSERT_NE(RuxPacketStreamFramerConstruct(&ps, GetParam(), RuxAllocatorGetDefault()),
                  nullptr);
        framer = RuxPacketStreamFramerGetFramer(&ps);
    }
    void TearDown() override
    {
        if (alive)
            RuxPacketStreamFramerDestruct(&ps);
    }
    bool CompleteOnly() const { return GetParam(); }

    RuxPacketStreamFramer ps;
    RuxStreamFramer* framer = nullptr;
    bool alive = true;
    Sink sink;
};

TEST_P(PacketStream, ChunkedPacketsArriveInTheirMode)
{
    // 3, 0 and 5 bytes (more = 1, 1, 0), fed byte by byte, then a one-chunk packet.
    const std::string stream =
        Chunk("abc", true) + Chunk("", true) + Chunk("defgh", false) + Chunk("z", false);
    // Four eight-byte headers and nine payload bytes make 41 calls, so each header is spread over
    // eight of them.
    for (char c : stream) ASSERT_TRUE(Feed(framer, std::string(1, c), &sink));
    Pieces expected;
    if (CompleteOnly())
        expected = {{"abcdefgh", true}, {"z", true}};
    else
    {
        // Partial pieces as the bytes arrive: every payload byte is its own piece here.
        for (char c : std::string("abcdefg")) expected.push_back({std::string(1, c), false});
        // Only the last byte of the chunk with more = 0 can be marked complete. The empty chunk in
        // the middle leaves no piece at all.
        expected.push_back({"h", true});
        expected.push_back({"z", true});
    }
    EXPECT_EQ(sink.pieces, expected);

    sink.pieces.clear();
    // The same packet in a single call: partial pieces now follow the chunk borders, no longer the
    // single bytes.
    ASSERT_TRUE(Feed(framer, Chunk("abc", true) + Chunk("", true) + Chunk("defgh", false), &sink));
    expected =
        CompleteOnly() ? Pieces{{"abcdefgh", true}} : Pieces{{"abc", false}, {"defgh", true}};
    EXPECT_EQ(sink.pieces, expected);
    EXPECT_EQ(RuxStringLength(&ps.core.buffer), 0u);
}

TEST_P(PacketStream, HeaderSplitOverTwoCallsIsParsedOnceComplete)
{
    const std::string c = Chunk("payload", false);
    // Five bytes are the four fixed ones and the first byte of the length, so the payload size is
    // not known yet.
    ASSERT_TRUE(Feed(framer, c.substr(0, 5), &sink));
    EXPECT_TRUE(sink.pieces.empty());
    ASSERT_TRUE(Feed(framer, c.substr(5), &sink));
    EXPECT_EQ(sink.pieces, (Pieces{{"payload", true}}));
}

TEST_P(PacketStream, AnEmptyLastChunkEndsItsPacket)
{
    // Partial mode ends such a packet with an empty complete piece on purpose: delivering nothing
    // would leave the receiver unable to tell where the packet ended.
    ASSERT_TRUE(Feed(framer, Chunk("ab", true) + Chunk("", false) + Chunk("c", false), &sink));
    // In complete-only mode the empty last chunk just releases the "ab" collected before it.
    const Pieces expected = CompleteOnly() ? Pieces{{"ab", true}, {"c", true}}
                                           : Pieces{{"ab", false}, {"", true}, {"c", true}};
    EXPECT_EQ(sink.pieces, expected);
}

TEST_P(PacketStream, MalformedHeadersFailUntilReset)
{
    LogCapture log("error");
    // The third string needs its explicit length of 9, since it contains zero bytes that would
    // otherwise end it early.
    const std::string bad[] = {
        Chunk("x", false, 0, 'Q'),          // magic
        Chunk("x", false, 1),               // reserved byte
        std::string("RX\0\2\0\0\0\1x", 9),  // more = 2
    };
    for (const std::string& b : bad)
    {
        sink.pieces.clear();
        // A good packet before the bad header is delivered once and never again.
        EXPECT_FALSE(Feed(framer, Chunk("ok", false) + b, &sink));
        EXPECT_EQ(sink.pieces, (Pieces{{"ok", true}}));
        // Neither a well-formed chunk nor an empty call revives the stream; the bytes after a bad
        // header cannot be aligned to a chunk again.
        EXPECT_FALSE(Feed(framer, Chunk("more", false), &sink));
        EXPECT_FALSE(Feed(framer, "", &sink));
        EXPECT_EQ(sink.pieces.size(), 1u);
        RuxStreamFramerReset(framer);
        EXPECT_TRUE(Feed(framer, Chunk("fine", false), &sink));
        EXPECT_EQ(sink.pieces.back(), (std::pair<std::string, bool>{"fine", true}));
    }
    // Three bad headers with three failing calls each: every refused call logs the error once, not
    // just the first.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Malformed header on packet stream"), 9u);
}

TEST_P(PacketStream, PacketsLongerThanTheMaximumAreMalformed)
{
    RuxPacketStreamFramerSetMaxPacketSize(&ps, 8);
    ASSERT_TRUE(Feed(framer, Chunk("12345678", false), &sink));  // exactly the maximum
    // One chunk announcing more, before its payload has arrived.
    std::string huge = Chunk("", false);
    // The length field starts at offset 4 of the header. No payload follows, so the refusal has to
    // come from the announced length alone.
    RuxWriteUint32BigEndian(0xFFFFFFF0u, reinterpret_cast<uint8_t*>(huge.data()) + 4);
    EXPECT_FALSE(Feed(framer, huge, &sink));
    EXPECT_FALSE(Feed(framer, "", &sink));
    RuxStreamFramerReset(framer);
    // Several chunks that only together exceed it.
    EXPECT_FALSE(Feed(framer, Chunk("12345", true) + Chunk("6789", false), &sink));
    // The eight-byte packet from the start is the one piece both modes have. Partial mode has also
    // passed on "12345" before the second chunk brought the total to 9.
    EXPECT_EQ(sink.pieces.size(), CompleteOnly() ? 1u : 2u);  // partial mode had the first piece
    RuxStreamFramerReset(framer);

    // A framer whose maximum was never set, to check the default limit and a length one byte above
    // it.
    RuxPacketStreamFramer fresh;
    ASSERT_NE(RuxPacketStreamFramerConstruct(&fresh, CompleteOnly(), RuxAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(fresh.core.maxPacketSize, RUX_STREAM_FRAMER_DEFAULT_MAX_PACKET_SIZE);
    std::string big = Chunk("", false);
    RuxWriteUint32BigEndian(RUX_STREAM_FRAMER_DEFAULT_MAX_PACKET_SIZE + 1,
                            reinterpret_cast<uint8_t*>(big.data()) + 4);
    EXPECT_FALSE(Feed(RuxPacketStreamFramerGetFramer(&fresh), big, &sink));
    RuxPacketStreamFramerDestruct(&fresh);
}

TEST_P(PacketStream, EmptyChunksCountAgainstTheMaximum)
{
    // A peer sending nothing but empty "more" chunks never completes a packet; their headers must
    // fill the allowance like payload would, or the buffer grows without end.
    constexpr uint64_t kMax = 64;
    RuxPacketStreamFramerSetMaxPacketSize(&ps, kMax);
    const std::string empty = Chunk("", true);
    // The bound of 1000 ends the loop even if the framer never refuses.
    size_t accepted = 0;
    while (accepted < 1000 && Feed(framer, empty, &sink)) ++accepted;
    // The first header is free: a packet may take the maximum plus one header.
    EXPECT_EQ(accepted, 1 + kMax / RUX_PACKET_STREAM_HEADER_SIZE);
    EXPECT_TRUE(sink.pieces.empty());
    // At most 80 bytes: nine accepted headers make 72, and the refused one may still be in the
    // buffer.
    EXPECT_LE(RuxStringLength(&ps.core.buffer), kMax + 2 * RUX_PACKET_STREAM_HEADER_SIZE);
    EXPECT_FALSE(Feed(framer, Chunk("x", false), &sink));
    RuxStreamFramerReset(framer);
    EXPECT_TRUE(Feed(framer, Chunk("x", false), &sink));
    EXPECT_EQ(sink.pieces, (Pieces{{"x", true}}));
}

TEST_P(PacketStream, EachHeaderIsReadOnceHoweverTheBytesAreSplit)
{
    // One packet of many chunks, one chunk per call: scanning the buffered chunks again on every
    // call would read about n * n / 2 headers.
    constexpr size_t kChunks = 2000;
    std::string expected;
    for (size_t i = 0; i < kChunks; ++i)
    {
        const std::string payload(1, static_cast<char>('a' + i % 26));
        // The more flag is true up to the last round, where i + 1 equals kChunks, so all 2000
        // chunks belong to one packet.
        ASSERT_TRUE(Feed(framer, Chunk(payload, i + 1 < kChunks), &sink));
        expected += payload;
    }
    // Exactly 2000 headers; rescanning on every call would come to about two million.
    EXPECT_EQ(ps.core.headersRead, kChunks);
    std::string joined;
    // Joining the pieces makes one check fit both modes, whether the packet came as one piece or
    // as many.
    for (const auto& piece : sink.pieces) joined += piece.first;
    EXPECT_EQ(joined, expected);
    ASSERT_FALSE(sink.pieces.empty());
    EXPECT_TRUE(sink.pieces.back().second);
    EXPECT_EQ(RuxStringLength(&ps.core.buffer), 0u);
}

TEST_P(PacketStream, DestroyOrResetFromInsideDeliveryEndsTheParse)
{
    // Destroyed by the deliver function: nothing touches the framer afterwards (ASan watches).
    auto* heap = new RuxPacketStreamFramer;
    ASSERT_NE(RuxPacketStreamFramerConstruct(heap, CompleteOnly(), RuxAllocatorGetDefault()),
              nullptr);
    Sink destroyer;
    destroyer.after = [&]
    {
        // Runs while the framer's receive call is still on the stack, so that call has to notice
        // the destruction before it reads any member again.
        RuxPacketStreamFramerDestruct(heap);
        delete heap;
    };
    // Ending early this way is no failure: the call returns true, and "two" is never delivered.
    EXPECT_TRUE(Feed(RuxPacketStreamFramerGetFramer(heap),
                     Chunk("one", false) + Chunk("two", false), &destroyer));
    EXPECT_EQ(destroyer.pieces, (Pieces{{"one", true}}));

    sink.after = [&]
    {
        // Resets after the first piece only, so that "three" below goes through a framer left
        // alone.
        if (sink.pieces.size() == 1)
            RuxStreamFramerReset(framer);
    };
    // The reset also drops the rest of the bytes passed in this call, which is why "two" is lost.
    EXPECT_TRUE(Feed(framer, Chunk("one", false) + Chunk("two", false), &sink));
    EXPECT_EQ(sink.pieces, (Pieces{{"one", true}}));
    EXPECT_EQ(RuxStringLength(&ps.core.buffer), 0u);
    EXPECT_TRUE(Feed(framer, Chunk("three", false), &sink));
    EXPECT_EQ(sink.pieces.back().first, "three");
}

INSTANTIATE_TEST_SUITE_P(Modes, PacketStream, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CompleteOnly" : "Partial"; });

TEST(PacketStreamSend, FramesOneChunkPerCallWithoutCopyingAndRoundTrips)
{
    RuxPacketStreamFramer sender;
    ASSERT_NE(RuxPacketStreamFramerConstruct(&sender, false, RuxAllocatorGetDefault()), nullptr);
    RuxStreamFramer* f = RuxPacketStreamFramerGetFramer(&sender);
    Wire wire;
    // Not the last part of its packet, so it goes out at once as a chunk with more = 1, in two
    // buffers: header and payload.
    ASSERT_TRUE(RuxStreamFramerSendData(f, "abc", 3, false, Wire::Send, &wire));
    EXPECT_EQ(wire.bytes, Chunk("abc", true));
    EXPECT_EQ(wire.lastCount, 2u);

    // 20 buffers: more than fit the list on the stack.
    std::vector<std::string> parts;
    std::vector<RuxTransportBuffer> list;
    for (int i = 0; i < 20; ++i) parts.push_back(std::string(1, static_cast<char>('a' + i)));
    for (auto& p : parts) list.push_back({p.data(), p.size()});
    ASSERT_TRUE(RuxStreamFramerSendMsg(f, list.data(), list.size(), true, Wire::Send, &wire));
    // The header and the caller's 20 buffers, not joined into one.
    EXPECT_EQ(wire.lastCount, 21u);

    RuxPacketStreamFramer receiver;
    ASSERT_NE(RuxPacketStreamFramerConstruct(&receiver, true, RuxAllocatorGetDefault()), nullptr);
    Sink sink;
    ASSERT_TRUE(Feed(RuxPacketStreamFramerGetFramer(&receiver), wire.bytes, &sink));
    // The "abc" chunk and the 20-letter chunk come back as one packet, because only the second was
    // sent as complete.
    EXPECT_EQ(sink.pieces, (Pieces{{"abcabcdefghijklmnopqrst", true}}));

    const int calls = wire.calls;
    char byte = 0;
    // Twice 2^31 is 2^32, one more than a 32-bit length can hold. The single byte behind both
    // entries is never read, as the refusal comes before the send.
    const RuxTransportBuffer tooLong[] = {{&byte, 0x80000000u}, {&byte, 0x80000000u}};
    EXPECT_FALSE(RuxStreamFramerSendMsg(f, tooLong, 2, true, Wire::Send, &wire));
    EXPECT_EQ(wire.calls, calls);
    RuxPacketStreamFramerDestruct(&receiver);
    RuxPacketStreamFramerDestruct(&sender);
}

// ---- RTP over a stream ----

class RtpStream : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_NE(RuxRtpStreamFramerConstruct(&rs, GetParam(), RuxAllocatorGetDefault()), nullptr);
        framer = RuxRtpStreamFramerGetFramer(&rs);
    }
    void TearDown() override { RuxRtpStreamFramerDestruct(&rs); }
    bool CompleteOnly() const { return GetParam(); }

    RuxRtpStreamFramer rs;
    RuxStreamFramer* framer = nullptr;
    Sink sink;
};

TEST_P(RtpStream, FramesArriveWholeOrInPiecesAndEmptyFramesAreSkipped)
{
    // 65535 is the largest payload a 16-bit length can announce.
    std::string big(65535, '\0');
    // A pattern that repeats every 256 bytes reveals lost or misplaced bytes, which a constant
    // fill would not.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i);
    const std::string stream = Frame("rtp") + Frame("") + Frame(big) + Frame("rtcp");
    // Cut at awkward places: inside a length, inside the big payload.
    const size_t cuts[] = {1, 4, 8, 40000, stream.size()};
    size_t from = 0;
    for (size_t cut : cuts)
    {
        // The cuts leave one byte of the first length, then "rt" without its "p", then half of the
        // big frame's length at offsets 7 and 8, then part of its payload.
        ASSERT_TRUE(Feed(framer, stream.substr(from, cut - from), &sink));
        from = cut;
    }
    if (CompleteOnly())
        EXPECT_EQ(sink.pieces, (Pieces{{"rtp", true}, {big, true}, {"rtcp", true}}));
    else
    {
        std::string joined;
        std::vector<bool> completes;
        for (const auto& [data, complete] : sink.pieces)
        {
            joined += data;
            completes.push_back(complete);
        }
        EXPECT_EQ(joined, "rtp" + big + "rtcp");
        // "rtp" arrives as "rt" + "p"; big is cut once; "rtcp" whole.
        EXPECT_EQ(completes, (std::vector<bool>{false, true, false, true, true}));
    }
    EXPECT_EQ(RuxStringLength(&rs.core.buffer), 0u);
}

TEST_P(RtpStream, LengthOverTheMaximumIsMalformedUntilReset)
{
    LogCapture log("error");
    RuxRtpStreamFramerSetMaxPacketSize(&rs, 100);
    EXPECT_FALSE(Feed(framer, Frame("ok") + Frame(std::string(101, 'x')), &sink));
    EXPECT_EQ(sink.pieces, (Pieces{{"ok", true}}));
    EXPECT_FALSE(Feed(framer, Frame("again"), &sink));
    EXPECT_EQ(sink.pieces.size(), 1u);
    // One error for the oversized frame and one for the call refused after it.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Packet on RTP stream exceeds 100 bytes"), 2u);
    RuxStreamFramerReset(framer);
    // Exactly the maximum of 100 bytes passes, and arrives as one piece in both modes.
    EXPECT_TRUE(Feed(framer, Frame(std::string(100, 'y')), &sink));
    EXPECT_EQ(sink.pieces.back(), (std::pair<std::string, bool>{std::string(100, 'y'), true}));
}

TEST_P(RtpStream, ResetFromInsideDeliveryEndsTheParse)
{
    sink.after = [&]
    {
        if (sink.pieces.size() == 1)
            RuxStreamFramerReset(framer);
    };
    // As with packet streams, a reset during delivery discards what is left of the call's bytes
    // but still returns true.
    EXPECT_TRUE(Feed(framer, Frame("one") + Frame("two"), &sink));
    EXPECT_EQ(sink.pieces, (Pieces{{"one", true}}));
    EXPECT_TRUE(Feed(framer, Frame("three"), &sink));
    EXPECT_EQ(sink.pieces.back(), (std::pair<std::string, bool>{"three", true}));
}

INSTANTIATE_TEST_SUITE_P(Modes, RtpStream, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CompleteOnly" : "Partial"; });

TEST(RtpStreamSend, CollectedSendsGoOutAsOneFrame)
{
    RuxRtpStreamFramer rs;
    ASSERT_NE(RuxRtpStreamFramerConstruct(&rs, true, RuxAllocatorGetDefault()), nullptr);
    RuxStreamFramer* f = RuxRtpStreamFramerGetFramer(&rs);
    Wire wire;
    ASSERT_TRUE(RuxStreamFramerSendData(f, "head", 4, false, Wire::Send, &wire));
    // A frame carries one length for the whole packet and has no "more" flag, so nothing can be
    // sent until the last part is known.
    EXPECT_EQ(wire.calls, 0);
    ASSERT_TRUE(RuxStreamFramerSendData(f, "tail", 4, true, Wire::Send, &wire));
    EXPECT_EQ(wire.bytes, Frame("headtail"));
    EXPECT_EQ(wire.lastCount, 3u);  // length, collected bytes, the last buffer

    // Too long in total: refused, nothing sent, the collection dropped.
    const std::string half(40000, 'h');
    ASSERT_TRUE(RuxStreamFramerSendData(f, half.data(), half.size(), false, Wire::Send, &wire));
    EXPECT_FALSE(RuxStreamFramerSendData(f, half.data(), half.size(), true, Wire::Send, &wire));
    // 40000 + 40000 = 80000 exceeds 65535, so the count stays at the one send for "headtail".
    EXPECT_EQ(wire.calls, 1);
    ASSERT_TRUE(RuxStreamFramerSendData(f, "x", 1, true, Wire::Send, &wire));
    // "x" in a frame of its own proves that the first 40000 bytes did not stay in the collection.
    EXPECT_EQ(wire.bytes, Frame("headtail") + Frame("x"));

    // Many buffers: the list no longer fits on the stack.
    std::vector<std::string> parts(20, "p");
    std::vector<RuxTransportBuffer> list;
    for (auto& p : parts) list.push_back({p.data(), p.size()});
    ASSERT_TRUE(RuxStreamFramerSendMsg(f, list.data(), list.size(), true, Wire::Send, &wire));
    EXPECT_EQ(wire.lastCount, 21u);
    EXPECT_EQ(wire.bytes, Frame("headtail") + Frame("x") + Frame(std::string(20, 'p')));
    RuxRtpStreamFramerDestruct(&rs);
}
}  // namespace
