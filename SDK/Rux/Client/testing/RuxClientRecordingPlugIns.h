#pragma once
// Recording codec plug-ins for codec, media-session and send-path tests and fuzz targets (no test
// framework): a recording decoder and encoder whose every slot notes its number, instance and
// arguments and answers a value the test sets (cltest::recording), a scripted decoder plug-in that
// records every packet it is given and makes the requests its script asks for, and encoder tables
// whose retransmission slot answers as set.
//
// The decoder's script is its plug-in data, so each registration can have its own; the record is
// guarded, since decoders are called on the session's receive thread.

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
    // When set, each decoder asks for every packet missing before a newer one, as a decoder that
    // relies on retransmission does (a gap of more than kMaxNackGap asks for nothing), and notes
    // the sequence numbers whose request was accepted.
    bool nackOnGaps = false;
    static constexpr uint16_t kMaxNackGap = 64;
    std::vector<uint16_t> nacksAsked;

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
    std::vector<uint16_t> NacksAsked()
    {
        std::lock_guard<std::mutex> l(mutex);
        return nacksAsked;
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
    bool haveHighest;  // the newest sequence number seen, for nackOnGaps
    uint16_t highest;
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
// Newer in RFC 1982 order: a forward step of less than half the sequence space.
inline void ScriptedNackGap(ScriptedDecoder* s, uint16_t seq)
{
    const uint16_t step = static_cast<uint16_t>(seq - s->highest);
    if (s->haveHighest && (step == 0 || step >= 0x8000))
        return;  // a repeat, a late or a recovered packet
    if (s->haveHighest && step - 1u <= DecoderScript::kMaxNackGap)
        for (uint16_t missing = static_cast<uint16_t>(s->highest + 1); missing != seq; ++missing)
            if (RuxDecoderSendNack(&s->baseClass, missing))
            {
                std::lock_guard<std::mutex> l(s->script->mutex);
                s->script->nacksAsked.push_back(missing);
            }
    s->haveHighest = true;
    s->highest = seq;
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
    if (s->script->nackOnGaps)
        ScriptedNackGap(s, RuxRtpHeaderGetSequenceNumber(header));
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
    s->haveHighest = false;
    s->highest = 0;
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
namespace recording
{
// ---- A recording plug-in: every slot notes its number, instance and arguments ----

struct SlotCall
{
    int slot;
    const void* instance;
    std::vector<uint64_t> values;
    std::vector<const void*> pointers;
};

inline std::mutex gSlotMutex;
inline std::vector<SlotCall> gSlotCalls;
inline uint64_t gSlotResult = 0;  // what every slot with a result answers
inline std::atomic<int> gDestroyCount{0};
inline std::atomic<int> gDestroyFoundMutexFree{0};
inline std::string gNameSeenByDestroy;
// Called by the encoder's frame slot with the frame, on the sender's thread, before the slot notes
// it (a test that must see the picture copies it here: the frame is gone after the call).
inline std::function<void(const RuxFrameBase*)> gOnFrame;

inline uint64_t Note(int slot, const void* instance, std::vector<uint64_t> values = {},
                     std::vector<const void*> pointers = {})
{
    std::lock_guard<std::mutex> lock(gSlotMutex);
    gSlotCalls.push_back({slot, instance, std::move(values), std::move(pointers)});
    return gSlotResult;
}

inline std::vector<SlotCall> TakeSlotCalls()
{
    std::lock_guard<std::mutex> lock(gSlotMutex);
    return std::exchange(gSlotCalls, {});
}

// True when another thread can take the mutex, i.e. nobody holds it.
inline bool MutexIsFree(RuxMutex* mutex)
{
    bool free = false;
    std::thread probe(
        [&]
        {
            free = pthread_mutex_trylock(&mutex->mutex) == 0;
            if (free)
                pthread_mutex_unlock(&mutex->mutex);
        });
    probe.join();
    return free;
}

struct RecordingDecoder
{
    RuxDecoder baseClass;
    RuxAllocator* allocator;
};
RUX_DECODER_CHECK_BASE_FIRST(RecordingDecoder);

struct RecordingEncoder
{
    RuxEncoder baseClass;
    RuxAllocator* allocator;
};
RUX_ENCODER_CHECK_BASE_FIRST(RecordingEncoder);

// The tables, defined below the slots that construct instances with them.
inline const RuxDecoderPlugInOps* RecordingDecoderOps();
inline const RuxEncoderPlugInOps* RecordingEncoderOps();

inline RuxDecoder* DecoderCreate(const RuxSource* source, const RuxMedia* codec,
                                 RuxClientReceiver* receiver, void* data, RuxAllocator* allocator)
{
    Note(0, nullptr, {}, {source, codec, receiver, data, allocator});
    auto* d =
        static_cast<RecordingDecoder*>(RuxAllocatorAllocate(allocator, sizeof(RecordingDecoder)));
    if (!d)
        return nullptr;
    if (!RuxDecoderConstruct(&d->baseClass, RecordingDecoderOps(), codec, receiver))
    {
        RuxAllocatorDeallocate(allocator, d, sizeof(RecordingDecoder));
        return nullptr;
    }
    d->allocator = allocator;
    return &d->baseClass;
}

inline void DecoderDestroy(RuxDecoder* decoder)
{
    Note(1, decoder);
    ++gDestroyCount;
    if (MutexIsFree(&decoder->mutex))
        ++gDestroyFoundMutexFree;
    {
        std::lock_guard<std::mutex> lock(gSlotMutex);
        gNameSeenByDestroy = RuxStringCStr(RuxDecoderGetCodecName(decoder));
    }
    auto* d = reinterpret_cast<RecordingDecoder*>(decoder);
    RuxDecoderDestruct(decoder);
    RuxAllocatorDeallocate(d->allocator, d, sizeof(RecordingDecoder));
}

inline const RuxDecoderPlugInOps kDecoderOps = {
    DecoderCreate,
    DecoderDestroy,
    [](RuxDecoder* d, const RuxRtpHeader* h, RuxMediaPayload* p) {
        return Note(2, d, {}, {h, p}) != 0;
    },
    [](RuxDecoder* d, uint64_t value) { return Note(3, d, {value}) != 0; },
    [](RuxDecoder* d) { return static_cast<uint32_t>(Note(4, d)); },
    [](RuxDecoder* d, uint32_t version) { Note(5, d, {version}); },
    [](RuxDecoder* d) { return static_cast<uint32_t>(Note(6, d)); },
};

inline RuxEncoder* EncoderCreate(const RuxSource* source, const RuxMedia* codec,
                                 RuxClientSender* sender, void* data, RuxAllocator* allocator)
{
    Note(0, nullptr, {}, {source, codec, sender, data, allocator});
    auto* e =
        static_cast<RecordingEncoder*>(RuxAllocatorAllocate(allocator, sizeof(RecordingEncoder)));
    if (!e)
        return nullptr;
    if (!RuxEncoderConstruct(&e->baseClass, RecordingEncoderOps(), codec, sender))
    {
        RuxAllocatorDeallocate(allocator, e, sizeof(RecordingEncoder));
        return nullptr;
    }
    e->allocator = allocator;
    return &e->baseClass;
}

inline void EncoderDestroy(RuxEncoder* encoder)
{
    Note(1, encoder);
    ++gDestroyCount;
    if (MutexIsFree(&encoder->mutex))
        ++gDestroyFoundMutexFree;
    {
        // Encoders may be destroyed on several threads at once (racing codec selections).
        std::lock_guard<std::mutex> lock(gSlotMutex);
        gNameSeenByDestroy = RuxStringCStr(RuxEncoderGetCodecName(encoder));
    }
    auto* e = reinterpret_cast<RecordingEncoder*>(encoder);
    RuxEncoderDestruct(encoder);
    RuxAllocatorDeallocate(e->allocator, e, sizeof(RecordingEncoder));
}

inline uint32_t U32(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

inline const RuxEncoderPlugInOps kEncoderOps = {
    EncoderCreate,
    EncoderDestroy,
    [](RuxEncoder* e, const RuxFrameBase* f)
    {
        if (gOnFrame)
            gOnFrame(f);
        return Note(2, e, {}, {f}) != 0;
    },
    [](RuxEncoder* e, RuxVector_RuxMediaFormat* v) { return Note(3, e, {}, {v}) != 0; },
    [](RuxEncoder* e, RuxVector_RuxMediaFormat* v) { return Note(4, e, {}, {v}) != 0; },
    [](RuxEncoder* e, const RuxSize* s) { Note(5, e, {}, {s}); },
    [](RuxEncoder* e, uint32_t v) { Note(6, e, {v}); },
    [](RuxEncoder* e, uint32_t v) { Note(7, e, {v}); },
    [](RuxEncoder* e) { return U32(Note(8, e)); },
    [](RuxEncoder* e) { return U32(Note(9, e)); },
    [](RuxEncoder* e) { return U32(Note(10, e)); },
    [](RuxEncoder* e, uint32_t* lo, uint32_t* hi)
    {
        const uint64_t r = Note(11, e, {}, {lo, hi});
        *lo = U32(r);
        *hi = U32(r + 1);
    },
    [](RuxEncoder* e) { return U32(Note(12, e)); },
    [](RuxEncoder* e, uint16_t seq) { return Note(13, e, {seq}) != 0; },
    [](RuxEncoder* e) { Note(14, e); },
    [](RuxEncoder* e, uint32_t ssrc, const RuxRtcpReportBlock* b) { Note(15, e, {ssrc}, {b}); },
    [](RuxEncoder* e) { Note(16, e); },
    [](RuxEncoder* e) { Note(17, e); },
    [](RuxEncoder* e, uint8_t flag) { Note(18, e, {flag}); },
    [](RuxEncoder* e) { return U32(Note(19, e)); },
    [](RuxEncoder* e, uint32_t v) { Note(20, e, {v}); },
    [](RuxEncoder* e) { Note(21, e); },
    [](RuxEncoder* e) { Note(22, e); },
    [](const RuxMedia* codec) { return Note(23, nullptr, {}, {codec}) != 0; },
    [](RuxEncoder* e, const RuxSize* minRes, const RuxSize* maxRes, uint32_t a, uint32_t b,
       uint32_t c, uint32_t d, uint32_t f, uint32_t g) {
        Note(24, e, {a, b, c, d, f, g}, {minRes, maxRes});
    },
    [](RuxEncoder* e) { return U32(Note(25, e)); },
};

inline const RuxDecoderPlugInOps* RecordingDecoderOps()
{
    return &kDecoderOps;
}
inline const RuxEncoderPlugInOps* RecordingEncoderOps()
{
    return &kEncoderOps;
}
}  // namespace recording
}  // namespace cltest
