#pragma once
// The conference data module: replicates the conference's camera, recorder, participant and
// router tables between the conference server and the participants, as generic data
// "ConfData" (documents of RuxCsConfDataParser.h). This header is the module itself; the
// message layer is RuxCsConfDataMessage.h. Initialise the module (counted) before any other call.

#include <cstdint>

#include "RuxCsConfDataCameraData.h"
#include "RuxCsConfDataParticipantData.h"
#include "RuxCsConfDataRecorderData.h"
#include "RuxCsConfDataRouterData.h"
#include "RuxLog.h"
#include "RuxString.h"

bool RuxCsConfDataInitialize(void);
void RuxCsConfDataUninitialize(void);
RuxLogCategory RuxCsConfDataGetLogCategory(void);

// "1.0.1.0", the version every message built here carries; received versions are not checked.
const char* RuxCsConfDataGetVersionCStr(void);
const RuxString* RuxCsConfDataGetVersionString(void);
void RuxCsConfDataGetVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* patch,
                                    uint32_t* build);
// The conference messages' version parse (RuxCsConfMsgParseVersion).
bool RuxCsConfDataParseVersion(const RuxString* version, uint32_t* major, uint32_t* minor,
                               uint32_t* patch, uint32_t* build);
// True when the version parses and its major and minor numbers are 1 and 0.
bool RuxCsConfDataIsVersionCompatible(const RuxString* version);

// ---- The conference data object ----
// The four replicated tables, handed every conference event in the order cameras, recorders,
// routers, participants. A table that fails is logged and the next one still runs, so the
// operations answer false only for missing arguments. "changed" is set to false first and to true
// by any table that put its table into the result message. No lock: the owner serialises every
// call, reads of the tables included.
struct RuxCsConfData
{
    RuxCsConfDataCameraData cameras;
    RuxCsConfDataRecorderData recorders;
    RuxCsConfDataRouterTable routers;
    RuxCsConfDataParticipantData participants;
};

// The tables use the module's allocator (the default one). Null, nothing left built, on failure.
RuxCsConfData* RuxCsConfDataConstruct(RuxCsConfData* data);
// Empties and destroys the four tables.
void RuxCsConfDataDestruct(RuxCsConfData* data);
// Empties the four tables; reports nothing.
void RuxCsConfDataClear(RuxCsConfData* data);
// Each table's whole content as a Full table (for a newly joined endpoint).
bool RuxCsConfDataEndpointAdded(RuxCsConfData* data, RuxCsConfDataParserMessage* resultMessage);
// The router table ignores this event.
bool RuxCsConfDataEndpointLeft(RuxCsConfData* data, const RuxString* participantUri,
                               RuxCsConfDataParserMessage* resultMessage, bool* changed);
bool RuxCsConfDataCascadeAdded(RuxCsConfData* data, const RuxString* cascadeId,
                               RuxCsConfDataParserMessage* resultMessage);
bool RuxCsConfDataCascadeLeft(RuxCsConfData* data, const RuxString* focusId,
                              RuxCsConfDataParserMessage* resultMessage, bool* changed);
// focusId and cascadeId may be null (the router's own Notify).
bool RuxCsConfDataRecvdNotify(RuxCsConfData* data, const RuxCsConfDataParserMessage* message,
                              const RuxString* focusId, const RuxString* cascadeId,
                              RuxCsConfDataParserMessage* resultMessage, bool* changed);
// The router and participant tables ignore publications.
bool RuxCsConfDataRecvdPublish(RuxCsConfData* data, const RuxCsConfDataParserMessage* message,
                               const RuxString* publisherUri,
                               RuxCsConfDataParserMessage* resultMessage, bool* changed);
