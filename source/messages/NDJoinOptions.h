#pragma once
// What a call or room join asks for besides its target: the screen shared at once, and which
// devices start muted. Each join request carries one and keeps it in its copies.

class NDJoinOptions
{
public:
    bool GetInstantShare() const { return instantShare; }
    void SetInstantShare(bool value) { instantShare = value; }
    bool GetMuteCamera() const { return muteCamera; }
    void SetMuteCamera(bool value) { muteCamera = value; }
    bool GetMuteMicrophone() const { return muteMicrophone; }
    void SetMuteMicrophone(bool value) { muteMicrophone = value; }
    bool GetMuteSpeaker() const { return muteSpeaker; }
    void SetMuteSpeaker(bool value) { muteSpeaker = value; }

private:
    bool instantShare = false;
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
};
