#pragma once
// The orderly quit: the controller sends type 0, the bridge answers with type 2 once the
// shutdown may go on.

#include "NDRequestResponse.h"

namespace NDRequestResponseQuitDefs
{
enum QuitType
{
    UserQuit = 0,
    // The sender wants no further events; only logged by the bridge.
    IDontWantAnyEvents = 1,
    ShutdownMayProceed = 2,
};
}  // namespace NDRequestResponseQuitDefs

class NDRequestResponseQuit : public NDRequestResponse
{
public:
    NDRequestResponseQuit();

    int GetQuitType() const { return quitType; }
    void SetQuitType(int value) { quitType = value; }
    // A call was in progress when the user quit.
    bool IsInCall() const { return inCall; }
    void SetInCall(bool value) { inCall = value; }

private:
    int quitType = NDRequestResponseQuitDefs::UserQuit;
    bool inCall = false;
};
