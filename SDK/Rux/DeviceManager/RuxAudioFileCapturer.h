#pragma once
// RuxAudioFileCapturer: replays a canonical 16-bit PCM WAV file (a 44-byte header, then samples)
// as "*PCM" media frames of a fixed duration, paced by absolute deadlines on the monotonic clock
// (a test clock paces it): frame k is due at start (+ the initial delay) + k x duration, however
// late an earlier cycle ran. At the end of the file it starts again at the first sample (loop) or
// stops by itself and calls the end callback.
//
// Start, Stop, Destruct and the volume are the owner's; the callbacks run on the replay thread
// "File Capturer" and must not Stop or Destruct the capturer. The end callback may Start the next
// file: the same thread replays it once the callback returns (one replay thread at a time, each
// joined by the next start from outside, Stop or Destruct). Each frame lives only for the call.
// Log category "RuxLogAudioFileCapturer".

#include <atomic>

#include "RuxAllocator.h"
#include "RuxFile.h"
#include "RuxInterruptableSleeper.h"
#include "RuxLog.h"
#include "RuxMediaFrame.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxThread.h"

extern RuxLogCategory g_ruxAudioFileCapturerLogCategory;

struct RuxAudioFileCapturer;

typedef void (*RuxAudioFileCapturerFrameCallback)(RuxAudioFileCapturer* capturer,
                                                  const RuxMediaFrame* frame, void* userData);
typedef void (*RuxAudioFileCapturerEndCallback)(RuxAudioFileCapturer* capturer, void* userData);

enum
{
    RUX_AUDIO_FILE_CAPTURER_RUNNING = 0,
    RUX_AUDIO_FILE_CAPTURER_STOPPING = 1,
    RUX_AUDIO_FILE_CAPTURER_STOPPED = 2,
};

struct RuxAudioFileCapturer
{
    RuxAudioFileCapturerFrameCallback frameCallback;
    void* userData;
    RuxAudioFileCapturerEndCallback endCallback;
    RuxAllocator* allocator;
    RuxFile file;
    bool running;  // under the mutex
    RuxThread thread;
    bool threadConstructed;
    bool handOver;  // the end callback started the next replay (replay thread, under the mutex)
    RuxMutex mutex;
    int32_t state;  // RUX_AUDIO_FILE_CAPTURER_*, under the mutex
    int64_t frameDurationMs;
    bool loop;
    RuxString path;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitsPerSample;
    uint32_t samplesPerFrame;  // all channels together
    uint32_t bytesPerFrame;
    RuxTime startTime;
    std::atomic<int32_t> volume;  // percent
    uint32_t initialDelayMs;
    RuxInterruptableSleeper sleeper;  // the replay's pauses, cut short by Stop
};

bool RuxAudioFileCapturerInitialize(void);
void RuxAudioFileCapturerUninitialize(void);

RuxAudioFileCapturer* RuxAudioFileCapturerConstruct(RuxAudioFileCapturer* capturer,
                                                    RuxAllocator* allocator);
// False when the header is refused or the replay thread cannot be made (stopped then); true,
// changing nothing, while running.
bool RuxAudioFileCapturerStart(RuxAudioFileCapturer* capturer, const char* path,
                               RuxAudioFileCapturerFrameCallback callback, void* userData,
                               int64_t frameDurationMs, bool loop, uint32_t initialDelayMs,
                               RuxAudioFileCapturerEndCallback endCallback);
void RuxAudioFileCapturerStop(RuxAudioFileCapturer* capturer);
void RuxAudioFileCapturerDestruct(RuxAudioFileCapturer* capturer);
void RuxAudioFileCapturerSetVolume(RuxAudioFileCapturer* capturer, int32_t percent);
void RuxAudioFileCapturerGetVolume(RuxAudioFileCapturer* capturer, int32_t* percent);
bool RuxAudioFileCapturerIsRunning(RuxAudioFileCapturer* capturer);
int32_t RuxAudioFileCapturerGetState_(RuxAudioFileCapturer* capturer);
void RuxAudioFileCapturerSetState_(RuxAudioFileCapturer* capturer, int32_t state);
