// The statistics' reads of the call's media: the SDK objects of the framework object (the unit
// tests' stand-in defines AppLogicDefaultStatisticsMedia in their program instead).

#include <string.h>

#include "AppLogicAppObj.h"
#include "AppLogicStatistics.h"
#include "RuxAppRenderer.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxClientMediaSession.h"
#include "RuxClientReceiver.h"
#include "RuxClientSender.h"
#include "RuxLocalParticipant.h"
#include "RuxLocalSource.h"
#include "RuxRemoteParticipant.h"
#include "RuxSource.h"
#include "RuxUri.h"

namespace
{
// Shared gate for the readers below: a missing framework object and a framework without a local
// participant both give null, so a caller has one test to make before it touches the SDK.
RuxLocalParticipant* LocalParticipant(AppLogic* logic)
{
    return logic->appFramework ? logic->appFramework->localParticipant : nullptr;
}

bool MediaHasLocalParticipant(AppLogic* logic)
{
    return LocalParticipant(logic) != nullptr;
}

// Returns an empty string for a null URI, for a string that can't be constructed and for a failed
// conversion alike, so a caller can't tell these cases apart.
std::string UriText(const RuxUri* uri, RuxAllocator* allocator)
{
    std::string text;
    if (!uri)
        return text;
    RuxString s;
    if (!RuxStringConstructDefault(&s, allocator))
        return text;
    // The text is copied into the std::string before the RuxString is destructed, because the
    // pointer from RuxStringCStr belongs to that string.
    if (RuxUriAsString(uri, &s))
        text = RuxStringCStr(&s);
    RuxStringDestruct(&s);
    return text;
}

// Adds the receive figures of one participant's sources to figures. A field with no matching
// source keeps the value it came in with, and hasVideoStatistics tells a video count of zero from
// no video reading at all.
void FillSourceFigures(RuxLocalParticipant* local, RuxRemoteParticipant* participant,
                       AppLogicRemoteFigures* figures, RuxAllocator* allocator)
{
    RuxVector_RuxRemoteSource sources;
    if (!RuxVector_RuxRemoteSourceConstructDefault(&sources, allocator))
        return;
    // A failed getter skips the loop but still reaches the destructor call below, since the vector
    // has been constructed by then.
    if (RuxRemoteParticipantGetRemoteSources(participant, &sources))
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&sources); ++i)
        {
            const RuxRemoteSource* source = RuxVector_RuxRemoteSourceAtConst(&sources, i);
            RuxClientReceiverStatistics s{};
            // Without a local participant, or when this source has no statistics, the source is
            // passed over and the next one is tried.
            if (!local || !RuxLocalParticipantGetRemoteSourceStatistics(local, source, &s))
                continue;
            const RuxSourceType type = RuxRemoteSourceGetType(source);
            if (type == RUX_SOURCETYPE_VIDEO)
            {
                // The figures are assigned, not summed: with two video sources the later one in
                // the list replaces the earlier one's numbers. Audio bytes behave the same way.
                figures->hasVideoStatistics = true;
                figures->videoBytes = s.bytesReceived;
                figures->firs = static_cast<uint32_t>(s.firRequests);
                figures->nacks = static_cast<uint32_t>(s.nackRequests);
                figures->receivedFps = static_cast<uint32_t>(s.receivedFrameRate);
                figures->decodedFps = static_cast<uint32_t>(s.decodedFrameRate);
                figures->displayedFps = static_cast<uint32_t>(s.displayedFrameRate);
                figures->displayedWidth = static_cast<uint32_t>(s.width);
                figures->displayedHeight = static_cast<uint32_t>(s.height);
            }
            else if (type == RUX_SOURCETYPE_AUDIO)
                figures->audioBytes = s.bytesReceived;
        }
    RuxVector_RuxRemoteSourceDestruct(&sources);
}

// A participant list of the renderer (its getter empties the vector first) as URIs and names,
// with each one's receive figures when asked.
using MediaParticipantList = void (*)(RuxAppRenderer*, RuxVector_RuxRemoteParticipant*);
// Common body of the remote and shown participant readers, which differ in the getter they pass
// and in figuresToo. True with an empty out means the list was read and nobody is in it; false
// means there was no renderer or no vector to read with.
bool MediaParticipants(AppLogic* logic, MediaParticipantList list, bool figuresToo,
                       std::vector<AppLogicRemoteFigures>* out)
{
    out->clear();
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appRenderer)
        return false;
    RuxVector_RuxRemoteParticipant participants;
    if (!RuxVector_RuxRemoteParticipantConstructDefault(&participants, logic->allocator))
        return false;
    list(app->appRenderer, &participants);
    for (size_t i = 0; i < RuxVector_RuxRemoteParticipantSize(&participants); ++i)
    {
        RuxRemoteParticipant* participant = RuxVector_RuxRemoteParticipantAt(&participants, i);
        AppLogicRemoteFigures figures;
        figures.uri = UriText(RuxRemoteParticipantGetUri(participant), logic->allocator);
        const char* name = RuxRemoteParticipantGetName(participant);
        // A std::string must not be built from a null pointer, so a participant without a name
        // gets an empty one.
        figures.name = name ? name : "";
        if (figuresToo)
            FillSourceFigures(app->localParticipant, participant, &figures, logic->allocator);
        out->push_back(figures);
    }
    RuxVector_RuxRemoteParticipantDestruct(&participants);
    return true;
}

bool MediaRemoteParticipants(AppLogic* logic, std::vector<AppLogicRemoteFigures>* out)
{
    return MediaParticipants(logic, RuxAppRendererGetRemoteParticipants, true, out);
}

// Reports the video sources that the local participant sends. When it returns false, out has not
// been written, so the caller must not take its contents for a reading. With several readable
// video sources the last one wins.
bool MediaSenderFigures(AppLogic* logic, AppLogicSenderFigures* out)
{
    RuxLocalParticipant* local = LocalParticipant(logic);
    if (!local)
        return false;
    RuxVector_RuxLocalSource sources;
    if (!RuxVector_RuxLocalSourceConstructDefault(&sources, logic->allocator))
        return false;
    RuxLocalParticipantGetLocalSources(local, &sources);
    bool found = false;
    for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&sources); ++i)
    {
        const RuxLocalSource* source = RuxVector_RuxLocalSourceAtConst(&sources, i);
        RuxClientSenderStatistics s;
        // Constructed anew for each source, so no count from the previous one can carry over.
        RuxClientSenderStatisticsConstruct(&s);
        if (RuxLocalSourceGetType(source) == RUX_SOURCETYPE_VIDEO &&
            RuxLocalSourceGetStatistics(source, &s))
        {
            found = true;
            out->firs = s.firCount;
            out->nacks = s.nackCount;
            // Zero stands for "no round trip known": a negative, zero or infinite time becomes 0,
            // while 45 ms is passed on as 45000000. The sign test comes before the cast because a
            // negative time would turn into a huge unsigned number.
            out->rttNanoseconds = s.roundTripTime > 0 && s.roundTripTime != RUX_TIME_INFINITE
                                      ? static_cast<uint64_t>(s.roundTripTime)
                                      : 0;
        }
    }
    RuxVector_RuxLocalSourceDestruct(&sources);
    return found;
}

bool MediaVideoStatistics(AppLogic* logic, RuxAppCapturerVideoStatistics* out)
{
    RuxAppObj* app = logic->appFramework;
    // The && chain stops at the first missing object, so out is handed to the capturer only when
    // there is one.
    return app && app->appCapturer && RuxAppCapturerGetVideoStatistics(app->appCapturer, out);
}

// Zero is also the answer without a local participant; MediaHasLocalParticipant tells the two
// apart. The receive and bit rate readers below follow the same rule.
uint32_t MediaAvailableSend(AppLogic* logic)
{
    RuxLocalParticipant* local = LocalParticipant(logic);
    return local ? RuxLocalParticipantGetAvailableSendBandwidth(local) : 0;
}

uint32_t MediaAvailableReceive(AppLogic* logic)
{
    RuxLocalParticipant* local = LocalParticipant(logic);
    return local ? RuxLocalParticipantGetAvailableReceiveBandwidth(local) : 0;
}

uint32_t MediaSendBitRate(AppLogic* logic, uint32_t media)
{
    RuxLocalParticipant* local = LocalParticipant(logic);
    return local ? RuxLocalParticipantGetSendBitRate(local, media) : 0;
}

uint32_t MediaReceiveBitRate(AppLogic* logic, uint32_t media)
{
    RuxLocalParticipant* local = LocalParticipant(logic);
    return local ? RuxLocalParticipantGetReceiveBitRate(local, media) : 0;
}

void MediaShaperStatistics(AppLogic* logic, uint32_t shaper, uint32_t queue, uint32_t out[3])
{
    // Cleared before the participant test, so a caller without a call reads three zeros and not
    // its own old values.
    out[0] = out[1] = out[2] = 0;
    RuxLocalParticipant* local = LocalParticipant(logic);
    if (!local)
        return;
    // The call needs a place for a fourth output, which this table's interface has no slot for, so
    // it is dropped.
    int32_t further = 0;
    RuxLocalParticipantGetShaperStatistics(local, shaper, queue, 1, 2, &out[0], &out[1], &out[2],
                                           &further);
}

bool MediaActiveAudioSources(AppLogic* logic, std::vector<AppLogicActiveAudioSource>* out)
{
    out->clear();
    RuxAppObj* app = logic->appFramework;
    // The speaker is looked up through the renderer on every read and not kept, so a speaker
    // changed between two reads is followed.
    RuxAudioPlaybackDevice* speaker =
        app && app->appRenderer ? RuxAppRendererGetSpeakers(app->appRenderer) : nullptr;
    if (!speaker)
        return false;
    RuxVector_RuxAudioBufferDebugInfo records;
    if (!RuxVector_RuxAudioBufferDebugInfoConstructDefault(&records, logic->allocator))
        return false;
    const bool read = RuxAudioPlaybackDeviceGetDebugInfo(speaker, &records);
    // read is part of the loop condition so that a failed read adds nothing yet still passes the
    // destructor call. False with an empty out is a failure; true with an empty out means there
    // were no records.
    for (size_t i = 0; read && i < RuxVector_RuxAudioBufferDebugInfoSize(&records); ++i)
    {
        const RuxAudioBufferDebugInfo* record =
            RuxVector_RuxAudioBufferDebugInfoAtConst(&records, i);
        // The record's value is its buffered duration (ns).
        out->push_back({RuxStringCStr(&record->name), record->buffered});
    }
    RuxVector_RuxAudioBufferDebugInfoDestruct(&records);
    return read;
}

// Passes false for figuresToo: these entries carry the URI and name, and their receive figures
// stay at the struct's defaults.
bool MediaShownParticipants(AppLogic* logic, std::vector<AppLogicRemoteFigures>* out)
{
    return MediaParticipants(logic, RuxAppRendererGetSelectedParticipants, false, out);
}

void MediaShareState(AppLogic* logic, bool* docked, bool* floating)
{
    RuxAppObj* app = logic->appFramework;
    *docked = app && app->appRenderer && RuxAppRendererHasDockedShare(app->appRenderer);
    *floating = app && app->appRenderer && RuxAppRendererIsShareFloating(app->appRenderer);
}

// The entries are positional and must follow the member order of AppLogicStatisticsMedia. Several
// neighbours share a signature, such as the send and receive bandwidth or bit rate readers, so
// swapping them would compile and report the wrong direction.
const AppLogicStatisticsMedia kDefaultMedia = {
    MediaHasLocalParticipant, MediaRemoteParticipants, MediaSenderFigures,     MediaVideoStatistics,
    MediaAvailableSend,       MediaAvailableReceive,   MediaSendBitRate,       MediaReceiveBitRate,
    MediaShaperStatistics,    MediaActiveAudioSources, MediaShownParticipants, MediaShareState,
};

}  // namespace

// The table has static storage, so the pointer stays valid while the program runs and the caller
// must not free it.
const AppLogicStatisticsMedia* AppLogicDefaultStatisticsMedia(void)
{
    return &kDefaultMedia;
}
