/*
 * Encrypts, authenticates and decrypts RTP and RTCP by driving libsrtp2 behind tables of plug-in
 * and session callbacks. Module initialization fills the tables and swaps libsrtp2's AES and
 * HMAC-SHA1 for own modules, so it must come before a factory is built. The factory makes
 * sessions; a session keeps one libsrtp2 context for sending and one for receiving, and a side has
 * to be given its crypto data before it can handle packets. A packet is copied into the output
 * buffer, transformed there in place and, on success, counted in statistics that the sessions
 * share under one mutex.
 */
#include "SrtpPlugIn.h"

#include <arpa/inet.h>
#include <string.h>

#include "RuxAssert.h"
#include "RuxCrypto.h"
#include "RuxInitTable.h"
#include "RuxMutex.h"
#include "RuxOs.h"
#include "RuxRtp.h"
#include "RuxStdCLib.h"
#include "RuxTime.h"
#include "RuxUtils.h"
#include "SrtpCryptoModules.h"
#include "SrtpPlugInTesting.h"

namespace
{
int32_t g_initCount = 0;
RuxLogCategory g_category = -1;

RuxLogCategory Category()
{
    return g_category;
}

// ---- Error texts: one list, checked against libsrtp2's numbering ----

#define SRTP_PLUGIN_ERRORS(X)                                              \
    X(srtp_err_status_ok, "nothing to report")                             \
    X(srtp_err_status_fail, "unspecified failure")                         \
    X(srtp_err_status_bad_param, "unsupported parameter")                  \
    X(srtp_err_status_alloc_fail, "couldn't allocate memory")              \
    X(srtp_err_status_dealloc_fail, "couldn't deallocate properly")        \
    X(srtp_err_status_init_fail, "couldn't initialize")                    \
    X(srtp_err_status_terminus, "can't process as much data as requested") \
    X(srtp_err_status_auth_fail, "authentication failure")                 \
    X(srtp_err_status_cipher_fail, "cipher failure")                       \
    X(srtp_err_status_replay_fail, "replay check failed (bad index)")      \
    X(srtp_err_status_replay_old, "replay check failed (index too old)")   \
    X(srtp_err_status_algo_fail, "algorithm failed test routine")          \
    X(srtp_err_status_no_such_op, "unsupported operation")                 \
    X(srtp_err_status_no_ctx, "no appropriate context found")              \
    X(srtp_err_status_cant_check, "unable to perform desired validation")  \
    X(srtp_err_status_key_expired, "can't use key any more")               \
    X(srtp_err_status_socket_err, "error in use of socket")                \
    X(srtp_err_status_signal_err, "error in use POSIX signals")            \
    X(srtp_err_status_nonce_bad, "nonce check failed")                     \
    X(srtp_err_status_read_fail, "couldn't read data")                     \
    X(srtp_err_status_write_fail, "couldn't write data")                   \
    X(srtp_err_status_parse_err, "error parsing data")                     \
    X(srtp_err_status_encode_err, "error encoding data")                   \
    X(srtp_err_status_semaphore_err, "error while using semaphores")       \
    X(srtp_err_status_pfkey_err, "error while using pfkey")

struct ErrorText
{
    srtp_err_status_t status;
    const char* text;
};

#define SRTP_PLUGIN_ERROR_ROW(status, text) {status, text},
// The row position is the key: SrtpErrorGetString indexes this array with the status itself, so
// status 7 must find "authentication failure" in row 7. The assertions below stop the build when a
// status is missing or out of place.
constexpr ErrorText kErrorTexts[] = {SRTP_PLUGIN_ERRORS(SRTP_PLUGIN_ERROR_ROW)};
#undef SRTP_PLUGIN_ERROR_ROW

// Row n must hold error n, and the list must end at the last error it names.
constexpr bool ErrorRowsInOrder()
{
    for (size_t i = 0; i < sizeof kErrorTexts / sizeof kErrorTexts[0]; ++i)
        if (static_cast<size_t>(kErrorTexts[i].status) != i)
            return false;
    return true;
}
static_assert(ErrorRowsInOrder(), "error texts out of step with srtp_err_status_t");
static_assert(sizeof kErrorTexts / sizeof kErrorTexts[0] == srtp_err_status_pfkey_err + 1,
              "error texts must cover 0..24");

// ---- Statistics ----

struct Counters
{
    uint64_t decodedRtpPackets;
    uint64_t decodedRtcpPackets;
    // Decoded bytes are counted as received, trailer included, encoded bytes as they were before
    // protection. With an 80-bit tag, a 172-byte RTP packet counts 172 at the sender and 182 at
    // the receiver.
    uint64_t decodedRtpBytes;
    uint64_t decodedRtcpBytes;
    uint64_t encodedRtpPackets;
    uint64_t encodedRtcpPackets;
    uint64_t encodedRtpBytes;
    uint64_t encodedRtcpBytes;
};

struct Stats
{
    // Guards the members below; they belong to the whole process, not to one session.
    RuxPlainMutex mutex;
    Counters total;
    // The totals at the time of the last log line; the difference to total gives the figures for
    // the latest interval.
    Counters atLastLog;
    RuxTime lastLog;  // RUX_TIME_INFINITE: unknown
};

Stats g_stats;

unsigned long U(uint64_t v)
{
    return static_cast<unsigned long>(v);
}

// Called with the statistics mutex held.
void LogSrtpStats()
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // The first packet just starts the clock, as there is no interval to report yet.
    if (g_stats.lastLog == RUX_TIME_INFINITE)
    {
        g_stats.lastLog = now;
        return;
    }
    const RuxTime elapsed = now - g_stats.lastLog;
    // Logs at most once a second, and just when a packet comes in, since no timer drives it.
    // Packets at 0, 0.4 and 1.3 seconds give one line, at the third, with an interval of
    // 1.300000000.
    if (elapsed < RuxTimeFromSeconds(1))
        return;
    const Counters& t = g_stats.total;
    const Counters& l = g_stats.atLastLog;
    RUX_LOG(
        RUX_LOG_INFO, Category(),
        "SRTP: %lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) decoded, "
        "%lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) encoded total; "
        "%lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) decoded, %lu RTP "
        "packets / %lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) encoded in previous "
        "%lld.%09ld sec.",
        U(t.decodedRtpPackets), U(t.decodedRtcpPackets), U(t.decodedRtpBytes),
        U(t.decodedRtcpBytes), U(t.encodedRtpPackets), U(t.encodedRtcpPackets),
        U(t.encodedRtpBytes), U(t.encodedRtcpBytes), U(t.decodedRtpPackets - l.decodedRtpPackets),
        U(t.decodedRtcpPackets - l.decodedRtcpPackets), U(t.decodedRtpBytes - l.decodedRtpBytes),
        U(t.decodedRtcpBytes - l.decodedRtcpBytes), U(t.encodedRtpPackets - l.encodedRtpPackets),
        U(t.encodedRtcpPackets - l.encodedRtcpPackets), U(t.encodedRtpBytes - l.encodedRtpBytes),
        U(t.encodedRtcpBytes - l.encodedRtcpBytes), static_cast<long long>(elapsed / 1000000000),
        static_cast<long>(elapsed % 1000000000));
    g_stats.atLastLog = g_stats.total;
    g_stats.lastLog = now;
}

void CountPacket(uint64_t Counters::*packets, uint64_t Counters::*bytes, size_t length)
{
    // Counting and logging share one lock, so packets and bytes in a log line belong together. The
    // member pointers pick the pair of counters, which lets one function serve the four pairs.
    RuxPlainMutexGuard guard(&g_stats.mutex);
    ++(g_stats.total.*packets);
    g_stats.total.*bytes += length;
    LogSrtpStats();
}

bool SrtpStatsInitialize()
{
    if (!RuxPlainMutexConstruct(&g_stats.mutex))
        return false;
    // Reset here because g_stats is static and would keep old figures over a second
    // initialization.
    g_stats.total = {};
    g_stats.atLastLog = {};
    g_stats.lastLog = RUX_TIME_INFINITE;
    return true;
}

void SrtpStatsUninitialize()
{
    RuxPlainMutexDestruct(&g_stats.mutex);
}

// ---- Operation tables ----

RuxCryptoPlugInOperations g_plugInOperations;
RuxCryptoSessionOperations g_sessionOperations;

// The table needs an entry, but a factory lives in its caller's storage and owns nothing to
// release.
void SrtpFactoryDestructSlot(RuxCryptoPlugIn*) {}

bool RuxSrtpPlugInRegister()
{
    // Factories and sessions are constructed with the addresses of these two tables, so both have
    // to be filled before the first SrtpFactoryConstruct.
    RuxCryptoPlugInOperationsInit(&g_plugInOperations, SrtpFactoryDestructSlot,
                                  SrtpFactoryCreateSession, SrtpFactoryDestroySession);
    RuxCryptoSessionOperationsInit(&g_sessionOperations, SrtpSessionSetLocalCryptoData,
                                   SrtpSessionSetRemoteCryptoData, SrtpSessionAddLocalSource,
                                   SrtpSessionRemoveLocalSource, SrtpSessionRemoveRemoteSource,
                                   SrtpSessionEncryptRtp, SrtpSessionEncryptRtcp,
                                   SrtpSessionDecryptRtp, SrtpSessionDecryptRtcp);
    return true;
}

void RuxSrtpPlugInUnregister()
{
    RuxCryptoSessionOperationsDestruct(&g_sessionOperations);
    RuxCryptoPlugInOperationsDestruct(&g_plugInOperations);
}

// ---- libsrtp2 ----

bool LibSrtpInit()
{
    srtp_err_status_t e = srtp_init();
    if (e != srtp_err_status_ok)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error initializing libsrtp: %s (err #%d)",
                SrtpErrorGetString(e), e);
        return false;
    }
    const char* failure = nullptr;
    // The chain stops at the first failure and keeps its status in e and its format text in
    // failure. AES needs two records because the kernel takes a record just under the id it
    // carries.
    if ((e = srtp_replace_cipher_type(&nabro_aes_icm, SRTP_AES_ICM_128)) != srtp_err_status_ok)
        failure = "Error replacing crypto_kernel AES_ICM with nabro_aes_icm: %s (err #%d)";
    else if ((e = srtp_replace_cipher_type(&nabro_aes_icm_256, SRTP_AES_ICM_256)) !=
             srtp_err_status_ok)
        failure = "Error replacing crypto_kernel AES_ICM_256 with nabro_aes_icm: %s (err #%d)";
    else if ((e = srtp_replace_auth_type(&nabro_hmac_sha1, SRTP_HMAC_SHA1)) != srtp_err_status_ok)
        failure = "Error replacing crypto_kernel HMAC_SHA1 with nabro_hmac_sha1: %s (err #%d)";
    if (!failure)
        return true;
    RUX_LOG(RUX_LOG_ERROR, Category(), failure, SrtpErrorGetString(e), e);
    // srtp_init had succeeded, so its work is undone before this step reports failure; otherwise
    // libsrtp2 would stay half set up with a mixture of modules.
    srtp_shutdown();
    return false;
}

void LibSrtpUninit()
{
    const srtp_err_status_t e = srtp_shutdown();
    if (e != srtp_err_status_ok)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error shutting down libsrtp: %s (err #%d)",
                SrtpErrorGetString(e), e);
}

// A failed registration leaves the category at -1 and the plug-in working.
bool RegisterCategory()
{
    g_category = RuxLogRegisterCategory("SrtpPlugIn", "Plug-in for Secure RTP");
    return true;
}

// Order counts: the category is registered ahead of LibSrtpInit, which logs through it, and the
// statistics mutex exists before a packet can be counted. RegisterCategory has no counterpart to
// undo it.
const RuxInitTable kInitTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxCryptoInitialize, RuxCryptoUninitialize},
    {RuxRtpInitialize, RuxRtpUninitialize},
    {RegisterCategory, nullptr},
    {SrtpStatsInitialize, SrtpStatsUninitialize},
    {RuxSrtpPlugInRegister, RuxSrtpPlugInUnregister},
    {LibSrtpInit, LibSrtpUninit},
};

// ---- Crypto data ----

constexpr size_t kSaltLength = 14;
constexpr uint32_t kDefaultReplayWindow = 1024;
// libsrtp2 takes windows of 64 up to (not including) 0x8000 packets.
constexpr uint32_t kMinReplayWindow = 64;
constexpr uint32_t kMaxReplayWindow = 0x7FFF;

bool Is(const char* text, const char* expected)
{
    // A null text counts as no match, so callers can pass optional fields unchecked. Case is
    // ignored: "aes" matches "AES".
    return text && RuxStrCaseCmp(text, expected) == 0;
}

const char* Text(const char* text)
{
    return text ? text : "";
}

const char* EncryptionMode(const RuxEncryption* e)
{
    return RuxEncryptionGetModeCStr(e);
}

const char* AuthenticationMode(const RuxAuthentication* a)
{
    // The mode is optional. Without it the result is null, which Is takes as a mismatch and Text
    // prints as nothing.
    return a->modePresent ? RuxAuthenticationGetModeCStr(a) : nullptr;
}

bool IsAesCm(const RuxEncryption* e)
{
    return Is(RuxEncryptionGetMethodCStr(e), "AES") && Is(EncryptionMode(e), "CM");
}

bool IsHmacSha1(const RuxAuthentication* a)
{
    // Lengths are in bits here: 160 is the 20-byte key of HMAC-SHA1 in SRTP. Another key length is
    // refused even if method and mode fit.
    return Is(RuxAuthenticationGetMethodCStr(a), "SHA-1") && Is(AuthenticationMode(a), "HMAC") &&
           RuxAuthenticationGetKeyLength(a) == 160;
}

uint32_t ReplayWindow(uint32_t size)
{
    // 0 gives 1024, 10 is raised to 64, 500 stays and 40000 is cut to 32767. Out-of-range sizes
    // are adjusted instead of refused because libsrtp2 would reject the whole stream for them.
    if (size == 0)
        return kDefaultReplayWindow;
    if (size < kMinReplayWindow)
        return kMinReplayWindow;
    return size > kMaxReplayWindow ? kMaxReplayWindow : size;
}

bool SamePolicy(const srtp_crypto_policy_t& a, const srtp_crypto_policy_t& b)
{
    // Suites that differ in nothing but the tag, 10 bytes against 4, must count as a change. Key
    // bytes are compared separately by SameKeyMaterial.
    return a.cipher_type == b.cipher_type && a.cipher_key_len == b.cipher_key_len &&
           a.auth_type == b.auth_type && a.auth_key_len == b.auth_key_len &&
           a.auth_tag_len == b.auth_tag_len && a.sec_serv == b.sec_serv;
}

void FreeKeyMaterial(SrtpSession* s, uint8_t** material, size_t* length)
{
    // A null pointer is fine, so this can run for a side that never got keys.
    if (*material)
    {
        // explicit_bzero, since a plain memset right before the memory is given back may be
        // optimized away and leave the keys behind. The length is still needed for the
        // deallocation, so it is cleared last.
        explicit_bzero(*material, *length);
        RuxAllocatorDeallocate(s->allocator, *material, *length);
    }
    *material = nullptr;
    *length = 0;
}

// The texts and state of one direction.
struct Side
{
    const char* name;  // "local" or "remote"
    bool local;
    // The pointers lead into the SrtpSession itself, so SetCryptoData changes the session through
    // them. A Side is built anew for each call and must not outlive the session.
    srtp_policy_t* policy;
    srtp_t srtp;
    uint8_t** material;
    size_t* materialLength;
    const char* changedText;
    const char* allocationText;
    const char* settingText;
};

Side LocalSide(SrtpSession* s)
{
    return {"local",
            true,
            &s->localPolicy,
            s->sendSession,
            &s->localKeyMaterial,
            &s->localKeyMaterialLength,
            "SRTP local crypto data changed mid-session; not supported",
            "Error allocating key and salt for srtp local crypto data",
            "Error setting srtp local crypto data: %s (err #%d)"};
}

Side RemoteSide(SrtpSession* s)
{
    return {"remote",
            false,
            &s->remotePolicy,
            s->receiveSession,
            &s->remoteKeyMaterial,
            &s->remoteKeyMaterialLength,
            "SRTP remote crypto data changed mid-session; not supported",
            "Error allocating key and salt for srtp remote crypto data",
            "Error setting srtp remote crypto data: %s (err #%d)"};
}

// Both crypto policies of one side, with the refusals that keep protection from being weakened.
bool ComputePolicies(SrtpSession* s, const Side& side, const RuxEncryption* rtpEncryption,
                     const RuxAuthentication* rtpAuthentication,
                     const RuxEncryption* rtcpEncryption,
                     const RuxAuthentication* rtcpAuthentication, srtp_crypto_policy_t* rtp,
                     srtp_crypto_policy_t* rtcp)
{
    // Checked first, because SetCryptoPolicyFromCryptoData alone would accept AES-128 without
    // authentication. RTCP must be authenticated on both sides, whatever the RTP suite is.
    if (rtcpEncryption && !rtcpAuthentication)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "SRTCP without authentication refused in %s crypto data of session %p", side.name,
                static_cast<void*>(s));
        return false;
    }
    if (!SetCryptoPolicyFromCryptoData(rtp, rtpEncryption, rtpAuthentication) ||
        !SetCryptoPolicyFromCryptoData(rtcp, rtcpEncryption, rtcpAuthentication))
        return false;
    // A peer may leave RTP unauthenticated just when the local side is already set and does so
    // too. The order therefore matters: remote data with sec_serv_conf is refused while
    // localKeyMaterial is still null, even if matching local data would follow.
    if (!side.local && rtp->sec_serv == sec_serv_conf &&
        !(s->localKeyMaterial && s->localPolicy.rtp.sec_serv == sec_serv_conf))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "SRTP without authentication refused from the peer of session %p: the local side "
                "authenticates",
                static_cast<void*>(s));
        return false;
    }
    return true;
}

// The first master key, when it fits the suites: a key of the suite's length (16 bytes for
// AES-128 and the null cipher, 32 for AES-256) and a 14-byte salt. libsrtp2 reads the suite's
// length from the key material whatever its size, so nothing else may reach it.
const RuxMasterKey* UsableMasterKey(SrtpSession* s, const Side& side, const RuxSrtpKeys* keys,
                                    const srtp_crypto_policy_t& rtp,
                                    const srtp_crypto_policy_t& rtcp)
{
    if (!keys || RuxSrtpKeysGetCount(keys) == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "No SRTP master key in %s crypto data of session %p",
                side.name, static_cast<void*>(s));
        return nullptr;
    }
    const RuxMasterKey* key = RuxSrtpKeysGetMasterKey(keys, 0);
    const uint64_t keyLength = RuxMasterKeyGetKeyLength(key);
    const uint64_t saltLength = RuxMasterKeyGetSaltLength(key);
    // cipher_key_len counts key and salt together: 30 - 14 wants a 16-byte key, 46 - 14 a 32-byte
    // one.
    const uint64_t wanted = static_cast<uint64_t>(rtp.cipher_key_len) - kSaltLength;
    // One key block feeds RTP and RTCP, so both suites must want the same length; AES-256 for RTP
    // with AES-128 for RTCP is refused.
    if (saltLength != kSaltLength || keyLength != wanted ||
        rtcp.cipher_key_len != rtp.cipher_key_len)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "SRTP %s master key refused in session %p: a %lu-byte key and a %lu-byte salt do "
                "not fit the crypto suite (%lu-byte key, %lu-byte salt)",
                side.name, static_cast<void*>(s), U(keyLength), U(saltLength), U(wanted),
                U(kSaltLength));
        return nullptr;
    }
    return key;
}

bool SameKeyMaterial(const Side& side, const RuxMasterKey* key)
{
    const size_t keyLength = RuxMasterKeyGetKeyLength(key);
    const size_t saltLength = RuxMasterKeyGetSaltLength(key);
    // Checked first so that the comparisons below stay inside the stored block. Its layout is key,
    // then salt, as SetCryptoData wrote it.
    if (*side.materialLength != keyLength + saltLength)
        return false;
    // Both parts are compared before the results are joined, and in constant time, so the duration
    // tells nothing about where stored and offered keys differ.
    const bool sameKey =
        RuxCryptoConstantTimeEqual(*side.material, RuxMasterKeyGetKey(key), keyLength);
    const bool sameSalt = RuxCryptoConstantTimeEqual(*side.material + keyLength,
                                                     RuxMasterKeyGetSalt(key), saltLength);
    return sameKey && sameSalt;
}

bool SetCryptoData(SrtpSession* s, const Side& side, const RuxSrtpKeys* masterKeys,
                   const RuxEncryption* rtpEncryption, const RuxAuthentication* rtpAuthentication,
                   const RuxEncryption* rtcpEncryption, const RuxAuthentication* rtcpAuthentication)
{
    srtp_crypto_policy_t rtp = {};
    srtp_crypto_policy_t rtcp = {};
    // The result is kept instead of returned at once: on a side that already has keys, unusable
    // data must be reported as a change, too.
    const bool computed = ComputePolicies(s, side, rtpEncryption, rtpAuthentication, rtcpEncryption,
                                          rtcpAuthentication, &rtp, &rtcp);
    // Non-null key material marks a side as configured. From then on, the same suites and key
    // succeed without touching the stream, so rollover counter and replay history go on; a
    // different suite or key is refused and the old keys stay in force.
    if (*side.material)
    {
        const RuxMasterKey* key = computed && masterKeys && RuxSrtpKeysGetCount(masterKeys) > 0
                                      ? RuxSrtpKeysGetMasterKey(masterKeys, 0)
                                      : nullptr;
        if (key && SamePolicy(rtp, side.policy->rtp) && SamePolicy(rtcp, side.policy->rtcp) &&
            SameKeyMaterial(side, key))
            return true;
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), side.changedText);
        return false;
    }
    if (!computed)
        return false;
    const RuxMasterKey* key = UsableMasterKey(s, side, masterKeys, rtp, rtcp);
    if (!key)
        return false;

    const size_t keyLength = RuxMasterKeyGetKeyLength(key);
    const size_t length = keyLength + kSaltLength;
    auto* material = static_cast<uint8_t*>(RuxAllocatorAllocate(s->allocator, length));
    if (!material)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), side.allocationText);
        return false;
    }
    // libsrtp2 reads the salt directly behind the key, so both must lie in one block in this
    // order.
    memcpy(material, RuxMasterKeyGetKey(key), keyLength);
    memcpy(material + keyLength, RuxMasterKeyGetSalt(key), kSaltLength);
    *side.material = material;
    *side.materialLength = length;

    srtp_policy_t* policy = side.policy;
    memset(policy, 0, sizeof *policy);
    // A wildcard instead of one SSRC: libsrtp2 makes the stream for a source from this template
    // when its first packet appears. That is why SrtpSessionAddLocalSource has nothing to do.
    policy->ssrc.type = side.local ? ssrc_any_outbound : ssrc_any_inbound;
    policy->rtp = rtp;
    policy->rtcp = rtcp;
    policy->key = material;
    policy->window_size = ReplayWindow(RuxMasterKeyGetReplayWindowSize(key));
    // Lets the sender protect the same sequence number again, as a retransmission needs. On the
    // receive side a repeat stays a replay error.
    policy->allow_repeat_tx = side.local ? 1 : 0;
    policy->next = nullptr;
    const srtp_err_status_t e = srtp_add_stream(side.srtp, policy);
    if (e != srtp_err_status_ok)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), side.settingText, SrtpErrorGetString(e), e);
        // Back to the unconfigured state: null material lets a later call try again, and clearing
        // the policy removes its pointer to the freed block.
        FreeKeyMaterial(s, side.material, side.materialLength);
        memset(policy, 0, sizeof *policy);
        return false;
    }
    return true;
}

void RemoveSource(srtp_t srtp, const char* text, uint32_t ssrc)
{
    // Callers pass the SSRC in host order, while libsrtp2 looks streams up in network order, as
    // the SSRC stands in the packet.
    const srtp_err_status_t e = srtp_remove_stream(srtp, htonl(ssrc));
    if (e == srtp_err_status_ok)
        return;
    // No stream for this SSRC is ordinary: streams come into being with the first packet, so a
    // source that never sent or was never heard has none.
    const uint32_t level = e == srtp_err_status_no_ctx ? RUX_LOG_INFO : RUX_LOG_ERROR;
    RUX_LOG(level, Category(), text, static_cast<unsigned long>(ssrc), SrtpErrorGetString(e), e);
}

SrtpSession* Of(RuxCryptoSession* session)
{
    // Holds as long as base is the first member of SrtpSession, so that both have the same
    // address. The factory casts rely on the same rule.
    return reinterpret_cast<SrtpSession*>(session);
}

// out: an exclusive, empty block of the given capacity.
bool PrepareOut(RuxDataBuffer* out, size_t capacity, RuxAllocator* allocator)
{
    return RuxDataBufferReserveDiscard(out, capacity, allocator);
}
}  // namespace

// ---- Module ----

bool SrtpPlugInInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void SrtpPlugInUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

RuxLogCategory SrtpPlugInGetLogCategory(void)
{
    return g_category;
}

const char* SrtpErrorGetString(int32_t error)
{
    if (error < 0 || static_cast<size_t>(error) >= sizeof kErrorTexts / sizeof kErrorTexts[0])
        return "unknown libsrtp error";
    return kErrorTexts[error].text;
}

bool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t* policy, const RuxEncryption* encryption,
                                   const RuxAuthentication* authentication)
{
    // A null pointer means that the service is not wanted, which leaves both, encryption alone or
    // authentication alone; neither is refused. The policy is written just when a suite matches;
    // on false it keeps what it held.
    if (encryption && authentication)
    {
        const uint32_t keyBits = RuxEncryptionGetKeyLength(encryption);
        const uint32_t tagBits = RuxAuthenticationGetTagLength(authentication);
        bool found = IsAesCm(encryption) && IsHmacSha1(authentication);
        // Key and tag lengths come in bits, the policy holds bytes: AES/CM/128 with
        // SHA-1/HMAC/160/80 gives a cipher_key_len of 30 and a tag of 10.
        if (found && keyBits == 128 && tagBits == 80)
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(policy);
        else if (found && keyBits == 128 && tagBits == 32)
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(policy);
        else if (found && keyBits == 256 && tagBits == 80)
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(policy);
        else if (found && keyBits == 256 && tagBits == 32)
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(policy);
        else
            found = false;
        if (!found)
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=%s/%s/%u/%u",
                    Text(RuxEncryptionGetMethodCStr(encryption)), Text(EncryptionMode(encryption)),
                    keyBits, Text(RuxAuthenticationGetMethodCStr(authentication)),
                    Text(AuthenticationMode(authentication)),
                    RuxAuthenticationGetKeyLength(authentication), tagBits);
        return found;
    }
    if (encryption)
    {
        // Encryption alone exists here for AES-128 and sets sec_serv_conf, the value
        // ComputePolicies looks for when it judges the peer's data.
        if (IsAesCm(encryption) && RuxEncryptionGetKeyLength(encryption) == 128)
        {
            srtp_crypto_policy_set_aes_cm_128_null_auth(policy);
            return true;
        }
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=NULL",
                Text(RuxEncryptionGetMethodCStr(encryption)), Text(EncryptionMode(encryption)),
                RuxEncryptionGetKeyLength(encryption));
        return false;
    }
    if (authentication)
    {
        if (!IsHmacSha1(authentication))
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "No crypto policy found for crypto data: crypt=NULL, auth=%s/%s/%u/%u",
                    Text(RuxAuthenticationGetMethodCStr(authentication)),
                    Text(AuthenticationMode(authentication)),
                    RuxAuthenticationGetKeyLength(authentication),
                    RuxAuthenticationGetTagLength(authentication));
            return false;
        }
        if (RuxAuthenticationGetTagLength(authentication) == 80)
        {
            // The null cipher still gets a cipher_key_len of 30 from libsrtp2, so authentication
            // alone needs a 16-byte master key and a salt, too.
            srtp_crypto_policy_set_null_cipher_hmac_sha1_80(policy);
            return true;
        }
    }
    RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                 "No crypto policy found for crypto data: crypt=NULL, auth=NULL");
    return false;
}

// ---- Factory ----

SrtpFactory* SrtpFactoryConstruct(SrtpFactory* factory, RuxAllocator* allocator)
{
    // g_plugInOperations holds nothing usable before initialization, so a factory can't be made
    // without it.
    if (!factory || !allocator || g_initCount == 0)
        return nullptr;
    RuxCryptoPlugInConstruct(&factory->base, &g_plugInOperations);
    factory->allocator = allocator;
    return factory;
}

RuxCryptoPlugIn* SrtpFactoryGetCryptoPlugIn(SrtpFactory* factory)
{
    return &factory->base;
}

void SrtpFactoryDestruct(SrtpFactory* factory)
{
    RuxCryptoPlugInDestruct(&factory->base);
}

RuxCryptoSession* SrtpFactoryCreateSession(RuxCryptoPlugIn* plugIn)
{
    auto* factory = reinterpret_cast<SrtpFactory*>(plugIn);
    void* block = RuxAllocatorAllocate(factory->allocator, sizeof(SrtpSession));
    if (!block)
        return nullptr;
    auto* session = static_cast<SrtpSession*>(block);
    // A failed construction has released its own libsrtp2 contexts, so just the block remains to
    // be freed.
    if (!SrtpSessionConstruct(session, factory, factory->allocator))
    {
        RuxAllocatorDeallocate(factory->allocator, block, sizeof(SrtpSession));
        return nullptr;
    }
    return &session->base;
}

void SrtpFactoryDestroySession(RuxCryptoPlugIn* plugIn, RuxCryptoSession* session)
{
    auto* factory = reinterpret_cast<SrtpFactory*>(plugIn);
    // The session is torn down before its block goes back with the size it was allocated with. The
    // allocator comes from the factory, which therefore has to outlive its sessions.
    SrtpSessionDestruct(Of(session));
    RuxAllocatorDeallocate(factory->allocator, session, sizeof(SrtpSession));
}

// ---- Session ----

SrtpSession* SrtpSessionConstruct(SrtpSession* session, SrtpFactory* factory,
                                  RuxAllocator* allocator)
{
    // Zeroed memory is a valid unconfigured state: null key material tells SetCryptoData that a
    // side has no keys, and a zero policy has tag length 0.
    memset(session, 0, sizeof *session);
    RuxCryptoSessionConstruct(&session->base, &g_sessionOperations);
    session->factory = factory;
    session->allocator = allocator;
    srtp_err_status_t e = srtp_create(&session->sendSession, nullptr);
    if (e != srtp_err_status_ok)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error creating srtp tx session: %s (err #%d)",
                SrtpErrorGetString(e), e);
        return nullptr;
    }
    e = srtp_create(&session->receiveSession, nullptr);
    if (e != srtp_err_status_ok)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error creating srtp rx session: %s (err #%d)",
                SrtpErrorGetString(e), e);
        // The caller frees the block without calling SrtpSessionDestruct, so the send context has
        // to go here.
        srtp_dealloc(session->sendSession);
        return nullptr;
    }
    return session;
}

void SrtpSessionDestruct(SrtpSession* session)
{
    srtp_dealloc(session->receiveSession);
    srtp_dealloc(session->sendSession);
    session->receiveSession = nullptr;
    session->sendSession = nullptr;
    FreeKeyMaterial(session, &session->localKeyMaterial, &session->localKeyMaterialLength);
    FreeKeyMaterial(session, &session->remoteKeyMaterial, &session->remoteKeyMaterialLength);
    RuxCryptoSessionDestruct(&session->base);
}

bool SrtpSessionSetLocalCryptoData(RuxCryptoSession* session, const RuxSrtpKeys* masterKeys,
                                   const RuxEncryption* rtpEncryption,
                                   const RuxAuthentication* rtpAuthentication,
                                   const RuxEncryption* rtcpEncryption,
                                   const RuxAuthentication* rtcpAuthentication)
{
    SrtpSession* s = Of(session);
    return SetCryptoData(s, LocalSide(s), masterKeys, rtpEncryption, rtpAuthentication,
                         rtcpEncryption, rtcpAuthentication);
}

bool SrtpSessionSetRemoteCryptoData(RuxCryptoSession* session, const RuxSrtpKeys* masterKeys,
                                    const RuxEncryption* rtpEncryption,
                                    const RuxAuthentication* rtpAuthentication,
                                    const RuxEncryption* rtcpEncryption,
                                    const RuxAuthentication* rtcpAuthentication)
{
    SrtpSession* s = Of(session);
    return SetCryptoData(s, RemoteSide(s), masterKeys, rtpEncryption, rtpAuthentication,
                         rtcpEncryption, rtcpAuthentication);
}

bool SrtpSessionAddLocalSource(RuxCryptoSession*, uint32_t)
{
    return true;
}

void SrtpSessionRemoveLocalSource(RuxCryptoSession* session, uint32_t ssrc)
{
    RemoveSource(Of(session)->sendSession, "Error removing local source %lu: %s (err #%d)", ssrc);
}

void SrtpSessionRemoveRemoteSource(RuxCryptoSession* session, uint32_t ssrc)
{
    RemoveSource(Of(session)->receiveSession, "Error removing remote source %lu: %s (err #%d)",
                 ssrc);
}

bool SrtpSessionEncryptRtp(RuxCryptoSession* session, const RuxTransportBuffer* buffers,
                           size_t count, RuxDataBuffer* out, RuxAllocator* allocator)
{
    SrtpSession* s = Of(session);
    size_t plainLength = 0;
    for (size_t i = 0; i < count; ++i) plainLength += buffers[i].length;
    RuxDataBuffer* cryptoText = out;
    // libsrtp2 takes the length as an int, so packet and trailer together must fit in INT32_MAX.
    // The room for the trailer is reserved up front because srtp_protect appends the tag in place
    // and isn't told the capacity.
    if (plainLength > INT32_MAX - SRTP_MAX_TRAILER_LEN ||
        !PrepareOut(cryptoText, plainLength + SRTP_MAX_TRAILER_LEN, allocator))
        return false;
    uint8_t* data = RuxDataBufferGetData(cryptoText);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i)
    {
        // An empty piece may come with a null pointer, which memcpy must not get even for zero
        // bytes.
        if (buffers[i].length)
            memcpy(data + at, buffers[i].data, buffers[i].length);
        at += buffers[i].length;
    }
    int len = static_cast<int>(plainLength);
    // len goes in as the plain length and comes back with the tag added: 172 becomes 182 with an
    // 80-bit tag.
    const srtp_err_status_t e = srtp_protect(s->sendSession, data, &len);
    if (e != srtp_err_status_ok)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error encrypting srtp packet: %s (err #%d)",
                SrtpErrorGetString(e), e);
        return false;
    }
    RUX_ASSERT(static_cast<size_t>(len) <= RuxDataBufferGetCapacity(cryptoText));
    RuxDataBufferSetLength(cryptoText, static_cast<size_t>(len));
    CountPacket(&Counters::encodedRtpPackets, &Counters::encodedRtpBytes, plainLength);
    return true;
}

bool SrtpSessionEncryptRtcp(RuxCryptoSession* session, const void* data, size_t length,
                            RuxDataBuffer* out, RuxAllocator* allocator)
{
    SrtpSession* s = Of(session);
    // SRTCP adds the E flag and index (4 bytes) before the tag.
    constexpr size_t kTrailer = SRTP_MAX_TRAILER_LEN + 4;
    RuxDataBuffer* cryptoText = out;
    if (length > INT32_MAX - kTrailer || !PrepareOut(cryptoText, length + kTrailer, allocator))
        return false;
    uint8_t* bytes = RuxDataBufferGetData(cryptoText);
    if (length)
        memcpy(bytes, data, length);
    int len = static_cast<int>(length);
    // A 28-byte report grows to 42 bytes with an 80-bit tag: 4 for flag and index, 10 for the tag.
    const srtp_err_status_t e = srtp_protect_rtcp(s->sendSession, bytes, &len);
    if (e != srtp_err_status_ok)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error encrypting srtcp packet: %s (err #%d)",
                SrtpErrorGetString(e), e);
        return false;
    }
    RUX_ASSERT(static_cast<size_t>(len) <= RuxDataBufferGetCapacity(cryptoText));
    RuxDataBufferSetLength(cryptoText, static_cast<size_t>(len));
    CountPacket(&Counters::encodedRtcpPackets, &Counters::encodedRtcpBytes, length);
    return true;
}

namespace
{
// What tells the two receive paths apart; everything else they share.
struct UnprotectKind
{
    const char* name;  // in the log texts: "srtp" or "srtcp"
    unsigned headerSize;
    srtp_crypto_policy_t srtp_policy_t::*policy;
    srtp_err_status_t (*unprotect)(srtp_t, void*, int*);
    bool replayIsNormal;  // a replayed RTP packet (a network duplicate) is not worth an ERROR
    uint64_t Counters::*packets;
    uint64_t Counters::*bytes;
};

constexpr UnprotectKind kUnprotectRtp = {.name = "srtp",
                                         .headerSize = 12,
                                         .policy = &srtp_policy_t::rtp,
                                         .unprotect = srtp_unprotect,
                                         .replayIsNormal = true,
                                         .packets = &Counters::decodedRtpPackets,
                                         .bytes = &Counters::decodedRtpBytes};
// Eight bytes are the RTCP header with the sender's SSRC, the part that stays unencrypted.
constexpr UnprotectKind kUnprotectRtcp = {.name = "srtcp",
                                          .headerSize = 8,
                                          .policy = &srtp_policy_t::rtcp,
                                          .unprotect = srtp_unprotect_rtcp,
                                          .replayIsNormal = false,
                                          .packets = &Counters::decodedRtcpPackets,
                                          .bytes = &Counters::decodedRtcpBytes};

bool Unprotect(const UnprotectKind& kind, RuxCryptoSession* session, const RuxDataBuffer* in,
               RuxDataBuffer* out, RuxAllocator* allocator)
{
    SrtpSession* s = Of(session);
    const size_t received = RuxDataBufferGetLength(in);
    // With an 80-bit tag the minimum is 12 + 10 = 22 bytes for RTP and 8 + 10 = 18 for RTCP.
    // Before remote crypto data is set the tag length is 0, so the header alone passes here and
    // libsrtp2 then finds no stream.
    const unsigned minimum =
        kind.headerSize + static_cast<unsigned>((s->remotePolicy.*kind.policy).auth_tag_len);
    if (received < minimum)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Error decrypting %s packet: too short (%lu bytes, min is %u)", kind.name,
                U(received), minimum);
        return false;
    }
    RuxDataBuffer* plainText = out;
    // Unprotecting doesn't lengthen a packet, so the received length is room enough.
    if (received > INT32_MAX || !PrepareOut(plainText, received, allocator))
        return false;
    uint8_t* data = RuxDataBufferGetData(plainText);
    // libsrtp2 works in place; the copy keeps the caller's input as it arrived.
    memcpy(data, RuxDataBufferGetDataConst(in), received);
    int len = static_cast<int>(received);
    const srtp_err_status_t e = kind.unprotect(s->receiveSession, data, &len);
    if (e != srtp_err_status_ok)
    {
        // An index already seen is logged quietly for RTP. One too old for the window
        // (srtp_err_status_replay_old) still counts as an error, as does a replay of RTCP.
        if (kind.replayIsNormal && e == srtp_err_status_replay_fail)
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Normal error decrypting %s packet: %s (err #%d)",
                    kind.name, SrtpErrorGetString(e), e);
        else
            RUX_LOG(RUX_LOG_ERROR, Category(), "Error decrypting %s packet: %s (err #%d)",
                    kind.name, SrtpErrorGetString(e), e);
        return false;
    }
    RUX_ASSERT(static_cast<size_t>(len) <= RuxDataBufferGetCapacity(plainText));
    RuxDataBufferSetLength(plainText, static_cast<size_t>(len));
    CountPacket(kind.packets, kind.bytes, received);
    return true;
}
}  // namespace

bool SrtpSessionDecryptRtp(RuxCryptoSession* session, const RuxDataBuffer* in, RuxDataBuffer* out,
                           RuxAllocator* allocator)
{
    return Unprotect(kUnprotectRtp, session, in, out, allocator);
}

bool SrtpSessionDecryptRtcp(RuxCryptoSession* session, const RuxDataBuffer* in, RuxDataBuffer* out,
                            RuxAllocator* allocator)
{
    return Unprotect(kUnprotectRtcp, session, in, out, allocator);
}

// ---- Test hooks ----

void SrtpStatsResetForTest(void)
{
    // Needs the mutex that SrtpStatsInitialize constructs, so it works just between initialization
    // and uninitialization.
    RuxPlainMutexGuard guard(&g_stats.mutex);
    g_stats.total = {};
    g_stats.atLastLog = {};
    // Makes the next packet start the clock again instead of logging an interval that began before
    // the reset.
    g_stats.lastLog = RUX_TIME_INFINITE;
}
