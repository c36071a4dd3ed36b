// Slice packetisation and in-order delivery: the encoder's slice threads hand every finished
// slice to RuxH264SvcEncoderPlugInProcessEncodedBuffer, which holds slices of an in-order layer
// until the slice threads before theirs are done, aggregates small tail slices, puts the leading
// NAL units (PACSI, parameter sets, SEI) in front and sends every packet through the media client.
// Everything here runs under the plug-in lock, so payloads leave one at a time in decoding order.

#include "RuxH264PlugIn.h"
#include "RuxH264Status.h"
#include "RuxH264SvcEncoderPlugInInternal_.h"
#include "RuxH264SvcRtp.h"
#include "RuxLog.h"

// Lends slice buffers to the encoder, turns the filled ones into RTP payloads and takes the
// buffers back. RuxH264SvcEncoderPlugInAllocSliceBuffer gives out a record of this type with a
// byte budget; the filled buffer returns through RuxH264SvcEncoderPlugInProcessEncodedBuffer,
// which either copies it into its thread's held list or passes it to ProcessSlice, SendNals and
// SendPayload. Packet state such as pendingSlices, firstPacketSent and activeNonAsoThread belongs
// to the plug-in lock, while the lent, parked and spare buffer lists have lentLock. A record is on
// one of these lists at a time, and prev matters only on the lent list, from whose middle records
// are removed.
struct RuxH264SvcEncoderPlugInLentSlice
{
    RuxDataBuffer buffer;  // first: the encoder sees only this
    RuxH264SvcEncoderPlugInLentSlice* prev;
    RuxH264SvcEncoderPlugInLentSlice* next;
};

namespace
{
// H.264 SEI payload types as getSei takes them: 24 is scalability information, 5 is unregistered
// user data, used here for the codec version.
constexpr uint32_t kSeiScalability = 24;
constexpr uint32_t kSeiCodecVersion = 5;
constexpr uint32_t kPrefixCapacity = 16;
// What RuxH264SvcEncoderPlugInWritePacsi writes: the 4-byte SVC NAL header, the flags byte,
// TL0PICIDX and IDRPICID.
constexpr uint32_t kPacsiSize = 8;
// Values of currentFrameType. A picture that is neither IDR nor in temporal layer 0 has 0, which
// SendPayload reads as not to be cached.
constexpr uint32_t kFrameTypeIdr = 3;
constexpr uint32_t kFrameTypeTl0 = 1;
// Spare slice buffers kept between frames: a 1280x720 intra frame takes about a hundred.
constexpr uint32_t kMaxSpareSlices = 128;

#define PLUGIN_LOG(level, ...) RUX_LOG((level), g_ruxH264SvcEncoderPlugInLogCategory, __VA_ARGS__)

using Guard = RuxMutexGuard;
using LentGuard = RuxLockGuard<RuxPlainMutex>;

// The values of one layer picture that every packet of a slice carries.
struct SliceShape
{
    // Index of the spatial layer, used both for the backend's SQ layer queries and for the
    // plug-in's per-layer arrays. ReadShape fills t, d and q with the temporal, dependency and
    // quality ids.
    uint32_t sLyr;
    uint32_t t;
    uint32_t d;
    uint32_t q;
    uint32_t tl0PicIdx;
    uint32_t idrPicId;
    uint32_t numSLyrs;
    bool isIntra;
};

// Flags of one packet (or NAL list) on its way out.
struct PacketFlags
{
    // True only for the packet that ends the whole picture, across all spatial layers.
    bool marker;
    bool isIntra;
    // True only for the packet that opens an IDR picture; it is the one sent with priority 0.
    bool intraStart;
    // Ends the layer's packets; passed on to the sender only when the packet is protected by FEC.
    bool lastOfLayer;
};

// The vector's element must hold its own share of the bytes: ProcessSlice destroys its local
// prefix right after pushing it onto pendingSlices.
void PushNal(RuxVector_RuxDataBuffer* nals, const RuxDataBuffer* nal)
{
    // Views only: appending cannot fail in a correct system.
    if (!RuxVectorPushBack(nals, nal))
        RUX_ASSERT(RUX_FALSE);
}

// Builds one SEI NAL unit into its buffer on first use in the frame; false when it cannot be had.
bool EnsureSei(RuxH264SvcEncoderPlugIn* p, uint32_t type, RuxDataBuffer* buffer)
{
    // A non-zero length marks the unit as built, so the size estimate for the slice budget and the
    // packet sent later use the same bytes.
    if (buffer->length != 0)
        return true;
    const uint32_t status = p->backend->getSei(p->backendEncoder, type, buffer);
    if (status == 0 && buffer->length != 0)
        return true;
    // A failed call may have left a length behind. Zero keeps such bytes out of the packet and
    // makes the next use try again.
    buffer->length = 0;
    if (type == kSeiScalability)
        PLUGIN_LOG(RUX_LOG_ERROR, "Error getting Scalability SEI: %s (Err #%d)",
                   RuxH264GetStatusString(status), static_cast<int>(status));
    else
        PLUGIN_LOG(RUX_LOG_ERROR, "Error getting User Data Unregistered SEI: %s (Err #%d)",
                   RuxH264GetStatusString(status), static_cast<int>(status));
    return false;
}

// Counterpart of the test in AddLeadingNals that decides whether the SEI units are added. Change
// both together, or the estimated and the real packet size drift apart.
bool AvcWithoutScalabilitySei(const RuxH264SvcEncoderPlugIn* p)
{
    return p->mode == RUX_H264_SVC_PLUGIN_MODE_AVC && !p->scalabilitySeiSent;
}

// Bytes the leading NAL units of an intra access unit add to its first packet (PACSI not
// counted).
uint32_t IntraExtraPacketOverhead(RuxH264SvcEncoderPlugIn* p)
{
    // Without STAP-A the leading units travel as payloads of their own and take no room from the
    // slice.
    if (!p->currentFrameStapA)
        return 0;
    uint32_t extra = 0;
    const uint32_t numSLyrs = p->backend->getNumSLyrs(p->backendEncoder);
    for (uint32_t s = 0; s < numSLyrs; ++s)
    {
        const uint32_t n = p->backend->getNumParamSets(p->backendEncoder, s);
        // Each aggregated unit is preceded by a 2-byte size. Parameter sets of 30 and 8 bytes thus
        // count 32 + 10 = 42.
        for (uint32_t i = 0; i < n; ++i)
            extra +=
                static_cast<uint32_t>(p->backend->getParamSet(p->backendEncoder, s, i)->length) + 2;
    }
    if (AvcWithoutScalabilitySei(p))
        return extra;
    if (EnsureSei(p, kSeiScalability, &p->scalabilitySei))
        extra += static_cast<uint32_t>(p->scalabilitySei.length) + 2;
    if (p->codecVersionSei && EnsureSei(p, kSeiCodecVersion, &p->codecVersionSeiBuf))
        extra += static_cast<uint32_t>(p->codecVersionSeiBuf.length) + 2;
    return extra;
}

// The sets of all spatial layers go out together, ahead of the picture's first slice. A layer
// whose sets are not ready reports 0 and adds nothing.
void AddParamSets(RuxH264SvcEncoderPlugIn* p, RuxVector_RuxDataBuffer* nals, uint32_t numSLyrs)
{
    for (uint32_t s = 0; s < numSLyrs; ++s)
    {
        const uint32_t n = p->backend->getNumParamSets(p->backendEncoder, s);
        for (uint32_t i = 0; i < n; ++i)
            PushNal(nals, p->backend->getParamSet(p->backendEncoder, s, i));
    }
}

void AddScalabilitySei(RuxH264SvcEncoderPlugIn* p, RuxVector_RuxDataBuffer* nals)
{
    if (!EnsureSei(p, kSeiScalability, &p->scalabilitySei))
        return;
    PushNal(nals, &p->scalabilitySei);
    if (p->codecVersionSei && EnsureSei(p, kSeiCodecVersion, &p->codecVersionSeiBuf))
        PushNal(nals, &p->codecVersionSeiBuf);
}

// Only a prefix or an SVC slice carries the SVC header a PACSI copies. A base-layer slice whose
// prefix could not be had leads its packet itself; that packet then goes without a PACSI rather
// than with a header read from slice data.
bool HasSvcHeader(const RuxDataBuffer* nal)
{
    // The NAL header byte and its three SVC extension bytes must be there before they can be
    // copied. Type 14 is a prefix unit, type 20 an SVC slice.
    if (nal->length < 4)
        return false;
    const uint8_t type = RuxH264RtpPacketGetNalType(nal);
    return type == 14 || type == 20;
}

// Starts a packet's list in a fixed order: PACSI, parameter sets, SEI; the caller appends the
// slices afterwards. The list must come in empty, because a PACSI has to be the first unit of its
// packet.
void AddLeadingNals(RuxH264SvcEncoderPlugIn* p, RuxVector_RuxDataBuffer* nals,
                    const RuxDataBuffer* first, const SliceShape& shape, bool firstPacketOfLayer,
                    bool lastPacketOfLayer, bool firstPacketOfFrame)
{
    RUX_ASSERT(RuxVectorEmpty(nals));
    p->lastTl0 = static_cast<uint8_t>(shape.tl0PicIdx);
    if (p->mode == RUX_H264_SVC_PLUGIN_MODE_SVC && HasSvcHeader(first))
    {
        if (!p->pacsiWriter(p, nals, first, shape.isIntra, firstPacketOfLayer, lastPacketOfLayer,
                            shape.tl0PicIdx, shape.idrPicId))
            RUX_ASSERT(RUX_FALSE);
    }
    // Parameter sets and SEI go only into the packet that opens an IDR picture, which is the first
    // one of spatial layer 0.
    if (!(shape.isIntra && firstPacketOfFrame))
        return;
    AddParamSets(p, nals, shape.numSLyrs);
    if (p->mode == RUX_H264_SVC_PLUGIN_MODE_SVC || p->scalabilitySeiSent)
    {
        AddScalabilitySei(p, nals);
        // While this stays set, later IDR pictures carry the SEI in AVC mode too, since this
        // branch and AvcWithoutScalabilitySei both read it.
        p->scalabilitySeiSent = 1;
    }
}

void SendPayload(RuxH264SvcEncoderPlugIn* p, RuxDataBuffer* payload, const SliceShape& shape,
                 const PacketFlags& flags)
{
    // The packet that opens an IDR picture gets 0, a value the priority table never returns.
    const int32_t priority =
        flags.intraStart ? 0 : RuxH264SvcEncoderPlugInPriority_(p->sourceType, shape.sLyr, shape.t);
    // The layer bound is tested first because it guards the array index. FEC covers temporal
    // layers 0 and 1 of an enabled spatial layer.
    const bool fec =
        shape.sLyr < RUX_H264_SVC_PLUGIN_MAX_SLYRS && p->fecEnabled[shape.sLyr] && shape.t <= 1;
    const bool cache =
        p->currentFrameType != 0 && p->currentFrameMode != RUX_H264_SVC_PLUGIN_MODE_AVC;
    const int32_t shaperQueue = RuxH264SvcEncoderPlugInShaperQueue_(shape.sLyr, shape.t);
    RuxEncodedPacketInfo info;
    RuxEncodedPacketInfoConstruct(&info, p->rtpTimestampIncrement, flags.marker, fec,
                                  fec && flags.lastOfLayer, p->frameWallClock, cache, flags.isIntra,
                                  flags.intraStart, static_cast<uint32_t>(shaperQueue),
                                  static_cast<uint8_t>(priority));
    const uint32_t sent = RuxEncoderSendEncodedFrame(&p->baseClass, payload, &info, p->plugInData,
                                                     p->resolutionChanged != 0);
    RuxEncodedPacketInfoDestruct(&info);
    // The resolution change and the timestamp increment go out with one packet only. The packets
    // after it pass an increment of 0 and so share its RTP timestamp.
    p->resolutionChanged = 0;
    // RuxH264SvcEncoderPlugInGetOverheadBits_ later compares this sum with bytesEncoded.
    p->bytesSent += sent;
    p->rtpTimestampIncrement = 0;
    PLUGIN_LOG(RUX_LOG_INFO,
               "Send SVC -- Layer:%i t:%i d:%i q:%i tl0:%i Len:%li (%li) cache:%s clear:%s fec:%s",
               static_cast<int>(shape.sLyr), static_cast<int>(shape.t), static_cast<int>(shape.d),
               static_cast<int>(shape.q), static_cast<int>(shape.tl0PicIdx),
               static_cast<long>(sent), static_cast<long>(payload->length),
               cache ? "true" : "false", flags.intraStart ? "true" : "false",
               fec ? "true" : "false");
    if (p->currentFrameType == static_cast<int32_t>(kFrameTypeIdr))
        PLUGIN_LOG(RUX_LOG_INFO, "I-packet sent.");
}

void SendNals(RuxH264SvcEncoderPlugIn* p, RuxVector_RuxDataBuffer* nals, const SliceShape& shape,
              const PacketFlags& flags)
{
    const size_t n = RuxVectorSize(nals);
    // With no aggregation each unit becomes a payload and the flags are spread over them. For two
    // parameter sets and a slice, intraStart stays on the first set, while marker and lastOfLayer
    // go to the slice.
    if (!p->currentFrameStapA)
    {
        for (size_t i = 0; i < n; ++i)
        {
            RuxDataBuffer* nal = RuxVectorAt(nals, i);
            const bool last = i + 1 == n;
            const PacketFlags one = {
                flags.marker && last,
                flags.isIntra && RuxH264RtpPacketContainsIntraOrParameterSet(nal),
                flags.intraStart && i == 0,
                flags.lastOfLayer && last,
            };
            SendPayload(p, nal, shape, one);
        }
        return;
    }
    // A lone unit is sent as it is, which saves the STAP-A header byte and the 2-byte size.
    if (n == 1)
    {
        SendPayload(p, RuxVectorAt(nals, 0), shape, flags);
        return;
    }
    RuxDataBuffer stap;
    RuxDataBufferConstruct(&stap, 0, p->allocator);
    if (!RuxH264RtpPacketBuildStapA(nals, &stap, p->allocator))
        RUX_ASSERT(RUX_FALSE);
    SendPayload(p, &stap, shape, flags);
    RuxDataBufferDestruct(&stap);
}

// The slices and their byte count must be reset together, as the budget test in ProcessSlice adds
// the count to the next slice.
void ClearPending(RuxH264SvcEncoderPlugIn* p)
{
    RuxVectorClear(&p->pendingSlices);
    p->pendingSliceSize = 0;
}

// Sends the held tail slices as one packet of their own.
void SendPending(RuxH264SvcEncoderPlugIn* p, const SliceShape& shape, bool firstPacketOfLayer,
                 bool firstPacketOfFrame)
{
    RuxVector_RuxDataBuffer* nals = &p->packetNals;
    // The list must not be empty, since its first unit supplies the header for the PACSI. The
    // packet is never the layer's last: the slice that caused the flush still follows, which is
    // also why marker and lastOfLayer are false below.
    AddLeadingNals(p, nals, RuxVectorAt(&p->pendingSlices, 0), shape, firstPacketOfLayer, false,
                   firstPacketOfFrame);
    for (size_t i = 0; i < RuxVectorSize(&p->pendingSlices); ++i)
        PushNal(nals, RuxVectorAt(&p->pendingSlices, i));
    const bool intraStart = shape.isIntra && firstPacketOfFrame;
    SendNals(p, nals, shape, {false, shape.isIntra, intraStart, false});
    RuxVectorClear(nals);
    p->firstPacketSent[shape.sLyr] = 1;
    ClearPending(p);
}

// Passing the spatial layer as SQ index works because the encoder builds one quality layer per
// spatial layer.
SliceShape ReadShape(RuxH264SvcEncoderPlugIn* p, uint32_t sLyr)
{
    const RuxH264SvcEncoderBackend* b = p->backend;
    void* x = p->backendEncoder;
    SliceShape shape = {};
    shape.sLyr = sLyr;
    shape.t = b->getSQLyrTemporalId(x, sLyr);
    shape.d = b->getSQLyrDependencyId(x, sLyr);
    shape.q = b->getSQLyrQualityId(x, sLyr);
    shape.tl0PicIdx = b->getSQLyrTl0PicIdx(x, sLyr);
    shape.idrPicId = b->getSQLyrIdrPicId(x, sLyr);
    shape.numSLyrs = b->getNumSLyrs(x);
    shape.isIntra = b->isSQLyrIdr(x, sLyr) != 0;
    return shape;
}

// Sends one slice, alone or behind the held tail slices, or holds it as a tail itself. It needs
// the plug-in lock, and for an in-order layer the slices must arrive in thread order.
void ProcessSlice(RuxH264SvcEncoderPlugIn* p, RuxDataBuffer* slice, uint32_t sLyr,
                  bool lastSliceForThread)
{
    const SliceShape shape = ReadShape(p, sLyr);
    const uint32_t numThreads = p->backend->getNumSliceThreads(p->backendEncoder);
    if (shape.t == 0)
        p->lastBaseQp[sLyr] = p->backend->getSQLyrQp(p->backendEncoder, sLyr);
    bool firstPacketOfLayer = !p->firstPacketSent[sLyr];
    if (lastSliceForThread)
    {
        // Counts the threads that have delivered their last slice of this layer. When the count
        // reaches numThreads, the current slice is the layer's last.
        ++p->threadsCompleted[sLyr];
        RUX_ASSERT(p->threadsCompleted[sLyr] <= numThreads);
    }
    const bool allThreadsDone = p->threadsCompleted[sLyr] == numThreads;
    bool firstPacketOfFrame = firstPacketOfLayer && sLyr == 0;
    // With two spatial layers and four slice threads, this holds for the slice that completes the
    // fourth thread of layer 1.
    const bool lastPacketOfFrame = allThreadsDone && sLyr + 1 == shape.numSLyrs;
    const int32_t frameType = shape.isIntra ? kFrameTypeIdr : shape.t == 0 ? kFrameTypeTl0 : 0;
    // The picture's first packet sets the type; later slices and layers must agree with it,
    // because SendPayload bases caching on it.
    if (!firstPacketOfFrame)
        RUX_ASSERT(frameType == p->currentFrameType);
    p->currentFrameType = frameType;

    // Base layer slices are plain AVC units without an SVC header, so in SVC mode a prefix unit in
    // front of each carries it.
    const bool usePrefixNal =
        p->mode == RUX_H264_SVC_PLUGIN_MODE_SVC && shape.d == 0 && shape.q == 0;
    RuxDataBuffer prefix;
    RuxDataBufferConstruct(&prefix, usePrefixNal ? kPrefixCapacity : 0, p->allocator);
    if (usePrefixNal)
    {
        const uint32_t status = p->backend->getPrefixNal(p->backendEncoder, &prefix);
        if (status != 0)
        {
            PLUGIN_LOG(RUX_LOG_ERROR, "Error getting prefix NAL unit: %s (Err #%d)",
                       RuxH264GetStatusString(status), static_cast<int>(status));
            // The slice then goes out without a prefix, and HasSvcHeader keeps a PACSI from being
            // built from it.
            prefix.length = 0;
        }
    }
    const bool havePrefix = prefix.length != 0;
    // The 2 is the size field STAP-A puts before the prefix.
    const uint64_t prefixCost = havePrefix ? prefix.length + 2 : 0;

    // When slices may go out of order (currentFrameAso), one that is not its thread's last skips
    // this block and leaves the held tails waiting. In an in-order layer it must come through here
    // and flush them first, or it would overtake them.
    if (p->currentFrameSliceAggregation && p->currentFrameStapA &&
        (lastSliceForThread || !p->currentFrameAso[sLyr]))
    {
        // Signed, so that leading units larger than the budget give a negative value that no
        // packet fits, instead of wrapping to a huge one.
        int64_t budget = p->packetBudget;
        if (shape.isIntra && firstPacketOfFrame)
            budget -= IntraExtraPacketOverhead(p);
        if (!RuxVectorEmpty(&p->pendingSlices))
        {
            // The aggregate also carries the STAP-A header and, in SVC mode, the PACSI unit in
            // front; left out, the packet grew past the budget.
            const uint64_t leading =
                1 + (p->mode == RUX_H264_SVC_PLUGIN_MODE_SVC ? kPacsiSize + 2 : 0);
            const uint64_t total = leading + p->pendingSliceSize + prefixCost + slice->length + 2;
            // Example in SVC mode with a budget of 1200: 11 leading bytes, 300 pending, a prefix
            // of 8 + 2 and a slice of 500 + 2 make 823, so the tail joins the held ones. With 800
            // pending the total is 1323, and the held ones leave first. A slice that is not its
            // thread's last always sends them first.
            if (!(lastSliceForThread && static_cast<int64_t>(total) <= budget))
            {
                SendPending(p, shape, firstPacketOfLayer, firstPacketOfFrame);
                // The flushed packet has taken the opening position, so this slice must not repeat
                // the start flags, parameter sets or SEI.
                firstPacketOfLayer = false;
                firstPacketOfFrame = false;
            }
        }
        // Other threads still have slices to come, so this tail waits for a later one to share a
        // packet with. The thread that completes the layer falls through and sends all that is
        // held.
        if (lastSliceForThread && !allThreadsDone)
        {
            PLUGIN_LOG(RUX_LOG_DEBUG,
                       "Preserving tail slice for aggregation -- Layer:%i t:%i d:%i q:%i tl0:%i "
                       "Len:%li Pending len:%li",
                       static_cast<int>(sLyr), static_cast<int>(shape.t), static_cast<int>(shape.d),
                       static_cast<int>(shape.q), static_cast<int>(shape.tl0PicIdx),
                       static_cast<long>(slice->length), static_cast<long>(p->pendingSliceSize));
            if (havePrefix)
                PushNal(&p->pendingSlices, &prefix);
            PushNal(&p->pendingSlices, slice);
            // The count already includes the 2-byte size of each unit, so the budget test adds
            // only the packet's leading bytes.
            p->pendingSliceSize += prefixCost + slice->length + 2;
            RuxDataBufferDestruct(&prefix);
            return;
        }
    }

    RuxVector_RuxDataBuffer* nals = &p->packetNals;
    // In SVC mode the PACSI copies its header from the prefix of a base layer slice, or from the
    // slice itself in higher layers.
    AddLeadingNals(p, nals, havePrefix ? &prefix : slice, shape, firstPacketOfLayer, allThreadsDone,
                   firstPacketOfFrame);
    // Tails still held here have passed the budget test together with this slice. They go in front
    // of it because they were finished earlier.
    if (lastSliceForThread && !RuxVectorEmpty(&p->pendingSlices))
    {
        for (size_t i = 0; i < RuxVectorSize(&p->pendingSlices); ++i)
            PushNal(nals, RuxVectorAt(&p->pendingSlices, i));
        ClearPending(p);
    }
    if (havePrefix)
        PushNal(nals, &prefix);
    PushNal(nals, slice);
    const bool intraStart = shape.isIntra && firstPacketOfFrame;
    SendNals(p, nals, shape, {lastPacketOfFrame, shape.isIntra, intraStart, allThreadsDone});
    p->firstPacketSent[sLyr] = 1;
    // Empties the reused list for the next packet and drops its shares of the bytes, so that
    // ReturnSlice can find the buffer unshared.
    RuxVectorClear(nals);
    RuxDataBufferDestruct(&prefix);
}

// The lent slice a buffer of the encoder's belongs to: the buffer is its first member.
RuxH264SvcEncoderPlugInLentSlice* LentOf(RuxDataBuffer* buffer)
{
    return reinterpret_cast<RuxH264SvcEncoderPlugInLentSlice*>(buffer);
}

// Lists of lent slices, under lentLock.
void Unlink(RuxH264SvcEncoderPlugIn* p, RuxH264SvcEncoderPlugInLentSlice* lent)
{
    // No predecessor means the record is the head of the lent list, so the head itself has to
    // move.
    if (lent->prev)
        lent->prev->next = lent->next;
    else
        p->lentSlices = lent->next;
    if (lent->next)
        lent->next->prev = lent->prev;
}

void LinkLent(RuxH264SvcEncoderPlugIn* p, RuxH264SvcEncoderPlugInLentSlice* lent)
{
    lent->prev = nullptr;
    lent->next = p->lentSlices;
    if (lent->next)
        lent->next->prev = lent;
    p->lentSlices = lent;
}

// For the parked and spare lists, which are read from the head through next; the old head's prev
// is therefore left as it is.
void Push(RuxH264SvcEncoderPlugInLentSlice** list, RuxH264SvcEncoderPlugInLentSlice* lent)
{
    lent->prev = nullptr;
    lent->next = *list;
    *list = lent;
}

void FreeSlice(RuxH264SvcEncoderPlugIn* p, RuxH264SvcEncoderPlugInLentSlice* lent)
{
    RuxDataBufferDestruct(&lent->buffer);
    RuxAllocatorDeallocate(p->allocator, lent, sizeof(RuxH264SvcEncoderPlugInLentSlice));
}

// Keeps a buffer whose bytes nobody else holds as a spare one, the view back at the start of its
// block as when it was made; false when enough are kept or the bytes are still shared.
bool KeepSpare(RuxH264SvcEncoderPlugIn* p, RuxH264SvcEncoderPlugInLentSlice* lent)
{
    if (p->spareSliceCount >= kMaxSpareSlices || !RuxDataBufferIsExclusive(&lent->buffer))
        return false;
    // The view may have moved or been filled while the buffer was lent, so data, length and bit
    // position are all put back.
    lent->buffer.data = RuxDataBufferImplGetData_(lent->buffer.block);
    lent->buffer.length = 0;
    lent->buffer.bitPos = 0;
    Push(&p->spareSlices, lent);
    ++p->spareSliceCount;
    return true;
}

// A lent slice buffer: a spare one, else a new one; linked into the lent list.
RuxH264SvcEncoderPlugInLentSlice* TakeSlice(RuxH264SvcEncoderPlugIn* p)
{
    {
        // The inner scope ends the lock before the allocator is called, so other slice threads
        // need not wait for an allocation.
        LentGuard guard(&p->lentLock);
        if (RuxH264SvcEncoderPlugInLentSlice* spare = p->spareSlices)
        {
            p->spareSlices = spare->next;
            --p->spareSliceCount;
            LinkLent(p, spare);
            return spare;
        }
    }
    void* memory = RuxAllocatorAllocate(p->allocator, sizeof(RuxH264SvcEncoderPlugInLentSlice));
    if (!memory)
        return nullptr;
    auto* lent = static_cast<RuxH264SvcEncoderPlugInLentSlice*>(memory);
    // Twice the packet budget: 1200 gives a block of 2400 bytes. The cast makes the doubling
    // happen in size_t.
    if (!RuxDataBufferConstruct(&lent->buffer, 2 * static_cast<size_t>(p->packetBudget),
                                p->allocator))
    {
        // The record is not linked yet, so giving back its memory is all the cleanup needed.
        RuxAllocatorDeallocate(p->allocator, memory, sizeof(RuxH264SvcEncoderPlugInLentSlice));
        return nullptr;
    }
    LentGuard guard(&p->lentLock);
    LinkLent(p, lent);
    return lent;
}

// The packetiser is done with a slice the encoder handed back: spare when nobody shares its bytes,
// parked while a held slice or the sender still does.
void ReturnSlice(RuxH264SvcEncoderPlugIn* p, RuxH264SvcEncoderPlugInLentSlice* lent)
{
    {
        LentGuard guard(&p->lentLock);
        // Taken off the lent list first, because the spare and parked lists reuse the same link
        // fields.
        Unlink(p, lent);
        if (KeepSpare(p, lent))
            return;
        if (!RuxDataBufferIsExclusive(&lent->buffer))
        {
            // Held or pending slices, or the sender, still use the bytes.
            // RuxH264SvcEncoderPlugInFreeLentSlices_ looks at the record again later.
            Push(&p->parkedSlices, lent);
            return;
        }
    }
    FreeSlice(p, lent);
}

// Frees every slice of a list (lentLock held or the encoder thread stopped).
void FreeList(RuxH264SvcEncoderPlugIn* p, RuxH264SvcEncoderPlugInLentSlice* list)
{
    while (list)
    {
        // Read before the record is freed, as the link lies inside it.
        RuxH264SvcEncoderPlugInLentSlice* next = list->next;
        FreeSlice(p, list);
        list = next;
    }
}

// Releases, in order, the slices held for the slice threads after the active one, as far as
// those threads are complete.
void ReleaseHeldSlices(RuxH264SvcEncoderPlugIn* p, uint32_t sLyr, uint32_t numThreads)
{
    // The active thread's slices are sent directly, so nothing may be left in its list. Example
    // with four threads: thread 0 ends, thread 1 is complete and thread 2 holds one slice but
    // still runs. Both lists are sent, and thread 2 becomes the active one.
    RUX_ASSERT(RuxVectorEmpty(&p->nonAsoThreadData[p->activeNonAsoThread].packets));
    ++p->activeNonAsoThread;
    while (p->activeNonAsoThread < numThreads)
    {
        RuxH264SvcEncoderPlugInNonAsoThreadData* entry =
            &p->nonAsoThreadData[p->activeNonAsoThread];
        for (size_t i = 0; i < RuxVectorSize(&entry->packets); ++i)
        {
            RuxH264SvcEncoderPlugInNonAsoSliceData* held = RuxVectorAt(&entry->packets, i);
            RUX_ASSERT(held->sLyr == sLyr);
            ProcessSlice(p, &held->slice, held->sLyr, held->lastSliceForThread != 0);
        }
        RuxVectorClear(&entry->packets);
        // This thread is still encoding. It stays active, and its further slices go straight to
        // ProcessSlice.
        if (!entry->lastSliceSeen)
            break;
        entry->lastSliceSeen = 0;
        ++p->activeNonAsoThread;
    }
    // All threads are through, so the next layer or picture starts again with thread 0.
    if (p->activeNonAsoThread >= numThreads)
        p->activeNonAsoThread = 0;
}
}  // namespace

// Looks up the priority by spatial and temporal layer: for layer 1 and t 1 a source type of 0
// gives 3, another type 2. Outside the tables, t 0 gives 1 and the rest 7.
int32_t RuxH264SvcEncoderPlugInPriority_(int32_t sourceType, uint32_t sLyr, uint32_t t)
{
    static const int32_t kVideo[2][4] = {{1, 2, 3, 5}, {1, 3, 4, 6}};
    static const int32_t kOther[2][4] = {{1, 2, 3, 5}, {1, 2, 3, 5}};
    if (sLyr > 1 || t > 3)
        return t == 0 ? 1 : 7;
    return sourceType == 0 ? kVideo[sLyr][t] : kOther[sLyr][t];
}

// Picks the shaper queue from both layer indices: t 2 maps to queue 1 in layer 0 but to queue 0 in
// layer 1. The range test keeps larger indices out of the table.
int32_t RuxH264SvcEncoderPlugInShaperQueue_(uint32_t sLyr, uint32_t t)
{
    static const int32_t kQueue[2][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}};
    if (sLyr > 1 || t > 3)
        return t == 0 ? 2 : 0;
    return kQueue[sLyr][t];
}

uint32_t RuxH264SvcEncoderPlugInNominalOverhead_(const RuxH264SvcEncoderPlugIn* p, uint32_t sqLyr)
{
    // 48 bytes below the payload; in SVC mode the 1-byte STAP-A header, a 2-byte size per
    // aggregated unit and the leading units (PACSI and prefix on the first SQ layer).
    if (p->mode == RUX_H264_SVC_PLUGIN_MODE_AVC)
        return 48;
    // This makes 65 bytes for the first SQ layer and 59 for the others, which
    // RuxH264SvcEncoderPlugInUpdatePacketOverhead passes on as 520 and 472 bits.
    return sqLyr == 0 ? 48 + 1 + 2 * 3 + 10 : 48 + 1 + 2 * 2 + 6;
}

// Sets the overhead for four temporal layers of each SQ layer. It stops at the first failure, and
// the layers set before it keep their new value.
bool RuxH264SvcEncoderPlugInUpdatePacketOverhead(RuxH264SvcEncoderPlugIn* p)
{
    const uint32_t numSQLyrs = p->backend->getNumSQLyrs(p->backendEncoder);
    for (uint32_t i = 0; i < numSQLyrs; ++i)
    {
        const uint32_t bits = RuxH264SvcEncoderPlugInNominalOverhead_(p, i) * 8;
        for (uint32_t j = 0; j < 4; ++j)
        {
            const uint32_t status = p->backend->setPacketOverhead(p->backendEncoder, i, j, bits);
            if (status == 0)
                continue;
            PLUGIN_LOG(RUX_LOG_ERROR,
                       "Error setting nominal packet overhead for sqlyr %u, tlyr %u to %u: %s "
                       "(Err #%d)",
                       i, j, bits, RuxH264GetStatusString(status), static_cast<int>(status));
            return false;
        }
    }
    return true;
}

// Returns the bits sent beyond the encoded ones since the last call and starts a new count. With
// 10500 bytes sent and 10000 encoded the result is 4000; larger values than fit are capped at
// UINT32_MAX.
uint32_t RuxH264SvcEncoderPlugInGetOverheadBits_(void* plugIn)
{
    auto* p = static_cast<RuxH264SvcEncoderPlugIn*>(plugIn);
    Guard guard(&p->lock);
    // Failed sends count fewer bytes than were encoded; that is no negative overhead.
    const uint64_t bits = p->bytesSent > p->bytesEncoded ? (p->bytesSent - p->bytesEncoded) * 8 : 0;
    p->bytesSent = 0;
    p->bytesEncoded = 0;
    return bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
}

// Clearing the lists gives up their shares of lent buffers. Run before
// RuxH264SvcEncoderPlugInFreeLentSlices_, it lets more parked buffers become spare ones. The
// plug-in lock is not taken here.
void RuxH264SvcEncoderPlugInDropHeldSlices_(RuxH264SvcEncoderPlugIn* p)
{
    for (RuxH264SvcEncoderPlugInNonAsoThreadData& entry : p->nonAsoThreadData)
    {
        RuxVectorClear(&entry.packets);
        entry.lastSliceSeen = 0;
    }
    // A picture abandoned half-way must not leave the next one waiting for a thread that is gone.
    p->activeNonAsoThread = 0;
    ClearPending(p);
}

void RuxH264SvcEncoderPlugInFreeLentSlices_(RuxH264SvcEncoderPlugIn* p)
{
    LentGuard guard(&p->lentLock);
    // Frees what the encoder was lent and never handed back, so no slice thread may still be
    // writing when this runs.
    FreeList(p, p->lentSlices);
    p->lentSlices = nullptr;
    RuxH264SvcEncoderPlugInLentSlice* parked = p->parkedSlices;
    // The list is detached before the walk because KeepSpare overwrites next. A parked buffer that
    // is still shared, or finds the spare list full, is freed.
    p->parkedSlices = nullptr;
    while (parked)
    {
        RuxH264SvcEncoderPlugInLentSlice* next = parked->next;
        if (!KeepSpare(p, parked))
            FreeSlice(p, parked);
        parked = next;
    }
}

// Ends the buffer store: unlike RuxH264SvcEncoderPlugInFreeLentSlices_ it keeps no spares. The
// encoder must have stopped using its lent slices.
void RuxH264SvcEncoderPlugInFreeSliceStore_(RuxH264SvcEncoderPlugIn* p)
{
    LentGuard guard(&p->lentLock);
    FreeList(p, p->lentSlices);
    FreeList(p, p->parkedSlices);
    FreeList(p, p->spareSlices);
    p->lentSlices = p->parkedSlices = p->spareSlices = nullptr;
    p->spareSliceCount = 0;
}

RuxDataBuffer* RuxH264SvcEncoderPlugInAllocSliceBuffer(uint32_t thread, uint32_t* budget,
                                                       void* plugIn)
{
    auto* p = static_cast<RuxH264SvcEncoderPlugIn*>(plugIn);
    RuxH264SvcEncoderPlugInLentSlice* lent = TakeSlice(p);
    // On failure the budget is left unwritten, so the caller must test the pointer first.
    if (!lent)
        return nullptr;
    int64_t size = p->packetBudget;
    // Only a slice that may open an intra access unit needs the plug-in lock: its packet carries
    // the leading NAL units unless another one went first.
    const uint32_t sLyr = p->backend->getSliceThreadSLyr(p->backendEncoder, thread);
    // In an in-order layer only thread 0 can open the picture; with slices out of order any thread
    // of layer 0 can.
    if (sLyr == 0 && (thread == 0 || p->currentFrameAso[0]) &&
        p->backend->isSQLyrIdr(p->backendEncoder, 0))
    {
        Guard guard(&p->lock);
        // The first-packet flag and the SEI buffers that may be built here are shared with
        // ProcessSlice, hence the lock. With a budget of 1200 and 90 bytes of leading units, the
        // slice gets 1110.
        if (!p->firstPacketSent[0])
            size -= IntraExtraPacketOverhead(p);
    }
    *budget = size > 0 ? static_cast<uint32_t>(size) : 0;
    return &lent->buffer;
}

// Called by a slice thread for each finished slice. The buffer must come from
// RuxH264SvcEncoderPlugInAllocSliceBuffer, because LentOf converts it back to its record.
void RuxH264SvcEncoderPlugInProcessEncodedBuffer(uint32_t thread, RuxDataBuffer* slice,
                                                 void* plugIn)
{
    auto* p = static_cast<RuxH264SvcEncoderPlugIn*>(plugIn);
    // The elapsed time is read only for a listener that takes it.
    const bool timed = RuxLogIsEnabled(RUX_LOG_INFO, g_ruxH264SvcEncoderPlugInLogCategory);
    const RuxTime start = timed ? RuxTimeGetCurrentMonotonicTime() : 0;
    const RuxH264SvcEncoderBackend* b = p->backend;
    const uint32_t numThreads = b->getNumSliceThreads(p->backendEncoder);
    const uint32_t sLyr = b->getSliceThreadSLyr(p->backendEncoder, thread);
    const bool last = b->isSliceThreadDone(p->backendEncoder, thread) != 0;
    RUX_ASSERT(thread < numThreads);
    RUX_ASSERT(sLyr < RUX_H264_SVC_PLUGIN_MAX_SLYRS);
    {
        Guard guard(&p->lock);
        const bool inOrder = !p->currentFrameAso[sLyr];
        if (inOrder && numThreads > 1)
            RUX_ASSERT(numThreads <= RUX_H264_SVC_PLUGIN_MAX_NON_ASO_THREADS);
        // Counted on arrival, so a slice that is held counts as encoded before it counts as sent.
        p->bytesEncoded += slice->length;
        bool held = false;
        if (inOrder)
        {
            // A lower number would mean a slice from a thread whose last slice has already gone
            // through.
            RUX_ASSERT(thread >= p->activeNonAsoThread);
            if (thread > p->activeNonAsoThread)
            {
                RuxH264SvcEncoderPlugInNonAsoThreadData* entry = &p->nonAsoThreadData[thread];
                RuxH264SvcEncoderPlugInNonAsoSliceData data;
                RuxH264SvcEncoderPlugInNonAsoSliceDataConstruct(&data, slice, sLyr, last);
                if (!RuxVectorPushBack(&entry->packets, &data))
                    RUX_ASSERT(RUX_FALSE);
                RuxH264SvcEncoderPlugInNonAsoSliceDataDestruct(&data);
                // Tells ReleaseHeldSlices whether it may move past this thread once its list is
                // sent.
                entry->lastSliceSeen = last;
                PLUGIN_LOG(RUX_LOG_DEBUG,
                           "Preserving slice for in-order delivery: current thread %u, active "
                           "thread %u",
                           thread, p->activeNonAsoThread);
                held = true;
            }
        }
        if (!held)
        {
            ProcessSlice(p, slice, sLyr, last);
            // Only the active thread's last slice lets the next thread follow. With a single
            // thread the active index simply stays 0.
            if (inOrder && numThreads > 1 && last)
                ReleaseHeldSlices(p, sLyr, numThreads);
        }
    }
    // Runs after the plug-in lock is released. From here on the slice must not be touched: it may
    // be freed or already lent to another slice thread.
    ReturnSlice(p, LentOf(slice));
    if (timed)
        PLUGIN_LOG(RUX_LOG_INFO, "Processed encoded buffer in %lld",
                   static_cast<long long>(RuxTimeGetElapsed(start) / 1000));
}

// Appends a PACSI unit whose header is copied from the first slice or prefix of the packet. It
// returns false if the header cannot be read or memory runs out, and adds nothing then.
bool RuxH264SvcEncoderPlugInWritePacsi(RuxH264SvcEncoderPlugIn* p, RuxVector_RuxDataBuffer* out,
                                       const RuxDataBuffer* first, bool isIntra,
                                       bool firstPacketOfLayer, bool lastPacketOfLayer,
                                       uint32_t tl0PicIdx, uint32_t idrPicId)
{
    RuxH264SvcNalHeader header;
    RuxH264SvcNalHeaderConstruct(&header);
    if (!RuxH264SvcNalHeaderPeek(&header, first))
        return false;
    RuxH264Pacsi pacsi;
    if (!RuxH264PacsiConstruct(&pacsi, p->allocator))
        return false;
    RuxH264PacsiSetHeader(&pacsi, &header);
    RuxH264PacsiSetX(&pacsi, 1);
    RuxH264PacsiSetY(&pacsi, 1);
    RuxH264PacsiSetA(&pacsi, isIntra);
    RuxH264PacsiSetP(&pacsi, 0);
    RuxH264PacsiSetC(&pacsi, isIntra);
    RuxH264PacsiSetS(&pacsi, firstPacketOfLayer);
    RuxH264PacsiSetE(&pacsi, lastPacketOfLayer);
    // The casts keep the low 8 bits of this index and the low 16 of the IDR picture id, so an
    // index of 300 is written as 44.
    RuxH264PacsiSetTl0PicIdx(&pacsi, static_cast<uint8_t>(tl0PicIdx));
    RuxH264PacsiSetIdrPicId(&pacsi, static_cast<uint16_t>(idrPicId));
    RuxDataBuffer buffer;
    // The same size as kPacsiSize, which the budget test in ProcessSlice counts on; change both
    // together.
    bool ok = RuxDataBufferConstruct(&buffer, 8, p->allocator) != nullptr;
    if (ok)
    {
        buffer.length = 0;
        ok = RuxH264PacsiWrite(&pacsi, &buffer, p->allocator) && RuxVectorPushBack(out, &buffer);
        // The list keeps its own share of the bytes, so the local buffer is released whether or
        // not the append worked.
        RuxDataBufferDestruct(&buffer);
    }
    RuxH264PacsiDestruct(&pacsi);
    return ok;
}

// ---- Held slice records ----
RuxH264SvcEncoderPlugInNonAsoSliceData* RuxH264SvcEncoderPlugInNonAsoSliceDataConstruct(
    RuxH264SvcEncoderPlugInNonAsoSliceData* d, const RuxDataBuffer* slice, uint32_t sLyr,
    uint8_t lastSliceForThread)
{
    // The copy keeps the slice's bytes in use after the lent record is handed back, which is why
    // ReturnSlice parks that record.
    RuxDataBufferConstructCopy(&d->slice, slice);
    d->sLyr = sLyr;
    d->lastSliceForThread = lastSliceForThread;
    return d;
}

RuxH264SvcEncoderPlugInNonAsoSliceData* RuxH264SvcEncoderPlugInNonAsoSliceDataConstructCopy(
    RuxH264SvcEncoderPlugInNonAsoSliceData* d, const RuxH264SvcEncoderPlugInNonAsoSliceData* s)
{
    return RuxH264SvcEncoderPlugInNonAsoSliceDataConstruct(d, &s->slice, s->sLyr,
                                                           s->lastSliceForThread);
}

// The target must already be constructed, since its old slice is replaced and not built anew.
RuxH264SvcEncoderPlugInNonAsoSliceData* RuxH264SvcEncoderPlugInNonAsoSliceDataAssign(
    RuxH264SvcEncoderPlugInNonAsoSliceData* d, const RuxH264SvcEncoderPlugInNonAsoSliceData* s)
{
    RuxDataBufferAssign(&d->slice, &s->slice);
    d->sLyr = s->sLyr;
    d->lastSliceForThread = s->lastSliceForThread;
    return d;
}

void RuxH264SvcEncoderPlugInNonAsoSliceDataDestruct(RuxH264SvcEncoderPlugInNonAsoSliceData* d)
{
    RuxDataBufferDestruct(&d->slice);
}

bool RuxH264SvcEncoderPlugInNonAsoSliceDataSwap(RuxH264SvcEncoderPlugInNonAsoSliceData* a,
                                                RuxH264SvcEncoderPlugInNonAsoSliceData* b)
{
    RuxDataBufferSwap(&a->slice, &b->slice);
    std::swap(a->sLyr, b->sLyr);
    std::swap(a->lastSliceForThread, b->lastSliceForThread);
    return true;
}

// Held slices have an order of arrival but no value to compare, so a call here is a programming
// error; the same goes for the ordering test below.
bool RuxH264SvcEncoderPlugInNonAsoSliceDataEqual(const RuxH264SvcEncoderPlugInNonAsoSliceData*,
                                                 const RuxH264SvcEncoderPlugInNonAsoSliceData*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxH264SvcEncoderPlugInNonAsoSliceDataLess(const RuxH264SvcEncoderPlugInNonAsoSliceData*,
                                                const RuxH264SvcEncoderPlugInNonAsoSliceData*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

// Starts with no held slices and the thread not finished, the state
// RuxH264SvcEncoderPlugInDropHeldSlices_ also restores.
RuxH264SvcEncoderPlugInNonAsoThreadData* RuxH264SvcEncoderPlugInNonAsoThreadDataConstruct(
    RuxH264SvcEncoderPlugInNonAsoThreadData* d, RuxAllocator* allocator)
{
    RuxVectorConstructDefault(&d->packets, allocator);
    d->lastSliceSeen = 0;
    return d;
}

void RuxH264SvcEncoderPlugInNonAsoThreadDataDestruct(RuxH264SvcEncoderPlugInNonAsoThreadData* d)
{
    RuxVectorDestruct(&d->packets);
}
