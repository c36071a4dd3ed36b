#include "RuxCsWebProxyNtlm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsWebProxy.h"
#include "RuxCsWebProxyInternal.h"
#include "RuxLogCapture.h"
#include "RuxRandomBytes.h"
#include "RuxTestBytes.h"

using rux::testbytes::Bytes;
using rux::testbytes::Hex;

namespace
{
class String
{
public:
    explicit String(const std::string& text)
    {
        RuxStringConstructCStrLen(&s_, text.data(), text.size(), RuxAllocatorGetDefault());
    }
    ~String() { RuxStringDestruct(&s_); }
    const RuxString* get() const { return &s_; }

private:
    RuxString s_;
};

Bytes Of(const RuxString* s)
{
    const auto* p = reinterpret_cast<const uint8_t*>(RuxStringData(s));
    return Bytes(p, p + RuxStringLength(s));
}

uint32_t U32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A CHALLENGE message: signature, type, target name buffer, flags, server challenge, zeros.
Bytes Challenge(uint32_t flags, const std::string& serverChallenge = "0123456789abcdef",
                uint32_t type = 2, size_t size = 48)
{
    Bytes b(size, 0);
    const char sig[] = "NTLMSSP";
    std::memcpy(b.data(), sig, std::min<size_t>(8, size));
    for (int i = 0; i < 4 && 8 + i < static_cast<int>(size); ++i)
        b[8 + i] = static_cast<uint8_t>(type >> (8 * i));
    if (size >= 24)
        for (int i = 0; i < 4; ++i) b[20 + i] = static_cast<uint8_t>(flags >> (8 * i));
    const Bytes server = Hex(serverChallenge);
    if (size >= 32)
        std::copy(server.begin(), server.end(), b.begin() + 24);
    return b;
}

class RuxCsWebProxyNtlmTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RuxCsWebProxyInitialize()); }
    static void TearDownTestSuite() { RuxCsWebProxyUninitialize(); }
};

// The published NTLMv1 test vectors: password "Password", server challenge
// 0123456789abcdef, client challenge aaaaaaaaaaaaaaaa.
TEST_F(RuxCsWebProxyNtlmTest, PublishedNtlmV1Vectors)
{
    const String password("Password");
    RuxCsWebProxyNtlmChallenge challenge{};
    const Bytes server = Hex("0123456789abcdef");
    std::memcpy(challenge.serverChallenge, server.data(), 8);
    const Bytes client = Hex("aaaaaaaaaaaaaaaa");

    uint8_t ntowf[16];
    ASSERT_TRUE(RuxCsWebProxyNtlmGetNTOWFv1(ntowf, password.get()));
    uint8_t essLm[24], essNt[24], lm[24], nt[24];
    challenge.flags = RUX_CS_WEB_PROXY_NTLM_ESS_FLAG;
    ASSERT_TRUE(RuxCsWebProxyNtlmGetV1ExtendedRespWith(&challenge, password.get(), client.data(),
                                                       essLm, essNt));
    challenge.flags = 0;
    ASSERT_TRUE(RuxCsWebProxyNtlmGetLMV1Resp(&challenge, nullptr, password.get(), lm, nt));

    const struct
    {
        const char* what;
        const uint8_t* got;
        size_t size;
        const char* expected;
    } rows[] = {
        {"NTOWFv1", ntowf, 16, "a4f49c406510bdcab6824ee7c30fd852"},
        {"extended NtChallengeResponse", essNt, 24,
         "7537f803ae367128ca458204bde7caf81e97ed2683267232"},
        {"extended LmChallengeResponse", essLm, 24,
         "aaaaaaaaaaaaaaaa00000000000000000000000000000000"},
        {"NTv1", nt, 24, "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
        {"LMv1", lm, 24, "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Bytes(row.got, row.got + row.size), Hex(row.expected)) << row.what;
}

TEST_F(RuxCsWebProxyNtlmTest, LmV1PasswordLengthAndCase)
{
    RuxCsWebProxyNtlmChallenge challenge{};
    std::memcpy(challenge.serverChallenge, Hex("0123456789abcdef").data(), 8);
    uint8_t lm[24], nt[24], lmUpper[24], ntUpper[24];
    LogCapture log("error");
    EXPECT_FALSE(
        RuxCsWebProxyNtlmGetLMV1Resp(&challenge, nullptr, String("abcdefghijklmno").get(), lm, nt));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "password is over 14 bytes long"), 1u);
    ASSERT_TRUE(
        RuxCsWebProxyNtlmGetLMV1Resp(&challenge, nullptr, String("abcdefghijklmn").get(), lm, nt));
    ASSERT_TRUE(RuxCsWebProxyNtlmGetLMV1Resp(&challenge, nullptr, String("ABCDEFGHIJKLMN").get(),
                                             lmUpper, ntUpper));
    EXPECT_EQ(Bytes(lm, lm + 24), Bytes(lmUpper, lmUpper + 24));
    EXPECT_NE(Bytes(nt, nt + 24), Bytes(ntUpper, ntUpper + 24));
}

TEST_F(RuxCsWebProxyNtlmTest, DesKeysAndWeakFirstKey)
{
    uint8_t key[8];
    // Seven key bytes spread over eight, seven bits each, with odd parity (computed bit by bit by
    // an independent script).
    ASSERT_TRUE(RuxCreateDESKey(Hex("a4f49c406510bd").data(), key));
    EXPECT_EQ(Bytes(key, key + 8), Hex("a47a26890729437a"));
    for (uint8_t b : key) EXPECT_EQ(__builtin_popcount(b) % 2, 1) << int(b);

    LogCapture log("error");
    uint8_t out[24];
    const Bytes zeroKey(21, 0);  // first DES key 0101010101010101: weak
    EXPECT_FALSE(RuxDESLEncrypt(Hex("0123456789abcdef").data(), out, zeroKey.data(), 24));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "lowkey-2 not strong enough"), 1u);
    EXPECT_FALSE(RuxDESLEncrypt(Hex("0123456789abcdef").data(), out, zeroKey.data(), 20));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "invalid arg"), 1u);
}

TEST_F(RuxCsWebProxyNtlmTest, NegotiateIsFixed)
{
    RuxString a, b;
    ASSERT_TRUE(RuxCsWebProxyNtlmConstructNegotiate(&a, RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxCsWebProxyNtlmConstructNegotiate(&b, RuxAllocatorGetDefault()));
    EXPECT_EQ(Of(&a), Hex("4e544c4d53535000 01000000 07820800 0000 0000 20000000 0000 0000 "
                          "20000000"));
    EXPECT_EQ(Of(&a), Of(&b));
    RuxStringDestruct(&a);
    RuxStringDestruct(&b);
    EXPECT_FALSE(RuxCsWebProxyNtlmConstructNegotiate(nullptr, RuxAllocatorGetDefault()));
}

// Each bad challenge is refused with its own error before any response is computed.
TEST_F(RuxCsWebProxyNtlmTest, BadChallengesRefusedFirst)
{
    Bytes wrongSignature = Challenge(0x00088205);
    wrongSignature[3] = 'X';
    const struct
    {
        const char* what;
        Bytes bytes;
        const char* error;
    } rows[] = {
        {"47 bytes", Challenge(0x00088205, "0123456789abcdef", 2, 47),
         "challenge buffer received size: 47, too small"},
        {"wrong signature", wrongSignature, "NTLM signature not found"},
        {"type 3", Challenge(0x00088205, "0123456789abcdef", 3), "invalid msgType 3"},
    };
    for (const auto& row : rows)
    {
        LogCapture log("debug");
        RuxString out;
        const String challenge(std::string(row.bytes.begin(), row.bytes.end()));
        EXPECT_FALSE(RuxCsWebProxyNtlmConstructAuthenticate(
            &out, challenge.get(), String("user").get(), String("Password").get(),
            String("DOM").get(), RuxAllocatorGetDefault()))
            << row.what;
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.error), 1u) << row.what;
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "bytes ntResp"), 0u) << row.what;
    }
}

struct Layout
{
    const char* domain;
    const char* user;
    uint16_t domainLength;
    uint32_t domainOffset;
    uint32_t userOffset;
    uint32_t endOffset;
};

// Domain of 3 and user of 4 characters; an empty domain; and the NtChallengeResponse against the
// client challenge the message carries.
TEST_F(RuxCsWebProxyNtlmTest, AuthenticateLayout)
{
    const Layout rows[] = {
        {"DOM", "user", 6, 112, 118, 126},
        {"", "user", 0, 112, 112, 120},
    };
    const Bytes challengeBytes = Challenge(0x00088205);
    const String challenge(std::string(challengeBytes.begin(), challengeBytes.end()));
    const String password("Password");
    for (const Layout& row : rows)
    {
        RuxString out;
        ASSERT_TRUE(RuxCsWebProxyNtlmConstructAuthenticate(
            &out, challenge.get(), String(row.user).get(), password.get(), String(row.domain).get(),
            RuxAllocatorGetDefault()));
        const Bytes m = Of(&out);
        RuxStringDestruct(&out);
        ASSERT_EQ(m.size(), row.endOffset) << row.domain;
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 8), Bytes({'N', 'T', 'L', 'M', 'S', 'S', 'P', 0}));
        EXPECT_EQ(U32(m, 8), 3u);
        EXPECT_EQ(U32(m, 60), 0x00088205u);
        EXPECT_EQ(U16(m, 12), 24);
        EXPECT_EQ(U32(m, 16), 64u);
        EXPECT_EQ(U16(m, 20), 24);
        EXPECT_EQ(U32(m, 24), 88u);
        EXPECT_EQ(U16(m, 28), row.domainLength);
        EXPECT_EQ(U16(m, 30), row.domainLength);
        EXPECT_EQ(U32(m, 32), row.domainOffset);
        EXPECT_EQ(U16(m, 36), 8);
        EXPECT_EQ(U32(m, 40), row.userOffset);
        EXPECT_EQ(U16(m, 44), 0);
        EXPECT_EQ(U32(m, 48), row.endOffset);
        EXPECT_EQ(U16(m, 52), 0);
        EXPECT_EQ(U32(m, 56), row.endOffset);
        EXPECT_EQ(Bytes(m.begin() + row.userOffset, m.end()), Hex("75 00 73 00 65 00 72 00"));
        // LmChallengeResponse: a fresh client challenge then 16 zero bytes.
        EXPECT_EQ(Bytes(m.begin() + 72, m.begin() + 88), Bytes(16, 0));
        RuxCsWebProxyNtlmChallenge read{};
        ASSERT_TRUE(RuxCsWebProxyNtlmGetChallenge(challengeBytes.data(), 48, &read));
        uint8_t lm[24], nt[24];
        ASSERT_TRUE(RuxCsWebProxyNtlmGetV1ExtendedRespWith(&read, password.get(), &m[64], lm, nt));
        EXPECT_EQ(Bytes(m.begin() + 88, m.begin() + 112), Bytes(nt, nt + 24));
    }
}

TEST_F(RuxCsWebProxyNtlmTest, RefusedAuthenticates)
{
    const Bytes ess = Challenge(0x00088205);
    const Bytes plain = Challenge(0x00008205);
    const struct
    {
        const char* what;
        Bytes challenge;
        std::string user;
        const char* error;
    } rows[] = {
        // Domain and user past the 1088-byte image: refused, never a buffer past the bytes.
        {"image overflow", ess, std::string(600, 'u'), "couldn't add 1200 bytes payload"},
        // Without extended session security only LMv1/NTv1 would be possible: refused.
        {"no extended session security", plain, "user",
         "NTLM challenge without extended session security refused: LMv1 and NTv1 responses are "
         "not sent"},
    };
    for (const auto& row : rows)
    {
        LogCapture log("error");
        RuxString out;
        EXPECT_FALSE(RuxCsWebProxyNtlmConstructAuthenticate(
            &out, String(std::string(row.challenge.begin(), row.challenge.end())).get(),
            String(row.user).get(), String("Password").get(), String("DOM").get(),
            RuxAllocatorGetDefault()))
            << row.what;
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.error), 1u) << row.what;
    }
}

// Without random bytes there is no client challenge, and no AUTHENTICATE.
TEST_F(RuxCsWebProxyNtlmTest, NoRandomBytesNoAuthenticate)
{
    const Bytes challenge = Challenge(0x00088205);
    LogCapture log("error");
    RuxRandomUninitialize();
    RuxString out;
    const bool built = RuxCsWebProxyNtlmConstructAuthenticate(
        &out, String(std::string(challenge.begin(), challenge.end())).get(), String("user").get(),
        String("Password").get(), String("DOM").get(), RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxRandomInitialize());
    EXPECT_FALSE(built);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxRandomGetBytes failed"), 1u);
}

// tshark decodes our AUTHENTICATE inside our CONNECT request.
TEST_F(RuxCsWebProxyNtlmTest, DissectorReadsAuthenticate)
{
    ASSERT_TRUE(HaveProgram("tshark"));
    ASSERT_TRUE(HaveProgram("text2pcap"));
    const Bytes challengeBytes = Challenge(0x00088205);
    RuxString out;
    ASSERT_TRUE(RuxCsWebProxyNtlmConstructAuthenticate(
        &out, String(std::string(challengeBytes.begin(), challengeBytes.end())).get(),
        String("user").get(), String("Password").get(), String("DOM").get(),
        RuxAllocatorGetDefault()));
    const std::vector<uint8_t> message = Of(&out);
    RuxStringDestruct(&out);
    std::string request;
    ASSERT_TRUE(
        RuxCsWebProxyBuildConnectRequest("127.0.0.1:7777", "NTLM", &message, &request, nullptr));
    char dir[] = "/tmp/ruxntlmXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    std::string dump;
    char line[32];
    for (size_t i = 0; i < request.size(); ++i)
    {
        if (i % 16 == 0)
        {
            snprintf(line, sizeof line, "%s%06zx", i ? "\n" : "", i);
            dump += line;
        }
        snprintf(line, sizeof line, " %02x", static_cast<uint8_t>(request[i]));
        dump += line;
    }
    dump += "\n";
    FILE* f = fopen((base + "/request.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(dump.c_str(), f);
    fclose(f);
    ASSERT_EQ(
        RunProgram({"text2pcap", "-T", "40000,3128", base + "/request.txt", base + "/request.pcap"},
                   base + "/text2pcap.log"),
        0);
    const std::string fields = CommandOutput(
        "tshark -r " + base + "/request.pcap -d tcp.port==3128,http -T fields -E separator='|' " +
        "-e ntlmssp.negotiateflags -e ntlmssp.auth.domain -e ntlmssp.auth.username " +
        "-e ntlmssp.string.offset 2>/dev/null");
    EXPECT_EQ(fields, "0x00088205|DOM|user|112,118\n");
    std::system(("rm -rf " + base).c_str());
}
}  // namespace
