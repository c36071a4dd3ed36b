// The media-watch and send in-events. This client delivers no raw frames of watched sources, of
// the self view or of acquired audio, and takes none from the desktop program: each in-event is
// answered with one error line under its handler's name. What stays of the feature is the
// watched-source list (always empty) and the watch format, which the call's end resets.

#include <string.h>

#include "AppLogicInternal.h"
#include "AppLogicTones.h"
#include "RuxRemoteParticipant.h"
#include "RuxString.h"
#include "RuxUri.h"

#define APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(name)                                \
    void name(AppLogic*)                                                         \
    {                                                                            \
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Unsupported function"); \
    }

APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiStartWatch)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiStopWatch)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiSetDynamicWatch)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiStartWatchSelfView)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiStopWatchSelfView)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiSetVisible)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiSendVideoStart)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiSendVideoStop)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiSendVideoFrame)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiSendAudioStart)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiSendAudioStop)
APP_LOGIC_UNSUPPORTED_WATCH_HANDLER(OnGuiSendAudioFrame)

#undef APP_LOGIC_UNSUPPORTED_WATCH_HANDLER

bool LogicFindWatchedSource(AppLogic* logic, const char* participantUri, WatchedSourceEntry* out)
{
    if (!participantUri)
        return false;
    RuxMutexGuard guard(&logic->sourceWatchDataMutex);
    uint32_t count = logic->watchedSourceCount;
    if (count > APP_LOGIC_WATCHED_SOURCE_COUNT)
        count = APP_LOGIC_WATCHED_SOURCE_COUNT;
    for (uint32_t i = 0; i < count; ++i)
    {
        const WatchedSourceEntry& entry = logic->watchedSources[i];
        if (strncmp(entry.participantUri, participantUri, sizeof(entry.participantUri)) == 0)
        {
            if (out)
                *out = entry;
            return true;
        }
    }
    return false;
}

void AppLogicWatchRemoteSourceAdded(AppLogic* logic, RuxRemoteSource* source)
{
    const RuxRemoteParticipant* participant =
        source ? RuxRemoteSourceGetParticipant(source) : nullptr;
    const RuxUri* participantUri = participant ? RuxRemoteParticipantGetUri(participant) : nullptr;
    if (!participantUri)
        return;
    RuxString uri;
    if (!RuxStringConstructDefault(&uri, logic->allocator))
        return;
    WatchedSourceEntry entry;
    const bool watched = RuxUriAsString(participantUri, &uri) &&
                         LogicFindWatchedSource(logic, RuxStringCStr(&uri), &entry);
    if (watched)
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Remote Video source of %s being statically watched is added", RuxStringCStr(&uri));
    RuxStringDestruct(&uri);
    if (watched)
        AppLogicSendEventRestartStaticWatchSource(logic, &entry, sizeof(entry));
}
