#pragma once
// Call statistics and CPU adaptation of the client core: the statistics thread
// "AppLogicStatThread" with its once-a-second pass (CPU load and the "High CPU usage" alarm, the
// encode-downscale alarm, the received video load, the round-trip watch, the statistics table and
// the per-participant receive rates), the statistics requests, the renderer's CPU adaptation
// ladder (internal event 25), the per-stream pixel budget (internal event 28 and the share
// changes) and the resource-monitoring switches.
//
// Threads: the pass runs on the statistics thread; the requests on the caller's thread; the
// ladder, the pixel budget and Start/StopStatistics on the event thread (StopStatistics also at
// stop and destruction, never on the statistics thread itself). `participantRates` is read and
// written only under the module's lock, and the requests answer copies.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "AppFecc.h"
#include "AppLogic.h"
#include "NabroClientStatisticsRecords.h"
#include "RuxAppCapturer.h"

// Value of `participantRates`, one per remote participant URI.
struct StatisticsEntry
{
    uint32_t lastVideoBytes;
    uint32_t lastAudioBytes;
    uint32_t videoKbps;
    uint32_t audioKbps;
    bool operator==(const StatisticsEntry&) const = default;
};

// One remote participant as the statistics see it (copied out of the SDK's lists).
struct AppLogicRemoteFigures
{
    std::string uri;
    std::string name;
    // Of its video sources, the last one wins; all zero without one.
    bool hasVideoStatistics = false;
    uint32_t firs = 0, nacks = 0;
    uint32_t receivedFps = 0, decodedFps = 0, displayedFps = 0;
    uint32_t displayedWidth = 0, displayedHeight = 0;
    uint64_t videoBytes = 0;
    // Of its audio sources, the last one wins.
    uint64_t audioBytes = 0;
};

// The sender statistics of the last local video source.
struct AppLogicSenderFigures
{
    uint32_t firs;
    uint32_t nacks;
    uint64_t rttNanoseconds;
};

// One active audio source of the speaker that plays remote audio.
struct AppLogicActiveAudioSource
{
    std::string name;
    int64_t value;
};

// What the statistics read of the call's media objects. The core's own table reads the SDK
// objects of the framework object; the unit tests install a scripted one. Every entry is called
// only while `appFramework` exists.
struct AppLogicStatisticsMedia
{
    bool (*hasLocalParticipant)(AppLogic* logic);
    // False when the list cannot be built.
    bool (*remoteParticipants)(AppLogic* logic, std::vector<AppLogicRemoteFigures>* out);
    // False without a local video source that has sender statistics.
    bool (*senderFigures)(AppLogic* logic, AppLogicSenderFigures* out);
    // The camera capturer's video statistics; false while the camera source does not run.
    bool (*videoStatistics)(AppLogic* logic, RuxAppCapturerVideoStatistics* out);
    uint32_t (*availableSendBitRate)(AppLogic* logic);
    uint32_t (*availableReceiveBitRate)(AppLogic* logic);
    // media: 0 video, 1 audio, 2 application, 5 all; bits per second.
    uint32_t (*sendBitRate)(AppLogic* logic, uint32_t media);
    uint32_t (*receiveBitRate)(AppLogic* logic, uint32_t media);
    // shaper 0 video, 2 data; queue 1 or 2: the shaper's three statistics.
    void (*shaperStatistics)(AppLogic* logic, uint32_t shaper, uint32_t queue, uint32_t out[3]);
    // The active sources of the renderer's speaker, in list order; false without a speaker.
    bool (*activeAudioSources)(AppLogic* logic, std::vector<AppLogicActiveAudioSource>* out);
    // The renderer's shown participants (the router's selection, in order), URI and name only;
    // false when the list cannot be built.
    bool (*shownParticipants)(AppLogic* logic, std::vector<AppLogicRemoteFigures>* out);
    // Whether the renderer holds a docked application share, and whether a share floats.
    void (*shareState)(AppLogic* logic, bool* docked, bool* floating);
};
const AppLogicStatisticsMedia* AppLogicGetStatisticsMedia(void);
// A null table puts back the default one.
void AppLogicSetStatisticsMediaForTest(const AppLogicStatisticsMedia* media);
// The core's own table (AppLogicStatisticsMedia.cpp); the unit tests' stand-in defines it in their
// program instead.
const AppLogicStatisticsMedia* AppLogicDefaultStatisticsMedia(void);

// ---- The thread ----
// True at once while the thread runs; else builds `participantRates` and starts the thread.
bool StartStatistics(AppLogic* logic);
// Nothing when not running; else ends and joins the thread and releases `participantRates`.
void StopStatistics(AppLogic* logic);
// Steps 2-6 of one pass with the CPU load of the last second in percent (the thread passes the
// load of the processor counters; tests pass chosen loads).
void AppLogicStatisticsPass(AppLogic* logic, uint32_t cpuPercent);
// The process-wide statistics state (CPU history, last round trip, pending headers) back to its
// start values; tests only.
void AppLogicResetStatisticsStateForTest(void);
// The current 5-sample sum and 30-sample sum of the CPU history (tests).
void AppLogicGetCpuHistorySumsForTest(uint32_t* sum5, uint32_t* sum30);

// ---- CPU adaptation (event thread) ----
// Internal event 25 with the queued copy of a RuxAppRendererCpuUsageImpact.
void LogicProcessCpuUsageImpact(AppLogic* logic, const void* record, size_t size);
// Internal event 28 and the share start and stop.
void LogicUpdateCpuPixelRatePerStream(AppLogic* logic);

// ---- Requests (caller's thread) ----
// Public statistics requests; 2 for a wrong size where the request checks it, 1 when the framework
// object or its local participant is missing.
uint32_t AppLogicStatisticsRequest(AppLogic* logic, uint32_t request, void* record, size_t size);
// Private statistics requests (their record as the envelope gives it; the index the envelope's
// argument). Records too small for the answer are left untouched.
void AppLogicStatisticsPrivateRequest(AppLogic* logic, uint32_t request, void* record,
                                      uint64_t size, uint64_t argument);
// CONTROL_RESOURCE_MONITORING: two bytes, CPU and receive-bandwidth monitoring on.
void OnGuiControlResourceMonitoring(AppLogic* logic, const void* record, uint64_t size);

// The rate entry of a participant URI; false unless the thread runs and an entry exists.
bool AppLogicGetParticipantRates(AppLogic* logic, const char* uri, StatisticsEntry* out);

// ---- Records of the statistics requests ----
// The participant's statistics and GET_PARTICIPANT_STATISTICS_AT's record are the interface's
// (NabroClientStatisticsRecords.h).
#define APP_LOGIC_STATISTICS_LIST_SIZE 128
struct AppLogicParticipantStatisticsList
{
    uint32_t start;
    uint32_t count;
    NabroClientParticipantStatistics entries[APP_LOGIC_STATISTICS_LIST_SIZE];
};
static_assert(sizeof(AppLogicParticipantStatisticsList) == 55304, "the interface's record size");

#define APP_LOGIC_PARTICIPANT_INFO_COUNT 24
struct AppLogicParticipantInfo
{
    char names[APP_LOGIC_PARTICIPANT_INFO_COUNT][64];
    char uris[APP_LOGIC_PARTICIPANT_INFO_COUNT][257];
    uint64_t values[14][APP_LOGIC_PARTICIPANT_INFO_COUNT];
    uint32_t count;
} __attribute__((packed));
// The interface's record size (10399) leaves three bytes after the count, which stay 0.
static_assert(sizeof(AppLogicParticipantInfo) == 10396);

// The far-end camera details follow the name at once (the private record is the same without the
// index).
struct AppLogicParticipantDetailsAt
{
    uint32_t index;
    char uri[257];
    char name[128];
    AppFeccParticipantDetails details;
} __attribute__((packed));
// The interface's record: a larger one would refuse the application's record unanswered.
static_assert(sizeof(AppLogicParticipantDetailsAt) == 658);
#define APP_LOGIC_PARTICIPANT_DETAILS_TEXTS (257 + 128)

#define APP_LOGIC_ACTIVE_AUDIO_USERS 3
struct AppLogicActiveAudioUser
{
    char name[260];
    uint32_t value;
};

// GET_AEC_AGC_INFORMATION.
struct AppLogicAecAgcInformation
{
    uint32_t method;
    uint8_t flags[12];
};
// Private GET_AEC_AGC_INFORMATION (302510): cleared, then filled; nothing for a short record.
void AppLogicGetAecAgcInformation(AppLogic* logic, void* record, uint64_t size);
