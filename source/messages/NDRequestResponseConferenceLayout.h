#pragma once
// Sets or reads the video layout. Operation 0 preferred speaker, 1 grid, 2 (and any unknown
// value) the message's participant limit, 3 a limit of nine, 4 read the layout in force (the only
// one answered).

#include "NDRequestResponse.h"

// What the bridge sends the client library for a layout operation.
struct NDConferenceLayoutChoice
{
    int participantLimit;
    bool displayPreferred;
};

class NDRequestResponseConferenceLayout : public NDRequestResponse
{
public:
    NDRequestResponseConferenceLayout();
    // A fresh message with the other's operation, limit and display flag.
    explicit NDRequestResponseConferenceLayout(const NDRequestResponseConferenceLayout* other);

    int GetLayoutOperation() const { return layoutOperation; }
    void SetLayoutOperation(int value) { layoutOperation = value; }
    // -1 when the sender did not set one.
    int GetParticipantLimit() const { return participantLimit; }
    void SetParticipantLimit(int value) { participantLimit = value; }
    bool GetDisplayPreferred() const { return displayPreferred; }
    void SetDisplayPreferred(bool value) { displayPreferred = value; }

    // The limit and display flag for an operation other than 4, given the message's limit and the
    // layout read from the client just before.
    static NDConferenceLayoutChoice Choose(int operation, int messageLimit, int currentLimit,
                                           bool currentPreferred);

private:
    int layoutOperation = 0;
    int participantLimit = -1;
    bool displayPreferred = false;
};
