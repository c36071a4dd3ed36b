/*
 * Stores the kind given at construction, which SetMessage can still change.
 */
#include "NDRequestResponsePluginMessage.h"

NDRequestResponsePluginMessage::NDRequestResponsePluginMessage(int kind)
    : NDRequestResponse(ND_REQUEST_TYPE_PLUGIN_MESSAGE), kind(kind)
{
}
