#pragma once
// Request records that the desktop program fills and the client core reads, one definition for
// both sides. Laid out with natural alignment; the asserts pin the sizes the requests check.

#include <stdint.h>

// NABRO_CLIENT_REQUEST_SET_LABEL (100600): the label's number (only 0, the self view's, is
// known), then its text: at most 32 bytes, NUL-terminated, the rest zero.
struct NabroClientRequestSetLabel
{
    uint32_t labelId;
    char text[36];
};

static_assert(sizeof(NabroClientRequestSetLabel) == 40);
