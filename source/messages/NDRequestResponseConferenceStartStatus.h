#pragma once
// The mute states reported while a conference was still forming, one per device type of the
// set-volume-or-mute message (3 speaker, 4 microphone, 5 camera, 6 microphone muted by the server,
// 7 camera muted by the server). The bridge keeps one as its early-mute store; the call window
// sends a fresh one when the conference becomes active, and the bridge then replays the store.

#include "NDRequestResponse.h"

class NDRequestResponseConferenceStartStatus : public NDRequestResponse
{
public:
    NDRequestResponseConferenceStartStatus();

    // Types 3 to 7; any other type changes nothing.
    void SetMuted(int deviceType, bool muted);

    bool IsMutedKind3() const { return mutedKind3; }
    bool IsMutedKind4() const { return mutedKind4; }
    bool IsMutedKind5() const { return mutedKind5; }
    bool IsMutedKind6() const { return mutedKind6; }
    bool IsMutedKind7() const { return mutedKind7; }
    void SetMutedKind3(bool value) { mutedKind3 = value; }
    void SetMutedKind4(bool value) { mutedKind4 = value; }
    void SetMutedKind5(bool value) { mutedKind5 = value; }
    void SetMutedKind6(bool value) { mutedKind6 = value; }
    void SetMutedKind7(bool value) { mutedKind7 = value; }

private:
    // In the order the bridge replays them.
    bool mutedKind4 = false;
    bool mutedKind3 = false;
    bool mutedKind5 = false;
    bool mutedKind6 = false;
    bool mutedKind7 = false;
};
