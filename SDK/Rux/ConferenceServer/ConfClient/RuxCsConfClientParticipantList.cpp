// The conference client's participant list: kept apart from the client so that a holder of a list
// links only this.

#include "RuxCsConfClient.h"

RuxCsConfDataParticipantList* RuxCsConfClientParticipantListConstruct(
    RuxCsConfDataParticipantList* list, RuxAllocator* allocator)
{
    return RuxVectorConstructDefault(list, allocator);
}

void RuxCsConfClientParticipantListClear(RuxCsConfDataParticipantList* list)
{
    RuxVectorClear(list);
}

void RuxCsConfClientParticipantListDestruct(RuxCsConfDataParticipantList* list)
{
    RuxVectorDestruct(list);
}
