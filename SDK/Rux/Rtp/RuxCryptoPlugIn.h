#pragma once
// RuxCryptoPlugIn and RuxCryptoSession: the two interfaces through which an RTP session protects
// its packets. Each is an object whose first member points to a table of operations; an
// implementation puts its own fields after it. The application constructs one plug-in and hands
// it to every RTP session; each started RTP session whose local connection describes encryption
// or authentication makes one crypto session through it.
//
// Contract:
//   - Every slot is non-null; the dispatchers do not check.
//   - set-local-crypto-data is the first call on a new crypto session; a refusal makes the RTP
//     session destroy it through destroy-session and fail to start.
//   - set-remote-crypto-data may come again at every destination change; a refusal fails it.
//   - add-local-source comes before the first packet of a new local SSRC is protected.
//   - encrypt and decrypt produce a whole packet in the out buffer and answer true, or answer
//     false and the packet is dropped.
//
// Threads: an RTP session calls its crypto session only with its own lock held. Different RTP
// sessions may call one plug-in at once: create-session and destroy-session must allow that.

#include "RuxDataBuffer.h"
#include "RuxTransportPlugIn.h"

struct RuxSrtpKeys;
struct RuxEncryption;
struct RuxAuthentication;
struct RuxCryptoPlugIn;
struct RuxCryptoSession;

// ---- Plug-in ----

typedef void (*RuxCryptoPlugInDestructFunction)(RuxCryptoPlugIn* plugIn);
typedef RuxCryptoSession* (*RuxCryptoPlugInCreateSessionFunction)(RuxCryptoPlugIn* plugIn);
typedef void (*RuxCryptoPlugInDestroySessionFunction)(RuxCryptoPlugIn* plugIn,
                                                      RuxCryptoSession* session);

struct RuxCryptoPlugInOperations
{
    RuxCryptoPlugInDestructFunction destruct;
    RuxCryptoPlugInCreateSessionFunction createSession;
    RuxCryptoPlugInDestroySessionFunction destroySession;
};

struct RuxCryptoPlugIn
{
    const RuxCryptoPlugInOperations* operations;
};

RuxCryptoPlugInOperations* RuxCryptoPlugInOperationsInit(
    RuxCryptoPlugInOperations* ops, RuxCryptoPlugInDestructFunction destruct,
    RuxCryptoPlugInCreateSessionFunction createSession,
    RuxCryptoPlugInDestroySessionFunction destroySession);
void RuxCryptoPlugInOperationsDestruct(RuxCryptoPlugInOperations* ops);
RuxCryptoPlugIn* RuxCryptoPlugInConstruct(RuxCryptoPlugIn* plugIn,
                                          const RuxCryptoPlugInOperations* ops);

void RuxCryptoPlugInDestruct(RuxCryptoPlugIn* plugIn);
// Null when the plug-in cannot make one.
RuxCryptoSession* RuxCryptoPlugInCreateSession(RuxCryptoPlugIn* plugIn);
void RuxCryptoPlugInDestroySession(RuxCryptoPlugIn* plugIn, RuxCryptoSession* session);

// ---- Session ----

// masterKeys: the connection's SRTP master keys (null when it has none); a description is null
// when the component does not carry it.
typedef bool (*RuxCryptoSessionSetCryptoDataFunction)(RuxCryptoSession* session,
                                                      const RuxSrtpKeys* masterKeys,
                                                      const RuxEncryption* rtpEncryption,
                                                      const RuxAuthentication* rtpAuthentication,
                                                      const RuxEncryption* rtcpEncryption,
                                                      const RuxAuthentication* rtcpAuthentication);
typedef bool (*RuxCryptoSessionAddSourceFunction)(RuxCryptoSession* session, uint32_t ssrc);
typedef void (*RuxCryptoSessionRemoveSourceFunction)(RuxCryptoSession* session, uint32_t ssrc);
// buffers: the header and the payload.
typedef bool (*RuxCryptoSessionEncryptRtpFunction)(RuxCryptoSession* session,
                                                   const RuxTransportBuffer* buffers,
                                                   size_t bufferCount, RuxDataBuffer* outBuffer,
                                                   RuxAllocator* allocator);
typedef bool (*RuxCryptoSessionEncryptRtcpFunction)(RuxCryptoSession* session, const void* data,
                                                    size_t length, RuxDataBuffer* outBuffer,
                                                    RuxAllocator* allocator);
typedef bool (*RuxCryptoSessionDecryptFunction)(RuxCryptoSession* session,
                                                const RuxDataBuffer* inBuffer,
                                                RuxDataBuffer* outBuffer, RuxAllocator* allocator);

struct RuxCryptoSessionOperations
{
    RuxCryptoSessionSetCryptoDataFunction setLocalCryptoData;
    RuxCryptoSessionSetCryptoDataFunction setRemoteCryptoData;
    RuxCryptoSessionAddSourceFunction addLocalSource;
    RuxCryptoSessionRemoveSourceFunction removeLocalSource;
    RuxCryptoSessionRemoveSourceFunction removeRemoteSource;
    RuxCryptoSessionEncryptRtpFunction encryptRtp;
    RuxCryptoSessionEncryptRtcpFunction encryptRtcp;
    RuxCryptoSessionDecryptFunction decryptRtp;
    RuxCryptoSessionDecryptFunction decryptRtcp;
};

struct RuxCryptoSession
{
    const RuxCryptoSessionOperations* operations;
};

RuxCryptoSessionOperations* RuxCryptoSessionOperationsInit(
    RuxCryptoSessionOperations* ops, RuxCryptoSessionSetCryptoDataFunction setLocalCryptoData,
    RuxCryptoSessionSetCryptoDataFunction setRemoteCryptoData,
    RuxCryptoSessionAddSourceFunction addLocalSource,
    RuxCryptoSessionRemoveSourceFunction removeLocalSource,
    RuxCryptoSessionRemoveSourceFunction removeRemoteSource,
    RuxCryptoSessionEncryptRtpFunction encryptRtp, RuxCryptoSessionEncryptRtcpFunction encryptRtcp,
    RuxCryptoSessionDecryptFunction decryptRtp, RuxCryptoSessionDecryptFunction decryptRtcp);
void RuxCryptoSessionOperationsDestruct(RuxCryptoSessionOperations* ops);
RuxCryptoSession* RuxCryptoSessionConstruct(RuxCryptoSession* session,
                                            const RuxCryptoSessionOperations* ops);
void RuxCryptoSessionDestruct(RuxCryptoSession* session);

bool RuxCryptoSessionSetLocalCryptoData(RuxCryptoSession* session, const RuxSrtpKeys* masterKeys,
                                        const RuxEncryption* rtpEncryption,
                                        const RuxAuthentication* rtpAuthentication,
                                        const RuxEncryption* rtcpEncryption,
                                        const RuxAuthentication* rtcpAuthentication);
bool RuxCryptoSessionSetRemoteCryptoData(RuxCryptoSession* session, const RuxSrtpKeys* masterKeys,
                                         const RuxEncryption* rtpEncryption,
                                         const RuxAuthentication* rtpAuthentication,
                                         const RuxEncryption* rtcpEncryption,
                                         const RuxAuthentication* rtcpAuthentication);
bool RuxCryptoSessionAddLocalSource(RuxCryptoSession* session, uint32_t ssrc);
void RuxCryptoSessionRemoveLocalSource(RuxCryptoSession* session, uint32_t ssrc);
void RuxCryptoSessionRemoveRemoteSource(RuxCryptoSession* session, uint32_t ssrc);
bool RuxCryptoSessionEncryptRtp(RuxCryptoSession* session, const RuxTransportBuffer* buffers,
                                size_t bufferCount, RuxDataBuffer* outBuffer,
                                RuxAllocator* allocator);
bool RuxCryptoSessionEncryptRtcp(RuxCryptoSession* session, const void* data, size_t length,
                                 RuxDataBuffer* outBuffer, RuxAllocator* allocator);
bool RuxCryptoSessionDecryptRtp(RuxCryptoSession* session, const RuxDataBuffer* inBuffer,
                                RuxDataBuffer* outBuffer, RuxAllocator* allocator);
bool RuxCryptoSessionDecryptRtcp(RuxCryptoSession* session, const RuxDataBuffer* inBuffer,
                                 RuxDataBuffer* outBuffer, RuxAllocator* allocator);
