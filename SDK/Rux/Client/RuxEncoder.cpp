/*
 * Builds the base record that encoder plug-ins share, counts its references and passes calls
 * between the session and the plug-in. Requests from the session go through the ops table, with
 * the encoder itself as first argument. Payloads and rate queries from the plug-in go first to an
 * installed override and otherwise to the sender's services, and they give 0 when neither can take
 * them. The mutex covers the reference count alone, so the overrides and the sender pointer are
 * read without a lock.
 */
#include "RuxEncoder.h"

RuxEncodedPacketInfo* RuxEncodedPacketInfoConstruct(RuxEncodedPacketInfo* info,
                                                    uint32_t timestampIncrement, bool marker,
                                                    bool fecProtect, bool fecGroupEnd,
                                                    RuxTime sendTime, bool cache, bool isIntra,
                                                    bool intraStart, uint32_t transportClass,
                                                    uint8_t priority)
{
    // Plain values are stored as given, with no check of the ranges or of how the flags fit
    // together; the encoder that fills the descriptor is responsible for them.
    info->timestampIncrement = timestampIncrement;
    info->marker = marker;
    info->fecProtect = fecProtect;
    info->fecGroupEnd = fecGroupEnd;
    info->sendTime = sendTime;
    info->cache = cache;
    info->isIntra = isIntra;
    info->intraStart = intraStart;
    info->transportClass = transportClass;
    info->priority = priority;
    return info;
}

// The descriptor holds only plain values and owns no storage, so there is nothing to release.
void RuxEncodedPacketInfoDestruct(RuxEncodedPacketInfo*) {}

RuxEncoderPlugInOps* RuxEncoderPlugInOpsConstruct(RuxEncoderPlugInOps* ops,
                                                  const RuxEncoderPlugInOps* slots)
{
    *ops = *slots;
    // The table was copied by value, so ops does not depend on the lifetime of slots and does not
    // follow later changes to it.
    return ops;
}

RuxEncoder* RuxEncoderConstruct(RuxEncoder* encoder, const RuxEncoderPlugInOps* ops,
                                const RuxMedia* codec, RuxClientSender* sender)
{
    // The codec copy comes first, so a failure here leaves nothing to undo, and a failure of the
    // mutex has just the codec to take back.
    if (!RuxMediaConstructCopy(&encoder->codec, codec))
        return nullptr;
    if (!RuxMutexConstruct(&encoder->mutex))
    {
        RuxMediaDestruct(&encoder->codec);
        return nullptr;
    }
    // The creator owns this first reference and gives it back with one Release.
    encoder->referenceCount = 1;
    encoder->ops = ops;
    encoder->sender = sender;
    // Both overrides start empty, so payloads and rate queries go to the sender until a wrapping
    // encoder installs its own functions.
    encoder->sendEncodedFrameOverride = nullptr;
    encoder->sendBitRateOverride = nullptr;
    return encoder;
}

void RuxEncoderDestruct(RuxEncoder* encoder)
{
    // Reverse order of construction. The sender, the ops table and the override functions are not
    // owned and stay untouched.
    RuxMutexDestruct(&encoder->mutex);
    RuxMediaDestruct(&encoder->codec);
}

RuxEncoder* RuxEncoderCreate(const RuxEncoderPlugInOps* ops, const RuxSource* source,
                             const RuxMedia* codec, RuxClientSender* sender, void* pluginData,
                             RuxAllocator* allocator)
{
    return ops->create(source, codec, sender, pluginData, allocator);
}

void RuxEncoderAcquire(RuxEncoder* encoder)
{
    // The caller must already hold a reference; without one, the last release on another thread
    // could destroy the mutex being locked.
    RuxMutexGuard guard(&encoder->mutex);
    ++encoder->referenceCount;
}

void RuxEncoderRelease(RuxEncoder* encoder)
{
    RuxMutexGuard guard(&encoder->mutex);
    // Decided under the mutex, so that with a count of 2 and two threads releasing, one sees 1 and
    // just the other sees 0 and destroys.
    const bool last = --encoder->referenceCount == 0;
    // destroy frees the mutex with the instance, so it must not be held any more.
    guard.Unlock();
    if (last)
        encoder->ops->destroy(encoder);
}

void RuxEncoderSetSendOverride(RuxEncoder* encoder, RuxEncoderSendEncodedFrameFunction function)
{
    // The pointer is stored without the mutex, so it has to be in place before another thread
    // starts sending through this encoder. Null puts the sender back in charge.
    encoder->sendEncodedFrameOverride = function;
}

void RuxEncoderSetSendBitRateOverride(RuxEncoder* encoder, RuxEncoderSendBitRateFunction function)
{
    // Same rule as for the send override: set it before the encoder is in use on another thread,
    // and pass null to ask the sender again.
    encoder->sendBitRateOverride = function;
}

const RuxMedia* RuxEncoderGetCodec(const RuxEncoder* encoder)
{
    return &encoder->codec;
}

const RuxString* RuxEncoderGetCodecName(const RuxEncoder* encoder)
{
    return RuxMediaGetName(&encoder->codec);
}

int32_t RuxEncoderGetPayloadType(const RuxEncoder* encoder)
{
    return RuxMediaGetPayloadType(&encoder->codec);
}

bool RuxEncoderProcessFrame(RuxEncoder* encoder, const RuxFrameBase* frame)
{
    // The dispatchers from here on call their slot without testing it; stop is the one exception.
    // A plug-in that has nothing to do for an operation must still supply an empty function.
    return encoder->ops->processFrame(encoder, frame);
}

bool RuxEncoderGetPreferredFormats(RuxEncoder* encoder, RuxVector_RuxMediaFormat* formats)
{
    return encoder->ops->getPreferredFormats(encoder, formats);
}

bool RuxEncoderGetSupportedFormats(RuxEncoder* encoder, RuxVector_RuxMediaFormat* formats)
{
    return encoder->ops->getSupportedFormats(encoder, formats);
}

void RuxEncoderSetResolution(RuxEncoder* encoder, const RuxSize* resolution)
{
    encoder->ops->setResolution(encoder, resolution);
}

void RuxEncoderSetFrameRate(RuxEncoder* encoder, uint32_t frameRate)
{
    encoder->ops->setFrameRate(encoder, frameRate);
}

void RuxEncoderSetBitRate(RuxEncoder* encoder, uint32_t bitRate)
{
    encoder->ops->setBitRate(encoder, bitRate);
}

uint32_t RuxEncoderGetFrameRate(RuxEncoder* encoder)
{
    return encoder->ops->getFrameRate(encoder);
}

uint32_t RuxEncoderGetMinBitRate(RuxEncoder* encoder)
{
    return encoder->ops->getMinBitRate(encoder);
}

uint32_t RuxEncoderGetMaxBitRate(RuxEncoder* encoder)
{
    return encoder->ops->getMaxBitRate(encoder);
}

void RuxEncoderGetBitRateRange(RuxEncoder* encoder, uint32_t* minimum, uint32_t* maximum)
{
    encoder->ops->getBitRateRange(encoder, minimum, maximum);
}

uint32_t RuxEncoderGetPacketCacheSize(RuxEncoder* encoder)
{
    return encoder->ops->getPacketCacheSize(encoder);
}

bool RuxEncoderProcessNack(RuxEncoder* encoder, uint16_t sequenceNumber)
{
    return encoder->ops->processNack(encoder, sequenceNumber);
}

void RuxEncoderProcessFir(RuxEncoder* encoder)
{
    encoder->ops->processFir(encoder);
}

void RuxEncoderProcessReceiverReport(RuxEncoder* encoder, uint32_t ssrc,
                                     const RuxRtcpReportBlock* block)
{
    encoder->ops->processReceiverReport(encoder, ssrc, block);
}

void RuxEncoderForceIntra(RuxEncoder* encoder)
{
    encoder->ops->forceIntra(encoder);
}

void RuxEncoderStop(RuxEncoder* encoder)
{
    // The slot is read once, so the pointer that is tested is the pointer that is called.
    if (auto stop = encoder->ops->stop)
        stop(encoder);
}

void RuxEncoderSetSuspended(RuxEncoder* encoder, uint8_t suspended)
{
    encoder->ops->setSuspended(encoder, suspended);
}

uint32_t RuxEncoderGetCodecVersion(RuxEncoder* encoder)
{
    return encoder->ops->getCodecVersion(encoder);
}

void RuxEncoderSetCodecVersion(RuxEncoder* encoder, uint32_t version)
{
    encoder->ops->setCodecVersion(encoder, version);
}

void RuxEncoderPause(RuxEncoder* encoder)
{
    encoder->ops->pause(encoder);
}

void RuxEncoderResume(RuxEncoder* encoder)
{
    encoder->ops->resume(encoder);
}

void RuxEncoderSetServerParams(RuxEncoder* encoder, const RuxSize* minResolution,
                               const RuxSize* maxResolution, uint32_t minFrameRate,
                               uint32_t maxFrameRate, uint32_t minPixelRate, uint32_t maxPixelRate,
                               uint32_t minBandwidth, uint32_t maxBandwidth)
{
    // The argument order is minimum before maximum, four pairs in a row. All eight share two
    // types, so a swapped pair would compile without complaint.
    encoder->ops->setServerParams(encoder, minResolution, maxResolution, minFrameRate, maxFrameRate,
                                  minPixelRate, maxPixelRate, minBandwidth, maxBandwidth);
}

uint32_t RuxEncoderGetQualityLevel(RuxEncoder* encoder)
{
    return encoder->ops->getQualityLevel(encoder);
}

uint32_t RuxEncoderSendEncodedFrame(RuxEncoder* encoder, RuxDataBuffer* payload,
                                    const RuxEncodedPacketInfo* packetInfo, void* context,
                                    bool operatingPointChanged)
{
    // The override is called with four arguments: operatingPointChanged has no place in its
    // signature and ends here when an override is installed.
    if (auto sendOverride = encoder->sendEncodedFrameOverride)
        return sendOverride(encoder, payload, packetInfo, context);
    // Without a sender, or with one that has no packetiser yet, nothing is sent.
    RuxClientSender* sender = encoder->sender;
    // Two tests are needed, since the sender pointer and its sendEncodedFrame slot can each be
    // null on their own. The slot is tested for this one service; the other services are called
    // directly once a sender exists.
    if (!sender || !sender->services->sendEncodedFrame)
        return 0;
    return sender->services->sendEncodedFrame(sender, payload, packetInfo, context,
                                              operatingPointChanged);
}

uint32_t RuxEncoderGetSendBitRate(RuxEncoder* encoder, void* context)
{
    // The override receives the encoder as well as the context, so one wrapper that serves several
    // encoders can tell which of them is asking. The sender's service takes no context.
    if (auto rateOverride = encoder->sendBitRateOverride)
        return rateOverride(encoder, context);
    RuxClientSender* sender = encoder->sender;
    return sender ? sender->services->getSendBitRate(sender) : 0;
}

bool RuxEncoderSetPacketCacheSize(RuxEncoder* encoder, uint32_t size)
{
    RuxClientSender* sender = encoder->sender;
    return sender ? sender->services->setPacketCacheSize(sender, size) : false;
}

const RuxSource* RuxEncoderGetSource(RuxEncoder* encoder)
{
    RuxClientSender* sender = encoder->sender;
    return sender ? sender->services->getSource(sender) : nullptr;
}

const RuxEncoderPlugInOps* RuxEncoderGetEncoderPlugIn(RuxEncoder* encoder, uint32_t payloadType,
                                                      RuxMedia* codec, void** pluginData)
{
    // Without a sender the result is null, and codec and pluginData keep the values the caller
    // gave them.
    RuxClientSender* sender = encoder->sender;
    return sender ? sender->services->getEncoderPlugIn(sender, payloadType, codec, pluginData)
                  : nullptr;
}
