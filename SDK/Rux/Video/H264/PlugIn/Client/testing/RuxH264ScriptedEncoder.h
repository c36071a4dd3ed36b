/*
 * A test fills frames, parameter sets and status codes, then calls Attach so that the plug-in's
 * backend calls land in the static functions at the end of the class. Encode moves the front frame
 * into current_, plays its slices one after another and returns its status; the query functions
 * read current_, done_ and sLyrOf_, so their answers hold until a later call takes another frame.
 * mutex_ covers the hold state, the request log and the parameter-set buffers, while the slice
 * threads are ordered by being joined.
 */
#pragma once
// Test support: a scripted encoder behind the encoder plug-in's encoder table. Every encode call
// plays the next scripted frame: for each scripted slice, in script order, a new thread asks the
// plug-in for the slice's buffer and hands the slice over, as the encoder's slice threads do; the
// per-picture queries answer the frame's scripted layer values. What the plug-in asked for (intra
// requests, budgets, overheads) is recorded.

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "RuxH264SvcEncoderPlugIn.h"

namespace scripted
{
typedef std::vector<uint8_t> Bytes;

// An SVC-headed NAL unit (prefix 14 or SVC slice 20) of n payload bytes.
inline Bytes SvcNal(uint8_t type, uint8_t nri, bool idr, uint8_t d, uint8_t q, uint8_t t, size_t n)
{
    // For type 20, nri 3, idr, d 1, q 0 and t 2 the header is 74 C0 10 43.
    Bytes nal = {static_cast<uint8_t>((nri << 5) | type),
                 static_cast<uint8_t>(0x80 | (idr ? 0x40 : 0)), static_cast<uint8_t>((d << 4) | q),
                 static_cast<uint8_t>((t << 5) | 0x03)};
    // The filler runs from 0x10 to 0xD7 and then repeats, so the payload holds no zero byte that
    // could look like part of a start code.
    for (size_t i = 0; i < n; ++i) nal.push_back(static_cast<uint8_t>(0x10 + i % 200));
    return nal;
}

// A single-layer slice NAL unit (IDR 5 or non-IDR 1) of n payload bytes.
inline Bytes AvcSlice(bool idr, uint8_t nri, size_t n)
{
    // With nri 3 an IDR slice starts with 0x65; with nri 2 a non-IDR slice starts with 0x41.
    Bytes nal = {static_cast<uint8_t>((nri << 5) | (idr ? 5 : 1))};
    for (size_t i = 0; i < n; ++i) nal.push_back(static_cast<uint8_t>(0x20 + i % 200));
    return nal;
}

// The values one layer index answers in the per-picture queries. The defaults are also the answer
// for an index the current frame does not have.
struct Layer
{
    uint32_t d = 0;
    uint32_t q = 0;
    uint32_t t = 0;
    bool idr = false;
    uint32_t tl0 = 0;
    uint32_t idrPicId = 0;
    uint32_t qp = 30;
};

// One slice to play. `thread` indexes done_ and sLyrOf_, so it must be below 32; several slices of
// a frame may use the same thread number. `last` becomes that thread's done flag.
struct Slice
{
    uint32_t thread;
    uint32_t sLyr;
    Bytes nal;
    bool last;
    // False: the buffer is taken and written but never handed back, as a slice that fails does.
    bool handedBack = true;
};

struct Frame
{
    std::vector<Layer> layers;
    std::vector<Slice> slices;
    // Returned by the encode call after every slice was played, so a failing frame can still
    // deliver slices first.
    uint32_t status = 0;
};

class Encoder
{
public:
    uint32_t numSliceThreads = 1;
    uint32_t prefixStatus = 0;
    uint32_t seiStatus = 0;
    uint32_t overheadStatus = 0;
    std::vector<std::vector<Bytes>> paramSets;  // per spatial layer: SPS, then PPSs
    Bytes scalabilitySei = {0x06, 0x18, 0x02, 0xAA, 0xBB, 0x80};
    Bytes codecVersionSei = {0x06, 0x05, 0x02, 0xCC, 0xDD, 0x80};

    std::deque<Frame> frames;
    std::vector<std::vector<uint32_t>> requests;   // per encode call
    // Written by the slice threads without mutex_, so read it when no encode call is running. A
    // slice that got no buffer adds no entry.
    std::vector<uint32_t> budgets;                 // per slice, in play order
    std::vector<std::vector<uint32_t>> overheads;  // {sqLyr, tLyr, bits}
    std::vector<RuxH264SvcEncoderPlugIn*> contexts;

    // Registers this object as the context of each table call, so it must stay alive and in place
    // while the plug-in can still call the encoder.
    void Attach(RuxH264SvcEncoderPlugIn* p)
    {
        RuxH264SvcEncoderPlugInSetBackendForTest(p, &kTable, this);
    }
    // Counts calls as they enter, including one that is still held and one that finds no scripted
    // frame.
    size_t EncodeCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests.size();
    }
    // Blocks every encode call until Release (for queue tests).
    void Hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Stays true from the first encode call on; Release does not reset it.
    bool Entered() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }

    // Frees the parameter-set buffers handed out (before the runtime goes down).
    void FreeBuffers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paramSetBuffers_.clear();
    }

    static const RuxH264SvcEncoderBackend kTable;

private:
    static Encoder* Of(void* x) { return static_cast<Encoder*>(x); }
    // Falls back to a default layer, so a query before the first frame reads zeros and a QP of 30
    // instead of indexing past the end.
    const Layer& L(uint32_t k) const
    {
        static const Layer none;
        return k < current_.layers.size() ? current_.layers[k] : none;
    }

    static uint32_t Encode(void* x, const uint32_t* kinds, const RuxYuv420Image*,
                           RuxH264EncOutputBufferCallback outputBuffer,
                           RuxH264EncDeliveryCallback deliver, void* userData, int32_t, uint64_t)
    {
        Encoder* e = Of(x);
        {
            std::unique_lock<std::mutex> lock(e->mutex_);
            // Recorded before the wait, so a test can see the request of a call that is still
            // held.
            e->requests.push_back({kinds[0], kinds[1], kinds[2]});
            e->entered_ = true;
            e->released_.wait(lock, [e] { return !e->held_; });
            // An empty script is a success without slices; current_ and the done flags keep the
            // previous frame's values.
            if (e->frames.empty())
                return 0;
            e->current_ = e->frames.front();
            e->frames.pop_front();
        }
        // The lock is released by now, so a callback below may call back into ParamSet, which
        // takes mutex_ itself. Clearing all flags keeps a thread number unused in this frame from
        // still looking done.
        for (uint32_t i = 0; i < 32; ++i) e->done_[i] = 0;
        for (const Slice& s : e->current_.slices)
        {
            std::thread worker(
                [&]
                {
                    e->sLyrOf_[s.thread] = s.sLyr;
                    e->done_[s.thread] = 0;
                    uint32_t budget = 0;
                    RuxDataBuffer* buffer = outputBuffer(s.thread, &budget, userData);
                    if (!buffer)
                        return;
                    e->budgets.push_back(budget);
                    std::memcpy(buffer->data, s.nal.data(), s.nal.size());
                    buffer->length = s.nal.size();
                    // Set before the hand-over, so the plug-in already sees the right flag when it
                    // queries Done inside the delivery callback.
                    e->done_[s.thread] = s.last ? 1 : 0;
                    if (s.handedBack)
                        deliver(s.thread, buffer, userData);
                });
            // Joining inside the loop keeps script order and lets the lambda capture by reference.
            worker.join();
        }
        return e->current_.status;
    }
    static uint32_t NumSLyrs(void* x)
    {
        return static_cast<uint32_t>(Of(x)->current_.layers.size());
    }
    static uint32_t NumSQLyrs(void* x)
    {
        const size_t n = Of(x)->current_.layers.size();
        // Before a frame with layers is current, the count comes from the parameter sets: two
        // entries in paramSets give 2, while NumSLyrs gives 0.
        return n ? static_cast<uint32_t>(n) : static_cast<uint32_t>(Of(x)->paramSets.size());
    }
    static uint32_t NumThreads(void* x) { return Of(x)->numSliceThreads; }
    static uint32_t Done(void* x, uint32_t i) { return Of(x)->done_[i]; }
    static uint32_t SLyrOf(void* x, uint32_t i) { return Of(x)->sLyrOf_[i]; }
    static uint32_t D(void* x, uint32_t k) { return Of(x)->L(k).d; }
    static uint32_t Q(void* x, uint32_t k) { return Of(x)->L(k).q; }
    static uint32_t T(void* x, uint32_t k) { return Of(x)->L(k).t; }
    static uint32_t Idr(void* x, uint32_t k) { return Of(x)->L(k).idr ? 1 : 0; }
    static uint32_t Tl0(void* x, uint32_t k) { return Of(x)->L(k).tl0; }
    static uint32_t IdrPicId(void* x, uint32_t k) { return Of(x)->L(k).idrPicId; }
    static uint32_t Qp(void* x, uint32_t k) { return Of(x)->L(k).qp; }
    static uint32_t Prefix(void* x, RuxDataBuffer* buffer)
    {
        Encoder* e = Of(x);
        if (e->prefixStatus != 0)
            return e->prefixStatus;
        // The prefix carries layer 0's idr and t with d and q zero and no payload: four bytes, 6E
        // C0 00 03 for an IDR picture at t 0.
        const Layer& l = e->L(0);
        const Bytes nal = SvcNal(14, 3, l.idr, 0, 0, static_cast<uint8_t>(l.t), 0);
        std::memcpy(buffer->data, nal.data(), nal.size());
        buffer->length = nal.size();
        return 0;
    }
    static uint32_t Sei(void* x, uint32_t type, RuxDataBuffer* buffer)
    {
        Encoder* e = Of(x);
        if (e->seiStatus != 0)
            return e->seiStatus;
        const Bytes& sei = type == 24 ? e->scalabilitySei : e->codecVersionSei;
        std::memcpy(buffer->data, sei.data(), sei.size());
        buffer->length = sei.size();
        return 0;
    }
    static uint32_t NumParamSets(void* x, uint32_t s)
    {
        Encoder* e = Of(x);
        return s < e->paramSets.size() ? static_cast<uint32_t>(e->paramSets[s].size()) : 0;
    }
    // Each call makes a new buffer, which lives until FreeBuffers or destruction. The deque leaves
    // earlier elements in place as it grows, so pointers already returned stay valid. s and i must
    // lie within paramSets and the count from NumParamSets.
    static const RuxDataBuffer* ParamSet(void* x, uint32_t s, uint32_t i)
    {
        Encoder* e = Of(x);
        std::lock_guard<std::mutex> lock(e->mutex_);
        e->paramSetBuffers_.emplace_back();
        OwnedBuffer& b = e->paramSetBuffers_.back();
        const Bytes& nal = e->paramSets[s][i];
        RuxDataBufferConstruct(&b.buffer, nal.size(), RuxAllocatorGetDefault());
        std::memcpy(b.buffer.data, nal.data(), nal.size());
        b.buffer.length = nal.size();
        return &b.buffer;
    }
    static uint32_t Overhead(void* x, uint32_t k, uint32_t t, uint32_t bits)
    {
        // The call is recorded even when the scripted status reports a failure.
        Of(x)->overheads.push_back({k, t, bits});
        return Of(x)->overheadStatus;
    }

    struct OwnedBuffer
    {
        RuxDataBuffer buffer{};
        OwnedBuffer() = default;
        OwnedBuffer(const OwnedBuffer&) = delete;
        ~OwnedBuffer() { RuxDataBufferDestruct(&buffer); }
    };

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool entered_ = false;
    Frame current_;
    uint32_t done_[32] = {};
    uint32_t sLyrOf_[32] = {};
    std::deque<OwnedBuffer> paramSetBuffers_;
};

// The entries are matched by position to the backend's members. Many share one signature, such as
// D, Q, T and Qp, so a swapped pair would still compile and give wrong answers.
inline const RuxH264SvcEncoderBackend Encoder::kTable = {
    Encode, NumSLyrs, NumSQLyrs, NumThreads, Done, SLyrOf,       D,        Q,        T, Idr,
    Tl0,    IdrPicId, Qp,        Prefix,     Sei,  NumParamSets, ParamSet, Overhead,
};
}  // namespace scripted
