// The self-view preview: its scene stream, its mode (in the layout, picture in picture or out of
// the layout) and the captured frames the capturer hands over.

#include <new>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"
#include "RuxVideoCapturer.h"

namespace
{
const uint32_t kAllSteps = 0xFFu;
// In this mode the self view is part of the layout and r->preview is null. Modes 0, 1 and 3 each
// have a record.
const uint32_t kDocked = 2;
// Also the highest valid mode. Its record has neither a window group nor a target window.
const uint32_t kNoGroup = 3;

// Both callers have released the preview locks by the time they get here.
void UpdateForDocking(RuxAppRenderer* r)
{
    RuxAppRendererCalcNumPreferred(r);
    RuxAppRendererUpdate(r, kAllSteps);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
}
}  // namespace

// Callers hold previewLock, under which RuxAppPreviewRelease also lowers the count.
void RuxAppPreviewAddReference(RuxAppPreview* preview)
{
    preview->refs += 1;
}

// Takes previewLock itself, so it must be called without it. Null is accepted, which lets callers
// pass on the absent record of the docked mode.
void RuxAppPreviewRelease(RuxAppPreview* preview)
{
    if (!preview)
        return;
    RuxAppRenderer* r = preview->renderer;
    {
        RuxMutexGuard lock(&r->previewLock);
        if (--preview->refs != 0)
            return;
    }
    // The group's last release may destroy windows, whose event threads are waited for: not
    // under previewLock.
    RuxAppWindowGroupRelease(preview->windowGroup);
    RuxAllocatorDeallocate(r->allocator, preview, sizeof(RuxAppPreview));
}

// The flag changes first, under previewLock, and the stream follows under previewStreamLock; the
// two locks are not held together. A frame arriving in between finds no stream yet and is dropped.
void RuxAppRendererEnablePreview(RuxAppRenderer* r, bool on, RuxVideoCapturer* camera)
{
    {
        RuxMutexGuard lock(&r->previewLock);
        if (r->previewEnabled == on)
            return;
        r->previewEnabled = on;
    }
    {
        RuxMutexGuard lock(&r->previewStreamLock);
        if (on)
        {
            const RuxString* name = camera ? RuxVideoCapturerGetName(camera) : nullptr;
            r->previewStream = RuxConferenceSceneParticipantCreateStream(
                r->selfViewParticipant, name ? RuxStringCStr(name) : "", 0, false, false, nullptr);
            if (r->previewStream)
                RuxConferenceSceneStreamSetDelay(r->previewStream, 0, 0);
        }
        else if (r->previewStream)
        {
            // RuxAppRendererRenderPreviewFrame adds frames under this same lock, so none can reach
            // the stream once it is destroyed.
            RuxConferenceSceneStreamDestroy(r->previewStream);
            r->previewStream = nullptr;
        }
    }
    // Whether a record exists decides below if the layout is concerned: null means docked.
    RuxAppPreview* preview = nullptr;
    {
        RuxMutexGuard lock(&r->previewLock);
        preview = r->preview;
        if (preview)
            RuxAppPreviewAddReference(preview);
    }
    // A docked self view takes a layout window or gives it back; otherwise the layout stays.
    if (preview)
        RuxAppPreviewRelease(preview);
    else
        UpdateForDocking(r);
    if (r->localParticipant.load())
        RuxAppRendererSetSelectedParticipantListSize(r);
}

// The new record is prepared without previewLock and then swapped in under it, after the mode has
// been checked a second time.
void RuxAppRendererSetPreviewMode(RuxAppRenderer* r, uint32_t mode)
{
    if (mode > kNoGroup)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory, "Invalid preview mode %u ignored",
                mode);
        return;
    }
    bool first = false;
    {
        RuxMutexGuard lock(&r->previewLock);
        if (r->previewMode == mode)
            return;
        first = r->previewOnFirstWindow;
    }
    RuxAppPreview* record = nullptr;
    if (mode == kDocked)
    {
        RuxAppRendererSceneSetPreviewPip(&r->sceneImpl, 0);
    }
    else
    {
        void* block = RuxAllocatorAllocate(r->allocator, sizeof(RuxAppPreview));
        if (!block)
        {
            // No result to report it through: the mode stays as it was.
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "Preview mode %u not set: no memory for its record", mode);
            return;
        }
        // The starting reference becomes the one r->preview holds. A second, added at the swap, is
        // dropped again right after it.
        record = new (block) RuxAppPreview{1, r, nullptr, nullptr};
        if (mode != kNoGroup)
        {
            // Reading the group and counting the reference under one lock keeps the group from
            // being replaced and freed in between.
            RuxMutexGuard lock(&r->windowGroupLock);
            record->windowGroup = r->windowGroup;
            RuxAppWindowGroupAddReferenceLocked_(record->windowGroup);
            record->targetWindow = RuxAppWindowGroupGetEdgeWindow(record->windowGroup, first);
        }
        // Modes 0 and 3 leave the scene's setting alone, so going from 1 to 0 keeps the picture in
        // picture drawn. Corner 3 is the bottom right.
        if (mode == 1)
        {
            RuxAppRendererSceneSetPreviewPip(&r->sceneImpl, 1);
            RuxAppRendererSceneSetPreviewCorner(&r->sceneImpl, 3);
        }
    }
    RuxAppPreview* old = nullptr;
    bool changed = false;
    bool docking = false;
    {
        RuxMutexGuard lock(&r->previewLock);
        if (r->previewMode != mode)
        {
            old = r->preview;
            r->preview = record;
            if (record)
                RuxAppPreviewAddReference(record);
            // Has to be worked out before previewMode is overwritten: 2 to 1 and 1 to 2 change the
            // layout, 1 to 0 does not.
            docking = r->previewMode == kDocked || mode == kDocked;
            r->previewMode = mode;
            changed = true;
        }
    }
    if (changed && record)
        RuxAppPreviewRelease(record);
    if (docking)
        UpdateForDocking(r);
    // Another thread set the same mode meanwhile: this call's record goes instead of the old one.
    RuxAppPreviewRelease(changed ? old : record);
    if (r->localParticipant.load())
        RuxAppRendererSetSelectedParticipantListSize(r);
}

// Takes effect at the next mode change that binds a window group; an existing record keeps its
// target window.
void RuxAppRendererSetPreviewOnFirstWindow(RuxAppRenderer* r, bool first)
{
    RuxMutexGuard lock(&r->previewLock);
    if (r->previewOnFirstWindow != first)
        r->previewOnFirstWindow = first;
}

void RuxAppRendererRenderPreviewFrame(RuxAppRenderer* r, const RuxVideoFrame* frame)
{
    RuxAppPreview* preview = nullptr;
    {
        RuxMutexGuard lock(&r->previewLock);
        if (!r->previewEnabled)
            return;
        preview = r->preview;
        if (preview)
            RuxAppPreviewAddReference(preview);
    }
    {
        RuxMutexGuard lock(&r->previewStreamLock);
        if (RuxConferenceSceneStream* stream = r->previewStream)
        {
            // A 36 x 64 picture turns letter boxing on and a 64 x 36 one turns it off; a square
            // one counts as upright. When it is not allowed, the stream keeps its last setting.
            if (r->letterBoxAllowed)
                RuxAppRendererSceneStreamSetLetterBox(
                    stream, RuxVideoFrameGetHeight(frame) >= RuxVideoFrameGetWidth(frame));
            RuxConferenceSceneStreamAddFrame(stream, frame);
        }
    }
    // Comes after both locks are released, as this may be the last reference if the mode changed
    // meanwhile.
    RuxAppPreviewRelease(preview);
}
