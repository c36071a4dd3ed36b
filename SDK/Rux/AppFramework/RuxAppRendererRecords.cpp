// The renderer's records on the media client's handles: one per remote participant (its scene
// participant) and one audio player per remote audio source (its playback stream on the speaker),
// with the speaker's start and stop over the streams of all remote audio sources.

#include <new>
#include <string>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"
#include "RuxThread.h"

// Keeps reference-counted records on the media client's handles as user data. A record starts with
// one reference, normally the handle's own; other users take one through a Get call and give it
// back through a release call, and the last release frees the record. Participant records are
// guarded by participantDataLock; players, their streams and the stream count by speakerLock.
// Threads that hold these locks take them again, so they must be recursive. Starting the speaker
// gives the sources' players their streams; stopping it takes the players off the sources and can
// wait for those still held elsewhere.
struct RuxAppAudioPlayer
{
    uint32_t refs;  // under speakerLock
    // The player's own copy, destructed with the player, so it does not depend on the handle the
    // caller passed in.
    RuxRemoteSource source;
    RuxAudioPlaybackStream* stream;  // under speakerLock
    RuxLocalParticipant* localParticipant;
};

namespace
{
// The client's name serves unless participantNames has an entry for the participant's URI. Callers
// may hold speakerLock, so the order is speakerLock, then participantNamesLock; taking them the
// other way round could deadlock.
std::string DisplayName(RuxAppRenderer* r, RuxRemoteParticipant* participant)
{
    std::string name = RuxRemoteParticipantGetName(participant);
    RuxString uri;
    RuxStringConstructDefault(&uri, r->allocator);
    RuxUriAsString(RuxRemoteParticipantGetUri(participant), &uri);
    const std::string key = RuxStringCStr(&uri);
    RuxStringDestruct(&uri);
    RuxMutexGuard lock(&r->participantNamesLock);
    auto it = r->participantNames->find(key);
    if (it != r->participantNames->end())
        name = it->second;
    return name;
}

// speakerLock held; the player's last reference went.
void DestroyPlayer(RuxAppRenderer* r, RuxAppAudioPlayer* player, RuxAudioPlaybackDevice* speaker,
                   bool fromRemove)
{
    if (player->stream)
    {
        RuxAudioPlaybackStreamStop(player->stream);
        // The speaker passed in only decides the logging here; the stream is removed from its own
        // device even when this is null.
        if (!speaker)
            RUX_LOG_TEXT(fromRemove ? RUX_LOG_ERROR : RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                         fromRemove ? "Invalid playback device" : "AudioPlaybackDevice not valid");
        // The stream goes from the speaker it was added to, which a speaker change may have
        // replaced or cleared since; only the current speaker's streams are counted.
        RuxAudioPlaybackDevice* owner = RuxAudioPlaybackStreamGetDevice(player->stream);
        if (owner)
            RuxAudioPlaybackDeviceRemoveStream(owner, player->stream);
        // The test for a count above 0 keeps the unsigned value from wrapping after a restart or a
        // forced removal has set it to 0. When the last counted stream goes, the peak falls back
        // to -96.
        if (owner && owner == r->speaker.load() && r->numPlaybackStreams > 0 &&
            --r->numPlaybackStreams == 0)
            r->playbackPeak = -96;
    }
    else
    {
        // A player made while the user's mute held the speaker stopped has no stream yet.
        RUX_LOG_TEXT(fromRemove && !r->speakerMuted.load() ? RUX_LOG_ERROR : RUX_LOG_DEBUG,
                     g_ruxAppFrameworkLogCategory,
                     fromRemove ? "audioPlayer is invalid" : "AudioPlayer not valid");
    }
    player->stream = nullptr;
    RuxRemoteSourceDestruct(&player->source);
    RuxAllocatorDeallocate(r->allocator, player, sizeof(RuxAppAudioPlayer));
}

// speakerLock held. A stream for the player on the speaker, counted, named and started.
void AddStream(RuxAppRenderer* r, RuxAppAudioPlayer* player, RuxAudioPlaybackDevice* speaker,
               const char* name)
{
    // A restart of the running speaker (mode 1) finds its players with their streams: the old
    // stream goes first, or it stays on the device, unreferenced, until the process ends.
    if (player->stream)
    {
        // The old stream is not subtracted from numPlaybackStreams, because a speaker start sets
        // the count to 0 before it comes here: with two players it goes 2, 0, 1, 2.
        RuxAudioPlaybackStreamStop(player->stream);
        if (RuxAudioPlaybackDevice* owner = RuxAudioPlaybackStreamGetDevice(player->stream))
            RuxAudioPlaybackDeviceRemoveStream(owner, player->stream);
        player->stream = nullptr;
    }
    // The player goes along as the stream's user data, from which a forced removal finds the
    // players whose stream it must clear.
    player->stream = RuxAudioPlaybackDeviceAddStream(speaker, player);
    if (!player->stream)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxAudioPlaybackDeviceAddStream failed");
        // The player lives on without a stream: it is not counted, and playing on it or asking for
        // its delay returns false.
        return;
    }
    RuxAppRendererAddPlaybackStream(r);
    RuxAudioPlaybackStreamSetName(player->stream, name);
    RuxAudioPlaybackStreamStart(player->stream);
}

// Visits the audio sources of all remote participants, or nothing without a local participant. No
// renderer lock is taken here, so a visitor takes speakerLock itself. The pointers it gets lie in
// vectors that are destructed after the walk, so it must not keep them.
template <typename Visit>
void ForEachAudioSource(RuxAppRenderer* r, Visit visit)
{
    RuxLocalParticipant* lp = r->localParticipant.load();
    if (!lp)
        return;
    RuxVector_RuxRemoteParticipant participants;
    RuxVectorConstructDefault(&participants, r->allocator);
    RuxLocalParticipantGetRemoteParticipants(lp, &participants);
    for (size_t i = 0; i < RuxVectorSize(&participants); ++i)
    {
        RuxRemoteParticipant* participant = RuxVectorAt(&participants, i);
        RuxVector_RuxRemoteSource sources;
        RuxVectorConstructDefault(&sources, r->allocator);
        RuxRemoteParticipantGetRemoteSources(participant, &sources);
        for (size_t j = 0; j < RuxVectorSize(&sources); ++j)
        {
            RuxRemoteSource* source = RuxVectorAt(&sources, j);
            if (RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_AUDIO)
                visit(participant, source);
        }
        RuxVectorDestruct(&sources);
    }
    RuxVectorDestruct(&participants);
}
}  // namespace

// ---- Participant data ----
RuxAppParticipantData* CreateRuxAppParticipantData(RuxAppRenderer* r,
                                                   RuxRemoteParticipant* participant)
{
    // The caller stores the result as user data even when it is null, so the other functions here
    // take null user data as a participant without a record.
    if (!r || !participant)
        return nullptr;
    void* block = RuxAllocatorAllocate(r->allocator, sizeof(RuxAppParticipantData));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "RuxAllocatorAllocate failed");
        return nullptr;
    }
    auto* data = new (block) RuxAppParticipantData();
    const std::string name = DisplayName(r, participant);
    {
        RuxMutexGuard lock(&r->participantNamesLock);
        data->sceneParticipant =
            RuxConferenceSceneCreateParticipant(r->scene, name.c_str(), nullptr);
    }
    data->selectionPosition = 24;
    data->lastLoudestTime = 0;
    // While this is false, videoSource holds no handle and must not be destructed.
    data->hasVideoSource = false;
    data->lastLipSyncTime = RuxTimeGetCurrentMonotonicTime();
    // This reference is the participant's own; DestroyRuxAppParticipantData drops it.
    data->refs = 1;
    return data;
}

// Returns the record with one more reference, which the caller gives back with
// ReleaseRuxAppParticipantData. Lookup and increment share one lock, so a removal on another
// thread cannot free the record between them.
RuxAppParticipantData* GetRuxAppParticipantData(RuxAppRenderer* r,
                                                RuxRemoteParticipant* participant)
{
    RuxMutexGuard lock(&r->participantDataLock);
    auto* data = static_cast<RuxAppParticipantData*>(RuxRemoteParticipantGetUserData(participant));
    if (!data)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "RuxAppParticipantData is NULL");
        return nullptr;
    }
    data->refs += 1;
    return data;
}

// At zero the scene participant goes first, then the record. The record was built by placement
// new, so its destructor is called by hand before the block returns to the allocator.
void ReleaseRuxAppParticipantData(RuxAppRenderer* r, RuxAppParticipantData* data)
{
    if (!r || !data)
        return;
    RuxMutexGuard lock(&r->participantDataLock);
    if (--data->refs != 0)
        return;
    if (data->sceneParticipant)
        RuxConferenceSceneParticipantDestroy(data->sceneParticipant);
    data->~RuxAppParticipantData();
    RuxAllocatorDeallocate(r->allocator, data, sizeof(RuxAppParticipantData));
}

// Clears the user data before it drops the participant's reference, so later lookups find nothing,
// while holders of earlier references keep a valid record until they release it.
void DestroyRuxAppParticipantData(RuxAppRenderer* r, RuxRemoteParticipant* participant)
{
    RuxMutexGuard lock(&r->participantDataLock);
    auto* data = static_cast<RuxAppParticipantData*>(RuxRemoteParticipantGetUserData(participant));
    if (!data)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "RuxAppParticipantData is already NULL");
        return;
    }
    RuxRemoteParticipantSetUserData(participant, nullptr);
    ReleaseRuxAppParticipantData(r, data);
}

// The scene participant of a remote participant, for tests and the layout.
RuxConferenceSceneParticipant* RuxAppRendererGetSceneParticipant_(RuxAppRenderer* r,
                                                                  RuxRemoteParticipant* participant)
{
    // The pointer comes back without a reference, so it is good only as long as the participant's
    // record lives.
    RuxMutexGuard lock(&r->participantDataLock);
    auto* data = static_cast<RuxAppParticipantData*>(RuxRemoteParticipantGetUserData(participant));
    return data ? data->sceneParticipant : nullptr;
}

// ---- Audio players ----
RuxAppAudioPlayer* RuxAppAudioPlayerCreate(RuxAppRenderer* r, RuxRemoteSource* source,
                                           RuxLocalParticipant* lp)
{
    if (!r || !source || !lp)
        return nullptr;
    void* block = RuxAllocatorAllocate(r->allocator, sizeof(RuxAppAudioPlayer));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "RuxAppAudioPlayerCreate - RuxAllocatorAllocate failed");
        return nullptr;
    }
    // No lock is needed yet, since no other thread knows the player. Its one reference goes to
    // whoever receives it: the remote source as user data, or the caller of
    // RuxAppRendererCreateHeldPlayer_.
    auto* player = new (block) RuxAppAudioPlayer();
    player->refs = 1;
    RuxRemoteSourceConstructCopy(&player->source, source);
    player->stream = nullptr;
    player->localParticipant = lp;
    return player;
}

// The added reference keeps the player alive after the lock is let go;
// ReleaseAudioPlayerSourceData gives it back. Null means that the source has no player.
RuxAppAudioPlayer* RuxAppAudioPlayerGet(RuxAppRenderer* r, RuxRemoteSource* source)
{
    RuxMutexGuard lock(&r->speakerLock);
    auto* player = static_cast<RuxAppAudioPlayer*>(RuxRemoteSourceGetUserData(source));
    if (player)
        player->refs += 1;
    return player;
}

// If the source has already dropped its own reference, this release can be the last one, which
// removes the stream and lowers the count that a waiting speaker stop polls.
void ReleaseAudioPlayerSourceData(RuxAppRenderer* r, RuxAppAudioPlayer* player)
{
    if (!r || !player)
        return;
    RuxMutexGuard lock(&r->speakerLock);
    if (--player->refs == 0)
        DestroyPlayer(r, player, r->speaker.load(), false);
}

// The source must not have a player yet, since its user data is overwritten without a release; the
// speaker's start checks this with RuxAppAudioPlayerGet. The new player gets a stream only if
// there is a speaker in state 0.
void AddAudioPlayerToRemoteSource(RuxAppRenderer* r, RuxRemoteSource* source,
                                  RuxLocalParticipant* lp, RuxRemoteParticipant* participant)
{
    if (!r || !source || !lp || !participant)
        return;
    RuxAppAudioPlayer* player = RuxAppAudioPlayerCreate(r, source, lp);
    {
        RuxMutexGuard lock(&r->speakerLock);
        RuxAudioPlaybackDevice* speaker = r->speaker.load();
        if (player && speaker)
        {
            const int32_t state = RuxAudioPlaybackDeviceGetState(speaker);
            // A speaker the user muted is stopped on purpose; the unmute's start gives the
            // player its stream, so only a speaker stopped otherwise is a fault.
            if (state != 0)
                RUX_LOG(r->speakerMuted.load() ? RUX_LOG_DEBUG : RUX_LOG_ERROR,
                        g_ruxAppFrameworkLogCategory,
                        "State of audio playback device is not valid = %u", unsigned(state));
            else
                AddStream(r, player, speaker, DisplayName(r, participant).c_str());
        }
        else if (player)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                         "No audio playback device available");
        }
        // Stored even without a stream, so that the next speaker start finds the player and gives
        // it one. After a failed allocation this stores null, and the next start tries again.
        RuxRemoteSourceSetUserData(source, player);
    }
}

// Drops the source's reference. If someone else holds the player, it and its stream live on, still
// counted, until the last release. The user data is cleared under the lock that
// RuxAppAudioPlayerGet reads it under, so no new reference can be had from the source afterwards.
void RemoveAudioPlayerFromRemoteSource(RuxAppRenderer* r, RuxRemoteSource* source,
                                       RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard lock(&r->speakerLock);
    auto* player = static_cast<RuxAppAudioPlayer*>(RuxRemoteSourceGetUserData(source));
    if (!player)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "Audio playback userdata is not valid");
        return;
    }
    RuxRemoteSourceSetUserData(source, nullptr);
    if (--player->refs == 0)
        DestroyPlayer(r, player, speaker, true);
}

void RuxAppRendererAddPlaybackStream(RuxAppRenderer* r)
{
    RuxMutexGuard lock(&r->speakerLock);
    r->numPlaybackStreams += 1;
}

uint32_t RuxAppRendererGetNumPlaybackStreams(RuxAppRenderer* r)
{
    RuxMutexGuard lock(&r->speakerLock);
    return r->numPlaybackStreams;
}

// A player that a test or the received-media path holds, with a stream on the current speaker.
RuxAppAudioPlayer* RuxAppRendererCreateHeldPlayer_(RuxAppRenderer* r, RuxRemoteSource* source,
                                                   RuxLocalParticipant* lp, const char* name)
{
    // The reference goes to the caller and the source's user data is left alone, so a walk over
    // the sources does not find this player. The caller ends it with ReleaseAudioPlayerSourceData.
    RuxAppAudioPlayer* player = RuxAppAudioPlayerCreate(r, source, lp);
    if (!player)
        return nullptr;
    RuxMutexGuard lock(&r->speakerLock);
    if (RuxAudioPlaybackDevice* speaker = r->speaker.load())
        AddStream(r, player, speaker, name);
    return player;
}

bool RuxAppAudioPlayerPlay_(RuxAppRenderer* r, RuxAppAudioPlayer* player, RuxMediaFrame* frame)
{
    // Under the lock: a forced removal of the speaker's streams clears the player's stream first.
    RuxMutexGuard lock(&r->speakerLock);
    if (!player->stream)
        return false;
    RuxAudioPlaybackStreamPlayAudioFrame(player->stream, frame);
    return true;
}

// Leaves buffered untouched when it returns false, which it does for a player without a stream and
// for a stream that is not playing.
bool RuxAppAudioPlayerGetDelay_(RuxAppRenderer* r, RuxAppAudioPlayer* player, RuxTime* buffered)
{
    RuxMutexGuard lock(&r->speakerLock);
    if (!player->stream || !RuxAudioPlaybackStreamIsPlaying(player->stream))
        return false;
    *buffered = RuxAudioPlaybackStreamGetBufferedTime(player->stream);
    return true;
}

// ---- The speaker ----
bool RuxAppRendererStartAudioPlaybackDevice_(RuxAppRenderer* r, RuxAudioPlaybackDevice* speaker)
{
    {
        RuxMutexGuard lock(&r->speakerLock);
        // The walk below counts the streams afresh; without this, players that already have one
        // would be counted twice.
        r->numPlaybackStreams = 0;
    }
    if (RuxAudioAES* aes = r->echoSuppressor.load())
        RuxAudioAESReset(aes, 2);
    if (RuxAudioPlaybackDeviceGetState(speaker) == 0 && RuxAudioPlaybackDeviceIsStarted(speaker))
    {
        RuxAudioPlaybackDeviceStop(speaker);
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Stopped speaker %s that is running before started it",
                RuxAudioPlaybackDeviceGetName(speaker));
    }
    // Starts with the speaker's own format and with the renderer as user data, which the mixed
    // data callback reads. A failed start does not end the function: the sources still get their
    // players, and the result goes to the caller.
    const bool started =
        RuxAudioPlaybackDeviceStart(speaker, RuxAudioPlaybackDeviceGetSampleRate(speaker),
                                    RuxAudioPlaybackDeviceGetNumberOfChannels(speaker),
                                    RuxAudioPlaybackDeviceGetBitsPerSample(speaker), r);
    ForEachAudioSource(
        r,
        [&](RuxRemoteParticipant* participant, RuxRemoteSource* source)
        {
            // A source that has a player keeps it and gets a new stream; the reference taken here
            // holds the player meanwhile. Other sources get a new player, whose stream depends on
            // the speaker's state.
            if (RuxAppAudioPlayer* player = RuxAppAudioPlayerGet(r, source))
            {
                {
                    RuxMutexGuard lock(&r->speakerLock);
                    AddStream(r, player, speaker, DisplayName(r, participant).c_str());
                }
                ReleaseAudioPlayerSourceData(r, player);
            }
            else
            {
                AddAudioPlayerToRemoteSource(r, source, r->localParticipant.load(), participant);
            }
        });
    RuxAudioPlaybackDeviceSetMixedDataCallback(speaker, RuxAppRendererMixedDataCallback);
    return started;
}

void RuxAppRendererStopAudioPlaybackDevice_(RuxAppRenderer* r, RuxAudioPlaybackDevice* speaker,
                                            bool wait, bool keepRunning)
{
    // The callback takes the speaker's user data as this renderer. Once the renderer lets the
    // speaker go, the next one to start it (the ring after a call, a sound test) gives user data
    // of its own, and this renderer may be destroyed: a callback left behind would treat that
    // data as a renderer. The speaker's lock is held around each call, so none runs after this.
    RuxAudioPlaybackDeviceSetMixedDataCallback(speaker, nullptr);
    const uint32_t before = RuxAppRendererGetNumPlaybackStreams(r);
    if (!keepRunning)
        RuxAudioPlaybackDeviceStop(speaker);
    // Drops only the sources' references. Players held elsewhere keep their streams, so the count
    // may stay above zero.
    ForEachAudioSource(r, [&](RuxRemoteParticipant*, RuxRemoteSource* source)
                       { RemoveAudioPlayerFromRemoteSource(r, source, speaker); });
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Init streams = %u, final steams = %u ",
            before, RuxAppRendererGetNumPlaybackStreams(r));
    if (!wait)
        return;
    uint32_t polls = 0;
    uint32_t left = RuxAppRendererGetNumPlaybackStreams(r);
    // At most 200 sleeps of 1 ms. Holders on other threads need speakerLock to release their
    // players, so this function must not be called with it held, or the waiting would be in vain.
    while (left != 0 && polls < 200)
    {
        RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() + RuxTimeFromMilliseconds(1));
        polls += 1;
        left = RuxAppRendererGetNumPlaybackStreams(r);
    }
    if (left == 0)
    {
        // Reckoned from the number of sleeps, not measured: 3 polls are logged as 3000000 ns. The
        // limit of 200 gives 200000000, which fits 32 bits.
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "Time taken to free all audio playback streams = %u ns", polls * 1000000u);
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Max wait to free audio playback streams elapsed. Force removing %u streams", left);
    // Held over the clearing and the removal together, so that RuxAppAudioPlayerPlay_ sees either
    // a stream that still exists or none.
    RuxMutexGuard lock(&r->speakerLock);
    // Players still held elsewhere forget the streams about to go, so that their late release
    // destroys only the player.
    for (uint32_t i = 0; i < RuxAudioPlaybackDeviceGetNumStreams(speaker); ++i)
        if (RuxAudioPlaybackStream* stream = RuxAudioPlaybackDeviceGetStreamAt(speaker, i))
            if (auto* player =
                    static_cast<RuxAppAudioPlayer*>(RuxAudioPlaybackStreamGetUserData(stream)))
                player->stream = nullptr;
    RuxAudioPlaybackDeviceRemoveAllStreams(speaker);
    r->numPlaybackStreams = 0;
    r->playbackPeak = -96;
}

// ---- Participant events ----
namespace
{
RuxAppRenderer* RendererOf(RuxLocalParticipant* lp)
{
    return static_cast<RuxAppRenderer*>(RuxLocalParticipantGetRendererData(lp));
}

// The record is stored before the application's callback runs, so the callback can already look up
// the scene participant.
void OnParticipantAdded(RuxLocalParticipant* lp, RuxRemoteParticipant* participant, void*)
{
    RuxAppRenderer* r = RendererOf(lp);
    if (!r)
        return;
    RuxRemoteParticipantSetUserData(participant, CreateRuxAppParticipantData(r, participant));
    if (RuxAppRendererParticipantCallback callback = r->onParticipantAdded.load())
        callback(r, participant, r->userData);
    RuxAppRendererReportDecodeLimit(r);
}

// The callback runs first, while the record is still there. Without other holders the count then
// goes from 1 to 2 with the Get, back to 1 with the release, and to 0 with the destroy call, which
// frees the record.
void OnParticipantRemoved(RuxLocalParticipant* lp, RuxRemoteParticipant* participant, void*)
{
    RuxAppRenderer* r = RendererOf(lp);
    if (!r)
        return;
    if (RuxAppRendererParticipantCallback callback = r->onParticipantRemoved.load())
        callback(r, participant, r->userData);
    if (RuxAppParticipantData* data = GetRuxAppParticipantData(r, participant))
    {
        if (data->hasVideoSource)
        {
            RuxRemoteSourceDestruct(&data->videoSource);
            data->hasVideoSource = false;
        }
        ReleaseRuxAppParticipantData(r, data);
    }
    DestroyRuxAppParticipantData(r, participant);
    RuxAppRendererReportDecodeLimit(r);
}

// What a participant change would carry is not known yet.
void OnParticipantChanged(RuxLocalParticipant*, RuxRemoteParticipant*, void*) {}
}  // namespace

// The renderer pointer goes in before the callbacks, since the handlers look it up through
// RendererOf and drop an event that finds none.
void RuxAppRendererHookUpLocalParticipant_(RuxAppRenderer* r, RuxLocalParticipant* lp)
{
    RuxLocalParticipantSetRendererData(lp, r);
    RuxAppRendererHookUpReceivedMedia_(r, lp);
    RuxLocalParticipantSetParticipantAddedCallback(lp, OnParticipantAdded);
    RuxLocalParticipantSetParticipantRemovedCallback(lp, OnParticipantRemoved);
    RuxLocalParticipantSetParticipantUpdatedCallback(lp, OnParticipantChanged);
    RuxLocalParticipantSetSelectionChangedCallback(lp, RuxAppRendererOnSelectionChange_);
    RuxAppRendererHookUpSources_(lp);
    RuxLocalParticipantEnableAbaReceive(lp);
    RuxLocalParticipantSetSelfViewLoopbackPolicy(lp, 2);
}
