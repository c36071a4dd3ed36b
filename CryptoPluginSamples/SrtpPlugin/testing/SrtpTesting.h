/*
 * Drives SRTP sessions from tests with plain byte vectors. A CryptoData turns short descriptions
 * into key and algorithm objects, and its SetLocal and SetRemote hand these to the session that a
 * Session holds. The protect and unprotect methods of Session then pass packets through that
 * session and copy the output into Bytes. RtpPacket and RtcpPacket make predictable input, and
 * RunReference gives the answers of libsrtp2 to compare with. SrtpEnvironment has to be registered
 * with GoogleTest so that the plug-in is initialised before the first test.
 */
#pragma once
// Test helpers of the SRTP plug-in: the module as a GoogleTest environment, crypto data built from
// short descriptions, a factory with one session, and stock libsrtp2 in a child process.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxDataBuffer.h"
#include "RuxTestBytes.h"
#include "RuxTestPath.h"
#include "SrtpPlugIn.h"

namespace srtptest
{
using rux::testbytes::Bytes;
using rux::testbytes::Hex;

class SrtpEnvironment : public ::testing::Environment
{
public:
    // A fatal failure here keeps GoogleTest from running the tests at all.
    void SetUp() override { ASSERT_TRUE(SrtpPlugInInitialize()); }
    void TearDown() override { SrtpPlugInUninitialize(); }
};

struct Enc
{
    const char* method;
    const char* mode;  // null: absent
    // In bits, so 128 stands for a key of 16 bytes.
    uint32_t keyBits;
};

struct Auth
{
    const char* method;
    const char* mode;  // null: absent
    uint32_t keyBits;
    // In bits too: 80 is a tag of 10 bytes, 32 one of 4 bytes, while the HMAC key stays at 160
    // bits in both suites below.
    uint32_t tagBits;
};

inline constexpr Enc kAes128{"AES", "CM", 128};
inline constexpr Enc kAes256{"AES", "CM", 256};
inline constexpr Auth kSha80{"SHA-1", "HMAC", 160, 80};
inline constexpr Auth kSha32{"SHA-1", "HMAC", 160, 32};

// The crypto data of one side: the descriptions of the RTP and RTCP components and one master key.
class CryptoData
{
public:
    // An empty optional leaves that component out, and the session is then given null for it. The
    // allocator serves the keys only; Set builds the algorithm descriptions on the default
    // allocator.
    CryptoData(std::optional<Enc> rtpEnc, std::optional<Auth> rtpAuth, std::optional<Enc> rtcpEnc,
               std::optional<Auth> rtcpAuth, const Bytes& key, const Bytes& salt,
               uint32_t replayWindow = 0, RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxSrtpKeysConstruct(&keys_, allocator);
        RuxMasterKey k;
        // Salt goes before key here, the reverse of this constructor's own parameters; both are
        // byte ranges, so the compiler would not notice a swap.
        RuxMasterKeyConstruct(&k, salt.data(), salt.size(), key.data(), key.size(), allocator);
        RuxMasterKeySetReplayWindowSize(&k, replayWindow);
        RuxSrtpKeysAddMasterKey(&keys_, &k);
        RuxMasterKeyDestruct(&k);
        Set(rtpEnc, &enc_[0], &hasEnc_[0]);
        Set(rtcpEnc, &enc_[1], &hasEnc_[1]);
        Set(rtpAuth, &auth_[0], &hasAuth_[0]);
        Set(rtcpAuth, &auth_[1], &hasAuth_[1]);
    }
    // The same suite on RTP and RTCP.
    CryptoData(std::optional<Enc> enc, std::optional<Auth> auth, const Bytes& key,
               const Bytes& salt, uint32_t replayWindow = 0)
        : CryptoData(enc, auth, enc, auth, key, salt, replayWindow)
    {
    }
    ~CryptoData()
    {
        for (int i = 0; i < 2; ++i)
        {
            // Only what Set constructed may be destructed; the other array elements were never
            // initialised.
            if (hasEnc_[i])
                RuxEncryptionDestruct(&enc_[i]);
            if (hasAuth_[i])
                RuxAuthenticationDestruct(&auth_[i]);
        }
        RuxSrtpKeysDestruct(&keys_);
    }
    // A copy would destruct the same Rux objects a second time.
    CryptoData(const CryptoData&) = delete;
    CryptoData& operator=(const CryptoData&) = delete;

    bool SetLocal(RuxCryptoSession* s) const
    {
        // The order is RTP encryption, RTP authentication, RTCP encryption, RTCP authentication.
        return SrtpSessionSetLocalCryptoData(s, &keys_, E(0), A(0), E(1), A(1));
    }
    bool SetRemote(RuxCryptoSession* s) const
    {
        return SrtpSessionSetRemoteCryptoData(s, &keys_, E(0), A(0), E(1), A(1));
    }
    const RuxSrtpKeys* keys() const { return &keys_; }
    const RuxEncryption* E(int i) const { return hasEnc_[i] ? &enc_[i] : nullptr; }
    const RuxAuthentication* A(int i) const { return hasAuth_[i] ? &auth_[i] : nullptr; }

private:
    static void Set(const std::optional<Enc>& d, RuxEncryption* e, bool* has)
    {
        *has = d.has_value();
        if (!d)
            return;
        RuxEncryptionConstructCStr(e, d->method, RuxAllocatorGetDefault());
        // Without a mode the object keeps what its constructor gave it, which lets a test present
        // a description that names no mode.
        if (d->mode)
            RuxEncryptionSetModeCStr(e, d->mode);
        RuxEncryptionSetKeyLength(e, d->keyBits);
    }
    static void Set(const std::optional<Auth>& d, RuxAuthentication* a, bool* has)
    {
        *has = d.has_value();
        if (!d)
            return;
        RuxAuthenticationConstructCStr(a, d->method, RuxAllocatorGetDefault());
        if (d->mode)
            RuxAuthenticationSetModeCStr(a, d->mode);
        RuxAuthenticationSetKeyLength(a, d->keyBits);
        RuxAuthenticationSetTagLength(a, d->tagBits);
    }

    RuxSrtpKeys keys_;
    // Index 0 is RTP and 1 is RTCP, here and in auth_ and both flag arrays.
    RuxEncryption enc_[2];
    RuxAuthentication auth_[2];
    bool hasEnc_[2] = {};
    bool hasAuth_[2] = {};
};

// A factory on the allocator and one session made through it.
class Session
{
public:
    explicit Session(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        if (!SrtpFactoryConstruct(&factory_, allocator))
            return;
        // Set before the session is made, so the factory is destructed even when no session comes
        // back.
        constructed_ = true;
        session_ = RuxCryptoPlugInCreateSession(SrtpFactoryGetCryptoPlugIn(&factory_));
    }
    ~Session()
    {
        // The session goes first, because destroying it needs the factory's plug-in.
        Destroy();
        if (constructed_)
            SrtpFactoryDestruct(&factory_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Destroy()
    {
        if (session_)
            RuxCryptoPlugInDestroySession(SrtpFactoryGetCryptoPlugIn(&factory_), session_);
        // Makes a second call harmless: a test may destroy the session early and the destructor
        // calls this again.
        session_ = nullptr;
    }
    RuxCryptoSession* get() const { return session_; }
    SrtpSession* srtp() const { return reinterpret_cast<SrtpSession*>(session_); }

    // Empty on failure.
    Bytes ProtectRtp(const Bytes& packet) const
    {
        // The packet goes in as two buffers, cut after the 12 bytes of the fixed RTP header: 52
        // bytes become 12 and 40, while 5 bytes become 5 and 0.
        const size_t split = packet.size() < 12 ? packet.size() : 12;
        RuxTransportBuffer parts[2] = {
            {const_cast<uint8_t*>(packet.data()), split},
            {const_cast<uint8_t*>(packet.data()) + split, packet.size() - split}};
        return Run([&](RuxDataBuffer* out)
                   { return SrtpSessionEncryptRtp(session_, parts, 2, out, Alloc()); });
    }
    Bytes ProtectRtcp(const Bytes& packet) const
    {
        return Run(
            [&](RuxDataBuffer* out) {
                return SrtpSessionEncryptRtcp(session_, packet.data(), packet.size(), out, Alloc());
            });
    }
    Bytes UnprotectRtp(const Bytes& packet) const { return Unprotect(packet, false); }
    Bytes UnprotectRtcp(const Bytes& packet) const { return Unprotect(packet, true); }

private:
    static RuxAllocator* Alloc() { return RuxAllocatorGetDefault(); }
    // Calls f with a fresh output buffer and copies the bytes out before the buffer is destructed.
    // A call that succeeds with no output also gives an empty result, so the two cases look alike
    // to the caller.
    template <typename F>
    static Bytes Run(F f)
    {
        RuxDataBuffer out;
        RuxDataBufferConstruct(&out, 0, Alloc());
        Bytes result;
        if (f(&out))
        {
            const uint8_t* d = RuxDataBufferGetDataConst(&out);
            result.assign(d, d + RuxDataBufferGetLength(&out));
        }
        RuxDataBufferDestruct(&out);
        return result;
    }
    Bytes Unprotect(const Bytes& packet, bool rtcp) const
    {
        RuxDataBuffer in;
        // At least one byte is asked for even when the packet is empty; the length set below is
        // the true one, so the session still sees 0 bytes.
        RuxDataBufferConstruct(&in, packet.size() ? packet.size() : 1, Alloc());
        if (!packet.empty())
            memcpy(RuxDataBufferGetData(&in), packet.data(), packet.size());
        RuxDataBufferSetLength(&in, packet.size());
        // The session works on the copy in this buffer, so the caller's packet stays unchanged and
        // can be presented again, as a replay for instance.
        Bytes result = Run(
            [&](RuxDataBuffer* out)
            {
                return rtcp ? SrtpSessionDecryptRtcp(session_, &in, out, Alloc())
                            : SrtpSessionDecryptRtp(session_, &in, out, Alloc());
            });
        RuxDataBufferDestruct(&in);
        return result;
    }

    SrtpFactory factory_;
    bool constructed_ = false;
    RuxCryptoSession* session_ = nullptr;
};

inline std::string ToHex(const Bytes& b)
{
    std::string s;
    // Two digits and the terminating null; %02x keeps the leading zero, so 0x0a becomes "0a".
    char two[3];
    for (uint8_t v : b)
    {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

inline Bytes RtpPacket(uint32_t ssrc, uint16_t seq, size_t payloadLength, uint8_t fill = 0xab)
{
    // Version 2 without padding, extension or CSRC entries, payload type 96, and a fixed
    // timestamp. Sequence number and SSRC are in network byte order: seq 0x1234 gives 0x12, 0x34.
    Bytes p = {0x80,
               0x60,
               uint8_t(seq >> 8),
               uint8_t(seq),
               0xde,
               0xca,
               0xfb,
               0xad,
               uint8_t(ssrc >> 24),
               uint8_t(ssrc >> 16),
               uint8_t(ssrc >> 8),
               uint8_t(ssrc)};
    // The payload counts up from fill and wraps at 256: from 0xab, the byte at index 85 is 0x00.
    for (size_t i = 0; i < payloadLength; ++i) p.push_back(uint8_t(fill + i));
    return p;
}

// A receiver report with one report block (RFC 3550 section 6.4.2) and some padding bytes.
inline Bytes RtcpPacket(uint32_t ssrc, uint8_t fill = 0x11)
{
    // The length field counts 32-bit words less one: 7 means 8 words, 32 bytes, which are these 8
    // and the 24 added below.
    Bytes p = {
        0x81,         201, 0x00, 0x07, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
        uint8_t(ssrc)};
    for (int i = 0; i < 24; ++i) p.push_back(uint8_t(fill + i));
    return p;
}

// Runs stock libsrtp2 on the operations ("prtp:HEX", ...); answers one line per operation, or
// nothing when the program failed.
inline std::vector<std::string> RunReference(const std::string& suite, const Bytes& keyAndSalt,
                                             const std::vector<std::string>& operations)
{
    // The process id keeps test programs that run at the same time from overwriting each other's
    // output.
    const std::string output =
        ::testing::TempDir() + "srtp_reference_" + std::to_string(::getpid()) + ".txt";
    std::vector<std::string> argv = {RuxTestPath(SRTP_REFERENCE_PROGRAM), suite, ToHex(keyAndSalt)};
    argv.insert(argv.end(), operations.begin(), operations.end());
    if (RunProgram(argv, output) != 0)
        return {};
    std::istringstream lines(ReadFileText(output));
    std::vector<std::string> result;
    // An empty line is kept as an empty string, so answers stay at the index of their operation.
    for (std::string line; std::getline(lines, line);) result.push_back(line);
    std::remove(output.c_str());
    return result;
}
}  // namespace srtptest
