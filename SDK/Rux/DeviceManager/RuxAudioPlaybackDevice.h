#pragma once
// RuxAudioPlaybackDevice: one speaker of the machine, or the virtual entry "Same as system" (id
// "0") that plays to whatever output the system uses as its default. The speaker manager creates
// and destroys these objects. A speaker owns the playback streams added to it; while it is
// started, the playback thread "RuxAudioPlayback" of the back end (PulseAudio playback streams or
// ALSA PCMs, chosen once per process) asks it every few milliseconds for the next block
// (RuxAudioPlaybackDeviceGetSamples): one block from each active stream, the DTMF tone when one
// plays, mixed by the audio mixer (5 ms late), shown to the optional mixed-data callback, which
// may change it, and returned for output. Blocks count samples of all channels, interleaved, at
// most 8192.
//
// Memory: the 50 mix blocks (one per mixed input) and the mixer are allocated at construction;
// mixing allocates nothing but the PCM frame of the mixed-data callback. At most 50 inputs go into
// one block: a playing tone takes one, and active streams beyond the blocks left are left out of
// that block (they stay active) with one WARNING until their count drops.
//
// Threads and locks: the speaker's lock (recursive) guards the stream list, the state, the
// callback and the context; the active list has a lock of its own, taken by frame intake (under
// its stream's mutex) and by the mixing step. Volume, mute, the started flag and the format are
// atomics, so intake never takes the speaker's lock and the back end's stream callbacks publish
// the format without it. Lock order: speaker's lock, a stream's mutex, the active-list lock, a
// stream's buffer. Stop releases the lock before it stops the streams and joins the thread.
//
// Log category "RuxAudioPlaybackDevice" ("Audio Playback Device logging"); "%s (%s)" after
// "audio playback device" is the name and the id.

#include <atomic>
#include <vector>

#include "RuxAllocator.h"
#include "RuxAudioMixer.h"
#include "RuxAudioPlaybackStream.h"
#include "RuxDtmfGenerator.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxPcmFrame.h"
#include "RuxStdAllocator.h"
#include "RuxString.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxAudioPlaybackDevice;

using RuxAudioPlaybackStreamList =
    std::vector<RuxAudioPlaybackStream*, RuxStdAllocator<RuxAudioPlaybackStream*>>;

// The mixed block as the sound system will get it; the callback may change the samples in place.
typedef void (*RuxAudioPlaybackDeviceMixedDataCallback)(RuxAudioPlaybackDevice* speaker,
                                                        RuxPcmFrame* frame, void* userData);

enum
{
    RUX_AUDIO_PLAYBACK_STATE_STARTED = 0,
    RUX_AUDIO_PLAYBACK_STATE_STOPPING = 1,
    RUX_AUDIO_PLAYBACK_STATE_STOPPED = 2,
};

enum
{
    RUX_AUDIO_PLAYBACK_MODE_EXCLUSIVE = 0,
    RUX_AUDIO_PLAYBACK_MODE_MIXED = 1,
    RUX_AUDIO_PLAYBACK_MODE_DUCKED = 2,
};

#define RUX_AUDIO_PLAYBACK_MIX_BLOCKS 50
#define RUX_AUDIO_PLAYBACK_MAX_BLOCK 8192  // samples of one mix block

// The debug records as a vector's elements: ordered by name, swapped member by member.
bool RuxAudioBufferDebugInfoLess(const RuxAudioBufferDebugInfo* a,
                                 const RuxAudioBufferDebugInfo* b);
bool RuxAudioBufferDebugInfoSwap(RuxAudioBufferDebugInfo* a, RuxAudioBufferDebugInfo* b);
RUX_VALUE_OPS(RuxAudioBufferDebugInfo);
RUX_VECTOR_INSTANCE(RuxAudioBufferDebugInfo);

struct RuxAudioPlaybackDevice
{
    RuxString physicalName;
    RuxString name;
    RuxString id;
    RuxString physicalId;
    RuxString manufacturer;
    void* context;  // the platform context, then each start's user data
    RuxMutex mutex;
    RuxAllocator* allocator;
    std::atomic<bool> started;
    RuxRawStorage<RuxAudioPlaybackStreamList> streams;  // owned, in the order they were added
    void* backEnd;                                      // owned by the back end
    RuxThread playbackThread;
    std::atomic<bool> muted;
    std::atomic<uint32_t> volume;
    std::atomic<uint32_t> sampleRate;
    std::atomic<uint32_t> bitsPerSample;
    std::atomic<uint32_t> numChannels;
    int16_t** mixBlocks;
    RuxPlainMutex activeLock;
    RuxRawStorage<RuxAudioPlaybackStreamList> activeStreams;  // in the order they became active
    RuxAudioPlaybackDeviceMixedDataCallback mixedDataCallback;
    int32_t state;
    RuxDtmfGenerator dtmf;
    RuxTime previousReadTime;  // the playback thread's own
    RuxTime rateWindowStart;
    uint32_t samplesInWindow;
    std::atomic<uint32_t> measuredRate;
    bool isVirtual;
    RuxAudioMixer* mixer;
    bool inputsLeftOut;  // the WARNING about left-out streams was given; the playback thread's
};

extern RuxLogCategory g_ruxAudioPlaybackDeviceLogCategory;

// The category, then the back end's choice (PulseAudio stream functions or ALSA).
bool RuxAudioPlaybackDeviceInitialize(void);
void RuxAudioPlaybackDeviceUninitialize(void);

// 32000 Hz, 16 bits, 1 channel, volume 100, stopped. A virtual entry keeps the name, id and
// manufacturer it is given (the manager gives "Same as system", "0", "Default OS device").
RuxAudioPlaybackDevice* RuxAudioPlaybackDeviceConstruct(RuxAudioPlaybackDevice* speaker,
                                                        const char* name, const char* id,
                                                        const char* manufacturer, void* context,
                                                        bool isVirtual, RuxAllocator* allocator);
// Stops first. Streams still listed are not destroyed (their owners remove them before).
void RuxAudioPlaybackDeviceDestruct(RuxAudioPlaybackDevice* speaker);
bool RuxAudioPlaybackDeviceEqual(RuxAudioPlaybackDevice* a, RuxAudioPlaybackDevice* b);

const char* RuxAudioPlaybackDeviceGetName(RuxAudioPlaybackDevice* speaker);
const char* RuxAudioPlaybackDeviceGetPhysicalName(RuxAudioPlaybackDevice* speaker);
const char* RuxAudioPlaybackDeviceGetManufacturer(RuxAudioPlaybackDevice* speaker);
const char* RuxAudioPlaybackDeviceGetId(const RuxAudioPlaybackDevice* speaker);
const char* RuxAudioPlaybackDeviceGetPhysicalId(const RuxAudioPlaybackDevice* speaker);
// A copy of the physical id made under the speaker's lock, for threads other than the device
// detector's, which moves the virtual entry's id when the system default changes.
bool RuxAudioPlaybackDeviceCopyPhysicalId(const RuxAudioPlaybackDevice* speaker, RuxString* out);
bool RuxAudioPlaybackDeviceIsVirtual(const RuxAudioPlaybackDevice* speaker);
// Not started: takes over the target's context, physical id and name. Started: the back end
// switches (WARNING and false when it cannot).
bool RuxAudioPlaybackDeviceSwitchVirtualDevice(RuxAudioPlaybackDevice* speaker,
                                               RuxAudioPlaybackDevice* target);

// One ERROR per zero argument and false. A started speaker answers true and keeps its format and
// context; a stopping one is waited for in 500 ms steps (RuxThreadSleepUntil).
bool RuxAudioPlaybackDeviceStart(RuxAudioPlaybackDevice* speaker, uint32_t sampleRate,
                                 uint32_t numChannels, uint32_t bitsPerSample, void* userData);
void RuxAudioPlaybackDeviceStop(RuxAudioPlaybackDevice* speaker);
int32_t RuxAudioPlaybackDeviceGetState(RuxAudioPlaybackDevice* speaker);
bool RuxAudioPlaybackDeviceIsStarted(RuxAudioPlaybackDevice* speaker);
uint32_t RuxAudioPlaybackDeviceGetSampleRate(RuxAudioPlaybackDevice* speaker);
uint32_t RuxAudioPlaybackDeviceGetNumberOfChannels(RuxAudioPlaybackDevice* speaker);
uint32_t RuxAudioPlaybackDeviceGetBitsPerSample(RuxAudioPlaybackDevice* speaker);
// The mixing step (the playback thread's): false, destination untouched, above 8192 samples.
bool RuxAudioPlaybackDeviceGetSamples(RuxAudioPlaybackDevice* speaker, int16_t* destination,
                                      uint32_t numSamples);
void RuxAudioPlaybackDeviceSetMixedDataCallback(RuxAudioPlaybackDevice* speaker,
                                                RuxAudioPlaybackDeviceMixedDataCallback callback);

// A new stream, neither playing nor active; the caller names and starts it. Null on failure.
RuxAudioPlaybackStream* RuxAudioPlaybackDeviceAddStream(RuxAudioPlaybackDevice* speaker,
                                                        void* userData);
// Stops, unlists and destroys the stream; false when it is not the speaker's.
bool RuxAudioPlaybackDeviceRemoveStream(RuxAudioPlaybackDevice* speaker,
                                        RuxAudioPlaybackStream* stream);
void RuxAudioPlaybackDeviceRemoveAllStreams(RuxAudioPlaybackDevice* speaker);
uint32_t RuxAudioPlaybackDeviceGetNumStreams(RuxAudioPlaybackDevice* speaker);
RuxAudioPlaybackStream* RuxAudioPlaybackDeviceGetStreamAt(RuxAudioPlaybackDevice* speaker,
                                                          uint32_t position);
// Puts the stream on the active list when it is not there (the stream's intake, under its mutex).
// False when the list cannot grow.
bool RuxAudioPlaybackDeviceActivateStream(RuxAudioPlaybackDevice* speaker,
                                          RuxAudioPlaybackStream* stream);

uint32_t RuxAudioPlaybackDeviceGetVolume(RuxAudioPlaybackDevice* speaker);
// Stores min(percent, 500).
void RuxAudioPlaybackDeviceSetVolume(RuxAudioPlaybackDevice* speaker, uint32_t percent);
// Also empties the active streams' buffers, so play-out restarts from empty after unmuting.
void RuxAudioPlaybackDeviceMute(RuxAudioPlaybackDevice* speaker);
void RuxAudioPlaybackDeviceUnmute(RuxAudioPlaybackDevice* speaker);
bool RuxAudioPlaybackDeviceIsMuted(RuxAudioPlaybackDevice* speaker);
bool RuxAudioPlaybackDevicePlayDtmfTone(RuxAudioPlaybackDevice* speaker, char key,
                                        uint32_t durationMs);
bool RuxAudioPlaybackDeviceStartDtmfTone(RuxAudioPlaybackDevice* speaker, char key);
void RuxAudioPlaybackDeviceStopDtmfTone(RuxAudioPlaybackDevice* speaker);
// Appends a copy of each active stream's record, in active-list order; false at a failed append.
bool RuxAudioPlaybackDeviceGetDebugInfo(RuxAudioPlaybackDevice* speaker,
                                        RuxVector_RuxAudioBufferDebugInfo* records);
// Samples per second per channel over the last window of more than 10 s.
uint32_t RuxAudioPlaybackDeviceGetClockSkew(RuxAudioPlaybackDevice* speaker);
// No mode can be set on this platform: ERROR and false.
bool RuxAudioPlaybackDeviceSetMode(RuxAudioPlaybackDevice* speaker, int32_t mode);
