#pragma once
// The client library module: the media session with its receivers and senders and the codec
// plug-in interface. RuxClientInitialize switches on, in this order, the Utils, Os, Transport,
// RTP, Signaling, rate-shaper, media-payload, packet-cache and audio-common modules and then
// registers the client's six log categories; it is reference counted like every SDK module (only
// the first call runs the table, only the last RuxClientUninitialize undoes it, backwards).
// Initialisation runs on one thread at a time.
//
// A category is registered only while its handle is still -1, so the six are registered once per
// process and stay registered; a category that cannot be registered keeps -1.

#include "RuxLog.h"
#include "RuxTypes.h"

bool RuxClientInitialize(void);
void RuxClientUninitialize(void);
// The table's last step (it has no uninitialiser); always true.
bool RuxClientRegisterLogCategories(void);

RuxLogCategory RuxClientGetLogCategory(void);              // "RuxClient"
RuxLogCategory RuxClientSenderGetLogCategory(void);        // "RuxClientSender"
RuxLogCategory RuxClientReceiverGetLogCategory(void);      // "RuxClientReceiver"
RuxLogCategory RuxClientBwGetLogCategory(void);            // "RuxClientBw"
RuxLogCategory RuxClientBitRateGetLogCategory(void);       // "RuxClientBitRate"
RuxLogCategory RuxClientBitRateDebugGetLogCategory(void);  // "RuxClientBitRateDebug"
