// PulseAudio playback streams under the speaker object, on the playback connection of the
// PulseAudio manager. A speaker is one stream "Nabro playback" with a 20 ms target length; its
// thread "RuxAudioPlayback" asks every 5 ms how much the server can take and writes one mix block
// of at most that much (never more than the speaker's 8192 samples: a server that offers more
// room, as it does after an underrun, still gets a block every pass). A stream that stays
// unwritable for more than 200 ms is made anew.
//
// Every call on a stream from another thread is made with the playback main loop locked, and the
// callbacks run with it locked. Lock order: the speaker's lock, then the main loop's; the
// callbacks take no speaker lock, so the ready state publishes the stream's format through the
// speaker's atomics and the block's flags are atomics too.

#include "RuxAudioPlaybackDevicePulse.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "RuxAudioManagerPulse.h"
#include "RuxAudioPlaybackBackEnd.h"
#include "RuxLog.h"

namespace
{
// Holds 16000 samples of 16 bits, so the largest mix block, 8192 samples or 16384 bytes, fits.
constexpr size_t kLoopBufferBytes = 32000;  // RUX_PULSEAUDIO_PlaybackBufferSize
// Sets the stream's target length and the limits for an unwritable stream: a report after 4 * 20 =
// 80 ms and a restart after 10 * 20 = 200 ms.
constexpr uint32_t kPacketIntervalMs = 20;
// Times are in nanoseconds.
constexpr RuxTime kPause = 5000000;       // 5 ms
constexpr RuxTime kReconnect = 20000000;  // 20 ms

// -1 means not registered yet; the first successful load registers it.
RuxLogCategory g_category = -1;
void* g_library = nullptr;
// Filled by the load and emptied by the unload; its pointers are good only while the library stays
// open.
RuxAudioPlaybackPulseFunctions g_loaded;
const RuxAudioPlaybackPulseFunctions* g_forTest = nullptr;

const RuxAudioPlaybackPulseFunctions& F()
{
    return g_forTest ? *g_forTest : g_loaded;
}

#define RUX_PULSE_LOG(level, ...) RUX_LOG(level, g_category, __VA_ARGS__)

// State shared between the playback thread, the callbacks and the threads that start and stop the
// speaker. The context and the loop are set once at construction; either being null makes each
// start fail.
struct PulseBlock
{
    std::atomic<pa_stream*> stream;
    pa_context* context;
    pa_threaded_mainloop* loop;
    // Set once the server has asked for data on the current stream. Writing does not clear it;
    // only a new or released stream does, so the amount of room must be asked for separately.
    std::atomic<bool> writable;
    // Set when the stream becomes ready and cleared by a stop; while it is false the loop only
    // waits.
    std::atomic<bool> connected;
    // The sink the stream is meant for, copied when it is created: the state callback compares
    // the server's sink with it while the speaker's own string may be switched.
    char followed[256];
};

PulseBlock* Block(RuxAudioPlaybackDevice* speaker)
{
    return static_cast<PulseBlock*>(speaker->backEnd);
}

const char* Str(const RuxString* s)
{
    return RuxStringCStr(s);
}

// Reads the context's last error, so it must be called under the same main loop lock as the call
// that failed, before another operation can replace the error.
const char* ContextError(PulseBlock* block)
{
    return F().pa_strerror(F().pa_context_errno(block->context));
}

// Holds the playback main loop's lock for a scope. Callbacks already run under that lock and do
// not build one. Code that also needs the speaker's lock takes that one first.
class MainloopGuard
{
public:
    explicit MainloopGuard(PulseBlock* block) : loop_(block->loop)
    {
        RuxAudioManagerPulseLockMainloop(loop_);
    }
    ~MainloopGuard() { RuxAudioManagerPulseUnlockMainloop(loop_); }
    MainloopGuard(const MainloopGuard&) = delete;
    MainloopGuard& operator=(const MainloopGuard&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Runs on the main loop's thread when the server has accepted the stream. It replaces the
// speaker's rate and channel count with those of the stream, which may differ from the request.
void Ready(RuxAudioPlaybackDevice* speaker, PulseBlock* block, pa_stream* stream)
{
    RUX_PULSE_LOG(RUX_LOG_DEBUG, "PulseAudio PA_STREAM_READY %p", static_cast<void*>(block));
    if (!F().pa_stream_get_buffer_attr(stream))
        RUX_PULSE_LOG(RUX_LOG_ERROR, "pa_stream_get_buffer_attr() failed: %s", ContextError(block));
    const pa_sample_spec* sampleSpec = F().pa_stream_get_sample_spec(stream);
    speaker->sampleRate.store(sampleSpec->rate);
    speaker->numChannels.store(sampleSpec->channels);
    // Set after the format is stored, so a loop that sees the stream connected also sees its rate
    // and channels.
    block->connected.store(true);
    const char* device = F().pa_stream_get_device_name(stream);
    // The comparison and the log text below need a real string.
    if (!device)
        device = "";
    char specText[32];
    char mapText[336];
    F().pa_sample_spec_snprint(specText, sizeof specText, sampleSpec);
    F().pa_channel_map_snprint(mapText, sizeof mapText, F().pa_stream_get_channel_map(stream));
    // The suspended query is negative on an error, so only a positive answer counts as suspended.
    RUX_PULSE_LOG(
        RUX_LOG_DEBUG,
        "Stream %p connected to device %s (%u%s) using sample format '%s', channel map '%s'",
        static_cast<void*>(stream), device, F().pa_stream_get_device_index(stream),
        F().pa_stream_is_suspended(stream) > 0 ? ", suspended" : "", specText, mapText);
    // Only reported: the stream goes on playing on the sink the server picked. This can happen for
    // the virtual entry, which connects without naming a sink.
    if (std::strcmp(device, block->followed) != 0)
        RUX_PULSE_LOG(RUX_LOG_WARNING, "Sink id mismatch: connected to %s instead of %s", device,
                      block->followed);
}

// Only the ready state changes anything here; the other states are just logged. Pass asks for the
// stream's state itself before it writes, so it does not depend on this callback for a failure.
void StateCallback(pa_stream* stream, void* userData)
{
    auto* speaker = static_cast<RuxAudioPlaybackDevice*>(userData);
    PulseBlock* block = Block(speaker);
    if (!stream)
    {
        RUX_PULSE_LOG(RUX_LOG_WARNING, "PulseAudio stream is NULL %p", static_cast<void*>(block));
        return;
    }
    const pa_stream_state_t state = F().pa_stream_get_state(stream);
    RUX_PULSE_LOG(RUX_LOG_INFO, "PulseAudio State: %p %d", static_cast<void*>(block),
                  static_cast<int>(state));
    switch (state)
    {
        case PA_STREAM_UNCONNECTED:
            RUX_PULSE_LOG(RUX_LOG_WARNING, "PulseAudio PA_STREAM_UNCONNECTED %p",
                          static_cast<void*>(block));
            break;
        case PA_STREAM_CREATING:
            RUX_PULSE_LOG(RUX_LOG_DEBUG, "PulseAudio PA_STREAM_CREATING %p",
                          static_cast<void*>(block));
            break;
        case PA_STREAM_READY:
            Ready(speaker, block, stream);
            break;
        case PA_STREAM_FAILED:
            RUX_PULSE_LOG(RUX_LOG_WARNING, "PulseAudio PA_STREAM_FAILED %p",
                          static_cast<void*>(block));
            break;
        case PA_STREAM_TERMINATED:
            RUX_PULSE_LOG(RUX_LOG_DEBUG, "PulseAudio PA_STREAM_TERMINATED %p",
                          static_cast<void*>(block));
            break;
        default:
            RUX_PULSE_LOG(RUX_LOG_WARNING, "Playback stream failed for device %s", block->followed);
            break;
    }
}

// Tells the playback thread that the server wants data; it writes nothing itself, as mixing here
// would need the speaker's lock against the lock order. The offered size is ignored because Pass
// asks for the current one.
void WriteCallback(pa_stream* stream, size_t, void* userData)
{
    auto* speaker = static_cast<RuxAudioPlaybackDevice*>(userData);
    if (!speaker)
    {
        RUX_PULSE_LOG(RUX_LOG_WARNING, "Audio playback device pointer is NULL");
        return;
    }
    PulseBlock* block = Block(speaker);
    if (!block)
    {
        RUX_PULSE_LOG(RUX_LOG_DEBUG, "Audio Playback Device implementation is NULL");
        return;
    }
    pa_stream* current = block->stream.load();
    // No stream is current, so there is nothing to mark as writable.
    if (!current)
    {
        RUX_PULSE_LOG(RUX_LOG_DEBUG, "NULL playback stream on playback device %s",
                      Str(&speaker->name));
        return;
    }
    if (!stream)
    {
        block->stream.store(nullptr);
        block->writable.store(false);
        RUX_PULSE_LOG(RUX_LOG_DEBUG, "NULL playback stream in write callback for %s",
                      block->followed);
        return;
    }
    // The stream the server calls with becomes the current one, so later passes write to it.
    if (stream != current)
    {
        RUX_PULSE_LOG(RUX_LOG_WARNING,
                      "Playback stream mismatch in write callback: param %p, current %p, device %s",
                      static_cast<void*>(stream), static_cast<void*>(current), Str(&speaker->name));
        block->stream.store(stream);
    }
    block->writable.store(true);
}

bool Construct(RuxAudioPlaybackDevice* speaker)
{
    void* storage = RuxAllocatorAllocate(speaker->allocator, sizeof(PulseBlock));
    if (!storage)
        return false;
    // Built in place because the block holds atomics; Destruct calls the destructor by hand before
    // it frees the memory.
    auto* block = new (storage) PulseBlock;
    block->stream.store(nullptr);
    // Taken now, because the speaker's context field holds the user data of each start later on.
    block->context = static_cast<pa_context*>(speaker->context);
    block->loop = nullptr;
    block->writable.store(false);
    block->connected.store(false);
    block->followed[0] = '\0';
    RuxAudioManagerPulse* manager = RuxAudioManagerPulseGetInstance();
    // Without a manager or a context the loop stays null, and StartDevice answers false before it
    // touches a stream.
    if (manager && block->context)
        block->loop = RuxAudioManagerPulseGetMainloopByContext(manager, block->context);
    speaker->backEnd = block;
    return true;
}

// Releases the stream with its callbacks, so nothing calls into the speaker afterwards.
void ReleaseStream(PulseBlock* block, pa_stream* stream, bool disconnect)
{
    // The caller holds the main loop's lock. The callbacks go first, so the state change caused by
    // the disconnect no longer reaches the speaker. The unref gives up the reference from the
    // stream's creation, after which the block must not point at it.
    F().pa_stream_set_write_callback(stream, nullptr, nullptr);
    F().pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (disconnect)
        F().pa_stream_disconnect(stream);
    F().pa_stream_unref(stream);
    block->stream.store(nullptr);
    block->writable.store(false);
}

// Ends the stream but not the thread, so it also serves restarts. Pass calls it with the speaker's
// lock already held, which works because that lock is recursive. A speaker without a stream gets a
// warning and nothing else.
void StopDevice(RuxAudioPlaybackDevice* speaker)
{
    PulseBlock* block = Block(speaker);
    RUX_PULSE_LOG(RUX_LOG_INFO, "PulseAudio Stop %p", static_cast<void*>(block));
    RuxMutexGuard guard(&speaker->mutex);
    // Cleared before the stream goes, so the loop waits instead of starting passes on a speaker
    // without a stream.
    block->connected.store(false);
    pa_stream* stream = block->stream.load();
    if (!stream)
    {
        RUX_PULSE_LOG(RUX_LOG_WARNING, "NULL stream on device %s", Str(&speaker->name));
        return;
    }
    {
        MainloopGuard loop(block);
        ReleaseStream(block, stream, true);
    }
    // The pointer is only printed here; the stream itself has been released.
    RUX_PULSE_LOG(RUX_LOG_DEBUG, "Playback stream %p disconnected", static_cast<void*>(stream));
    guard.Unlock();
    RUX_PULSE_LOG(RUX_LOG_INFO, "PulseAudio Stop Complete %p", static_cast<void*>(block));
}

void Destruct(RuxAudioPlaybackDevice* speaker)
{
    PulseBlock* block = Block(speaker);
    if (!block)
        return;
    // A normal stop has already cleared the stream; this covers a speaker destroyed with one left.
    // The playback thread must have ended by now, as it uses the block.
    if (block->stream.load())
        StopDevice(speaker);
    block->~PulseBlock();
    RuxAllocatorDeallocate(speaker->allocator, block, sizeof(PulseBlock));
    speaker->backEnd = nullptr;
}

// Creates the stream and asks for the connection, which completes later: success means only that
// the request was made. The loop writes nothing until Ready has run. Any failure after creation
// releases the stream, so the block never keeps one that was not connected.
bool StartDevice(RuxAudioPlaybackDevice* speaker)
{
    PulseBlock* block = Block(speaker);
    if (!block->context || !block->loop)
        return false;
    pa_sample_spec sampleSpec;
    sampleSpec.format = PA_SAMPLE_S16LE;
    // Ready stores the stream's own format in these atomics, so a restart asks for the format the
    // last stream had.
    sampleSpec.rate = speaker->sampleRate.load();
    sampleSpec.channels = static_cast<uint8_t>(speaker->numChannels.load());
    // For 32000 Hz, 16 bits and one channel, 20 ms are 640 samples or 1280 bytes. A result of 0
    // leaves the buffer sizes to the server.
    const size_t targetLength =
        F().pa_usec_to_bytes(static_cast<pa_usec_t>(kPacketIntervalMs) * 1000, &sampleSpec);
    RUX_PULSE_LOG(RUX_LOG_INFO, "PulseAudio Start %p", static_cast<void*>(block));

    RuxMutexGuard guard(&speaker->mutex);
    // Null lets the server choose the sink, so the virtual entry goes to the default one.
    const char* device = speaker->isVirtual ? nullptr : Str(&speaker->physicalId);
    pa_stream* stream;
    {
        // Held from creation to the connection request, so no callback can run before the stream
        // and the copied sink id are in the block.
        MainloopGuard loop(block);
        std::snprintf(block->followed, sizeof block->followed, "%s", Str(&speaker->physicalId));
        stream = F().pa_stream_new(block->context, "Nabro playback", &sampleSpec, nullptr);
        if (!stream)
        {
            RUX_PULSE_LOG(RUX_LOG_ERROR, "pa_stream_new() failed: %s", ContextError(block));
            return false;
        }
        // Stored before the callbacks are set, because the write callback compares its stream with
        // this one.
        block->stream.store(stream);
        block->writable.store(false);
        F().pa_stream_set_state_callback(stream, StateCallback, speaker);
        F().pa_stream_set_write_callback(stream, WriteCallback, speaker);
        pa_buffer_attr attributes;
        pa_buffer_attr* wanted = nullptr;
        pa_stream_flags_t flags = PA_STREAM_NOFLAGS;
        if (targetLength != 0)
        {
            // The value -1 asks for the server's default; only the target length is chosen here.
            attributes.maxlength = static_cast<uint32_t>(-1);
            attributes.tlength = static_cast<uint32_t>(targetLength);
            attributes.prebuf = static_cast<uint32_t>(-1);
            attributes.minreq = static_cast<uint32_t>(-1);
            attributes.fragsize = static_cast<uint32_t>(-1);
            wanted = &attributes;
            // Asks the server to adjust the sink's latency too, so that the target length covers
            // the whole delay and not just the stream's buffer.
            flags = PA_STREAM_ADJUST_LATENCY;
        }
        if (F().pa_stream_connect_playback(stream, device, wanted, flags, nullptr, nullptr) < 0)
        {
            RUX_PULSE_LOG(RUX_LOG_ERROR, "pa_stream_connect_playback() failed: %s",
                          ContextError(block));
            // A stream kept after a failed connection would outlive its speaker's interest and
            // could still call into it: it goes now, as a stream that could not be created.
            ReleaseStream(block, stream, false);
            return false;
        }
    }
    guard.Unlock();
    char specText[32];
    F().pa_sample_spec_snprint(specText, sizeof specText, &sampleSpec);
    RUX_PULSE_LOG(
        RUX_LOG_DEBUG, "Playback stream %p is connecting to %s (%s), requested sample format '%s'",
        static_cast<void*>(stream), Str(&speaker->physicalId), Str(&speaker->name), specText);
    RUX_LOG(RUX_LOG_INFO, g_ruxAudioPlaybackDeviceLogCategory,
            "Playback device %s started using PulseAudio, libpulse version %s", Str(&speaker->name),
            "0.9.21");
    return true;
}

// A stream that stays unwritable: since when, and whether the stretch was reported.
struct Unwritable
{
    // 0 means that no unwritable stretch is running. The record lives on the loop's stack and is
    // carried from pass to pass.
    RuxTime since = 0;
    bool reported = false;
};

// One pass of the loop, with the speaker's lock held.
void Pass(RuxAudioPlaybackDevice* speaker, PulseBlock* block, int16_t* buffer,
          Unwritable* unwritable)
{
    const uint32_t bytesPerSample = speaker->bitsPerSample.load() / 8;
    size_t writable;
    {
        // Held only while the stream is queried and released before the mixing, so the server's
        // events are not held up by it.
        MainloopGuard loop(block);
        pa_stream* stream = block->stream.load();
        if (!stream)
        {
            RUX_PULSE_LOG(RUX_LOG_WARNING, "NULL playback stream");
            return;
        }
        const pa_stream_state_t state = F().pa_stream_get_state(stream);
        if (state != PA_STREAM_READY)
        {
            // Every start's first passes may find the new stream still connecting: no fault.
            RUX_PULSE_LOG(state == PA_STREAM_CREATING ? RUX_LOG_DEBUG : RUX_LOG_WARNING,
                          "Playback stream %p is not ready", static_cast<void*>(stream));
            return;
        }
        // The stream is ready, but the server has not called the write callback for it yet.
        if (!block->writable.load())
        {
            RUX_PULSE_LOG(RUX_LOG_WARNING, "Not ready to write: stream %p",
                          static_cast<void*>(stream));
            return;
        }
        // Room in bytes; the value -1 cast to size_t reports an error and is treated like a full
        // stream.
        writable = F().pa_stream_writable_size(stream);
    }
    if (writable == static_cast<size_t>(-1) || writable < bytesPerSample)
    {
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        // The first full pass only notes the time, so a short full spell between two passes has no
        // effect.
        if (unwritable->since == 0)
        {
            *unwritable = {now, false};
            return;
        }
        // Nanoseconds to milliseconds: a stretch that began 85000000 ns ago gives 85, which is
        // above 80 and reported, but not above 200.
        const uint32_t elapsed = static_cast<uint32_t>((now - unwritable->since) / 1000000);
        const unsigned shown =
            writable == static_cast<size_t>(-1) ? 0 : static_cast<unsigned>(writable);
        // Once a stretch: every pass until the restart finds the same stream full.
        if (elapsed > 4 * kPacketIntervalMs && !unwritable->reported)
        {
            unwritable->reported = true;
            RUX_PULSE_LOG(
                RUX_LOG_WARNING,
                "PulseAudio PlaybackLoop Interval > 4x size %p connected: %d elapsedMsec: "
                "%d packetIntervalMsec: %d",
                static_cast<void*>(block), block->connected.load() ? 1 : 0,
                static_cast<int>(elapsed), static_cast<int>(kPacketIntervalMs));
            RUX_PULSE_LOG(RUX_LOG_WARNING,
                          "Cannot write to the stream, writable size is %u (%u msec)", shown,
                          elapsed);
        }
        if (elapsed > 10 * kPacketIntervalMs)
        {
            RUX_PULSE_LOG(RUX_LOG_WARNING,
                          "PulseAudio PlaybackLoop Interval > 10x size %p connected: %d",
                          static_cast<void*>(block), block->connected.load() ? 1 : 0);
            RUX_PULSE_LOG(RUX_LOG_WARNING,
                          "Restarting Pulse Audio after the stream has been unwritable for %u msec",
                          elapsed);
            // Runs on the playback thread with the speaker's lock held, pause included, so other
            // users of that lock wait meanwhile. If the new start fails, the connected flag stays
            // false and the loop idles until the speaker is stopped or restarted.
            StopDevice(speaker);
            RuxThreadSleep(kReconnect);
            if (!StartDevice(speaker))
                RUX_PULSE_LOG(RUX_LOG_ERROR, "Failed to restart Pulse Audio");
        }
        return;
    }
    *unwritable = {};
    // One mix block per pass: the speaker mixes at most 8192 samples, whatever room is offered.
    const uint32_t channels = speaker->numChannels.load();
    // Counts samples of all channels. Room for 20000 bytes at 2 bytes each is 10000 samples, cut
    // to 8192; with 6 channels the remainder 2 goes too, leaving 8190, so that a block ends on a
    // whole frame.
    size_t samples = writable / bytesPerSample;
    if (samples > RUX_AUDIO_PLAYBACK_MAX_BLOCK)
        samples = RUX_AUDIO_PLAYBACK_MAX_BLOCK;
    if (channels > 1)
        samples -= samples % channels;
    const size_t bytes = samples * bytesPerSample;
    // Reached when the room is less than one frame, for example 2 bytes on a stereo stream: 1
    // sample, rounded down to 0.
    if (bytes == 0)
    {
        RUX_PULSE_LOG(RUX_LOG_ERROR, "Samples to write: %u, bytes to write: %u, writable size: %u",
                      static_cast<unsigned>(samples), static_cast<unsigned>(bytes),
                      static_cast<unsigned>(writable));
        return;
    }
    // Mixes without the main loop's lock. On a refusal nothing is written, and the next pass tries
    // again.
    if (!RuxAudioPlaybackDeviceGetSamples(speaker, buffer, static_cast<uint32_t>(samples)))
    {
        RUX_PULSE_LOG(RUX_LOG_WARNING, "Failed to get %u samples from playback device",
                      static_cast<unsigned>(samples));
        return;
    }
    MainloopGuard loop(block);
    // Read again, because a callback may have changed it while the main loop was unlocked.
    pa_stream* stream = block->stream.load();
    if (!stream)
    {
        RUX_PULSE_LOG(RUX_LOG_WARNING, "NULL playback stream");
        return;
    }
    // Without a free function the library copies the data, so the buffer can be reused in the next
    // pass. Offset 0 with relative seeking appends to what is already queued.
    if (F().pa_stream_write(stream, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        RUX_PULSE_LOG(RUX_LOG_ERROR, "pa_stream_write() failed: %s", ContextError(block));
}

intptr_t Loop(RuxThread*, void* argument)
{
    auto* speaker = static_cast<RuxAudioPlaybackDevice*>(argument);
    PulseBlock* block = Block(speaker);
    auto* buffer =
        static_cast<int16_t*>(RuxAllocatorAllocate(speaker->allocator, kLoopBufferBytes));
    if (!buffer)
        return 0;
    std::memset(buffer, 0, kLoopBufferBytes);
    Unwritable unwritable;
    RUX_PULSE_LOG(RUX_LOG_INFO, "PulseAudio PlaybackLoop %p connected: %d",
                  static_cast<void*>(block), block->connected.load() ? 1 : 0);
    // The flag is checked once a pass, so after it is cleared the thread ends after at most the
    // current pass and one pause.
    while (speaker->started.load())
    {
        // Covers a stream still connecting as well as a stopped one. It sleeps without the
        // speaker's lock, so a stop or a restart can go ahead.
        if (!block->connected.load())
        {
            RUX_PULSE_LOG(RUX_LOG_INFO, "PulseAudio PlaybackLoop %p Not Connected - connected: %d",
                          static_cast<void*>(block), 0);
            RuxThreadSleep(kReconnect);
            continue;
        }
        {
            // Keeps a stop, a restart or a switch from replacing the stream in the middle of a
            // pass. It is released before the pause, which gives other threads their turn.
            RuxMutexGuard guard(&speaker->mutex);
            Pass(speaker, block, buffer, &unwritable);
        }
        RuxThreadSleep(kPause);
    }
    RuxAllocatorDeallocate(speaker->allocator, buffer, kLoopBufferBytes);
    return 0;
}

// The stream comes first and the thread second; a thread that cannot be made or started takes the
// stream down again. The started flag must be set before, or the loop ends at its first check.
bool Start(RuxAudioPlaybackDevice* speaker)
{
    if (!StartDevice(speaker))
        return false;
    if (!RuxThreadConstruct(&speaker->playbackThread, "RuxAudioPlayback", RuxThreadGetPriorityMax(),
                            0, Loop, speaker))
    {
        StopDevice(speaker);
        return false;
    }
    if (!RuxThreadStart(&speaker->playbackThread))
    {
        RuxThreadDestruct(&speaker->playbackThread);
        StopDevice(speaker);
        return false;
    }
    return true;
}

// The stream can go before the join because the loop copes with a missing one. The caller clears
// the started flag first and must not hold the speaker's lock: the thread may need it to finish
// its pass, and the join would never return.
void Stop(RuxAudioPlaybackDevice* speaker)
{
    StopDevice(speaker);
    RuxThreadJoin(&speaker->playbackThread);
    RuxThreadDestruct(&speaker->playbackThread);
}

// Replaces the stream under the running thread, which waits while the speaker is not connected and
// goes on once the new stream is ready.
bool Restart(RuxAudioPlaybackDevice* speaker)
{
    StopDevice(speaker);
    if (StartDevice(speaker))
        return true;
    RUX_PULSE_LOG(RUX_LOG_ERROR, "Failed to start playback device %s", Str(&speaker->physicalId));
    return false;
}

bool SwitchVirtual(RuxAudioPlaybackDevice* speaker, RuxAudioPlaybackDevice* target)
{
    {
        // Held over the new ids and the restart together, so no pass runs between them and the new
        // stream is compared with the new sink.
        RuxMutexGuard guard(&speaker->mutex);
        if (!RuxStringAssign(&speaker->physicalId, &target->physicalId) ||
            !RuxStringAssign(&speaker->physicalName, &target->physicalName))
            return false;
        // A speaker that is not started only takes the ids; its next start uses them.
        if (speaker->started.load() && !Restart(speaker))
        {
            RUX_PULSE_LOG(RUX_LOG_ERROR, "Failed to restart playback device %s",
                          Str(&speaker->physicalId));
            return false;
        }
    }
    RUX_PULSE_LOG(RUX_LOG_DEBUG, "Virtual playback device switched to \"%s\", \"%s\"",
                  Str(&target->name), Str(&target->physicalId));
    return true;
}
}  // namespace

const RuxAudioPlaybackBackEnd g_ruxAudioPlaybackPulseBackEnd = {
    Construct, Destruct, Start, Stop, Restart, SwitchVirtual,
};

int RuxAudioPlaybackPulseLoad(void)
{
    // Opened at run time, so the program also starts on machines without the library.
    g_library = dlopen("libpulse.so.0", RTLD_LAZY);
    if (!g_library)
        return RUX_PULSE_PLAYBACK_NO_LIBRARY;
    bool complete = true;
// For each name in the list, looks up the function and stores it in the member of the same name,
// with the type of the declared function. One missing function makes the whole load incomplete, so
// callers need not check single pointers.
#define X(name)                                                                   \
    g_loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(g_library, #name)); \
    complete = complete && g_loaded.name != nullptr;
    RUX_PULSE_PLAYBACK_FUNCTIONS(X)
#undef X
    if (!complete)
    {
        // Goes to stderr because the log category is registered only after a complete load.
        std::fputs("Faled to initialize Audio Playback Device with PulseAudio\n", stderr);
        dlclose(g_library);
        g_library = nullptr;
        return RUX_PULSE_PLAYBACK_INCOMPLETE;
    }
    // Registered once and kept across an unload and a later load.
    if (g_category == -1)
        g_category = RuxLogRegisterCategory("RuxAudioPlaybackDevicePulse",
                                            "Pulse Audio Playback Device logging");
    return RUX_PULSE_PLAYBACK_LOADED;
}

// Speakers must be gone by now: afterwards the table holds null pointers, and any call through it
// would crash. Without an open library only the table is emptied.
void RuxAudioPlaybackPulseUnload(void)
{
    if (g_library)
        dlclose(g_library);
    g_library = nullptr;
    g_loaded = {};
}

const RuxAudioPlaybackPulseFunctions* RuxAudioPlaybackPulseGetFunctions(void)
{
    return &F();
}

// Stores the pointer only, so the table must stay alive while set. Null goes back to the loaded
// functions. Changing it while a stream exists would hand that stream to other functions than
// those that made it.
void RuxAudioPlaybackPulseSetFunctionsForTest(const RuxAudioPlaybackPulseFunctions* functions)
{
    g_forTest = functions;
}
