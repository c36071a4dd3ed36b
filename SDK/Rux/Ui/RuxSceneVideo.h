#pragma once
// RuxSceneVideo: the scene item that shows the frames of one video stream inside a box. Decoded
// frames go into the item's video buffer (any thread); every drawing takes the frame that is due,
// uploads it when it is new, scales it into the box by the scaling mode with zoom and pan,
// optionally mirrors it, clips it to a custom shape and draws a background and a border. A stalled
// stream keeps showing its last picture; RuxSceneVideoClear drops it. A new picture counts a change
// of the window area the item's box covered at its last drawing only (its box or anything else
// that moves it counts a change of its own), so the scene redraws that part alone.
//
// Ownership: the item lives in its owner's storage; the custom shape is borrowed and must outlive
// its use. Threads: every setter, the drawing and the hit test take the item's mutex; frames are
// added through the buffer, which locks itself.

#include "RuxColor.h"
#include "RuxMutex.h"
#include "RuxScene.h"
#include "RuxSceneShape.h"
#include "RuxSceneTexture.h"
#include "RuxVideoBuffer.h"
#include "RuxVideoFrame.h"

struct RuxSceneVideo
{
    RuxSceneItem item;
    RuxMutex mutex;
    int scaling;  // 0 fill, 1 fit, 2 native (also any other value), 3 integer multiple
    bool mirror;
    RuxColor backgroundColor;
    uint8_t backgroundAlpha;
    bool border;
    RuxColor borderColor;
    uint8_t borderAlpha;
    double borderWidth;
    RuxSceneShape* shape;  // null: the box itself
    double x0, y0, x1, y1, z;
    double panX, panY;
    double overflowX, overflowY;
    double zoom;
    RuxVideoBuffer buffer;
    RuxVideoFrame frame;
    bool fresh;         // frame was taken from the buffer by a tick and not uploaded yet
    bool areaKnown;     // the last drawing found the window area of the box
    RuxSceneArea area;  // that area
    RuxSceneTexture texture;
    RuxAllocator* allocator;
};

// Null (nothing left allocated) when the mutex, buffer or frame cannot be made.
RuxSceneVideo* RuxSceneVideoConstruct(RuxSceneVideo* video, RuxAllocator* allocator);
// The item must have left its scene (which gave the texture back).
void RuxSceneVideoDestruct(RuxSceneVideo* video);
void RuxSceneVideoSetScaling(RuxSceneVideo* video, int scaling);
void RuxSceneVideoSetMirror(RuxSceneVideo* video, bool mirror);
void RuxSceneVideoSetBackgroundColor(RuxSceneVideo* video, const RuxColor* color);
void RuxSceneVideoSetBackgroundAlpha(RuxSceneVideo* video, uint8_t alpha);
void RuxSceneVideoSetBorder(RuxSceneVideo* video, bool on);
void RuxSceneVideoSetBorderColor(RuxSceneVideo* video, const RuxColor* color);
void RuxSceneVideoSetBorderAlpha(RuxSceneVideo* video, uint8_t alpha);
void RuxSceneVideoSetBorderWidth(RuxSceneVideo* video, double width);
void RuxSceneVideoSetShape(RuxSceneVideo* video, RuxSceneShape* shape);
void RuxSceneVideoSetRect(RuxSceneVideo* video, double x0, double y0, double x1, double y1,
                          double z);
// Each limited to 0 to 1.
void RuxSceneVideoSetPan(RuxSceneVideo* video, double x, double y);
// A drag by (dx, dy) scene units, against the overflow of the last drawing.
void RuxSceneVideoPan(RuxSceneVideo* video, double dx, double dy);
// zoom x= factor; the limits (at most 4, at least what keeps the box covered) apply when drawing.
void RuxSceneVideoZoom(RuxSceneVideo* video, double factor);
double RuxSceneVideoGetZoom(RuxSceneVideo* video);
bool RuxSceneVideoAddFrame(RuxSceneVideo* video, const RuxVideoFrame* frame);
bool RuxSceneVideoSetDelay(RuxSceneVideo* video, RuxTime minimum, RuxTime maximum);
bool RuxSceneVideoSetName(RuxSceneVideo* video, const char* name);
// Drops queued frames and the current picture: the next drawing shows the background and gives
// the texture back.
void RuxSceneVideoClear(RuxSceneVideo* video);
