#pragma once
// The framework's thin wrappers around the media client's remote participant and remote source
// handles and their lists, and the accessor families of the option and event records the client
// core exchanges with the capturer and the renderer. Everything forwards to the media client; no
// locking and no state of their own (the media client's handles are thread-safe to copy).

#include "RuxAllocator.h"
#include "RuxAppCapturer.h"
#include "RuxAppRenderer.h"
#include "RuxRemoteParticipant.h"

// ---- Remote participants ----
// A media-client participant handle, or null (impl null).
struct RuxAppRemoteParticipant
{
    RuxRemoteParticipant remote;
};

RuxAppRemoteParticipant* RuxAppRemoteParticipantConstructDefault(RuxAppRemoteParticipant* handle);
// A null source gives a null handle. Null (destination null) when the copy fails.
RuxAppRemoteParticipant* RuxAppRemoteParticipantConstructCopy(
    RuxAppRemoteParticipant* destination, const RuxAppRemoteParticipant* source);
void RuxAppRemoteParticipantDestruct(RuxAppRemoteParticipant* handle);
RuxAppRemoteParticipant* RuxAppRemoteParticipantAssign(RuxAppRemoteParticipant* destination,
                                                       const RuxAppRemoteParticipant* source);
// Null for a null handle.
const RuxUri* RuxAppRemoteParticipantGetUri(const RuxAppRemoteParticipant* handle);
const char* RuxAppRemoteParticipantGetName(const RuxAppRemoteParticipant* handle);

// A media-client participant list in memory of the allocator.
struct RuxAppRemoteParticipantList
{
    RuxVector_RuxRemoteParticipant* list;
    RuxAllocator* allocator;
};

// Null, nothing allocated, when the list cannot be built.
RuxAppRemoteParticipantList* RuxAppRemoteParticipantListConstruct(RuxAppRemoteParticipantList* list,
                                                                  RuxAllocator* allocator);
void RuxAppRemoteParticipantListDestruct(RuxAppRemoteParticipantList* list);
// The media client fills the vector.
RuxVector_RuxRemoteParticipant* RuxAppRemoteParticipantListGetVector(
    RuxAppRemoteParticipantList* list);
size_t RuxAppRemoteParticipantListGetSize(const RuxAppRemoteParticipantList* list);
// Null past the end.
RuxRemoteParticipant* RuxAppRemoteParticipantListGetAt(RuxAppRemoteParticipantList* list,
                                                       size_t index);

// ---- Remote sources ----
struct RuxAppRemoteSource
{
    RuxRemoteSource remote;
};

RuxAppRemoteSource* RuxAppRemoteSourceConstructCopy(RuxAppRemoteSource* destination,
                                                    const RuxAppRemoteSource* source);
void RuxAppRemoteSourceDestruct(RuxAppRemoteSource* source);
RuxRemoteParticipant* RuxAppRemoteSourceGetParticipant(const RuxAppRemoteSource* source);
const RuxString* RuxAppRemoteSourceGetName(const RuxAppRemoteSource* source);
// The source's type is 2 (an application share).
bool RuxAppRemoteSourceIsApplication(const RuxAppRemoteSource* source);

struct RuxAppRemoteSourceList
{
    RuxVector_RuxRemoteSource* list;
    RuxAllocator* allocator;
};

RuxAppRemoteSourceList* RuxAppRemoteSourceListConstruct(RuxAppRemoteSourceList* list,
                                                        RuxAllocator* allocator);
void RuxAppRemoteSourceListDestruct(RuxAppRemoteSourceList* list);
RuxVector_RuxRemoteSource* RuxAppRemoteSourceListGetVector(RuxAppRemoteSourceList* list);
size_t RuxAppRemoteSourceListGetSize(const RuxAppRemoteSourceList* list);
RuxRemoteSource* RuxAppRemoteSourceListGetAt(RuxAppRemoteSourceList* list, size_t index);

// ---- The renderer's layout options ----
RuxAppRenderer2dLayoutOptions* RuxAppRenderer2dLayoutOptionsConstruct(
    RuxAppRenderer2dLayoutOptions* options, int32_t aspectWidth, int32_t aspectHeight,
    int32_t firstPercent, int32_t secondPercent, bool optionFlag1, bool optionFlag2,
    bool optionFlag3);
void RuxAppRenderer2dLayoutOptionsDestruct(RuxAppRenderer2dLayoutOptions* options);
RuxAppRenderer2dLayoutOptions* RuxAppRenderer2dLayoutOptionsConstructCopy(
    RuxAppRenderer2dLayoutOptions* options, const RuxAppRenderer2dLayoutOptions* other);
RuxAppRenderer2dLayoutOptions* RuxAppRenderer2dLayoutOptionsAssign(
    RuxAppRenderer2dLayoutOptions* options, const RuxAppRenderer2dLayoutOptions* other);
void RuxAppRenderer2dLayoutOptionsSetAspect(RuxAppRenderer2dLayoutOptions* options, int32_t width,
                                            int32_t height);
void RuxAppRenderer2dLayoutOptionsSetFirstPercent(RuxAppRenderer2dLayoutOptions* options,
                                                  int32_t percent);
void RuxAppRenderer2dLayoutOptionsSetSecondPercent(RuxAppRenderer2dLayoutOptions* options,
                                                   int32_t percent);
void RuxAppRenderer2dLayoutOptionsSetOptionFlag1(RuxAppRenderer2dLayoutOptions* options, bool on);
void RuxAppRenderer2dLayoutOptionsSetOptionFlag2(RuxAppRenderer2dLayoutOptions* options, bool on);
void RuxAppRenderer2dLayoutOptionsSetOptionFlag3(RuxAppRenderer2dLayoutOptions* options, bool on);
int32_t RuxAppRenderer2dLayoutOptionsGetAspectWidth(const RuxAppRenderer2dLayoutOptions* options);
int32_t RuxAppRenderer2dLayoutOptionsGetAspectHeight(const RuxAppRenderer2dLayoutOptions* options);
int32_t RuxAppRenderer2dLayoutOptionsGetFirstPercent(const RuxAppRenderer2dLayoutOptions* options);
int32_t RuxAppRenderer2dLayoutOptionsGetSecondPercent(const RuxAppRenderer2dLayoutOptions* options);
bool RuxAppRenderer2dLayoutOptionsGetOptionFlag1(const RuxAppRenderer2dLayoutOptions* options);
bool RuxAppRenderer2dLayoutOptionsGetOptionFlag2(const RuxAppRenderer2dLayoutOptions* options);
bool RuxAppRenderer2dLayoutOptionsGetOptionFlag3(const RuxAppRenderer2dLayoutOptions* options);

// ---- Capturer event records ----
uint32_t RuxAppCapturerCameraInfoGetWidth(const RuxAppCapturerCameraInfo* info);
uint32_t RuxAppCapturerCameraInfoGetHeight(const RuxAppCapturerCameraInfo* info);
uint32_t RuxAppCapturerCameraInfoGetFrameRate(const RuxAppCapturerCameraInfo* info);
uint32_t RuxAppCapturerCameraInfoGetFormat(const RuxAppCapturerCameraInfo* info);
uint32_t RuxAppCapturerEncodeInfoGetWidth(const RuxAppCapturerEncodeInfo* info);
uint32_t RuxAppCapturerEncodeInfoGetHeight(const RuxAppCapturerEncodeInfo* info);
uint32_t RuxAppCapturerEncodeInfoGetFrameRate(const RuxAppCapturerEncodeInfo* info);
uint32_t RuxAppCapturerEncodeInfoGetScaleNumerator(const RuxAppCapturerEncodeInfo* info);
uint32_t RuxAppCapturerEncodeInfoGetScaleDenominator(const RuxAppCapturerEncodeInfo* info);
uint32_t RuxAppCapturerEncodeInfoGetSpatialLayers(const RuxAppCapturerEncodeInfo* info);

// ---- Video statistics ----
// Default construction leaves the fields as they are.
RuxAppCapturerVideoStatistics* RuxAppCapturerVideoStatisticsConstructDefault(
    RuxAppCapturerVideoStatistics* statistics);
RuxAppCapturerVideoStatistics* RuxAppCapturerVideoStatisticsConstructCopy(
    RuxAppCapturerVideoStatistics* statistics, const RuxAppCapturerVideoStatistics* other);
void RuxAppCapturerVideoStatisticsDestruct(RuxAppCapturerVideoStatistics* statistics);
RuxAppCapturerVideoStatistics* RuxAppCapturerVideoStatisticsAssign(
    RuxAppCapturerVideoStatistics* statistics, const RuxAppCapturerVideoStatistics* other);
uint32_t RuxAppCapturerVideoStatisticsGetSendRate(const RuxAppCapturerVideoStatistics* s);
uint32_t RuxAppCapturerVideoStatisticsGetCaptureRate(const RuxAppCapturerVideoStatistics* s);
uint32_t RuxAppCapturerVideoStatisticsGetCurrentFrameRate(const RuxAppCapturerVideoStatistics* s);
uint32_t RuxAppCapturerVideoStatisticsGetEncodedFrameRate(const RuxAppCapturerVideoStatistics* s);
uint32_t RuxAppCapturerVideoStatisticsGetIntraFrames(const RuxAppCapturerVideoStatistics* s);
