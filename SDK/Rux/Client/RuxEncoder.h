#pragma once
// RuxEncoder: the base record every encoder plug-in instance begins with (its first member, named
// baseClass), the table of 26 operations an encoder plug-in fills, and RuxEncodedPacketInfo, the
// descriptor an encoder hands to the send path with every payload.
//
// The base keeps a copy of the codec description, a recursive mutex that guards only the
// reference count, the plug-in's table, the owning sender (not owned) and two overrides that a
// wrapping encoder (RED) installs on the encoders it wraps so that their payloads and rate
// queries come to it instead of the sender. The last release calls destroy after the mutex is
// left. Dispatchers and services run on the caller's thread without any lock of the base.
//
// Every slot except create and supportsRtx receives the instance first; supportsRtx is asked with
// a codec description alone, straight from a registry entry. Only stop (17) may be empty.

#include <cstddef>

#include "RuxAllocator.h"
#include "RuxCodecOwner.h"
#include "RuxMedia.h"
#include "RuxMediaFormat.h"
#include "RuxMutex.h"

struct RuxEncoder;
struct RuxFrameBase;
struct RuxRtcpReportBlock;
struct RuxSize;
struct RuxSource;

struct RuxEncodedPacketInfo
{
    uint32_t timestampIncrement;  // RTP ticks added before this payload; 0 within a frame
    bool marker;
    bool fecProtect;
    bool fecGroupEnd;
    RuxTime sendTime;  // RUX_TIME_INFINITE marks a retransmission
    bool cache;        // keep for retransmission
    bool isIntra;
    bool intraStart;          // a new stream start for the packet cache
    uint32_t transportClass;  // 0..3; retransmissions use 2
    uint8_t priority;         // shaper priority; retransmissions use 0
};

RuxEncodedPacketInfo* RuxEncodedPacketInfoConstruct(RuxEncodedPacketInfo* info,
                                                    uint32_t timestampIncrement, bool marker,
                                                    bool fecProtect, bool fecGroupEnd,
                                                    RuxTime sendTime, bool cache, bool isIntra,
                                                    bool intraStart, uint32_t transportClass,
                                                    uint8_t priority);
void RuxEncodedPacketInfoDestruct(RuxEncodedPacketInfo* info);

typedef uint32_t (*RuxEncoderSendEncodedFrameFunction)(RuxEncoder* encoder, RuxDataBuffer* payload,
                                                       const RuxEncodedPacketInfo* packetInfo,
                                                       void* context);
typedef uint32_t (*RuxEncoderSendBitRateFunction)(RuxEncoder* encoder, void* context);

struct RuxEncoderPlugInOps
{
    RuxEncoder* (*create)(const RuxSource* source, const RuxMedia* codec, RuxClientSender* sender,
                          void* pluginData, RuxAllocator* allocator);
    void (*destroy)(RuxEncoder* encoder);
    bool (*processFrame)(RuxEncoder* encoder, const RuxFrameBase* frame);
    bool (*getPreferredFormats)(RuxEncoder* encoder, RuxVector_RuxMediaFormat* formats);
    bool (*getSupportedFormats)(RuxEncoder* encoder, RuxVector_RuxMediaFormat* formats);
    void (*setResolution)(RuxEncoder* encoder, const RuxSize* resolution);
    void (*setFrameRate)(RuxEncoder* encoder, uint32_t frameRate);
    void (*setBitRate)(RuxEncoder* encoder, uint32_t bitRate);
    uint32_t (*getFrameRate)(RuxEncoder* encoder);
    uint32_t (*getMinBitRate)(RuxEncoder* encoder);
    uint32_t (*getMaxBitRate)(RuxEncoder* encoder);
    void (*getBitRateRange)(RuxEncoder* encoder, uint32_t* minimum, uint32_t* maximum);
    uint32_t (*getPacketCacheSize)(RuxEncoder* encoder);
    bool (*processNack)(RuxEncoder* encoder, uint16_t sequenceNumber);
    void (*processFir)(RuxEncoder* encoder);
    void (*processReceiverReport)(RuxEncoder* encoder, uint32_t ssrc,
                                  const RuxRtcpReportBlock* block);
    void (*forceIntra)(RuxEncoder* encoder);
    void (*stop)(RuxEncoder* encoder);
    void (*setSuspended)(RuxEncoder* encoder, uint8_t suspended);
    uint32_t (*getCodecVersion)(RuxEncoder* encoder);
    void (*setCodecVersion)(RuxEncoder* encoder, uint32_t version);
    void (*pause)(RuxEncoder* encoder);
    void (*resume)(RuxEncoder* encoder);
    bool (*supportsRtx)(const RuxMedia* codec);
    void (*setServerParams)(RuxEncoder* encoder, const RuxSize* minResolution,
                            const RuxSize* maxResolution, uint32_t minFrameRate,
                            uint32_t maxFrameRate, uint32_t minPixelRate, uint32_t maxPixelRate,
                            uint32_t minBandwidth, uint32_t maxBandwidth);
    uint32_t (*getQualityLevel)(RuxEncoder* encoder);
};

struct RuxEncoder
{
    RuxMedia codec;
    RuxMutex mutex;
    int32_t referenceCount;
    const RuxEncoderPlugInOps* ops;
    RuxClientSender* sender;
    RuxEncoderSendEncodedFrameFunction sendEncodedFrameOverride;
    RuxEncoderSendBitRateFunction sendBitRateOverride;
};

// Fills the 26 slots from the table's members in slot order (a plug-in's static table is the
// usual way; this serves tables built at run time).
RuxEncoderPlugInOps* RuxEncoderPlugInOpsConstruct(RuxEncoderPlugInOps* ops,
                                                  const RuxEncoderPlugInOps* slots);

// ---- Construction and reference counting ----
// Copies codec, count 1, no overrides; null with nothing left built when the copy or the mutex
// fails.
RuxEncoder* RuxEncoderConstruct(RuxEncoder* encoder, const RuxEncoderPlugInOps* ops,
                                const RuxMedia* codec, RuxClientSender* sender);
void RuxEncoderDestruct(RuxEncoder* encoder);
// Slot 0 of ops; answers its instance (count 1) or null.
RuxEncoder* RuxEncoderCreate(const RuxEncoderPlugInOps* ops, const RuxSource* source,
                             const RuxMedia* codec, RuxClientSender* sender, void* pluginData,
                             RuxAllocator* allocator);
void RuxEncoderAcquire(RuxEncoder* encoder);
// The release that takes the count to 0 calls destroy, outside the mutex; the instance is gone.
void RuxEncoderRelease(RuxEncoder* encoder);
void RuxEncoderSetSendOverride(RuxEncoder* encoder, RuxEncoderSendEncodedFrameFunction function);
void RuxEncoderSetSendBitRateOverride(RuxEncoder* encoder, RuxEncoderSendBitRateFunction function);

// ---- Accessors (the codec copy) ----
const RuxMedia* RuxEncoderGetCodec(const RuxEncoder* encoder);
const RuxString* RuxEncoderGetCodecName(const RuxEncoder* encoder);
int32_t RuxEncoderGetPayloadType(const RuxEncoder* encoder);

// ---- Dispatchers ----
bool RuxEncoderProcessFrame(RuxEncoder* encoder, const RuxFrameBase* frame);
bool RuxEncoderGetPreferredFormats(RuxEncoder* encoder, RuxVector_RuxMediaFormat* formats);
bool RuxEncoderGetSupportedFormats(RuxEncoder* encoder, RuxVector_RuxMediaFormat* formats);
void RuxEncoderSetResolution(RuxEncoder* encoder, const RuxSize* resolution);
void RuxEncoderSetFrameRate(RuxEncoder* encoder, uint32_t frameRate);
void RuxEncoderSetBitRate(RuxEncoder* encoder, uint32_t bitRate);
uint32_t RuxEncoderGetFrameRate(RuxEncoder* encoder);
uint32_t RuxEncoderGetMinBitRate(RuxEncoder* encoder);
uint32_t RuxEncoderGetMaxBitRate(RuxEncoder* encoder);
void RuxEncoderGetBitRateRange(RuxEncoder* encoder, uint32_t* minimum, uint32_t* maximum);
uint32_t RuxEncoderGetPacketCacheSize(RuxEncoder* encoder);
bool RuxEncoderProcessNack(RuxEncoder* encoder, uint16_t sequenceNumber);
void RuxEncoderProcessFir(RuxEncoder* encoder);
void RuxEncoderProcessReceiverReport(RuxEncoder* encoder, uint32_t ssrc,
                                     const RuxRtcpReportBlock* block);
void RuxEncoderForceIntra(RuxEncoder* encoder);
// Does nothing when the plug-in has no stop slot.
void RuxEncoderStop(RuxEncoder* encoder);
void RuxEncoderSetSuspended(RuxEncoder* encoder, uint8_t suspended);
uint32_t RuxEncoderGetCodecVersion(RuxEncoder* encoder);
void RuxEncoderSetCodecVersion(RuxEncoder* encoder, uint32_t version);
void RuxEncoderPause(RuxEncoder* encoder);
void RuxEncoderResume(RuxEncoder* encoder);
void RuxEncoderSetServerParams(RuxEncoder* encoder, const RuxSize* minResolution,
                               const RuxSize* maxResolution, uint32_t minFrameRate,
                               uint32_t maxFrameRate, uint32_t minPixelRate, uint32_t maxPixelRate,
                               uint32_t minBandwidth, uint32_t maxBandwidth);
uint32_t RuxEncoderGetQualityLevel(RuxEncoder* encoder);

// ---- Services of the owning sender ----
// The send override, when set, takes the payload with (encoder, payload, packetInfo, context) and
// the sender never sees it; else the sender's send with the operating-point flag. Answers the
// bytes sent; 0 without either.
uint32_t RuxEncoderSendEncodedFrame(RuxEncoder* encoder, RuxDataBuffer* payload,
                                    const RuxEncodedPacketInfo* packetInfo, void* context,
                                    bool operatingPointChanged);
// The bit-rate override's answer when set, else the sender's measured rate; 0 without either.
uint32_t RuxEncoderGetSendBitRate(RuxEncoder* encoder, void* context);
// False without a sender.
bool RuxEncoderSetPacketCacheSize(RuxEncoder* encoder, uint32_t size);
// Null without a sender.
const RuxSource* RuxEncoderGetSource(RuxEncoder* encoder);
// The sender's plug-in for payloadType (see RuxClientSenderServices::getEncoderPlugIn).
const RuxEncoderPlugInOps* RuxEncoderGetEncoderPlugIn(RuxEncoder* encoder, uint32_t payloadType,
                                                      RuxMedia* codec, void** pluginData);

// A plug-in record is used through a pointer to its base, so the base must come first.
#define RUX_ENCODER_CHECK_BASE_FIRST(Record) \
    static_assert(offsetof(Record, baseClass) == 0, #Record " must begin with its RuxEncoder")
