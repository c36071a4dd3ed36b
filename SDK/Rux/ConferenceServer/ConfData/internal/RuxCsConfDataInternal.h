#pragma once
// Internal entries of the conference data module, for its tests.

#include "RuxAllocator.h"
#include "RuxCsConfDataMessage.h"
#include "RuxLog.h"

int32_t RuxCsConfDataGetInitCount_(void);
// The allocator that the message layer builds with; null restores the default.
void RuxCsConfDataSetAllocator_(RuxAllocator* allocator);
RuxAllocator* RuxCsConfDataAllocator_(void);

// The Add...Table operations that hand the list's entries over to the message instead of copying
// them; the list is left empty on success and as it was on failure.
bool RuxCsConfDataMessageMoveCameraTable_(RuxCsConfDataParserMessage* message, bool full,
                                          RuxCsConfDataCameraList* list);
bool RuxCsConfDataMessageMoveRecorderTable_(RuxCsConfDataParserMessage* message, bool full,
                                            RuxCsConfDataRecorderList* list);
bool RuxCsConfDataMessageMoveParticipantTable_(RuxCsConfDataParserMessage* message, bool full,
                                               RuxCsConfDataParticipantList* list);
