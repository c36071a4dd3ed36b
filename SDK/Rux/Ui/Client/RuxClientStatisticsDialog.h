#pragma once
// The statistics window of one local participant: once a second the available and actual
// bandwidth per media kind, one row per sent source with its encoder and sender counters and one
// row per received source with its decoder and receiver counters.
//
// The dialog lives in storage the caller gives; the local participant is not owned and must
// outlive the dialog. Show and Hide may be called from any thread and return at once
// (RuxDialogWindow.h has the two roads); Destruct returns once the window is gone. The scratch
// lists are touched only by the window's refresh.
#include "RuxAllocator.h"
#include "RuxDialogWindow.h"
#include "RuxLocalParticipant.h"
#include "RuxLocalSource.h"
#include "RuxRemoteParticipant.h"

struct RuxClientStatisticsDialog
{
    RuxLocalParticipant* participant;
    RuxDialogWindow* window;
    // The refresh's scratch lists, empty between refreshes.
    RuxVector_RuxLocalSource localSources;
    RuxVector_RuxRemoteParticipant remoteParticipants;
    RuxVector_RuxRemoteSource remoteSources;
    RuxAllocator* allocator;
};

// Null when the window record cannot be allocated.
RuxClientStatisticsDialog* RuxClientStatisticsDialogConstruct(RuxClientStatisticsDialog* dialog,
                                                              RuxLocalParticipant* participant,
                                                              RuxAllocator* allocator);
void RuxClientStatisticsDialogShow(RuxClientStatisticsDialog* dialog);
// Hides a stored window; nothing when there is none.
void RuxClientStatisticsDialogHide(RuxClientStatisticsDialog* dialog);
void RuxClientStatisticsDialogDestruct(RuxClientStatisticsDialog* dialog);

// The Qt side, called only by the operations above.
RuxDialogWindow* RuxClientStatisticsDialogConstruct_(RuxClientStatisticsDialog* dialog);
void RuxClientStatisticsDialogShow_(RuxClientStatisticsDialog* dialog);
void RuxClientStatisticsDialogDestruct_(RuxClientStatisticsDialog* dialog);
void* RuxClientStatisticsDialogThread_(void* dialog);
