#include "RuxAppWrappers.h"

#include "RuxSource.h"

// ---- Remote participants ----

RuxAppRemoteParticipant* RuxAppRemoteParticipantConstructDefault(RuxAppRemoteParticipant* h)
{
    h->remote.impl = nullptr;
    return h;
}

RuxAppRemoteParticipant* RuxAppRemoteParticipantConstructCopy(RuxAppRemoteParticipant* d,
                                                              const RuxAppRemoteParticipant* s)
{
    d->remote.impl = nullptr;
    if (!s || !s->remote.impl)
        return d;
    if (!RuxRemoteParticipantConstructCopy(&d->remote, &s->remote))
    {
        d->remote.impl = nullptr;
        return nullptr;
    }
    return d;
}

void RuxAppRemoteParticipantDestruct(RuxAppRemoteParticipant* h)
{
    if (h->remote.impl)
        RuxRemoteParticipantDestruct(&h->remote);
    h->remote.impl = nullptr;
}

RuxAppRemoteParticipant* RuxAppRemoteParticipantAssign(RuxAppRemoteParticipant* d,
                                                       const RuxAppRemoteParticipant* s)
{
    if (d == s)
        return d;
    RuxAppRemoteParticipantDestruct(d);
    return RuxAppRemoteParticipantConstructCopy(d, s);
}

const RuxUri* RuxAppRemoteParticipantGetUri(const RuxAppRemoteParticipant* h)
{
    return h->remote.impl ? RuxRemoteParticipantGetUri(&h->remote) : nullptr;
}

const char* RuxAppRemoteParticipantGetName(const RuxAppRemoteParticipant* h)
{
    return h->remote.impl ? RuxRemoteParticipantGetName(&h->remote) : nullptr;
}

namespace
{
template <typename List, typename Vector>
List* ConstructList(List* list, RuxAllocator* allocator)
{
    list->allocator = allocator;
    list->list = RuxNew<Vector>(allocator);
    if (!list->list)
        return nullptr;
    RuxVectorConstructDefault(list->list, allocator);
    return list;
}

template <typename List>
void DestructList(List* list)
{
    if (!list->list)
        return;
    RuxVectorDestruct(list->list);
    RuxDelete(list->allocator, list->list);
    list->list = nullptr;
}
}  // namespace

RuxAppRemoteParticipantList* RuxAppRemoteParticipantListConstruct(RuxAppRemoteParticipantList* l,
                                                                  RuxAllocator* allocator)
{
    return ConstructList<RuxAppRemoteParticipantList, RuxVector_RuxRemoteParticipant>(l, allocator);
}

void RuxAppRemoteParticipantListDestruct(RuxAppRemoteParticipantList* l)
{
    DestructList(l);
}

RuxVector_RuxRemoteParticipant* RuxAppRemoteParticipantListGetVector(RuxAppRemoteParticipantList* l)
{
    return l->list;
}

size_t RuxAppRemoteParticipantListGetSize(const RuxAppRemoteParticipantList* l)
{
    return l->list ? RuxVectorSize(l->list) : 0;
}

RuxRemoteParticipant* RuxAppRemoteParticipantListGetAt(RuxAppRemoteParticipantList* l, size_t i)
{
    return i < RuxAppRemoteParticipantListGetSize(l) ? RuxVectorAt(l->list, i) : nullptr;
}

// ---- Remote sources ----

RuxAppRemoteSource* RuxAppRemoteSourceConstructCopy(RuxAppRemoteSource* d,
                                                    const RuxAppRemoteSource* s)
{
    d->remote.impl = nullptr;
    if (!s || !s->remote.impl)
        return d;
    if (!RuxRemoteSourceConstructCopy(&d->remote, &s->remote))
    {
        d->remote.impl = nullptr;
        return nullptr;
    }
    return d;
}

void RuxAppRemoteSourceDestruct(RuxAppRemoteSource* s)
{
    if (s->remote.impl)
        RuxRemoteSourceDestruct(&s->remote);
    s->remote.impl = nullptr;
}

RuxRemoteParticipant* RuxAppRemoteSourceGetParticipant(const RuxAppRemoteSource* s)
{
    return s->remote.impl ? RuxRemoteSourceGetParticipant(&s->remote) : nullptr;
}

const RuxString* RuxAppRemoteSourceGetName(const RuxAppRemoteSource* s)
{
    const RuxSource* source = s->remote.impl ? RuxRemoteSourceGetSource(&s->remote) : nullptr;
    return source ? RuxSourceGetName(source) : nullptr;
}

bool RuxAppRemoteSourceIsApplication(const RuxAppRemoteSource* s)
{
    return s->remote.impl && RuxRemoteSourceGetType(&s->remote) == RUX_SOURCETYPE_APPLICATION;
}

RuxAppRemoteSourceList* RuxAppRemoteSourceListConstruct(RuxAppRemoteSourceList* l,
                                                        RuxAllocator* allocator)
{
    return ConstructList<RuxAppRemoteSourceList, RuxVector_RuxRemoteSource>(l, allocator);
}

void RuxAppRemoteSourceListDestruct(RuxAppRemoteSourceList* l)
{
    DestructList(l);
}

RuxVector_RuxRemoteSource* RuxAppRemoteSourceListGetVector(RuxAppRemoteSourceList* l)
{
    return l->list;
}

size_t RuxAppRemoteSourceListGetSize(const RuxAppRemoteSourceList* l)
{
    return l->list ? RuxVectorSize(l->list) : 0;
}

RuxRemoteSource* RuxAppRemoteSourceListGetAt(RuxAppRemoteSourceList* l, size_t i)
{
    return i < RuxAppRemoteSourceListGetSize(l) ? RuxVectorAt(l->list, i) : nullptr;
}

// ---- Layout options ----

RuxAppRenderer2dLayoutOptions* RuxAppRenderer2dLayoutOptionsConstruct(
    RuxAppRenderer2dLayoutOptions* o, int32_t aspectWidth, int32_t aspectHeight,
    int32_t firstPercent, int32_t secondPercent, bool optionFlag1, bool optionFlag2,
    bool optionFlag3)
{
    *o = {aspectWidth, aspectHeight, firstPercent, secondPercent,
          optionFlag1, optionFlag2,  optionFlag3};
    return o;
}

void RuxAppRenderer2dLayoutOptionsDestruct(RuxAppRenderer2dLayoutOptions*) {}

RuxAppRenderer2dLayoutOptions* RuxAppRenderer2dLayoutOptionsConstructCopy(
    RuxAppRenderer2dLayoutOptions* o, const RuxAppRenderer2dLayoutOptions* other)
{
    *o = *other;
    return o;
}

RuxAppRenderer2dLayoutOptions* RuxAppRenderer2dLayoutOptionsAssign(
    RuxAppRenderer2dLayoutOptions* o, const RuxAppRenderer2dLayoutOptions* other)
{
    *o = *other;
    return o;
}

void RuxAppRenderer2dLayoutOptionsSetAspect(RuxAppRenderer2dLayoutOptions* o, int32_t width,
                                            int32_t height)
{
    o->aspectWidth = width;
    o->aspectHeight = height;
}

void RuxAppRenderer2dLayoutOptionsSetFirstPercent(RuxAppRenderer2dLayoutOptions* o, int32_t v)
{
    o->firstPercent = v;
}

void RuxAppRenderer2dLayoutOptionsSetSecondPercent(RuxAppRenderer2dLayoutOptions* o, int32_t v)
{
    o->secondPercent = v;
}

void RuxAppRenderer2dLayoutOptionsSetOptionFlag1(RuxAppRenderer2dLayoutOptions* o, bool on)
{
    o->optionFlag1 = on;
}

void RuxAppRenderer2dLayoutOptionsSetOptionFlag2(RuxAppRenderer2dLayoutOptions* o, bool on)
{
    o->optionFlag2 = on;
}

void RuxAppRenderer2dLayoutOptionsSetOptionFlag3(RuxAppRenderer2dLayoutOptions* o, bool on)
{
    o->optionFlag3 = on;
}

int32_t RuxAppRenderer2dLayoutOptionsGetAspectWidth(const RuxAppRenderer2dLayoutOptions* o)
{
    return o->aspectWidth;
}

int32_t RuxAppRenderer2dLayoutOptionsGetAspectHeight(const RuxAppRenderer2dLayoutOptions* o)
{
    return o->aspectHeight;
}

int32_t RuxAppRenderer2dLayoutOptionsGetFirstPercent(const RuxAppRenderer2dLayoutOptions* o)
{
    return o->firstPercent;
}

int32_t RuxAppRenderer2dLayoutOptionsGetSecondPercent(const RuxAppRenderer2dLayoutOptions* o)
{
    return o->secondPercent;
}

bool RuxAppRenderer2dLayoutOptionsGetOptionFlag1(const RuxAppRenderer2dLayoutOptions* o)
{
    return o->optionFlag1;
}

bool RuxAppRenderer2dLayoutOptionsGetOptionFlag2(const RuxAppRenderer2dLayoutOptions* o)
{
    return o->optionFlag2;
}

bool RuxAppRenderer2dLayoutOptionsGetOptionFlag3(const RuxAppRenderer2dLayoutOptions* o)
{
    return o->optionFlag3;
}

// ---- Capturer records ----

uint32_t RuxAppCapturerCameraInfoGetWidth(const RuxAppCapturerCameraInfo* i)
{
    return i->captureWidth;
}

uint32_t RuxAppCapturerCameraInfoGetHeight(const RuxAppCapturerCameraInfo* i)
{
    return i->captureHeight;
}

uint32_t RuxAppCapturerCameraInfoGetFrameRate(const RuxAppCapturerCameraInfo* i)
{
    return i->captureRate;
}

uint32_t RuxAppCapturerCameraInfoGetFormat(const RuxAppCapturerCameraInfo* i)
{
    return i->format;
}

uint32_t RuxAppCapturerEncodeInfoGetWidth(const RuxAppCapturerEncodeInfo* i)
{
    return i->encodeWidth;
}

uint32_t RuxAppCapturerEncodeInfoGetHeight(const RuxAppCapturerEncodeInfo* i)
{
    return i->encodeHeight;
}

uint32_t RuxAppCapturerEncodeInfoGetFrameRate(const RuxAppCapturerEncodeInfo* i)
{
    return i->encodeRate;
}

uint32_t RuxAppCapturerEncodeInfoGetScaleNumerator(const RuxAppCapturerEncodeInfo* i)
{
    return i->scaleNumerator;
}

uint32_t RuxAppCapturerEncodeInfoGetScaleDenominator(const RuxAppCapturerEncodeInfo* i)
{
    return i->scaleDenominator;
}

uint32_t RuxAppCapturerEncodeInfoGetSpatialLayers(const RuxAppCapturerEncodeInfo* i)
{
    return i->spatialLayers;
}

// ---- Video statistics ----

RuxAppCapturerVideoStatistics* RuxAppCapturerVideoStatisticsConstructDefault(
    RuxAppCapturerVideoStatistics* s)
{
    return s;
}

RuxAppCapturerVideoStatistics* RuxAppCapturerVideoStatisticsConstructCopy(
    RuxAppCapturerVideoStatistics* s, const RuxAppCapturerVideoStatistics* other)
{
    *s = *other;
    return s;
}

void RuxAppCapturerVideoStatisticsDestruct(RuxAppCapturerVideoStatistics*) {}

RuxAppCapturerVideoStatistics* RuxAppCapturerVideoStatisticsAssign(
    RuxAppCapturerVideoStatistics* s, const RuxAppCapturerVideoStatistics* other)
{
    *s = *other;
    return s;
}

uint32_t RuxAppCapturerVideoStatisticsGetSendRate(const RuxAppCapturerVideoStatistics* s)
{
    return s->sendRate;
}

uint32_t RuxAppCapturerVideoStatisticsGetCaptureRate(const RuxAppCapturerVideoStatistics* s)
{
    return s->captureRate;
}

uint32_t RuxAppCapturerVideoStatisticsGetCurrentFrameRate(const RuxAppCapturerVideoStatistics* s)
{
    return s->currentFrameRate;
}

uint32_t RuxAppCapturerVideoStatisticsGetEncodedFrameRate(const RuxAppCapturerVideoStatistics* s)
{
    return s->encodedFrameRate;
}

uint32_t RuxAppCapturerVideoStatisticsGetIntraFrames(const RuxAppCapturerVideoStatistics* s)
{
    return s->intraFrames;
}
