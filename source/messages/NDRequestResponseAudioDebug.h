#pragma once
// Opens the client library's audio debug window; no component sends it today, the bridge serves and
// deletes it.

#include "NDRequestResponse.h"

class NDRequestResponseAudioDebug : public NDRequestResponse
{
public:
    NDRequestResponseAudioDebug();
};
