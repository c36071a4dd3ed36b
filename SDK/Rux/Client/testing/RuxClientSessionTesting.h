#pragma once
// Test support for media-session tests: local descriptions on the in-memory network (or on real
// loopback UDP), a scripted decoder plug-in that records every packet it is given and makes the
// requests the test asks for, and an encoder table whose retransmission slot answers as set.
//
// The decoder's script is its plug-in data, so each registration can have its own; every record
// is guarded, since decoders are called on the session's receive thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RuxConnection.h"
#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxMediaConnection.h"
#include "RuxMediaConnectionDescription.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"

namespace cltest
{
// A local description: RTP at `rtp`, RTCP at `rtcp` (address texts of the transport in use), AVPF
// unless told otherwise, the own extension headers offered, and the media list given.
class Description
{
public:
    struct Codec
    {
        int32_t payloadType;
        const char* name;
        uint32_t clockRate;
    };
    Description(RuxSourceType type, const RuxTransportAddress* rtp, const RuxTransportAddress* rtcp,
                std::vector<Codec> codecs, int32_t profile = 2, bool extensions = true)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxConnectionConstruct(&c_, 1, type, profile, allocator);
        const RuxTransportAddress* addresses[2] = {rtp, rtcp};
        for (int32_t component : {0, 1})
        {
            RuxComponent k;
            RuxComponentConstruct(&k, component, nullptr, allocator);
            RuxComponentAddAddress(&k, addresses[component]);
            RuxConnectionAddComponent(&c_, &k);
            RuxComponentDestruct(&k);
        }
        if (extensions)
        {
            EXPECT_TRUE(RuxMediaConnectionAddOwnExtensionHeaders(&c_, allocator));
        }
        if (profile == 2)
        {
            EXPECT_TRUE(RuxMediaConnectionAddFeedbackMessages(&c_, allocator));
        }
        SetCodecs(codecs);
    }
    ~Description() { RuxConnectionDestruct(&c_); }
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;
    RuxConnection* get() { return &c_; }

    void SetCodecs(const std::vector<Codec>& codecs)
    {
        RuxVector_RuxMedia list;
        RuxVector_RuxMediaConstructDefault(&list, RuxAllocatorGetDefault());
        for (const Codec& codec : codecs)
        {
            RuxMedia m;
            RuxMediaConstruct(&m, codec.payloadType, codec.name, RuxAllocatorGetDefault());
            RuxMediaSetClockRate(&m, codec.clockRate);
            RuxVector_RuxMediaPushBack(&list, &m);
            RuxMediaDestruct(&m);
        }
        EXPECT_TRUE(RuxConnectionSetMediaList(&c_, &list));
        RuxVector_RuxMediaDestruct(&list);
    }
    void AddRtx(int32_t payloadType, uint32_t clockRate, int32_t associated)
    {
        RuxMedia m;
        RuxMediaConstructRtx(&m, payloadType, clockRate, associated, RuxAllocatorGetDefault());
        RuxVector_RuxMediaPushBack(RuxConnectionGetMediaList(&c_), &m);
        RuxMediaDestruct(&m);
    }

private:
    RuxConnection c_;
};

// The media list of a connection's local description as (payload type, name, clock rate,
// associated payload type or -1).
struct ListedMedia
{
    int32_t payloadType;
    std::string name;
    uint32_t clockRate;
    int32_t associated;
    bool operator==(const ListedMedia&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const ListedMedia& m)
{
    return out << "{" << m.payloadType << " " << m.name << "/" << m.clockRate << " apt "
               << m.associated << "}";
}
inline std::vector<ListedMedia> LocalMedia(const RuxMediaConnection* mc)
{
    std::vector<ListedMedia> out;
    RuxConnection c;
    if (!RuxMediaConnectionGetLocalConnection(mc, &c))
        return out;
    const RuxVector_RuxMedia* list = RuxConnectionGetMediaListConst(&c);
    for (size_t i = 0; i < RuxVector_RuxMediaSize(list); ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        out.push_back(
            {RuxMediaGetPayloadType(m), RuxMediaGetNameCStr(m), RuxMediaGetClockRate(m),
             RuxMediaHasAssociatedPayloadType(m) ? RuxMediaGetAssociatedPayloadType(m) : -1});
    }
    RuxConnectionDestruct(&c);
    return out;
}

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
