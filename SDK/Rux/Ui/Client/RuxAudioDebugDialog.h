#pragma once
// The audio debug window: once a second the measured clocks of the selected speaker and
// microphone and the play-out buffers feeding the speaker (name, level against thresholds,
// overrun and underrun).
//
// The dialog lives in storage the caller gives. Speaker and microphone are not owned: they must
// outlive their time in the dialog. The set operations may be called from any thread; they take
// the dialog mutex, which the window's refresh holds while it asks the speaker (dialog mutex
// first, the speaker's lock second). Show returns at once (RuxDialogWindow.h has the two roads);
// Close and Destruct return once the window is gone.
#include "RuxAllocator.h"
#include "RuxAudioBuffer.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxDialogWindow.h"
#include "RuxMutex.h"

#define RUX_AUDIO_DEBUG_DIALOG_ROWS 5

struct RuxAudioDebugDialog
{
    RuxAudioPlaybackDevice* speaker;
    RuxAudioCapturer* microphone;
    int32_t rowCount;
    RuxMutex mutex;
    RuxAllocator* allocator;
    RuxVector_RuxAudioBufferDebugInfo debugRecords;  // the refresh's scratch list
    RuxDialogWindow* window;
};

// Speaker and microphone may be null. Null when the mutex or the window record cannot be made.
RuxAudioDebugDialog* RuxAudioDebugDialogConstruct(RuxAudioDebugDialog* dialog,
                                                  RuxAudioPlaybackDevice* speaker,
                                                  RuxAudioCapturer* microphone,
                                                  RuxAllocator* allocator);
void RuxAudioDebugDialogSetPlaybackDevice(RuxAudioDebugDialog* dialog,
                                          RuxAudioPlaybackDevice* speaker);
void RuxAudioDebugDialogSetCapturer(RuxAudioDebugDialog* dialog, RuxAudioCapturer* microphone);
void RuxAudioDebugDialogShow(RuxAudioDebugDialog* dialog);
// Ends a shown window; nothing when none is shown.
void RuxAudioDebugDialogClose(RuxAudioDebugDialog* dialog);
void RuxAudioDebugDialogDestruct(RuxAudioDebugDialog* dialog);

// The Qt side, called only by the operations above.
RuxDialogWindow* RuxAudioDebugDialogConstruct_(RuxAudioDebugDialog* dialog);
void RuxAudioDebugDialogShow_(RuxAudioDebugDialog* dialog);
void RuxAudioDebugDialogClose_(RuxAudioDebugDialog* dialog);
void RuxAudioDebugDialogDestruct_(RuxAudioDebugDialog* dialog);
void* RuxAudioDebugDialogThread_(void* dialog);
