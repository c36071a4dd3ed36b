// Two RTP sessions protected by the SRTP plug-in over UDP on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxRtpSession.h"
#include "RuxTestUdpPeer.h"
#include "RuxTransportReceiverTesting.h"
#include "RuxUdpTransport.h"
#include "SrtpPlugIn.h"
#include "SrtpTesting.h"

namespace
{
using srtptest::Bytes;
using srtptest::Hex;

// Runs two RTP sessions over loopback UDP, each with its own master key, and checks SRTP and SRTCP
// on the wire, at the receiver and in the log. The session callbacks record what arrives under a
// mutex, and the test thread blocks in the Wait methods until that record meets a condition. A's
// packets first go to two plain UDP taps, where the test inspects them and relays them unchanged
// to B, while B sends straight to A. Later A is pointed at B directly. Endpoints have to go before
// the transport and the crypto factory they use.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new srtptest::SrtpEnvironment);

// RTCP packet type of a sender report, compared both with the type in the subpacket callback and
// with byte 1 of a decrypted RTCP packet.
constexpr uint32_t kRtcpSr = 200;

// Keys are 16 bytes and salts 14, the sizes AES-CM-128 takes in SRTP. The log scan at the end of
// the test names these four constants, so another secret has to be added there to be covered.
const Bytes kKeyA = Hex("7ba43ec1d2a6f09e88c3b4e5a6170819");
const Bytes kKeyB = Hex("c90de2f17a3b5c4d6e8f9012a3b4c5d6");
const Bytes kSaltA = Hex("5f1e2d3c4b5a69788796a5b4c3d2");
const Bytes kSaltB = Hex("e1d2c3b4a5968778695a4b3c2d1e");

// A local connection with AES-CM-128 and HMAC-SHA1 on both components and one master key.
struct SrtpConnection
{
    RuxConnection c;
    SrtpConnection(const Bytes& key, const Bytes& salt, uint32_t tagBits)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxConnectionConstruct(&c, 1, RuxSourceType{}, 2, allocator);
        for (int32_t type : {0, 1})
        {
            RuxComponent component;
            RuxComponentConstruct(&component, type, nullptr, allocator);
            RuxComponentSetEncryptionCStr(&component, "AES", "CM", 128);
            // 160 is the HMAC key length in bits and tagBits the length of the truncated tag: 80
            // adds 10 bytes to a packet, 32 adds 4.
            RuxComponentSetAuthenticationCStr(&component, "SHA-1", "HMAC", 160, tagBits);
            RuxConnectionAddComponent(&c, &component);
            RuxComponentDestruct(&component);
        }
        RuxSrtpKeys keys;
        RuxSrtpKeysConstruct(&keys, allocator);
        RuxMasterKey k;
        RuxMasterKeyConstruct(&k, salt.data(), salt.size(), key.data(), key.size(), allocator);
        RuxSrtpKeysAddMasterKey(&keys, &k);
        RuxMasterKeyDestruct(&k);
        RuxConnectionSetSrtpKeys(&c, &keys);
        RuxSrtpKeysDestruct(&keys);
    }
    ~SrtpConnection() { RuxConnectionDestruct(&c); }
    SrtpConnection(const SrtpConnection&) = delete;
    SrtpConnection& operator=(const SrtpConnection&) = delete;
};

// Owns a one-entry address list parsed from "ip:port" text, so that the list lives through the
// call it is passed to and is released at scope exit.
struct AddressList
{
    RuxVector_RuxTransportAddress list;
    AddressList(RuxTransport* transport, const std::string& text)
    {
        RuxVector_RuxTransportAddressConstructDefault(&list, RuxAllocatorGetDefault());
        RuxSocketAddress s = Address(text.c_str());
        RuxTransportAddress t;
        RuxTransportAddressConstructFromSocketAddress(&t, transport, &s);
        RuxVector_RuxTransportAddressPushBack(&list, &t);
        RuxTransportAddressDestruct(&t);
    }
    ~AddressList() { RuxVector_RuxTransportAddressDestruct(&list); }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
};

std::string At(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// One RTP session with SRTP and what its callbacks saw.
class Endpoint
{
public:
    // Port 0 lets the system pick a free port, which Port() reads back. Passing this as the media
    // connection is what lets the static callbacks find their Endpoint again.
    Endpoint(RuxTransport* transport, RuxTimerManager* timers, RuxCryptoPlugIn* plugIn,
             const SrtpConnection& connection)
        : transport_(transport)
    {
        RuxRtpSessionCallbacks cb;
        RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, OnSubpacket, nullptr, nullptr, nullptr,
                                        timers, RuxTimeFromMilliseconds(100), 90000, plugIn,
                                        RuxAllocatorGetDefault());
        AddressList rtp(transport, "127.0.0.1:0");
        ok = RuxRtpSessionConstruct(&session, RUX_RTCP_SESSION_AVPF, &cb, 64000, &rtp.list, nullptr,
                                    nullptr, &connection.c, nullptr, this) != nullptr;
    }
    // The session is torn down in the destructor's body, while the mutex, condition variable and
    // vectors its callbacks use still exist. A session whose construction failed is not
    // destructed.
    ~Endpoint()
    {
        if (ok)
            RuxRtpSessionDestruct(&session);
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    uint16_t Port()
    {
        RuxTransportAddress a;
        if (!RuxRtpSessionGetLocalRtpAddress(&session, &a))
            return 0;
        const uint16_t port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&a));
        RuxTransportAddressDestruct(&a);
        return port;
    }
    // remote holds the peer's key and salt, with which incoming packets are decrypted; the
    // session's own sending key was fixed at construction. Both address lists need to outlive the
    // call only.
    bool SetDestinations(uint16_t rtpPort, uint16_t rtcpPort, const SrtpConnection& remote)
    {
        AddressList rtp(transport_, At(rtpPort));
        AddressList rtcp(transport_, At(rtcpPort));
        return RuxRtpSessionSetDestinations(&session, &rtp.list, &rtcp.list, &remote.c, nullptr);
    }
    bool Send(uint32_t ssrc, uint16_t seq, const Bytes& payload)
    {
        RuxRtpHeader header;
        RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
        header.ssrc = ssrc;
        header.sequenceNumber = seq;
        // Steps of 3000 on the 90000 Hz clock are one thirtieth of a second; sequence number 500
        // gives 1500000.
        header.timestamp = seq * 3000u;
        header.payloadType = 96;
        header.receiveTime = RUX_TIME_INFINITE;
        RuxDataBuffer b;
        RuxDataBufferConstruct(&b, payload.size(), RuxAllocatorGetDefault());
        memcpy(RuxDataBufferGetData(&b), payload.data(), payload.size());
        RuxDataBufferSetLength(&b, payload.size());
        const bool sent =
            RuxRtpSessionSendRtp(&session, &header, &b, payload.size(), RUX_TIME_INFINITE);
        RuxDataBufferDestruct(&b);
        RuxRtpHeaderDestruct(&header);
        return sent;
    }
    // The condition is evaluated with the mutex held, so it may read the recorded state directly
    // but must not call SenderReports(), which would lock the same mutex again. It is tested
    // before the deadline, so a condition already met returns true at once; otherwise the wait
    // gives up after about five seconds.
    bool WaitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::unique_lock<std::mutex> l(m_);
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            cv_.wait_for(l, std::chrono::milliseconds(5));
        }
        return true;
    }
    // The payload of the first RTP packet of that sequence number.
    bool WaitPayload(uint16_t seq, Bytes* payload)
    {
        return WaitFor(
            [&]
            {
                // On a timeout *payload keeps its old content, so callers have to check the result
                // before comparing.
                for (const auto& [s, p] : rtp_)
                    if (s == seq)
                    {
                        *payload = p;
                        return true;
                    }
                return false;
            });
    }
    // Counts from the Endpoint's construction, not from this call. To wait for a new report, read
    // SenderReports() first and pass that value plus one.
    bool WaitSenderReports(size_t n)
    {
        return WaitFor([&] { return senderReports_ >= n; });
    }
    size_t SenderReports()
    {
        std::lock_guard<std::mutex> l(m_);
        return senderReports_;
    }

    RuxRtpSession session;
    bool ok = false;

private:
    static Endpoint* Of(RuxRtpSession* s)
    {
        return static_cast<Endpoint*>(RuxRtpSessionGetMediaConnection(s));
    }
    // Copies the payload into the record, so the test thread can read it after the callback has
    // returned.
    static void OnRtp(RuxRtpSession* s, const RuxRtpHeader* h, const RuxDataBuffer* payload, bool,
                      const RuxTransportPacketInfo*)
    {
        Endpoint* e = Of(s);
        const uint8_t* d = RuxDataBufferGetDataConst(payload);
        std::lock_guard<std::mutex> l(e->m_);
        e->rtp_.push_back({h->sequenceNumber, Bytes(d, d + RuxDataBufferGetLength(payload))});
        e->cv_.notify_all();
    }
    static void OnSubpacket(RuxRtpSession* s, const RuxRtcpSubpacket* sp)
    {
        Endpoint* e = Of(s);
        std::lock_guard<std::mutex> l(e->m_);
        if (sp->type == kRtcpSr)
            ++e->senderReports_;
        e->cv_.notify_all();
    }

    RuxTransport* transport_;
    // Guards rtp_ and senderReports_, which the session callbacks write and the test thread reads.
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<uint16_t, Bytes>> rtp_;
    size_t senderReports_ = 0;
};

// Every 4-byte run of the secret, raw and as hex in either case.
bool MentionsSecret(const std::string& line, const Bytes& secret)
{
    // Writing the bound as i + 4 avoids unsigned wraparound for a secret shorter than four bytes,
    // which simply yields no runs. A 14-byte salt gives 11 overlapping runs; the first of kKeyA is
    // sought as four raw bytes, as 7ba43ec1 and as 7BA43EC1.
    for (size_t i = 0; i + 4 <= secret.size(); ++i)
    {
        const Bytes run(secret.begin() + i, secret.begin() + i + 4);
        std::string hex = srtptest::ToHex(run);
        std::string upper = hex;
        for (char& c : upper) c = static_cast<char>(toupper(c));
        const std::string raw(run.begin(), run.end());
        if (line.find(raw) != std::string::npos || line.find(hex) != std::string::npos ||
            line.find(upper) != std::string::npos)
            return true;
    }
    return false;
}

// The parameter is the authentication tag length in bits.
class SrtpRtpSessionTest : public ::testing::TestWithParam<uint32_t>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loop.ok);
        ASSERT_NE(nullptr, SrtpFactoryConstruct(&factory, RuxAllocatorGetDefault()));
        ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        transport = RuxUdpTransportGetTransport(&udp);
    }
    void TearDown() override
    {
        // The transport was built on the loop's engine, and loop is a member destroyed only after
        // TearDown, so this order keeps the engine alive for it.
        RuxUdpTransportDestruct(&udp);
        SrtpFactoryDestruct(&factory);
    }

    TestLoop loop;
    SrtpFactory factory;
    RuxUdpTransport udp;
    RuxTransport* transport = nullptr;
};

TEST_P(SrtpRtpSessionTest, RtpAndRtcpFlowBothWaysProtectedAndNoSecretIsLogged)
{
    const uint32_t tagBits = GetParam();
    const size_t tagBytes = tagBits / 8;
    SrtpConnection connA(kKeyA, kSaltA, tagBits);
    SrtpConnection connB(kKeyB, kSaltB, tagBits);
    // Differs from connA in the key alone, for the refused key change further down.
    SrtpConnection changedA(kKeyB, kSaltA, tagBits);
    // Capturing starts before the endpoints exist, and the inner block destroys them before the
    // messages are scanned, so set-up and teardown logging are covered too.
    LogCapture log("all");
    {
        RuxCryptoPlugIn* plugIn = SrtpFactoryGetCryptoPlugIn(&factory);
        Endpoint a(transport, loop.Timers(), plugIn, connA);
        Endpoint b(transport, loop.Timers(), plugIn, connB);
        ASSERT_TRUE(a.ok && b.ok);
        RuxTestUdpPeer rtpTap;
        RuxTestUdpPeer rtcpTap;

        // A's packets go to the taps first, to see them as they travel.
        ASSERT_TRUE(a.SetDestinations(rtpTap.port(), rtcpTap.port(), connB));
        ASSERT_TRUE(b.SetDestinations(a.Port(), a.Port() + 1, connA));

        const Bytes payload(40, 0x5a);
        ASSERT_TRUE(a.Send(0xa1a1a1a1, 1, payload));
        Bytes wire;
        ASSERT_TRUE(rtpTap.Receive(&wire));
        // A 12-byte RTP header, 40 bytes of payload and the tag: 62 bytes with an 80-bit tag, 56
        // with a 32-bit one. Counter mode adds no padding.
        ASSERT_EQ(12 + payload.size() + tagBytes, wire.size());
        EXPECT_NE(payload, Bytes(wire.begin() + 12, wire.begin() + 12 + payload.size()));
        rtpTap.SendTo(b.Port(), wire);
        Bytes got;
        ASSERT_TRUE(b.WaitPayload(1, &got));
        EXPECT_EQ(payload, got);

        // SRTCP from A: E flag set, readable with A's key, accepted by B. The first report may
        // come before A's first packet and be a receiver report; look until a sender report.
        srtptest::Session reader;
        srtptest::CryptoData dataA(
            srtptest::kAes128, tagBits == 80 ? srtptest::kSha80 : srtptest::kSha32, kKeyA, kSaltA);
        ASSERT_TRUE(dataA.SetRemote(reader.get()));
        bool senderReport = false;
        for (int i = 0; i < 20 && !senderReport; ++i)
        {
            Bytes rtcpWire;
            ASSERT_TRUE(rtcpTap.Receive(&rtcpWire));
            // Eight bytes of clear RTCP header and SSRC, the 4-byte word with E flag and index,
            // then the tag: more than 22 bytes at 80 bits. This also keeps the index computed next
            // within the packet.
            ASSERT_GT(rtcpWire.size(), 8 + 4 + tagBytes);
            EXPECT_EQ(0x80, rtcpWire[rtcpWire.size() - tagBytes - 4] & 0x80);
            const Bytes rtcpPlain = reader.UnprotectRtcp(rtcpWire);
            ASSERT_EQ(rtcpWire.size() - 4 - tagBytes, rtcpPlain.size());
            // The first eight bytes travel unencrypted and would match, so the comparison starts
            // after them.
            EXPECT_NE(Bytes(rtcpPlain.begin() + 8, rtcpPlain.end()),
                      Bytes(rtcpWire.begin() + 8, rtcpWire.begin() + rtcpPlain.size()));
            senderReport = rtcpPlain[1] == kRtcpSr;
            // Receiver reports are relayed as well; B's RTCP port is taken to be its RTP port plus
            // one.
            rtcpTap.SendTo(b.Port() + 1, rtcpWire);
        }
        ASSERT_TRUE(senderReport);
        EXPECT_TRUE(b.WaitSenderReports(1));

        // B to A directly, RTP and RTCP.
        const Bytes reply(17, 0xc3);
        ASSERT_TRUE(b.Send(0xb2b2b2b2, 500, reply));
        ASSERT_TRUE(a.WaitPayload(500, &got));
        EXPECT_EQ(reply, got);
        EXPECT_TRUE(a.WaitSenderReports(1));

        // A refused key change leaves the session as it was; the same data again is accepted.
        EXPECT_FALSE(b.SetDestinations(a.Port(), a.Port() + 1, changedA));
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                                "SRTP remote crypto data changed mid-session; not supported"));
        ASSERT_TRUE(b.SetDestinations(a.Port(), a.Port() + 1, connA));
        ASSERT_TRUE(a.SetDestinations(b.Port(), b.Port() + 1, connB));
        // Reports relayed through the tap are already counted here, so the wait below needs one
        // more, arriving after A was pointed at B.
        const size_t reportsAtB = b.SenderReports();
        ASSERT_TRUE(a.Send(0xa1a1a1a1, 2, payload));
        ASSERT_TRUE(b.WaitPayload(2, &got));
        EXPECT_EQ(payload, got);
        EXPECT_TRUE(b.WaitSenderReports(reportsAtB + 1));
    }
    size_t lines = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
    {
        for (const std::string& line : log.Messages(level, ""))
        {
            ++lines;
            for (const Bytes* secret : {&kKeyA, &kKeyB, &kSaltA, &kSaltB})
                EXPECT_FALSE(MentionsSecret(line, *secret)) << line;
        }
    }
    // Guards against an empty capture, with which the scan above would pass without checking
    // anything.
    EXPECT_GT(lines, 10u);
}

// The suffix yields the test names HmacSha1_80 and HmacSha1_32; GoogleTest requires such suffixes
// to be unique.
INSTANTIATE_TEST_SUITE_P(Tags, SrtpRtpSessionTest, ::testing::Values(80u, 32u),
                         [](const ::testing::TestParamInfo<uint32_t>& info)
                         { return "HmacSha1_" + std::to_string(info.param); });
}  // namespace
