// Sounds, tones and the pre-call device tests of the client core: the WAVE reader, the player
// threads and the test requests. The in-event handlers run on the event thread; the players run
// on their own thread and post APP_INTERNALEVENT_SOUNDTHREADEND as their last step.

#include "AppLogicTones.h"

#include <string.h>

#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicDevices.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "DeviceSelectionManager.h"
#include "RuxAppCapturer.h"
#include "RuxAppRenderer.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxAudioPlaybackStream.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxString.h"
#include "RuxThread.h"

// RIFF/WAVE image, little-endian:
//
//   0  "RIFF"  4  riff size  8  "WAVE"
//   12 chunk: tag (4), size (4), body (size, padded to an even length), next chunk ...
//
// The chunks end at 8 + riff size. Only that size is trusted: the image's own length never
// reaches the core, so a chunk size that passes the RIFF end is refused instead of followed.
namespace
{
// Builds the number byte by byte, so neither the alignment of the image nor the byte order of the
// machine matters: the bytes 24 08 00 00 (hex) give 0x0824, which is 2084. Each byte is widened
// before its shift, as a top byte of 0x80 or more would not fit a signed int when shifted by 24.
uint32_t ToneReadLe32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

constexpr size_t kToneChunkHeaderSize = 8;
constexpr uint32_t kToneMinFormatSize = 14;  // up to the bits per sample
}  // namespace

// Walks the chunks and fills format, samples and remaining of the clip; on any result but
// APP_WAVE_PARSED these three are left as they were. The caller needs to set only image. The
// format body is located here but its channels and depth are not judged, which is left to
// ToneFormatIsMono16.
uint32_t ParseWaveSound(AppSoundClip* clip)
{
    const auto* image = static_cast<const uint8_t*>(clip->image);
    if (!image || memcmp(image, "RIFF", 4) != 0)
        return APP_WAVE_NO_RIFF;
    if (memcmp(image + 8, "WAVE", 4) != 0)
        return APP_WAVE_NO_WAVE;
    // Computed in 64 bits, as are offset and body below: a size field near 4 GB would wrap in 32
    // bits and make the bounds tests pass wrongly.
    const uint64_t end = 8 + static_cast<uint64_t>(ToneReadLe32(image + 4));
    const uint8_t* format = nullptr;
    const uint8_t* earlyData = nullptr;  // a "data" chunk before any "fmt "
    uint32_t earlyDataSize = 0;
    uint64_t offset = 12;
    while (offset + kToneChunkHeaderSize <= end)
    {
        const uint8_t* chunk = image + offset;
        const uint32_t size = ToneReadLe32(chunk + 4);
        const uint64_t body = offset + kToneChunkHeaderSize;
        // The body has to end within the RIFF size. With end at 100, a chunk at offset 60 has its
        // body at 68 and may hold up to 32 bytes; a size of 33 ends the parse.
        if (body + size > end)
            return APP_WAVE_NO_CLIP;
        // The first "fmt " chunk counts; a later one fails this test and is stepped over like an
        // unknown chunk.
        if (memcmp(chunk, "fmt ", 4) == 0 && !format)
        {
            if (size < kToneMinFormatSize)
                return APP_WAVE_SHORT_FORMAT;
            format = image + body;
            // Data that came before its format becomes usable now. An empty early chunk doesn't
            // count, so the walk goes on to look for a later "data".
            if (earlyData && earlyDataSize != 0)
            {
                clip->format = format;
                clip->samples = earlyData;
                clip->remaining = earlyDataSize;
                return APP_WAVE_PARSED;
            }
        }
        else if (memcmp(chunk, "data", 4) == 0)
        {
            // Once the format is known, the first "data" chunk ends the walk, even when its size
            // is 0. The players then find less than one frame in it.
            if (format)
            {
                clip->format = format;
                clip->samples = image + body;
                clip->remaining = size;
                return APP_WAVE_PARSED;
            }
            // Without a format yet, the chunk is remembered; a second early "data" chunk replaces
            // the first.
            earlyData = image + body;
            earlyDataSize = size;
        }
        // Bodies are padded to an even length but the size field doesn't count the pad byte. A
        // chunk at offset 12 with size 5 has its body at 20, and the next header is at 20 + 5 + 1
        // = 26.
        offset = body + size + (size & 1u);
    }
    return APP_WAVE_NO_CLIP;
}

// ---- Players ----
namespace
{
int32_t TonePriority()
{
    // Halfway between the lowest and highest priority the platform reports, rounded toward zero:
    // limits of 1 and 99 give 50.
    return (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
}

uint32_t ToneReadLe16(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
}

// Channels at offset 2 of the "fmt " body, bits per sample at 14; a body of 14 or 15 bytes
// (which the reader takes) ends before the bits, so its chunk size, just before the body, is
// checked first.
bool ToneFormatIsMono16(const uint8_t* format)
{
    const uint32_t size = ToneReadLe32(format - 4);
    // The size test must stand before the read at offset 14, since && skips that read for a body
    // too short to hold it. The channel count at offset 2 needs no such test, because the reader
    // refuses bodies under 14 bytes.
    return ToneReadLe16(format + 2) == 1 && size >= 16 && ToneReadLe16(format + 14) == 16;
}

// Tells the receiver which image is finished by sending its address, not its contents. The address
// is widened to 64 bits, so the event has the same 8-byte payload in 32-bit and 64-bit builds.
void ToneSendPlayed(AppLogic* logic, const void* image)
{
    uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(image));
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED, &address,
                         sizeof(address));
}

// Used for all three device tests despite the event's name; the type field in the record tells the
// receiver which test it concerns.
void ToneReport(AppLogic* logic, uint32_t type, uint32_t action, uint32_t result)
{
    AppPrecallTestRecord record{type, action, result};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT, &record,
                         sizeof(record));
}

// Values for the record of ToneReport, in three groups that reuse the same numbers: result, type
// and action. Only the position tells them apart, so {3, 1, 2} reads as camera, start, failed, and
// {1, 2, 1} as speaker, stop, done.
constexpr uint32_t kToneDone = 1;
constexpr uint32_t kToneFailed = 2;
constexpr uint32_t kToneSpeaker = 1;
constexpr uint32_t kToneMicrophone = 2;
constexpr uint32_t kToneCamera = 3;
constexpr uint32_t kToneStart = 1;
constexpr uint32_t kToneStop = 2;

// The stream's own flags, written by the device layer under the stream's mutex.
bool ToneStreamLive(RuxAudioPlaybackStream* stream)
{
    // Both flags are read in one hold of the mutex, so the answer can't mix the state before and
    // after a change by the device layer.
    RuxMutexGuard guard(&stream->mutex);
    return stream->speaker != nullptr && stream->playing;
}

// A started stream on a speaker and the PCM frame its media frames are made from.
class TonePlayback
{
public:
    // Only stores the pointers; the speaker must outlive this object, because Close() removes the
    // stream from it.
    TonePlayback(AppLogic* logic, RuxAudioPlaybackDevice* speaker)
        : logic_(logic), speaker_(speaker)
    {
    }
    // Covers the paths that leave without an explicit Close(). After an explicit one, the second
    // call finds no stream and no PCM frame and does nothing.
    ~TonePlayback() { Close(); }
    // Not copyable: two objects holding the same stream would both remove it and both destruct a
    // PCM frame.
    TonePlayback(const TonePlayback&) = delete;
    TonePlayback& operator=(const TonePlayback&) = delete;

    // On failure this may leave a stream that is already added and started. It isn't undone here;
    // Close() or the destructor does it, which is why the players can call Close() whatever Open()
    // returned.
    bool Open()
    {
        stream_ = RuxAudioPlaybackDeviceAddStream(speaker_, logic_);
        if (!stream_)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxAudioPlaybackDeviceAddStream() returned error!");
            return false;
        }
        RuxAudioPlaybackStreamStart(stream_);
        // The frame is built once and refilled by Queue(), so playing doesn't construct a new PCM
        // frame every 40 ms.
        pcmBuilt_ =
            RuxPcmFrameConstruct(&pcm_, 16, kAppSoundSampleRate, 1, logic_->allocator) != nullptr;
        if (!pcmBuilt_)
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxPcmFrameConstruct() returned error!");
        return pcmBuilt_;
    }

    // Fills the frame with the next 640 samples and queues it when the stream still plays; false
    // (the stream lost its speaker or stopped) otherwise.
    bool Queue(const uint8_t* samples, RuxTime captureTime)
    {
        // Needs a successful Open() and a whole frame of readable samples; the callers ensure the
        // second by testing remaining first.
        RuxPcmFrameSetSamples(&pcm_, kAppSoundFrameSamples, samples);
        if (!ToneStreamLive(stream_))
            return false;
        RuxMediaFrame frame;
        // If the media frame can't be built, this piece of sound is skipped and true is still
        // returned, so the player keeps its schedule and doesn't mistake it for a lost speaker.
        if (RuxMediaFrameConstruct(&frame, &pcm_, captureTime, RuxTimeGetCurrentWallTime(),
                                   logic_->allocator))
        {
            RuxAudioPlaybackStreamPlayAudioFrame(stream_, &frame);
            RuxMediaFrameDestruct(&frame);
        }
        return true;
    }

    // Stops and removes the stream; true when it still played. A stream that the device layer
    // stopped but left on its speaker is removed all the same, or the speaker would keep it
    // until it goes.
    bool Close()
    {
        bool live = false;
        bool attached = false;
        if (stream_)
        {
            // The flags are copied inside this block and the mutex is released at its end, so it
            // isn't held while the stream is stopped and removed below. The device layer writes
            // these flags under the same mutex.
            RuxMutexGuard guard(&stream_->mutex);
            attached = stream_->speaker != nullptr;
            live = attached && stream_->playing;
        }
        if (live)
            RuxAudioPlaybackStreamStop(stream_);
        // Stop comes before removal, and a stream that has already lost its speaker gets neither.
        if (attached)
            RuxAudioPlaybackDeviceRemoveStream(speaker_, stream_);
        // Forgotten here so that a repeated Close() is harmless and answers false.
        stream_ = nullptr;
        if (pcmBuilt_)
            RuxPcmFrameDestruct(&pcm_);
        pcmBuilt_ = false;
        return live;
    }

private:
    AppLogic* logic_;
    RuxAudioPlaybackDevice* speaker_;
    RuxAudioPlaybackStream* stream_ = nullptr;
    RuxPcmFrame pcm_{};
    bool pcmBuilt_ = false;
};

// Plays the clip in whole frames on the absolute 40 ms schedule while holds() is true, repeating
// it; a clip without a whole frame waits one frame per pass. False when the stream stopped.
template <typename Holds>
bool TonePlayRepeated(TonePlayback& playback, const AppSoundClip& parsed, Holds holds)
{
    // The schedule starts from one clock reading and then grows by whole frames, so time spent
    // queueing doesn't add up: from a start at 1000 ms the frames are due at 1040, 1080 and 1120
    // even when one of them is queued 5 ms late.
    RuxTime due = RuxTimeGetCurrentMonotonicTime();
    while (holds())
    {
        // Each pass plays from a fresh copy, which puts samples and remaining back to the clip's
        // beginning while parsed stays untouched.
        AppSoundClip clip = parsed;
        bool played = false;
        // holds() is asked before every frame, so a change of state ends the sound after about one
        // frame and not at the end of the clip. A tail shorter than a frame isn't played: with
        // 1280-byte frames, a 3000-byte clip plays two and leaves out the last 440 bytes.
        while (clip.remaining >= kAppSoundFrameBytes && holds())
        {
            due += static_cast<RuxTime>(kAppSoundFrameNs);
            if (!playback.Queue(clip.samples, due))
                return false;
            clip.samples += kAppSoundFrameBytes;
            clip.remaining -= kAppSoundFrameBytes;
            played = true;
            RuxThreadSleepUntil(due);
        }
        // Without this wait a clip shorter than one frame would make the outer loop spin at full
        // speed until holds() turns false.
        if (!played && holds())
        {
            due += static_cast<RuxTime>(kAppSoundFrameNs);
            RuxThreadSleepUntil(due);
        }
    }
    return true;
}

bool ToneStartSpeaker(RuxAudioPlaybackDevice* speaker)
{
    // No user data: the speakers are shared with the renderer, and a mixed-data callback of the
    // renderer's still on this one takes the user data as the renderer; with none it does nothing.
    if (RuxAudioPlaybackDeviceStart(speaker, kAppSoundSampleRate, 1, 16, nullptr))
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                 "RuxAudioPlaybackDeviceStart() returned error!");
    return false;
}

// Both outcomes of a refused post are logged, but the dropped-event message goes out only when the
// caller asks for it and the library is still started. PlaySnd asks for it; the ring, calling and
// speaker test players don't.
void TonePostEnd(AppLogic* logic, bool reportRefusal)
{
    if (OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, logic))
        return;
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
    if (reportRefusal && AppLogicLibraryStarted())
        AppLogicSendEventDroppedMessage(logic);
}

// ---- Conference sound ----
intptr_t PlaySnd(RuxThread*, void* argument)
{
    auto* logic = static_cast<AppLogic*>(argument);
    // Parsed in place: unlike the other players, this one advances logic->soundClip itself while
    // playing, as the sound is played once and needs no copy to start over from.
    const uint32_t parsed = ParseWaveSound(&logic->soundClip);
    RuxAppObj* app = logic->appFramework;
    RuxAudioPlaybackDevice* speaker = nullptr;
    // Every condition has to hold before the speaker is asked for. If one fails, speaker stays
    // null and the thread goes straight to posting its end, so the event thread hears of it either
    // way.
    if (app && app->localParticipant && parsed == APP_WAVE_PARSED &&
        ToneFormatIsMono16(logic->soundClip.format) && app->appRenderer)
        speaker = RuxAppRendererGetSpeakers(app->appRenderer);
    if (speaker)
    {
        TonePlayback playback(logic, speaker);
        if (playback.Open())
        {
            AppSoundClip& clip = logic->soundClip;
            RuxTime captureTime = 0;
            // Read from the atomic on every frame, so leaving the call stops the sound after the
            // frame in progress.
            auto joined = [logic]
            {
                uint32_t state = logic->callState.load();
                return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
            };
            // Stops when less than a whole frame is left, so Queue() never reads past the samples.
            while (clip.remaining >= kAppSoundFrameBytes && joined())
            {
                // Each frame is timed from its own start, not from a running schedule as in
                // TonePlayRepeated. If a pass begins at 1042 ms instead of 1040, the next one is
                // due at 1082, and the 2 ms are not caught up.
                const RuxTime started = RuxTimeGetCurrentMonotonicTime();
                if (!playback.Queue(clip.samples, captureTime))
                {
                    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                                 "Audio player is disconnected while playing tone.");
                    break;
                }
                clip.samples += kAppSoundFrameBytes;
                clip.remaining -= kAppSoundFrameBytes;
                // Capture time starts at 0 and moves one frame per frame queued, so it is a
                // position in the sound and not a clock time.
                captureTime += static_cast<RuxTime>(kAppSoundFrameNs);
                RuxThreadSleepUntil(started + static_cast<RuxTime>(kAppSoundFrameNs));
            }
        }
        // The speaker keeps running for the call's audio; only the sound's stream goes.
        playback.Close();
    }
    TonePostEnd(logic, true);
    return 0;
}

// ---- Ring and calling tones ----
struct ToneTexts
{
    // The texts with %s are logged with exactly one device name as argument; noDevice and
    // disconnected go through the plain text macro without any. A new placeholder in one of them
    // needs a change at its log call too.
    const char* about;         // "About to ... on %s"
    const char* noDevice;      // no speaker at all
    const char* usingDevice;   // "Using %s to play ..."
    const char* disconnected;  // the stream stopped under the player
    const char* stopped;       // "Stopped %s after play ..."
    const char* keptForAudio;  // the call's speaker stays on
};

// Filled by position, so the order must match the fields of ToneTexts; all of them are plain
// strings and a swap would compile.
constexpr ToneTexts kRingTexts{
    "About to PlayRingtone on %s",
    "Couldn't find device to play ringtone",
    "Using %s to play ringtone",
    "Audio player is disconnected while playing ringing tone.",
    "Stopped %s after play ringtone",
    "Speaker %s is not stopped after play ringtone as it is used for audio",
};

constexpr ToneTexts kCallingTexts{
    "About to Callingtone on %s",
    "Couldn't find device to play Callingtone",
    "Using %s to play Callingtone",
    "Audio player is disconnected while playing Callingtone.",
    "Stopped %s after play Callingtone",
    "Speaker %s is not stopped after play Callingtone as it is used for audio",
};

// The speaker named by "Ringtone Device" in the list, else null.
RuxAudioPlaybackDevice* ToneFindSpeaker(RuxAudioPlaybackManager* manager, const char* name)
{
    // An unset ringtone device is no error: null sends the caller to the system's default speaker.
    if (!name || name[0] == '\0')
        return nullptr;
    const size_t count = RuxAudioPlaybackManagerGetNumDevices(manager);
    for (size_t i = 0; i < count; ++i)
    {
        RuxAudioPlaybackDevice* speaker = RuxAudioPlaybackManagerGetDevice(manager, i);
        const char* display = speaker ? RuxAudioPlaybackDeviceGetName(speaker) : nullptr;
        // The comparison is exact and case-sensitive, and of several devices with the same name
        // the first in the list is taken. Missing devices and devices without a name are passed
        // over.
        if (display && strcmp(display, name) == 0)
            return speaker;
    }
    return nullptr;
}

// Tells whether the named device is the speaker configured for calls. The name has to serve,
// because the ring and calling tones use a device manager of their own and so have no device
// objects in common with the call. A configuration that can't be read counts as "not the call
// speaker".
bool ToneIsCallSpeaker(AppLogic* logic, const char* name)
{
    RuxString configured;
    if (!RuxStringConstructDefault(&configured, logic->allocator))
        return false;
    bool same = NabroClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(
                    logic->allocator, DEVICE_TYPE_SPEAKER, &configured) &&
                strcmp(RuxStringCStr(&configured), name) == 0;
    RuxStringDestruct(&configured);
    return same;
}

// Plays the ring or calling tone from start to end on the player thread: parse, open a device
// manager, choose a speaker, repeat the clip while holds() is true, then undo it all in reverse
// order. Every path posts the thread's end, including the ones where nothing was played.
template <typename Holds>
void PlayToneWhile(AppLogic* logic, const ToneTexts& texts, Holds holds)
{
    // Worked on as a copy, so the clip kept in logic still holds just the image that was passed
    // in.
    AppSoundClip clip = logic->soundClip;
    if (ParseWaveSound(&clip) != APP_WAVE_PARSED)
    {
        TonePostEnd(logic, false);
        return;
    }
    // Local to this thread and separate from logic->audioPlaybackManager. The speaker pointers it
    // hands out must not be used after it is destructed below.
    RuxAudioPlaybackManager manager;
    const bool managerBuilt =
        RuxAudioPlaybackManagerConstruct(&manager, logic->allocator) != nullptr;
    // && skips the start when the construction failed; the two results are kept apart because a
    // manager that was built but not started must still be destructed.
    const bool managerStarted =
        managerBuilt && RuxAudioPlaybackManagerStart(&manager, nullptr, nullptr);
    if (!managerStarted)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxAudioPlaybackManagerStart() returned error!");
    RuxAudioPlaybackDevice* speaker = nullptr;
    if (managerStarted)
    {
        // Stays empty without a configuration or a configured name. The null test matters, as
        // assigning a null pointer to a std::string is undefined.
        std::string ringtoneDevice;
        if (logic->configuration)
            if (const char* name = AppConfigurationGetRingtoneDeviceName(logic->configuration))
                ringtoneDevice = name;
        speaker = ToneFindSpeaker(&manager, ringtoneDevice.c_str());
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), texts.about,
                speaker ? RuxAudioPlaybackDeviceGetName(speaker) : "DEFAULT");
        // Raised only for a speaker found by its configured ringtone name. The default device
        // chosen below doesn't raise it, so it is stopped after the tone.
        if (speaker && ToneIsCallSpeaker(logic, RuxAudioPlaybackDeviceGetName(speaker)))
            logic->toneOnCallSpeaker = true;
        if (!speaker)
            speaker = RuxAudioPlaybackManagerGetOsDefaultDevice(&manager);
        if (!speaker)
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), texts.noDevice);
    }
    if (speaker)
    {
        const char* name = RuxAudioPlaybackDeviceGetName(speaker);
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), texts.usingDevice, name);
        TonePlayback playback(logic, speaker);
        // "Disconnected" is logged only if the speaker started, the stream opened and playing then
        // broke off. The first two log their own errors, and a tone ended by holds() returns true
        // and logs nothing here.
        if (ToneStartSpeaker(speaker) && playback.Open() &&
            !TonePlayRepeated(playback, clip, holds))
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), texts.disconnected);
        // Closed before the speaker is stopped, so the stream is off the device first. A false
        // result, from a stream that had already stopped or was never opened, skips the stop.
        if (playback.Close())
        {
            // The two flags are tested and the speaker stopped in one hold of the mutex, so other
            // code taking speakerControlMutex can't come between the decision and the stop.
            RuxMutexGuard guard(&logic->speakerControlMutex);
            // Both must be true to leave the speaker running: the tone played on the call's
            // speaker, and the call's audio is using it by now. This is the case where a call is
            // answered while it rings on the same device.
            if (logic->toneOnCallSpeaker.load() && logic->speakerInUseForAudio.load())
                RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), texts.keptForAudio, name);
            else
            {
                RuxAudioPlaybackDeviceStop(speaker);
                RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), texts.stopped, name);
            }
        }
    }
    // Cleared on every path that got past the parse, so the next tone doesn't inherit it.
    logic->toneOnCallSpeaker = false;
    // The manager goes last, after the playback object's scope has ended, because the speaker and
    // its stream come from it.
    if (managerStarted)
        RuxAudioPlaybackManagerStop(&manager);
    if (managerBuilt)
        RuxAudioPlaybackManagerDestruct(&manager);
    TonePostEnd(logic, false);
}

// Thread entry of the ring tone: it repeats while the call waits in APP_STATE_ANSWERING, so
// answering, refusing or any other change of state ends it without a stop request.
intptr_t PlayToneUntilStateChanges(RuxThread*, void* argument)
{
    auto* logic = static_cast<AppLogic*>(argument);
    PlayToneWhile(logic, kRingTexts,
                  [logic] { return logic->callState.load() == APP_STATE_ANSWERING; });
    return 0;
}

// Thread entry of the calling tone. Two states keep it going, so the tone isn't cut when the call
// moves from one to the other.
intptr_t PlayToneUntilMutipleStateChanges(RuxThread*, void* argument)
{
    auto* logic = static_cast<AppLogic*>(argument);
    PlayToneWhile(logic, kCallingTexts,
                  [logic]
                  {
                      uint32_t state = logic->callState.load();
                      return state == APP_STATE_WAIT_CALLING || state == APP_STATE_CALLING;
                  });
    return 0;
}

// ---- Speaker test ----
// The call speaker at the selection's index in the core's speaker manager; null for none.
RuxAudioPlaybackDevice* ToneCallSpeaker(AppLogic* logic)
{
    // Selects anew on every call, so the speaker test follows a change of the selected device.
    const uint32_t index = LogicSelectDevice(logic, DEVICE_TYPE_SPEAKER);
    if (index == APP_LOGIC_NO_DEVICE)
        return nullptr;
    return RuxAudioPlaybackManagerGetDevice(&logic->audioPlaybackManager, index);
}

// The speaker the test plays on, made the renderer's speaker; null (with its WARNING) when the
// test cannot play.
RuxAudioPlaybackDevice* ToneTestSpeaker(AppLogic* logic, RuxAppObj* app)
{
    if (!app || !app->appRenderer)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Invalid object state to play sound");
        return nullptr;
    }
    RuxAudioPlaybackDevice* speaker = ToneCallSpeaker(logic);
    if (!speaker)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "No speaker is selected to play sound");
        return nullptr;
    }
    // The renderer is given the speaker only if it has a different one. The player takes it away
    // again when the test ends.
    if (RuxAppRendererGetSpeakers(app->appRenderer) != speaker &&
        !RuxAppRendererSetSpeakers(app->appRenderer, speaker, false, 0))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to set speaker to render for playing sound");
        return nullptr;
    }
    return speaker;
}

// Thread entry of the speaker test. Unlike the ring tone it plays on the core's own speaker
// manager and lends the speaker to the renderer for the time of the test.
intptr_t PlaySoundUntilUserStop(RuxThread*, void* argument)
{
    auto* logic = static_cast<AppLogic*>(argument);
    AppSoundClip clip = logic->soundClip;
    RuxAppObj* app = logic->appFramework;
    // The clip is parsed first, so an image that can't be read leaves the renderer's speaker as it
    // was.
    RuxAudioPlaybackDevice* speaker =
        ParseWaveSound(&clip) == APP_WAVE_PARSED ? ToneTestSpeaker(logic, app) : nullptr;
    if (speaker)
    {
        const char* name = RuxAudioPlaybackDeviceGetName(speaker);
        // The test plays at the volume the user set for calls.
        ApplySpeakerVolumeToDevice(logic);
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Using %s to play sound until it is stopped",
                name);
        TonePlayback playback(logic, speaker);
        // Two things end the test: the stop request and any call state other than idle. The second
        // makes the player give up the speaker when a call begins, even if nobody asked for a
        // stop.
        auto holds = [logic] {
            return logic->callState.load() == APP_STATE_IDLE &&
                   !logic->speakerTestStopRequested.load();
        };
        if (ToneStartSpeaker(speaker) && playback.Open() &&
            !TonePlayRepeated(playback, clip, holds))
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Audio player is disconnected while playing Callingtone.");
        // Done explicitly because the speaker is stopped next; waiting for the destructor would
        // remove the stream only after that.
        playback.Close();
        {
            // The inner block limits the lock to the stop itself. There is no test for call audio
            // as with the ring tone.
            RuxMutexGuard guard(&logic->speakerControlMutex);
            RuxAudioPlaybackDeviceStop(speaker);
        }
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Stopped %s after playing sound in idle state",
                name);
        // Undoes ToneTestSpeaker, so the renderer doesn't keep a speaker that has just been
        // stopped.
        RuxAppRendererSetSpeakers(app->appRenderer, nullptr, false, 0);
    }
    // Lowered on the way out even if nothing was played. A request left standing would end the
    // next test before its first frame.
    logic->speakerTestStopRequested = false;
    TonePostEnd(logic, false);
    return 0;
}

// Stores the image and starts the player; the failures send no SOUND_PLAYED.
bool ToneStartPlayer(AppLogic* logic, const void* image, const char* name, RuxThreadEntry entry)
{
    // Only the image is set here; the other members stay null or zero until a player parses it.
    // The image isn't copied by this function, so it must stay valid until the player is done.
    logic->soundClip = AppSoundClip{nullptr, 0, image, nullptr};
    if (!AppLogicConstructThread(&logic->soundThread, name, TonePriority(), entry, logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        return false;
    }
    // Both flags go up before the thread starts, so a player that finishes at once can't run ahead
    // of them.
    logic->soundThreadBusy = true;
    logic->soundThreadBuilt = true;
    if (!AppLogicStartThread(&logic->soundThread))
    {
        // A thread that was built but didn't start is destructed here and soundThreadBuilt
        // lowered, so that AppLogicReleaseSoundThread doesn't join it.
        RuxThreadDestruct(&logic->soundThread);
        logic->soundThreadBuilt = false;
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        logic->soundThreadBusy = false;
        return false;
    }
    return true;
}
}  // namespace

// Starts the one-time conference sound. A refusal for a busy player or a null image is still
// answered with the finished event, so the sender of the image isn't left waiting for it; a null
// image is answered with address 0.
void OnGuiPlaySound(AppLogic* logic, const void* image)
{
    if (logic->soundThreadBusy.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Play Sound Thread created and busy!");
        ToneSendPlayed(logic, image);
        return;
    }
    if (!image)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Play Sound - null  data passed");
        ToneSendPlayed(logic, image);
        return;
    }
    ToneStartPlayer(logic, image, "AppLogicPlaySoundThread", PlaySnd);
}

// A busy player refuses the tone with a warning and no event. A null image isn't refused here: the
// player's parse rejects it and the thread just posts its end.
void OnGuiPlayRingtone(AppLogic* logic, const void* image)
{
    if (logic->soundThreadBusy.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Play Sound Thread created and busy!");
        return;
    }
    ToneStartPlayer(logic, image, "AppLogicPlaySoundThread", PlayToneUntilStateChanges);
}

// Shares soundThread and its busy flag with the other sounds, so a calling tone can't start until
// the player before it is finished with.
void OnGuiPlayCallingtone(AppLogic* logic, const void* image)
{
    if (logic->soundThreadBusy.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Play Sound Thread created and busy!");
        return;
    }
    ToneStartPlayer(logic, image, "AppLogicPlayCallingToneSoundThread",
                    PlayToneUntilMutipleStateChanges);
}

// Waits for the player and frees its thread; without a built thread it does nothing, so it may be
// called again. It sets no stop flag, so if a tone is still playing the wait lasts until its state
// condition ends it. It must not be called on the player thread, which would then wait for itself.
void AppLogicReleaseSoundThread(AppLogic* logic)
{
    if (!logic->soundThreadBuilt)
        return;
    RuxThreadJoin(&logic->soundThread);
    RuxThreadDestruct(&logic->soundThread);
    logic->soundThreadBuilt = false;
}

// ---- Pre-call tests ----
namespace
{
// Keeps a camera that is already selected as long as the video preference it was set up with still
// matches the configuration; otherwise it clears the camera and selects again.
bool LogicSelectCameraForTest(AppLogic* logic)
{
    const bool samePreference =
        logic->videoPreference == AppConfigurationGetVideoPreferences(logic->configuration);
    if (logic->cameraSelected.load())
    {
        if (samePreference)
            return true;
        // The old camera is taken off the capturer before the new selection. If that selection
        // fails, the capturer is left without one and the test is refused.
        RuxAppCapturerSetCamera(logic->appFramework->appCapturer, nullptr, nullptr, false);
    }
    if (SelectCamera(logic, 0) != APP_LOGIC_NO_DEVICE)
        return true;
    RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                 "Failed to select camera to start camera test");
    return false;
}

// Goes through its steps in the order they depend on each other: idle state, framework object,
// camera, self-view, renderer. cameraTestRunning is raised last, so a refused start never looks
// like a running test.
bool LogicStartCameraTest(AppLogic* logic)
{
    const uint32_t state = logic->callState.load();
    if (state != APP_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Call processing state %d is invalid to start camera test", state);
        return false;
    }
    // Before the first call there may be no framework object yet, so it is created on demand. It
    // is not destroyed again when a later step fails.
    if (!logic->appFramework && !CreateRuxAppObj(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "start camera test - CreateRuxAppObj() returned error!");
        return false;
    }
    if (!LogicSelectCameraForTest(logic))
        return false;
    RuxAppObj* app = logic->appFramework;
    RuxAppRendererSetPreviewMode(app->appRenderer, 2);
    if (!RuxAppCapturerStartPreview(app->appCapturer, app->appRenderer))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to start self-view as part of starting camera test");
        return false;
    }
    // Outside a call nothing else starts the renderer, and a stopped renderer draws no frame: the
    // self-view would stay black.
    LogicStartRenderer(logic);
    logic->cameraTestRunning = true;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Camera test started");
    return true;
}

// The event thread starts and stops the microphone test, the join thread stops it too: the saved
// master volume is written by the start and read and cleared by the stop, one at a time.
std::mutex& MicrophoneTestLock()
{
    // A local static is constructed on first use, and the language makes that safe when two
    // threads get here together.
    static std::mutex lock;
    return lock;
}

// Holds the lock from the state check to the last step, so a stop from the join thread comes
// wholly before or wholly after the start. It must not call LogicStopMicrophoneTest, which takes
// the same non-recursive mutex.
bool LogicStartMicrophoneTest(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(MicrophoneTestLock());
    const uint32_t state = logic->callState.load();
    if (state != APP_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Call processing state %d is invalid to start microphone test", state);
        return false;
    }
    if (!logic->appFramework && !CreateRuxAppObj(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Start microphone test - CreateRuxAppObj() returned error!");
        return false;
    }
    // A microphone that is already selected is kept; a new one is chosen only when there is none.
    if (!logic->micSelected.load() && SelectMic(logic, 0) == APP_LOGIC_NO_DEVICE)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to select microphone to start microphone test");
        return false;
    }
    if (!RuxAppCapturerStartMicrophoneTest(logic->appFramework->appCapturer))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Failed to start microphone for testing");
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Failed to start microphone test");
        logic->microphoneTestRunning = false;
        return false;
    }
    // Running before the volumes are applied: the master-volume floor holds for a microphone
    // under test as for one in a call, and is restored when the test stops.
    logic->microphoneTestRunning = true;
    // Needs microphoneTestRunning to be true already, so these two steps can't be swapped.
    ApplyMicrophoneVolume(logic, true);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Microphone test started");
    return true;
}

bool LogicStartSpeakerTest(AppLogic* logic, const void* image)
{
    // One thread object serves every sound, so a ring tone or a conference sound in progress also
    // refuses the test. So does an earlier speaker test whose player hasn't finished yet, although
    // speakerTestRunning is already false by then.
    if (logic->soundThreadBusy.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Play Sound Thread created and busy - Multiple players are not allowed");
        return false;
    }
    if (!image)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Starting speaker for test is not allowed when soundData is null");
        return false;
    }
    logic->soundClip = AppSoundClip{nullptr, 0, image, nullptr};
    const uint32_t state = logic->callState.load();
    if (state != APP_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "start speaker test - allowed only in idle state (%d)", state);
        return false;
    }
    if (!logic->appFramework && !CreateRuxAppObj(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "start speaker test - CreateRuxAppObj() returned error!");
        return false;
    }
    // Checked here so that a missing speaker is reported as a failed start. The player looks the
    // speaker up again on its own thread, where it could only log the problem.
    if (!ToneCallSpeaker(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "No speaker is selected to play sound");
        return false;
    }
    // Set before the player runs: it applies the speaker volume only while a test runs.
    logic->speakerTestRunning = true;
    if (!ToneStartPlayer(logic, image, "AppLogicSpeakerTestThread", PlaySoundUntilUserStop))
    {
        // Taken back because no player exists that the flag could stand for.
        logic->speakerTestRunning = false;
        return false;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Speaker test started");
    return true;
}
}  // namespace

bool LogicStopCameraTest(AppLogic* logic)
{
    // Without a framework object there is nothing to stop; false is returned and cameraTestRunning
    // is left for the caller to settle.
    if (!logic->appFramework)
        return false;
    RuxAppCapturerStopPreview(logic->appFramework->appCapturer);
    // Back to the renderer's state before the test; a call's media start starts it again.
    if (logic->cameraTestRunning.load() && logic->callState.load() == APP_STATE_IDLE)
        RuxAppRendererStop(logic->appFramework->appRenderer);
    // Lowered after the renderer check above, which still needs to see that a test was running. In
    // any state but idle the renderer is left alone, since a call may be using it.
    logic->cameraTestRunning = false;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Camera test stopped");
    return true;
}

// Called by the stop request, by a restart and by the join. The lock makes it wait for a start in
// progress, so the master volume that start saved is there to be restored.
bool LogicStopMicrophoneTest(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(MicrophoneTestLock());
    if (!logic->appFramework)
        return false;
    // The capture is stopped first, then the volume restored, and the flag lowered last.
    RuxAppCapturerStopAudio(logic->appFramework->appCapturer, false);
    LogicRestoreMicMasterVolume(logic);
    logic->microphoneTestRunning = false;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Microphone test stopped");
    return true;
}

bool LogicStopSpeakerTest(AppLogic* logic)
{
    if (!logic->appFramework)
        return false;
    // Only asks for the end: the player sees the flag at its next frame and cleans up on its own
    // thread. True therefore means the request was made, not that the speaker is silent already.
    logic->speakerTestStopRequested = true;
    logic->speakerTestRunning = false;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Speaker test stopped");
    return true;
}

// Every path ends in exactly one ToneReport that carries the requested action, so each request
// gets one answer. The failure is reported with the same action as the success, and the result
// field alone differs.
void OnGuiPrecallTestCamera(AppLogic* logic, uint32_t action)
{
    if (action == kToneStart)
    {
        const uint32_t state = logic->callState.load();
        if (state != APP_STATE_IDLE)
        {
            RUX_LOG(
                RUX_LOG_WARNING, AppLogicCategory(),
                "Ignoring the request to test camera. Call state %d is not valid for this action",
                state);
            return ToneReport(logic, kToneCamera, action, kToneFailed);
        }
        // The self-view needs a window to be drawn in, so the test is refused before any device is
        // touched. The microphone and speaker tests have no such condition.
        if (logic->guiWindow == 0)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Ignoring the request to test camera. No gui window is set");
            return ToneReport(logic, kToneCamera, action, kToneFailed);
        }
        if (logic->cameraTestRunning.load())
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Request to test camera when camera test is already ongoing. Restarting "
                         "the current test");
            // Part of the restart, so it sends no report of its own; the sender gets a single
            // answer, for the start that follows.
            LogicStopCameraTest(logic);
        }
        const bool started = LogicStartCameraTest(logic);
        return ToneReport(logic, kToneCamera, action, started ? kToneDone : kToneFailed);
    }
    if (action == kToneStop)
    {
        if (!logic->cameraTestRunning.load())
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Ignoring the request to stop camera test as the test is not ongoing.");
            return ToneReport(logic, kToneCamera, action, kToneFailed);
        }
        // The stop can fail only for want of a framework object, and then the running flag stays
        // up.
        if (LogicStopCameraTest(logic))
            return ToneReport(logic, kToneCamera, action, kToneDone);
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Stop camera test failed to stop self-view.");
        return ToneReport(logic, kToneCamera, action, kToneFailed);
    }
    RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
            "Ignoring the request to test camera. Requested action %d is unknown", action);
    // An unknown action is sent back as it came, so the sender can match the failure to its
    // request.
    ToneReport(logic, kToneCamera, action, kToneFailed);
}

// Same flow as the camera request, without the window condition.
void OnGuiPrecallTestMicrophone(AppLogic* logic, uint32_t action)
{
    if (action == kToneStart)
    {
        const uint32_t state = logic->callState.load();
        if (state != APP_STATE_IDLE)
        {
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Ignoring the request to test microphone. Call state %d is not valid for this "
                    "action",
                    state);
            return ToneReport(logic, kToneMicrophone, action, kToneFailed);
        }
        if (logic->microphoneTestRunning.load())
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Request to test microphone when microphone test is already ongoing. "
                         "Restarting the current test");
            // The stop takes and releases the test lock before the start takes it again. It also
            // restores the saved master volume first, so the new start doesn't save one that the
            // old test had changed.
            LogicStopMicrophoneTest(logic);
        }
        const bool started = LogicStartMicrophoneTest(logic);
        return ToneReport(logic, kToneMicrophone, action, started ? kToneDone : kToneFailed);
    }
    if (action == kToneStop)
    {
        if (!logic->microphoneTestRunning.load())
        {
            RUX_LOG_TEXT(
                RUX_LOG_WARNING, AppLogicCategory(),
                "Ignoring the request to stop microphone test as the test is not ongoing.");
            return ToneReport(logic, kToneMicrophone, action, kToneFailed);
        }
        if (LogicStopMicrophoneTest(logic))
            return ToneReport(logic, kToneMicrophone, action, kToneDone);
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Stop microphone test failed.");
        return ToneReport(logic, kToneMicrophone, action, kToneFailed);
    }
    RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
            "Ignoring the request to test microphone. Requested action %d is unknown", action);
    ToneReport(logic, kToneMicrophone, action, kToneFailed);
}

// The speaker has separate start and stop requests, as its start carries the sound image; the
// reports use the same action numbers as the other tests.
void OnGuiPrecallTestSpeakerStart(AppLogic* logic, const void* image)
{
    const uint32_t state = logic->callState.load();
    if (state != APP_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Ignoring the request to test speaker. Call state %d is not valid for this action",
                state);
        return ToneReport(logic, kToneSpeaker, kToneStart, kToneFailed);
    }
    if (logic->speakerTestRunning.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Request to test speaker when speaker test is already ongoing. Stopping the "
                     "speaker test");
        // A second start stops the running test and is itself reported as failed, where the camera
        // and microphone restart. The player needs up to about a frame to end, and its thread
        // would refuse a new one until then.
        LogicStopSpeakerTest(logic);
        return ToneReport(logic, kToneSpeaker, kToneStart, kToneFailed);
    }
    const bool started = LogicStartSpeakerTest(logic, image);
    ToneReport(logic, kToneSpeaker, kToneStart, started ? kToneDone : kToneFailed);
}

// Reports success as soon as the stop has been requested; the player may still be finishing its
// frame.
void OnGuiPrecallTestSpeakerStop(AppLogic* logic)
{
    if (!logic->speakerTestRunning.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Ignoring the request to stop speaker test as the test is not ongoing.");
        return ToneReport(logic, kToneSpeaker, kToneStop, kToneFailed);
    }
    if (LogicStopSpeakerTest(logic))
        return ToneReport(logic, kToneSpeaker, kToneStop, kToneDone);
    RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Stop speaker test failed.");
    ToneReport(logic, kToneSpeaker, kToneStop, kToneFailed);
}

namespace
{
// Stops each running test in the join's and stop's order; reports {type, 2, 1} when asked.
void ToneStopRunningTests(AppLogic* logic, bool report)
{
    // One row per test, so the loop below treats all three alike: the flag to look at, the
    // function that stops the test, the type for the report and the text for a failure.
    struct Test
    {
        std::atomic<bool>* running;
        bool (*stop)(AppLogic*);
        uint32_t type;
        const char* failure;
    };
    // The order of the rows is the order of the stops and of their reports: camera, speaker,
    // microphone.
    const Test tests[] = {
        {&logic->cameraTestRunning, LogicStopCameraTest, kToneCamera,
         "Stopping pre-view that is part of camera test while joining to conference failed."},
        {&logic->speakerTestRunning, LogicStopSpeakerTest, kToneSpeaker,
         "Stopping speaker test while joining to conference failed."},
        {&logic->microphoneTestRunning, LogicStopMicrophoneTest, kToneMicrophone,
         "Stopping microphone test while joining to conference failed."},
    };
    for (const Test& test : tests)
    {
        // Tests that aren't running are skipped without a report.
        if (!test.running->load())
            continue;
        if (test.stop(logic))
        {
            if (report)
                ToneReport(logic, test.type, kToneStop, kToneDone);
        }
        else if (report)
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), test.failure);
        // Lowered even when the stop returned false, so a test that could not be stopped doesn't
        // count as running in the call or at a later stop.
        test.running->store(false);
    }
}
}  // namespace

// Before a join each stopped test is reported as {type, stop, done}, since the user didn't ask for
// the stop and would otherwise still believe the test to be running.
void AppLogicStopTestsForJoin(AppLogic* logic)
{
    ToneStopRunningTests(logic, true);
}

// Stops the same tests silently: neither a report nor the failure warning is produced here.
void AppLogicStopTestsForStop(AppLogic* logic)
{
    ToneStopRunningTests(logic, false);
}
