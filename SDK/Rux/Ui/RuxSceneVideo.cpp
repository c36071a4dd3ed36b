/*
 * Draws a video item: a background, the current picture scaled, zoomed, panned or mirrored into a
 * box or custom shape, and a border. Frames enter through the item's buffer; on a tick
 * VideoPrepare takes the one that is due into v->frame and marks it fresh, and VideoRender uploads
 * and draws it. Setters and drawing share the record under its mutex. Drawing also writes back the
 * limited zoom and the overflow, which later zoom and pan calls build on. Clearing only empties
 * the frame and leaves the release of the texture to the next drawing.
 */
#include "RuxSceneVideo.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "RuxMediaFormat.h"
#include "RuxSceneImpl.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
RuxSceneVideo* Video(RuxSceneItem* item)
{
    // Valid only while the item is the first member of RuxSceneVideo, at offset 0.
    return reinterpret_cast<RuxSceneVideo*>(item);
}

double Clamp01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

bool IsRgba(const RuxVideoFrame* frame)
{
    RuxMediaFormat rgba;
    RuxMediaFormatConstructCStr(&rgba, "RGBA");
    return RuxMediaFormatToFourCC(RuxVideoFrameGetFormat(frame)) == RuxMediaFormatToFourCC(&rgba);
}

void Upload(RuxSceneVideo* v, RuxSceneImpl* impl)
{
    if (IsRgba(&v->frame))
    {
        RuxSceneImplLoadRgbaTexture(impl, &v->texture, &v->frame);
        return;
    }
    RuxYuv420Image image;
    // A frame that cannot be read as YUV 4:2:0 is skipped, and the texture keeps what it held.
    if (!RuxYuv420ImageConstructFromVideoFrame(&image, &v->frame, v->allocator))
        return;
    RuxSceneImplLoadYuvTexture(impl, &v->texture, &image);
    RuxYuv420ImageDestruct(&image);
}

// At the start of every drawing, under the item's mutex: uploads the frame the last tick took.
void RefreshPicture(RuxSceneVideo* v, RuxSceneImpl* impl)
{
    const bool fresh = v->fresh;
    v->fresh = false;
    if (!fresh)
    {
        // An empty frame that is not fresh is what RuxSceneVideoClear leaves behind; its texture
        // is given up here, where the scene is at hand.
        if (RuxVideoFrameGetWidth(&v->frame) == 0 || RuxVideoFrameGetHeight(&v->frame) == 0)
        {
            if (RuxSceneTextureHasPicture(&v->texture))
                RuxSceneTextureRelease(&v->texture, impl);
            return;
        }
        // A frame without a texture remains after a detach released the names. It falls through
        // and is uploaded again, so the picture returns without waiting for a new frame.
        if (RuxSceneTextureHasPicture(&v->texture))
            return;
    }
    Upload(v, impl);
}

void DrawBackground(RuxSceneVideo* v, RuxSceneShape* shape, RuxScene* scene)
{
    RuxSceneImplSetColor(scene->impl, &v->backgroundColor, v->backgroundAlpha);
    if (v->backgroundAlpha != 255)
        glEnable(GL_BLEND);
    RuxSceneShapeFill(shape, scene);
    glDisable(GL_BLEND);
}

// The whole picture's edges in box units, y upward from the box's lower left corner; they may lie
// outside the box.
struct PictureRect
{
    double left, bottom, right, top;
};

// Scales the picture into the box by the item's mode, zoom and pan; updates zoom and overflow.
PictureRect Place(RuxSceneVideo* v, double bw, double bh, double pw, double ph)
{
    // Compares the aspect ratios pw / ph and bw / bh without dividing.
    const bool wide = pw * bh > ph * bw;
    double w, h;
    switch (v->scaling)
    {
        // Covers the box and lets the rest hang over: 640 x 480 in a box of 1600 x 900 becomes
        // 1600 x 1200.
        case 0:
            w = wide ? pw * bh / ph : bw;
            h = wide ? bh : ph * bw / pw;
            break;
        // Fits the whole picture inside: the same picture becomes 1200 x 900.
        case 1:
            w = wide ? bw : pw * bh / ph;
            h = wide ? ph * bw / pw : bh;
            break;
        case 3:
        {
            // The largest whole multiple that fits, but at least 1: in a box of 1600 x 1000 the
            // ratios are 2.5 and 2.08, so 640 x 480 becomes 1280 x 960.
            const double k = std::max(1.0, std::floor(std::min(bw / pw, bh / ph)));
            w = k * pw;
            h = k * ph;
            break;
        }
        default:
            w = pw;
            h = ph;
            break;
    }
    if (v->zoom > 4.0)
    {
        v->zoom = 4.0;
    }
    else
    {
        // A picture larger than the box may be zoomed out until all of it shows: 1600 x 1200 in
        // 1600 x 900 allows 0.75, which gives 1200 x 900. One that already fits goes no lower than
        // 1.
        const double least = (w <= bw && h <= bh) ? 1.0 : (wide ? bw / w : bh / h);
        if (v->zoom < least)
            v->zoom = least;
    }
    w *= v->zoom;
    h *= v->zoom;
    v->overflowX = w - bw;
    v->overflowY = h - bh;
    // Pan counts only along an axis that overflows; otherwise the picture is centred. With an
    // overflow of 400, pan 0 aligns the right edges and pan 1 the left ones. With -400, the
    // picture runs from 200 to bw - 200.
    const double ax = v->overflowX > 0 ? v->panX : 0.5;
    const double ay = v->overflowY > 0 ? v->panY : 0.5;
    PictureRect r;
    r.right = v->overflowX * ax + bw;
    r.left = r.right - w;
    r.top = v->overflowY * ay + bh;
    r.bottom = r.top - h;
    return r;
}

void DrawPicture(RuxSceneVideo* v, RuxSceneShape* shape, RuxScene* scene, double bw, double bh)
{
    RuxSceneImpl* impl = scene->impl;
    const RuxSceneTexture* t = &v->texture;
    // A texture row holds the plane's whole pitch, so columns past the picture's width hold
    // whatever the plane's padding held. The right edge reads the last column's centre in the
    // half-width chroma textures as well (one luma column in), so filtering never blends in a
    // padding column: that showed as a stripe of noise along the picture's right edge.
    const double sx = t->textureWidth > t->imageWidth && t->imageWidth > 1
                          ? double(t->imageWidth - 1) / t->textureWidth
                          : double(t->imageWidth) / t->textureWidth;
    const double sy = double(t->imageHeight) / t->textureHeight;
    uint32_t numerator = 1, denominator = 1;
    RuxVideoFrameGetPixelAspectRatio(&v->frame, &numerator, &denominator);
    if (numerator == 0 || denominator == 0)
        numerator = denominator = 1;
    // Pixels need not be square: 720 columns at 16:15 count as 768 wide.
    const double pw = double(t->imageWidth) * numerator / denominator;
    const double ph = t->imageHeight;
    PictureRect r = Place(v, bw, bh, pw, ph);
    // Must be decided before the overflow is replaced below, as the negative values that show an
    // uncovered strip of the box are lost there.
    const bool clip = v->overflowX < 0 || v->overflowY < 0 || v->shape;
    // A later pan divides by the overflow.
    if (v->overflowX < 0.01)
        v->overflowX = 1.0;
    if (v->overflowY < 0.01)
        v->overflowY = 1.0;
    if (v->shape)
    {
        // VideoRender has moved and scaled the scene to the centred square of the box, so the
        // rectangle must follow. In a box of 1600 x 900, x = 350 becomes 0 and x = 1250 becomes 1.
        const double s = std::min(bw, bh);
        if (bw > bh)
        {
            r.left -= (bw - bh) / 2;
            r.right -= (bw - bh) / 2;
        }
        else
        {
            r.bottom -= (bh - bw) / 2;
            r.top -= (bh - bw) / 2;
        }
        r.left /= s;
        r.right /= s;
        r.bottom /= s;
        r.top /= s;
    }
    // Picture rows run top-down, scene y upward: the top edge of the rectangle reads row 0.
    RuxMatrix4 m;
    // The matrix turns scene positions into texture coordinates: r.left reads 0 and r.right reads
    // sx. Mirroring turns u into sx - u rather than 1 - u, which keeps the padding beyond sx out
    // of view.
    RuxMatrix4ConstructIdentity(&m);
    if (v->mirror)
    {
        RuxMatrix4Translate(&m, float(sx), 0.0f, 0.0f);
        RuxMatrix4Scale(&m, -1.0f, 1.0f, 1.0f);
    }
    RuxMatrix4Scale(&m, float(sx / (r.right - r.left)), float(-sy / (r.top - r.bottom)), 1.0f);
    RuxMatrix4Translate(&m, float(-r.left), float(-r.top), 0.0f);
    if (clip)
    {
        // The background is drawn here even at alpha 0, because drawing it also zeroes the stencil
        // across the shape, whatever earlier drawings left there.
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_ZERO, GL_ZERO);
        DrawBackground(v, shape, scene);
        RuxSceneShapeUnbind(shape, scene);
        // No fragment passes this test, so the rectangle changes no colour and only writes 1 where
        // the picture lies. The shape is unbound meanwhile, as other geometry is drawn.
        glStencilFunc(GL_NEVER, 1, 1);
        glStencilOp(GL_REPLACE, GL_KEEP, GL_KEEP);
        RuxSceneImplDrawRect(impl, r.left, r.bottom, r.right, r.top);
        RuxSceneShapeBind(shape, scene);
        // The picture is drawn with the shape's geometry but appears only where the stencil holds
        // 1, inside both shape and rectangle.
        glStencilFunc(GL_EQUAL, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }
    else if (t->kind == RUX_SCENE_TEXTURE_RGBA && v->backgroundAlpha != 0)
    {
        // Without clipping the picture covers the whole box, so a background can show only through
        // the alpha of an RGBA picture.
        DrawBackground(v, shape, scene);
    }
    const bool blend = t->kind == RUX_SCENE_TEXTURE_RGBA;
    if (blend)
        glEnable(GL_BLEND);
    RuxSceneImplDrawTexture(impl, &v->texture, shape, &m);
    if (blend)
        glDisable(GL_BLEND);
    if (clip)
        glDisable(GL_STENCIL_TEST);
}

void VideoDetach(RuxSceneItem* item, RuxScene* scene)
{
    RuxSceneVideo* v = Video(item);
    RuxMutexGuard lock(&v->mutex);
    // v->frame is kept, so a later drawing can upload it again.
    RuxSceneTextureRelease(&v->texture, scene->impl);
}

// Every tick: takes the frame that is due; a new one is a change of the picture, which stays in
// the box's window area of the last drawing.
void VideoPrepare(RuxSceneItem* item, RuxScene*)
{
    RuxSceneVideo* v = Video(item);
    bool taken;
    bool areaKnown;
    RuxSceneArea area;
    {
        RuxMutexGuard lock(&v->mutex);
        taken = RuxVideoBufferGetFrame(&v->buffer, &v->frame);
        if (taken)
            v->fresh = true;
        areaKnown = v->areaKnown;
        area = v->area;
    }
    // Reported after the mutex is released, from a copy of the area. Until a drawing has found the
    // area, null is passed instead.
    if (taken)
        RuxSceneItemChangedArea(item, areaKnown ? &area : nullptr);
}

void VideoRender(RuxSceneItem* item, RuxScene* scene)
{
    RuxSceneVideo* v = Video(item);
    RuxSceneImpl* impl = scene->impl;
    RuxMutexGuard lock(&v->mutex);
    const double bw = v->x1 - v->x0;
    const double bh = v->y1 - v->y0;
    const bool ownMatrix = RuxSceneItemGetCamera(item) == nullptr;
    if (ownMatrix)
        RuxSceneImplPushMatrix(impl);
    // The area is taken right after this, while the units are still those of the box; the scaling
    // for a custom shape comes later.
    RuxSceneImplTranslate(impl, v->x0, v->y0, v->z);
    // Everything below draws inside the box (a custom shape within its square part of it).
    v->areaKnown = RuxSceneGetWindowArea_(scene, 0, 0, bw, bh, &v->area);
    // Declared outside the branch because shape may point into it until the unbinding at the end.
    RuxSceneRectangle box;
    RuxSceneShape* shape = v->shape;
    if (shape)
    {
        if (bw > bh)
            RuxSceneImplTranslate(impl, (bw - bh) / 2, 0, 0);
        else
            RuxSceneImplTranslate(impl, 0, (bh - bw) / 2, 0);
        // The shape works in units of 0 to 1, stretched to the largest centred square: in a box of
        // 1600 x 900 it starts at x = 350 and measures 900.
        const double s = std::min(bw, bh);
        RuxSceneImplScale(impl, s, s, 1);
    }
    else
    {
        RuxSceneRectangleConstruct(&box, bw, bh, v->borderWidth);
        shape = &box.shape;
    }
    RuxSceneShapeBind(shape, scene);
    RefreshPicture(v, impl);
    if (RuxSceneTextureHasPicture(&v->texture))
        DrawPicture(v, shape, scene, bw, bh);
    else
        DrawBackground(v, shape, scene);
    if (v->border && v->borderAlpha != 0)
    {
        RuxSceneImplSetColor(impl, &v->borderColor, v->borderAlpha);
        if (v->borderAlpha != 255)
            glEnable(GL_BLEND);
        // The border lies in the same plane as the picture; the offset keeps their depth values
        // from tying.
        glEnable(GL_POLYGON_OFFSET_FILL);
        RuxSceneShapeOutline(shape, scene);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_BLEND);
    }
    RuxSceneShapeUnbind(shape, scene);
    if (ownMatrix)
        RuxSceneImplPopMatrix(impl);
}

// Repeats VideoRender's placement, so a custom shape is hit only where it is drawn. *t is written
// only on a hit, and a miss leaves the caller's value alone.
bool VideoHitTest(RuxSceneItem* item, RuxScene*, const float* p0, const float* p1, float* t,
                  RuxSceneItemId*, RuxSceneItemId*)
{
    RuxSceneVideo* v = Video(item);
    RuxMutexGuard lock(&v->mutex);
    float hit;
    double x, y;
    if (!RuxSceneIntersectPlane_(p0, p1, v->z, *t, &hit, &x, &y))
        return false;
    if (v->shape)
    {
        const double bw = v->x1 - v->x0;
        const double bh = v->y1 - v->y0;
        double sx = x - v->x0;
        double sy = y - v->y0;
        if (bw > bh)
            sx -= (bw - bh) / 2;
        else
            sy -= (bh - bw) / 2;
        const double s = std::min(bw, bh);
        // Testing s first avoids dividing by zero for an empty box.
        if (s <= 0 || !RuxSceneShapeContains(v->shape, sx / s, sy / s))
            return false;
    }
    else if (!(v->x0 <= x && x <= v->x1 && v->y0 <= y && y <= v->y1))
    {
        return false;
    }
    *t = hit;
    return true;
}

const RuxSceneItemOps kVideoOps = {
    nullptr, VideoDetach, VideoRender, VideoHitTest, RuxSceneItemLeafEvent_, VideoPrepare};
}  // namespace

// A failing step undoes the earlier ones in reverse order, so null means nothing is left to
// destruct.
RuxSceneVideo* RuxSceneVideoConstruct(RuxSceneVideo* v, RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&v->mutex))
        return nullptr;
    if (!RuxVideoBufferConstruct(&v->buffer, allocator))
    {
        RuxMutexDestruct(&v->mutex);
        return nullptr;
    }
    if (!RuxVideoFrameConstructDefault(&v->frame, allocator))
    {
        RuxVideoBufferDestruct(&v->buffer);
        RuxMutexDestruct(&v->mutex);
        return nullptr;
    }
    RuxSceneTextureConstruct(&v->texture, allocator);
    v->scaling = 0;
    v->mirror = false;
    v->fresh = false;
    v->areaKnown = false;
    v->area = {0, 0, 0, 0};
    RuxColorConstruct(&v->backgroundColor, 32, 32, 32);
    v->backgroundAlpha = 255;
    v->border = false;
    RuxColorConstruct(&v->borderColor, 128, 128, 128);
    v->borderAlpha = 255;
    v->borderWidth = 0.02;
    v->shape = nullptr;
    v->x0 = 0;
    v->y0 = 0;
    v->x1 = 1;
    v->y1 = 1;
    v->z = 0;
    v->panX = 0.5;
    v->panY = 0.5;
    // Overflows start at 1 so that a pan before the first drawing has something to divide by.
    v->overflowX = 1.0;
    v->overflowY = 1.0;
    v->zoom = 1.0;
    v->allocator = allocator;
    RuxSceneItemConstruct(&v->item, &kVideoOps);
    return v;
}

// The item must have been detached first: destructing the texture frees only its conversion
// buffer, not its GL names.
void RuxSceneVideoDestruct(RuxSceneVideo* v)
{
    RuxSceneItemDestruct(&v->item);
    RuxSceneTextureDestruct(&v->texture);
    RuxVideoFrameDestruct(&v->frame);
    RuxVideoBufferDestruct(&v->buffer);
    RuxMutexDestruct(&v->mutex);
}

// The scaling and the mirror are set again with every picture of some streams (a camera's
// letter-boxing follows each frame's shape): the same value is no change, or every such picture
// would redraw the whole window.
template <typename T>
void SetUnderLockAndCountChange(RuxSceneVideo* v, T RuxSceneVideo::*field, T value)
{
    // Compared and stored under one lock, but reported after it is released.
    bool changed;
    {
        RuxMutexGuard lock(&v->mutex);
        changed = v->*field != value;
        v->*field = value;
    }
    if (changed)
        RuxSceneItemChanged(&v->item);
}

void RuxSceneVideoSetScaling(RuxSceneVideo* v, int scaling)
{
    SetUnderLockAndCountChange(v, &RuxSceneVideo::scaling, scaling);
}

void RuxSceneVideoSetMirror(RuxSceneVideo* v, bool mirror)
{
    SetUnderLockAndCountChange(v, &RuxSceneVideo::mirror, mirror);
}

void RuxSceneVideoSetBackgroundColor(RuxSceneVideo* v, const RuxColor* color)
{
    // Declared before the lock and therefore destroyed after it, so the mark's destructor runs
    // with the mutex free. The setters below rely on the same order.
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    v->backgroundColor = *color;
}

void RuxSceneVideoSetBackgroundAlpha(RuxSceneVideo* v, uint8_t alpha)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    v->backgroundAlpha = alpha;
}

void RuxSceneVideoSetBorder(RuxSceneVideo* v, bool on)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    v->border = on;
}

void RuxSceneVideoSetBorderColor(RuxSceneVideo* v, const RuxColor* color)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    v->borderColor = *color;
}

void RuxSceneVideoSetBorderAlpha(RuxSceneVideo* v, uint8_t alpha)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    v->borderAlpha = alpha;
}

void RuxSceneVideoSetBorderWidth(RuxSceneVideo* v, double width)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    // Used only for the rectangle that VideoRender builds when no custom shape is set.
    v->borderWidth = width;
}

void RuxSceneVideoSetShape(RuxSceneVideo* v, RuxSceneShape* shape)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    // Only the pointer is kept and the item never frees it, so the shape must outlive its use
    // here. Null brings back the plain rectangle.
    v->shape = shape;
}

void RuxSceneVideoSetRect(RuxSceneVideo* v, double x0, double y0, double x1, double y1, double z)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    v->x0 = x0;
    v->y0 = y0;
    v->x1 = x1;
    v->y1 = y1;
    v->z = z;
}

void RuxSceneVideoSetPan(RuxSceneVideo* v, double x, double y)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    v->panX = Clamp01(x);
    v->panY = Clamp01(y);
}

void RuxSceneVideoPan(RuxSceneVideo* v, double dx, double dy)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    // Dividing by the overflow of the last drawing makes the picture follow the distance: with an
    // overflow of 400, dx = 100 adds 0.25, and Place turns that into 100 units again.
    v->panX = Clamp01(v->panX + dx / v->overflowX);
    v->panY = Clamp01(v->panY + dy / v->overflowY);
}

void RuxSceneVideoZoom(RuxSceneVideo* v, double factor)
{
    RuxSceneItemChangeMark mark{&v->item};
    RuxMutexGuard lock(&v->mutex);
    // Limited only when a picture is next placed: 3 times 2 reads as 6 until then, and becomes 4.
    v->zoom *= factor;
}

double RuxSceneVideoGetZoom(RuxSceneVideo* v)
{
    RuxMutexGuard lock(&v->mutex);
    return v->zoom;
}

bool RuxSceneVideoAddFrame(RuxSceneVideo* v, const RuxVideoFrame* frame)
{
    // Goes to the buffer without the item's mutex, so adding a frame does not wait on that mutex
    // during a drawing.
    return RuxVideoBufferAddFrame(&v->buffer, frame);
}

bool RuxSceneVideoSetDelay(RuxSceneVideo* v, RuxTime minimum, RuxTime maximum)
{
    return RuxVideoBufferSetDelays(&v->buffer, minimum, maximum);
}

bool RuxSceneVideoSetName(RuxSceneVideo* v, const char* name)
{
    return RuxVideoBufferSetName(&v->buffer, name);
}

void RuxSceneVideoClear(RuxSceneVideo* v)
{
    // The buffer is emptied first, so that a tick after the assignment below cannot bring back a
    // frame queued before this call.
    RuxVideoBufferClear(&v->buffer);
    RuxVideoFrame empty;
    if (!RuxVideoFrameConstructDefault(&empty, v->allocator))
        return;
    {
        RuxMutexGuard lock(&v->mutex);
        RuxVideoFrameAssign(&v->frame, &empty);
        // With the flag down, RefreshPicture sees the empty frame and releases the texture instead
        // of trying to upload.
        v->fresh = false;
    }
    RuxVideoFrameDestruct(&empty);
    RuxSceneItemChanged(&v->item);
}
