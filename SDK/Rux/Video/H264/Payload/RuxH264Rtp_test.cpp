/*
 * Checks classification, STAP-A, FU-A and the intra test mostly through tables whose rows pair a
 * payload with the expected result and log text. Packet and Units own the buffers, and LogCapture
 * counts the messages of one row. Where a message is limited to one a second, the loop advances a
 * RuxTestClock before each row, since a row would otherwise miss its message. Builders are
 * compared with literal bytes and their output is also parsed back. Two further tests make
 * allocations fail and check the output buffer and the number of live blocks.
 */
#include "RuxH264Rtp.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxH264PayloadTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

using namespace payloadtest;

namespace
{
// Registered during static initialisation, before any test runs; gtest takes ownership of the
// object. The pointer exists only to give that call an initialiser to run in.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PayloadEnvironment);

// A vector of data buffers, destructed with the object.
class Units
{
public:
    // The allocator can be chosen so that the allocation failure test can count the vector's own
    // storage as well.
    explicit Units(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxVector_RuxDataBufferConstructDefault(&v_, allocator);
    }
    ~Units() { RuxVector_RuxDataBufferDestruct(&v_); }
    // A copy would hold the same vector storage and destruct it a second time.
    Units(const Units&) = delete;
    Units& operator=(const Units&) = delete;
    RuxVector_RuxDataBuffer* get() { return &v_; }
    // The local Packet may go away on return because the stored element shares its
    // reference-counted block. A failed ASSERT leaves only this function, not the calling test.
    void add(const Bytes& b)
    {
        Packet p(b);
        ASSERT_TRUE(RuxVector_RuxDataBufferPushBack(&v_, p.get()));
    }
    // Copies the units out, so a whole list can be compared with a row's expectation in one step.
    std::vector<Bytes> bytes() const
    {
        std::vector<Bytes> out;
        for (size_t i = 0; i < RuxVector_RuxDataBufferSize(&v_); ++i)
            out.push_back(Packet::ToBytes(RuxVector_RuxDataBufferAtConst(&v_, i)));
        return out;
    }

private:
    RuxVector_RuxDataBuffer v_;
};

struct Expected
{
    uint32_t level;  // RUX_LOG_ERROR or RUX_LOG_DEBUG; unused without text
    std::string text;
};

// The NAL unit type table of RFC 6184 section 5.2 with the SVC types of RFC 6190: every first-byte
// type and the code and name it must get, whatever the F and NRI bits say.
TEST(H264RtpClassification, EveryNalTypeGetsItsCodeAndName)
{
    for (uint8_t type = 0; type < 32; ++type)
    {
        // These defaults stand for types 0 and 31, which no branch below touches.
        uint8_t code = 0;
        std::string name = "unknown H.264 packet type";
        if ((type >= 1 && type <= 5) || type == 20)
            code = 1, name = "single VCL NAL unit";
        else if ((type >= 6 && type <= 19) || (type >= 21 && type <= 23))
            code = 2, name = "single non-VCL NAL unit";
        else if (type >= 24 && type <= 30)
        {
            const char* names[] = {"STAP-A", "STAP-B", "MTAP16", "MTAP24", "FU-A", "FU-B", "PACSI"};
            code = type;
            // The list starts at type 24, so type 28 takes entry 4, "FU-A".
            name = names[type - 24];
        }
        // Neither F nor NRI set, NRI 3, F alone, then both. With type 28 the last gives the byte
        // 0xFC, which must still read as type 28 with NRI 3.
        for (uint8_t high : {0x00, 0x60, 0x80, 0xE0})
        {
            Packet p({static_cast<uint8_t>(high | type), 0x12});
            SCOPED_TRACE(testing::Message() << "first byte " << int(high | type));
            EXPECT_EQ(RuxH264RtpPacketGetNalType(p.get()), type);
            EXPECT_EQ(RuxH264RtpPacketGetNri(p.get()), (high >> 5) & 3);
            EXPECT_EQ(RuxH264RtpPacketGetType(p.get()), code);
            EXPECT_EQ(RuxH264RtpPacketTypeGetName(RuxH264RtpPacketGetType(p.get())), name);
        }
    }
    // There is no first byte to read here, so each accessor has to test the length first and
    // answer 0.
    Packet empty;
    EXPECT_EQ(RuxH264RtpPacketGetNalType(empty.get()), 0);
    EXPECT_EQ(RuxH264RtpPacketGetNri(empty.get()), 0);
    EXPECT_EQ(RuxH264RtpPacketGetType(empty.get()), 0);
    // 3 falls in the gap between the single-unit codes and 24, 31 is just past the last code, and
    // 1000 does not even fit a byte, so the lookup must be bounded at both places.
    EXPECT_STREQ(RuxH264RtpPacketTypeGetName(3), "unknown H.264 packet type");
    EXPECT_STREQ(RuxH264RtpPacketTypeGetName(31), "unknown H.264 packet type");
    EXPECT_STREQ(RuxH264RtpPacketTypeGetName(1000), "unknown H.264 packet type");
}

// STAP-A payloads in the layout of RFC 6184 section 5.7.1, parsed into views.
TEST(H264RtpStapA, ParseTable)
{
    struct Row
    {
        const char* comment;
        Bytes packet;
        bool ok;
        std::vector<Bytes> units;
        // Each entry must be logged exactly once at its level; an empty list demands that nothing
        // is logged as error or debug.
        std::vector<Expected> logs;
    };
    // In the second row 0x78 is NRI 3 with type 24, and 0003 and 0002 are the big-endian sizes of
    // the units after them. The index in an error is the number of units already split off: in "18
    // 0001 06 0000 41" the unit 06 is fine and the zero size belongs to NAL 1. Even then the row
    // expects no units, since a failed parse hands out nothing.
    const Row rows[] = {
        {"header only: zero units", {0x18}, true, {}, {}},
        {"SPS and PPS", Hex("78 0003 674200 0002 68ce"), true, {Hex("674200"), Hex("68ce")}, {}},
        {"a unit of every byte value kind",
         Cat({{0x18}, Sized(Hex("65 88 84 00")), Sized(Hex("06")), Sized(Bytes(300, 0xAB))}),
         true,
         {Hex("65 88 84 00"), Hex("06"), Bytes(300, 0xAB)},
         {}},
        {"8 stray bits after the last unit",
         Hex("18 0001 06 ff"),
         false,
         {},
         {{RUX_LOG_ERROR, "Error parsing STAP-A NAL 1"}}},
        {"stray bits with no unit",
         Hex("18 00"),
         false,
         {},
         {{RUX_LOG_ERROR, "Error parsing STAP-A NAL 0"}}},
        {"size 0",
         Hex("18 0001 06 0000 41"),
         false,
         {},
         {{RUX_LOG_DEBUG, "NAL is zero length"}, {RUX_LOG_ERROR, "Error parsing STAP-A NAL 1"}}},
        {"size one past the end",
         Hex("18 0003 0607"),
         false,
         {},
         {{RUX_LOG_DEBUG, "nal length too big for packet: nalLen 3 > remainingBytes 2"},
          {RUX_LOG_ERROR, "Error parsing STAP-A NAL 0"}}},
        {"empty payload", {}, false, {}, {{RUX_LOG_ERROR, "Packet is zero length"}}},
        {"an FU-A is no STAP-A",
         Hex("1c 85 00"),
         false,
         {},
         {{RUX_LOG_ERROR, "Packet is not a STAP-A"}}},
    };
    // A parse failure is logged once a second: each row a second after the one before, on a clock
    // of this test's own (a report another test made at the same place falls in no row's second).
    RuxTestClock clock(RuxTimeFromSeconds(7000));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.comment);
        clock.AdvanceSeconds(1);
        // Made afresh for each row, so the counts below cover this row's messages only.
        LogCapture log;
        Packet packet(row.packet);
        Units units;
        units.add(Hex("01 02"));  // a failed parse must not leave this behind
        EXPECT_EQ(RuxH264RtpPacketParseStapA(packet.get(), units.get()), row.ok);
        EXPECT_EQ(units.bytes(), row.units);
        for (const Expected& e : row.logs)
        {
            EXPECT_EQ(log.Count(e.level, e.text), 1u) << e.text;
        }
        if (row.logs.empty())
        {
            EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR) + log.CountLevel(RUX_LOG_DEBUG), 0u);
        }
        // Views, not copies: every unit points into the packet right after its size field.
        size_t offset = 1;
        // The offset stands on the size field of unit i, after the one header byte. For the SPS
        // and PPS row the first unit's data is at 1 + 2 = 3; the offset then moves by 2 + 3 to 6,
        // which puts the second unit's data at 8.
        for (size_t i = 0; i < RuxVector_RuxDataBufferSize(units.get()); ++i)
        {
            const RuxDataBuffer* unit = RuxVector_RuxDataBufferAtConst(units.get(), i);
            EXPECT_EQ(RuxDataBufferGetDataConst(unit),
                      RuxDataBufferGetDataConst(packet.get()) + offset + 2);
            EXPECT_EQ(unit->block, packet.get()->block);
            offset += 2 + RuxDataBufferGetLength(unit);
        }
    }
}

// Drives the iterator directly, because the vector parser discards the units found before an error
// and so cannot show how far the splitting got.
TEST(H264RtpStapA, IteratorReportsCleanEndAndErrors)
{
    struct Row
    {
        Bytes packet;
        size_t units;
        bool error;
    };
    const Row rows[] = {
        {Hex("18"), 0, false},
        {Hex("18 0001 06 0001 07"), 2, false},
        {Hex("18 0001 06 00"), 1, true},
        {Hex("1c 0001 06"), 0, true},
        {{}, 0, true},
    };
    for (const Row& row : rows)
    {
        Packet packet(row.packet);
        RuxDataBuffer stap;
        // The iterator consumes the buffer it is given, so it gets a copy that shares the block
        // while packet keeps its own position.
        RuxDataBufferConstructCopy(&stap, packet.get());
        Packet nal;
        // Starts as the opposite of the expected value, so the row passes only if the iterator
        // writes the flag itself.
        bool error = !row.error;
        // Counts the units handed out before the end or the error: "18 0001 06 00" yields one unit
        // and then fails on the stray byte.
        size_t n = 0;
        while (RuxH264RtpPacketGetNextNalFromStapA(&stap, nal.get(), &error)) ++n;
        EXPECT_EQ(n, row.units);
        EXPECT_EQ(error, row.error);
        // Gives back the reference that the working copy holds on the packet's block.
        RuxDataBufferDestruct(&stap);
    }
}

TEST(H264RtpStapA, BuildTable)
{
    struct Row
    {
        const char* comment;
        std::vector<Bytes> units;
        bool ok;
        Bytes packet;
        std::string error;
    };
    // One byte more than a 16-bit size field can express.
    const Bytes big(65536, 0x41);
    // One header byte and 65534 others make 65535, the largest size the field can hold.
    const Bytes largest = Cat({{0x41}, Bytes(65534, 0x00)});
    const Bytes pacsi = Cat({Svc(30, 0, 1, 0), {PacsiFlags(0, 1, 0, 0, 0, 0, 1, 0), 7, 0, 9}});
    // In the second row the headers 21, 61 and 86 have NRI 1, 3 and 0, and only the last has F
    // set. The result is 0x80 for F, 0x60 for NRI 3 and 0x18 for type 24, together f8. In the type
    // errors the first number is the packet type code and the one in brackets the raw type, which
    // is why type 31 reads "0 (31)".
    const Row rows[] = {
        {"no units: the header alone", {}, true, {0x18}, ""},
        {"F is the OR, NRI the largest",
         {Hex("21 aa"), Hex("61 bb"), Hex("86")},
         true,
         Hex("f8 0002 21aa 0002 61bb 0001 86"),
         ""},
        {"PACSI first, then a slice",
         {pacsi, Hex("41 9a")},
         true,
         Cat({{0x78}, Sized(pacsi), Sized(Hex("41 9a"))}),
         ""},
        {"a unit of 65535 bytes", {largest}, true, Cat({{0x58}, Sized(largest)}), ""},
        {"a unit of 65536 bytes", {big}, false, {}, "Bad NAL length 65536 for NAL 0"},
        {"an empty unit", {Hex("06"), {}}, false, {}, "Bad NAL length 0 for NAL 1"},
        {"PACSI in second place",
         {Hex("06"), pacsi},
         false,
         {},
         "Bad NAL type 30 (30) for NAL unit 1 of STAP"},
        {"an FU-A inside",
         {Hex("7c 85 00")},
         false,
         {},
         "Bad NAL type 28 (28) for NAL unit 0 of STAP"},
        {"type 0 inside", {Hex("00 11")}, false, {}, "Bad NAL type 0 (0) for NAL unit 0 of STAP"},
        {"type 31 inside", {Hex("1f 11")}, false, {}, "Bad NAL type 0 (31) for NAL unit 0 of STAP"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.comment);
        LogCapture log;
        Units units;
        for (const Bytes& u : row.units) units.add(u);
        const Bytes before = Hex("de ad be ef");
        // The old content serves both outcomes: a successful build must replace all of it, and a
        // refused one must leave it as it was.
        Packet out(before);
        ASSERT_EQ(RuxH264RtpPacketBuildStapA(units.get(), out.get(), RuxAllocatorGetDefault()),
                  row.ok);
        if (!row.ok)
        {
            EXPECT_EQ(out.bytes(), before);
            EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.error), 1u);
            continue;
        }
        EXPECT_EQ(out.bytes(), row.packet);
        // What we build, we split back into the same units.
        Units parsed;
        // The unit list goes through builder and parser and must come back the same, including the
        // PACSI and the 65535-byte unit.
        ASSERT_TRUE(RuxH264RtpPacketParseStapA(out.get(), parsed.get()));
        EXPECT_EQ(parsed.bytes(), row.units);
    }
}

TEST(H264RtpStapA, BuildSurvivesEveryAllocationFailure)
{
    // Each round lets a later allocation fail. The loop ends with the first round in which the
    // build succeeds, so the number of allocations need not be known here.
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        // Declared outside the inner block because it is read after units and out are destructed.
        // Only then can the count of live blocks be expected to be 0.
        bool built = false;
        {
            Units units(allocator.get());
            units.add(Hex("67 42"));
            units.add(Hex("68 ce"));
            Packet out;
            // Armed after the units are added, so the failure strikes the build and not the
            // preparation.
            allocator.failOnce(k);
            built = RuxH264RtpPacketBuildStapA(units.get(), out.get(), allocator.get());
            if (built)
            {
                EXPECT_EQ(out.bytes(), Hex("78 0002 6742 0002 68ce"));
            }
            else
            {
                // out was empty before the call, so untouched means still of length 0.
                EXPECT_EQ(RuxDataBufferGetLength(out.get()), 0u);
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        if (built)
            break;
    }
}

// FU-A payloads in the layout of RFC 6184 section 5.8.
TEST(H264RtpFuA, ParseTable)
{
    struct Row
    {
        const char* comment;
        Bytes packet;
        bool ok;
        Bytes payload;
        bool start, end;
        uint8_t header;
        std::string error;
    };
    // The rebuilt header takes F and NRI from the first byte and the type from the second. For "fc
    // 85" that is 0xE0 from fc and 5 from 85, giving 0xE5, with S from the 0x80 bit. In "1c f4 01"
    // the second byte has S, E and R set over type 0x14, and the parser reports both flags as they
    // stand.
    const Row rows[] = {
        {"2 bytes: empty payload, F and NRI from the indicator",
         Hex("fc 85"),
         true,
         {},
         true,
         false,
         0xE5,
         ""},
        {"middle fragment", Hex("5c 01 aa bb"), true, Hex("aa bb"), false, false, 0x41, ""},
        {"end fragment", Hex("7c 45 cc"), true, Hex("cc"), false, true, 0x65, ""},
        {"R set and S with E: not examined", Hex("1c f4 01"), true, Hex("01"), true, true, 0x14,
         ""},
        {"1 byte", Hex("7c"), false, {}, false, false, 0, "Packet is too short for a FU-A"},
        {"empty", {}, false, {}, false, false, 0, "Packet is too short for a FU-A"},
        {"an FU-B is no FU-A", Hex("7d 85 00"), false, {}, false, false, 0, "Packet is not a FU-A"},
    };
    // A parse failure is logged once a second: each row a second after the one before, on a clock
    // of this test's own (a report another test made at the same place falls in no row's second).
    RuxTestClock clock(RuxTimeFromSeconds(8000));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.comment);
        clock.AdvanceSeconds(1);
        LogCapture log;
        Packet packet(row.packet);
        Packet payload;
        bool start = false, end = false;
        uint8_t header = 0;
        EXPECT_EQ(RuxH264RtpPacketParseFuA(packet.get(), payload.get(), &start, &end, &header),
                  row.ok);
        if (!row.ok)
        {
            EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.error), 1u);
            continue;
        }
        EXPECT_EQ(payload.bytes(), row.payload);
        // Holds for the 2-byte packet too: its empty payload still points just past the two header
        // bytes.
        EXPECT_EQ(RuxDataBufferGetDataConst(payload.get()),
                  RuxDataBufferGetDataConst(packet.get()) + 2);
        EXPECT_EQ(start, row.start);
        EXPECT_EQ(end, row.end);
        EXPECT_EQ(header, row.header);
    }
}

// The builder cuts a unit into fragments that parse back to the unit; a fragment from offset 0
// carries S and never E.
TEST(H264RtpFuA, BuildTableAndReassembly)
{
    // The header 65 is NRI 3 and type 5, so every fragment begins with 7c (0x60 and type 28) and
    // its second byte has 5 in the low bits.
    const Bytes nal = Hex("65 01 02 03 04 05");
    struct Row
    {
        size_t start, end;
        Bytes packet;
    };
    // Offsets count the unit's header byte as offset 0, and that byte is not carried: 0..3 holds
    // only 01 02, while 3..5 holds 03 04. 0..6 covers the whole unit and still has no E, whereas
    // the empty 6..6 has it because it reaches the end from a later offset.
    const Row rows[] = {
        {0, 3, Hex("7c 85 01 02")},
        {3, 5, Hex("7c 05 03 04")},
        {5, 6, Hex("7c 45 05")},
        {0, 6, Hex("7c 85 01 02 03 04 05")},
        {2, 2, Hex("7c 05")},
        {6, 6, Hex("7c 45")},
        // From offset 0 to 0 the fragment has no data byte, not a negative count of them.
        {0, 0, Hex("7c 85")},
        {0, 1, Hex("7c 85")},
    };
    Packet unit(nal);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.start << ".." << row.end);
        // Longer than any expected packet, so a byte left over from the old content would show in
        // the comparison.
        Packet out(Hex("ff ff ff ff ff ff ff ff ff ff"));
        ASSERT_TRUE(RuxH264RtpPacketBuildFuA(unit.get(), row.start, row.end, out.get(),
                                             RuxAllocatorGetDefault()));
        EXPECT_EQ(out.bytes(), row.packet);
    }
    Bytes joined;
    uint8_t header = 0;
    // The cuts carry 01, then 02 03, then 04 05. None is both first and last, so S and E can each
    // be expected on exactly one fragment.
    for (auto [s, e] : {std::pair<size_t, size_t>{0, 2}, {2, 4}, {4, 6}})
    {
        Packet out;
        ASSERT_TRUE(
            RuxH264RtpPacketBuildFuA(unit.get(), s, e, out.get(), RuxAllocatorGetDefault()));
        Packet payload;
        bool start = false, end = false;
        ASSERT_TRUE(RuxH264RtpPacketParseFuA(out.get(), payload.get(), &start, &end, &header));
        EXPECT_EQ(start, s == 0);
        EXPECT_EQ(end, e == nal.size());
        const Bytes b = payload.bytes();
        joined.insert(joined.end(), b.begin(), b.end());
    }
    // The header byte was left out of the fragments and comes from the last one parsed; put in
    // front, it completes 65 01 02 03 04 05.
    joined.insert(joined.begin(), header);
    EXPECT_EQ(joined, nal);
}

TEST(H264RtpFuA, BuildFailureLeavesOutputUntouched)
{
    RuxTestAllocator allocator;
    Packet unit(Hex("41 01 02 03"));
    Packet out(Hex("aa bb"));
    // This second reference keeps the builder from writing into the existing block, so it has to
    // ask the failing allocator for storage.
    RuxDataBuffer shared;
    RuxDataBufferConstructCopy(&shared, out.get());  // out must get a block of its own
    allocator.failAfter(0);
    EXPECT_FALSE(RuxH264RtpPacketBuildFuA(unit.get(), 0, 4, out.get(), allocator.get()));
    EXPECT_EQ(out.bytes(), Hex("aa bb"));
    RuxDataBufferDestruct(&shared);
    // The allocator was used by the failed build alone, so this shows that the build kept nothing.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(H264RtpContent, IntraOrParameterSetTable)
{
    struct Row
    {
        const char* comment;
        Bytes packet;
        bool intra;
        std::string error;
    };
    // For SVC units the answer is in the 0x40 bit of the second byte. A first fragment "7c 94 c0"
    // has S set and that byte directly after the FU header, so c0 says intra. In "7c 14 c0" S is
    // clear, so c0 is data from somewhere inside the unit and must not be read as the flag. The
    // one-byte unit 74 and the empty first fragment have no second byte and answer false without
    // an error.
    const Row rows[] = {
        {"empty: false without a message", {}, false, ""},
        {"IDR slice", Hex("65 88"), true, ""},
        {"IDR slice of one byte", Hex("25"), true, ""},
        {"non-IDR slice", Hex("41 9a"), false, ""},
        {"SPS", Hex("67 42"), true, ""},
        {"PPS", Hex("68 ce"), true, ""},
        {"SPS extension", Hex("6d 00"), true, ""},
        {"subset SPS", Hex("6f 53"), true, ""},
        {"SEI", Hex("06 05"), false, ""},
        {"SVC slice with idr_flag", Svc(20, 0, 1, 0, 1), true, ""},
        {"SVC slice without idr_flag", Svc(20, 0, 1, 0, 0), false, ""},
        {"prefix with idr_flag", Svc(14, 0, 0, 0, 1), true, ""},
        {"STAP-A with a PPS second", Hex("78 0002 419a 0002 68ce"), true, ""},
        {"STAP-A led by an intra PACSI", Cat({{0x78}, Sized(Svc(30, 0, 0, 0, 1))}), true, ""},
        {"STAP-A without intra", Hex("78 0002 419a 0001 06"), false, ""},
        {"STAP-A with a one-byte SVC unit", Hex("78 0001 74"), false, ""},
        {"broken STAP-A", Hex("78 0005 41"), false, "Error parsing STAP-A"},
        {"middle FU-A fragment of an IDR slice", Hex("7c 05 aa"), true, ""},
        {"middle FU-A fragment of an SVC slice with idr_flag", Hex("7c 14 c0 00 00"), false, ""},
        {"first FU-A fragment of an SVC slice with idr_flag", Hex("7c 94 c0 00 00"), true, ""},
        {"first FU-A fragment of an SVC slice, empty", Hex("7c 94"), false, ""},
        {"first FU-A fragment of a non-IDR slice", Hex("7c 81 9a"), false, ""},
        {"FU-A of one byte", Hex("7c"), false, "Error parsing FU-A"},
        {"PACSI alone", Svc(30, 0, 0, 0, 1), false, "Unsupported NAL unit type 30"},
        {"type 0", Hex("00 40"), false, "Unsupported NAL unit type 0"},
        {"STAP-B", Hex("19 00"), false, "Unsupported NAL unit type 25"},
    };
    // The unsupported type is logged once a second: each row a second after the one before.
    RuxTestClock clock;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.comment);
        clock.AdvanceSeconds(1);
        LogCapture log;
        Packet packet(row.packet);
        EXPECT_EQ(RuxH264RtpPacketContainsIntraOrParameterSet(packet.get()), row.intra);
        if (row.error.empty())
        {
            // Only the error level is checked, so these rows do not rule out a debug message.
            EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
        }
        else
        {
            EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.error), 1u);
        }
        // Splitting a STAP-A advances the buffer it works on, so the content test must do that on
        // a copy and leave the caller's packet at its position.
        EXPECT_EQ(packet.bytes(), row.packet);
    }
}
}  // namespace
