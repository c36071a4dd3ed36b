/*
 * Constructs a message that sets nothing beyond its request type.
 */
#include "NDRequestResponseAudioDebug.h"

NDRequestResponseAudioDebug::NDRequestResponseAudioDebug()
    : NDRequestResponse(ND_REQUEST_TYPE_AUDIO_DEBUG)
{
}
