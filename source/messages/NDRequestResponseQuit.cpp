/*
 * Creates a message that starts as a user quit outside a call.
 */
#include "NDRequestResponseQuit.h"

NDRequestResponseQuit::NDRequestResponseQuit() : NDRequestResponse(ND_REQUEST_TYPE_QUIT) {}
