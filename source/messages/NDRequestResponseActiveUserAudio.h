#pragma once
// The participants speaking now, as the client reports them (at most three), in its order.

#include <QList>
#include <QString>

#include "NDRequestResponse.h"

struct NDActiveUserAudioEntry
{
    QString displayName;
    // Milliseconds, as the client reports them for that speaker.
    int activityTime = 0;
};

class NDRequestResponseActiveUserAudio : public NDRequestResponse
{
public:
    NDRequestResponseActiveUserAudio();

    // Appends the speaker unless its activity time is 0 (the client's unused record).
    void AddActiveUser(const QString& displayName, int activityTime);
    // Null outside 0 to count - 1.
    const NDActiveUserAudioEntry* GetActiveUserAt(int index) const;
    int GetActiveUserCount() const { return static_cast<int>(activeUsers.size()); }

private:
    QList<NDActiveUserAudioEntry> activeUsers;
};
