#include "AppFakeConfClient.h"

#include "RuxCsConfClient.h"

AppFakeRecorder& AppFakeConfClient()
{
    static AppFakeRecorder recorder;
    return recorder;
}

RuxCsConfDataParticipantList* RuxCsConfClientParticipantListConstruct(
    RuxCsConfDataParticipantList* list, RuxAllocator* allocator)
{
    if (!AppFakeConfClient().Record("RuxCsConfClientParticipantListConstruct", list))
        return nullptr;
    return RuxVectorConstructDefault(list, allocator);
}

void RuxCsConfClientParticipantListClear(RuxCsConfDataParticipantList* list)
{
    AppFakeConfClient().Record("RuxCsConfClientParticipantListClear", list);
    RuxVectorClear(list);
}

void RuxCsConfClientParticipantListDestruct(RuxCsConfDataParticipantList* list)
{
    AppFakeConfClient().Record("RuxCsConfClientParticipantListDestruct", list);
    RuxVectorDestruct(list);
}
