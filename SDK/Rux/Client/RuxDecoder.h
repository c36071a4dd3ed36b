#pragma once
// RuxDecoder: the base record every decoder plug-in instance begins with (its first member, named
// baseClass), and the table of seven operations a decoder plug-in fills.
//
// The base keeps a copy of the codec description, a recursive mutex that guards only the
// reference count, the plug-in's table and the owning receiver (not owned). Construction leaves
// one reference with the caller; the last release calls the table's destroy slot after the mutex
// is left, so destroy may use the instance's accessors. The dispatchers call the slots on the
// caller's thread without any lock; a plug-in protects its own state.
//
// Every slot except create receives the instance first. Slots control (3) and getPacketCacheSize
// (6) may be empty; every other slot must be set.

#include <cstddef>

#include "RuxAllocator.h"
#include "RuxCodecOwner.h"
#include "RuxMedia.h"
#include "RuxMutex.h"

struct RuxDecoder;
struct RuxMediaPayload;
struct RuxRtpHeader;
struct RuxSource;

struct RuxDecoderPlugInOps
{
    RuxDecoder* (*create)(const RuxSource* source, const RuxMedia* codec,
                          RuxClientReceiver* receiver, void* pluginData, RuxAllocator* allocator);
    void (*destroy)(RuxDecoder* decoder);
    bool (*receivePacket)(RuxDecoder* decoder, const RuxRtpHeader* header,
                          RuxMediaPayload* payload);
    bool (*control)(RuxDecoder* decoder, uint64_t value);
    uint32_t (*getCodecVersion)(RuxDecoder* decoder);
    void (*setCodecVersion)(RuxDecoder* decoder, uint32_t version);
    uint32_t (*getPacketCacheSize)(RuxDecoder* decoder);
};

struct RuxDecoder
{
    RuxMedia codec;
    RuxMutex mutex;
    int32_t referenceCount;
    const RuxDecoderPlugInOps* ops;
    RuxClientReceiver* receiver;
};

RuxDecoderPlugInOps* RuxDecoderPlugInOpsConstruct(
    RuxDecoderPlugInOps* ops, decltype(RuxDecoderPlugInOps::create) create,
    decltype(RuxDecoderPlugInOps::destroy) destroy,
    decltype(RuxDecoderPlugInOps::receivePacket) receivePacket,
    decltype(RuxDecoderPlugInOps::control) control,
    decltype(RuxDecoderPlugInOps::getCodecVersion) getCodecVersion,
    decltype(RuxDecoderPlugInOps::setCodecVersion) setCodecVersion,
    decltype(RuxDecoderPlugInOps::getPacketCacheSize) getPacketCacheSize);

// ---- Construction and reference counting ----
// Copies codec, count 1; null with nothing left built when the copy or the mutex fails.
RuxDecoder* RuxDecoderConstruct(RuxDecoder* decoder, const RuxDecoderPlugInOps* ops,
                                const RuxMedia* codec, RuxClientReceiver* receiver);
void RuxDecoderDestruct(RuxDecoder* decoder);
// Slot 0 of ops; answers its instance (count 1) or null.
RuxDecoder* RuxDecoderCreate(const RuxDecoderPlugInOps* ops, const RuxSource* source,
                             const RuxMedia* codec, RuxClientReceiver* receiver, void* pluginData,
                             RuxAllocator* allocator);
void RuxDecoderAcquire(RuxDecoder* decoder);
// The release that takes the count to 0 calls destroy, outside the mutex; the instance is gone.
void RuxDecoderRelease(RuxDecoder* decoder);

// ---- Accessors (the codec copy) ----
const RuxMedia* RuxDecoderGetCodec(const RuxDecoder* decoder);
const RuxString* RuxDecoderGetCodecName(const RuxDecoder* decoder);
int32_t RuxDecoderGetPayloadType(const RuxDecoder* decoder);

// ---- Dispatchers ----
bool RuxDecoderReceivePacket(RuxDecoder* decoder, const RuxRtpHeader* header,
                             RuxMediaPayload* payload);
// False when the plug-in has no control slot.
bool RuxDecoderControl(RuxDecoder* decoder, uint64_t value);
uint32_t RuxDecoderGetCodecVersion(RuxDecoder* decoder);
void RuxDecoderSetCodecVersion(RuxDecoder* decoder, uint32_t version);
// 0 (no NACK window) when the plug-in has no packet-cache slot.
uint32_t RuxDecoderGetPacketCacheSize(RuxDecoder* decoder);

// ---- Services of the owning receiver ----
// Without a receiver each answers false, 0, null or RUX_TIME_INFINITE and does nothing.
bool RuxDecoderProcessMedia(RuxDecoder* decoder, RuxFrameBase* frame);
void RuxDecoderCountDecodedFrame(RuxDecoder* decoder, uint8_t concealed);
// Class indexes above 2 are ignored.
void RuxDecoderAddReceivedBytes(RuxDecoder* decoder, uint32_t classIndex, uint32_t bytes);
void RuxDecoderAddLostPackets(RuxDecoder* decoder, uint32_t count);
void RuxDecoderAddConcealedFrames(RuxDecoder* decoder, uint32_t count);
RuxThreadPool* RuxDecoderGetThreadPool(RuxDecoder* decoder);
void RuxDecoderSendFir(RuxDecoder* decoder);
void RuxDecoderClearFir(RuxDecoder* decoder);
bool RuxDecoderSendNack(RuxDecoder* decoder, uint16_t sequenceNumber);
bool RuxDecoderClearNack(RuxDecoder* decoder, uint16_t sequenceNumber);
bool RuxDecoderIsSendingNack(RuxDecoder* decoder, uint16_t sequenceNumber);
RuxTime RuxDecoderGetCaptureTime(RuxDecoder* decoder, uint32_t rtpTimestamp);
// At the clock rate of the decoder's codec.
RuxTime RuxDecoderGetElapsedTime(RuxDecoder* decoder, uint32_t rtpTimestamp);
const RuxSource* RuxDecoderGetSource(RuxDecoder* decoder);
// The receiver's plug-in for payloadType (see RuxClientReceiverServices::getDecoderPlugIn).
const RuxDecoderPlugInOps* RuxDecoderGetDecoderPlugIn(RuxDecoder* decoder, uint32_t payloadType,
                                                      RuxMedia* codec, void** pluginData);

// A plug-in record is used through a pointer to its base, so the base must come first.
#define RUX_DECODER_CHECK_BASE_FIRST(Record) \
    static_assert(offsetof(Record, baseClass) == 0, #Record " must begin with its RuxDecoder")
