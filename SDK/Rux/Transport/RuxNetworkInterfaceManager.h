#pragma once
// RuxNetworkInterfaceManager: tells its owner when the machine's interface list changes.
//
// All managers of the process share one internal object with one worker thread, "Network Interface
// Manager", which re-reads the list every second (the smallest period of the started managers) and
// calls back each started manager whose selection of changes is touched:
//  - a newly started manager once at the next pass, whatever changed;
//  - by default (non-trivial only, delay link-local) changes of entries that have an address and
//  are
//    not loopback; a change confined to link-local (fe80::/10) entries one pass late;
//  - with both options off, any change.
//
// Threads: callbacks run on the worker with no lock held and may call every operation here,
// including Stop and Destruct of their own manager. Construct, Start, Stop and Destruct may be
// called from any thread; Stop waits for a callback of its manager running on another thread and
// guarantees that none runs after it returned (unless called from that very callback).
//
// Ownership: the manager lives in its owner's storage; the internal comes from the allocator of the
// manager that created it and lives as long as any manager holds it. Needs the Transport module
// (its init table runs RuxNetworkInterfaceManagerInitialize). Messages use "RuxTransport".

#include "RuxAllocator.h"
#include "RuxNetworkInterface.h"
#include "RuxSharedPtr.h"
#include "RuxTime.h"
#include "RuxTypes.h"

struct RuxNetworkInterfaceManager;
struct RuxNetworkInterfaceManagerInternal;

// interfaces: the current list, valid during the call.
typedef void (*RuxNetworkInterfaceManagerCallback)(RuxNetworkInterfaceManager* manager,
                                                   const RuxVector_RuxNetworkInterface* interfaces,
                                                   void* userData);

RUX_SHARED_PTR_DEFINE(RuxNetworkInterfaceManagerInternal, RuxNetworkInterfaceManagerInternal);

struct RuxNetworkInterfaceManager
{
    RuxNetworkInterfaceManagerCallback callback;  // null while not started
    void* userData;
    RuxSharedPtr_RuxNetworkInterfaceManagerInternal internal;
    // Position in the internal's listener list (start order); guarded by the internal's mutex.
    RuxNetworkInterfaceManager* previous;
    RuxNetworkInterfaceManager* next;
    RuxTime period;       // 1 s
    bool pending;         // call back at the next pass even without a change
    bool nonTrivialOnly;  // default true
    bool delayLinkLocal;  // default true
};

// Attaches to the live internal or creates one. Null on failure.
RuxNetworkInterfaceManager* RuxNetworkInterfaceManagerConstruct(RuxNetworkInterfaceManager* manager,
                                                                RuxAllocator* allocator);
// Stops the manager and drops its share of the internal.
void RuxNetworkInterfaceManagerDestruct(RuxNetworkInterfaceManager* manager);
// False when already started or when the worker cannot be started (the manager stays unstarted).
bool RuxNetworkInterfaceManagerStart(RuxNetworkInterfaceManager* manager,
                                     RuxNetworkInterfaceManagerCallback callback, void* userData);
void RuxNetworkInterfaceManagerStop(RuxNetworkInterfaceManager* manager);
// A copy of the current list; false when not started or the copy fails.
bool RuxNetworkInterfaceManagerGetInterfaces(RuxNetworkInterfaceManager* manager,
                                             RuxVector_RuxNetworkInterface* interfaces);
// While started, wakes the worker for an immediate pass.
bool RuxNetworkInterfaceManagerRefresh(RuxNetworkInterfaceManager* manager);
bool RuxNetworkInterfaceManagerGetNonTrivialOnly(RuxNetworkInterfaceManager* manager);
void RuxNetworkInterfaceManagerSetNonTrivialOnly(RuxNetworkInterfaceManager* manager, bool value);
bool RuxNetworkInterfaceManagerGetDelayLinkLocal(RuxNetworkInterfaceManager* manager);
void RuxNetworkInterfaceManagerSetDelayLinkLocal(RuxNetworkInterfaceManager* manager, bool value);

// Transport init table entry: the process-wide weak and parked pointers and their mutex.
bool RuxNetworkInterfaceManagerInitialize(void);
void RuxNetworkInterfaceManagerUninitialize(void);

// Tests only: replaces the enumeration the worker uses (null restores
// RuxNetworkInterfaceGetInterfaces). Set it while no manager is started.
typedef bool (*RuxNetworkInterfaceEnumerator)(RuxVector_RuxNetworkInterface* interfaces,
                                              RuxAllocator* allocator);
void RuxNetworkInterfaceManagerSetEnumeratorForTest(RuxNetworkInterfaceEnumerator enumerator);
