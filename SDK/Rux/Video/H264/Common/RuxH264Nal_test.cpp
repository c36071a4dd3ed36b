/*
 * Checks the NAL unit layer against byte patterns worked out by hand: unwrapping a unit into its
 * RBSP, classifying it, writing and reading its headers, and inserting emulation prevention bytes.
 * extract runs an input through either of two readers and gathers the outputs in a NalResult, so
 * the table test and the random test compare the same kind of record. On the bit stream route the
 * input lies in GuardedBytes and the output has a spare 0xEE byte, so an access out of bounds
 * shows up. The writing tests drive a RuxBitstream directly, where preventionMark tells the
 * escaper which leading bytes to leave alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "RuxH264HighLevel.h"
#include "RuxH264TestBits.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using rux::h264test::Bits;
using rux::h264test::GuardedBytes;

// Selects the reader that extract calls. The two differ on a unit that is a header byte alone:
// Bitstream answers 0 with an empty RBSP, DataBuffer answers 20.
enum class Path
{
    Bitstream,   // RuxGetNalUnitRbsp
    DataBuffer,  // RuxH264NalToRbsp
};

// A data buffer view holding the bytes, its capacity exactly their length.
struct View
{
    // The buffer's storage comes from this heap, which must outlive the RuxDataBufferDestruct call
    // in ~View. As a member it does, because members are destroyed after the destructor body has
    // run.
    RuxTestAllocator heap;
    RuxDataBuffer buffer{};
    View(const Bytes& bytes, size_t capacity)
    {
        RuxDataBufferConstruct(&buffer, capacity, heap.get());
        // The empty input row builds a buffer of capacity 0; skipping the copy leaves its data
        // pointer unused.
        if (!bytes.empty())
            std::copy(bytes.begin(), bytes.end(), RuxDataBufferGetData(&buffer));
        RuxDataBufferSetLength(&buffer, bytes.size());
    }
    ~View() { RuxDataBufferDestruct(&buffer); }
};

// What one run gave back. refIdc and type start at 0xEE, which neither a 2-bit nor a 5-bit field
// can hold, so a reader that stopped before the header can be told from one that parsed it.
struct NalResult
{
    uint32_t status;
    uint8_t refIdc = 0xEE;
    uint8_t type = 0xEE;
    bool more = false;
    Bytes rbsp;
    size_t inputPosition = 0;
};

// Runs the input from a block ending at a guard page, so no byte past the input is read.
NalResult extract(const Bytes& input, bool annexB, Path path)
{
    NalResult r{};
    if (path == Path::Bitstream)
    {
        GuardedBytes in(input);
        // One byte more than outBs is told about; the 0xEE in it must survive the call.
        Bytes out(input.size() + 1, 0xEE);
        RuxBitstream inBs;
        RuxBitstream outBs;
        RuxBitstreamConstruct(&inBs, in.data(), in.size());
        RuxBitstreamConstruct(&outBs, out.data(), input.size());
        r.status = RuxGetNalUnitRbsp(&inBs, &outBs, &r.refIdc, &r.type, &r.more, annexB);
        // outBs.length counts the RBSP bytes, so neither the header byte nor a removed 03 is
        // included.
        r.rbsp.assign(out.begin(), out.begin() + static_cast<long>(outBs.length));
        r.inputPosition = inBs.position;
        EXPECT_EQ(out.back(), 0xEE) << "written past the output";
        return r;
    }
    // As the packet tracker builds them: an output view whose capacity is the input's length.
    View in(input, input.size());
    View out(Bytes(input.size(), 0xEE), input.size());
    r.status = RuxH264NalToRbsp(&in.buffer, &out.buffer, &r.refIdc, &r.type, &r.more, annexB);
    // After a failure rbsp stays empty, since the view may still hold its 0xEE filling.
    if (r.status == RUX_H264_STATUS_Success)
        r.rbsp.assign(RuxDataBufferGetData(&out.buffer),
                      RuxDataBufferGetData(&out.buffer) + RuxDataBufferGetLength(&out.buffer));
    return r;
}

TEST(H264Nal, ByteCases)
{
    // Status 20 stands for input with no usable unit, such as a start code alone or an all-zero
    // payload, and 21 for bytes that break the syntax. A header byte splits into 1, 2 and 5 bits:
    // 0x67 is 0 11 00111, so refIdc 3 and type 7. 0xE7 has the first bit set and is refused with
    // both outputs still 0xEE.
    const struct
    {
        const char* name;
        Bytes input;
        bool annexB;
        Path path;
        uint32_t status;
        uint8_t refIdc;
        uint8_t type;
        Bytes rbsp;
        bool more;
    } rows[] = {
        {"bare SPS header",
         {0x67, 0x42, 0x00, 0x1E},
         false,
         Path::Bitstream,
         0,
         3,
         7,
         {0x42, 0x00, 0x1E},
         false},
        {"bare SPS header, view",
         {0x67, 0x42, 0x00, 0x1E},
         false,
         Path::DataBuffer,
         0,
         3,
         7,
         {0x42, 0x00, 0x1E},
         false},
        {"four-byte start code",
         {0, 0, 0, 1, 0x65, 0x88, 0x84},
         true,
         Path::Bitstream,
         0,
         3,
         5,
         {0x88, 0x84},
         false},
        {"zero bytes skipped one at a time",
         {0, 0, 0, 0, 0, 1, 0x65, 0x88},
         true,
         Path::Bitstream,
         0,
         3,
         5,
         {0x88},
         false},
        {"start code alone", {0, 0, 1}, true, Path::Bitstream, 20, 0xEE, 0xEE, {}, false},
        {"start code alone, view", {0, 0, 1}, true, Path::DataBuffer, 20, 0xEE, 0xEE, {}, false},
        {"00 00 02 where a start code must be",
         {0, 0, 2, 0x41},
         true,
         Path::Bitstream,
         21,
         0xEE,
         0xEE,
         {},
         false},
        {"forbidden bit, bare", {0xE7, 0x42}, false, Path::Bitstream, 21, 0xEE, 0xEE, {}, false},
        {"forbidden bit after a start code",
         {0, 0, 1, 0x87, 0x42},
         true,
         Path::DataBuffer,
         21,
         0xEE,
         0xEE,
         {},
         false},
        {"emulation prevention removed",
         {0x67, 0, 0, 3, 1},
         false,
         Path::Bitstream,
         0,
         3,
         7,
         {0, 0, 1},
         false},
        {"00 00 03 03 keeps the second 03",
         {0x67, 0, 0, 3, 3},
         false,
         Path::Bitstream,
         0,
         3,
         7,
         {0, 0, 3},
         false},
        {"00 00 02 inside the payload",
         {0x67, 0x11, 0, 0, 2, 5},
         false,
         Path::DataBuffer,
         21,
         3,
         7,
         {},
         false},
        {"two units: stop before the second, drop the four-byte code's zero",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
         true,
         Path::Bitstream,
         0,
         3,
         7,
         {0x42},
         true},
        {"two units through a view",
         {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE},
         true,
         Path::DataBuffer,
         0,
         3,
         7,
         {0x42},
         true},
        {"a start code with one byte after it is no next unit",
         {0x67, 0x42, 0, 0, 1, 0x68},
         false,
         Path::Bitstream,
         0,
         3,
         7,
         {0x42},
         false},
        {"all-zero payload", {0x67, 0, 0, 0}, false, Path::Bitstream, 20, 3, 7, {}, false},
        {"header only", {0x67}, false, Path::Bitstream, 0, 3, 7, {}, false},
        {"header only, view", {0x67}, false, Path::DataBuffer, 20, 3, 7, {}, false},
        {"empty input", {}, false, Path::DataBuffer, 20, 0xEE, 0xEE, {}, false},
    };
    for (const auto& row : rows)
    {
        const NalResult r = extract(row.input, row.annexB, row.path);
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.refIdc, row.refIdc) << row.name;
        EXPECT_EQ(r.type, row.type) << row.name;
        // Payload and more are compared after a success alone, but refIdc and type in both cases:
        // 00 00 02 inside a payload fails after the header was read, hence 3 and 7 in that row.
        if (row.status == 0)
        {
            EXPECT_EQ(r.rbsp, row.rbsp) << row.name;
            EXPECT_EQ(r.more, row.more) << row.name;
        }
    }
}

TEST(H264Nal, TheNextUnitStartsWhereTheFirstStopped)
{
    // Bytes 6 to 9 are a four-byte start code. The first call must stop at byte 7, where 00 00 01
    // begins, and must not count the zero at byte 6 as payload.
    const Bytes input{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    RuxBitstream in;
    Bytes copy(input);
    Bytes out(input.size());
    RuxBitstream outBs;
    RuxBitstreamConstruct(&in, copy.data(), copy.size());
    RuxBitstreamConstruct(&outBs, out.data(), out.size());
    uint8_t refIdc = 0;
    uint8_t type = 0;
    bool more = false;
    ASSERT_EQ(RuxGetNalUnitRbsp(&in, &outBs, &refIdc, &type, &more, true), 0u);
    EXPECT_EQ(in.position, 7u * 8);  // on the start code
    // This call goes on from in.position. It reuses outBs without constructing it again and still
    // writes from the start of out, so the three bytes compared below are the second unit's
    // payload.
    ASSERT_EQ(RuxGetNalUnitRbsp(&in, &outBs, &refIdc, &type, &more, true), 0u);
    EXPECT_EQ(type, 8);
    EXPECT_FALSE(more);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0xCE, 0x38, 0x80}));
}

TEST(H264Nal, LimitsAndShortOutputs)
{
    // Too large: refused before any byte is looked at (the bytes would give 21).
    {
        View in(Bytes(100001, 0xFF), 100001);
        View out(Bytes(100, 0), 100);
        uint8_t refIdc = 0xEE;
        uint8_t type = 0xEE;
        bool more = false;
        EXPECT_EQ(RuxH264NalToRbsp(&in.buffer, &out.buffer, &refIdc, &type, &more, false), 34u);
        EXPECT_EQ(refIdc, 0xEE);
        bool idr;
        bool sps;
        bool subset;
        bool pps;
        uint32_t id = 5;
        // Classifying a unit has the same size limit as extracting one, although it takes no
        // output buffer.
        EXPECT_EQ(RuxH264GetNalUnitInfo(&in.buffer, &idr, &sps, &subset, &pps, &id, false), 34u);
    }
    // An output shorter than the payload: 11, and the byte behind its capacity stays.
    {
        Bytes input{0x67, 1, 2, 3, 4, 5, 6};
        Bytes out(4, 0xEE);
        RuxBitstream inBs;
        RuxBitstream outBs;
        RuxBitstreamConstruct(&inBs, input.data(), input.size());
        // Six payload bytes follow the header and outBs admits three, so out[3] is the first byte
        // that must not be touched.
        RuxBitstreamConstruct(&outBs, out.data(), 3);
        uint8_t refIdc;
        uint8_t type;
        bool more;
        EXPECT_EQ(RuxGetNalUnitRbsp(&inBs, &outBs, &refIdc, &type, &more, false), 11u);
        EXPECT_EQ(out[3], 0xEE);
        View inView(input, input.size());
        View outView(Bytes(3, 0), 3);
        EXPECT_EQ(RuxH264NalToRbsp(&inView.buffer, &outView.buffer, &refIdc, &type, &more, false),
                  11u);
    }
    // The SVC header extension needs three bytes.
    {
        // The extension is 24 bits long. With a length of 2 it is 8 bits short; the same bytes
        // pass once the length is 3.
        Bytes ext{0x80, 0x00, 0x00};
        RuxH264NalUnitHeader header{};
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, ext.data(), 2);
        EXPECT_EQ(RuxGetNalUnitHeaderSvcExtension(&bs, &header), 33u);
        RuxBitstreamConstruct(&bs, ext.data(), 3);
        EXPECT_EQ(RuxGetNalUnitHeaderSvcExtension(&bs, &header), 0u);
    }
}

TEST(H264Nal, UnitInfo)
{
    // The low five bits of the first byte give the type: 0x6F is 15, 0x74 is 20 and 0x6E is 14.
    // For 20 and 14 the IDR answer comes from the second bit of the next byte, set in 0xC0 and
    // clear in 0x80.
    const struct
    {
        const char* name;
        Bytes input;
        uint32_t status;
        bool idr, sps, subset, pps;
        uint32_t id;
    } rows[] = {
        {"subset SPS with id 32",
         Bits().u(8, 0x6F).u(8, 83).u(8, 0).u(8, 30).ue(32).trailing().pack(), 27, false, false,
         true, false, 32},
        {"SPS with id 31", Bits().u(8, 0x67).u(8, 66).u(8, 0).u(8, 30).ue(31).trailing().pack(), 0,
         false, true, false, false, 31},
        {"PPS id 300, no range check", Bits().u(8, 0x68).ue(300).ue(0).trailing().pack(), 0, false,
         false, false, true, 300},
        {"IDR slice", {0x65, 0x88}, 0, true, false, false, false, 0},
        {"SVC slice with idr_flag", {0x74, 0xC0, 0x00, 0x07}, 0, true, false, false, false, 0},
        {"prefix without idr_flag", {0x6E, 0x80, 0x00, 0x07}, 0, false, false, false, false, 0},
        {"SPS ending before its id", {0x67, 66, 0}, 33, false, true, false, false, 0},
    };
    for (const auto& row : rows)
    {
        View in(row.input, row.input.size());
        // The flags start true and the id at 99, while each row expects at most one true flag. A
        // pass therefore shows that the call wrote its outputs even on an error: the truncated SPS
        // still reports sps true and id 0.
        bool idr = true;
        bool sps = true;
        bool subset = true;
        bool pps = true;
        uint32_t id = 99;
        EXPECT_EQ(RuxH264GetNalUnitInfo(&in.buffer, &idr, &sps, &subset, &pps, &id, false),
                  row.status)
            << row.name;
        EXPECT_EQ(idr, row.idr) << row.name;
        EXPECT_EQ(sps, row.sps) << row.name;
        EXPECT_EQ(subset, row.subset) << row.name;
        EXPECT_EQ(pps, row.pps) << row.name;
        EXPECT_EQ(id, row.id) << row.name;
    }
}

TEST(H264Nal, HeaderWritersAgainstTheReaders)
{
    Bytes out(8, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    // The first two values go into the header byte and the other nine into the extension. The
    // extension's leading 1 bit and its closing 11 have no field here; the writer supplies them.
    const RuxH264NalUnitHeader header{2, 20, 1, 33, 1, 5, 9, 6, 1, 0, 1};
    EXPECT_EQ(RuxPutNalUnitHeader(&bs, 2, 20), 8u);
    EXPECT_EQ(RuxPutNalUnitHeaderSvcExtension(&bs, &header), 24u);
    // forbidden 0, 10, 10100 | 1, 1, 100001 | 1, 101, 1001 | 110, 1, 0, 1, 11
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x54, 0xE1, 0xD9, 0xD7}));
    RuxBitstreamConstruct(&bs, out.data(), 4);
    uint8_t refIdc;
    uint8_t type;
    ASSERT_EQ(RuxGetNalUnitHeader(&bs, &refIdc, &type, false), 0u);
    // The extension reader has to fill the nine fields left at 0. Comparing the entire struct then
    // catches a field that was dropped or read with the wrong width.
    RuxH264NalUnitHeader back{refIdc, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(RuxGetNalUnitHeaderSvcExtension(&bs, &back), 0u);
    EXPECT_EQ(0, std::memcmp(&back, &header, sizeof(header)));
}

// Writes the chunks one call after another into one bit stream and escapes after each.
Bytes escapeInChunks(const std::vector<Bytes>& chunks, size_t markAfter = 0)
{
    Bytes out(256, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    for (const Bytes& chunk : chunks)
    {
        for (uint8_t b : chunk) RuxPutBits(&bs, b, 8);
        // Plays a caller that has just written a start code: the mark moves behind it and this
        // chunk is not escaped. Resetting markAfter sends the later chunks down the normal way.
        if (markAfter)
        {
            bs.preventionMark = markAfter;
            markAfter = 0;
            continue;
        }
        RuxPutEmulationPreventionBytes(&bs);
    }
    // The loop has already escaped the last chunk, so this call also checks that a repeated pass
    // adds no second 03.
    RuxPutEmulationPreventionBytes(&bs);
    return Bytes(out.begin(), out.begin() + static_cast<long>(bs.byteIndex));
}

TEST(H264Nal, EmulationPrevention)
{
    // The count of zeros starts anew after an inserted 03, so 0 0 0 0 1 gets one before the third
    // zero and one before the 1. In the next line a 4 after two zeros needs none, because the
    // values to protect are 0 to 3.
    EXPECT_EQ(escapeInChunks({{0, 0, 0, 0, 1}}), (Bytes{0, 0, 3, 0, 0, 3, 1}));
    EXPECT_EQ(escapeInChunks({{0, 0, 4}}), (Bytes{0, 0, 4}));
    // The two zeros lie in different chunks, so the second pass has to know of the zero that ended
    // the first.
    EXPECT_EQ(escapeInChunks({{0x11, 0}, {0, 1}}), (Bytes{0x11, 0, 0, 3, 1}));
    // A start code the caller wrote before moving the mark stays a start code.
    EXPECT_EQ(escapeInChunks({{0, 0, 0, 1}, {0x65, 0, 0, 1}}, 4),
              (Bytes{0, 0, 0, 1, 0x65, 0, 0, 3, 1}));

    // The partial byte moves with the bytes behind an inserted 03.
    Bytes out(8, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    // 24 zero bits and 101 make 27 bits, and the inserted byte makes 35, with 101 now at the top
    // of byte 4. Five ones complete that byte to 10111111, which is 0xBF.
    RuxPutBits(&bs, 0, 24);
    RuxPutBits(&bs, 0x5, 3);
    RuxPutEmulationPreventionBytes(&bs);
    EXPECT_EQ(bs.position, 35u);
    RuxPutBits(&bs, 0x1F, 5);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0, 0, 3, 0, 0xBF}));

    // No room for the inserted byte: overflow, nothing past the capacity.
    Bytes small(4, 0xEE);
    // The three zeros fill the capacity, and putting 03 before the third one would need a fourth
    // byte.
    RuxBitstreamConstruct(&bs, small.data(), 3);
    RuxPutBits(&bs, 0, 24);
    RuxPutEmulationPreventionBytes(&bs);
    EXPECT_TRUE(bs.marks & RUX_BITSTREAM_OVERFLOW);
    EXPECT_EQ(small[3], 0xEE);
}

// Seeded random payloads rich in zero bytes, escaped in random chunks and extracted again.
TEST(H264Nal, EscapeThenExtractGivesThePayloadBack)
{
    // The fixed seed makes a failing round repeatable, with the same payload and the same chunk
    // borders.
    std::mt19937 rng(46);
    for (int round = 0; round < 300; ++round)
    {
        Bytes payload(1 + rng() % 200);
        // About two bytes in three are 0 outright and the rest run from 0 to 4. The patterns 00 00
        // 00 to 00 00 03 thus come up often, next to 4, the smallest value that needs no escape.
        for (uint8_t& b : payload) b = static_cast<uint8_t>(rng() % 3 ? 0 : rng() % 5);
        payload.back() = 0x80;  // an RBSP ends with its stop bit
        // An 03 goes in after two zeros at the earliest, so the payload grows by half at most;
        // twice its size plus 8 also leaves room for the header.
        Bytes out(2 * payload.size() + 8, 0);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, out.data(), out.size());
        RuxPutNalUnitHeader(&bs, 3, 1);
        // Scanning starts behind the header byte, which is not part of the payload.
        bs.preventionMark = 1;
        for (size_t i = 0; i < payload.size(); ++i)
        {
            RuxPutBits(&bs, payload[i], 8);
            if (rng() % 4 == 0)
                RuxPutEmulationPreventionBytes(&bs);
        }
        RuxPutEmulationPreventionBytes(&bs);
        const Bytes unit(out.begin(), out.begin() + static_cast<long>(bs.byteIndex));
        // Two zeros may be followed by 3 or more. A 0, 1 or 2 there must not occur inside a unit,
        // where 00 00 01 would read as a start code.
        for (size_t i = 1; i + 2 < unit.size(); ++i)
            ASSERT_FALSE(unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] <= 2) << round;
        const NalResult r = extract(unit, false, Path::DataBuffer);
        ASSERT_EQ(r.status, 0u) << round;
        ASSERT_EQ(r.rbsp, payload) << round;
    }
}
}  // namespace
