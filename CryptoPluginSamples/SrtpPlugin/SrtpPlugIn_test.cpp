/*
 * Drives the plug-in's session slots and policy helper through googletest, checking both results
 * and exact log texts. Most tests build crypto data, hand it to a session pair whose sender takes
 * it as local and whose receiver takes it as remote, then pass packets from one to the other; the
 * helpers return an empty packet on failure. Log captures open just before the step under test, so
 * set-up messages do not count. Live counts of the own cipher and authentication contexts and
 * instrumented allocators show what was left behind. The last group compares output byte for byte
 * with a reference program running stock libsrtp2.
 */
#include "SrtpPlugIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "RuxCryptoTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "SrtpCryptoModules.h"
#include "SrtpPlugInTesting.h"
#include "SrtpTesting.h"

namespace
{
using srtptest::Auth;
using srtptest::Bytes;
using srtptest::CryptoData;
using srtptest::Enc;
using srtptest::Hex;
using srtptest::kAes128;
using srtptest::kAes256;
using srtptest::kSha32;
using srtptest::kSha80;
using srtptest::Session;

// Registered during static initialisation, so it is in place before the tests run; googletest
// takes ownership of the object. The variable exists only to run that call, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new srtptest::SrtpEnvironment);

// The lengths matter as much as the bytes: 16 + 14 = 30 and 32 + 14 = 46 are the two key-and-salt
// lengths the policies ask for. SnoopingAllocator also searches freed memory for kKey16 and kSalt,
// so the memory test has to use exactly these two.
const Bytes kKey16 = Hex("e1f97a0d3e018be0d64fa32c06de4139");
const Bytes kKey32 = Hex("f0f04914b513f2763a1b1fa130f10e2998f6f6e43e4309d1e622a0e332b9f1b6");
const Bytes kSalt = Hex("0ec675ad498afeebb6960b3aabe6");
const Bytes kOtherKey16 = Hex("00112233445566778899aabbccddeeff");

// ---- Texts ----

TEST(SrtpErrorTexts, NumbersMapToTheirTextsAndOthersAreUnknown)
{
    // Samples both ends of the known range and the numbers just outside it: 0 and 24 have their
    // own texts, while 25 and -1 already fall to the unknown one. A negative number must not be
    // used as an index.
    const std::pair<int32_t, const char*> rows[] = {
        {0, "nothing to report"},
        {1, "unspecified failure"},
        {7, "authentication failure"},
        {9, "replay check failed (bad index)"},
        {10, "replay check failed (index too old)"},
        {13, "no appropriate context found"},
        {17, "error in use POSIX signals"},
        {24, "error while using pfkey"},
        {25, "unknown libsrtp error"},
        {26, "unknown libsrtp error"},
        {27, "unknown libsrtp error"},
        {-1, "unknown libsrtp error"},
        {1000, "unknown libsrtp error"},
    };
    for (const auto& [number, text] : rows)
        EXPECT_STREQ(text, SrtpErrorGetString(number)) << number;
}

// ---- Policies from crypto data ----

struct PolicyRow
{
    const char* name;
    // An absent optional means that no description is given, which is different from a description
    // with an absent mode: the first is logged as NULL, the second as an empty part, as in
    // AES//128.
    std::optional<Enc> enc;
    std::optional<Auth> auth;
    bool found;
    int cipherType;
    int cipherKeyLength;  // key and salt
    int tagLength;        // bytes
    srtp_sec_serv_t services;
    // Compared as a whole text, so a change to the wording or to the order of the parts in the log
    // line fails the row.
    const char* warning;  // the WARNING when not found
};

// Calls the mapping helper directly, without a session, so a row shows only whether a suite
// matches. Key length plays no part here: the AES-256 rows carry the 16-byte key and still find
// their policy.
TEST(SrtpPolicy, CryptoDataMapsToSuitesAndTheRestIsRefusedWithAWarning)
{
    // Key lengths are in bytes and include the 14-byte salt, so AES-128 gives 16 + 14 = 30 and
    // AES-256 gives 32 + 14 = 46. Tags are given in bits and come out in bytes: 80 becomes 10 and
    // 32 becomes 4. The null cipher keeps length 30 because the authentication key is still
    // derived from a master key and salt.
    const PolicyRow rows[] = {
        {"aes128/80", kAes128, kSha80, true, SRTP_AES_ICM_128, 30, 10, sec_serv_conf_and_auth, ""},
        {"letter case ignored", Enc{"aes", "cm", 128}, Auth{"sha-1", "hmac", 160, 80}, true,
         SRTP_AES_ICM_128, 30, 10, sec_serv_conf_and_auth, ""},
        {"aes128/32", kAes128, kSha32, true, SRTP_AES_ICM_128, 30, 4, sec_serv_conf_and_auth, ""},
        {"aes256/80", kAes256, kSha80, true, SRTP_AES_ICM_256, 46, 10, sec_serv_conf_and_auth, ""},
        {"aes256/32", kAes256, kSha32, true, SRTP_AES_ICM_256, 46, 4, sec_serv_conf_and_auth, ""},
        {"aes192", Enc{"AES", "CM", 192}, kSha80, false, 0, 0, 0, sec_serv_none,
         "No crypto policy found for crypto data: crypt=AES/CM/192, auth=SHA-1/HMAC/160/80"},
        {"tag 64", kAes128, Auth{"SHA-1", "HMAC", 160, 64}, false, 0, 0, 0, sec_serv_none,
         "No crypto policy found for crypto data: crypt=AES/CM/128, auth=SHA-1/HMAC/160/64"},
        {"mode absent", Enc{"AES", nullptr, 128}, kSha80, false, 0, 0, 0, sec_serv_none,
         "No crypto policy found for crypto data: crypt=AES//128, auth=SHA-1/HMAC/160/80"},
        {"auth key 128", kAes128, Auth{"SHA-1", "HMAC", 128, 80}, false, 0, 0, 0, sec_serv_none,
         "No crypto policy found for crypto data: crypt=AES/CM/128, auth=SHA-1/HMAC/128/80"},
        {"encryption only", kAes128, std::nullopt, true, SRTP_AES_ICM_128, 30, 0, sec_serv_conf,
         ""},
        {"encryption only 256", kAes256, std::nullopt, false, 0, 0, 0, sec_serv_none,
         "No crypto policy found for crypto data: crypt=AES/CM/256, auth=NULL"},
        {"authentication only", std::nullopt, kSha80, true, SRTP_NULL_CIPHER, 30, 10, sec_serv_auth,
         ""},
        {"authentication only, tag 32", std::nullopt, kSha32, false, 0, 0, 0, sec_serv_none,
         "No crypto policy found for crypto data: crypt=NULL, auth=NULL"},
        {"authentication only, MD5", std::nullopt, Auth{"MD5", "HMAC", 160, 80}, false, 0, 0, 0,
         sec_serv_none, "No crypto policy found for crypto data: crypt=NULL, auth=MD5/HMAC/160/80"},
        {"neither", std::nullopt, std::nullopt, false, 0, 0, 0, sec_serv_none,
         "No crypto policy found for crypto data: crypt=NULL, auth=NULL"},
    };
    for (const PolicyRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        CryptoData data(r.enc, r.auth, kKey16, kSalt);
        LogCapture log("warning");
        srtp_crypto_policy_t p = {};
        ASSERT_EQ(r.found, SetCryptoPolicyFromCryptoData(&p, data.E(0), data.A(0)));
        if (!r.found)
        {
            // The first count wants the exact text once, the second wants no other warning beside
            // it. The policy's fields are not looked at after a refusal.
            EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, r.warning));
            EXPECT_EQ(1u, log.CountLevel(RUX_LOG_WARNING));
            continue;
        }
        EXPECT_EQ(0u, log.CountLevel(RUX_LOG_WARNING));
        EXPECT_EQ(r.cipherType, static_cast<int>(p.cipher_type));
        EXPECT_EQ(r.cipherKeyLength, p.cipher_key_len);
        EXPECT_EQ(r.tagLength, p.auth_tag_len);
        EXPECT_EQ(r.services, p.sec_serv);
        // 160 bits of HMAC-SHA1 key are 20 bytes. Without an authentication description the key
        // length is left unchecked.
        if (r.auth)
        {
            EXPECT_EQ(20, p.auth_key_len);
        }
    }
}

// ---- Refusals ----

struct RefusalRow
{
    const char* name;
    // Local side; the remote side is set only when remote is true.
    std::optional<Enc> rtpEnc;
    std::optional<Auth> rtpAuth;
    // RTCP has its own pair of descriptions because the rules differ: encryption without
    // authentication can be accepted for RTP but is refused for RTCP.
    std::optional<Enc> rtcpEnc;
    std::optional<Auth> rtcpAuth;
    Bytes key;
    Bytes salt;
    bool remote;  // the row's data goes to the remote side, after a full local AES-128 set-up
    // Read only when remote is true. The local choice decides whether an encryption-only remote
    // RTP description is accepted, so two rows differ in nothing but localRtpAuth and expect
    // opposite results.
    std::optional<Enc> localRtpEnc;  // the local RTP description then (default AES-128/80)
    std::optional<Auth> localRtpAuth;
    bool accepted;
    const char* error;  // part of the ERROR when refused
};

// A refusal must leave three traces: one matching error, no new cipher context, and key material
// still null on the side that was set. Every row gets a new session, because a side that has been
// set accepts only the same data again.
TEST(SrtpRefusals, WeakOrMalformedCryptoDataIsRefusedBeforeLibsrtp)
{
    // One byte short of the right length, to catch a check that is off by one. The 24-byte key
    // lies between the two accepted lengths and must fit neither AES-128 nor AES-256.
    const Bytes key15(kKey16.begin(), kKey16.end() - 1);
    const Bytes key24 = Hex("000102030405060708090a0b0c0d0e0f1011121314151617");
    const Bytes salt13(kSalt.begin(), kSalt.end() - 1);
    // RTP and RTCP share one master key, which is why AES-256 for RTP with AES-128 for RTCP is
    // refused: the key would have to be 32 and 16 bytes long at once.
    const RefusalRow rows[] = {
        {"local RTCP encryption only",
         kAes128,
         kSha80,
         kAes128,
         std::nullopt,
         kKey16,
         kSalt,
         false,
         {},
         {},
         false,
         "SRTCP without authentication refused in local crypto data"},
        {"remote RTCP encryption only", kAes128, kSha80, kAes128, std::nullopt, kKey16, kSalt, true,
         kAes128, kSha80, false, "SRTCP without authentication refused in remote crypto"},
        {"remote RTP encryption only, local authenticates", kAes128, std::nullopt, kAes128, kSha80,
         kKey16, kSalt, true, kAes128, kSha80, false,
         "SRTP without authentication refused from the peer"},
        {"remote RTP encryption only, local too", kAes128, std::nullopt, kAes128, kSha80, kKey16,
         kSalt, true, kAes128, std::nullopt, true, ""},
        {"local RTP encryption only",
         kAes128,
         std::nullopt,
         kAes128,
         kSha80,
         kKey16,
         kSalt,
         false,
         {},
         {},
         true,
         ""},
        {"15-byte key",
         kAes128,
         kSha80,
         kAes128,
         kSha80,
         key15,
         kSalt,
         false,
         {},
         {},
         false,
         "a 15-byte key and a 14-byte salt do not fit"},
        {"24-byte key",
         kAes128,
         kSha80,
         kAes128,
         kSha80,
         key24,
         kSalt,
         false,
         {},
         {},
         false,
         "a 24-byte key and a 14-byte salt do not fit"},
        {"24-byte key for AES-256",
         kAes256,
         kSha80,
         kAes256,
         kSha80,
         key24,
         kSalt,
         false,
         {},
         {},
         false,
         "a 24-byte key and a 14-byte salt do not fit"},
        {"13-byte salt",
         kAes128,
         kSha80,
         kAes128,
         kSha80,
         kKey16,
         salt13,
         false,
         {},
         {},
         false,
         "a 16-byte key and a 13-byte salt do not fit"},
        {"16-byte key for AES-256",
         kAes256,
         kSha80,
         kAes256,
         kSha80,
         kKey16,
         kSalt,
         false,
         {},
         {},
         false,
         "a 16-byte key and a 14-byte salt do not fit"},
        {"remote 15-byte key", kAes128, kSha80, kAes128, kSha80, key15, kSalt, true, kAes128,
         kSha80, false, "SRTP remote master key refused"},
        {"AES-256 RTP with AES-128 RTCP",
         kAes256,
         kSha80,
         kAes128,
         kSha80,
         kKey32,
         kSalt,
         false,
         {},
         {},
         false,
         "do not fit the crypto suite"},
        {"32-byte key for AES-256",
         kAes256,
         kSha80,
         kAes256,
         kSha80,
         kKey32,
         kSalt,
         false,
         {},
         {},
         true,
         ""},
        {"null cipher, 16-byte key",
         std::nullopt,
         kSha80,
         std::nullopt,
         kSha80,
         kKey16,
         kSalt,
         false,
         {},
         {},
         true,
         ""},
    };
    for (const RefusalRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        Session s;
        ASSERT_NE(nullptr, s.get());
        CryptoData data(r.rtpEnc, r.rtpAuth, r.rtcpEnc, r.rtcpAuth, r.key, r.salt);
        if (r.remote)
        {
            // The local side goes first because the check of a remote encryption-only description
            // looks at it. Its RTCP part is fixed to AES-128 with an 80-bit tag, since an
            // unauthenticated one would make this set-up fail.
            CryptoData local(r.localRtpEnc, r.localRtpAuth, kAes128, kSha80, kKey16, kSalt);
            ASSERT_TRUE(local.SetLocal(s.get()));
        }
        // Taken after the local set-up, whose stream may already hold cipher contexts. The
        // comparison below then covers only what the refused call added.
        const int32_t ciphersBefore = SrtpAesIcmGetLiveCount();
        LogCapture log("error");
        const bool accepted = r.remote ? data.SetRemote(s.get()) : data.SetLocal(s.get());
        EXPECT_EQ(r.accepted, accepted);
        if (r.accepted)
        {
            EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));
            continue;
        }
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, r.error));
        // No stream was added: libsrtp2 allocated no cipher for it.
        EXPECT_EQ(ciphersBefore, SrtpAesIcmGetLiveCount());
        // Null key material marks the side as not set, so the policy beside it must not be relied
        // on after a refusal.
        EXPECT_EQ(nullptr, r.remote ? s.srtp()->remoteKeyMaterial : s.srtp()->localKeyMaterial);
    }
}

// An empty list and a null list are both refused, and neither spoils the session: the same session
// then accepts good data. A refusal must therefore not count as the first setting.
TEST(SrtpRefusals, AnEmptyMasterKeyListIsRefused)
{
    Session s;
    CryptoData data(kAes128, kSha80, kKey16, kSalt);
    RuxSrtpKeys none;
    RuxSrtpKeysConstruct(&none, RuxAllocatorGetDefault());
    EXPECT_FALSE(
        SrtpSessionSetLocalCryptoData(s.get(), &none, data.E(0), data.A(0), data.E(1), data.A(1)));
    EXPECT_FALSE(SrtpSessionSetLocalCryptoData(s.get(), nullptr, data.E(0), data.A(0), data.E(1),
                                               data.A(1)));
    RuxSrtpKeysDestruct(&none);
    EXPECT_TRUE(data.SetLocal(s.get()));
}

// Covers each part that is compared: key, salt, tag length and suite. Data that maps to no policy
// at all is reported as a change too, because the side is already set.
TEST(SrtpCryptoData, TheSameDataAgainIsAcceptedAndAChangeIsRefused)
{
    struct Row
    {
        const char* name;
        std::optional<Enc> enc;
        std::optional<Auth> auth;
        Bytes key;
        Bytes salt;
        bool accepted;
    };
    Bytes otherSalt = kSalt;
    // Flips the lowest bit of the last of the 14 salt bytes, 0xe6 to 0xe7. A comparison that
    // stopped early, or covered only the key, would take the two as equal.
    otherSalt[13] ^= 1;
    const Row rows[] = {
        {"same", kAes128, kSha80, kKey16, kSalt, true},
        {"other key", kAes128, kSha80, kOtherKey16, kSalt, false},
        {"other salt", kAes128, kSha80, kKey16, otherSalt, false},
        {"other tag", kAes128, kSha32, kKey16, kSalt, false},
        {"other suite", kAes256, kSha80, kKey32, kSalt, false},
        {"no policy", Enc{"AES", "CM", 192}, kSha80, kKey16, kSalt, false},
    };
    for (bool remote : {false, true})
    {
        for (const Row& r : rows)
        {
            SCOPED_TRACE(std::string(r.name) + (remote ? " remote" : " local"));
            Session s;
            CryptoData first(kAes128, kSha80, kKey16, kSalt);
            CryptoData second(r.enc, r.auth, r.key, r.salt);
            // Set in both passes, so that the remote pass works on a session with a complete local
            // side, as in the refusal rows.
            ASSERT_TRUE(first.SetLocal(s.get()));
            if (remote)
            {
                ASSERT_TRUE(first.SetRemote(s.get()));
            }
            LogCapture log("error");
            EXPECT_EQ(r.accepted, remote ? second.SetRemote(s.get()) : second.SetLocal(s.get()));
            const char* text = remote ? "SRTP remote crypto data changed mid-session; not supported"
                                      : "SRTP local crypto data changed mid-session; not supported";
            EXPECT_EQ(r.accepted ? 0u : 1u, log.Count(RUX_LOG_ERROR, text));
            // Together with the exact text above, this shows that a change produces one error and
            // no follow-up error, and that repeating the same data produces none.
            EXPECT_EQ(r.accepted ? 0u : 1u, log.CountLevel(RUX_LOG_ERROR));
        }
    }
}

// ---- Traffic ----

// A sender and a receiver session sharing one side's crypto data.
struct Pair
{
    // Traffic runs one way: the sender gets only local data and the receiver only remote data. The
    // result goes into a flag because googletest's fatal assertions cannot be used in a
    // constructor; the caller has to assert it.
    explicit Pair(const CryptoData& data)
    {
        okay = data.SetLocal(sender.get()) && data.SetRemote(receiver.get());
    }
    Session sender;
    Session receiver;
    bool okay = false;
};

// Both directions of the rule are checked: an SRTP replay is logged at debug level and is no
// error, while an SRTCP replay and a failed authentication are errors.
TEST(SrtpTraffic, AReplayedPacketIsANormalErrorAtDebugOnly)
{
    CryptoData data(kAes128, kSha80, kKey16, kSalt);
    Pair p(data);
    ASSERT_TRUE(p.okay);
    const Bytes plain = srtptest::RtpPacket(0x01020304, 10, 50);
    const Bytes wire = p.sender.ProtectRtp(plain);
    // The header is 12 bytes, so 50 bytes of payload make 62 and the 80-bit tag adds 10 for 72 on
    // the wire.
    ASSERT_EQ(plain.size() + 10, wire.size());
    EXPECT_EQ(plain, p.receiver.UnprotectRtp(wire));
    LogCapture log("debug");
    EXPECT_TRUE(p.receiver.UnprotectRtp(wire).empty());
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG,
                            "Normal error decrypting srtp packet: replay check "
                            "failed (bad index) (err #9)"));
    EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));

    // SRTCP failures, a replay included, are all errors.
    const Bytes rtcp = srtptest::RtcpPacket(0x01020304);
    const Bytes rtcpWire = p.sender.ProtectRtcp(rtcp);
    EXPECT_EQ(rtcp, p.receiver.UnprotectRtcp(rtcpWire));
    EXPECT_TRUE(p.receiver.UnprotectRtcp(rtcpWire).empty());
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                            "Error decrypting srtcp packet: replay check failed "
                            "(bad index) (err #9)"));
    // A changed byte fails authentication.
    Bytes tampered = p.sender.ProtectRtp(srtptest::RtpPacket(0x01020304, 11, 50));
    // Byte 20 is the ninth payload byte after the 12-byte header, which the tag covers. The packet
    // has the new sequence number 11, so the replay check lets it through and authentication is
    // what fails.
    tampered[20] ^= 1;
    EXPECT_TRUE(p.receiver.UnprotectRtp(tampered).empty());
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                            "Error decrypting srtp packet: authentication failure (err "
                            "#7)"));
}

// The minimum is the fixed header plus the tag. For RTP that is 12 + 10 = 22 or 12 + 4 = 16, for
// RTCP 8 + 10 = 18. It depends on the negotiated tag, so a 16-byte packet is long enough with one
// suite and too short with the other.
TEST(SrtpTraffic, PacketsShorterThanHeaderAndTagAreRefused)
{
    struct Row
    {
        Auth auth;
        bool rtcp;
        size_t length;
        const char* error;  // null: reaches libsrtp2
    };
    const Row rows[] = {
        {kSha80, false, 21, "Error decrypting srtp packet: too short (21 bytes, min is 22)"},
        {kSha80, false, 22, nullptr},
        {kSha32, false, 15, "Error decrypting srtp packet: too short (15 bytes, min is 16)"},
        {kSha32, false, 16, nullptr},
        {kSha80, true, 17, "Error decrypting srtcp packet: too short (17 bytes, min is 18)"},
        {kSha80, false, 0, "Error decrypting srtp packet: too short (0 bytes, min is 22)"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.length);
        CryptoData data(kAes128, r.auth, kKey16, kSalt);
        Pair p(data);
        ASSERT_TRUE(p.okay);
        Bytes packet = srtptest::RtpPacket(0x01020304, 1, 40);
        // Cuts a 52-byte RTP packet down to the row's length. It serves for the RTCP row as well,
        // because that packet is refused for its length before its contents matter.
        packet.resize(r.length);
        LogCapture log("error");
        EXPECT_TRUE(r.rtcp ? p.receiver.UnprotectRtcp(packet).empty()
                           : p.receiver.UnprotectRtp(packet).empty());
        // One error is expected either way. A packet of exactly the minimum length passes the
        // length check and then fails inside libsrtp2, so only the text tells the two cases apart.
        EXPECT_EQ(1u, log.CountLevel(RUX_LOG_ERROR));
        if (r.error)
            EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, r.error));
        else
            EXPECT_EQ(0u, log.CountContaining(RUX_LOG_ERROR, "too short"));
    }
}

// First the stored window sizes on both sides are checked, then real traffic shows that the
// clamped size is the one in use.
TEST(SrtpTraffic, ReplayWindowsAreDefaultedAndClampedAndApplied)
{
    // Zero stands for no window given and becomes the default 1024, not the lower limit. The
    // others are held within 64 to 32767, with both limits themselves unchanged.
    const std::pair<uint32_t, unsigned long> rows[] = {
        {0, 1024}, {1, 64}, {10, 64}, {64, 64}, {500, 500}, {32767, 32767}, {40000, 32767},
    };
    for (const auto& [given, used] : rows)
    {
        SCOPED_TRACE(given);
        CryptoData data(kAes128, kSha80, kKey16, kSalt, given);
        Pair p(data);
        ASSERT_TRUE(p.okay);
        EXPECT_EQ(used, p.sender.srtp()->localPolicy.window_size);
        EXPECT_EQ(used, p.receiver.srtp()->remotePolicy.window_size);
    }
    // A window of 10 became 64: a packet 100 behind the newest is too old, one 50 behind is not.
    CryptoData data(kAes128, kSha80, kKey16, kSalt, 10);
    Pair p(data);
    // All three are protected in rising order before any is received, so the sender sees ordinary
    // traffic and only the receiver sees them out of order. With 200 as the newest, 100 is outside
    // a window of 64, while 150 is 50 behind and inside it. Under the given window of 10 both
    // would have been refused, so accepting the second proves the clamp.
    const Bytes behind100 = p.sender.ProtectRtp(srtptest::RtpPacket(7, 100, 10));
    const Bytes behind50 = p.sender.ProtectRtp(srtptest::RtpPacket(7, 150, 10));
    const Bytes newest = p.sender.ProtectRtp(srtptest::RtpPacket(7, 200, 10));
    ASSERT_FALSE(p.receiver.UnprotectRtp(newest).empty());
    LogCapture log("error");
    EXPECT_TRUE(p.receiver.UnprotectRtp(behind100).empty());
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                            "Error decrypting srtp packet: replay check failed "
                            "(index too old) (err #10)"));
    EXPECT_FALSE(p.receiver.UnprotectRtp(behind50).empty());
}

// Follows the process-wide counters on a test clock. A packet triggers the line once a full second
// has passed, and that packet is already counted in it.
TEST(SrtpStatistics, OneLineASecondAtMostAndNeverOnTheFirstPacket)
{
    RuxTestClock clock;
    // Earlier tests have added their own packets to the shared counters, so the exact totals below
    // need a reset first.
    SrtpStatsResetForTest();
    CryptoData data(kAes128, kSha80, kKey16, kSalt);
    Pair p(data);
    ASSERT_TRUE(p.okay);
    LogCapture log("info");
    const Bytes rtp = srtptest::RtpPacket(5, 1, 88);  // 100 bytes
    const Bytes wire = p.sender.ProtectRtp(rtp);
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "SRTP:"));
    // One millisecond short of the interval, so the next packet is counted without a line.
    clock.AdvanceMilliseconds(999);
    ASSERT_EQ(rtp, p.receiver.UnprotectRtp(wire));
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "SRTP:"));
    // 999 + 251 = 1250 ms since the first packet, which is the 1.250000000 sec in the line: the
    // real elapsed time is reported, not a rounded second.
    clock.AdvanceMilliseconds(251);
    const Bytes rtcp = srtptest::RtcpPacket(5);  // 32 bytes
    ASSERT_FALSE(p.sender.ProtectRtcp(rtcp).empty());
    // Encoded bytes are counted before protection and decoded bytes as received. The same packet
    // therefore appears as 100 bytes encoded and as 110 decoded, the 10 being its tag.
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "SRTP: 1 RTP packets / 0 RTCP packets (110 RTP bytes / 0 RTCP bytes) "
                            "decoded, 1 RTP packets / 1 RTCP packets (100 RTP bytes / 32 RTCP "
                            "bytes) encoded total; 1 RTP packets / 0 RTCP packets (110 RTP bytes / "
                            "0 RTCP bytes) decoded, 1 RTP packets / 1 RTCP packets (100 RTP bytes "
                            "/ 32 RTCP bytes) encoded in previous 1.250000000 sec."));
    clock.AdvanceMilliseconds(500);
    ASSERT_FALSE(p.sender.ProtectRtp(srtptest::RtpPacket(5, 2, 88)).empty());
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_INFO, "SRTP:"));
    // 500 + 500 ms since the last line makes exactly one second, which is enough. The totals keep
    // growing to 3 RTP packets and 300 bytes, while the second half of the line starts again and
    // holds only the 2 packets and 200 bytes sent since.
    clock.AdvanceMilliseconds(500);
    ASSERT_FALSE(p.sender.ProtectRtp(srtptest::RtpPacket(5, 3, 88)).empty());
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "SRTP: 1 RTP packets / 0 RTCP packets (110 RTP bytes / 0 RTCP bytes) "
                            "decoded, 3 RTP packets / 1 RTCP packets (300 RTP bytes / 32 RTCP "
                            "bytes) encoded total; 0 RTP packets / 0 RTCP packets (0 RTP bytes / "
                            "0 RTCP bytes) decoded, 2 RTP packets / 0 RTCP packets (200 RTP bytes "
                            "/ 0 RTCP bytes) encoded in previous 1.000000000 sec."));
}

TEST(SrtpSources, RemovingASourceWithoutStreamLogsAtInfoOnly)
{
    CryptoData data(kAes128, kSha80, kKey16, kSalt);
    Pair p(data);
    ASSERT_TRUE(p.okay);
    LogCapture log("debug");
    // Adding a local source makes no stream, so removing it before it has sent anything finds
    // none. That is a normal case and must stay below error level.
    EXPECT_TRUE(SrtpSessionAddLocalSource(p.sender.get(), 1234));
    SrtpSessionRemoveLocalSource(p.sender.get(), 1234);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "Error removing local source 1234: no appropriate "
                            "context found (err #13)"));
    // The number is above 2147483647, so it would print as negative if it were formatted as a
    // signed value.
    SrtpSessionRemoveRemoteSource(p.receiver.get(), 4000000000u);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "Error removing remote source 4000000000: no "
                            "appropriate context found (err #13)"));
    EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));
    // A source with a stream goes quietly, and its next packet starts a fresh stream.
    const Bytes wire = p.sender.ProtectRtp(srtptest::RtpPacket(77, 1, 20));
    ASSERT_FALSE(p.receiver.UnprotectRtp(wire).empty());
    const size_t before = log.CountLevel(RUX_LOG_INFO);
    SrtpSessionRemoveLocalSource(p.sender.get(), 77);
    SrtpSessionRemoveRemoteSource(p.receiver.get(), 77);
    EXPECT_EQ(before, log.CountLevel(RUX_LOG_INFO));
    EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));
}

// Live contexts during traffic prove that libsrtp2 really uses the replacement modules, since its
// own would leave these counts at zero. The counts are process-wide, so a context left over from
// an earlier test already fails the first two checks.
TEST(SrtpModules, OwnCipherAndAuthenticationCarryTheTrafficAndGoWithTheSession)
{
    ASSERT_EQ(0, SrtpAesIcmGetLiveCount());
    ASSERT_EQ(0, SrtpHmacSha1GetLiveCount());
    {
        CryptoData data(kAes256, kSha32, kKey32, kSalt);
        Pair p(data);
        ASSERT_TRUE(p.okay);
        const Bytes plain = srtptest::RtpPacket(9, 1, 30);
        const Bytes wire = p.sender.ProtectRtp(plain);
        EXPECT_EQ(plain, p.receiver.UnprotectRtp(wire));
        EXPECT_GT(SrtpAesIcmGetLiveCount(), 0);
        EXPECT_GT(SrtpHmacSha1GetLiveCount(), 0);
        // Destroyed by hand while the pair is still in scope, so the counts are tied to the end of
        // the sessions and not to the end of the block.
        p.sender.Destroy();
        p.receiver.Destroy();
        EXPECT_EQ(0, SrtpAesIcmGetLiveCount());
        EXPECT_EQ(0, SrtpHmacSha1GetLiveCount());
    }
}

// ---- Memory ----

// Records whether any block given back still held the key or the salt.
struct SnoopingAllocator
{
    RuxAllocator allocator;
    int blocksWithKeyMaterial = 0;
    long live = 0;
    SnoopingAllocator()
    {
        // The allocator keeps a pointer back to this object as its state, so the object must stay
        // where it is for as long as the allocator is in use.
        RuxAllocatorConstruct(&allocator, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    static void* Allocate(RuxAllocator* a, size_t size)
    {
        ++static_cast<SnoopingAllocator*>(a->state)->live;
        // malloc(0) may return null, which the caller would take for a failed allocation.
        return std::malloc(size ? size : 1);
    }
    static bool Holds(const uint8_t* block, size_t size, const Bytes& needle)
    {
        if (size < needle.size())
            return false;
        // Tries every offset at which the whole needle still fits. In a 30-byte block of key then
        // salt, the 14-byte salt starts at offset 16, the last one tried since 16 + 14 = 30; with
        // < in place of <= it would be missed.
        for (size_t i = 0; i + needle.size() <= size; ++i)
            if (std::memcmp(block + i, needle.data(), needle.size()) == 0)
                return true;
        return false;
    }
    static void Deallocate(RuxAllocator* a, void* block, size_t size)
    {
        auto* self = static_cast<SnoopingAllocator*>(a->state);
        const auto* bytes = static_cast<const uint8_t*>(block);
        // The scan has to come before free, as the block may not be read afterwards. A block
        // holding both key and salt counts once.
        if (Holds(bytes, size, kKey16) || Holds(bytes, size, kSalt))
            ++self->blocksWithKeyMaterial;
        --self->live;
        std::free(block);
    }
};

// The allocator is declared outside the block that holds the session, so it is still alive when
// the session gives its memory back. Both counts are read after that, when the last block has
// returned.
TEST(SrtpMemory, KeyMaterialIsWipedBeforeItGoesBack)
{
    SnoopingAllocator snoop;
    CryptoData data(kAes128, kSha80, kKey16, kSalt);
    {
        Session s(&snoop.allocator);
        ASSERT_TRUE(data.SetLocal(s.get()));
        ASSERT_TRUE(data.SetRemote(s.get()));
        ASSERT_FALSE(s.ProtectRtp(srtptest::RtpPacket(1, 1, 10)).empty());
    }
    EXPECT_EQ(0, snoop.live);
    EXPECT_EQ(0, snoop.blocksWithKeyMaterial);
}

// Lets the first request fail, then the second, and so on, with a new allocator and session each
// time. Whatever point is hit, all blocks must come back and none may be freed wrongly.
TEST(SrtpMemory, EveryAllocationFailureIsCleanedUp)
{
    CryptoData data(kAes128, kSha80, kKey16, kSalt);
    const Bytes plain = srtptest::RtpPacket(3, 1, 10);
    bool sawFailure = true;
    for (long k = 1; sawFailure && k < 50; ++k)
    {
        SCOPED_TRACE(k);
        RuxTestAllocator allocator;
        allocator.failOnce(k);
        {
            Session s(allocator.get());
            // Construction itself may be what failed, so the session is tested for null first. A
            // failure must show as a null session or a refused set-up; if everything succeeded,
            // the session has to work.
            if (s.get() && data.SetLocal(s.get()) && data.SetRemote(s.get()))
            {
                EXPECT_FALSE(s.ProtectRtp(plain).empty());
            }
            // Fewer than k requests mean that the planned failure was never reached, which ends
            // the sweep. A run of six requests, for example, gives 6 >= 7 at k = 7 and stops. The
            // limit of 50 keeps the loop finite, and the check after it fails if the limit was
            // what ended it.
            sawFailure = static_cast<long>(allocator.sizes().size()) >= k;
        }
        // Checked after the inner block, because the session returns its memory when it is
        // destroyed.
        EXPECT_EQ(0u, allocator.liveBlocks());
        EXPECT_EQ(0u, allocator.badFrees());
    }
    EXPECT_FALSE(sawFailure) << "the sweep did not reach the end of the allocations";
}

// ---- Threads ----

TEST(SrtpThreads, SessionsOnSeveralThreadsShareStatisticsAndModules)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        // The thread number is captured by value because the loop goes on changing it. The failure
        // counter is captured by reference and outlives the threads, which are joined before it is
        // read.
        threads.emplace_back(
            [&failures, t]
            {
                // Odd threads use AES-256 and even ones AES-128, so both key sizes run through the
                // shared modules at the same time.
                CryptoData data(t % 2 ? kAes256 : kAes128, kSha80, t % 2 ? kKey32 : kKey16, kSalt);
                for (int round = 0; round < 5; ++round)
                {
                    // A new pair in each round makes sessions come and go while other threads are
                    // sending. It also lets the sequence numbers start at 1 again without being
                    // taken for replays. In all 4 * 5 * 40 = 800 packets make the round trip.
                    Pair p(data);
                    if (!p.okay)
                        ++failures;
                    for (uint16_t seq = 1; seq <= 40; ++seq)
                    {
                        const Bytes plain = srtptest::RtpPacket(uint32_t(t), seq, 60);
                        if (p.receiver.UnprotectRtp(p.sender.ProtectRtp(plain)) != plain)
                            ++failures;
                    }
                }
            });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, SrtpAesIcmGetLiveCount());
}

// ---- Against stock libsrtp2 ----

struct Suite
{
    const char* name;  // the reference program's suite
    std::optional<Enc> enc;
    Auth auth;
    // Points at one of the constants above, so copies of a Suite stay valid for the whole run.
    const Bytes* key;
};

const Suite kSuites[] = {
    {"aes128-80", kAes128, kSha80, &kKey16},    {"aes128-32", kAes128, kSha32, &kKey16},
    {"aes256-80", kAes256, kSha80, &kKey32},    {"aes256-32", kAes256, kSha32, &kKey32},
    {"null-80", std::nullopt, kSha80, &kKey16},
};

// Found by googletest through the namespace of Suite. Without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Suite& suite, std::ostream* os)
{
    *os << suite.name;
}

// The flag in the parameter selects the AES code: true forces the table version, false leaves the
// selection alone. Both must give the same bytes as stock libsrtp2.
class SrtpInterop : public ::testing::TestWithParam<std::tuple<Suite, bool>>
{
protected:
    void SetUp() override
    {
        if (std::get<1>(GetParam()))
        {
            // A fatal failure in SetUp skips the test body, so the comparison never runs under the
            // wrong AES code.
            ASSERT_EQ(0u, RuxCryptoSelectForTest(0));  // the portable table AES
        }
    }
    // googletest calls this even after a failed SetUp or body, so a forced table AES does not
    // carry over into later tests.
    void TearDown() override { RuxCryptoSelectForTest(RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3); }
};

// The reference program protects the same plain packets and then unprotects ours, in one run.
// Equal output needs equal packet order on both sides, since a sender's state moves on with each
// packet.
TEST_P(SrtpInterop, OutputEqualsStockLibsrtp2AndEachSideReadsTheOther)
{
    const Suite& suite = std::get<0>(GetParam());
    CryptoData data(suite.enc, suite.auth, *suite.key, kSalt);
    Pair ours(data);
    ASSERT_TRUE(ours.okay);

    // The payload sizes cover no data, a single byte, exactly ten 16-byte cipher blocks, and 1188
    // bytes, which is 74 blocks and 4 bytes over. The last packet has another SSRC, so a second
    // stream is made from the same key.
    const std::vector<Bytes> rtp = {
        srtptest::RtpPacket(0x5eed5eed, 1000, 0), srtptest::RtpPacket(0x5eed5eed, 1001, 1),
        srtptest::RtpPacket(0x5eed5eed, 1002, 160), srtptest::RtpPacket(0x0badf00d, 7, 1188)};
    const std::vector<Bytes> rtcp = {srtptest::RtcpPacket(0x5eed5eed),
                                     srtptest::RtcpPacket(0x5eed5eed, 0x77)};
    std::vector<Bytes> ourRtp;
    std::vector<Bytes> ourRtcp;
    // Twelve operations in four groups: protect 4 RTP and 2 RTCP packets, then unprotect our 4 and
    // 2. The result lines are read back in this same order, so a group moved here has to move
    // below as well.
    std::vector<std::string> ops;
    for (const Bytes& p : rtp)
    {
        ourRtp.push_back(ours.sender.ProtectRtp(p));
        ops.push_back("prtp:" + srtptest::ToHex(p));
    }
    for (const Bytes& p : rtcp)
    {
        ourRtcp.push_back(ours.sender.ProtectRtcp(p));
        ops.push_back("prtcp:" + srtptest::ToHex(p));
    }
    for (const Bytes& p : ourRtp) ops.push_back("urtp:" + srtptest::ToHex(p));
    for (const Bytes& p : ourRtcp) ops.push_back("urtcp:" + srtptest::ToHex(p));

    // The key is followed directly by the salt, the same layout the session keeps in its key
    // material.
    Bytes keyAndSalt = *suite.key;
    keyAndSalt.insert(keyAndSalt.end(), kSalt.begin(), kSalt.end());
    const std::vector<std::string> reference = srtptest::RunReference(suite.name, keyAndSalt, ops);
    // Fatal, because the loops below index the result by line number and a short answer would be
    // read past its end.
    ASSERT_EQ(ops.size(), reference.size());
    size_t line = 0;
    for (size_t i = 0; i < rtp.size(); ++i, ++line)
    {
        // Holds even for the null cipher and the empty payload, where the added tag is the only
        // difference.
        EXPECT_NE(rtp[i], ourRtp[i]);
        EXPECT_EQ(reference[line], srtptest::ToHex(ourRtp[i])) << "RTP " << i;
        // The receiver is fed the stock output and not our own. Each packet reaches it once, so
        // the replay check does not interfere.
        EXPECT_EQ(rtp[i], ours.receiver.UnprotectRtp(Hex(reference[line]))) << "RTP " << i;
    }
    for (size_t i = 0; i < rtcp.size(); ++i, ++line)
    {
        EXPECT_EQ(reference[line], srtptest::ToHex(ourRtcp[i])) << "RTCP " << i;
        EXPECT_EQ(rtcp[i], ours.receiver.UnprotectRtcp(Hex(reference[line]))) << "RTCP " << i;
    }
    for (size_t i = 0; i < rtp.size(); ++i, ++line)
        EXPECT_EQ(srtptest::ToHex(rtp[i]), reference[line]) << "stock reads our RTP " << i;
    for (size_t i = 0; i < rtcp.size(); ++i, ++line)
        EXPECT_EQ(srtptest::ToHex(rtcp[i]), reference[line]) << "stock reads our RTCP " << i;
}

// Test names may hold only letters, digits and underscores, so the dash is replaced: aes128-80
// with the flag set becomes aes128_80_TableAes. The ending keeps the two runs of a suite apart, as
// names must be unique.
std::string InteropName(const ::testing::TestParamInfo<std::tuple<Suite, bool>>& info)
{
    std::string name = std::get<0>(info.param).name;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name + (std::get<1>(info.param) ? "_TableAes" : "_SelectedAes");
}

// Five suites with both flag values make ten tests.
INSTANTIATE_TEST_SUITE_P(Suites, SrtpInterop,
                         ::testing::Combine(::testing::ValuesIn(kSuites), ::testing::Bool()),
                         InteropName);
}  // namespace
