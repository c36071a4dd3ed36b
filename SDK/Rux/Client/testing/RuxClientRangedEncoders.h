#pragma once
// A recording encoder plug-in for bit-rate tests (no test framework): each instance declares the
// bit-rate range, maximum, minimum, quality level and frame rate that the test gives its source
// id, and notes every bit rate, pause and resume the sender passes on, in order. The plug-in data
// is the table of declarations (cltest::ranged::Declarations), so each registration has its own.
//
// Thread-safe: encoders are driven from the reallocation's thread and the test's at once.

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RuxEncoder.h"
#include "RuxSource.h"

namespace cltest::ranged
{
struct Declared
{
    uint32_t minimum = 0;
    uint32_t maximum = 0;  // of the range, and getMaxBitRate
    uint32_t quality = 0;
    uint32_t frameRate = 0;
};

struct Declarations
{
    std::mutex mutex;
    std::map<uint32_t, Declared> bySource;  // what an encoder created for the source declares
    std::vector<std::string> events;        // "<source> rate <bps>", "<source> pause", ...
    // Runs after every noted event, on the encoder's caller's thread and without the record's
    // lock (a test's way to hold a reallocation inside an encoder slot).
    std::function<void(const std::string& event)> onEvent;
    // Runs on every call an encoder gets, before it answers, on the caller's thread and without
    // the record's lock (a test's way to check what the caller holds while it asks).
    std::function<void()> onCall;

    void Declare(uint32_t source, Declared d)
    {
        std::lock_guard<std::mutex> l(mutex);
        bySource[source] = d;
    }
    Declared Of(uint32_t source)
    {
        std::lock_guard<std::mutex> l(mutex);
        return bySource[source];
    }
    void Note(std::string e)
    {
        std::lock_guard<std::mutex> l(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> l(mutex);
        return std::exchange(events, {});
    }
};

struct Encoder
{
    RuxEncoder baseClass;
    Declarations* declarations;
    uint32_t source;
    RuxAllocator* allocator;
};
RUX_ENCODER_CHECK_BASE_FIRST(Encoder);

inline Encoder* Of(RuxEncoder* e)
{
    return reinterpret_cast<Encoder*>(e);
}
inline void Called(RuxEncoder* e)
{
    Declarations* d = Of(e)->declarations;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> l(d->mutex);
        hook = d->onCall;
    }
    if (hook)
        hook();
}
inline Declared DeclaredOf(RuxEncoder* e)
{
    Called(e);
    return Of(e)->declarations->Of(Of(e)->source);
}
inline void Note(RuxEncoder* e, const std::string& what)
{
    Called(e);
    Declarations* d = Of(e)->declarations;
    const std::string event = std::to_string(Of(e)->source) + " " + what;
    d->Note(event);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> l(d->mutex);
        hook = d->onEvent;
    }
    if (hook)
        hook(event);
}

inline const RuxEncoderPlugInOps* Ops();

inline RuxEncoder* Create(const RuxSource* source, const RuxMedia* codec, RuxClientSender* sender,
                          void* data, RuxAllocator* allocator)
{
    auto* e = static_cast<Encoder*>(RuxAllocatorAllocate(allocator, sizeof(Encoder)));
    if (!e)
        return nullptr;
    if (!RuxEncoderConstruct(&e->baseClass, Ops(), codec, sender))
    {
        RuxAllocatorDeallocate(allocator, e, sizeof(Encoder));
        return nullptr;
    }
    e->declarations = static_cast<Declarations*>(data);
    e->source = source->id;
    e->allocator = allocator;
    return &e->baseClass;
}
inline void Destroy(RuxEncoder* encoder)
{
    Encoder* e = Of(encoder);
    RuxAllocator* allocator = e->allocator;
    RuxEncoderDestruct(encoder);
    RuxAllocatorDeallocate(allocator, e, sizeof(Encoder));
}
inline void SetBitRate(RuxEncoder* e, uint32_t bitRate)
{
    Note(e, "rate " + std::to_string(bitRate));
}

inline RuxEncoderPlugInOps MakeOps()
{
    RuxEncoderPlugInOps ops;
    std::memset(&ops, 0, sizeof ops);
    ops.create = Create;
    ops.destroy = Destroy;
    ops.processFrame = [](RuxEncoder*, const RuxFrameBase*) { return true; };
    ops.setResolution = [](RuxEncoder*, const RuxSize*) {};
    ops.setFrameRate = [](RuxEncoder*, uint32_t) {};
    ops.setBitRate = SetBitRate;
    ops.getFrameRate = [](RuxEncoder* e) { return DeclaredOf(e).frameRate; };
    ops.getMinBitRate = [](RuxEncoder* e) { return DeclaredOf(e).minimum; };
    ops.getMaxBitRate = [](RuxEncoder* e) { return DeclaredOf(e).maximum; };
    ops.getBitRateRange = [](RuxEncoder* e, uint32_t* lo, uint32_t* hi)
    {
        const Declared d = DeclaredOf(e);
        *lo = d.minimum;
        *hi = d.maximum;
    };
    ops.getPacketCacheSize = [](RuxEncoder*) { return 0u; };
    ops.processNack = [](RuxEncoder*, uint16_t) { return false; };
    ops.processFir = [](RuxEncoder*) {};
    ops.processReceiverReport = [](RuxEncoder*, uint32_t, const RuxRtcpReportBlock*) {};
    ops.forceIntra = [](RuxEncoder*) {};
    ops.setSuspended = [](RuxEncoder*, uint8_t) {};
    ops.getCodecVersion = [](RuxEncoder*) { return 0u; };
    ops.setCodecVersion = [](RuxEncoder*, uint32_t) {};
    ops.pause = [](RuxEncoder* e) { Note(e, "pause"); };
    ops.resume = [](RuxEncoder* e) { Note(e, "resume"); };
    ops.supportsRtx = [](const RuxMedia*) { return false; };
    ops.setServerParams = [](RuxEncoder*, const RuxSize*, const RuxSize*, uint32_t, uint32_t,
                             uint32_t, uint32_t, uint32_t, uint32_t) {};
    ops.getQualityLevel = [](RuxEncoder* e) { return DeclaredOf(e).quality; };
    return ops;
}
inline const RuxEncoderPlugInOps kOps = MakeOps();
inline const RuxEncoderPlugInOps* Ops()
{
    return &kOps;
}
}  // namespace cltest::ranged
