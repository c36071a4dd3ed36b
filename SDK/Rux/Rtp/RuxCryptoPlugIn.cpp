#include "RuxCryptoPlugIn.h"

RuxCryptoPlugInOperations* RuxCryptoPlugInOperationsInit(
    RuxCryptoPlugInOperations* ops, RuxCryptoPlugInDestructFunction destruct,
    RuxCryptoPlugInCreateSessionFunction createSession,
    RuxCryptoPlugInDestroySessionFunction destroySession)
{
    *ops = RuxCryptoPlugInOperations{destruct, createSession, destroySession};
    return ops;
}

void RuxCryptoPlugInOperationsDestruct(RuxCryptoPlugInOperations*) {}

RuxCryptoPlugIn* RuxCryptoPlugInConstruct(RuxCryptoPlugIn* plugIn,
                                          const RuxCryptoPlugInOperations* ops)
{
    plugIn->operations = ops;
    return plugIn;
}

void RuxCryptoPlugInDestruct(RuxCryptoPlugIn* plugIn)
{
    plugIn->operations->destruct(plugIn);
}

RuxCryptoSession* RuxCryptoPlugInCreateSession(RuxCryptoPlugIn* plugIn)
{
    return plugIn->operations->createSession(plugIn);
}

void RuxCryptoPlugInDestroySession(RuxCryptoPlugIn* plugIn, RuxCryptoSession* session)
{
    plugIn->operations->destroySession(plugIn, session);
}

RuxCryptoSessionOperations* RuxCryptoSessionOperationsInit(
    RuxCryptoSessionOperations* ops, RuxCryptoSessionSetCryptoDataFunction setLocalCryptoData,
    RuxCryptoSessionSetCryptoDataFunction setRemoteCryptoData,
    RuxCryptoSessionAddSourceFunction addLocalSource,
    RuxCryptoSessionRemoveSourceFunction removeLocalSource,
    RuxCryptoSessionRemoveSourceFunction removeRemoteSource,
    RuxCryptoSessionEncryptRtpFunction encryptRtp, RuxCryptoSessionEncryptRtcpFunction encryptRtcp,
    RuxCryptoSessionDecryptFunction decryptRtp, RuxCryptoSessionDecryptFunction decryptRtcp)
{
    *ops = RuxCryptoSessionOperations{setLocalCryptoData, setRemoteCryptoData, addLocalSource,
                                      removeLocalSource,  removeRemoteSource,  encryptRtp,
                                      encryptRtcp,        decryptRtp,          decryptRtcp};
    return ops;
}

void RuxCryptoSessionOperationsDestruct(RuxCryptoSessionOperations*) {}

RuxCryptoSession* RuxCryptoSessionConstruct(RuxCryptoSession* session,
                                            const RuxCryptoSessionOperations* ops)
{
    session->operations = ops;
    return session;
}

void RuxCryptoSessionDestruct(RuxCryptoSession*) {}

bool RuxCryptoSessionSetLocalCryptoData(RuxCryptoSession* session, const RuxSrtpKeys* masterKeys,
                                        const RuxEncryption* rtpEncryption,
                                        const RuxAuthentication* rtpAuthentication,
                                        const RuxEncryption* rtcpEncryption,
                                        const RuxAuthentication* rtcpAuthentication)
{
    return session->operations->setLocalCryptoData(
        session, masterKeys, rtpEncryption, rtpAuthentication, rtcpEncryption, rtcpAuthentication);
}

bool RuxCryptoSessionSetRemoteCryptoData(RuxCryptoSession* session, const RuxSrtpKeys* masterKeys,
                                         const RuxEncryption* rtpEncryption,
                                         const RuxAuthentication* rtpAuthentication,
                                         const RuxEncryption* rtcpEncryption,
                                         const RuxAuthentication* rtcpAuthentication)
{
    return session->operations->setRemoteCryptoData(
        session, masterKeys, rtpEncryption, rtpAuthentication, rtcpEncryption, rtcpAuthentication);
}

bool RuxCryptoSessionAddLocalSource(RuxCryptoSession* session, uint32_t ssrc)
{
    return session->operations->addLocalSource(session, ssrc);
}

void RuxCryptoSessionRemoveLocalSource(RuxCryptoSession* session, uint32_t ssrc)
{
    session->operations->removeLocalSource(session, ssrc);
}

void RuxCryptoSessionRemoveRemoteSource(RuxCryptoSession* session, uint32_t ssrc)
{
    session->operations->removeRemoteSource(session, ssrc);
}

bool RuxCryptoSessionEncryptRtp(RuxCryptoSession* session, const RuxTransportBuffer* buffers,
                                size_t bufferCount, RuxDataBuffer* outBuffer,
                                RuxAllocator* allocator)
{
    return session->operations->encryptRtp(session, buffers, bufferCount, outBuffer, allocator);
}

bool RuxCryptoSessionEncryptRtcp(RuxCryptoSession* session, const void* data, size_t length,
                                 RuxDataBuffer* outBuffer, RuxAllocator* allocator)
{
    return session->operations->encryptRtcp(session, data, length, outBuffer, allocator);
}

bool RuxCryptoSessionDecryptRtp(RuxCryptoSession* session, const RuxDataBuffer* inBuffer,
                                RuxDataBuffer* outBuffer, RuxAllocator* allocator)
{
    return session->operations->decryptRtp(session, inBuffer, outBuffer, allocator);
}

bool RuxCryptoSessionDecryptRtcp(RuxCryptoSession* session, const RuxDataBuffer* inBuffer,
                                 RuxDataBuffer* outBuffer, RuxAllocator* allocator)
{
    return session->operations->decryptRtcp(session, inBuffer, outBuffer, allocator);
}
