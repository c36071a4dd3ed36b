#pragma once
// Out-event payloads of the client core that the desktop program reads, one definition for both
// sides. Laid out with natural alignment; the asserts pin the sizes the interface gives.

#include <stdint.h>

// NABRO_CLIENT_OUT_EVENT_SIGN_IN (300): a completed sign-in.
struct NabroClientOutEventSignIn
{
    uint32_t signedIn;  // always 1
    uint8_t guest;      // a guest session
    uint8_t showDialPad;
    uint8_t showStartMeeting;  // the desktop program's show-login option
    uint32_t kind;  // the sign-in's road: 1 again with the stored parameters, 2 portal, 3 client
    uint8_t secured;
};

// NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED (2802): the presenter's identifier,
// NUL-terminated, empty for none.
struct NabroClientOutEventLectureModePresenter
{
    char presenter[257];
};

static_assert(sizeof(NabroClientOutEventSignIn) == 16);
static_assert(sizeof(NabroClientOutEventLectureModePresenter) == 257);
