#pragma once
// The conference data module: replicates the conference's camera, recorder, participant and
// router tables between the conference server and the participants, as generic data
// "ConfData" (documents of RuxCsConfDataParser.h). This header is the module itself; the
// message layer is RuxCsConfDataMessage.h. Initialise the module (counted) before any other call.

#include <cstdint>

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
