#pragma once
// The SRTP crypto plug-in: protects an RTP session's packets (RFC 3711 SRTP and SRTCP) through
// libsrtp2, whose AES-ICM and HMAC-SHA1 modules are replaced at initialisation by modules built on
// the SDK's own AES and HMAC-SHA1.
//
// SrtpFactory is the RuxCryptoPlugIn the application hands to its RTP sessions; each started RTP
// session makes one SrtpSession through it, with one libsrtp2 session for sending (any outbound
// SSRC) and one for receiving (any inbound SSRC).
//
// Crypto data accepted (method and mode texts compared ignoring case):
//   - RTP: AES/CM 128 or 256 bits with SHA-1/HMAC/160 and an 80- or 32-bit tag; AES/CM 128 alone;
//     SHA-1/HMAC/160/80 alone (null cipher). A remote encryption-only description is taken only
//     when the local one is encryption-only too.
//   - RTCP: the same, except that encryption without authentication is refused (SRTCP is always
//     authenticated).
//   - Only the first master key is used: a 16-byte key (AES-128 and the null cipher) or a 32-byte
//     key (AES-256), and a 14-byte salt. Anything else is refused before libsrtp2 sees it.
//   - The replay window is the master key's, 1024 when it has none, kept within 64..32767.
// Key material is wiped before its memory goes back, and no key or salt byte is logged.
//
// Ownership: the factory lives in the caller's storage and must outlive its sessions; sessions
// and key material come from the factory's allocator; the own cipher and authentication contexts
// from the SDK's default allocator.
//
// Threads: an SrtpSession is used only under its RTP session's lock. Sessions of different RTP
// sessions may run on different threads at once: the statistics are process-wide under their own
// mutex, and libsrtp2's module registry changes only during (reference-counted) initialisation,
// which runs on one thread at a time.
//
// Log category "SrtpPlugIn".

#include <srtp2/srtp.h>

#include "RuxConnection.h"
#include "RuxCryptoPlugIn.h"
#include "RuxLog.h"

// ---- Module ----
// Utils, Os, Crypto and RTP, the log category, the statistics, the operation tables, then
// libsrtp2 with the own modules in place (libsrtp2 runs each one's self tests first). False, with
// an ERROR, when libsrtp2 or a replacement fails.
bool SrtpPlugInInitialize(void);
void SrtpPlugInUninitialize(void);
// -1 before initialisation (or when registration failed).
RuxLogCategory SrtpPlugInGetLogCategory(void);

// ---- Factory ----
struct SrtpFactory
{
    RuxCryptoPlugIn base;  // first: the factory is its own plug-in
    RuxAllocator* allocator;
};

// Null when the module is not initialised or allocator is null.
SrtpFactory* SrtpFactoryConstruct(SrtpFactory* factory, RuxAllocator* allocator);
RuxCryptoPlugIn* SrtpFactoryGetCryptoPlugIn(SrtpFactory* factory);
void SrtpFactoryDestruct(SrtpFactory* factory);
// The plug-in's create- and destroy-session slots.
RuxCryptoSession* SrtpFactoryCreateSession(RuxCryptoPlugIn* plugIn);
void SrtpFactoryDestroySession(RuxCryptoPlugIn* plugIn, RuxCryptoSession* session);

// ---- Session ----
struct SrtpSession
{
    RuxCryptoSession base;  // first
    SrtpFactory* factory;
    srtp_policy_t localPolicy;  // valid once localKeyMaterial is set
    srtp_policy_t remotePolicy;
    srtp_t sendSession;
    srtp_t receiveSession;
    uint8_t* localKeyMaterial;  // key then salt, owned
    size_t localKeyMaterialLength;
    uint8_t* remoteKeyMaterial;
    size_t remoteKeyMaterialLength;
    RuxAllocator* allocator;
};

// Both libsrtp2 sessions made without streams; null (logged) on failure.
SrtpSession* SrtpSessionConstruct(SrtpSession* session, SrtpFactory* factory,
                                  RuxAllocator* allocator);
void SrtpSessionDestruct(SrtpSession* session);

// The crypto session slots (see RuxCryptoPlugIn.h). Setting crypto data a second time is accepted
// only when it equals the first.
bool SrtpSessionSetLocalCryptoData(RuxCryptoSession* session, const RuxSrtpKeys* masterKeys,
                                   const RuxEncryption* rtpEncryption,
                                   const RuxAuthentication* rtpAuthentication,
                                   const RuxEncryption* rtcpEncryption,
                                   const RuxAuthentication* rtcpAuthentication);
bool SrtpSessionSetRemoteCryptoData(RuxCryptoSession* session, const RuxSrtpKeys* masterKeys,
                                    const RuxEncryption* rtpEncryption,
                                    const RuxAuthentication* rtpAuthentication,
                                    const RuxEncryption* rtcpEncryption,
                                    const RuxAuthentication* rtcpAuthentication);
// True and nothing else: the outbound stream covers every SSRC.
bool SrtpSessionAddLocalSource(RuxCryptoSession* session, uint32_t ssrc);
void SrtpSessionRemoveLocalSource(RuxCryptoSession* session, uint32_t ssrc);
void SrtpSessionRemoveRemoteSource(RuxCryptoSession* session, uint32_t ssrc);
bool SrtpSessionEncryptRtp(RuxCryptoSession* session, const RuxTransportBuffer* buffers,
                           size_t count, RuxDataBuffer* out, RuxAllocator* allocator);
bool SrtpSessionEncryptRtcp(RuxCryptoSession* session, const void* data, size_t length,
                            RuxDataBuffer* out, RuxAllocator* allocator);
bool SrtpSessionDecryptRtp(RuxCryptoSession* session, const RuxDataBuffer* in, RuxDataBuffer* out,
                           RuxAllocator* allocator);
bool SrtpSessionDecryptRtcp(RuxCryptoSession* session, const RuxDataBuffer* in, RuxDataBuffer* out,
                            RuxAllocator* allocator);

// ---- Helpers ----
// Fills a libsrtp2 crypto policy from one component's descriptions (either may be null); false,
// with a WARNING, when no suite matches.
bool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t* policy, const RuxEncryption* encryption,
                                   const RuxAuthentication* authentication);
// The text of a libsrtp2 error number; "unknown libsrtp error" outside 0..24.
const char* SrtpErrorGetString(int32_t error);
