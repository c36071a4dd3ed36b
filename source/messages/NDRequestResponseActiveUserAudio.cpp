/*
 * Keeps one report's speakers in the order added, dropping zero-time records on entry so that
 * indexes stay gapless.
 */
#include "NDRequestResponseActiveUserAudio.h"

NDRequestResponseActiveUserAudio::NDRequestResponseActiveUserAudio()
    : NDRequestResponse(ND_REQUEST_TYPE_ACTIVE_USER_AUDIO)
{
}

void NDRequestResponseActiveUserAudio::AddActiveUser(const QString& displayName, int activityTime)
{
    if (activityTime == 0)
        return;
    activeUsers.append({displayName, activityTime});
}

const NDActiveUserAudioEntry* NDRequestResponseActiveUserAudio::GetActiveUserAt(int index) const
{
    if (index < 0 || index >= activeUsers.size())
        return nullptr;
    // Points into the list, so a later AddActiveUser may leave it dangling.
    return &activeUsers[index];
}
