#pragma once
// RuxFileCapturer: replays a video capture file (records of a "key=value" header line and the
// frame bytes; RuxCaptureFile.h) as if a camera delivered it, paced at each record's frame
// interval on the monotonic clock (a test clock paces it).
//
// Start preloads up to the preload limit of records. When the file ended first, the preloaded
// frames replay in a cycle for ever (memory mode); otherwise (and always with a limit of 0) a
// buffer thread "File Capturer Buffer" keeps a queue filled from the file, rewinding at its end
// (every 100 ms and whenever a frame is taken), and the replay thread "File Capturer" takes frames
// from it (disk mode). Delivered frames point
// into the record's block without a copy and live only for the call.
//
// Start, Stop and Destruct are the owner's; the frame callback runs on the replay thread and must
// not Stop or Destruct its capturer. Stop returns once both threads have ended.
// Log category "RuxLogFileCapturer".

#include <atomic>

#include "RuxAllocator.h"
#include "RuxBasicContainers.h"
#include "RuxFile.h"
#include "RuxInterruptableSleeper.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxThread.h"
#include "RuxVideoFrame.h"

extern RuxLogCategory g_ruxFileCapturerLogCategory;

struct RuxFileCapturer;

// Result unused.
typedef bool (*RuxFileCapturerFrameCallback)(RuxFileCapturer* capturer, const RuxVideoFrame* frame,
                                             void* userData);

enum
{
    RUX_FILE_CAPTURER_RUNNING = 0,
    RUX_FILE_CAPTURER_STOPPING = 1,
    RUX_FILE_CAPTURER_STOPPED = 2,
};

struct RuxFileCapturer
{
    RuxFileCapturerFrameCallback frameCallback;
    void* userData;
    RuxAllocator* allocator;
    RuxFile file;
    std::atomic<bool> running;
    RuxThread replayThread;
    RuxThread bufferThread;
    bool replayStarted;
    bool bufferStarted;
    RuxMutex mutex;  // running, state, the queue
    int32_t state;   // RUX_FILE_CAPTURER_*
    RuxTime frameInterval;
    RuxDeque_RuxVoidPtr queue;  // queued records (internal), oldest first
    uint32_t preloadLimit;
    bool diskMode;
    std::atomic<bool> readingEnded;  // the buffer thread met a malformed record: drain the queue
    RuxInterruptableSleeper replaySleeper;  // pauses of the two threads, cut short by Stop
    RuxInterruptableSleeper bufferSleeper;
};

bool RuxFileCapturerInitialize(void);
void RuxFileCapturerUninitialize(void);

RuxFileCapturer* RuxFileCapturerConstruct(RuxFileCapturer* capturer, RuxAllocator* allocator);
// False when the file cannot be opened, its first records are malformed or a thread cannot be
// made (the capturer is stopped then); true, changing nothing, while running.
bool RuxFileCapturerStart(RuxFileCapturer* capturer, const char* path, uint32_t preloadLimit,
                          RuxFileCapturerFrameCallback callback, void* userData);
void RuxFileCapturerStop(RuxFileCapturer* capturer);
void RuxFileCapturerDestruct(RuxFileCapturer* capturer);
// Every record of the file to the callback at once, on the calling thread (capture and wall
// times 0); false when the file cannot be opened or a record before the end is malformed.
bool RuxFileCapturerReadAll(RuxFileCapturer* capturer, const char* path,
                            RuxFileCapturerFrameCallback callback, void* userData);
// The first record's header ("rate" ignored); true with version, width, height and size present
// and a non-zero interval. Outputs are written as their items are met.
bool RuxFileCapturerGetFileInfo(const char* path, RuxTime* interval, int32_t* width,
                                int32_t* height, RuxMediaFormat* format);
bool RuxFileCapturerIsRunning_(RuxFileCapturer* capturer);
int32_t RuxFileCapturerGetState_(RuxFileCapturer* capturer);
void RuxFileCapturerSetState_(RuxFileCapturer* capturer, int32_t state);
