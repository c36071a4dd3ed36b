#pragma once
// Show parameters between the signaling model and their protocol element. The two records order
// their members differently (the model puts the preference first); the conversions map member to
// member by meaning, window sizes as a width-and-height pair.

#include "RuxProtocol.h"
#include "RuxShowParameters.h"

// Default-constructs target with allocator and sets every member present in source; absent
// members stay absent. Answers target, or null (target destructed) when a member cannot be set.
RuxProtocolShowParameters* RuxProtocolShowParametersConstructFromShowParameters(
    RuxProtocolShowParameters* target, const RuxShowParameters* source, RuxAllocator* allocator);

// Constructs target empty and sets every member present in source; kept unparsed children and
// attribute have no place in the model and are dropped. A negative window dimension reads as 0.
// Answers target.
RuxShowParameters* RuxShowParametersConstructFromProtocol(RuxShowParameters* target,
                                                          const RuxProtocolShowParameters* source,
                                                          RuxAllocator* allocator);
