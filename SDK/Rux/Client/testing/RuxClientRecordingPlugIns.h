#pragma once
// Recording codec plug-ins for media-session tests and fuzz targets (no test framework): a
// scripted decoder plug-in that records every packet it is given and makes the requests its
// script asks for, and encoder tables whose retransmission slot answers as set.
//
// The decoder's script is its plug-in data, so each registration can have its own; the record is
// guarded, since decoders are called on the session's receive thread.

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"

namespace cltest
{
// ---- A scripted decoder plug-in ----

struct DecodedPacket
{
    uint32_t decoderSource;  // the source the decoder was created for
    uint16_t seq;
    uint32_t payloadType;
    uint32_t ssrc;
    std::vector<uint8_t> bytes;
};

struct DecoderScript
{
    std::mutex mutex;
    std::vector<DecodedPacket> packets;
    std::vector<std::string> events;  // "create <source> <payload type>", "destroy <source>"
    std::atomic<int> live{0};
    // What the slots answer.
    uint32_t packetCacheSize = 0;
    bool controlResult = true;
    std::vector<uint64_t> controlValues;
    // Run on every packet, after it is recorded, with the decoder (the test's requests).
    std::function<void(RuxDecoder*, const RuxRtpHeader*)> onPacket;

    std::vector<DecodedPacket> Packets()
    {
        std::lock_guard<std::mutex> l(mutex);
        return packets;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> l(mutex);
        return events;
    }
    void Note(std::string e)
    {
        std::lock_guard<std::mutex> l(mutex);
        events.push_back(std::move(e));
    }
};

struct ScriptedDecoder
{
    RuxDecoder baseClass;
    DecoderScript* script;
    uint32_t sourceId;
    RuxAllocator* allocator;
};
RUX_DECODER_CHECK_BASE_FIRST(ScriptedDecoder);

inline ScriptedDecoder* Scripted(RuxDecoder* d)
{
    return reinterpret_cast<ScriptedDecoder*>(d);
}

inline RuxDecoder* ScriptedCreate(const RuxSource* source, const RuxMedia* codec,
                                  RuxClientReceiver* receiver, void* pluginData,
                                  RuxAllocator* allocator);
inline void ScriptedDestroy(RuxDecoder* d)
{
    ScriptedDecoder* s = Scripted(d);
    s->script->Note("destroy " + std::to_string(s->sourceId));
    --s->script->live;
    RuxAllocator* allocator = s->allocator;
    RuxDecoderDestruct(d);
    RuxAllocatorDeallocate(allocator, s, sizeof *s);
}
inline bool ScriptedReceive(RuxDecoder* d, const RuxRtpHeader* header, RuxMediaPayload* payload)
{
    ScriptedDecoder* s = Scripted(d);
    DecodedPacket p{s->sourceId,
                    RuxRtpHeaderGetSequenceNumber(header),
                    RuxRtpHeaderGetPayloadType(header),
                    RuxRtpHeaderGetSsrc(header),
                    {}};
    if (RuxMediaDescription* pkt =
            RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_PKT))
    {
        const uint8_t* b = RuxMediaDescriptionGetDataConst(pkt);
        p.bytes.assign(b, b + RuxMediaDescriptionGetSize(pkt));
    }
    {
        std::lock_guard<std::mutex> l(s->script->mutex);
        s->script->packets.push_back(std::move(p));
    }
    if (s->script->onPacket)
        s->script->onPacket(d, header);
    return true;
}
inline bool ScriptedControl(RuxDecoder* d, uint64_t value)
{
    std::lock_guard<std::mutex> l(Scripted(d)->script->mutex);
    Scripted(d)->script->controlValues.push_back(value);
    return Scripted(d)->script->controlResult;
}
inline uint32_t ScriptedGetVersion(RuxDecoder*)
{
    return 1;
}
inline void ScriptedSetVersion(RuxDecoder*, uint32_t) {}
inline uint32_t ScriptedCacheSize(RuxDecoder* d)
{
    return Scripted(d)->script->packetCacheSize;
}

inline const RuxDecoderPlugInOps kScriptedDecoderOps = {
    ScriptedCreate,     ScriptedDestroy,    ScriptedReceive,  ScriptedControl,
    ScriptedGetVersion, ScriptedSetVersion, ScriptedCacheSize};

inline RuxDecoder* ScriptedCreate(const RuxSource* source, const RuxMedia* codec,
                                  RuxClientReceiver* receiver, void* pluginData,
                                  RuxAllocator* allocator)
{
    auto* script = static_cast<DecoderScript*>(pluginData);
    auto* s =
        static_cast<ScriptedDecoder*>(RuxAllocatorAllocate(allocator, sizeof(ScriptedDecoder)));
    if (!s)
        return nullptr;
    if (!RuxDecoderConstruct(&s->baseClass, &kScriptedDecoderOps, codec, receiver))
    {
        RuxAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    s->script = script;
    s->sourceId = source->id;
    s->allocator = allocator;
    ++script->live;
    script->Note("create " + std::to_string(source->id) + " " +
                 std::to_string(RuxMediaGetPayloadType(codec)));
    return &s->baseClass;
}

// ---- Encoder tables whose retransmission slot answers as set ----
inline bool AnswersRtxTrue(const RuxMedia*)
{
    return true;
}
inline bool AnswersRtxFalse(const RuxMedia*)
{
    return false;
}
inline RuxEncoderPlugInOps MakeRtxEncoderOps(bool wantsRtx)
{
    RuxEncoderPlugInOps ops;
    std::memset(&ops, 0, sizeof ops);
    ops.supportsRtx = wantsRtx ? AnswersRtxTrue : AnswersRtxFalse;
    return ops;
}
inline const RuxEncoderPlugInOps kRtxEncoderOps = MakeRtxEncoderOps(true);
inline const RuxEncoderPlugInOps kNoRtxEncoderOps = MakeRtxEncoderOps(false);
}  // namespace cltest
