// The capturer's microphone chain: the microphone's frames pass the echo suppressor or the noise
// suppressor, the AGC and the capturer's noise attenuator, feed the level meter, take DTMF tones,
// and go through a queue of 10 to the thread "AudioEncoderThread", which hands them to the audio
// local source.
//
// Lifetimes: the encode thread's record is reached by the microphone's thread only under
// audioSendLock, which its stop takes before clearing the pointer, so a frame on its way into the
// queue finishes before the queue goes. A full queue is tried once more after 10 ms (under that
// lock: a stop waits at most that long); only a frame dropped then is an error (once a second, with
// a count): a sound server that posts its source in blocks (a fixed-latency source posts 2 s at a
// time) fills the queue for a moment with every block.

#include <algorithm>
#include <cstring>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAudioAES.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioNS.h"
#include "RuxAudioNoiseAttenuator.h"
#include "RuxAudioOldAgc.h"
#include "RuxAudioVad.h"
#include "RuxAudioVolumeControl.h"
#include "RuxEncoder.h"
#include "RuxLog.h"
#include "RuxPcmFrame.h"

namespace
{
constexpr int32_t kMicAgcParameter = 77;
// Caps how many entries of the eight-element flag arrays in RuxAppCapturerProcessAudioFrame_ are
// filled and read. A 40 ms frame has 4 blocks and a 60 ms frame has 6; for a longer frame the
// count stays 6.
constexpr uint32_t kMaxMicBlocks = 6;  // 10 ms blocks of a frame the chain decides on

// Takes the pointer by reference so the capturer's own field is cleared as well. A null field is
// skipped, which lets a chain that was built halfway, or dropped before, be dropped again without
// harm.
template <typename T>
void DeleteChainObject(RuxAppCapturer* c, T*& object, void (*destruct)(T*))
{
    if (!object)
        return;
    destruct(object);
    RuxDelete(c->allocator, object);
    object = nullptr;
}

// Takes no lock itself, so the caller has to make sure no frame is in the chain:
// RuxAppCapturerSetMicrophone calls it after stopping the old microphone. The recorded vadRate,
// agcRate and the like keep their old values until BuildChain writes them again.
void DropChain(RuxAppCapturer* c)
{
    DeleteChainObject(c, c->agc, RuxAudioOldAgcDestruct);
    DeleteChainObject(c, c->vad, RuxAudioVadDestruct);
    DeleteChainObject(c, c->noiseSuppressor, RuxAudioNoiseSuppressorDestruct);
    DeleteChainObject(c, c->noiseAttenuator, RuxAudioNoiseAttenuatorDestruct);
}

// Voice detector, AGC and noise suppressor for a rate (the AGC's frame from the packet interval).
bool BuildChain(RuxAppCapturer* c, uint32_t rate, uint32_t packetInterval)
{
    c->vad = RuxNew<RuxAudioVad>(c->allocator);
    // The detector works in mono blocks of 10 ms, 160 samples at 16000 Hz.
    if (!c->vad || !RuxAudioVadConstruct(c->vad, rate, 1, rate * 10 / 1000, c->allocator))
    {
        RuxDelete(c->allocator, c->vad);
        c->vad = nullptr;
        return false;
    }
    c->vadRate = rate;
    c->vadChannels = 1;
    c->agc = RuxNew<RuxAudioOldAgc>(c->allocator);
    // Here the interval is in milliseconds: 40 ms at 16000 Hz gives 640 samples. It is a first
    // guess, because the frame path initializes the AGC again when the real frame length differs.
    c->agcFrame = packetInterval * rate / 1000;
    if (!c->agc || !RuxAudioOldAgcConstruct(c->agc, rate, 1, c->agcFrame, kMicAgcParameter))
    {
        // An object whose construction failed is freed without its destruct function. The field
        // has to be null before DropChain runs, or DropChain would destruct something that was
        // never constructed.
        RuxDelete(c->allocator, c->agc);
        c->agc = nullptr;
        DropChain(c);
        return false;
    }
    c->agcRate = rate;
    c->agcChannels = 1;
    c->noiseSuppressorSkippedLength = 0;
    c->noiseSuppressor = RuxNew<RuxAudioNoiseSuppressor>(c->allocator);
    // The suppressor's frame is 40 ms whatever the packet interval is, 640 samples at 16000 Hz;
    // MicNoiseSuppressorFits turns frames of other lengths away.
    if (!c->noiseSuppressor ||
        !RuxAudioNoiseSuppressorConstruct(c->noiseSuppressor, rate * 40 / 1000, rate, c->allocator))
    {
        RuxDelete(c->allocator, c->noiseSuppressor);
        c->noiseSuppressor = nullptr;
        DropChain(c);
        return false;
    }
    return true;
}

// Kept apart from BuildChain because external audio runs without an attenuator: there the field
// stays null and Attenuate returns at once.
bool BuildAttenuator(RuxAppCapturer* c)
{
    c->noiseAttenuator = RuxNew<RuxAudioNoiseAttenuator>(c->allocator);
    if (!c->noiseAttenuator)
        return false;
    RuxAudioNoiseAttenuatorConstruct(c->noiseAttenuator);
    return true;
}

// A record is returned even when no local source could be made, for instance while there is no
// participant, so callers must test localSourceValid before touching localSource. The unit of
// packetInterval depends on the caller: milliseconds for a microphone, samples per frame for
// external audio.
RuxAppCapturerAudioSource* NewAudioSource(RuxAppCapturer* c, const char* name, uint32_t rate,
                                          uint32_t bits, uint32_t packetInterval)
{
    auto* s = RuxNew<RuxAppCapturerAudioSource>(c->allocator);
    if (!s)
        return nullptr;
    s->capturer = c;
    s->localSourceValid =
        c->localParticipant && RuxLocalSourceConstruct(&s->localSource, RUX_SOURCETYPE_AUDIO, name,
                                                       s, c->localParticipant, c->allocator);
    s->sampleRate = rate;
    s->channels = 1;
    s->bitsPerSample = bits;
    s->packetInterval = packetInterval;
    return s;
}

// Accepts null, so failure paths can call it without a check. A source that is still added is
// removed before it is destructed, and the record itself goes last because the source lives inside
// it.
void FreeAudioSource(RuxAppCapturer* c, RuxAppCapturerAudioSource* s)
{
    if (!s)
        return;
    if (s->localSourceValid)
    {
        // A removal announces new capabilities even for a source that was not added.
        if (RuxLocalSourceGetSender(&s->localSource))
            RuxLocalSourceRemove(&s->localSource);
        RuxLocalSourceDestruct(&s->localSource);
    }
    RuxDelete(c->allocator, s);
}

// The frame is destructed only when its copy succeeded, since RuxAppSendAudioFrame also comes here
// after a failed copy.
void FreeEvent(RuxAllocator* allocator, RuxAppCapturerAudioEvent* event)
{
    if (event->frameValid)
        RuxMediaFrameDestruct(&event->frame);
    RuxDelete(allocator, event);
}

// Runs until the queue reports that it is stopped and empty. Each popped event belongs to this
// thread, which frees it whether or not it was sent. Sending goes through the thread's own copy of
// the local source, not through the capturer's record.
intptr_t AudioEncodeThreadMain(RuxThread*, void* argument)
{
    auto* t = static_cast<RuxAppCapturerAudioEncodeThread*>(argument);
    if (!t)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Audio encode thread existing - Invalid paramter");
        return 0;
    }
    for (;;)
    {
        void* item = nullptr;
        const RuxQueueStatus status = RuxQueuePop(&t->queue, &item);
        auto* event = static_cast<RuxAppCapturerAudioEvent*>(item);
        if (status == RUX_QUEUE_STATUS_OK)
        {
            if (event->type == 1 && event->frameValid)
                RuxLocalSourceSendFrame(&t->localSource, RuxMediaFrameGetFrameBase(&event->frame));
            else
                RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                        "Unknown event type (%u) in audio encode thread Queue", event->type);
            FreeEvent(t->allocator, event);
            continue;
        }
        // After a stop the remaining events are freed unsent. With three frames still queued the
        // loop comes through here three times, and the next pop ends the thread.
        if (status == RUX_QUEUE_STATUS_STOPPED)
        {
            FreeEvent(t->allocator, event);
            continue;  // the rest of a stopped queue is released too
        }
        // Stopped and empty is the normal end. Another status is logged and ends the thread too,
        // and the item is not touched because nothing says that it was set.
        if (status != RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "Audio encode thread RuxQueuePop() returned unknown status of %u!",
                    uint32_t(status));
        return 0;
    }
}

// The gain the attenuator's state asks for, applied in place.
void Attenuate(RuxAppCapturer* c, int16_t* samples, uint32_t n, const int32_t* decisions,
               uint32_t blocks)
{
    RuxAudioNoiseAttenuator* a = c->noiseAttenuator;
    // Zero blocks must return here because the block length below is n / blocks. A frame of 640
    // samples in 4 blocks is passed on as 160 samples per block.
    if (!a || blocks == 0)
        return;
    RuxAudioNoiseAttenuatorAddNewData(a, decisions, int32_t(blocks), samples, int32_t(blocks),
                                      int32_t(n / blocks));
    RuxAudioNoiseAttenuatorIsAttenuating(a);
    RuxAudioNoiseAttenuatorApply(a, samples, n);
}

// Integer division truncates towards zero, so the negative dB values are negated, rounded and
// negated back: -6 over 4 gives -((6 + 2) / 4) = -2, where plain division would give -1. The
// divisor has to be positive; the level meter uses 4 and 128.
int32_t RoundedQuarter(int32_t sum, int32_t divisor)
{
    // Half away from zero.
    return sum >= 0 ? (sum + divisor / 2) / divisor : -((-sum + divisor / 2) / divisor);
}

// The format is read from the record at every start, so a change to sampleRate or channels takes
// effect with the next start. The record is also handed over as the callback's argument and must
// outlive the capture.
bool StartMicrophone(RuxAppCapturer* c, RuxAppCapturerAudioSource* s)
{
    return RuxAudioCapturerStart(c->microphone, RuxAppCapturerProcessAudioFrame_, s->sampleRate,
                                 s->channels, s->bitsPerSample, s->packetInterval, s);
}

// Start audio (withSending) or the microphone test.
bool StartAudio(RuxAppCapturer* c, bool withSending)
{
    // External audio and the microphone share the chain, the encode thread and the state fields,
    // so external audio has to be gone before the state is looked at.
    RuxAppCapturerStopExternalAudio(c);
    RuxAppCapturerAudioSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        if (!c->microphone)
            return false;
        // Any state but 0 counts as success, including a start or stop that another call is still
        // carrying out.
        if (c->audioState != 0)
            return true;
        // audioState is 0 when stopped, 1 while starting, 2 when running and 3 while stopping.
        // Setting 1 under the lock keeps a second start from getting past the check above.
        c->audioState = 1;
        s = c->audioSource;
    }
    // Echo suppressor and attenuator are reset before the microphone is started, while no frame of
    // the new run can be using them.
    if (c->echoSuppressor && RuxAudioAesIsAesOn(c->echoSuppressor))
        RuxAudioAESReset(c->echoSuppressor, 6);
    if (c->noiseAttenuator)
        RuxAudioNoiseAttenuatorReset(c->noiseAttenuator);
    bool ok = false;
    // The microphone test captures without adding the local source and without starting the encode
    // thread.
    if (!withSending)
        ok = s && StartMicrophone(c, s);
    else if (!s || !s->localSourceValid)
    {
        c->audioState = 0;  // nothing to send through: counts as already running
        return true;
    }
    else if (RuxLocalSourceAdd(&s->localSource) == 0)
    {
        // The encode thread has to exist before the microphone runs, because frames are queued to
        // it. If the microphone then fails, the thread is stopped first and the source is removed
        // after it, the reverse of the start.
        if (RuxAudioEncodeThreadStart(c, &s->localSource))
        {
            ok = StartMicrophone(c, s);
            if (!ok)
                RuxAudioEncodeThreadStop(c);
        }
        if (!ok)
            RuxLocalSourceRemove(&s->localSource);
    }
    if (ok)
    {
        // RuxAppCapturerProcessAudioFrame_ wants both states at 2, so frames that arrive between
        // the device's start and this point are refused.
        c->audioSendState = 2;
        c->audioState = 2;
    }
    else
        c->audioState = 0;
    return ok;
}
}  // namespace

// Makes the microphone capture in the format the encoder wants. A created encoder that belongs to
// another source, or whose rate and channel count the record already has, changes nothing.
void RuxAppCapturerOnAudioEncoderCreated_(RuxAppCapturer* c, RuxLocalSource* source,
                                          RuxEncoder* encoder)
{
    const RuxMedia* codec = encoder && source ? RuxEncoderGetCodec(encoder) : nullptr;
    if (!codec)
        return;
    const uint32_t rate = RuxMediaGetClockRate(codec);
    // A codec that reports 0 channels is treated as mono.
    const uint32_t channels = std::max(1u, RuxMediaGetChannels(codec));
    if (rate == 0)
        return;
    // A device change: after the lock, as the microphone changes take it.
    RuxMutexGuard device(&c->microphoneLock);
    RuxAppCapturerAudioSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        s = c->audioSource;
        // The source is recognised by its impl pointer, not by the address of the RuxLocalSource
        // that was passed in.
        if (!s || !c->microphone || !s->localSourceValid || s->localSource.impl != source->impl ||
            (s->sampleRate == rate && s->channels == channels))
            return;
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "Restarting microphone due audio Encoder configuration callback");
        s->sampleRate = rate;
        s->channels = channels;
        // A microphone that is not running starts with these values.
        if (c->audioState != 2)
            return;
    }
    // The capturer's lock is released by now, but microphoneLock is still held, so
    // RuxAppCapturerSetMicrophone cannot replace the microphone between the stop and the start.
    RuxAudioCapturerStop(c->microphone);
    // Just the device is restarted; the added source and the encode thread stay as they are. The
    // chain adapts by itself when the first frame with the new rate or channel count comes
    // through.
    c->audioState = StartMicrophone(c, s) ? 2 : 0;
}

// On failure everything constructed so far is undone in reverse order, so after false there is
// nothing left for RuxAppCapturerAudioDestruct_ to release.
bool RuxAppCapturerAudioConstruct_(RuxAppCapturer* c)
{
    if (!RuxMutexConstruct(&c->microphoneLock))
        return false;
    if (!RuxMutexConstruct(&c->audioSendLock))
    {
        RuxMutexDestruct(&c->microphoneLock);
        return false;
    }
    if (!RuxMutexConstruct(&c->dtmfLock))
    {
        RuxMutexDestruct(&c->audioSendLock);
        RuxMutexDestruct(&c->microphoneLock);
        return false;
    }
    if (!RuxDtmfGeneratorConstruct(&c->dtmf, c->allocator))
    {
        RuxMutexDestruct(&c->dtmfLock);
        RuxMutexDestruct(&c->audioSendLock);
        RuxMutexDestruct(&c->microphoneLock);
        return false;
    }
    c->microphone = nullptr;
    c->audioSource = nullptr;
    c->externalAudio = nullptr;
    c->audioState = 0;
    c->audioSendState = 0;
    c->audioMuted = false;
    c->forceCaptureEnergy = false;
    // -96 is the lower end of the level meter, the same value a held frame reports as its volume.
    c->micLevelDb = -96;
    c->audioEncodeThread = nullptr;
    c->vad = nullptr;
    c->agc = nullptr;
    c->noiseSuppressor = nullptr;
    c->noiseSuppressorSkippedLength = 0;
    c->noiseAttenuator = nullptr;
    c->vadRate = c->vadChannels = 0;
    c->agcRate = c->agcChannels = c->agcFrame = 0;
    c->externalAudioTime = 0;
    return true;
}

void RuxAppCapturerAudioDestruct_(RuxAppCapturer* c)
{
    RuxAppCapturerStopExternalAudio(c);
    // Removing the microphone stops its deliveries, joins the encode thread and frees the chain.
    // That must come before the locks below are destructed, because those steps and a frame in
    // progress use them.
    RuxAppCapturerSetMicrophone(c, nullptr, false);
    RuxDtmfGeneratorDestruct(&c->dtmf);
    RuxMutexDestruct(&c->dtmfLock);
    RuxMutexDestruct(&c->audioSendLock);
    RuxMutexDestruct(&c->microphoneLock);
}

// Covers a microphone that was set before there was a participant: its record exists without a
// local source, which is made up for here. Audio is not started by this.
void RuxAppCapturerAudioSetParticipant_(RuxAppCapturer* c)
{
    RuxMutexGuard guard(&c->microphoneLock);
    RuxAppCapturerAudioSource* s = c->audioSource;
    if (s && !s->localSourceValid && c->localParticipant)
        s->localSourceValid = RuxLocalSourceConstruct(&s->localSource, RUX_SOURCETYPE_AUDIO,
                                                      RuxAudioCapturerGetName(c->microphone), s,
                                                      c->localParticipant, c->allocator) != nullptr;
}

// The record survives with localSourceValid false, so RuxAppCapturerAudioSetParticipant_ can
// construct a new source in it for the next participant.
void RuxAppCapturerAudioClearParticipant_(RuxAppCapturer* c)
{
    RuxAppCapturerStopExternalAudio(c);
    RuxAppCapturerStopAudio(c, false);
    RuxMutexGuard guard(&c->microphoneLock);
    RuxAppCapturerAudioSource* s = c->audioSource;
    if (s && s->localSourceValid)
    {
        // Stopping the audio above took an added source out already.
        if (RuxLocalSourceGetSender(&s->localSource))
            RuxLocalSourceRemove(&s->localSource);
        RuxLocalSourceDestruct(&s->localSource);
        s->localSourceValid = false;
    }
}

// Replaces the microphone, its source record and its chain together; passing null just removes
// them. Setting the microphone that is already in place does nothing and returns true.
bool RuxAppCapturerSetMicrophone(RuxAppCapturer* c, RuxAudioCapturer* microphone,
                                 bool keepCapturing)
{
    if (!c)
        return false;
    if (microphone == c->microphone)
        return true;
    // Read before anything is stopped, because stopping resets the state to 0. Running external
    // audio also counts as 2, so setting a microphone over it starts that microphone.
    const uint32_t wasRunning = c->audioState;
    RuxMutexGuard guard(&c->microphoneLock);
    if (c->microphone)
    {
        RuxAppCapturerStopAudio(c, keepCapturing);
        // The record its callback reaches goes now: the old microphone stops even when capturing
        // was to be kept (Stop joins a delivery in progress).
        RuxAudioCapturerStop(c->microphone);
        RuxAudioCapturerSetCallbackData(c->microphone, nullptr);
        RuxAppCapturerAudioSource* old;
        {
            // The record and the microphone are taken out of the capturer under the lock first and
            // freed after it, so code that reads the fields under this lock does not pick up a
            // record that is being freed.
            RuxMutexGuard lock(&c->lock);
            old = c->audioSource;
            c->audioSource = nullptr;
            c->microphone = nullptr;
        }
        FreeAudioSource(c, old);
        DropChain(c);
    }
    RuxAppCapturerStopExternalAudio(c);
    if (!microphone)
        return true;
    const uint32_t rate = RuxAudioCapturerGetSampleRate(microphone);
    const uint32_t packetInterval = RuxAudioCapturerGetPacketInterval(microphone);
    RuxAppCapturerAudioSource* s =
        NewAudioSource(c, RuxAudioCapturerGetName(microphone), rate,
                       RuxAudioCapturerGetBitsPerSample(microphone), packetInterval);
    if (!s)
        return false;
    // The chain is built before the microphone is published below, since StartAudio accepts a
    // start as soon as c->microphone is set.
    if (!BuildChain(c, rate, packetInterval))
    {
        FreeAudioSource(c, s);
        return false;
    }
    RuxAudioNoiseSuppressorEnable(c->noiseSuppressor);
    RuxAudioCapturerSetCallbackData(microphone, s);
    {
        RuxMutexGuard lock(&c->lock);
        c->audioSource = s;
        c->microphone = microphone;
    }
    if (!BuildAttenuator(c))
    {
        {
            // The microphone was already published, so it is withdrawn under the lock before its
            // chain and record are freed.
            RuxMutexGuard lock(&c->lock);
            c->audioSource = nullptr;
            c->microphone = nullptr;
        }
        DropChain(c);
        FreeAudioSource(c, s);
        return false;
    }
    // Restarts only what was fully running before. False at this point means the start failed,
    // while the new microphone and its chain stay in place.
    if (wasRunning == 2 && !RuxAppCapturerStartAudio(c))
        return false;
    return true;
}

RuxAudioCapturer* RuxAppCapturerGetMicrophone(RuxAppCapturer* c)
{
    RuxMutexGuard lock(&c->lock);
    return c->microphone;
}

// The lock covers just the reading of the field. The returned AGC lives until the chain is
// dropped, which happens when the microphone changes or external audio stops.
RuxAudioOldAgc* RuxAppCapturerGetAgc(RuxAppCapturer* c)
{
    RuxMutexGuard lock(&c->lock);
    return c->agc;
}

RuxAudioNoiseSuppressor* RuxAppCapturerGetNoiseSuppressor(RuxAppCapturer* c)
{
    RuxMutexGuard lock(&c->lock);
    return c->noiseSuppressor;
}

bool RuxAppCapturerStartAudio(RuxAppCapturer* c)
{
    return StartAudio(c, true);
}

bool RuxAppCapturerStartMicrophoneTest(RuxAppCapturer* c)
{
    if (!StartAudio(c, false))
        return false;
    // StartAudio also answers true for audio that is already running. After
    // RuxAppCapturerUnshareAudio_ has set the send state to 0, this line lets frames through
    // again.
    c->audioSendState = 2;
    return true;
}

// With keepCapturing the device goes on delivering, but its frames are refused because audioState
// is no longer 2. This takes no microphoneLock, as RuxAppCapturerSetMicrophone calls it while
// holding that one.
void RuxAppCapturerStopAudio(RuxAppCapturer* c, bool keepCapturing)
{
    RuxAppCapturerAudioSource* s = nullptr;
    uint32_t sendState = 0;
    {
        RuxMutexGuard lock(&c->lock);
        sendState = c->audioSendState;
        // Acts only on running audio whose send state is settled at 0 or 2; 1 and 3 mean that a
        // share or unshare is under way. Even when nothing is stopped the mute is cleared.
        if (c->audioState != 2 || (sendState != 0 && sendState != 2))
        {
            c->audioMuted = false;
            return;
        }
        // From here on new frames are refused at the entry of the chain, before the encode thread
        // and the device are taken down.
        c->audioState = 3;
        s = c->audioSource;
    }
    RuxAudioEncodeThreadStop(c);
    if (!keepCapturing && c->microphone)
        RuxAudioCapturerStop(c->microphone);
    // With a send state of 0 the source was already removed by RuxAppCapturerUnshareAudio_, so it
    // is not removed twice.
    if (sendState == 2 && s && s->localSourceValid)
        RuxLocalSourceRemove(&s->localSource);
    c->audioSendState = 0;
    c->audioState = 0;
    c->audioMuted = false;
}

// Stops sending without stopping capture: the microphone and the encode thread keep running and
// RuxAppCapturerShareAudio can resume without a device restart. Frames are refused as soon as the
// send state leaves 2, so the level meter stands still meanwhile.
bool RuxAppCapturerUnshareAudio_(RuxAppCapturer* c)
{
    RuxAppCapturerAudioSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        if (c->audioState != 2 || c->audioSendState != 2)
            return false;
        c->audioSendState = 3;
        s = c->audioSource;
    }
    if (s && s->localSourceValid)
        RuxLocalSourceRemove(&s->localSource);
    c->audioSendState = 0;
    return true;
}

bool RuxAppCapturerShareAudio(RuxAppCapturer* c)
{
    RuxAppCapturerAudioSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        if (c->audioState != 2 || c->audioSendState != 0)
            return false;
        // 1 marks the adding in progress, which keeps a second share and RuxAppCapturerStopAudio
        // from acting on a source that is half added. A failed add falls back to 0 and the
        // microphone goes on capturing.
        c->audioSendState = 1;
        s = c->audioSource;
    }
    const bool ok = s && s->localSourceValid && RuxLocalSourceAdd(&s->localSource) == 0;
    c->audioSendState = ok ? 2 : 0;
    return ok;
}

// A muted microphone still runs through the whole chain and moves the level meter; its frames are
// just not queued. The mute does not outlast the run, because RuxAppCapturerStopAudio clears it.
bool RuxAppCapturerMuteMicrophone(RuxAppCapturer* c)
{
    c->audioMuted = true;
    return true;
}

bool RuxAppCapturerUnmuteMicrophone(RuxAppCapturer* c)
{
    c->audioMuted = false;
    return true;
}

int32_t RuxAppCapturerGetMicrophoneLevel(RuxAppCapturer* c)
{
    return c->micLevelDb;
}

bool RuxAppCapturerSetForceCaptureEnergy(RuxAppCapturer* c, bool force)
{
    c->forceCaptureEnergy = force;
    return true;
}

namespace
{
// The suppressor belongs to the participant and the speaker's playback thread feeds it under its
// own lock, so a rate change rebuilds it in place through that lock rather than destroying it.
// Switched on again (which resets it) after a rebuild; false leaves the frame unsuppressed. The
// suppressor reads and writes whole 40 ms frames, so a frame of any other length passes
// unsuppressed rather than being read and written past its end. The frame length is only changed on
// this thread.
bool MicEchoSuppressorAtRate(RuxAudioAES* aes, uint32_t rate, uint32_t samples)
{
    if (RuxAudioAesGetRate(aes) != rate)
    {
        // At 16000 Hz this passes 640 samples for the 40 ms frame and 800 for the 50 ms value.
        // Rate 0 is turned away before it can reach the suppressor.
        if (!rate || !RuxAudioAESReconfigure(aes, rate * 40 / 1000, rate, rate * 50 / 1000))
            return false;
        RuxAudioAesSetAesOn(aes);
    }
    return samples == aes->frameLength;
}

// A microphone switched to another rate has its noise suppressor rebuilt for it (40 ms frames),
// in place, so whoever holds the suppressor keeps a valid one; its enabled state and level carry
// over. A
// rate the suppressor cannot work at keeps the old one, which then passes the frames by.
void MicNoiseSuppressorAtRate(RuxAppCapturer* c, uint32_t rate)
{
    RuxAudioNoiseSuppressor* ns = c->noiseSuppressor;
    if (ns->sampleRate == rate)
        return;
    // The new rate is tried on a separate object first, so a refused rate leaves the existing
    // suppressor whole.
    RuxAudioNoiseSuppressor trial;
    if (!RuxAudioNoiseSuppressorConstruct(&trial, rate * 40 / 1000, rate, c->allocator))
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                "Noise suppressor kept at %u Hz: the microphone's %u Hz passes unsuppressed",
                ns->sampleRate, rate);
        // The field now names a rate the suppressor was not built for, while frameSize keeps its
        // old value. One built for 16000 Hz has 640; if 44100 Hz were refused, the caller would
        // compare 640 with 1764 and pass the frame by. Going back to 16000 Hz differs from the
        // stored rate and triggers a proper rebuild.
        ns->sampleRate = rate;  // said once for this rate
        return;
    }
    RuxAudioNoiseSuppressorDestruct(&trial);
    // Both settings are read before the destruct, which ends the object that holds them.
    const bool enabled = RuxAudioNoiseSuppressorIsEnabled(ns);
    const int32_t level = RuxAudioNoiseSuppressorGetLevel(ns);
    RuxAudioNoiseSuppressorDestruct(ns);
    if (!RuxAudioNoiseSuppressorConstruct(ns, rate * 40 / 1000, rate, c->allocator))
    {
        // The trial worked but this construction did not. The old contents are already gone, so
        // the suppressor is given up and the caller has to test the pointer again.
        RuxDelete(c->allocator, ns);
        c->noiseSuppressor = nullptr;
        return;
    }
    RuxAudioNoiseSuppressorSetLevel(ns, level);
    if (enabled)
        RuxAudioNoiseSuppressorEnable(ns);
    // Forgets the length last warned about, so a misfit at the new rate is reported again.
    c->noiseSuppressorSkippedLength = 0;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Noise suppressor rebuilt for %u Hz", rate);
}

// The noise suppressor, too, reads and writes whole frames of its own length (40 ms): a frame of
// any other length passes unsuppressed. One WARNING tells of each new length, not of every frame.
bool MicNoiseSuppressorFits(RuxAppCapturer* c, uint32_t samples)
{
    const uint32_t frame = c->noiseSuppressor->frameSize;
    if (samples == frame)
        return true;
    // Only the latest odd length is remembered: a steady run of 320-sample frames warns once,
    // whereas lengths that alternate between 320 and 160 warn at every change.
    if (c->noiseSuppressorSkippedLength != samples)
    {
        c->noiseSuppressorSkippedLength = samples;
        RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                "Microphone frame of %u samples is not the noise suppressor's %u: passed "
                "unsuppressed",
                samples, frame);
    }
    return false;
}
}  // namespace

// Called by the microphone, and directly by RuxAppCapturerSendExternalAudioFrame on its caller's
// thread. It changes the frame's samples, volume and speech mark in place although the frame is
// passed as const. False means the frame was refused, dropped or not queued; a muted frame counts
// as handled.
bool RuxAppCapturerProcessAudioFrame_(RuxAudioCapturer*, const RuxMediaFrame* frame,
                                      void* sourceRecord)
{
    auto* s = static_cast<RuxAppCapturerAudioSource*>(sourceRecord);
    if (!s || !s->capturer || !frame)
        return false;
    RuxAppCapturer* c = s->capturer;
    if (c->audioState != 2 || c->audioSendState != 2)
        return false;
    RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(frame);
    int16_t* samples = pcm ? RuxPcmFrameGetSamples(pcm) : nullptr;
    if (!samples)
        return false;
    // Counts the samples of all channels together, so 40 ms of stereo at 48000 Hz is 3840. That is
    // why channels enters the block count here and the division in the DTMF call.
    const uint32_t n = RuxPcmFrameGetNumSamples(pcm);
    const uint32_t channels = std::max(1u, RuxPcmFrameGetNumChannels(pcm));
    const uint32_t rate = RuxPcmFrameGetSampleRate(pcm);
    int32_t volume = -96;
    RuxAudioAES* aes = c->echoSuppressor;
    const bool aesOn = aes && RuxAudioAesIsAesOn(aes);
    // All ones is the answer when there is no voice detector: each block then counts as speech,
    // voiced and active.
    int32_t speech[RUX_AUDIO_VAD_FLAG_CAPACITY] = {1, 1, 1, 1, 1, 1, 1, 1};
    int32_t voiced[RUX_AUDIO_VAD_FLAG_CAPACITY] = {1, 1, 1, 1, 1, 1, 1, 1};
    int32_t activity[RUX_AUDIO_VAD_FLAG_CAPACITY] = {1, 1, 1, 1, 1, 1, 1, 1};
    // 640 mono samples at 16000 Hz give 640 * 100 / 16000 = 4 blocks. Rate 0 gives no blocks
    // instead of a division by zero. With a detector its own count replaces this one.
    uint32_t blocks = std::min(kMaxMicBlocks, rate ? n * 100 / (rate * channels) : 0u);
    if (c->agc && c->agc->hold)
    {
        // Muted by the client core: the suppressor still learns the room, nothing goes out.
        if (aesOn && MicEchoSuppressorAtRate(aes, rate, n))
        {
            // The suppressor is told that no block is active. The volume stays at -96 in this
            // branch, so the level meter sinks while the hold lasts.
            int32_t none[RUX_AUDIO_VAD_FLAG_CAPACITY] = {};
            RuxAudioAESRunEchoSuppressor(aes, samples, speech, voiced, none, samples);
        }
        if (aesOn)
            memset(samples, 0, size_t(n) * sizeof *samples);
    }
    else
    {
        if (c->vad)
        {
            // The detector is fixed to one format, so it is rebuilt when the frame's rate or
            // channel count changes, with 10 ms blocks over all channels: 960 samples for stereo
            // at 48000 Hz.
            if (c->vadRate != rate || c->vadChannels != channels)
            {
                RuxAudioVadDestruct(c->vad);
                if (!RuxAudioVadConstruct(c->vad, rate, channels, rate * channels * 10 / 1000,
                                          c->allocator))
                {
                    // Without a detector the flags keep their ones and the frame goes on; later
                    // frames skip detection until a new chain is built.
                    RuxDelete(c->allocator, c->vad);
                    c->vad = nullptr;
                }
                c->vadRate = rate;
                c->vadChannels = channels;
            }
            if (c->vad)
            {
                int32_t level = -96, anySpeech = 0, anyVoiced = 0;
                // The cap keeps the copy loop inside the flag arrays whatever count the detector
                // returns.
                blocks = std::min(kMaxMicBlocks, RuxAudioVadProcess(c->vad, samples, n, &level,
                                                                    &anySpeech, &anyVoiced));
                for (uint32_t i = 0; i < blocks; ++i)
                {
                    speech[i] = c->vad->speechFlags[i];
                    voiced[i] = c->vad->voicedFlags[i];
                    activity[i] = c->vad->activityFlags[i];
                }
            }
        }
        if (aesOn)
        {
            int32_t speaker[16] = {};
            RuxAudioAesGetLatestSpeakerVadInfo(aes, speaker, 16);
            if (MicEchoSuppressorAtRate(aes, rate, n))
            {
                RuxAudioAESRunEchoSuppressor(aes, samples, speech, voiced, activity, samples);
                int32_t echo[16] = {};
                uint32_t echoCount = 0;
                RuxAudioAesGetSpeakerActivityFlags(aes, echo, &echoCount);
                bool echoOrSpeaker = false;
                // One flag of 1 among the speaker's recent decisions or the suppressor's own flags
                // is enough. Of the latter just the first echoCount entries are looked at.
                for (uint32_t i = 0; i < 16; ++i)
                    echoOrSpeaker |= speaker[i] == 1 || (i < echoCount && echo[i] == 1);
                if (echoOrSpeaker)
                {
                    // While the loudspeaker is heard, the detector's decisions may describe the
                    // far end and not the person speaking. The frame is marked as not speech, and
                    // the AGC and the attenuator get -1 for its blocks.
                    RuxMediaFrameSetSpeech(const_cast<RuxMediaFrame*>(frame), false);
                    for (uint32_t i = 0; i < blocks; ++i) voiced[i] = activity[i] = -1;
                }
            }
        }
        else if (c->noiseSuppressor && RuxAudioNoiseSuppressorIsEnabled(c->noiseSuppressor) &&
                 c->agc && RuxAudioOldAgcIsEnabled(c->agc))
        {
            // Reached only with echo suppression off, so a frame never passes both suppressors.
            // The call may clear c->noiseSuppressor, hence the new null test below.
            MicNoiseSuppressorAtRate(c, rate);
            if (c->noiseSuppressor && c->noiseSuppressor->sampleRate == rate &&
                c->noiseSuppressor->frameSize == rate * 40 / 1000 && MicNoiseSuppressorFits(c, n))
                RuxAudioNoiseSuppressorProcess(c->noiseSuppressor, samples, speech, samples);
        }
        if (c->agc && RuxAudioOldAgcIsEnabled(c->agc))
        {
            if (c->agcFrame != n || c->agcChannels != channels || c->agcRate != rate)
            {
                // On failure the recorded format stays as it was, so the next frame tries again.
                // The dropped frame does not reach the level meter either.
                if (!RuxAudioOldAgcInitialize(c->agc, rate, channels, n))
                    return false;  // the frame is dropped
                c->agcFrame = n;
                c->agcChannels = channels;
                c->agcRate = rate;
            }
            // Passes the flags after the echo check, so blocks with loudspeaker sound arrive here
            // as -1.
            RuxAudioOldAgcSetSpeechFlags(c->agc, voiced);
            RuxAudioOldAgcProcess(c->agc, samples);
        }
        Attenuate(c, samples, n, activity, blocks);
        // Measured after suppression, gain and attenuation and before the tones are mixed in, so a
        // DTMF tone moves neither the frame's volume nor the meter.
        volume = RuxVolumeAdjustGetVolume(samples, n, channels, true);
    }
    RuxMediaFrameSetVolume(const_cast<RuxMediaFrame*>(frame), volume);
    // The level meter: quick to rise, at most 1 dB per frame down.
    const int32_t level = c->micLevelDb;
    // From -20 with a volume of -96 the weighted mean is -156 / 4 = -39, but the fall is held to
    // -21. With a volume of -21 the mean of -20.25 rounds to -20 and the meter does not move.
    if (volume < level)
        c->micLevelDb = std::max(std::max(level - 1, -96), RoundedQuarter(3 * level + volume, 4));
    else
        c->micLevelDb = RoundedQuarter(level + 127 * volume, 128);
    {
        // Tones are started and stopped by other functions under this lock, so the generator
        // cannot change while its samples are fetched. A frame longer than the scratch buffer goes
        // out without the tone, because the buffer could not hold it.
        RuxMutexGuard lock(&c->dtmfLock);
        if (RuxDtmfGeneratorIsActive(&c->dtmf) && n <= RUX_APP_CAPTURER_DTMF_SCRATCH &&
            RuxDtmfGeneratorGetSamples(&c->dtmf, c->dtmfScratch, n / channels, rate, channels))
        {
            for (uint32_t i = 0; i < n; ++i)
                samples[i] =
                    int16_t(std::clamp(int32_t(samples[i]) + c->dtmfScratch[i], -32768, 32767));
        }
    }
    // Replaces just the volume carried by the frame; the level meter was already updated with the
    // measured one.
    if (c->forceCaptureEnergy)
        RuxMediaFrameSetVolume(const_cast<RuxMediaFrame*>(frame), -1);
    // Tested last so that the chain and the meter keep following the microphone during a mute.
    if (c->audioMuted)
        return true;
    return RuxAppSendAudioFrame(c, frame);
}

// Queues a copy of the frame, so the caller keeps its own and may destruct it right after the
// call. An event that was pushed belongs to the encode thread; one that was not is freed here.
bool RuxAppSendAudioFrame(RuxAppCapturer* c, const RuxMediaFrame* frame)
{
    if (!c || !frame)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Invalid paramters - no audio frame is send");
        return false;
    }
    // Held to the end, including the push and the wait, so RuxAudioEncodeThreadStop cannot free
    // the record while it is in use.
    RuxMutexGuard guard(&c->audioSendLock);
    RuxAppCapturerAudioEncodeThread* t = c->audioEncodeThread;
    if (!t)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Invalid paramters - no audio frame is send");
        return false;
    }
    auto* event = RuxNew<RuxAppCapturerAudioEvent>(c->allocator);
    if (!event)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxAllocatorAllocate() could not allocate event");
        return false;
    }
    event->type = 1;
    event->frameValid = RuxMediaFrameConstructCopy(&event->frame, frame) != nullptr;
    if (!event->frameValid)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxMediaFrameConstructCopy failed");
        FreeEvent(c->allocator, event);
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (RuxQueueTryPush(&t->queue, event))
            return true;
        // A stopped queue will not take the event later either, so there is no second attempt.
        if (RuxQueueIsStopped(&t->queue))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                         "RuxQueueTryPush() failed, queue stopped!");
            break;
        }
        if (attempt == 0)
        {
            // A source that delivers in large blocks hands the queue a burst of frames at once;
            // the encode thread takes them meanwhile.
            RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                         "RuxQueueTryPush() failed, queue probably full!");
            RuxThreadSleep(RuxTimeFromMilliseconds(10));
        }
        else
            RUX_LOG_LIMITED(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                            "RuxQueueTryPush() failed, queue probably full!");
    }
    FreeEvent(c->allocator, event);
    return false;
}

// Builds the record piece by piece, and each failure releases the pieces before it in reverse
// order. If a thread is already there the call succeeds and that thread keeps the source it was
// started with.
bool RuxAudioEncodeThreadStart(RuxAppCapturer* c, RuxLocalSource* localSource)
{
    if (!c || !localSource)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory, "Invalid paramater!");
        return false;
    }
    RuxMutexGuard guard(&c->audioSendLock);
    if (c->audioEncodeThread)
        return true;
    auto* t = RuxNew<RuxAppCapturerAudioEncodeThread>(c->allocator);
    if (!t)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxAllocatorAllocate() returned error!");
        return false;
    }
    t->allocator = c->allocator;
    if (!RuxStringConstructCStr(&t->name, "AudioEncoderThread", c->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxStringConstructFormatted() returned error!");
        RuxDelete(c->allocator, t);
        return false;
    }
    // The thread gets its own copy, so it holds no pointer into the capturer's source record.
    if (!RuxLocalSourceConstructCopy(&t->localSource, localSource))
    {
        RuxStringDestruct(&t->name);
        RuxDelete(c->allocator, t);
        return false;
    }
    if (!RuxThreadConstruct(&t->thread, RuxStringCStr(&t->name), RuxThreadGetPriorityMax(), 0,
                            AudioEncodeThreadMain, t))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxThreadConstruct() returned error!");
        RuxLocalSourceDestruct(&t->localSource);
        RuxStringDestruct(&t->name);
        RuxDelete(c->allocator, t);
        return false;
    }
    // The queue must exist before RuxThreadStart, because popping it is the first thing the thread
    // does.
    if (!RuxQueueConstruct(&t->queue, RUX_APP_CAPTURER_AUDIO_QUEUE, c->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxQueueConstruct() returned error");
        RuxThreadDestruct(&t->thread);
        RuxLocalSourceDestruct(&t->localSource);
        RuxStringDestruct(&t->name);
        RuxDelete(c->allocator, t);
        return false;
    }
    if (!RuxThreadStart(&t->thread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxThreadStart() returned error!");
        RuxQueueDestruct(&t->queue);
        RuxThreadDestruct(&t->thread);
        RuxLocalSourceDestruct(&t->localSource);
        RuxStringDestruct(&t->name);
        RuxDelete(c->allocator, t);
        return false;
    }
    // Published last, and under the lock, so RuxAppSendAudioFrame finds either no thread or one
    // that is complete and running.
    c->audioEncodeThread = t;
    return true;
}

// Does nothing without a thread, so it may be called twice. It waits for the thread to end and
// therefore must not be called on the encode thread itself.
void RuxAudioEncodeThreadStop(RuxAppCapturer* c)
{
    RuxAppCapturerAudioEncodeThread* t;
    {
        RuxMutexGuard guard(&c->audioSendLock);
        // Whoever takes the pointer here owns the record alone. The wait for the thread then
        // happens outside the lock, so a sender meanwhile finds null and returns instead of being
        // held up.
        t = c->audioEncodeThread;
        c->audioEncodeThread = nullptr;
    }
    if (!t)
        return;
    // The stop makes the thread empty the queue and return. Only after the join may the queue and
    // the local source be destructed, since the thread uses both until then.
    RuxQueueStop(&t->queue);
    RuxThreadJoin(&t->thread);
    RuxThreadDestruct(&t->thread);
    RuxQueueDestruct(&t->queue);
    RuxLocalSourceDestruct(&t->localSource);
    RuxStringDestruct(&t->name);
    RuxDelete(c->allocator, t);
}

// The output is set to 0 first, so after false it holds 0 and not an old value. A null output
// pointer is answered with false.
bool RuxAppGetMicrophoneMasterVolume(RuxAudioCapturer* microphone, uint32_t* volume)
{
    if (volume)
        *volume = 0;
    if (!microphone)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                     "Invalid audio capturer - cann't set master volume");
        return false;
    }
    uint32_t value = 0;
    if (!volume || !RuxAudioCapturerGetMasterVolume(microphone, &value))
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Attempt to read master volume failed for audio device(%s)",
                RuxAudioCapturerGetName(microphone));
        return false;
    }
    *volume = value;
    return true;
}

// True means that the device accepted the new volume. A missing volume control, a fixed one and a
// refused change all give false.
bool RuxAppSetMicrophoneMasterVolume(RuxAudioCapturer* microphone, uint32_t volume)
{
    if (!microphone)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                     "Invalid audio capturer - cann't set master volume");
        return false;
    }
    const char* name = RuxAudioCapturerGetName(microphone);
    bool has = false;
    if (!RuxAudioCapturerHasMasterVolume(microphone, &has) || !has)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "Master volume change is not supported");
        return false;
    }
    // A device that cannot tell (the query answers false) is tried: the PulseAudio back end has
    // a volume on every source but no such query.
    bool changeable = true;
    if (!RuxAudioCapturerIsMasterVolumeChangeable(microphone, &changeable))
        changeable = true;
    if (changeable)
    {
        if (RuxAudioCapturerSetMasterVolume(microphone, volume))
        {
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                    "Master volume changed for audio device(%s) to %d", name, int(volume));
            return true;
        }
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Attempt to change master volume failed for audio device(%s)", name);
    }
    else
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Master volume is not changable for audio device(%s)", name);
    // This reading only serves the log, to show whether the device was left at 0; the result is
    // false either way.
    uint32_t current = 0;
    if (!RuxAudioCapturerGetMasterVolume(microphone, &current))
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Reading Master volume is failed for audio device(%s)", name);
    else if (current == 0)
        RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                "Current master volume for audio device(%s) is 0", name);
    return false;
}

void RuxAppCapturerPlayDtmfTone(RuxAppCapturer* c, char key, uint32_t durationMs)
{
    RuxAppCapturerAudioSource* s = c->audioSource ? c->audioSource : c->externalAudio;
    // The tone takes its rate from the microphone's record or else the external source's, and
    // 32000 Hz when there is neither.
    const uint32_t rate = s ? s->sampleRate : 32000;
    RuxMutexGuard lock(&c->dtmfLock);
    RuxDtmfGeneratorPlayTone(&c->dtmf, key, durationMs, rate);
}

// Unlike RuxAppCapturerPlayDtmfTone this gives no duration; RuxAppCapturerStopDtmfTone is the call
// that ends it.
void RuxAppCapturerStartDtmfTone(RuxAppCapturer* c, char key)
{
    RuxMutexGuard lock(&c->dtmfLock);
    RuxDtmfGeneratorStartTone(&c->dtmf, key);
}

void RuxAppCapturerStopDtmfTone(RuxAppCapturer* c)
{
    RuxMutexGuard lock(&c->dtmfLock);
    RuxDtmfGeneratorStop(&c->dtmf);
}

// packetInterval is the number of samples per frame here, not milliseconds. Its limit is the size
// of the DTMF scratch buffer, so a tone can be mixed into every accepted frame length.
bool RuxAppCapturerStartExternalAudio(RuxAppCapturer* c, uint32_t sampleRate,
                                      uint32_t bitsPerSample, uint32_t packetInterval)
{
    // The capture time advances by packetInterval x 10^9 / sampleRate.
    if (!c || sampleRate == 0 || packetInterval == 0 ||
        packetInterval > RUX_APP_CAPTURER_DTMF_SCRATCH)
        return false;
    // The microphone is removed for good: stopping external audio later does not put it back.
    RuxAppCapturerSetMicrophone(c, nullptr, false);
    {
        RuxMutexGuard lock(&c->lock);
        // Refuses a second start while external audio is running, since the call above returns
        // early when no microphone is set and leaves it alone.
        if (c->audioState != 0 || c->externalAudio)
            return false;
        c->audioState = 1;
    }
    // The chain below wants milliseconds: 320 samples at 16000 Hz become 20, while 100 samples at
    // 48000 Hz come to 2 and are raised to 5.
    RuxAppCapturerAudioSource* s =
        NewAudioSource(c, "Application-External-Audio", sampleRate, bitsPerSample, packetInterval);
    // The packet interval of the chain is in ms; the AGC is off for external audio anyway.
    if (!s || !s->localSourceValid ||
        !BuildChain(c, sampleRate, std::max(5u, packetInterval * 1000 / sampleRate)))
    {
        FreeAudioSource(c, s);
        c->audioState = 0;
        return false;
    }
    // The application's samples go through without gain control or suppression. The voice detector
    // still runs, the level is still measured and tones are still mixed in.
    RuxAudioOldAgcDisable(c->agc);
    RuxAudioNoiseSuppressorDisable(c->noiseSuppressor);
    if (c->echoSuppressor)
        RuxAudioAesSetAesOff(c->echoSuppressor);
    c->externalAudioTime = 0;
    if (RuxLocalSourceAdd(&s->localSource) != 0 || !RuxAudioEncodeThreadStart(c, &s->localSource))
    {
        // If only the thread failed, the source is already added, and FreeAudioSource removes it
        // before destructing it.
        DropChain(c);
        FreeAudioSource(c, s);
        c->audioState = 0;
        return false;
    }
    // The record is set before the states become 2, so audio that counts as running can be found
    // and stopped by RuxAppCapturerStopExternalAudio.
    c->externalAudio = s;
    c->audioSendState = 2;
    c->audioState = 2;
    return true;
}

// samples must hold at least packetInterval mono values. The frame runs through the chain on the
// calling thread, and a full queue can hold that thread for about 10 ms.
bool RuxAppCapturerSendExternalAudioFrame(RuxAppCapturer* c, const int16_t* samples)
{
    RuxAppCapturerAudioSource* s = c ? c->externalAudio : nullptr;
    if (!s || !samples || c->audioState != 2)
        return false;
    RuxPcmFrame pcm;
    if (!RuxPcmFrameConstruct(&pcm, s->bitsPerSample, s->sampleRate, 1, c->allocator))
        return false;
    bool ok = false;
    if (RuxPcmFrameSetSamples(&pcm, s->packetInterval, samples))
    {
        RuxMediaFrame frame;
        if (RuxMediaFrameConstruct(&frame, &pcm, c->externalAudioTime, RuxTimeGetCurrentWallTime(),
                                   c->allocator))
        {
            // 320 samples at 16000 Hz advance the time by 20000000 ns. The product needs 64 bits,
            // as 320 * 10^9 does not fit in 32. The time moves on even if the chain then refuses
            // the frame, so a lost frame leaves a gap in the timeline and does not shift later
            // ones.
            c->externalAudioTime +=
                RuxTime(uint64_t(s->packetInterval) * 1000000000u / s->sampleRate);
            ok = RuxAppCapturerProcessAudioFrame_(nullptr, &frame, s);
            RuxMediaFrameDestruct(&frame);
        }
    }
    RuxPcmFrameDestruct(&pcm);
    return ok;
}

// Returns at once when no external audio is set, which lets the microphone functions call it as a
// precaution.
void RuxAppCapturerStopExternalAudio(RuxAppCapturer* c)
{
    RuxAppCapturerAudioSource* s = c->externalAudio;
    if (!s)
        return;
    // The encode thread is joined before the source is removed and freed, so no queued frame is
    // being sent while the source goes away.
    RuxAudioEncodeThreadStop(c);
    c->externalAudio = nullptr;
    FreeAudioSource(c, s);
    DropChain(c);
    c->audioSendState = 0;
    c->audioState = 0;
}
