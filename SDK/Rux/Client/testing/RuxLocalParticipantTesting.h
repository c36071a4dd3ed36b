#pragma once
// Test seam of the local participant: the interface list that the endpoint id and the host
// addresses of media connections are built from. Null restores the system's enumeration
// (RuxNetworkInterfaceGetInterfaces). Set it only while no participant is being constructed or
// adding a connection.

#include "RuxNetworkInterface.h"

typedef bool (*RuxLocalParticipantInterfaceEnumerator)(RuxVector_RuxNetworkInterface* interfaces,
                                                       RuxAllocator* allocator);

void RuxLocalParticipantSetInterfaceEnumeratorForTest(RuxLocalParticipantInterfaceEnumerator fn);

struct RuxLocalParticipant;

// Waits, at most 5 s of real time, until no selected-list size is queued or being applied (the
// participant's worker hands sizes to the conference); false when one still is.
bool RuxLocalParticipantWaitForListSizeForTest(RuxLocalParticipant* participant);
