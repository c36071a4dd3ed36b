// Fuzzes the RTCP session with what a peer controls, interleaved with its own life: compound
// datagrams whose subpackets carry framing that the reader accepts (version, type and length are
// made right, the rest comes from the input), RTP from remote sources, local sends, requests for
// feedback, BYEs, member removals and the passing of time, which runs the session's report and
// feedback timers on this thread under a virtual clock. Sources come from a small pool so that
// reports, SDES, BYEs and feedback meet members that exist. Every datagram the session sends must
// read back as a compound packet (else the fuzzer aborts); AddressSanitizer, UBSan and the SDK's
// assertions check the rest, and every session is destroyed again, so leaks show too.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RuxFuzzInput.h"
#include "RuxMallocAllocator.h"
#include "RuxRtcpSession.h"
#include "RuxRtp.h"
#include "RuxTime.h"

namespace
{
constexpr RuxRtpSourceId kLocal[] = {0x11111111, 0x22222222};
constexpr RuxRtpSourceId kPool[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                    0x55555555, 0x66666666, 0x77777777, 0x00000000};

class Input : public RuxFuzzInput
{
public:
    using RuxFuzzInput::RuxFuzzInput;
    RuxRtpSourceId Source() { return kPool[U8() % std::size(kPool)]; }
};

void Put32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// One to four subpackets: types 200-207 (sender and receiver reports, SDES, BYE, APP, transport
// and payload feedback, extended reports), each with its count field, a pool source and a body of
// whole words from the input.
std::vector<uint8_t> Compound(Input* in)
{
    std::vector<uint8_t> datagram;
    const int count = 1 + in->U8() % 4;
    for (int i = 0; i < count; ++i)
    {
        const uint8_t first = in->U8();
        const uint32_t words = in->U8() % 24;
        datagram.push_back(static_cast<uint8_t>(0x80 | (first & 0x1f)));
        datagram.push_back(static_cast<uint8_t>(200 + (first >> 5)));
        datagram.push_back(0);
        datagram.push_back(static_cast<uint8_t>(words + 1));
        Put32(&datagram, in->Source());
        for (uint32_t w = 0; w < words; ++w)
        {
            // Report blocks, SDES chunks and feedback name sources about as often as not.
            const uint8_t kind = in->U8();
            Put32(&datagram, kind & 1 ? kPool[(kind >> 1) % std::size(kPool)] : in->U32());
        }
    }
    return datagram;
}

void Send(RuxRtcpSession* session, const RuxString* packet)
{
    RuxRtcpPacket check;
    RuxRtcpPacketConstruct(&check, RuxRtcpSessionGetAllocator(session));
    if (!RuxRtcpPacketRead(&check, packet))
        std::abort();
    RuxRtcpPacketDestruct(&check);
}

void Subpacket(RuxRtcpSession*, const RuxRtcpSubpacket*) {}
void Removed(RuxRtcpSession*, RuxRtpSourceId) {}

void RunTimers(RuxTimerManager* tm)
{
    while (RuxTimerManagerExecute(tm, 0) <= RuxTimeGetCurrentMonotonicTime())
    {
    }
}

void Step(RuxRtcpSession* s, RuxTimerManager* tm, Input* in)
{
    const uint8_t op = in->U8();
    switch (op % 10)
    {
        case 0:
        case 1:
        {
            const std::vector<uint8_t> bytes = Compound(in);
            RuxDataBuffer datagram;
            RuxDataBufferConstruct(&datagram, bytes.size(), RuxRtcpSessionGetAllocator(s));
            RuxDataBufferWriteBytes(&datagram, bytes.data(), bytes.size());
            RuxRtcpSessionRtcpReceived(s, &datagram);
            RuxDataBufferDestruct(&datagram);
            break;
        }
        case 2:
        case 3:
        {
            RuxRtpHeader header;
            RuxRtpHeaderConstruct(&header, RuxRtcpSessionGetAllocator(s));
            header.ssrc = in->Source();
            header.sequenceNumber = in->U16();
            header.timestamp = in->U32();
            if (op % 10 == 2)
                RuxRtcpSessionRtpReceived(s, &header, nullptr);
            else
                RuxRtcpSessionRtpSent(s, &header, nullptr, in->U8(),
                                      RuxTimeGetCurrentMonotonicTime());
            RuxRtpHeaderDestruct(&header);
            break;
        }
        case 4:
            RuxTimeTestAdvance(RuxTimeFromMilliseconds(uint64_t{in->U8()} * 20));
            RunTimers(tm);
            break;
        case 5:
        {
            const RuxRtpSourceId source = in->Source();
            const uint16_t seq = in->U16();
            switch (op / 10 % 4)
            {
                case 0:
                    RuxRtcpSessionSendNack(s, source, seq);
                    break;
                case 1:
                    RuxRtcpSessionClearNacks(s, source, seq, static_cast<uint16_t>(seq + in->U8()));
                    break;
                case 2:
                    RuxRtcpSessionClearNacksBefore(s, source, seq);
                    break;
                default:
                    RuxRtcpSessionSetNackTrackerSize(s, source, in->U8());
                    break;
            }
            break;
        }
        case 6:
        {
            const RuxRtpSourceId source = in->Source();
            if (op / 10 % 2)
                RuxRtcpSessionSendFir(s, source);
            else
                RuxRtcpSessionClearFir(s, source);
            break;
        }
        case 7:
            if (op / 10 % 2)
                RuxRtcpSessionSendByeForMember(s, in->Source(), "leaving");
            else
                RuxRtcpSessionRemoveRemoteMember(s, in->Source());
            break;
        case 8:
            RuxRtcpSessionSetLocalReceiver(s, in->Source());
            break;
        default:
            RuxRtcpSessionSetSessionBandwidth(s, uint64_t{in->U8()} * 8000);
            break;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = []
    {
        if (!RuxRtpInitialize())
            std::abort();
        RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
        return true;
    }();
    (void)initialised;

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    Input in(data, size);
    RuxTimerManager tm;
    if (!RuxTimerManagerConstruct(&tm, 16, 1, allocator))
        std::abort();
    RuxMutex mutex;
    RuxMutexConstruct(&mutex);
    const RuxRtcpSessionCallbacks callbacks{Send, Subpacket, Removed, Removed};
    const uint32_t profile = in.U8() % 2 ? RUX_RTCP_SESSION_AVPF : RUX_RTCP_SESSION_AVP;
    RuxRtcpSession session;
    if (!RuxRtcpSessionConstruct(&session, profile, 1, &callbacks, &tm, RuxTimeFromSeconds(1),
                                 90000, 1000000, nullptr, &mutex, allocator))
        std::abort();
    for (RuxRtpSourceId source : kLocal)
        RuxRtcpSessionSetLocalMemberSdesItem(&session, source, 1, "me@example.net");
    RuxRtcpSessionStartRtcp(&session);
    for (int steps = 0; !in.Empty() && steps < 256; ++steps) Step(&session, &tm, &in);
    RuxRtcpSessionSendBye(&session, "done");
    RuxRtcpSessionStopRtcp(&session);
    RuxRtcpSessionDestruct(&session);
    RuxMutexDestruct(&mutex);
    RuxTimerManagerDestruct(&tm);
    return 0;
}
