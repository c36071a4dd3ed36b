#pragma once
// Test seams of the video window (implemented by the window itself).

#include "RuxWindow.h"

// Replaces the back end's render step of the window's renderer thread (null restores it). Set it
// before the first frame is queued.
void RuxWindowSetRenderStepForTest(RuxWindow* window, RuxWindowRenderStep step, void* context);
// Entries waiting in the render queue now.
size_t RuxWindowGetQueueSizeForTest(RuxWindow* window);
// The video layout: videoRect, the pan offsets and whether the video exceeds the window.
void RuxWindowGetLayoutForTest(RuxWindow* window, RuxRect* videoRect, int32_t* offsetX,
                               int32_t* offsetY, uint8_t* videoExceeds);
