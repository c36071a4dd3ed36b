// Fuzzes the media session's receive dispatch: RTP and RTCP as the RTP sessions hand them over
// (after header parsing), into a session with recording decoders, while sources come and go.
// Per input: a video connection (H.264 at 96, "rtx" at 97 for it, "ulpfec" at 100) and an audio
// connection (PCMU with the energy element), three registered sources (one with a secondary id)
// and a script of steps: RTP from the sources, their secondaries and strangers, with payload types
// of the local lists and others, the one-byte extension or another profile, RTX and FEC bodies as
// the input gives them; compound RTCP read from the input (reports, BYE, feedback); registering
// and unregistering sources (duplicates and secondary collisions included), the decoder cache
// limit, statistics, decoder release and control. The decoders ask for NACKs and intra frames and
// hand audio frames back as the input says.
//
// Checked: no crash, no assertion, and every block taken from the session's allocator is given
// back when the session is destructed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientReceiver.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxFuzzInput.h"
#include "RuxMediaConnectionDescription.h"
#include "RuxMediaFrame.h"
#include "RuxMemoryTransport.h"
#include "RuxPcmFrame.h"
#include "RuxRtcpPacket.h"
#include "RuxTestAllocator.h"
#include "RuxTimerLoop.h"

namespace
{
// The script draws ids as a byte modulo 8, so the repeated 0x1000 and 0x3000 come up twice as
// often as the others. 0x1000 (with secondary 0x1001), 0x2000 and 0x3000 are registered before the
// script starts; 0x4444 and 0 are strangers until a register step names them.
constexpr uint32_t kPool[] = {0x1000, 0x1001, 0x2000, 0x3000, 0x4444, 0x1000, 0x3000, 0};
// 96, 97 and 0 stand twice to favour the types in the local media lists; 100 is the FEC type set
// on the session, and 111 is in no list.
constexpr uint8_t kPayloadTypes[] = {96, 97, 100, 0, 111, 96, 97, 0};

// Set only while the script loop runs. Decoder callbacks and script steps advance one shared
// cursor, so the bytes OnPacket takes shift what the next step reads.
RuxFuzzInput* g_input = nullptr;  // the decoders' script reads from the same input

bool Setup()
{
    if (!RuxClientInitialize())
        std::abort();
    return true;
}

// The decoder of every source: asks for what the input says and hands audio back as PCM.
void OnPacket(RuxDecoder* d, const RuxRtpHeader* header)
{
    // Outside the script loop the action is 0, which asks for nothing and hands back no frame.
    const uint8_t action = g_input ? g_input->U8() : 0;
    const uint16_t seq = RuxRtpHeaderGetSequenceNumber(header);
    // The high nibble picks a packet 1 to 16 before this one: action 0xF1 at sequence 20 asks for
    // 4. The cast wraps modulo 65536, so sequence 0 with action 0x01 asks for 65535.
    if (action & 1)
        RuxDecoderSendNack(d, static_cast<uint16_t>(seq - 1 - (action >> 4)));
    // This clears only the packet directly before, so it matches the request above just when the
    // high nibble is 0.
    if (action & 2)
        RuxDecoderClearNack(d, static_cast<uint16_t>(seq - 1));
    if (action & 4)
        RuxDecoderSendFir(d);
    if (action & 8)
        RuxDecoderClearFir(d);
    // Bits 4 and 5 must both be set to produce audio, and bits 6 and 7 then give the block size:
    // 0x30 gives an empty block, 0xF0 a size of 3.
    if ((action & 0x30) != 0x30)
        return;
    // An audio block of 0..3 samples per channel for two channels: empty and odd blocks included.
    std::vector<int16_t> samples(action >> 6);
    // Values follow from the sequence number alone, so a replayed input gives the same samples.
    // The product is unsigned and is cut to 16 bits.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(seq * (i + 1));
    RuxPcmFrame pcm;
    if (!RuxPcmFrameConstruct(&pcm, 16, 8000, 2, RuxAllocatorGetDefault()))
        return;
    RuxMediaFrame frame;
    // The order matters for cleanup: if either call fails, no frame exists and only the PCM block
    // below is left to destruct.
    if (RuxPcmFrameSetSamples(&pcm, static_cast<uint32_t>(samples.size()), samples.data()) &&
        RuxMediaFrameConstruct(&frame, &pcm, 0, RUX_TIME_INFINITE, RuxAllocatorGetDefault()))
    {
        RuxDecoderProcessMedia(d, RuxMediaFrameGetFrameBase(&frame));
        RuxMediaFrameDestruct(&frame);
    }
    RuxPcmFrameDestruct(&pcm);
}

bool ConsumeFrames(RuxClientMediaSession*, uint32_t, void*, void*, uint32_t, RuxFrameBase*)
{
    return true;
}

// Fills the caller's unconstructed connection and returns the same pointer, so the call can stand
// as an argument; the caller must destruct it. It builds from the default allocator, which keeps
// its blocks out of the leak count at the end.
RuxConnection* Local(RuxConnection* c, RuxMemoryTransport* udp, RuxSourceType type, uint16_t port)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxConnectionConstruct(c, 1, type, 2, a);
    for (int32_t component : {0, 1})
    {
        RuxComponent k;
        RuxComponentConstruct(&k, component, nullptr, a);
        RuxTransportAddress address;
        // Each component gets its own port: base 5000 gives 5000 for component 0 and 5001 for
        // component 1.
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
        // The H.264 entry is pushed and destructed here because the same variable is constructed
        // again for RTX. The shared lines after the branch then push and destruct whichever entry
        // came last, so video lists two media and audio one.
        RuxMediaDestruct(&m);
        RuxMediaConstructRtx(&m, 97, 90000, 96, a);
    }
    RuxVector_RuxMediaPushBack(&list, &m);
    RuxMediaDestruct(&m);
    RuxConnectionSetMediaList(c, &list);
    RuxVector_RuxMediaDestruct(&list);
    return c;
}

// The secondary id is 64 bits wide so that a negative value can mean "none" while every 32-bit id,
// 0 included, stays usable.
void Register(RuxClientMediaSession* s, RuxSourceType type, uint32_t id, int64_t secondary)
{
    RuxSource source;
    RuxSourceConstruct(&source, type, id, RuxAllocatorGetDefault());
    if (secondary >= 0)
        RuxSourceSetSecondaryId(&source, static_cast<uint32_t>(secondary));
    RuxClientMediaSessionRegisterRemoteSource(s, &source, nullptr);
    RuxSourceDestruct(&source);
}

void DeliverRtp(RuxMediaConnection* mc, RuxFuzzInput* in)
{
    RuxRtpHeader header;
    RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
    RuxRtpHeaderSetSsrc(&header, kPool[in->U8() % std::size(kPool)]);
    RuxRtpHeaderSetPayloadType(&header, kPayloadTypes[in->U8() % std::size(kPayloadTypes)]);
    RuxRtpHeaderSetSequenceNumber(&header, in->U16());
    RuxRtpHeaderSetTimestamp(&header, in->U32());
    // Bit 0 is the marker, bit 1 adds an extension, bit 2 takes its profile from the input, bit 3
    // goes to the session with the packet, and bits 5 to 7 give the extension's length in 32-bit
    // words. For example, 0xA2 asks for 20 bytes under the one-byte profile.
    const uint8_t flags = in->U8();
    RuxRtpHeaderSetMarker(&header, flags & 1);
    if (flags & 2)
    {
        size_t taken = 0;
        const uint8_t* body = in->Take(4u * (flags >> 5), &taken);
        std::vector<uint8_t> padded(body, body + taken);
        // The input may run out before the wanted length, but an RTP extension is counted in whole
        // 32-bit words. The size is rounded up with zero bytes: 5 taken become 8.
        padded.resize((taken + 3) / 4 * 4);
        RuxDataBuffer block;
        RuxDataBufferConstruct(&block, padded.size(), RuxAllocatorGetDefault());
        if (!padded.empty())
            RuxDataBufferWriteBytes(&block, padded.data(), padded.size());
        RuxRtpHeaderSetExtension(&header, flags & 4 ? in->U16() : RUX_RTP_EXTENSION_HEADER_PROFILE,
                                 &block);
        RuxDataBufferDestruct(&block);
    }
    size_t taken = 0;
    // At most 1399 bytes are asked for; the count really taken sizes the payload, which may be
    // empty.
    const uint8_t* bytes = in->Take(in->U16() % 1400, &taken);
    RuxDataBuffer payload;
    RuxDataBufferConstruct(&payload, taken, RuxAllocatorGetDefault());
    if (taken)
        RuxDataBufferWriteBytes(&payload, bytes, taken);
    RuxClientMediaSessionOnRtpReceived(RuxMediaConnectionGetRtpSession(mc), &header, &payload,
                                       flags & 8, nullptr);
    RuxDataBufferDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
}

void DeliverRtcp(RuxMediaConnection* mc, RuxFuzzInput* in)
{
    size_t taken = 0;
    const uint8_t* bytes = in->Take(in->U16() % 600, &taken);
    RuxString text;
    // Built with an explicit length, since RTCP bytes may contain NUL.
    RuxStringConstructCStrLen(&text, reinterpret_cast<const char*>(bytes), taken,
                              RuxAllocatorGetDefault());
    RuxRtcpPacket packet;
    RuxRtcpPacketConstruct(&packet, RuxAllocatorGetDefault());
    // Text the reader refuses delivers nothing; otherwise the subpackets are handed over one by
    // one, in order. Both objects are destructed either way.
    if (RuxRtcpPacketRead(&packet, &text))
        for (size_t i = 0; i < RuxVector_RuxRtcpSubpacketSize(&packet); ++i)
            RuxClientMediaSessionOnRtcpReceived(RuxMediaConnectionGetRtpSession(mc),
                                                RuxVector_RuxRtcpSubpacketAt(&packet, i));
    RuxRtcpPacketDestruct(&packet);
    RuxStringDestruct(&text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = Setup();
    (void)ready;
    RuxFuzzInput in(data, size);
    RuxTestAllocator allocator;
    {
        RuxMemoryNetwork network(1);
        RuxMemoryTransport udp(&network, "UDP", false);
        RuxTimerLoop loop;
        if (!RuxTimerLoopConstruct(&loop, "Fuzz", 0, 1, RuxAllocatorGetDefault()))
            std::abort();
        cltest::DecoderScript script;
        // About a third of the byte values turn the decoder's packet cache off, so both settings
        // are reached.
        script.packetCacheSize = in.U8() % 3 == 0 ? 0 : 64;
        script.onPacket = OnPacket;
        RuxClientMediaSession session;
        // In this function only the session is given the counting allocator; the timer loop,
        // connections and media use the default one, so the final count measures the session
        // alone.
        if (!RuxClientMediaSessionConstruct(&session, "fuzz@example.net", "Fuzz", false, nullptr,
                                            RuxTimerLoopGetTimerManager(&loop), allocator.get(),
                                            nullptr))
            std::abort();
        RuxClientMediaSessionSetMediaReceivedCallback(&session, ConsumeFrames);
        RuxConnection c;
        RuxMediaConnection* video = RuxClientMediaSessionAddMediaConnection(
            &session, Local(&c, &udp, RUX_SOURCETYPE_VIDEO, 5000));
        // The connection is destructed as soon as it has been added, because the same variable is
        // constructed again for audio.
        RuxConnectionDestruct(&c);
        RuxMediaConnection* audio = RuxClientMediaSessionAddMediaConnection(
            &session, Local(&c, &udp, RUX_SOURCETYPE_AUDIO, 5010));
        RuxConnectionDestruct(&c);
        if (!video || !audio)
            std::abort();
        RuxMedia fec;
        RuxMediaConstructUlpFec(&fec, 100, 90000, RuxAllocatorGetDefault());
        RuxClientMediaSessionSetMedia(&session, RUX_SOURCETYPE_VIDEO, &fec);
        RuxMediaDestruct(&fec);
        // H264 and PCMU share one script, so video decoders too may hand back audio frames.
        RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264", &cltest::kScriptedDecoderOps,
                                                   &script);
        RuxClientMediaSessionRegisterDecoderPlugIn(&session, "PCMU", &cltest::kScriptedDecoderOps,
                                                   &script);
        Register(&session, RUX_SOURCETYPE_VIDEO, 0x1000, 0x1001);
        Register(&session, RUX_SOURCETYPE_VIDEO, 0x2000, -1);
        Register(&session, RUX_SOURCETYPE_AUDIO, 0x3000, -1);
        g_input = &in;
        // Each step takes at least its opcode byte, and the cap of 400 bounds the time a long
        // input can use.
        for (int steps = 0; steps < 400 && !in.Empty(); ++steps)
        {
            const uint8_t op = in.U8();
            // The top bit picks the connection independently of the id drawn later, so an audio
            // source's id can arrive on the video connection and the reverse.
            RuxMediaConnection* mc = op & 0x80 ? audio : video;
            // The low four bits weight the steps: 5 of 16 values deliver RTP, 2 deliver RTCP, and
            // 13 to 15 fall to the default, which unregisters every source.
            switch (op & 0x0F)
            {
                case 0:
                case 1:
                case 2:
                case 3:
                case 4:
                    DeliverRtp(mc, &in);
                    break;
                case 5:
                case 6:
                    DeliverRtcp(mc, &in);
                    break;
                case 7:
                    Register(&session, op & 0x80 ? RUX_SOURCETYPE_AUDIO : RUX_SOURCETYPE_VIDEO,
                             kPool[in.U8() % std::size(kPool)],
                             op & 0x40 ? -1 : kPool[in.U8() % std::size(kPool)]);
                    break;
                case 8:
                    RuxClientMediaSessionUnregisterRemoteSource(&session,
                                                                kPool[in.U8() % std::size(kPool)]);
                    break;
                case 9:
                    RuxClientMediaSessionSetDecoderCacheSize(&session, in.U8() % 4);
                    break;
                case 10:
                {
                    // The id may belong to no registered source; the result is not read, as only
                    // the call itself is under test.
                    RuxClientReceiverStatistics stats;
                    RuxClientMediaSessionGetReceiverStatistics(
                        &session, kPool[in.U8() % std::size(kPool)], &stats);
                    break;
                }
                case 11:
                    RuxClientMediaSessionReleaseDecoder(&session,
                                                        kPool[in.U8() % std::size(kPool)]);
                    break;
                case 12:
                    RuxClientMediaSessionDecoderControl(&session, kPool[in.U8() % std::size(kPool)],
                                                        in.U32());
                    break;
                default:
                    RuxClientMediaSessionUnregisterAllRemoteSources(&session);
                    break;
            }
        }
        // Cleared before teardown, so a decoder called while the session is destructed no longer
        // draws from the script.
        g_input = nullptr;
        // The session goes before the loop, whose timer manager it was given.
        RuxClientMediaSessionDestruct(&session);
        RuxTimerLoopDestruct(&loop);
    }
    // Checked after the inner scope closes, when the session and everything it was built on are
    // gone; a block still live here was never given back.
    RuxFuzzCheck(allocator.liveBlocks() == 0 && allocator.badFrees() == 0);
    return 0;
}
