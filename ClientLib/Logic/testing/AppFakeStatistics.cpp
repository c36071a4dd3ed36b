// Stand-in of the statistics' reads: see AppFakeStatistics.h.

#include "AppFakeStatistics.h"

#include <mutex>

namespace
{
// Guards the script. Each read locks separately, so a test may change the script between two reads
// of the same statistics round.
std::mutex g_lock;

// Callers must hold g_lock while they use the reference, since it points at the shared script
// itself.
AppFakeStatisticsScript& Script()
{
    static AppFakeStatisticsScript script;
    return script;
}

bool FakeHasLocalParticipant(AppLogic*)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Script().hasLocalParticipant;
}

bool FakeRemoteParticipants(AppLogic*, std::vector<AppLogicRemoteFigures>* out)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The list is emptied first, so a failed read does not leave the participants of an earlier
    // one behind.
    out->clear();
    if (!Script().participantsBuilt)
        return false;
    *out = Script().participants;
    return true;
}

bool FakeSenderFigures(AppLogic*, AppLogicSenderFigures* out)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Without sender figures the output is left as the caller had it; only the return value tells.
    if (Script().senderGiven)
        *out = Script().sender;
    return Script().senderGiven;
}

bool FakeVideoStatistics(AppLogic*, RuxAppCapturerVideoStatistics* out)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (Script().videoGiven)
        *out = Script().video;
    return Script().videoGiven;
}

uint32_t FakeAvailableSend(AppLogic*)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Script().availableSend;
}

uint32_t FakeAvailableReceive(AppLogic*)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Script().availableReceive;
}

uint32_t FakeSendBitRate(AppLogic*, uint32_t media)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The arrays have six slots, 0 to 5. A larger media number reads as 0 instead of running past
    // the end.
    return media < 6 ? Script().send[media] : 0;
}

uint32_t FakeReceiveBitRate(AppLogic*, uint32_t media)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return media < 6 ? Script().receive[media] : 0;
}

void FakeShaperStatistics(AppLogic*, uint32_t shaper, uint32_t queue, uint32_t out[3])
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The zeros are written before the check, so a shaper or queue outside the script still yields
    // defined figures.
    out[0] = out[1] = out[2] = 0;
    if ((shaper != 0 && shaper != 2) || (queue != 1 && queue != 2))
        return;
    // Shapers 0 and 2 map to rows 0 and 1, queues 1 and 2 to columns 0 and 1: shaper 2 with queue
    // 1 reads shaper[1][0].
    for (int i = 0; i < 3; ++i) out[i] = Script().shaper[shaper / 2][queue - 1][i];
}

// The sources are copied even when the result is false, so a script can list active sources while
// no speaker is given.
bool FakeActiveAudioSources(AppLogic*, std::vector<AppLogicActiveAudioSource>* out)
{
    std::lock_guard<std::mutex> guard(g_lock);
    *out = Script().audioSources;
    return Script().speakerGiven;
}

bool FakeShownParticipants(AppLogic*, std::vector<AppLogicRemoteFigures>* out)
{
    std::lock_guard<std::mutex> guard(g_lock);
    out->clear();
    if (!Script().shownBuilt)
        return false;
    *out = Script().shown;
    return true;
}

void FakeShareState(AppLogic*, bool* docked, bool* floating)
{
    std::lock_guard<std::mutex> guard(g_lock);
    *docked = Script().dockedShare;
    *floating = Script().floatingShare;
}

// The entries are matched to the table's fields by position, so they must stay in the order in
// which AppLogicStatisticsMedia declares them.
const AppLogicStatisticsMedia kFakeMedia = {
    FakeHasLocalParticipant, FakeRemoteParticipants, FakeSenderFigures,     FakeVideoStatistics,
    FakeAvailableSend,       FakeAvailableReceive,   FakeSendBitRate,       FakeReceiveBitRate,
    FakeShaperStatistics,    FakeActiveAudioSources, FakeShownParticipants, FakeShareState,
};
}  // namespace

// This definition is how the script reaches the statistics: whoever asks for the default reads
// gets the fakes. The table has static storage, so the pointer stays valid and is not to be freed.
const AppLogicStatisticsMedia* AppLogicDefaultStatisticsMedia(void)
{
    return &kFakeMedia;
}

// The whole script is replaced under one lock, so a single read cannot see a half-changed one. To
// alter one figure, take a copy with AppFakeStatisticsGet, change it and set it again.
void AppFakeStatisticsSet(const AppFakeStatisticsScript& script)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Script() = script;
}

AppFakeStatisticsScript AppFakeStatisticsGet()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Script();
}

void AppFakeStatisticsReset()
{
    // AppFakeStatisticsSet takes the lock, so it must not be held here.
    AppFakeStatisticsSet(AppFakeStatisticsScript{});
}
