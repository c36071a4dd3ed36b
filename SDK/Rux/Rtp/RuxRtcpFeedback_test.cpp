/*
 * Passes hand-written RTCP feedback octets, placed behind a receiver report, through the compound
 * reader and writer and checks fields, octets and log texts. A table of cases drives one
 * parameterised test that reads, inspects the subpacket at index 1, writes and compares. Further
 * tests build records in memory and write them through WriteAlone, or read several datagrams into
 * one packet so that a record of one kind takes the place of another. Where a delay is held as a
 * time reference, the test clock is moved between building and writing, so the order of those
 * steps decides the expected numbers.
 */
#include <gtest/gtest.h>

#include <functional>

#include "RuxLogCapture.h"
#include "RuxRtcpPacket.h"
#include "RuxRtcpTesting.h"
#include "RuxTestClock.h"
#include "RuxTransport.h"

using namespace rtptest;

namespace
{
// Initialising this variable registers the environment before the tests are run, and gtest takes
// ownership of the object. Nothing reads the variable afterwards, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpEnvironment);

// These are the two words after the 4-octet common header. With nothing behind them a message has
// 3 words and a length field of 2, so a length field of n leaves n - 2 words for the FCI.
const Bytes kSsrcs = Hex("0a 0a 0a 0a  00 00 00 00");  // sender 0x0a0a0a0a, media 0

// How a received feedback subpacket must come out.
enum class Back
{
    kSame,     // read, written back octet for octet
    kOther,    // read, written back as `written`
    kNoWrite,  // read, but the packet cannot be written
    kNoRead,   // the compound read fails
};

// An aggregate whose last three members have defaults, so a case that needs no further checks can
// stop after `back`.
struct FeedbackCase
{
    const char* what;
    Bytes subpacket;  // follows an RR in the datagram
    Back back;
    Bytes written = {};  // for kOther: the subpacket as written back
    // Runs on the feedback subpacket after a successful read and before the write. Null skips the
    // step.
    std::function<void(RuxRtcpSubpacket*)> check = nullptr;
    // When set, the text must be logged exactly once. Null means the log is not looked at, not
    // that it must be empty.
    const char* warning = nullptr;  // a WARNING text the read must log
};

// gtest finds this overload by argument-dependent lookup and uses it to describe a failing
// parameter; without it the case would be shown as raw bytes.
void PrintTo(const FeedbackCase& c, std::ostream* os)
{
    *os << c.what;
}

class RtcpFeedback : public ::testing::TestWithParam<FeedbackCase>
{
};

TEST_P(RtcpFeedback, ReadsAndWritesBack)
{
    const FeedbackCase& c = GetParam();
    // Has to exist before the read, because the warnings it counts are logged while the datagram
    // is parsed.
    LogCapture log;
    Packet p;
    // A compound packet has to begin with a report, so the subpacket under test never stands
    // first.
    const bool read = p.Read(Concat({Rr(), c.subpacket}));
    ASSERT_EQ(c.back != Back::kNoRead, read);
    // A read that was expected to fail ends the case here: there is no subpacket to inspect and
    // nothing to write.
    if (!read)
        return;
    ASSERT_EQ(2u, p.Size());
    if (c.check)
    {
        // An ASSERT that fails inside the check returns from the lambda only, so the log and write
        // steps below still run.
        c.check(p.At(1));
    }
    if (c.warning)
    {
        // Counted before Write is called, so a warning logged by the writer can't be taken for one
        // from the read.
        EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, c.warning));
    }
    Bytes written;
    const bool ok = p.Write(&written);
    // For kNoWrite the refusal is the whole expectation; the content of `written` is then not
    // examined.
    ASSERT_EQ(c.back != Back::kNoWrite, ok);
    if (c.back == Back::kSame)
    {
        EXPECT_EQ(Concat({Rr(), c.subpacket}), written);
    }
    if (c.back == Back::kOther)
    {
        EXPECT_EQ(Concat({Rr(), c.written}), written);
    }
}

RuxRtcpRtpfb* Rtpfb(RuxRtcpSubpacket* s)
{
    return RuxRtcpSubpacketGetRtpfb(s);
}
RuxRtcpPsfb* Psfb(RuxRtcpSubpacket* s)
{
    return RuxRtcpSubpacketGetPsfb(s);
}

// In each header the first octet is 0x80 (version 2, no padding) plus the FMT, then comes cd (205,
// RTPFB) or ce (206, PSFB), then the length in words minus one. "84 cd 00 03" is thus FMT 4 in 4
// words: 4 header octets, 8 of SSRCs and 4 of FCI. An edited FCI needs its length field adjusted,
// or the case tests a length mismatch instead.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcpFeedback,
    ::testing::Values(
        FeedbackCase{"RTPFB FMT 4 stays opaque",
                     Concat({Hex("84 cd 00 03"), kSsrcs, Hex("01 02 03 04")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     {
                         // The record keeps the FMT, 0x84 & 0x1f = 4, and the octets behind the
                         // two SSRCs. Header and SSRCs are not part of `data`.
                         RuxRtcpRtpfbUnknown* u = RuxRtcpRtpfbGetUnknown(Rtpfb(s));
                         EXPECT_EQ(4u, u->fmt);
                         EXPECT_EQ(Hex("01 02 03 04"), Str::BytesOf(&u->data));
                     }},
        FeedbackCase{"RTPFB FMT 29 stays opaque",
                     Concat({Hex("9d cd 00 02"), kSsrcs}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     { EXPECT_EQ(29u, RuxRtcpRtpfbGetUnknown(Rtpfb(s))->fmt); }},
        FeedbackCase{"PSFB FMT 9 stays opaque",
                     Concat({Hex("89 ce 00 03"), kSsrcs, Hex("05 06 07 08")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     { EXPECT_EQ(9u, RuxRtcpPsfbGetUnknown(Psfb(s))->fmt); }},
        FeedbackCase{"a 16-octet NACK",
                     Concat({Hex("81 cd 00 03"), kSsrcs, Hex("00 64 80 05")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     {
                         // PID 0x0064 is 100. In BLP 0x8005 bits 0, 2 and 15 are set, and bit i
                         // stands for PID + i + 1, so the message asks for 100, 101, 103 and 116.
                         RuxRtcpRtpfbNack* n = RuxRtcpRtpfbGetNack(Rtpfb(s));
                         EXPECT_EQ(100, n->pid);
                         EXPECT_EQ(0x8005, n->blp);
                         EXPECT_EQ(0x0a0a0a0au, n->senderSsrc);
                     }},
        // RFC 4585 allows several PID/BLP pairs; our peers send and accept exactly one.
        FeedbackCase{"a 20-octet NACK fails the compound",
                     Concat({Hex("81 cd 00 04"), kSsrcs, Hex("00 64 00 05 00 70 00 01")}),
                     Back::kNoRead},
        FeedbackCase{"a NACK without its pair", Concat({Hex("81 cd 00 02"), kSsrcs}),
                     Back::kNoRead},
        FeedbackCase{
            "a received TMMBR keeps media SSRC 7 and is written with 0",
            Concat({Hex("82 cd 00 04 0a 0a 0a 0a 00 00 00 07"), Hex("12 34 56 78 9a bc de f0")}),
            Back::kOther,
            Concat({Hex("82 cd 00 04 0a 0a 0a 0a 00 00 00 00"), Hex("12 34 56 78 9a bc de f0")}),
            [](RuxRtcpSubpacket* s)
            {
                // An FCI entry is 8 octets: an SSRC, then a word that is kept undivided as
                // `request`. The media SSRC 7 survives the read, with a warning, and only the
                // written form carries 0.
                RuxRtcpRtpfbTmmbr* t = RuxRtcpRtpfbGetTmmbr(Rtpfb(s));
                EXPECT_EQ(7u, t->mediaSsrc);
                // ASSERT rather than EXPECT, since the next line takes entry 0 and must not run on
                // an empty vector.
                ASSERT_EQ(1u, RuxVector_RuxRtcpRtpfbTmmbrEntrySize(&t->entries));
                EXPECT_EQ(0x9abcdef0u, RuxVector_RuxRtcpRtpfbTmmbrEntryAt(&t->entries, 0)->request);
            },
            "Non-zero SSRC of media source in RTCP TMMBR message"},
        FeedbackCase{"a TMMBR with a 12-octet FCI", Concat({Hex("82 cd 00 05"), kSsrcs, Zeros(12)}),
                     Back::kNoRead},
        FeedbackCase{"an empty TMMBR reads but cannot be written",
                     Concat({Hex("82 cd 00 02"), kSsrcs}),
                     Back::kNoWrite,
                     {},
                     [](RuxRtcpSubpacket* s) {
                         // A length field of 2 leaves no room for an FCI, so the entry list is
                         // empty. The reader accepts that and the writer refuses it.
                         EXPECT_EQ(0u, RuxVector_RuxRtcpRtpfbTmmbrEntrySize(
                                           &RuxRtcpRtpfbGetTmmbr(Rtpfb(s))->entries));
                     }},
        FeedbackCase{"a TMMBN",
                     Concat({Hex("83 cd 00 03"), kSsrcs, Hex("11 22 33 44")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     { EXPECT_EQ(0x11223344u, RuxRtcpRtpfbGetTmmbn(Rtpfb(s))->value); }},
        FeedbackCase{"a PLI", Concat({Hex("81 ce 00 02"), kSsrcs}), Back::kSame},
        FeedbackCase{"a PLI with an FCI", Concat({Hex("81 ce 00 03"), kSsrcs, Zeros(4)}),
                     Back::kNoRead},
        FeedbackCase{"a FIR without entries", Concat({Hex("84 ce 00 02"), kSsrcs}), Back::kNoRead},
        FeedbackCase{"a FIR with a partial entry", Concat({Hex("84 ce 00 03"), kSsrcs, Zeros(4)}),
                     Back::kNoRead},
        FeedbackCase{"a FIR whose reserved octets are not zero",
                     Concat({Hex("84 ce 00 06"), kSsrcs, Hex("00 00 00 21 05 ff ff ff"),
                             Hex("00 00 00 22 06 12 34 56")}),
                     Back::kOther,
                     Concat({Hex("84 ce 00 06"), kSsrcs, Hex("00 00 00 21 05 00 00 00"),
                             Hex("00 00 00 22 06 00 00 00")}),
                     [](RuxRtcpSubpacket* s)
                     {
                         // Length 6 means 28 octets: 12 of header and SSRCs and two 8-octet
                         // entries. An entry holds an SSRC, one sequence number octet and three
                         // reserved octets; the reserved ones are dropped on reading and come back
                         // as zeros.
                         RuxRtcpPsfbFir* f = RuxRtcpPsfbGetFir(Psfb(s));
                         ASSERT_EQ(2u, RuxRtcpPsfbFirEntriesSize(f));
                         EXPECT_EQ(0x21u, RuxRtcpPsfbFirEntriesAt(f, 0)->ssrc);
                         EXPECT_EQ(5, RuxRtcpPsfbFirEntriesAt(f, 0)->seqNr);
                         EXPECT_EQ(6, RuxRtcpPsfbFirEntriesAt(f, 1)->seqNr);
                     }},
        FeedbackCase{"an SLI of all ones",
                     Concat({Hex("82 ce 00 03"), kSsrcs, Hex("ff ff ff ff")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     {
                         // The 32-bit item is split into 13, 13 and 6 bits, so all ones give 8191,
                         // 8191 and 63. A wrong shift or mask would show up in at least one of the
                         // three.
                         RuxRtcpPsfbSli* sli = RuxRtcpPsfbGetSli(Psfb(s));
                         ASSERT_EQ(1u, RuxVector_RuxRtcpPsfbSliItemSize(&sli->items));
                         const RuxRtcpPsfbSliItem* i =
                             RuxVector_RuxRtcpPsfbSliItemAt(&sli->items, 0);
                         EXPECT_EQ(8191, i->first);
                         EXPECT_EQ(8191, i->number);
                         EXPECT_EQ(63, i->pictureId);
                     }},
        FeedbackCase{"an RPSI with PB 16 and no bit string",
                     Concat({Hex("83 ce 00 03"), kSsrcs, Hex("10 60 00 00")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     {
                         // PB 0x10 counts 16 padding bits, which is exactly the two octets after
                         // the payload type, so no bit string remains and the 16 is kept as read.
                         // The next case has PB 0x20, 32 bits against the same 16, and fails.
                         RuxRtcpPsfbRpsi* r = RuxRtcpPsfbGetRpsi(Psfb(s));
                         EXPECT_EQ(16, r->paddingBits);
                         EXPECT_EQ(0x60, r->payloadType);
                         EXPECT_TRUE(RuxStringEmpty(&r->bitString));
                     }},
        FeedbackCase{"an RPSI whose PB passes its octets",
                     Concat({Hex("83 ce 00 03"), kSsrcs, Hex("20 60 00 00")}), Back::kNoRead},
        FeedbackCase{
            "a TSTR index octet 0xE5 reads 5",
            Concat({Hex("85 ce 00 04"), kSsrcs, Hex("00 00 00 31 07 00 00 e5")}), Back::kOther,
            Concat({Hex("85 ce 00 04"), kSsrcs, Hex("00 00 00 31 07 00 00 05")}),
            [](RuxRtcpSubpacket* s)
            {
                // The index is the low five bits of the last octet: 0xe5 is 1110 0101, which
                // leaves 00101 = 5. The upper three bits are lost, so the octet is written back as
                // 05.
                RuxRtcpPsfbTstr* t = RuxRtcpPsfbGetTstr(Psfb(s));
                const RuxRtcpPsfbTstrEntry* e = RuxVector_RuxRtcpPsfbTstrEntryAt(&t->entries, 0);
                EXPECT_EQ(7, e->seqNr);
                EXPECT_EQ(5, e->index);
            }},
        FeedbackCase{
            "a TSTA keeps its media SSRC",
            Concat({Hex("86 ce 00 04 0a 0a 0a 0a 00 00 00 09"), Hex("00 00 00 31 07 00 00 1f")}),
            Back::kSame},
        FeedbackCase{"an own bandwidth feedback of 32 octets",
                     Concat({Hex("9e cd 00 07"), kSsrcs,
                             Hex("00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     {
                         // FMT 30 (0x9e & 0x1f) with length 7 is 32 octets: 12 of header and
                         // SSRCs, then five 32-bit fields in the order checked here.
                         RuxRtcpRtpfbAbafb* a = RuxRtcpRtpfbGetAbafb(Rtpfb(s));
                         EXPECT_EQ(1u, a->timestamp);
                         EXPECT_EQ(2u, RuxRtcpRtpfbAbafbGetDelay(a));
                         // A delay from the wire is a plain number. Were it marked as a time
                         // reference, the writer would replace it with an age and the octets would
                         // not match.
                         EXPECT_FALSE(a->delay.isTimeReference);
                         EXPECT_EQ(3u, a->rate);
                         EXPECT_EQ(4u, a->loss);
                         EXPECT_EQ(5u, a->bandwidth);
                     }},
        FeedbackCase{"an own bandwidth feedback of 36 octets fails the compound",
                     Concat({Hex("9e cd 00 08"), kSsrcs, Zeros(24)}), Back::kNoRead},
        FeedbackCase{"an AFB without Nb stays opaque",
                     Concat({Hex("8f ce 00 04"), kSsrcs, Hex("4e 63 00 01 00 00 00 07")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     {
                         // The FCI begins 4e 63 instead of the marker 4e 62, so the message is not
                         // taken for one of the own types and afbType is 0.
                         RuxRtcpPsfbAfb* afb = RuxRtcpPsfbGetAfb(Psfb(s));
                         EXPECT_EQ(0u, afb->unk.afbType);
                         // The opaque data is the complete FCI, first four octets included; that
                         // is why it is 8 long and can be written back unchanged.
                         EXPECT_EQ(8u, RuxStringLength(&RuxRtcpPsfbAfbGetUnknown(afb)->data));
                     }},
        FeedbackCase{"an AFB of type 3 stays opaque",
                     Concat({Hex("8f ce 00 04"), kSsrcs, Hex("4e 62 00 03 00 00 00 07")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s)
                     { EXPECT_EQ(0u, RuxRtcpPsfbGetAfb(Psfb(s))->unk.afbType); }},
        FeedbackCase{"an ABAFB cut after its marker",
                     Concat({Hex("8f ce 00 03"), kSsrcs, Hex("4e 62 00 01")}), Back::kNoRead},
        FeedbackCase{"an ABAFB with 4 extra octets is written back as 44",
                     Concat({Hex("8f ce 00 0b"), kSsrcs, Hex("4e 62 00 01"),
                             Hex("00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04"),
                             Hex("00 00 00 05 ff ff ff fe 00 00 00 07 de ad be ef")}),
                     Back::kOther,
                     Concat({Hex("8f ce 00 0a"), kSsrcs, Hex("4e 62 00 01"),
                             Hex("00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04"),
                             Hex("00 00 00 05 ff ff ff fe 00 00 00 07")}),
                     [](RuxRtcpSubpacket* s)
                     {
                         // The known form has 44 octets: 12 of header and SSRCs, 4 of marker and
                         // type, and seven 32-bit fields. The received 48 (length 0x0b) are
                         // accepted, the last four are ignored, and the length goes back as 0x0a.
                         RuxRtcpPsfbAfbAbafb* a =
                             RuxRtcpPsfbAfbGetAbafb(RuxRtcpPsfbGetAfb(Psfb(s)));
                         EXPECT_EQ(1u, a->timestamp);
                         EXPECT_EQ(2u, RuxRtcpPsfbAfbAbafbGetDelay(a));
                         EXPECT_EQ(3u, a->rate);
                         EXPECT_EQ(4u, a->loss);
                         EXPECT_EQ(5u, a->abaRate);
                         // This field is signed: ff ff ff fe must come out as -2, not as
                         // 4294967294.
                         EXPECT_EQ(-2, a->averageDelayDifference);
                         EXPECT_EQ(7u, a->averageArrivalDifference);
                     }},
        FeedbackCase{"an ALBR",
                     Concat({Hex("8f ce 00 04"), kSsrcs, Hex("4e 62 00 02 00 01 e2 40")}),
                     Back::kSame,
                     {},
                     [](RuxRtcpSubpacket* s) {
                         EXPECT_EQ(123456u,
                                   RuxRtcpPsfbAfbGetAlbr(RuxRtcpPsfbGetAfb(Psfb(s)))->bitrate);
                     }}),
    [](const auto& info)
    {
        // gtest allows letters, digits and underscores in parameter names, so "a NACK without its
        // pair" becomes aNACKwithoutitspair. The names must be unique: two descriptions that
        // differ only in spaces or punctuation would collide.
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

// Writes one subpacket behind an RR; answers the subpacket's octets.
Bytes WriteAlone(RuxRtcpSubpacket* s)
{
    // The packet gets its leading report by reading one, and the subpacket is then appended behind
    // it. The checks are EXPECTs because ASSERT can't be used in a function that returns a value.
    Packet p;
    EXPECT_TRUE(p.Read(Rr()));
    p.Append(s);
    Bytes written;
    EXPECT_TRUE(p.Write(&written));
    // The RR has no report blocks and takes 8 octets, a header and one SSRC; offsets into the
    // result therefore count from the feedback header.
    return Bytes(written.begin() + 8, written.end());
}

TEST(RtcpFeedbackBuilt, TmmbrSliRpsiAndFirAsBuilt)
{
    RuxRtcpSubpacket s;
    RuxRtcpRtpfbTmmbrConstruct(&s.rtpfb.tmmbr, RuxAllocatorGetDefault());
    s.rtpfb.tmmbr.senderSsrc = 0x0a0a0a0a;
    // A non-zero media SSRC in the record does not reach the wire: the expected octets have 0
    // there, as for the received TMMBR in the table.
    s.rtpfb.tmmbr.mediaSsrc = 7;
    const RuxRtcpRtpfbTmmbrEntry entry{0x21, 0x42};
    ASSERT_TRUE(RuxVector_RuxRtcpRtpfbTmmbrEntryPushBack(&s.rtpfb.tmmbr.entries, &entry));
    EXPECT_EQ(Concat({Hex("82 cd 00 04"), kSsrcs, Hex("00 00 00 21 00 00 00 42")}), WriteAlone(&s));

    RuxRtcpPsfbSliItem item{};
    // The setters guard the field widths of 13, 13 and 6 bits: 8191 is the largest value that fits
    // and 8192 or 64 is refused. The last check shows that a refused value leaves the earlier one
    // in place.
    EXPECT_TRUE(RuxRtcpPsfbSliItemSetFirst(&item, 8191));
    EXPECT_FALSE(RuxRtcpPsfbSliItemSetFirst(&item, 8192));
    EXPECT_FALSE(RuxRtcpPsfbSliItemSetNumber(&item, 8192));
    EXPECT_FALSE(RuxRtcpPsfbSliItemSetPictureId(&item, 64));
    EXPECT_EQ(8191, item.first);

    // A 3-octet bit string with 3 padding bits: PB 27 (3 + 8 x 3 zero octets), 20 octets.
    RuxRtcpPsfbRpsiConstruct(&s.psfb.rpsi, RuxAllocatorGetDefault());
    s.psfb.rpsi.senderSsrc = 0x0a0a0a0a;
    // The payload type has 7 bits, so 127 is the limit and 128 is refused.
    EXPECT_FALSE(RuxRtcpPsfbRpsiSetPayloadType(&s.psfb.rpsi, 128));
    ASSERT_TRUE(RuxRtcpPsfbRpsiSetPayloadType(&s.psfb.rpsi, 96));
    s.psfb.rpsi.paddingBits = 3;
    ASSERT_TRUE(RuxStringAssignCStrLen(&s.psfb.rpsi.bitString, "\xa1\xb2\xc3", 3));
    const Bytes rpsi = WriteAlone(&s);
    EXPECT_EQ(Concat({Hex("83 ce 00 04"), kSsrcs, Hex("1b 60 a1 b2 c3 00 00 00")}), rpsi);
    Packet back;
    // Reading reverses the padding: of the 27 bits, three whole octets are cut off the string and
    // the remaining 3 bits stay in paddingBits.
    ASSERT_TRUE(back.Read(Concat({Rr(), rpsi})));
    RuxRtcpPsfbRpsi* r = RuxRtcpPsfbGetRpsi(Psfb(back.At(1)));
    EXPECT_EQ(3, r->paddingBits);
    EXPECT_EQ(Hex("a1 b2 c3"), Str::BytesOf(&r->bitString));

    // A FIR as the session builds it; without entries it is not written.
    RuxRtcpPsfbFirConstruct(&s.psfb.fir, RuxAllocatorGetDefault());
    Packet p;
    ASSERT_TRUE(p.Read(Rr()));
    p.Append(&s);
    Bytes written;
    EXPECT_FALSE(p.Write(&written));
}

TEST(RtcpOwnFeedback, TimeReferencedDelayIsTheAgeAtWriting)
{
    RuxTestClock clock;
    RuxRtcpSubpacket s;
    // Takes a point in time instead of a delay. The delay is worked out when the record is
    // written, so moving the clock in between changes the output.
    RuxRtcpPsfbAfbAbafbConstructFullWithTime(&s.psfb.afb.abafb, 0x0a0a0a0a, 1, clock.Now(), 3, 4, 5,
                                             -2, 7);
    clock.Advance(RuxTimeFromMicroseconds(2500));
    Bytes written = WriteAlone(&s);
    ASSERT_EQ(44u, written.size());
    // Offset 20 is 12 octets of header and SSRCs, 4 of marker and type and 4 of timestamp. The age
    // is written in microseconds.
    EXPECT_EQ(2500u, RuxReadUint32BigEndian(written.data() + 20));

    // Takes the current time again, so the second age starts from zero and the 2500 from above is
    // not part of it.
    RuxRtcpRtpfbAbafbConstructFullWithTime(&s.rtpfb.abafb, 0x0a0a0a0a, 1, clock.Now(), 3, 4, 5);
    clock.Advance(RuxTimeFromMicroseconds(1234));
    written = WriteAlone(&s);
    ASSERT_EQ(32u, written.size());
    // The RTPFB form has no marker word, so the delay lies 4 octets earlier, at 16.
    EXPECT_EQ(1234u, RuxReadUint32BigEndian(written.data() + 16));

    // Read from the wire: a value, whatever the clock does afterwards.
    Packet p;
    ASSERT_TRUE(p.Read(Concat({Rr(), written})));
    clock.Advance(RuxTimeFromMilliseconds(50));
    Bytes again;
    ASSERT_TRUE(p.Write(&again));
    EXPECT_EQ(Concat({Rr(), written}), again);
}

TEST(RtcpOwnFeedback, ZeroArrivalDifferenceWarnsAndStillWrites)
{
    const char* kWarning = "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet.";
    RuxRtcpSubpacket s;
    RuxRtcpPsfbAfbAbafbConstruct(&s.psfb.afb.abafb);
    // The default is not zero, so a record that is constructed and written without setting the
    // field logs no warning.
    EXPECT_EQ(1000000u, s.psfb.afb.abafb.averageArrivalDifference);
    {
        // The inner scope ends this capture before the next one starts, which keeps the two counts
        // apart.
        LogCapture log;
        EXPECT_EQ(44u, WriteAlone(&s).size());
        EXPECT_EQ(0u, log.Count(RUX_LOG_WARNING, kWarning));
    }
    RuxRtcpPsfbAfbAbafbConstruct(&s.psfb.afb.abafb);
    s.psfb.afb.abafb.averageArrivalDifference = 0;
    LogCapture log;
    EXPECT_EQ(44u, WriteAlone(&s).size());
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, kWarning));
}

TEST(RtcpOwnFeedback, AfbTypeChangeBetweenReadsReplacesTheRecord)
{
    // One packet object serves all four reads, so every read has to replace what the one before
    // left at index 1. The record is fetched with At(1) after each read and no pointer is kept
    // from one read to the next.
    Packet p;
    ASSERT_TRUE(p.Read(Concat({Rr(), Hex("8f ce 00 0a"), kSsrcs, Hex("4e 62 00 01"), Zeros(28)})));
    EXPECT_EQ(RUX_RTCP_PSFB_AFB_ABAFB, RuxRtcpPsfbGetAfb(Psfb(p.At(1)))->unk.afbType);
    ASSERT_TRUE(p.Read(Concat({Rr(), Hex("8f ce 00 04"), kSsrcs, Hex("4e 62 00 02 00 00 03 e8")})));
    RuxRtcpPsfbAfb* afb = RuxRtcpPsfbGetAfb(Psfb(p.At(1)));
    EXPECT_EQ(RUX_RTCP_PSFB_AFB_ALBR, afb->unk.afbType);
    EXPECT_EQ(1000u, RuxRtcpPsfbAfbGetAlbr(afb)->bitrate);
    // And on to an opaque PSFB and a NACK in the same place.
    ASSERT_TRUE(p.Read(Concat({Rr(), Hex("89 ce 00 03"), kSsrcs, Hex("01 02 03 04")})));
    EXPECT_EQ(9u, RuxRtcpPsfbGetUnknown(Psfb(p.At(1)))->fmt);
    ASSERT_TRUE(p.Read(Concat({Rr(), Hex("81 cd 00 03"), kSsrcs, Hex("00 01 00 00")})));
    EXPECT_EQ(1, RuxRtcpRtpfbGetNack(Rtpfb(p.At(1)))->pid);
}

TEST(RtcpOwnFeedback, UnknownFeedbackConstructorsCheckTheirInput)
{
    LogCapture log;
    Str three(Hex("01 02 03"));
    Str four(Hex("01 02 03 04"));
    RuxRtcpSubpacket s;
    // Each refused call breaks a different rule: FMT 1 is the NACK and so a known type, 3 octets
    // don't fill a word, and 40 does not fit the 5-bit FMT. Each must return null and log its own
    // error once.
    EXPECT_EQ(nullptr, RuxRtcpRtpfbUnknownConstructFull(&s.rtpfb.unk, 1, 0, 0, four.get(),
                                                        RuxAllocatorGetDefault()));
    EXPECT_EQ(nullptr, RuxRtcpPsfbUnknownConstructFull(&s.psfb.unk, 9, 0, 0, three.get(),
                                                       RuxAllocatorGetDefault()));
    EXPECT_EQ(nullptr, RuxRtcpPsfbUnknownConstructFull(&s.psfb.unk, 40, 0, 0, four.get(),
                                                       RuxAllocatorGetDefault()));
    EXPECT_EQ(1u,
              log.Count(RUX_LOG_ERROR, "Type field for unknown feedback is actually a known type"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                            "Length of Payload Specific Feedback data is not a multiple of 4"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                            "Unknown Payload Specific Feedback type is not in the range 0 - 31"));
    // FMT 7 is accepted as unknown and appears in the first octet as 0x80 + 7 = 0x87.
    ASSERT_TRUE(RuxRtcpRtpfbUnknownConstructFull(&s.rtpfb.unk, 7, 0x0a0a0a0a, 0, four.get(),
                                                 RuxAllocatorGetDefault()));
    EXPECT_EQ(Concat({Hex("87 cd 00 03"), kSsrcs, Hex("01 02 03 04")}), WriteAlone(&s));
}
}  // namespace
