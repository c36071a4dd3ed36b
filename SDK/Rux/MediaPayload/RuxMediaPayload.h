#pragma once
// RuxMediaPayload: the unit that travels between the RTP layer and the codecs, a map from a
// four-character format key to one RuxMediaDescription, each holding one data buffer. The
// receiver fills one per RTP packet ("#PKT" and one entry per header-extension element); the
// sent-packet cache keeps one per cached packet.
//
// A format key packs its four characters first character lowest ("#TFR" is 0x52465423). Copies of
// a description or of a payload share the descriptions' data blocks; a writer makes the buffer
// exclusive first (RuxDataBufferMakeExclusive). A payload belongs to one thread at a time.
//
// This header also holds the MediaPayload module's reference-counted initialisation and its nine
// log categories, which every source of the folder logs to.

#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxTypes.h"
#include "RuxUnorderedMap.h"
#include "RuxValueOps.h"

// The key of a four-character text, first character in the lowest byte.
constexpr uint32_t RuxMediaFormatKey(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

#define RUX_MEDIA_PAYLOAD_KEY_PKT RuxMediaFormatKey("#PKT")
#define RUX_MEDIA_PAYLOAD_KEY_TFR RuxMediaFormatKey("#TFR")
#define RUX_MEDIA_PAYLOAD_KEY_SSQ RuxMediaFormatKey("#SSQ")
#define RUX_MEDIA_PAYLOAD_KEY_ENG RuxMediaFormatKey("#ENG")

// 4*b3 + 3*b2 + 2*b1 + b0 of the key's bytes (b0 lowest).
size_t RuxMediaFormatKeyHash(const RuxUint* key);

struct RuxMediaDescription
{
    uint32_t formatKey;
    RuxDataBuffer data;  // its length is the description's size
};

// ---- RuxMediaDescription ----
// A buffer of capacity bytes whose length is capacity (content not initialised). Null when the
// buffer cannot be made.
RuxMediaDescription* RuxMediaDescriptionConstruct(RuxMediaDescription* d, uint32_t key,
                                                  size_t capacity, RuxAllocator* allocator);
// The key from the first (at most) four characters of text.
RuxMediaDescription* RuxMediaDescriptionConstructFromCStr(RuxMediaDescription* d, const char* text,
                                                          size_t capacity, RuxAllocator* allocator);
// A new buffer holding a copy of count bytes.
RuxMediaDescription* RuxMediaDescriptionConstructFromBytes(RuxMediaDescription* d, uint32_t key,
                                                           const void* bytes, size_t count,
                                                           RuxAllocator* allocator);
// Shares buffer's block.
RuxMediaDescription* RuxMediaDescriptionConstructFromDataBuffer(RuxMediaDescription* d,
                                                                uint32_t key,
                                                                const RuxDataBuffer* buffer);
RuxMediaDescription* RuxMediaDescriptionConstructCopy(RuxMediaDescription* d,
                                                      const RuxMediaDescription* other);
RuxMediaDescription* RuxMediaDescriptionAssign(RuxMediaDescription* d,
                                               const RuxMediaDescription* other);
void RuxMediaDescriptionDestruct(RuxMediaDescription* d);
bool RuxMediaDescriptionSwap(RuxMediaDescription* a, RuxMediaDescription* b);
// Same key and equal bytes.
bool RuxMediaDescriptionEqual(const RuxMediaDescription* a, const RuxMediaDescription* b);
// By key, then by the bytes (shorter first on a common prefix).
bool RuxMediaDescriptionLess(const RuxMediaDescription* a, const RuxMediaDescription* b);
inline uint32_t RuxMediaDescriptionGetFormatKey(const RuxMediaDescription* d)
{
    return d->formatKey;
}
inline size_t RuxMediaDescriptionGetSize(const RuxMediaDescription* d)
{
    return RuxDataBufferGetLength(&d->data);
}
inline RuxDataBuffer* RuxMediaDescriptionGetDataBuffer(RuxMediaDescription* d)
{
    return &d->data;
}
inline uint8_t* RuxMediaDescriptionGetData(RuxMediaDescription* d)
{
    return RuxDataBufferGetData(&d->data);
}
inline const uint8_t* RuxMediaDescriptionGetDataConst(const RuxMediaDescription* d)
{
    return RuxDataBufferGetDataConst(&d->data);
}

RUX_VALUE_OPS(RuxMediaDescription);
RUX_UNORDERED_MAP_INSTANCE(RuxUint, RuxMediaDescription);

// ---- RuxMediaPayload ----
struct RuxMediaPayload
{
    RuxUnordered_RuxUint__RuxMediaDescription map;
    RuxAllocator* allocator;
};

// Null when the map cannot be made (nothing to destruct then).
RuxMediaPayload* RuxMediaPayloadConstruct(RuxMediaPayload* p, RuxAllocator* allocator);
// Copies of the map; the descriptions share their buffers. Null on failure.
RuxMediaPayload* RuxMediaPayloadConstructCopy(RuxMediaPayload* p, const RuxMediaPayload* other);
RuxMediaPayload* RuxMediaPayloadAssign(RuxMediaPayload* p, const RuxMediaPayload* other);
void RuxMediaPayloadDestruct(RuxMediaPayload* p);
bool RuxMediaPayloadSwap(RuxMediaPayload* a, RuxMediaPayload* b);
// Payloads are not comparable: both are broken preconditions ("RUX_FALSE").
bool RuxMediaPayloadEqual(const RuxMediaPayload* a, const RuxMediaPayload* b);
bool RuxMediaPayloadLess(const RuxMediaPayload* a, const RuxMediaPayload* b);
// The stored description, or null when the key is absent or p is null.
RuxMediaDescription* RuxMediaPayloadGetDescription(RuxMediaPayload* p, uint32_t key);
// Inserts a copy under key; false when the key is present (the stored one stays) or the copy
// fails.
bool RuxMediaPayloadInsertDescription(RuxMediaPayload* p, uint32_t key,
                                      const RuxMediaDescription* description);
// True when a description was removed.
bool RuxMediaPayloadRemoveDescription(RuxMediaPayload* p, uint32_t key);
// Removes every description, keeping the buckets.
void RuxMediaPayloadClear(RuxMediaPayload* p);
inline RuxAllocator* RuxMediaPayloadGetAllocator(const RuxMediaPayload* p)
{
    return p->allocator;
}
inline size_t RuxMediaPayloadGetDescriptionCount(const RuxMediaPayload* p)
{
    return RuxUnordered_RuxUint__RuxMediaDescriptionSize(&p->map);
}

// ---- Module ----
// Runs Utils, Os, Transport, Rtp, RuxMediaPayloadInitialize and the (empty) ULP FEC step once;
// later calls only count. Initialisation runs on one thread at a time.
bool RuxMediaPayloadModuleInitialize(void);
void RuxMediaPayloadModuleUninitialize(void);
// Registers the nine categories in order; false when one registration fails.
bool RuxMediaPayloadInitialize(void);
void RuxMediaPayloadUninitialize(void);

RuxLogCategory RuxMediaPayloadGetLogCategory(void);      // "RuxMediaPayload"
RuxLogCategory RuxMediaConnectionGetLogCategory(void);   // "RuxMediaConnection"
RuxLogCategory RuxDelayDiffTrackerGetLogCategory(void);  // "RuxDelayDiffTracker"
RuxLogCategory RuxAbaGetLogCategory(void);               // "RuxAba"
RuxLogCategory RuxAbaAlgorithmGetLogCategory(void);      // "RuxAbaAlgorithm"
RuxLogCategory RuxTfrcLossGetLogCategory(void);          // "RuxTfrcLoss"
RuxLogCategory RuxRedRtpGetLogCategory(void);            // "RuxRedRtp"
RuxLogCategory RuxEnergyRankerGetLogCategory(void);      // "RuxEnergyRanker"
RuxLogCategory RuxFecGetLogCategory(void);               // "RuxFec"
