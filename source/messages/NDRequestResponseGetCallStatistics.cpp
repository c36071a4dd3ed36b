#include "NDRequestResponseGetCallStatistics.h"

NDRequestResponseGetCallStatistics::NDRequestResponseGetCallStatistics(int operation)
    : NDRequestResponse(ND_REQUEST_TYPE_GET_CALL_STATISTICS), operation(operation)
{
}

void NDRequestResponseGetCallStatistics::AddParticipantStatistics(
    NDParticipantStatistics* statistics)
{
    if (statistics)
        participants.append(QSharedPointer<NDParticipantStatistics>(statistics));
}

QSharedPointer<NDParticipantStatistics>
NDRequestResponseGetCallStatistics::GetParticipantStatistics(int index) const
{
    if (index < 0 || index >= participants.size())
        return {};
    return participants[index];
}
