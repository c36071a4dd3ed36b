#pragma once
// The sources of the participant package and the signaling model's sources, in both directions.
// The client membership converts each source of a participant that joined or changed; the focus
// side converts its members' sources when it writes a roster. The label travels in neither
// direction. No state; the targets are constructed in storage the caller provides and destructed
// by the caller.

#include "RuxParticipantPackage.h"
#include "RuxSource.h"

// The type text in any letter case ("Audio" gives an audio source); null, target not constructed,
// for another text ("screen") or when memory runs out. A source without "enabled" stays disabled.
RuxSource* RuxSourceConstructFromPartPkg(RuxSource* target, const RuxPartPkgSource* source,
                                         RuxAllocator* allocator);
// The name always (an empty one too), "enabled" only for an enabled source, the secondary id when
// present, the properties in order (none when they cannot be copied). Null when the source record
// itself cannot be built.
RuxPartPkgSource* RuxPartPkgSourceConstructFromSource(RuxPartPkgSource* target,
                                                      const RuxSource* source,
                                                      RuxAllocator* allocator);
