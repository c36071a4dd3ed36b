// Fuzzes the media session's send path against the peers' requests: while the session's senders
// send, RTCP NACK, FIR and receiver reports arrive for their ids, their secondary ids and
// strangers, as the RTP session hands them over (after parsing). Per input: a video connection
// (H.264 at 96, "rtx" at 97 offered by the peer, "ulpfec" at 100) and an audio connection (PCMU),
// three local sources with recording encoders (one video source with a secondary id and FEC on),
// and a script of steps: encoded payloads with the flags, transport classes and priorities the
// input gives (intra, cached, FEC-protected, group ends), NACKs (PID and BLP), FIR entries,
// report blocks, time moving on so that the shaper sends and drops, slots paused by stopping
// sources, connections disabled while packets wait, sources unregistered and registered again.
//
// Checked: no crash, no assertion (the queued intra count's among them), and every block taken
// from the session's allocator is given back when the session is destructed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxClientSender.h"
#include "RuxFuzzInput.h"
#include "RuxMediaConnectionDescription.h"
#include "RuxMemoryTransport.h"
#include "RuxRtcpPacket.h"
#include "RuxTestAllocator.h"
#include "RuxThread.h"
#include "RuxTimerLoop.h"

namespace
{
namespace rec = cltest::recording;

// Ids the requests name: the sources, the secondary id, strangers.
constexpr uint32_t kPool[] = {0x1000, 0x1001, 0x2000, 0x3000, 0x4444, 0x1000, 0x2000, 0};
// One local source of the table. Register takes a whole row; the steps that only name a source use
// just its id.
struct SourceRow
{
    RuxSourceType type;
    uint32_t id;
    // Signed and wider than an id, so that -1 can mean "no secondary id" while the whole 32-bit
    // range stays usable. Register narrows it only after checking that it is not negative.
    int64_t secondary;
};
// The script picks rows with a literal "% 3", so that number has to change together with the rows.
// Only the first row has a secondary id, which also makes it the only one sent with FEC.
constexpr SourceRow kSources[] = {{RUX_SOURCETYPE_VIDEO, 0x1000, 0x1001},
                                  {RUX_SOURCETYPE_VIDEO, 0x2000, -1},
                                  {RUX_SOURCETYPE_AUDIO, 0x3000, -1}};

// Returns a value only so that it can initialise a function-local static, which is what limits it
// to one run per process.
bool Setup()
{
    if (!RuxClientInitialize())
        std::abort();
    // processNack answers "retransmit", the packet caches hold 64 packets.
    rec::gSlotResult = 64;
    return true;
}

// Fills the caller's unconstructed c and returns the same pointer, so the call can stand directly
// as an argument. The caller still has to destruct c. Components 0 and 1 get neighbouring ports:
// 5010 yields 5010 and 5011.
RuxConnection* Description(RuxConnection* c, RuxMemoryTransport* udp, RuxSourceType type,
                           uint16_t port)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxConnectionConstruct(c, 1, type, 2, a);
    for (int32_t component : {0, 1})
    {
        RuxComponent k;
        RuxComponentConstruct(&k, component, nullptr, a);
        RuxTransportAddress address;
        const std::string text = "127.0.0.1:" + std::to_string(port + component);
        udp->MakeAddress(text.c_str(), &address);
        RuxComponentAddAddress(&k, &address);
        RuxTransportAddressDestruct(&address);
        RuxConnectionAddComponent(c, &k);
        RuxComponentDestruct(&k);
    }
    RuxMediaConnectionAddOwnExtensionHeaders(c, a);
    RuxMediaConnectionAddFeedbackMessages(c, a);
    RuxVector_RuxMedia list;
    RuxVector_RuxMediaConstructDefault(&list, a);
    RuxMedia m;
    if (type == RUX_SOURCETYPE_AUDIO)
    {
        RuxMediaConstruct(&m, 0, "PCMU", a);
        RuxMediaSetClockRate(&m, 8000);
    }
    else
    {
        RuxMediaConstruct(&m, 96, "H264", a);
        RuxMediaSetClockRate(&m, 90000);
        RuxVector_RuxMediaPushBack(&list, &m);
        // m is destructed before being constructed again as the rtx entry. The push after the
        // branches then adds whatever m holds last, so video lists 96 and then 97, while audio
        // lists PCMU alone.
        RuxMediaDestruct(&m);
        RuxMediaConstructRtx(&m, 97, 90000, 96, a);
    }
    RuxVector_RuxMediaPushBack(&list, &m);
    RuxMediaDestruct(&m);
    RuxConnectionSetMediaList(c, &list);
    RuxVector_RuxMediaDestruct(&list);
    return c;
}

// Takes a source through registration, codec choice, FEC setting and start. It serves both the
// initial set-up and a script step, so the row may already be registered; status is not read, and
// the later calls are made by id either way.
void Register(RuxClientMediaSession* s, const SourceRow& row)
{
    RuxSource source;
    RuxSourceConstruct(&source, row.type, row.id, RuxAllocatorGetDefault());
    if (row.secondary >= 0)
        RuxSourceSetSecondaryId(&source, static_cast<uint32_t>(row.secondary));
    uint32_t status = 0;
    RuxClientMediaSessionRegisterLocalSource(s, &source, nullptr, &status);
    RuxSourceDestruct(&source);
    RuxMedia codec;
    const bool audio = row.type == RUX_SOURCETYPE_AUDIO;
    RuxMediaConstruct(&codec, audio ? 0 : 96, audio ? "PCMU" : "H264", RuxAllocatorGetDefault());
    RuxMediaSetClockRate(&codec, audio ? 8000 : 90000);
    RuxClientMediaSessionSelectCodec(s, row.id, &codec);
    RuxMediaDestruct(&codec);
    // The lookup can yield null, and a sender it does yield must be released. FEC follows the
    // presence of a secondary id.
    if (RuxClientSender* sender = RuxClientMediaSessionGetSender(s, row.id))
    {
        RuxClientSenderSetFecEnabled(sender, row.secondary >= 0);
        RuxClientSenderRelease(sender);
    }
    RuxClientMediaSessionStartLocalSource(s, row.id, nullptr, nullptr);
}

// One payload through the encoder's send service, as an encoder hands it over.
void Encode(RuxClientMediaSession* s, RuxFuzzInput* in)
{
    // An absent sender ends the step after this single byte; the bytes that would have described
    // the payload are then read as the next steps.
    RuxClientSender* sender = RuxClientMediaSessionGetSender(s, kSources[in->U8() % 3].id);
    if (!sender)
        return;
    // The encoder is borrowed from the sender and must be put back before the sender itself is
    // released, hence the nested order at the end.
    RuxEncoder* encoder = RuxClientSenderGetEncoder(sender);
    if (encoder)
    {
        const uint8_t flags = in->U8();
        size_t taken = 0;
        // Asks for at most 1299 bytes. The buffer is sized by what was really taken, which may be
        // nothing; the write is then skipped and an empty payload goes out.
        const uint8_t* bytes = in->Take(in->U16() % 1300, &taken);
        RuxDataBuffer payload;
        RuxDataBufferConstruct(&payload, taken, RuxAllocatorGetDefault());
        if (taken)
            RuxDataBufferWriteBytes(&payload, bytes, taken);
        RuxEncodedPacketInfo info;
        RuxEncodedPacketInfoConstruct(
            &info, flags & 1 ? in->U16() : 0, flags & 2, flags & 4, flags & 8,
            flags & 0x80 ? RUX_TIME_INFINITE : RuxTimeGetCurrentMonotonicTime(), flags & 0x10,
            flags & 0x20, flags & 0x40, in->U8(), in->U8());
        // The last argument is true only when bits 0x01 and 0x10 are both set: flags 0x11 or 0x91
        // give true, 0x10 alone gives false.
        RuxEncoderSendEncodedFrame(encoder, &payload, &info, nullptr, (flags & 0x11) == 0x11);
        RuxDataBufferDestruct(&payload);
        RuxClientSenderPutEncoder(sender, encoder);
    }
    RuxClientSenderRelease(sender);
}

// Hands a ready-built subpacket straight to the session's receive callback. The connection and the
// named id are chosen independently, so a request for a video source may arrive on the audio
// connection. kPool has eight entries with 0x1000 and 0x2000 listed twice, so each of those two
// comes up for a quarter of the byte values.
void Nack(RuxMediaConnection* mc, RuxFuzzInput* in)
{
    RuxRtcpSubpacket p;
    RuxRtcpRtpfbNackConstructFull(&p.rtpfb.nack, in->U32(), kPool[in->U8() % std::size(kPool)],
                                  in->U16(), in->U16(), RuxAllocatorGetDefault());
    RuxClientMediaSessionOnRtcpReceived(RuxMediaConnectionGetRtpSession(mc), &p);
    RuxRtcpSubpacketDestruct(&p);
}

void Fir(RuxMediaConnection* mc, RuxFuzzInput* in)
{
    RuxRtcpSubpacket p;
    if (!RuxRtcpPsfbFirConstruct(&p.psfb.fir, RuxAllocatorGetDefault()))
        return;
    // Zero to three entries, so a request with an empty list is also delivered.
    for (uint8_t n = in->U8() % 4; n > 0; --n)
    {
        // Braced initialisation evaluates left to right, which fixes how the input is decoded:
        // first the byte that picks the id, then the entry's second value.
        const RuxRtcpPsfbFirEntry e{kPool[in->U8() % std::size(kPool)], in->U8()};
        RuxVector_RuxRtcpPsfbFirEntryPushBack(RuxRtcpPsfbFirGetEntries(&p.psfb.fir), &e);
    }
    RuxClientMediaSessionOnRtcpReceived(RuxMediaConnectionGetRtpSession(mc), &p);
    RuxRtcpSubpacketDestruct(&p);
}

void Report(RuxMediaConnection* mc, RuxFuzzInput* in)
{
    RuxRtcpSubpacket p;
    if (!RuxRtcpRrConstruct(&p.rr, RuxAllocatorGetDefault()))
        return;
    p.rr.ssrc = in->U32();
    for (uint8_t n = in->U8() % 4; n > 0; --n)
    {
        // Value-initialised, so a field not assigned below is zero rather than indeterminate.
        RuxRtcpReportBlock b{};
        b.ssrc = kPool[in->U8() % std::size(kPool)];
        b.fractionLost = in->U8();
        // RTCP carries this count in 24 bits, so the mask keeps it to what a parsed report could
        // hold: 0xFFFFFFFF becomes 0xFFFFFF.
        b.cumulativeLost = in->U32() & 0xFFFFFF;
        b.lsr = in->U32();
        b.dlsr = in->U32();
        RuxVector_RuxRtcpReportBlockPushBack(&p.rr.reportBlocks, &b);
    }
    RuxClientMediaSessionOnRtcpReceived(RuxMediaConnectionGetRtpSession(mc), &p);
    RuxRtcpSubpacketDestruct(&p);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static runs Setup on the first input only; later inputs in the same process reuse what
    // it initialised.
    static const bool ready = Setup();
    (void)ready;
    RuxFuzzInput in(data, size);
    // Declared outside the inner block so that it outlives the session and can still be queried
    // after the teardown. Only the session is given it; the helper objects use the default
    // allocator and do not enter its counts.
    RuxTestAllocator allocator;
    {
        RuxMemoryNetwork network(1);
        RuxMemoryTransport udp(&network, "UDP", false);
        RuxTimerLoop loop;
        if (!RuxTimerLoopConstruct(&loop, "Fuzz", 0, 1, RuxAllocatorGetDefault()))
            std::abort();
        RuxClientMediaSession session;
        if (!RuxClientMediaSessionConstruct(&session, "fuzz@example.net", "Fuzz", false, nullptr,
                                            RuxTimerLoopGetTimerManager(&loop), allocator.get(),
                                            nullptr))
            std::abort();
        // The names must match the codecs Register selects, and the plug-ins are in place before
        // the first source is registered.
        RuxClientMediaSessionRegisterEncoderPlugIn(&session, "H264", &rec::kEncoderOps, nullptr);
        RuxClientMediaSessionRegisterEncoderPlugIn(&session, "PCMU", &rec::kEncoderOps, nullptr);
        RuxMedia fec;
        RuxMediaConstructUlpFec(&fec, 100, 90000, RuxAllocatorGetDefault());
        RuxClientMediaSessionSetMedia(&session, RUX_SOURCETYPE_VIDEO, &fec);
        RuxMediaDestruct(&fec);
        // Index 0 is video and index 1 audio; the top bit of each step's first byte is used as
        // this index.
        RuxMediaConnection* connections[2] = {};
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        // c is built twice per pass, first as the local description and then as the remote one,
        // with a destruct in between. For i = 1 the local ports are 5010 and 5011, the remote ones
        // 6010 and 6011.
        for (int i = 0; i < 2; ++i)
        {
            const RuxSourceType type = i ? RUX_SOURCETYPE_AUDIO : RUX_SOURCETYPE_VIDEO;
            RuxConnection c;
            connections[i] = RuxClientMediaSessionAddMediaConnection(
                &session, Description(&c, &udp, type, static_cast<uint16_t>(5000 + 10 * i)));
            RuxConnectionDestruct(&c);
            RuxVector_RuxConnectionPushBack(
                &remotes, Description(&c, &udp, type, static_cast<uint16_t>(6000 + 10 * i)));
            RuxConnectionDestruct(&c);
            if (!connections[i])
                std::abort();
        }
        RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
        // Connectivity is reported by calling the callback directly, before the sources are
        // registered and started.
        for (RuxMediaConnection* mc : connections)
            RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(mc), true);
        for (const SourceRow& row : kSources) Register(&session, row);
        // Both limits matter: a step uses at least one byte, so short inputs end by themselves,
        // and the cap bounds long ones. With 300 sleeps of 16 ms the sleeping alone adds up to 4.8
        // s.
        for (int steps = 0; steps < 300 && !in.Empty(); ++steps)
        {
            // Bit 7 picks the connection and the low four bits the operation: 0x87 is a receiver
            // report on the audio connection. Four of the sixteen values encode, so payloads are
            // the most frequent step.
            const uint8_t op = in.U8();
            RuxMediaConnection* mc = connections[op >> 7];
            switch (op & 0x0F)
            {
                case 0:
                case 1:
                case 2:
                case 3:
                    Encode(&session, &in);
                    break;
                case 4:
                case 5:
                    Nack(mc, &in);
                    break;
                case 6:
                    Fir(mc, &in);
                    break;
                case 7:
                    Report(mc, &in);
                    break;
                case 8:
                    // Time for the shaper to send and drop (its queues age 1..16 ms).
                    RuxThreadSleep(RuxTimeFromMilliseconds(1 + (in.U8() & 0x0F)));
                    break;
                case 9:
                    // No record is kept of which sources are registered or running, so stop and
                    // start also reach sources already in that state or already unregistered.
                    RuxClientMediaSessionStopLocalSource(&session, kSources[in.U8() % 3].id);
                    break;
                case 10:
                    RuxClientMediaSessionStartLocalSource(&session, kSources[in.U8() % 3].id,
                                                          nullptr, nullptr);
                    break;
                case 11:
                    if (in.U8() & 1)
                        RuxMediaConnectionDisable(mc);
                    else
                        RuxMediaConnectionEnable(mc);
                    break;
                case 12:
                    // Because a source can go away here, the other steps look its sender up again
                    // each time instead of keeping a pointer.
                    RuxClientMediaSessionUnregisterLocalSource(&session, kSources[in.U8() % 3].id);
                    break;
                case 13:
                    Register(&session, kSources[in.U8() % 3]);
                    break;
                case 14:
                    // Ranges from 1000 to 1000 + 65535 * 100 = 6554500, so the bandwidth set is
                    // never zero. Only the video shaper is changed.
                    RuxRateShaperSetSetAvailableBandwidth(
                        RuxClientMediaSessionGetShaperSet(&session), RUX_SOURCETYPE_VIDEO,
                        1000 + in.U16() * 100);
                    break;
                // Value 15 reads statistics. The id comes from kPool rather than kSources, so
                // secondary ids and strangers are looked up too, and null is an expected answer.
                default:
                {
                    RuxClientSender* sender =
                        RuxClientMediaSessionGetSender(&session, kPool[in.U8() % std::size(kPool)]);
                    if (sender)
                    {
                        RuxClientSenderStatistics stats;
                        RuxClientSenderGetStatistics(sender, &stats);
                        RuxClientSenderRelease(sender);
                    }
                    break;
                }
            }
            // Takes the recorded calls and drops them, so they do not pile up over the steps. The
            // same call after the teardown keeps leftovers from reaching the next input.
            rec::TakeSlotCalls();
        }
        // The session goes before the loop, because it was constructed with the loop's timer
        // manager.
        RuxClientMediaSessionDestruct(&session);
        RuxTimerLoopDestruct(&loop);
        rec::TakeSlotCalls();
    }
    // Checked only after the inner block has closed, when the session, the loop and the network
    // are all gone.
    RuxFuzzCheck(allocator.liveBlocks() == 0 && allocator.badFrees() == 0);
    return 0;
}
