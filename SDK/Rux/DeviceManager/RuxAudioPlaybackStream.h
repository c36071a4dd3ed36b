#pragma once
// RuxAudioPlaybackStream: one source of sound that a speaker (RuxAudioPlaybackDevice) mixes into
// its output, with its own play-out buffer that absorbs network jitter and clock drift. Received
// frames go in through RuxAudioPlaybackStreamPlayAudioFrame, scaled by the stream's and the
// speaker's volume on the way; the speaker's playback thread takes fixed blocks out when it mixes.
// Only the speaker creates, lists and destroys streams (RuxAudioPlaybackDeviceAddStream and its
// removal operations); the stream never interprets its user data.
//
// Threads: frame intake runs on the thread that receives media (or a tone player's thread) and
// holds the stream's mutex throughout; inside it the activation takes the speaker's active-list
// lock, and the speaker's volume and mute are read as atomics, never under the speaker's lock.
// The playback thread reads through the buffer's own lock and changes the active flag (an atomic)
// under the active-list lock. Lock order: speaker's lock, stream's mutex, active-list lock, buffer.
//
// Log category "RuxAudioPlaybackStream" ("Audio Playback Stream logging").

#include <atomic>

#include "RuxAllocator.h"
#include "RuxAudioBuffer.h"
#include "RuxLog.h"
#include "RuxMediaFrame.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxTime.h"

struct RuxAudioPlaybackDevice;

struct RuxAudioPlaybackStream
{
    RuxMutex mutex;  // playing, muted, volume and the frame intake
    RuxAudioPlaybackDevice* speaker;
    void* userData;
    RuxAllocator* allocator;
    RuxAudioBuffer buffer;
    bool playing;
    bool muted;
    uint32_t volume;           // percent
    std::atomic<bool> active;  // on the speaker's active list; written under that list's lock
    RuxString name;
};

extern RuxLogCategory g_ruxAudioPlaybackStreamLogCategory;

bool RuxAudioPlaybackStreamInitialize(void);
void RuxAudioPlaybackStreamUninitialize(void);

// The buffer takes the speaker's rate, bits and channels as they are now. Null after undoing.
RuxAudioPlaybackStream* RuxAudioPlaybackStreamConstruct(RuxAudioPlaybackStream* stream,
                                                        void* userData,
                                                        RuxAudioPlaybackDevice* speaker,
                                                        RuxAllocator* allocator);
void RuxAudioPlaybackStreamDestruct(RuxAudioPlaybackStream* stream);
// Renames the stream and its buffer (whose debug record carries the name).
void RuxAudioPlaybackStreamSetName(RuxAudioPlaybackStream* stream, const char* name);
const char* RuxAudioPlaybackStreamGetName(RuxAudioPlaybackStream* stream);
// False for a frame not of format "*PCM" (nothing stored) and for one the buffer refuses (WARNING);
// true for a stream not playing or muted, or a muted speaker, without storing. Scaling changes the
// caller's samples and level in place.
bool RuxAudioPlaybackStreamPlayAudioFrame(RuxAudioPlaybackStream* stream, RuxMediaFrame* frame);
void RuxAudioPlaybackStreamStart(RuxAudioPlaybackStream* stream);
void RuxAudioPlaybackStreamStop(RuxAudioPlaybackStream* stream);
// The speaker's mixing only: a block from the buffer, false when it cannot supply one.
bool RuxAudioPlaybackStreamGetSamples(RuxAudioPlaybackStream* stream, int16_t* destination,
                                      uint32_t numSamples);
// DEBUG "Setting stream %s to active|inactive", then the flag; the caller holds the active list.
void RuxAudioPlaybackStreamSetActiveStatus(RuxAudioPlaybackStream* stream, bool active);
// The buffer's record, its time fields refreshed; the caller copies it.
const RuxAudioBufferDebugInfo* RuxAudioPlaybackStreamGetDebugInfo(RuxAudioPlaybackStream* stream);

RuxAudioPlaybackDevice* RuxAudioPlaybackStreamGetDevice(RuxAudioPlaybackStream* stream);
void* RuxAudioPlaybackStreamGetUserData(RuxAudioPlaybackStream* stream);
void RuxAudioPlaybackStreamMute(RuxAudioPlaybackStream* stream);
void RuxAudioPlaybackStreamUnmute(RuxAudioPlaybackStream* stream);
bool RuxAudioPlaybackStreamIsMuted(RuxAudioPlaybackStream* stream);
uint32_t RuxAudioPlaybackStreamGetVolume(RuxAudioPlaybackStream* stream);
void RuxAudioPlaybackStreamSetVolume(RuxAudioPlaybackStream* stream, uint32_t percent);
bool RuxAudioPlaybackStreamIsPlaying(RuxAudioPlaybackStream* stream);
bool RuxAudioPlaybackStreamIsActive(RuxAudioPlaybackStream* stream);
// Used milliseconds of the buffer, and its target fill, as RuxTime.
RuxTime RuxAudioPlaybackStreamGetBufferedTime(RuxAudioPlaybackStream* stream);
RuxTime RuxAudioPlaybackStreamGetTargetDelay(RuxAudioPlaybackStream* stream);

// The level change in whole dB of scaling by an effective volume in percent.
int32_t RuxAudioPlaybackStreamVolumeToDb(uint32_t percent);
