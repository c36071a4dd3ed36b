/*
 * Builds the base record that decoder plug-ins share, counts its references and forwards calls in
 * two directions. Calls toward the plug-in go through the ops table, and calls from the plug-in
 * toward its session go through the services table of the receiver. The receiver may be null, in
 * which case a service call does nothing and returns a neutral value. The mutex covers the
 * reference count alone; the codec copy, ops and receiver are written once during construction and
 * read afterwards without a lock.
 */
#include "RuxDecoder.h"

RuxDecoderPlugInOps* RuxDecoderPlugInOpsConstruct(
    RuxDecoderPlugInOps* ops, decltype(RuxDecoderPlugInOps::create) create,
    decltype(RuxDecoderPlugInOps::destroy) destroy,
    decltype(RuxDecoderPlugInOps::receivePacket) receivePacket,
    decltype(RuxDecoderPlugInOps::control) control,
    decltype(RuxDecoderPlugInOps::getCodecVersion) getCodecVersion,
    decltype(RuxDecoderPlugInOps::setCodecVersion) setCodecVersion,
    decltype(RuxDecoderPlugInOps::getPacketCacheSize) getPacketCacheSize)
{
    // Only control and getPacketCacheSize are tested for null by their dispatchers below. The
    // other slots are called directly, so they must hold a function by the time the table is used.
    ops->create = create;
    ops->destroy = destroy;
    ops->receivePacket = receivePacket;
    ops->control = control;
    ops->getCodecVersion = getCodecVersion;
    ops->setCodecVersion = setCodecVersion;
    ops->getPacketCacheSize = getPacketCacheSize;
    return ops;
}

RuxDecoder* RuxDecoderConstruct(RuxDecoder* decoder, const RuxDecoderPlugInOps* ops,
                                const RuxMedia* codec, RuxClientReceiver* receiver)
{
    // The codec is copied first because it can fail without anything to undo; a failure of the
    // mutex then has just the codec to take back.
    if (!RuxMediaConstructCopy(&decoder->codec, codec))
        return nullptr;
    if (!RuxMutexConstruct(&decoder->mutex))
    {
        RuxMediaDestruct(&decoder->codec);
        return nullptr;
    }
    // The creator owns this first reference, so it calls Release once and needs no Acquire of its
    // own.
    decoder->referenceCount = 1;
    decoder->ops = ops;
    decoder->receiver = receiver;
    return decoder;
}

void RuxDecoderDestruct(RuxDecoder* decoder)
{
    // Undoes the two construction steps in reverse order. The receiver and the ops table are not
    // owned, so they are left alone.
    RuxMutexDestruct(&decoder->mutex);
    RuxMediaDestruct(&decoder->codec);
}

RuxDecoder* RuxDecoderCreate(const RuxDecoderPlugInOps* ops, const RuxSource* source,
                             const RuxMedia* codec, RuxClientReceiver* receiver, void* pluginData,
                             RuxAllocator* allocator)
{
    return ops->create(source, codec, receiver, pluginData, allocator);
}

void RuxDecoderAcquire(RuxDecoder* decoder)
{
    // The caller must already hold a reference, since otherwise the last release could destroy the
    // mutex that is being locked here.
    RuxMutexGuard guard(&decoder->mutex);
    ++decoder->referenceCount;
}

void RuxDecoderRelease(RuxDecoder* decoder)
{
    RuxMutexGuard guard(&decoder->mutex);
    // The result is decided while the mutex is held, so that exactly one thread sees zero. With a
    // count of 2 and two threads releasing, one gets 1 and leaves, and the other gets 0 and
    // destroys.
    const bool last = --decoder->referenceCount == 0;
    // destroy frees the mutex with the instance, so it must not be held any more.
    guard.Unlock();
    if (last)
        decoder->ops->destroy(decoder);
}

const RuxMedia* RuxDecoderGetCodec(const RuxDecoder* decoder)
{
    return &decoder->codec;
}

const RuxString* RuxDecoderGetCodecName(const RuxDecoder* decoder)
{
    return RuxMediaGetName(&decoder->codec);
}

int32_t RuxDecoderGetPayloadType(const RuxDecoder* decoder)
{
    return RuxMediaGetPayloadType(&decoder->codec);
}

bool RuxDecoderReceivePacket(RuxDecoder* decoder, const RuxRtpHeader* header,
                             RuxMediaPayload* payload)
{
    return decoder->ops->receivePacket(decoder, header, payload);
}

bool RuxDecoderControl(RuxDecoder* decoder, uint64_t value)
{
    // The slot is read once into a local, so the test and the call use the same pointer.
    auto control = decoder->ops->control;
    return control ? control(decoder, value) : false;
}

uint32_t RuxDecoderGetCodecVersion(RuxDecoder* decoder)
{
    return decoder->ops->getCodecVersion(decoder);
}

void RuxDecoderSetCodecVersion(RuxDecoder* decoder, uint32_t version)
{
    decoder->ops->setCodecVersion(decoder, version);
}

uint32_t RuxDecoderGetPacketCacheSize(RuxDecoder* decoder)
{
    // Zero is also the answer for a plug-in that leaves this optional slot empty, so callers need
    // no test of their own.
    auto getPacketCacheSize = decoder->ops->getPacketCacheSize;
    return getPacketCacheSize ? getPacketCacheSize(decoder) : 0;
}

bool RuxDecoderProcessMedia(RuxDecoder* decoder, RuxFrameBase* frame)
{
    RuxClientReceiver* receiver = decoder->receiver;
    return receiver ? receiver->services->processMedia(receiver, frame) : false;
}

void RuxDecoderCountDecodedFrame(RuxDecoder* decoder, uint8_t concealed)
{
    if (RuxClientReceiver* receiver = decoder->receiver)
        receiver->services->countDecodedFrame(receiver, concealed);
}

void RuxDecoderAddReceivedBytes(RuxDecoder* decoder, uint32_t classIndex, uint32_t bytes)
{
    // Indexes 0, 1 and 2 pass. An index of 3 or more is dropped before the receiver is looked at.
    if (classIndex > 2)
        return;
    if (RuxClientReceiver* receiver = decoder->receiver)
        receiver->services->addReceivedBytes(receiver, classIndex, bytes);
}

void RuxDecoderAddLostPackets(RuxDecoder* decoder, uint32_t count)
{
    if (RuxClientReceiver* receiver = decoder->receiver)
        receiver->services->addLostPackets(receiver, count);
}

void RuxDecoderAddConcealedFrames(RuxDecoder* decoder, uint32_t count)
{
    if (RuxClientReceiver* receiver = decoder->receiver)
        receiver->services->addConcealedFrames(receiver, count);
}

RuxThreadPool* RuxDecoderGetThreadPool(RuxDecoder* decoder)
{
    RuxClientReceiver* receiver = decoder->receiver;
    return receiver ? receiver->services->getThreadPool(receiver) : nullptr;
}

void RuxDecoderSendFir(RuxDecoder* decoder)
{
    if (RuxClientReceiver* receiver = decoder->receiver)
        receiver->services->sendFir(receiver);
}

void RuxDecoderClearFir(RuxDecoder* decoder)
{
    if (RuxClientReceiver* receiver = decoder->receiver)
        receiver->services->clearFir(receiver);
}

bool RuxDecoderSendNack(RuxDecoder* decoder, uint16_t sequenceNumber)
{
    RuxClientReceiver* receiver = decoder->receiver;
    return receiver ? receiver->services->sendNack(receiver, sequenceNumber) : false;
}

bool RuxDecoderClearNack(RuxDecoder* decoder, uint16_t sequenceNumber)
{
    RuxClientReceiver* receiver = decoder->receiver;
    return receiver ? receiver->services->clearNack(receiver, sequenceNumber) : false;
}

bool RuxDecoderIsSendingNack(RuxDecoder* decoder, uint16_t sequenceNumber)
{
    RuxClientReceiver* receiver = decoder->receiver;
    return receiver ? receiver->services->isSendingNack(receiver, sequenceNumber) : false;
}

RuxTime RuxDecoderGetCaptureTime(RuxDecoder* decoder, uint32_t rtpTimestamp)
{
    // RUX_TIME_INFINITE means that no capture time is known, so callers must test for it before
    // they calculate with the result.
    RuxClientReceiver* receiver = decoder->receiver;
    return receiver ? receiver->services->getCaptureTime(receiver, rtpTimestamp)
                    : RUX_TIME_INFINITE;
}

RuxTime RuxDecoderGetElapsedTime(RuxDecoder* decoder, uint32_t rtpTimestamp)
{
    RuxClientReceiver* receiver = decoder->receiver;
    if (!receiver)
        return RUX_TIME_INFINITE;
    // The clock rate comes from the decoder's own codec copy and tells how many RTP ticks make one
    // second. At 90000 Hz, for example, 9000 ticks are 100 ms.
    return receiver->services->getElapsedTime(receiver, rtpTimestamp,
                                              RuxMediaGetClockRate(&decoder->codec));
}

const RuxSource* RuxDecoderGetSource(RuxDecoder* decoder)
{
    RuxClientReceiver* receiver = decoder->receiver;
    return receiver ? receiver->services->getSource(receiver) : nullptr;
}

const RuxDecoderPlugInOps* RuxDecoderGetDecoderPlugIn(RuxDecoder* decoder, uint32_t payloadType,
                                                      RuxMedia* codec, void** pluginData)
{
    // Without a receiver the result is null, and codec and pluginData are left as the caller
    // passed them.
    RuxClientReceiver* receiver = decoder->receiver;
    return receiver ? receiver->services->getDecoderPlugIn(receiver, payloadType, codec, pluginData)
                    : nullptr;
}
