/*
 * Drives the SVC header, PACSI and layer-triple functions with hand-packed bytes, mostly as tables
 * of rows that each name their case for the failure message. Reads run as Peek first and Read
 * after it on the same packet, which works because Peek leaves the position at 0. Writes are
 * compared byte for byte with packed input, and PACSI output is also parsed again. Some PACSI
 * tests take memory from a counting allocator and check its balance once every record is gone. The
 * last test looks at whole RTP payloads and at the log lines they cause.
 */
#include "RuxH264SvcRtp.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxH264PayloadTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

using namespace payloadtest;

namespace
{
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, so nothing here deletes it, and the pointer exists
// only to give the call a place at namespace scope.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PayloadEnvironment);

// SVC NAL unit headers packed by hand; every field at a distinct value so a shifted field shows.
TEST(H264SvcNalHeader, ReadTable)
{
    // With R 1 and RR 3 these fields pack to CE ED D9 D7. The third byte, for example, is N 1, DID
    // 101 and QID 1001, which gives D9.
    SvcFields all;
    all.f = 1, all.nri = 2, all.type = 14, all.i = 1, all.prid = 45, all.n = 1, all.did = 5,
    all.qid = 9, all.tid = 6, all.u = 1, all.d = 0, all.o = 1;
    // This and the next two records each differ from the accepted defaults in one reserved field,
    // so a refusal can only come from that field.
    SvcFields noExtension;
    noExtension.r = 0;
    SvcFields reserved2;
    reserved2.rr = 2;
    SvcFields reserved0;
    reserved0.rr = 0;
    struct Row
    {
        const char* comment;
        Bytes bytes;
        bool ok;
    };
    // The last row is 24 bits long, below the 32 a header needs. The other refused rows have the
    // full length and fail on R or RR alone.
    const Row rows[] = {
        {"every field set", SvcHeader(all), true}, {"defaults", SvcHeader(SvcFields{}), true},
        {"R 0", SvcHeader(noExtension), false},    {"RR 2", SvcHeader(reserved2), false},
        {"RR 0", SvcHeader(reserved0), false},     {"3 bytes", Bytes{0x74, 0x80, 0x00}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.comment);
        Packet packet(row.bytes);
        RuxH264SvcNalHeader header;
        RuxH264SvcNalHeaderConstruct(&header);
        // The field is set directly because the setter would refuse 99. PRID has 6 bits and reads
        // as 63 at most, so 99 can only survive if nothing was stored.
        header.priorityId = 99;  // a refused read leaves the record as it was
        EXPECT_EQ(RuxH264SvcNalHeaderPeek(&header, packet.get()) != nullptr, row.ok);
        EXPECT_EQ(RuxDataBufferGetBitPosition(packet.get()), 0u);
        if (!row.ok)
        {
            EXPECT_EQ(header.priorityId, 99);
            continue;
        }
        // Needs the position still at 0: had Peek moved it, fewer than 32 bits would remain and
        // this read would fail.
        EXPECT_EQ(RuxH264SvcNalHeaderRead(&header, packet.get()), &header);
        EXPECT_EQ(RuxDataBufferGetBitPosition(packet.get()), 32u);
    }
    Packet packet(SvcHeader(all));
    // Left unconstructed on purpose of the read, which has to fill each field the getters below
    // look at. ASSERT ends the test before they could see indeterminate values.
    RuxH264SvcNalHeader h;
    ASSERT_TRUE(RuxH264SvcNalHeaderRead(&h, packet.get()));
    EXPECT_EQ(RuxH264SvcNalHeaderGetForbiddenBit(&h), 1);
    EXPECT_EQ(RuxH264SvcNalHeaderGetNri(&h), 2);
    EXPECT_EQ(RuxH264SvcNalHeaderGetNalUnitType(&h), 14);
    EXPECT_EQ(RuxH264SvcNalHeaderGetIdrFlag(&h), 1);
    EXPECT_EQ(RuxH264SvcNalHeaderGetPriorityId(&h), 45);
    EXPECT_EQ(RuxH264SvcNalHeaderGetNoInterLayerPredFlag(&h), 1);
    EXPECT_EQ(RuxH264SvcNalHeaderGetDependencyId(&h), 5);
    EXPECT_EQ(RuxH264SvcNalHeaderGetQualityId(&h), 9);
    EXPECT_EQ(RuxH264SvcNalHeaderGetTemporalId(&h), 6);
    EXPECT_EQ(RuxH264SvcNalHeaderGetUseRefBasePicFlag(&h), 1);
    EXPECT_EQ(RuxH264SvcNalHeaderGetDiscardableFlag(&h), 0);
    EXPECT_EQ(RuxH264SvcNalHeaderGetOutputFlag(&h), 1);

    // Written back, the same four bytes.
    Packet out;
    // R and RR are not kept in the record, so the writer has to supply 1 and 3 itself for the
    // bytes to match.
    ASSERT_TRUE(RuxH264SvcNalHeaderWrite(&h, out.get(), RuxAllocatorGetDefault()));
    EXPECT_EQ(out.bytes(), SvcHeader(all));
}

TEST(H264SvcNalHeader, SettersKeepTheirRanges)
{
    struct Row
    {
        const char* field;
        // Setter and getter are held as plain function pointers, so one loop covers each field. A
        // row that pairs the wrong two would fail on the value read back.
        bool (*set)(RuxH264SvcNalHeader*, uint8_t);
        uint8_t (*get)(const RuxH264SvcNalHeader*);
        int max;  // -1: any byte
    };
    const Row rows[] = {
        {"F", RuxH264SvcNalHeaderSetForbiddenBit, RuxH264SvcNalHeaderGetForbiddenBit, -1},
        {"NRI", RuxH264SvcNalHeaderSetNri, RuxH264SvcNalHeaderGetNri, 3},
        {"I", RuxH264SvcNalHeaderSetIdrFlag, RuxH264SvcNalHeaderGetIdrFlag, -1},
        {"PRID", RuxH264SvcNalHeaderSetPriorityId, RuxH264SvcNalHeaderGetPriorityId, 63},
        {"N", RuxH264SvcNalHeaderSetNoInterLayerPredFlag,
         RuxH264SvcNalHeaderGetNoInterLayerPredFlag, -1},
        {"DID", RuxH264SvcNalHeaderSetDependencyId, RuxH264SvcNalHeaderGetDependencyId, 7},
        {"QID", RuxH264SvcNalHeaderSetQualityId, RuxH264SvcNalHeaderGetQualityId, 15},
        {"TID", RuxH264SvcNalHeaderSetTemporalId, RuxH264SvcNalHeaderGetTemporalId, 7},
        {"U", RuxH264SvcNalHeaderSetUseRefBasePicFlag, RuxH264SvcNalHeaderGetUseRefBasePicFlag, -1},
        {"D", RuxH264SvcNalHeaderSetDiscardableFlag, RuxH264SvcNalHeaderGetDiscardableFlag, -1},
        {"O", RuxH264SvcNalHeaderSetOutputFlag, RuxH264SvcNalHeaderGetOutputFlag, -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.field);
        RuxH264SvcNalHeader h;
        RuxH264SvcNalHeaderConstruct(&h);
        // A flag takes 255 and returns 255: the setter stores the byte as given, and the reduction
        // to one bit belongs to writing.
        const int top = row.max < 0 ? 255 : row.max;
        EXPECT_TRUE(row.set(&h, static_cast<uint8_t>(top)));
        EXPECT_EQ(row.get(&h), top);
        // Flags have no refused value to try, since 256 would wrap to 0 in a uint8_t. For a ranged
        // field the first value above the maximum is refused and the old one stays: NRI 4 fails
        // and 3 is still read.
        if (row.max >= 0)
        {
            EXPECT_FALSE(row.set(&h, static_cast<uint8_t>(row.max + 1)));
            EXPECT_EQ(row.get(&h), top);
        }
    }
}

// A header written in the middle of a buffer lands at the position and keeps what precedes it.
TEST(H264SvcNalHeader, WriteAtAPositionKeepsTheBufferContent)
{
    Packet out(Hex("aa bb cc"));
    // A new packet stands at bit 0, where the header would overwrite aa bb cc. Bit 24 is the end
    // of those three bytes, so the buffer has to grow by four.
    RuxDataBufferSetBitPosition(out.get(), 24);
    RuxH264SvcNalHeader h;
    RuxH264SvcNalHeaderConstruct(&h);
    h.nalUnitType = 20;
    h.nri = 3;
    h.dependencyId = 1;
    h.temporalId = 2;
    h.outputFlag = 1;
    ASSERT_TRUE(RuxH264SvcNalHeaderWrite(&h, out.get(), RuxAllocatorGetDefault()));
    // The arguments after the type are temporal, dependency and quality id. The result is aa bb cc
    // 74 80 10 47, where 47 is TID 010, U 0, D 0, O 1 and RR 11.
    EXPECT_EQ(out.bytes(), Cat({Hex("aa bb cc"), Svc(20, 2, 1, 0)}));
}

TEST(H264Pacsi, ReadTable)
{
    // Temporal id 1, dependency id 2, quality id 3 and IDR flag 1: four different fields with
    // values that show a mix-up of the ids.
    const Bytes hdr = Svc(30, 1, 2, 3, 1);
    struct Row
    {
        const char* comment;
        Bytes bytes;
        bool ok;
        uint8_t flags;
        uint8_t tl0;
        uint16_t idr;
        std::vector<Bytes> units;
    };
    // The arguments follow the wire order X Y T A P C S E, highest bit first, so this is 0100
    // 0011, or 43. T is mask 20 and Y is mask 40, as used further down.
    const uint8_t yse = PacsiFlags(0, 1, 0, 0, 0, 0, 1, 1);
    const uint8_t all = PacsiFlags(1, 1, 0, 1, 1, 1, 1, 1);
    const uint8_t yt = PacsiFlags(0, 1, 1, 0, 0, 0, 0, 0);
    const uint8_t none = PacsiFlags(0, 0, 0, 0, 0, 0, 0, 0);
    // Sized puts the 16-bit length before a unit. In the T row the bytes 1, 0, 2 are TL0PICIDX 1
    // and IDRPICID 2, and D0 0C is the DONC to skip. Refused rows break one thing each: an
    // optional field cut short, a size of 0, a size of 3 with 2 bytes left, or 8 stray bits where
    // a 16-bit size would begin. The last has RR 1 in its fourth byte.
    const Row rows[] = {
        {"Y 1, no units", Cat({hdr, {yse, 0x11, 0x22, 0x33}}), true, yse, 0x11, 0x2233, {}},
        {"every flag, two units",
         Cat({hdr, {all, 0xFF, 0xFF, 0xFE}, Sized(Hex("06 05")), Sized(Hex("67"))}),
         true,
         all,
         0xFF,
         0xFFFE,
         {Hex("06 05"), Hex("67")}},
        {"Y 0: no indices",
         Cat({hdr, {none}, Sized(Hex("68 ce"))}),
         true,
         none,
         0,
         0,
         {Hex("68 ce")}},
        {"T 1: DONC skipped",
         Cat({hdr, {yt, 1, 0, 2, 0xD0, 0x0C}, Sized(Hex("41"))}),
         true,
         yt,
         1,
         2,
         {Hex("41")}},
        {"Y 1 with two bytes after the flags", Cat({hdr, {yse, 0x11, 0x22}}), false, 0, 0, 0, {}},
        {"T 1 with one DONC byte", Cat({hdr, {yt, 1, 0, 2, 0xD0}}), false, 0, 0, 0, {}},
        {"no flag byte", hdr, false, 0, 0, 0, {}},
        {"unit size 0", Cat({hdr, {none, 0, 0}}), false, 0, 0, 0, {}},
        {"unit past the end", Cat({hdr, {none, 0, 3, 0x41, 0x42}}), false, 0, 0, 0, {}},
        {"a stray byte", Cat({hdr, {none}, Sized(Hex("41")), {0x00}}), false, 0, 0, 0, {}},
        {"bad RR", Cat({{0x7E, 0xC0, 0x23, 0x25}, {none}}), false, 0, 0, 0, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.comment);
        // Declared outside the inner block so that the packet and the records are gone before its
        // counters are read.
        RuxTestAllocator allocator;
        {
            Packet packet(row.bytes);
            // Raw storage: Peek constructs the record itself. After a refusal there is nothing to
            // destruct, which is why the destructor call sits inside the success branch.
            RuxH264Pacsi pacsi;
            ASSERT_EQ(RuxH264PacsiPeek(&pacsi, packet.get(), allocator.get()) != nullptr, row.ok);
            EXPECT_EQ(RuxDataBufferGetBitPosition(packet.get()), 0u);
            if (row.ok)
            {
                EXPECT_EQ(RuxH264PacsiGetTemporalId(&pacsi), 1);
                EXPECT_EQ(RuxH264PacsiGetDependencyId(&pacsi), 2);
                EXPECT_EQ(RuxH264PacsiGetQualityId(&pacsi), 3);
                EXPECT_EQ(RuxH264PacsiGetIdrFlag(&pacsi), 1);
                EXPECT_EQ(RuxH264SvcNalHeaderGetNalUnitType(RuxH264PacsiGetHeader(&pacsi)), 30);
                // The record has no T field, so that bit is taken from the row and the comparison
                // tests the other seven.
                const uint8_t flags = PacsiFlags(
                    RuxH264PacsiGetX(&pacsi), RuxH264PacsiGetY(&pacsi), row.flags & 0x20,
                    RuxH264PacsiGetA(&pacsi), RuxH264PacsiGetP(&pacsi), RuxH264PacsiGetC(&pacsi),
                    RuxH264PacsiGetS(&pacsi), RuxH264PacsiGetE(&pacsi));
                EXPECT_EQ(flags, row.flags);
                EXPECT_EQ(RuxH264PacsiGetTl0PicIdx(&pacsi), row.tl0);
                EXPECT_EQ(RuxH264PacsiGetIdrPicId(&pacsi), row.idr);
                std::vector<Bytes> units;
                RuxVector_RuxDataBuffer* v = RuxH264PacsiGetNalUnits(&pacsi);
                for (size_t i = 0; i < RuxVector_RuxDataBufferSize(v); ++i)
                {
                    const RuxDataBuffer* u = RuxVector_RuxDataBufferAtConst(v, i);
                    EXPECT_EQ(u->block, packet.get()->block);  // a view, not a copy
                    units.push_back(Packet::ToBytes(u));
                }
                EXPECT_EQ(units, row.units);
                RuxH264PacsiDestruct(&pacsi);

                // The header reader stops before the units.
                RuxH264Pacsi header;
                // Unlike Peek, the header reader expects a constructed record and leaves its
                // vector alone, so this one is constructed first and destructed at the end.
                ASSERT_TRUE(RuxH264PacsiConstruct(&header, allocator.get()));
                ASSERT_TRUE(RuxH264PacsiReadHeader(&header, packet.get()));
                EXPECT_EQ(RuxH264PacsiGetTl0PicIdx(&header), row.tl0);
                // Header, flag byte and indices take 8 bytes with Y 1 and 5 without, and DONC
                // takes 2 more. The T row has 13 bytes, so 13 - 8 - 2 leaves 3 bytes, or 24 bits:
                // the size and the one-byte unit.
                EXPECT_EQ(RuxDataBufferGetRemainingReadableBitCount(packet.get()),
                          8 * (row.bytes.size() - ((row.flags & 0x40) ? 8 : 5) -
                               ((row.flags & 0x20) ? 2 : 0)));
                RuxH264PacsiDestruct(&header);
            }
        }
        // Holds for refused rows too. Nothing here destructs their record, so the failed Peek must
        // have given back any memory it took.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

TEST(H264Pacsi, WriteTable)
{
    struct Row
    {
        const char* comment;
        uint8_t y;
        std::vector<Bytes> units;
        Bytes expected;
    };
    const Bytes hdr = Svc(30, 0, 1, 0, 1);
    // Both indices are set in each row, but with Y 0 they must not reach the output: the flag byte
    // is then 9F and ends the unit. With Y 1 it is DF, followed by AB 12 34.
    const Row rows[] = {
        {"Y 1, no units: 8 bytes, T 0",
         1,
         {},
         Cat({hdr, {PacsiFlags(1, 1, 0, 1, 1, 1, 1, 1), 0xAB, 0x12, 0x34}})},
        {"Y 0: 5 bytes", 0, {}, Cat({hdr, {PacsiFlags(1, 0, 0, 1, 1, 1, 1, 1)}})},
        {"Y 1 with units",
         1,
         {Hex("06 05 01"), Hex("67")},
         Cat({hdr,
              {PacsiFlags(1, 1, 0, 1, 1, 1, 1, 1), 0xAB, 0x12, 0x34},
              Sized(Hex("06 05 01")),
              Sized(Hex("67"))})},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.comment);
        RuxH264Pacsi pacsi;
        ASSERT_TRUE(RuxH264PacsiConstruct(&pacsi, RuxAllocatorGetDefault()));
        RuxH264SvcNalHeader h;
        RuxH264SvcNalHeaderConstruct(&h);
        h.nalUnitType = 5;  // the PACSI makes it 30
        h.nri = 3;
        h.idrFlag = 1;
        h.dependencyId = 1;
        h.outputFlag = 1;
        RuxH264PacsiSetHeader(&pacsi, &h);
        RuxH264PacsiSetX(&pacsi, 1);
        RuxH264PacsiSetY(&pacsi, row.y);
        RuxH264PacsiSetA(&pacsi, 1);
        RuxH264PacsiSetP(&pacsi, 1);
        RuxH264PacsiSetC(&pacsi, 1);
        RuxH264PacsiSetS(&pacsi, 1);
        RuxH264PacsiSetE(&pacsi, 1);
        RuxH264PacsiSetTl0PicIdx(&pacsi, 0xAB);
        RuxH264PacsiSetIdrPicId(&pacsi, 0x1234);
        for (const Bytes& u : row.units)
        {
            // This packet ends with each pass, while its bytes are still needed by the write
            // below, so the inserted element has to keep the storage alive by itself. Position -1
            // appends and so keeps the row's order.
            Packet p(u);
            ASSERT_TRUE(RuxH264PacsiInsertNalUnit(&pacsi, p.get(), -1));
        }
        Packet out;
        ASSERT_TRUE(RuxH264PacsiWrite(&pacsi, out.get(), RuxAllocatorGetDefault()));
        EXPECT_EQ(out.bytes(), row.expected);
        // Read back from the start, the same record.
        RuxDataBufferSetBitPosition(out.get(), 0);
        RuxH264Pacsi back;
        ASSERT_TRUE(RuxH264PacsiPeek(&back, out.get(), RuxAllocatorGetDefault()));
        // The index AB was stored but not written when Y is 0, so the parsed record shows 0
        // instead.
        EXPECT_EQ(RuxH264PacsiGetTl0PicIdx(&back), row.y ? 0xAB : 0);
        EXPECT_EQ(RuxVector_RuxDataBufferSize(RuxH264PacsiGetNalUnits(&back)), row.units.size());
        RuxH264PacsiDestruct(&back);
        RuxH264PacsiDestruct(&pacsi);
    }
}

TEST(H264Pacsi, InsertRemoveCopyAssign)
{
    RuxH264Pacsi pacsi;
    ASSERT_TRUE(RuxH264PacsiConstruct(&pacsi, RuxAllocatorGetDefault()));
    EXPECT_EQ(RuxH264PacsiGetY(&pacsi), 0);
    EXPECT_EQ(RuxH264SvcNalHeaderGetNalUnitType(RuxH264PacsiGetHeader(&pacsi)), 30);
    // Each unit is told apart by its first byte. The two large ones sit on either side of the
    // limit: 65535 is the biggest length a 16-bit size can carry.
    Packet a(Hex("06")), b(Hex("67")), c(Hex("68")), big(Bytes(65536, 0x41)),
        largest(Bytes(65535, 0x41));
    // The list grows as 06, then 06 67, then 68 06 67. Position 3 now equals the count and is
    // refused, because only a negative position appends. The largest unit then goes in before
    // element 1, giving 68 41 06 67.
    EXPECT_TRUE(RuxH264PacsiInsertNalUnit(&pacsi, a.get(), -1));
    EXPECT_TRUE(RuxH264PacsiInsertNalUnit(&pacsi, b.get(), -5));
    EXPECT_TRUE(RuxH264PacsiInsertNalUnit(&pacsi, c.get(), 0));
    EXPECT_FALSE(RuxH264PacsiInsertNalUnit(&pacsi, c.get(), 3));
    EXPECT_FALSE(RuxH264PacsiInsertNalUnit(&pacsi, big.get(), -1));
    EXPECT_TRUE(RuxH264PacsiInsertNalUnit(&pacsi, largest.get(), 1));
    // Reduces the list to the first byte of each unit, so order and count are compared in one
    // step. It needs units that are not empty.
    auto first = [](RuxH264Pacsi* p)
    {
        Bytes out;
        RuxVector_RuxDataBuffer* v = RuxH264PacsiGetNalUnits(p);
        for (size_t i = 0; i < RuxVector_RuxDataBufferSize(v); ++i)
            out.push_back(RuxDataBufferGetDataConst(RuxVector_RuxDataBufferAtConst(v, i))[0]);
        return out;
    };
    EXPECT_EQ(first(&pacsi), Hex("68 41 06 67"));
    EXPECT_TRUE(RuxH264PacsiRemoveNalUnit(&pacsi, 1));
    // The removal above left three units, so index 3 is one past the last.
    EXPECT_FALSE(RuxH264PacsiRemoveNalUnit(&pacsi, 3));
    EXPECT_EQ(first(&pacsi), Hex("68 06 67"));

    RuxH264PacsiSetTl0PicIdx(&pacsi, 7);
    RuxH264Pacsi copy;
    // ConstructCopy takes raw storage, while Assign below needs a record that is already
    // constructed. All three records are destructed separately at the end.
    ASSERT_TRUE(RuxH264PacsiConstructCopy(&copy, &pacsi));
    EXPECT_EQ(first(&copy), Hex("68 06 67"));
    EXPECT_EQ(RuxH264PacsiGetTl0PicIdx(&copy), 7);
    RuxH264Pacsi other;
    ASSERT_TRUE(RuxH264PacsiConstruct(&other, RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxH264PacsiAssign(&other, &pacsi));
    EXPECT_EQ(first(&other), Hex("68 06 67"));
    EXPECT_FALSE(RuxH264PacsiSetTemporalId(&other, 8));
    EXPECT_TRUE(RuxH264PacsiSetTemporalId(&other, 7));
    EXPECT_EQ(RuxH264PacsiGetTemporalId(&other), 7);
    RuxH264PacsiDestruct(&other);
    RuxH264PacsiDestruct(&copy);
    RuxH264PacsiDestruct(&pacsi);
}

TEST(H264Pacsi, ReadSurvivesEveryAllocationFailure)
{
    const Bytes bytes = Cat({Svc(30, 0, 0, 0),
                             {PacsiFlags(0, 1, 0, 0, 0, 0, 1, 0), 1, 0, 1},
                             Sized(Hex("06")),
                             Sized(Hex("67")),
                             Sized(Hex("68")),
                             Sized(Hex("41"))});
    // Has no upper bound: k moves the failing allocation one further each time, and the loop ends
    // at the first k for which the read succeeds. Each pass starts with a new allocator, so its
    // counts concern that pass alone.
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        bool read = false;
        {
            Packet packet(bytes);
            RuxH264Pacsi pacsi;
            allocator.failOnce(k);
            // As with Peek, the record exists only after success. A failed read has to release
            // what it had already taken, which the two counters check after the block.
            read = RuxH264PacsiRead(&pacsi, packet.get(), allocator.get()) != nullptr;
            if (read)
            {
                EXPECT_EQ(RuxVector_RuxDataBufferSize(RuxH264PacsiGetNalUnits(&pacsi)), 4u);
                RuxH264PacsiDestruct(&pacsi);
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        if (read)
            break;
    }
}

TEST(H264SvcRtp, LayerTripleTable)
{
    struct Row
    {
        const char* comment;
        Bytes packet;
        bool ok;
        uint8_t t, d, q;
        std::string error;
    };
    // A PACSI with triple (0, 1, 0) and no units of its own, 8 bytes long. It serves as a lead
    // unit, as a later unit and as a whole packet.
    const Bytes pacsi010 = Cat({Svc(30, 0, 1, 0), {PacsiFlags(0, 1, 0, 0, 0, 0, 1, 0), 0, 0, 0}});
    // The led STAP-A expects dependency id 1 although its prefix unit has 0, so the minimum would
    // be wrong there. The next row expects (1, 0, 0), a triple neither unit has, since each value
    // is minimised separately. A PACSI in second place still counts in the minimum: temporal id 0
    // comes from it. In the FU-A row, 94 is the start bit with type 20, and 80 21 47 are the
    // remaining header bytes, giving (2, 2, 1).
    const Row rows[] = {
        {"empty", {}, false, 255, 255, 255, "Unsupported NAL unit type 0"},
        {"SVC slice", Svc(20, 3, 1, 2), true, 3, 1, 2, ""},
        {"SVC slice with bad RR", Hex("74 80 12 66"), false, 255, 255, 255, ""},
        {"AVC slice", Hex("65 88 84 00 11"), false, 255, 255, 255, ""},
        {"AVC non-IDR slice", Hex("41 9a 00 00"), false, 255, 255, 255, ""},
        {"lone prefix", Svc(14, 1, 0, 0), false, 255, 255, 255, ""},
        {"STAP-A led by a PACSI (0, 1, 0)",
         Cat({{0x78}, Sized(pacsi010), Sized(Svc(14, 0, 0, 0)), Sized(Svc(20, 2, 2, 1))}), true, 0,
         1, 0, ""},
        {"STAP-A of (2, 0, 1) and (1, 1, 0)",
         Cat({{0x78}, Sized(Svc(20, 2, 0, 1)), Sized(Svc(20, 1, 1, 0))}), true, 1, 0, 0, ""},
        {"STAP-A with a PACSI second: not the packet's description",
         Cat({{0x78}, Sized(Svc(14, 2, 2, 2)), Sized(pacsi010), Sized(Svc(20, 3, 0, 3))}), true, 0,
         0, 0, ""},
        {"STAP-A without SVC units", Hex("78 0002 6742 0002 68ce"), false, 255, 255, 255, ""},
        {"broken STAP-A", Cat({{0x78}, Sized(Svc(20, 2, 0, 1)), {0x00}}), false, 255, 255, 255,
         "Error parsing STAP-A"},
        {"first FU-A fragment of an SVC slice", Hex("7c 94 80 21 47 aa"), true, 2, 2, 1, ""},
        {"first FU-A fragment with 2 header bytes", Hex("7c 94 80 21"), false, 255, 255, 255, ""},
        {"middle FU-A fragment", Hex("7c 14 80 21 47"), false, 255, 255, 255, ""},
        {"first FU-A fragment of an AVC slice", Hex("7c 85 80 21 47"), false, 255, 255, 255, ""},
        {"FU-A of one byte", Hex("7c"), false, 255, 255, 255, "Error parsing FU-A"},
        {"PACSI alone", pacsi010, false, 255, 255, 255, "Unsupported NAL unit type 30"},
        {"STAP-B", Hex("19 00 00"), false, 255, 255, 255, "Unsupported NAL unit type 25"},
        {"MTAP16", Hex("1a 00 00"), false, 255, 255, 255, "Unsupported NAL unit type 26"},
    };
    // The unsupported type is logged once a second: each row a second after the one before, the
    // second look of a row folded into the next row's line (hence its count).
    RuxTestClock clock;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.comment);
        // Comes before the calls, so the first look of each row falls in a new second and its
        // message is not held back.
        clock.AdvanceSeconds(1);
        LogCapture log;
        Packet packet(row.packet);
        uint8_t t = 255, d = 255, q = 255;
        EXPECT_EQ(RuxH264SvcRtpPacketGetLayerInfo(packet.get(), &t, &d, &q), row.ok);
        if (row.ok)
        {
            EXPECT_EQ(t, row.t);
            EXPECT_EQ(d, row.d);
            EXPECT_EQ(q, row.q);
        }
        // Checked before the second call below, which meets the same error again and could change
        // the count.
        if (row.error.empty())
        {
            EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
        }
        else
        {
            EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, row.error), 1u);
        }
        // Any output may be left out.
        uint8_t only = 255;
        // Only the dependency id is asked for here, and the answer must be the same as with all
        // three outputs.
        EXPECT_EQ(RuxH264SvcRtpPacketGetLayerInfo(packet.get(), nullptr, &only, nullptr), row.ok);
        if (row.ok)
        {
            EXPECT_EQ(only, row.d);
        }
        // Both looks must leave the packet's bytes as they were, including those of a fragment
        // whose NAL header is spread over the FU bytes.
        EXPECT_EQ(packet.bytes(), row.packet);
    }
}
}  // namespace
