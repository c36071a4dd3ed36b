#pragma once
// The signaling model module (connections, media, sources and the other values of this folder).
// It has no log category of its own; initialising it switches on the modules its values use:
// Utils, Os and Xml, in that order. Reference counted like every SDK module: only the first
// initialisation runs the table and only the last uninitialisation undoes it, backwards.
// Initialisation runs on one thread at a time.

#include "RuxTypes.h"

bool RuxSignalingInitialize(void);
void RuxSignalingUninitialize(void);
// How many initialisations are outstanding (0 when the module is off).
int32_t RuxSignalingGetInitializeCount(void);
