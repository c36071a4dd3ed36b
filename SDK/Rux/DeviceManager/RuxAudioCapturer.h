#pragma once
// RuxAudioCapturer: one microphone of the machine, or the virtual entry "Same as system" (id "0")
// that follows the operating system's default microphone. The microphone manager creates and
// destroys these objects; a user starts one with a format and a frame callback and receives the
// captured audio as media frames of one packet interval each.
//
// The object is platform-neutral: it owns the format, the packet ring, software volume, mute, DTMF
// injection, the delivery timing measurements and the callbacks. Opening the device, the capture
// thread "RuxAudioCapturer", the device volume and following the default device belong to the
// capture back end (PulseAudio record streams or ALSA PCM capture, chosen once per process), which
// feeds the samples back through RuxAudioCapturerAddSamples.
//
// Samples are 16-bit signed, interleaved. Bits per sample only sizes the packets.
//
// Threads: Start, Stop, the accessors and the controls run on callers' threads; AddSamples runs on
// the back end's capture thread "RuxAudioCapturer" (under PulseAudio it cuts the packets from
// what the record stream's callback stored, never under a PulseAudio lock). Start holds the
// (recursive) lock for its whole run; delivery takes it only to copy the callbacks, and Stop stops
// the back end with the lock released, so a delivery in progress finishes. The frame callback gets
// a media frame over a packet of the ring: a consumer that keeps the samples takes its own
// reference to the PCM frame's block (up to three held packets cost nothing; a fourth makes the
// ring copy). Callbacks must not stop their microphone.
//
// Delivery allocates nothing once the ring is built. Log category "RuxAudioCapturer" ("Audio
// Device Capturer Management"); "%s (%s)" after "audio capturer" is the name and the id.

#include <atomic>

#include "RuxAllocator.h"
#include "RuxAudioBuffer.h"
#include "RuxDtmfGenerator.h"
#include "RuxLog.h"
#include "RuxMediaFrame.h"
#include "RuxMutex.h"
#include "RuxPcmFrame.h"
#include "RuxString.h"
#include "RuxThread.h"
#include "RuxTime.h"

struct RuxAudioCapturer;

// Result ignored.
typedef bool (*RuxAudioCapturerFrameCallback)(RuxAudioCapturer* capturer,
                                              const RuxMediaFrame* frame, void* callbackData);

enum
{
    RUX_AUDIO_CAPTURER_STATE_STARTED = 0,
    RUX_AUDIO_CAPTURER_STATE_STOPPING = 1,
    RUX_AUDIO_CAPTURER_STATE_STOPPED = 2,
};

enum
{
    RUX_AUDIO_CAPTURER_CONTROL_VOICE_PROCESSING = 0,
    RUX_AUDIO_CAPTURER_CONTROL_AUTO_GAIN = 1,
    RUX_AUDIO_CAPTURER_CONTROL_COUNT = 2,
};

#define RUX_AUDIO_CAPTURER_RING_SIZE 4
#define RUX_AUDIO_CAPTURER_TONE_BLOCK 6000  // samples of the DTMF scratch block

struct RuxAudioCapturerControl
{
    int32_t kind;  // RUX_AUDIO_CAPTURER_CONTROL_*
    bool value;    // stored, applied at the next Start
    bool (*set)(RuxAudioCapturer* capturer, bool on);
    bool (*get)(RuxAudioCapturer* capturer, bool* on);
};

// A one-block pool for the PCM frame each delivered media frame holds, so that delivery
// allocates nothing; a second block at the same time (a consumer's copy) comes from the
// capturer's allocator.
struct RuxAudioCapturerFramePool
{
    RuxAllocator allocator;
    RuxAllocator* fallback;
    std::atomic<bool> busy;
    alignas(RuxPcmFrame) unsigned char block[sizeof(RuxPcmFrame)];
};

struct RuxAudioCapturer
{
    RuxMutex lock;
    RuxAllocator* allocator;
    RuxString physicalName;
    RuxString name;
    RuxString id;
    RuxString physicalId;
    RuxString manufacturer;
    std::atomic<bool> running;  // written under the lock; polled by the capture paths without it
    RuxAudioCapturerFrameCallback rawFrameCallback;
    RuxAudioCapturerFrameCallback frameCallback;
    void* callbackData;
    uint32_t packetInterval;  // ms
    RuxThread captureThread;
    void* backEnd;         // owned by the capture back end
    void* platformHandle;  // given at construction (the PulseAudio capture connection)
    uint32_t volume;
    bool muted;
    std::atomic<uint32_t> actualSampleRate;
    std::atomic<uint32_t> actualChannels;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t ringSize;
    uint32_t ringIndex;
    // A consumer holding packets makes every later packet a copy: logged once a second.
    RuxLogRateLimit notExclusiveLog;
    RuxPcmFrame* ring;
    uint32_t packetBytes;
    uint32_t packetSamples;
    int32_t state;
    RuxTime mediaTimestamp;
    RuxDtmfGenerator dtmf;
    RuxAudioBuffer buffer;
    RuxTime lastDelivery;
    RuxTime rateWindowStart;
    uint32_t samplesInWindow;
    std::atomic<uint32_t> measuredRate;
    bool isVirtual;
    RuxAudioCapturerControl controls[RUX_AUDIO_CAPTURER_CONTROL_COUNT];
    bool controlsSupported;
    RuxAudioCapturerFramePool framePool;
    int16_t toneBlock[RUX_AUDIO_CAPTURER_TONE_BLOCK];
};

extern RuxLogCategory g_ruxAudioCapturerLogCategory;

// Module steps (run by the microphone manager's module): the category, then the back end's choice.
bool RuxAudioCapturerInitialize(void);
void RuxAudioCapturerUninitialize(void);

// Defaults 32000 Hz, 16 bits, 1 channel, 40 ms, volume 100, stopped. A virtual entry is named
// "Same as system", id "0", manufacturer "Default OS device"; name and id go to the physical
// name and id. platformHandle goes to the back end. Null after undoing every step on a failure.
RuxAudioCapturer* RuxAudioCapturerConstruct(RuxAudioCapturer* capturer, const char* name,
                                            const char* id, const char* manufacturer,
                                            void* platformHandle, bool isVirtual,
                                            bool controlsSupported, RuxAllocator* allocator);
// Stops first.
void RuxAudioCapturerDestruct(RuxAudioCapturer* capturer);
// Refused (null) while the other runs; the copy is stopped with its own back-end block.
RuxAudioCapturer* RuxAudioCapturerConstructCopy(RuxAudioCapturer* capturer,
                                                RuxAudioCapturer* other);
RuxAudioCapturer* RuxAudioCapturerAssign(RuxAudioCapturer* capturer, RuxAudioCapturer* other);
// Same id and same name.
bool RuxAudioCapturerEqual(RuxAudioCapturer* a, RuxAudioCapturer* b);

// One ERROR per zero argument and false. A started microphone answers true and keeps its format
// and callback; a stopping one is waited for.
bool RuxAudioCapturerStart(RuxAudioCapturer* capturer, RuxAudioCapturerFrameCallback callback,
                           uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
                           uint32_t packetInterval, void* callbackData);
// Clears the callbacks, stops the back end (joining its thread) and frees the ring. Idempotent.
void RuxAudioCapturerStop(RuxAudioCapturer* capturer);
// The back end's delivery: count samples of all channels in the actual format; captureTime is the
// wall-clock time. False when the buffer write or a packet read fails.
bool RuxAudioCapturerAddSamples(RuxAudioCapturer* capturer, const int16_t* samples, uint32_t count,
                                RuxTime captureTime);

const char* RuxAudioCapturerGetName(RuxAudioCapturer* capturer);
const char* RuxAudioCapturerGetPhysicalName(RuxAudioCapturer* capturer);
const char* RuxAudioCapturerGetManufacturer(RuxAudioCapturer* capturer);
const char* RuxAudioCapturerGetId(const RuxAudioCapturer* capturer);
const char* RuxAudioCapturerGetPhysicalId(const RuxAudioCapturer* capturer);
// A copy of the physical id made under the capturer's lock, for threads other than the device
// detector's, which moves the virtual entry's id when the system default changes.
bool RuxAudioCapturerCopyPhysicalId(const RuxAudioCapturer* capturer, RuxString* out);
bool RuxAudioCapturerIsVirtual(const RuxAudioCapturer* capturer);
bool RuxAudioCapturerIsRunning(RuxAudioCapturer* capturer);
int32_t RuxAudioCapturerGetState(RuxAudioCapturer* capturer);
uint32_t RuxAudioCapturerGetSampleRate(RuxAudioCapturer* capturer);
uint32_t RuxAudioCapturerGetBitsPerSample(RuxAudioCapturer* capturer);
uint32_t RuxAudioCapturerGetNumberOfChannels(RuxAudioCapturer* capturer);
uint32_t RuxAudioCapturerGetPacketInterval(RuxAudioCapturer* capturer);
void RuxAudioCapturerSetCallbackData(RuxAudioCapturer* capturer, void* callbackData);
void* RuxAudioCapturerGetCallbackData(RuxAudioCapturer* capturer);
void RuxAudioCapturerSetRawFrameCallback(RuxAudioCapturer* capturer,
                                         RuxAudioCapturerFrameCallback callback);
uint32_t RuxAudioCapturerGetVolume(RuxAudioCapturer* capturer);
// Stores min(percent, 100).
void RuxAudioCapturerSetVolume(RuxAudioCapturer* capturer, uint32_t percent);
void RuxAudioCapturerMute(RuxAudioCapturer* capturer);
void RuxAudioCapturerUnmute(RuxAudioCapturer* capturer);
bool RuxAudioCapturerIsMuted(RuxAudioCapturer* capturer);
// Samples per second per channel over the last window of more than 10 s.
uint32_t RuxAudioCapturerGetClockSkew(RuxAudioCapturer* capturer);
bool RuxAudioCapturerPlayDtmfTone(RuxAudioCapturer* capturer, char key, uint32_t durationMs);
bool RuxAudioCapturerStartDtmfTone(RuxAudioCapturer* capturer, char key);
void RuxAudioCapturerStopDtmfTone(RuxAudioCapturer* capturer);

// OS controls: without controls support Set answers false and Get true with off.
bool RuxAudioCapturerSetVoiceProcessing(RuxAudioCapturer* capturer, bool on);
bool RuxAudioCapturerGetVoiceProcessing(RuxAudioCapturer* capturer, bool* on);
bool RuxAudioCapturerSetAutoGain(RuxAudioCapturer* capturer, bool on);
bool RuxAudioCapturerGetAutoGain(RuxAudioCapturer* capturer, bool* on);
// The back end answers these; on this platform they are false with the output untouched.
bool RuxAudioCapturerHasVoiceProcessing(RuxAudioCapturer* capturer, bool* yes);
bool RuxAudioCapturerIsVoiceProcessingChangeable(RuxAudioCapturer* capturer, bool* yes);
bool RuxAudioCapturerHasAutoGain(RuxAudioCapturer* capturer, bool* yes);
bool RuxAudioCapturerIsAutoGainChangeable(RuxAudioCapturer* capturer, bool* yes);
// The device's own capture volume (percent).
bool RuxAudioCapturerHasMasterVolume(RuxAudioCapturer* capturer, bool* yes);
bool RuxAudioCapturerIsMasterVolumeChangeable(RuxAudioCapturer* capturer, bool* yes);
bool RuxAudioCapturerSetMasterVolume(RuxAudioCapturer* capturer, uint32_t percent);
bool RuxAudioCapturerGetMasterVolume(RuxAudioCapturer* capturer, uint32_t* percent);
// Makes the virtual entry follow target (restarting it when it runs); WARNING and false on failure.
bool RuxAudioCapturerSwitchVirtualDevice(RuxAudioCapturer* capturer, RuxAudioCapturer* target);
