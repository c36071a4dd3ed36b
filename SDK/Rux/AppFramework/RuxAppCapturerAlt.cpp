// The capturer object, the camera mode choice, the camera frame path and the video and preview
// state machines.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxEncoder.h"
#include "RuxLocalParticipant.h"
#include "RuxLog.h"
#include "RuxResourceMonitor.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRearrange.h"
#include "RuxVideoCommonRgbToI420.h"
#include "RuxYuv420Convert.h"

namespace
{
// RuxTime values here are in nanoseconds, so kSecond divided by a frame rate gives a frame
// interval: at 15 frames per second that is 66666666.
constexpr RuxTime kSecond = 1000000000;
// Starting value of avgSendBandwidth, put back whenever StartCamera starts the camera or a video
// source is shown, so that an average from an earlier run isn't carried over.
constexpr uint32_t kInitialSendBandwidth = 250000;

// Goes through a RuxMediaFormat so that the result compares directly with RuxMediaFormatGetValue
// of a frame or a camera mode.
uint32_t Code(const char* text)
{
    RuxMediaFormat f;
    RuxMediaFormatConstructCStr(&f, text);
    return RuxMediaFormatGetValue(&f);
}

// Frames per encoded frame so that a rate of `rate` is brought down to at most about `limit`.
uint32_t CapturePeriod(uint32_t rate, uint32_t limit)
{
    // A limit of 0 means no reduction; it also has to leave here, because the next line divides by
    // it.
    if (limit == 0)
        return 1;
    // Rounds up but lets a rate of one over the limit pass: 30 with limit 15 gives 43 / 15 = 2, 31
    // with limit 30 gives 59 / 30 = 1, and 32 with limit 30 gives 2. A rate and limit of 1 give 0,
    // which max lifts to 1 because callers use the result as a divisor.
    return std::max(1u, (rate + limit - 2) / limit);
}

// The result is a multiple of encodePeriod, since ProcessVideoSample_ reaches its preview step
// just for frames that passed the encode test. Example: capture 60, encodePeriod 1 and previewRate
// 15 give step 15, periods 74 / 15 = 4 and a period of 4, so 15 previews a second. With
// encodePeriod 4 and previewRate 30, step is 120 and periods is 1, so the preview follows the
// encoder's 4.
uint32_t PreviewPeriodFor(uint32_t captureRate, uint32_t encodePeriod, uint32_t previewRate)
{
    const uint64_t step = uint64_t(encodePeriod) * previewRate;
    // A zero period or preview rate would divide by zero below; the preview then follows the
    // encoded frames.
    if (step == 0)
        return std::max(1u, encodePeriod);
    const uint64_t periods = (captureRate + step - 1) / step;
    return uint32_t(std::max<uint64_t>(1, encodePeriod * periods));
}

bool FormatAccepted(const RuxAppCapturer* c, uint32_t code)
{
    static const char* const kAccepted[] = {"I420", "NV21", "BYR1", "YU12", "NV12", "BYR2",
                                            "YUY2", "RGBA", "BGRA", "HDYC", "24BG", "YUYV",
                                            "UYVY", "420f", "yuvs", "420v", "2vuy"};
    for (const char* text : kAccepted)
        if (Code(text) == code)
            return true;
    // MJPG frames can be used just with a decoder installed, because BuildImage drops them without
    // one.
    if (c->mjpegDecoder)
        return code == Code("MJPG");
    return code == Code("ARGB");
}

// Packed camera formats and their converters; all write a 4:2:0 image from one packed plane. The
// two Bayer formats are the picture-conversion layer's: "BYR1" its blue-first mosaic, "BYR2" its
// blue-first four-byte order.
struct PackedFormat
{
    const char* code;
    // Gives the row pitch and the size check in BuildImage. A value of 2 also marks formats in
    // which two neighbouring pixels share their chroma, which forces an even crop column.
    uint32_t bytesPerPixel;
    // Arguments are the Y, U and V destinations, each with its pitch, then the source, its pitch,
    // the width and the height. The height is negative when the frame's own height is.
    void (*convert)(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t, const uint8_t*, int32_t,
                    uint32_t, int32_t);
    bool mosaic;  // a 2 x 2 pattern: the crop starts on even rows and columns
};
// Searched in order by FindPacked. Codes that name the same byte order share a converter, such as
// YUY2, yuvs and YUYV. I420, YU12, MJPG and *420 are absent because BuildImage handles them before
// it looks here.
const PackedFormat kPackedFormats[] = {
    {"BYR1", 4, RuxYuv420ConvertBayerBggr, true}, {"BYR2", 4, RuxVideoCommonBgraToI420, false},
    {"YUY2", 2, RuxVideoCommonYuyvToI420, false}, {"yuvs", 2, RuxVideoCommonYuyvToI420, false},
    {"YUYV", 2, RuxVideoCommonYuyvToI420, false}, {"RGBA", 4, RuxVideoCommonRgbaToI420, false},
    {"BGRA", 4, RuxVideoCommonBgraToI420, false}, {"ARGB", 4, RuxVideoCommonArgbToI420, false},
    {"HDYC", 2, RuxVideoCommonUyvyToI420, false}, {"UYVY", 2, RuxVideoCommonUyvyToI420, false},
    {"2vuy", 2, RuxVideoCommonUyvyToI420, false}, {"24BG", 3, RuxVideoCommonBgr24ToI420, false},
};

// A null result makes BuildImage log the code and drop the frame.
const PackedFormat* FindPacked(uint32_t code)
{
    for (const PackedFormat& f : kPackedFormats)
        if (Code(f.code) == code)
            return &f;
    return nullptr;
}

// The six values compared in order; greater is better.
struct ModeScore
{
    // Filled by ConfigureCamera_ in this order: whether enough of the picture survives the crop,
    // the quality level, rate and pixel count in an order that depends on the level, the format
    // preference, and the exact crop percentage.
    int32_t v[6];
};

// The first entry that differs decides, so a later one matters just between modes equal in all
// before it. Equal scores return false, which keeps the mode the camera listed first.
bool Better(const ModeScore& a, const ModeScore& b)
{
    for (int i = 0; i < 6; ++i)
        if (a.v[i] != b.v[i])
            return a.v[i] > b.v[i];
    return false;
}

void FlushStreams()
{
    fflush(stdout);
    fflush(stderr);
}

// The record is a local variable of the calling function, so a callback that needs it later has to
// copy it. The streams are flushed even without a callback.
void Report(RuxAppCapturer* c, uint32_t kind, const void* record)
{
    if (c->eventCallback)
        c->eventCallback(c, kind, record, c->userData);
    FlushStreams();
}

void ReportCameraInfo(RuxAppCapturer* c, const RuxAppCapturerVideoSource* s)
{
    const RuxAppCapturerCameraInfo info = {s->captureWidth, s->captureHeight, s->captureRate,
                                           RuxMediaFormatGetValue(&s->format)};
    Report(c, RUX_APP_CAPTURER_EVENT_CAMERA_INFO, &info);
}

// Uses the same arithmetic as BuildImage, so the application hears the size that a full crop is
// scaled to. A change to one has to be made in the other as well.
void ReportEncodeInfo(RuxAppCapturer* c, const RuxAppCapturerVideoSource* s)
{
    // The capturer's own ratio and the user's ratio multiply. With 1/2 and 1/1, a crop of 1280x720
    // is reported as 640x360.
    const uint32_t num = c->dsNum * c->userDsNum;
    const uint32_t den = c->dsDen * c->userDsDen;
    RuxAppCapturerEncodeInfo info = {};
    info.encodeWidth = RuxAppCapturerGetCroppedDimention(s->cropWidth, num, den);
    info.encodeHeight = RuxAppCapturerGetCroppedDimention(s->cropHeight, num, den);
    // Either flag halves the rate, and both together still halve it just once: 30 becomes 15.
    info.encodeRate = (s->cpuHalfRate || s->bwHalfRate) ? s->encodeRate / 2 : s->encodeRate.load();
    // Squared because the reported scale is for the area: 1/2 on each side is 1/4 of the pixels.
    info.scaleNumerator = num * num;
    info.scaleDenominator = den * den;
    info.spatialLayers = 0;
    info.cpuHalfRate = s->cpuHalfRate;
    info.bwHalfRate = s->bwHalfRate;
    Report(c, RUX_APP_CAPTURER_EVENT_ENCODE_INFO, &info);
}

// Returns the automatic ratios to 1:1 for a new run. The user's ratio in userDsNum and userDsDen
// isn't touched, so it carries over to the next start.
void ResetDownsampling(RuxAppCapturer* c)
{
    c->bwDsNum = 1;
    c->bwDsDen = 1;
    c->dsNum = 1;
    c->dsDen = 1;
    c->flags = 0;
}

// Builds a record with neutral values and no local source; AddVideoSource builds that when video
// first starts. Returns null on failure with nothing left allocated. Until FreeSource, the record
// belongs to the caller.
RuxAppCapturerVideoSource* BuildSource(RuxAppCapturer* c, const char* name)
{
    auto* s = RuxNew<RuxAppCapturerVideoSource>(c->allocator);
    if (!s)
        return nullptr;
    s->capturer = c;
    s->localSource.impl = nullptr;
    s->localSourceValid = false;
    s->encoder = nullptr;
    s->cameraModeValid = false;
    s->captureWidth = s->captureHeight = s->modeFrameRate = 0;
    RuxMediaFormatConstruct(&s->format, 0);
    s->cropWidth = s->cropHeight = s->captureRate = s->cpuFrameRate = s->encodeRate = 0;
    s->parCropAdjusted = false;
    s->configuredEncodeRate = 1;
    s->cpuHalfRate = s->bwHalfRate = false;
    s->encodePeriod = 1;
    s->previewPeriod = 1;
    s->frameCount = 0;
    s->holdImage = false;
    RuxRateTrackerConstruct(&s->captureRateTracker, kSecond, c->allocator);
    // From here on each failure undoes what was already built, newest first, before the record
    // itself is deleted. A new member that needs destruction has to be added to each later failure
    // branch and to FreeSource.
    if (!RuxYuv420ImageConstructDefault(&s->lastImage, c->allocator))
    {
        RuxRateTrackerDestruct(&s->captureRateTracker);
        RuxDelete(c->allocator, s);
        return nullptr;
    }
    if (!RuxVideoTemporalFilterConstruct(&s->temporalFilter, c->allocator))
    {
        RuxYuv420ImageDestruct(&s->lastImage);
        RuxRateTrackerDestruct(&s->captureRateTracker);
        RuxDelete(c->allocator, s);
        return nullptr;
    }
    if (!RuxStringConstructCStr(&s->name, name, c->allocator))
    {
        RuxVideoTemporalFilterDestruct(&s->temporalFilter);
        RuxYuv420ImageDestruct(&s->lastImage);
        RuxRateTrackerDestruct(&s->captureRateTracker);
        RuxDelete(c->allocator, s);
        return nullptr;
    }
    return s;
}

// Removing a source tells the conference the new capabilities, even for one that was not added:
// only an added source is removed.
void RemoveIfAdded(RuxLocalSource* source)
{
    if (RuxLocalSourceGetSender(source))
        RuxLocalSourceRemove(source);
}

// Accepts null, so a failed BuildSource result can be passed straight in. Callers first clear the
// capturer's pointer to the record under lock, so that callbacks and setters can't find it while
// it is torn down.
void FreeSource(RuxAppCapturer* c, RuxAppCapturerVideoSource* s)
{
    if (!s)
        return;
    if (s->localSourceValid)
    {
        // The participant has to let go of the source before its handle is destructed.
        RemoveIfAdded(&s->localSource);
        RuxLocalSourceDestruct(&s->localSource);
    }
    s->localSourceValid = false;
    RuxStringDestruct(&s->name);
    RuxVideoTemporalFilterDestruct(&s->temporalFilter);
    RuxYuv420ImageDestruct(&s->lastImage);
    RuxRateTrackerDestruct(&s->captureRateTracker);
    RuxDelete(c->allocator, s);
}

const char* CameraName(RuxVideoCapturer* camera)
{
    const RuxString* name = RuxVideoCapturerGetName(camera);
    // The result is used as a %s argument and as a C string to build the source name, so an
    // unnamed camera gives an empty string instead of null.
    return name ? RuxStringCStr(name) : "";
}

// Called by whichever of preview and video starts first; the other then shares the running camera.
// The caller has already moved its state to 1.
bool StartCamera(RuxAppCapturer* c, RuxAppCapturerVideoSource* s)
{
    c->lastBandwidthSample = RuxTimeGetCurrentMonotonicTime();
    c->avgSendBandwidth = kInitialSendBandwidth;
    const uint32_t encodePeriod = CapturePeriod(s->captureRate, s->encodeRate);
    s->encodePeriod = encodePeriod;
    // Worked out again here because SetPreviewRate changes a period at once just while video is
    // running; at other times the new rate takes effect at this point.
    s->previewPeriod = PreviewPeriodFor(s->captureRate, encodePeriod, c->previewRate);
    const RuxTime interval =
        RuxAppCapturerFrameIntervalFor_(s->captureHeight, s->modeFrameRate, s->captureRate);
    // The record goes along as the callback's user data, so it has to outlive the running camera.
    // SetCamera keeps to this by stopping video and preview before it frees the record. Width and
    // height are passed as the camera listed them, sign included.
    return RuxVideoCapturerStart(c->camera, s->cameraMode.width, s->cameraMode.height,
                                 &s->cameraMode.format, interval, RuxAppCapturerProcessVideoSample_,
                                 s);
}

// The camera's local source, built on first use and added to the participant. False when there
// is no participant or the participant refuses it.
bool AddVideoSource(RuxAppCapturer* c, RuxAppCapturerVideoSource* s)
{
    if (!c->localParticipant)
        return false;
    // Built once per participant. StopVideo just removes the source from the participant, so the
    // next start adds the same object again.
    if (!s->localSourceValid)
    {
        if (!RuxLocalSourceConstruct(&s->localSource, RUX_SOURCETYPE_VIDEO, RuxStringCStr(&s->name),
                                     s, c->localParticipant, c->allocator))
            return false;
        s->localSourceValid = true;
    }
    const uint32_t result = RuxLocalSourceAdd(&s->localSource);
    if (result != 0)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                "Video source %s could not be added (%u)", RuxStringCStr(&s->name), result);
        return false;
    }
    return true;
}

// Leaves the source constructed and localSourceValid set, ready for the next AddVideoSource.
// DropLocalSource is the one that also destructs it.
void RemoveVideoSource(RuxAppCapturerVideoSource* s)
{
    if (s->localSourceValid)
        RuxLocalSourceRemove(&s->localSource);
}

void ApplySendBitRate(RuxAppCapturer* c, RuxAppCapturerVideoSource* s)
{
    if (!s->localSourceValid)
        return;
    // The smaller of the limit for the picture size and the user's cap wins. A 1280x720 crop
    // allows 1507200 bits per second; a cap of 1000000 would bring that down to 1000000.
    const uint32_t limit = std::min(RuxAppCapturerSendBitRateFor(s->cropWidth, s->cropHeight),
                                    c->maxSendBitRate.load());
    RuxLocalSourceSetMaxEncodeBitRate(&s->localSource, limit);
}

// Null once RemoveCallbacks has cleared the participant's data, so callbacks test the result
// before using it.
RuxAppCapturer* CapturerOf(RuxLocalParticipant* lp)
{
    return static_cast<RuxAppCapturer*>(RuxLocalParticipantGetCapturerData(lp));
}

// The video record a local source belongs to (the camera's or the external one), under lock.
RuxAppCapturerVideoSource* VideoRecordOf(RuxAppCapturer* c, RuxLocalSource* source)
{
    // Sources are matched by impl and not by the address of the RuxLocalSource, since that is a
    // handle and the callback may get a different handle to the same source. A null source matches
    // nothing.
    for (RuxAppCapturerVideoSource* s : {c->videoSource, c->externalVideo})
        if (s && s->localSourceValid && source && s->localSource.impl == source->impl)
            return s;
    return nullptr;
}

// The running share record a local source belongs to (window or screen), under lock.
RuxAppCapturerShare* ShareRecordOf(RuxAppCapturer* c, RuxLocalSource* source)
{
    for (RuxAppCapturerShare* share : {c->windowShare, c->desktopShare})
        if (share && source && share->localSource.impl == source->impl)
            return share;
    return nullptr;
}

// An encoder for an application share: configured for the share while one runs, else kept to one
// encode thread.
void OnShareEncoderCreated(RuxAppCapturer* c, RuxLocalSource* source, RuxEncoder* encoder)
{
    if (!c->shareActive)
    {
        // The ops pointer tells which kind of encoder this is; the conversion to the H.264 plug-in
        // is valid just when it matches.
        if (encoder && encoder->ops == RuxH264SvcEncoderPlugInGetOps())
            RuxH264SvcEncoderPlugInSetNumThreads(RuxH264SvcEncoderPlugInFromEncoder(encoder), 1);
        return;
    }
    // Done before the lock is taken, for the same reason as in OnEncoderCreated.
    RuxAppCapturerConfigureVideoEncoder_(c, encoder, RUX_SOURCETYPE_APPLICATION, 0);
    RuxMutexGuard lock(&c->lock);
    if (RuxAppCapturerShare* share = ShareRecordOf(c, source))
        share->encoder = encoder;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                 "Application Encoder configuration is completed");
}

// Sorts new encoders by source type: shares and audio go to their own handlers and the rest is
// treated as video. A null source also takes the video path, where VideoRecordOf finds no record
// and the call ends.
void OnEncoderCreated(RuxLocalParticipant* lp, RuxLocalSource* source, RuxEncoder* encoder, void*)
{
    RuxAppCapturer* c = CapturerOf(lp);
    if (!c)
        return;
    if (source && RuxLocalSourceGetType(source) == RUX_SOURCETYPE_APPLICATION)
    {
        OnShareEncoderCreated(c, source, encoder);
        return;
    }
    if (source && RuxLocalSourceGetType(source) == RUX_SOURCETYPE_AUDIO)
    {
        RuxAppCapturerOnAudioEncoderCreated_(c, source, encoder);
        return;
    }
    // The plug-in is configured without the capturer's lock: its PACE callback takes that lock
    // with the PACE lock held, so holding it here while the plug-in takes the PACE lock could
    // deadlock. The media session keeps the encoder alive for this call.
    uint32_t pixels = 0;
    {
        RuxMutexGuard lock(&c->lock);
        RuxAppCapturerVideoSource* s = VideoRecordOf(c, source);
        if (!s)
            return;
        // Copied while locked, because the configuration below runs without the lock and the crop
        // could change meanwhile.
        pixels = s->cropWidth * s->cropHeight;
    }
    RuxAppCapturerConfigureVideoEncoder_(c, encoder, RUX_SOURCETYPE_VIDEO, pixels);
    if (encoder && encoder->ops == RuxH264SvcEncoderPlugInGetOps())
    {
        RuxH264SvcEncoderPlugIn* p = RuxH264SvcEncoderPlugInFromEncoder(encoder);
        // The capturer is stored before the frame callback is installed, so a callback that reads
        // the app data finds it set.
        RuxH264SvcEncoderPlugInSetAppData(p, c);
        RuxH264SvcEncoderPlugInSetFrameCallback(p, RuxAppCapturerOnEncodedFrame_);
    }
    RuxAppCapturerVideoSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        // Looked up a second time: the lock was free during configuration, so the record found
        // earlier may have been detached by now.
        s = VideoRecordOf(c, source);
        if (s)
        {
            // This opens the send path, since the frame functions skip sending while encoder is
            // null. It therefore comes after the encoder is configured.
            s->encoder = encoder;
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                    "Video Encoder configuration is completed");
        }
    }
    if (s)
        ReportEncodeInfo(c, s);
}

void OnEncoderDestroyed(RuxLocalParticipant* lp, RuxLocalSource* source, RuxEncoder*, void*)
{
    RuxAppCapturer* c = CapturerOf(lp);
    if (!c)
        return;
    // Under sendLock too: a frame on its way to the encoder finishes first.
    RuxMutexGuard send(&c->sendLock);
    // Where both are needed, sendLock is taken before lock, as in StopVideo, StopExternalVideo and
    // ClearParticipant. Taking them the other way round in one place could deadlock against these.
    RuxMutexGuard lock(&c->lock);
    if (RuxAppCapturerVideoSource* s = VideoRecordOf(c, source))
        s->encoder = nullptr;
    if (RuxAppCapturerShare* share = ShareRecordOf(c, source))
        share->encoder = nullptr;
}

void OnSourceShown(RuxLocalParticipant* lp, RuxLocalSource* source, uint32_t, uint32_t, uint32_t,
                   void*)
{
    RuxAppCapturer* c = CapturerOf(lp);
    if (!c || !source || RuxLocalSourceGetType(source) != RUX_SOURCETYPE_VIDEO)
        return;
    // The bandwidth average starts again from the initial value when a video source is shown.
    // Share and audio sources don't touch it.
    c->lastBandwidthSample = RuxTimeGetCurrentMonotonicTime();
    c->avgSendBandwidth = kInitialSendBandwidth;
}

void OnSourceHidden(RuxLocalParticipant*, RuxLocalSource*, void*) {}

void InstallCallbacks(RuxAppCapturer* c)
{
    // Set before the callbacks are installed, since each handler that does work finds its capturer
    // through this data.
    RuxLocalParticipantSetCapturerData(c->localParticipant, c);
    RuxLocalParticipantSetEncoderCreatedCallback(c->localParticipant, OnEncoderCreated);
    RuxLocalParticipantSetEncoderDestroyedCallback(c->localParticipant, OnEncoderDestroyed);
    RuxLocalParticipantSetLocalSourceShowCallback(c->localParticipant, OnSourceShown);
    RuxLocalParticipantSetLocalSourceHideCallback(c->localParticipant, OnSourceHidden);
}

// The reverse of InstallCallbacks: the data goes last, so a handler that is still reached while
// the callbacks are being cleared finds either a valid capturer or null.
void RemoveCallbacks(RuxLocalParticipant* lp)
{
    RuxLocalParticipantSetEncoderCreatedCallback(lp, nullptr);
    RuxLocalParticipantSetEncoderDestroyedCallback(lp, nullptr);
    RuxLocalParticipantSetLocalSourceShowCallback(lp, nullptr);
    RuxLocalParticipantSetLocalSourceHideCallback(lp, nullptr);
    RuxLocalParticipantSetCapturerData(lp, nullptr);
}

// Drops the record's local source (removing it from the participant first).
void DropLocalSource(RuxAppCapturerVideoSource* s)
{
    // Unlike FreeSource this keeps the record with its camera mode and crop. Clearing
    // localSourceValid lets AddVideoSource build a new source for the next participant.
    if (!s || !s->localSourceValid)
        return;
    RemoveIfAdded(&s->localSource);
    RuxLocalSourceDestruct(&s->localSource);
    s->localSource.impl = nullptr;
    s->localSourceValid = false;
    s->encoder = nullptr;
}

// The picture of one camera frame, centre-cropped, as a 4:2:0 image of the target size. False when
// the frame is to be dropped.
bool BuildImage(RuxAppCapturer* c, RuxAppCapturerVideoSource* s, const RuxVideoFrame* frame,
                RuxYuv420Image* image)
{
    // Sizes can be negative. Magnitudes are used for all the layout arithmetic, and the sign of
    // the height is kept for the packed converters. The image is left constructed just when the
    // function returns true, so callers destruct it in that case alone.
    const int32_t frameWidth = std::abs(RuxVideoFrameGetWidth(frame));
    const int32_t signedHeight = RuxVideoFrameGetHeight(frame);
    const int32_t frameHeight = std::abs(signedHeight);
    // The crop was chosen for the camera mode, but a frame may arrive smaller; without the clamp
    // the offsets below would wrap around.
    const uint32_t cw = std::min<uint32_t>(s->cropWidth, uint32_t(frameWidth));
    const uint32_t ch = std::min<uint32_t>(s->cropHeight, uint32_t(frameHeight));
    // Splits the surplus evenly: a 640x480 frame with a 640x360 crop starts at column 0 and row
    // (480 - 360) / 2 = 60.
    uint32_t xOffset = (uint32_t(frameWidth) - cw) / 2;
    uint32_t yOffset = (uint32_t(frameHeight) - ch) / 2;
    const uint32_t num = c->dsNum * c->userDsNum;
    const uint32_t den = c->dsDen * c->userDsDen;
    const uint32_t tw = RuxAppCapturerGetCroppedDimention(cw, num, den);
    const uint32_t th = RuxAppCapturerGetCroppedDimention(ch, num, den);
    // Also true at a 1:1 ratio when the crop is odd, because the target size is even: 641 becomes
    // 640 and goes through the scaler.
    const bool scaled = tw != cw || th != ch;
    const uint32_t code = RuxMediaFormatGetValue(RuxVideoFrameGetFormat(frame));
    const auto* data = static_cast<const uint8_t*>(RuxVideoFrameGetData(frame));
    const uint64_t size = RuxVideoFrameGetSize(frame);
    // A very small crop or a strong ratio can round a target side down to 0; such a frame is
    // dropped, like one without data.
    if (cw == 0 || ch == 0 || tw == 0 || th == 0 || !data)
        return false;

    if (code == Code("I420") || code == Code("YU12"))
    {
        // The Y plane is followed by the U and V planes, each a quarter of its size: 640x480 needs
        // 307200 + 2 * 76800 = 460800 bytes. A shorter buffer is refused before a plane pointer is
        // formed.
        const uint64_t lumaBytes = uint64_t(frameWidth) * uint64_t(frameHeight);
        if (size < lumaBytes + 2 * (lumaBytes / 4))
            return false;
        // One chroma sample covers 2 x 2 luma samples, so the luma start is rounded down to even
        // to match the chroma start. With 126 surplus rows, yOffset goes from 63 to 62 and the
        // chroma row is 126 / 4 = 31, half of 62.
        xOffset &= ~1u;
        yOffset &= ~1u;
        const int32_t chromaPitch = frameWidth / 2;
        const uint8_t* y = data + uint64_t(yOffset) * uint32_t(frameWidth) + xOffset;
        const uint64_t chromaStart =
            uint64_t((frameHeight - int32_t(ch)) / 4) * uint32_t(chromaPitch) +
            uint32_t((frameWidth - int32_t(cw)) / 4);
        const uint8_t* u = data + lumaBytes + chromaStart;
        const uint8_t* v = data + lumaBytes + lumaBytes / 4 + chromaStart;
        // Planar input needs no conversion, so crop and scale are done straight from the frame's
        // planes, without the intermediate image used below.
        if (scaled)
            return RuxYuv420ImageConstructFromPlanarBuffers(image, int32_t(tw), int32_t(th), y,
                                                            frameWidth, u, chromaPitch, v,
                                                            chromaPitch, int32_t(cw), int32_t(ch),
                                                            c->allocator, c->allocator) != nullptr;
        return RuxYuv420ImageConstructFromPlaneData(image, y, frameWidth, u, chromaPitch, v,
                                                    chromaPitch, int32_t(cw), int32_t(ch),
                                                    c->allocator, c->allocator) != nullptr;
    }

    RuxYuv420Image full;
    if (code == Code("*420"))
    {
        // For this format the data pointer refers to a RuxYuv420Image object and not to raw
        // pixels.
        if (!RuxYuv420ImageConstructCopy(
                &full, static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(frame))))
            return false;
    }
    else if (code == Code("MJPG"))
    {
        if (!c->mjpegDecoder || !RuxYuv420ImageConstruct(&full, cw, ch, c->allocator, c->allocator))
            return false;
        // The decoder writes into the planes of an image already sized to the crop, which is why
        // it is given cw and ch and not the frame's size.
        if (!c->mjpegDecoder(RuxYuv420ImageGetStartPixelY(&full), RuxYuv420ImageGetPitchY(&full),
                             RuxYuv420ImageGetStartPixelU(&full), RuxYuv420ImageGetPitchU(&full),
                             RuxYuv420ImageGetStartPixelV(&full), RuxYuv420ImageGetPitchV(&full),
                             data, size, cw, ch))
        {
            RuxYuv420ImageDestruct(&full);
            return false;
        }
    }
    else
    {
        const PackedFormat* packed = FindPacked(code);
        if (!packed)
        {
            RUX_LOG(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                    "Unknown Video frame format = %x rejected", code);
            return false;
        }
        // Computed in 64 bits so that a large frame can't wrap and slip past the size check. The
        // whole frame has to be present before rows are read.
        const uint64_t pitch = uint64_t(frameWidth) * packed->bytesPerPixel;
        if (size < pitch * uint64_t(frameHeight))
            return false;
        // Two-byte formats store pixels in pairs with one U and one V. Starting YUYV on an odd
        // pixel would read V where U is expected and swap the colours. A mosaic shifted by one
        // column or row would mix up its colours in the same way.
        if (packed->bytesPerPixel == 2 || packed->mosaic)
            xOffset &= ~1u;
        if (packed->mosaic)
            yOffset &= ~1u;
        if (!RuxYuv420ImageConstruct(&full, cw, ch, c->allocator, c->allocator))
            return false;
        const uint8_t* start = data + yOffset * pitch + uint64_t(xOffset) * packed->bytesPerPixel;
        // The converter reads from the first pixel of the crop but steps by the full frame pitch,
        // so each row lands below the last. A negative frame height is passed on as a negative
        // crop height.
        packed->convert(RuxYuv420ImageGetStartPixelY(&full), RuxYuv420ImageGetPitchY(&full),
                        RuxYuv420ImageGetStartPixelU(&full), RuxYuv420ImageGetPitchU(&full),
                        RuxYuv420ImageGetStartPixelV(&full), RuxYuv420ImageGetPitchV(&full), start,
                        int32_t(pitch), cw, signedHeight < 0 ? -int32_t(ch) : int32_t(ch));
    }
    if (!scaled)
    {
        RuxYuv420ImageConstructCopy(image, &full);
        RuxYuv420ImageDestruct(&full);
        return true;
    }
    // The second image exists just for scaling; if the scaler fails it is destructed here, because
    // callers don't destruct the image after a false result.
    bool ok = RuxYuv420ImageConstruct(image, tw, th, c->allocator, c->allocator) != nullptr;
    if (ok && !RuxYuv420ImageScale(&full, image, c->allocator))
    {
        RuxYuv420ImageDestruct(image);
        ok = false;
    }
    RuxYuv420ImageDestruct(&full);
    return ok;
}
// The encode budget's share of the monitor's maximum, saturating at 32 bits; no limit without a
// monitor.
uint32_t CpuPixelRateOf(const RuxResourceMonitor* monitor)
{
    if (!monitor)
        return 0xFFFFFFFFu;
    // The division comes first, so a remainder below 100 pixels is lost. A maximum of 100000000 at
    // 50 percent gives 50 * 1000000 = 50000000 pixels per second.
    const uint64_t rate = uint64_t(RuxResourceMonitorGetEncodeCpuPercent(monitor)) *
                          (RuxResourceMonitorGetMaxEncodePixelRate(monitor) / 100);
    return uint32_t(std::min<uint64_t>(rate, 0xFFFFFFFFu));
}
}  // namespace

void RuxAppCapturerUpdateResources_(RuxAppCapturer* c)
{
    const uint32_t rate = CpuPixelRateOf(c->resourceMonitor);
    // ConfigureCamera_ reads this value when it ranks the modes of a camera.
    c->cpuPixelRate = rate;
    // The rate is printed in units of 1280 * 720 * 30 = 27648000 pixels per second with two
    // decimals. A rate of 41472000 prints 1.50: the remainder 13824000 times 100 gives 50. That
    // product needs 64 bits.
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "CPU based maximum video encoding is limit is changed to %u.%02u 720p@30 (%u pix/sec)",
            rate / 27648000, unsigned(uint64_t(rate % 27648000) * 100 / 27648000), rate);
}

// This and the two functions after it give the file-local helpers an external name, so that all
// callers share one calculation.
void RuxAppCapturerReportEncodeInfo_(RuxAppCapturer* c, RuxAppCapturerVideoSource* s)
{
    ReportEncodeInfo(c, s);
}

uint32_t RuxAppCapturerPeriod_(uint32_t rate, uint32_t limit)
{
    return CapturePeriod(rate, limit);
}

uint32_t RuxAppCapturerPreviewPeriod_(uint32_t captureRate, uint32_t encodePeriod,
                                      uint32_t previewRate)
{
    return PreviewPeriodFor(captureRate, encodePeriod, previewRate);
}

// Halves the dimension before dividing and doubles it at the end, so a valid ratio gives an even
// result, as 4:2:0 chroma needs. 360 at 2/3 is 180 / 3 * 2 * 2 = 240, while 250 at 1/3 is 125 / 3
// = 41, giving 82. A zero in the ratio is logged and the dimension comes back unchanged.
uint32_t RuxAppCapturerGetCroppedDimention(uint32_t dimension, uint32_t up, uint32_t down)
{
    if (up == 0 || down == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                "Invalid paramaters used to crop video: up = %d & down = %d", int(up), int(down));
        return dimension;
    }
    return uint32_t(uint64_t((dimension / 2) / down) * up * 2);
}

RuxTime RuxAppCapturerFrameIntervalFor_(uint32_t height, uint32_t modeFrameRate,
                                        uint32_t captureRate)
{
    if (height == 1080 && modeFrameRate == 60)
        return 33366700;
    if (height == 720 && modeFrameRate == 60)
        return 16666600;
    if (height == 720 && modeFrameRate == 59)
        return 16683300;
    return captureRate ? kSecond / captureRate : 0;
}

// Scores each listed mode by crop, CPU budget and rate and writes the best one into the record.
// The record has to come from BuildSource. False means that no mode was usable; the record's mode
// and crop are then unchanged. A null capability list counts as empty.
bool RuxAppCapturerConfigureCamera_(RuxAppCapturer* c, RuxAppCapturerVideoSource* s,
                                    const char* cameraName,
                                    const RuxVector_RuxVideoCapturerCapability* capabilities,
                                    bool skipSlowModes)
{
    // Budget in pixels per second. The configured maximum holds in any case; the CPU figure can
    // just lower it.
    const uint32_t limit =
        c->useCpuLimit ? std::min(c->maxPixelRate, c->cpuPixelRate) : c->maxPixelRate;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Camera detected: %s", cameraName);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "CPU encoding limit = %u.%02u VGA@30 (%u pixels/sec)", limit / 6912000,
            unsigned(uint64_t(limit % 6912000) * 100 / 6912000), limit);

    bool found = false;
    ModeScore best = {};
    const RuxVideoCapturerCapability* begin = capabilities ? capabilities->begin : nullptr;
    const RuxVideoCapturerCapability* end = capabilities ? capabilities->end : nullptr;
    for (const RuxVideoCapturerCapability* mode = begin; mode != end; ++mode)
    {
        char text[RUX_MEDIAFORMAT_CSTR_SIZE];
        RuxMediaFormatGetCStr(&mode->format, text);
        const uint32_t code = RuxMediaFormatGetValue(&mode->format);
        if (!FormatAccepted(c, code))
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Camera option: %s. Format not supported.", text);
            continue;
        }
        // An interval of 0 or less would divide by zero or give a negative rate: such a mode
        // counts as rate 0.
        const uint64_t fps64 =
            mode->frameInterval > 0 ? uint64_t(kSecond / mode->frameInterval) : 0;
        const uint32_t fps = uint32_t(std::min<uint64_t>(fps64, UINT32_MAX));
        if (fps == 0)
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Camera option: Frame rate = 0. Ignoring.");
            continue;
        }
        // Widened to 64 bits before abs, because the most negative 32-bit value has no positive
        // counterpart in 32 bits.
        const uint32_t w = uint32_t(std::abs(int64_t(mode->width)));
        const uint32_t h = uint32_t(std::abs(int64_t(mode->height)));
        uint32_t cropWidth, cropHeight;
        // Compares the aspect ratios by cross-multiplying, so no rounding enters. For 16:9 and a
        // 640x480 mode, 9 * 640 = 5760 is less than 16 * 480 = 7680: the full width stays and the
        // height becomes 9 * 640 / 16 = 360. A 1920x1080 mode takes the other branch and keeps
        // both sides. The computed side is made even for the chroma planes.
        if (uint64_t(c->aspectHeight) * w < uint64_t(c->aspectWidth) * h)
        {
            cropWidth = w;
            cropHeight = uint32_t(uint64_t(c->aspectHeight) * w / c->aspectWidth) & ~1u;
        }
        else
        {
            cropWidth = uint32_t(uint64_t(c->aspectWidth) * h / c->aspectHeight) & ~1u;
            cropHeight = h;
        }
        const uint64_t cropPixels = uint64_t(cropWidth) * cropHeight;
        // Whole frames per second that the budget can pay for at this crop: 27648000 over 640 *
        // 360 = 230400 is 120.
        const uint64_t cpuFps64 = cropPixels ? limit / cropPixels : 0;
        // Catches modes whose crop rounds to nothing as well as modes too large for even one frame
        // per second within the budget.
        if (cropPixels == 0 || cpuFps64 == 0)
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Camera option: %s, %ux%u at %u FPS. Not supported.", text, w, h, fps);
            continue;
        }
        const uint32_t cpuFps = uint32_t(cpuFps64);
        // Share of the camera picture that survives the crop: 640x360 out of 640x480 is 75.
        const uint32_t cropPercent = uint32_t(cropPixels * 100 / (uint64_t(w) * h));
        uint32_t captureRate = fps;
        // The camera delivers more than the budget can encode. The caller may want such modes left
        // out; otherwise the capture rate drops to a fixed step.
        if (cpuFps < fps)
        {
            if (skipSlowModes)
                continue;
            // Picks a step below the affordable rate where one exists: 12 gives 10, 20 gives 15
            // and 45 gives 30. Under 5 the step is still 5, and the encode period below does the
            // rest.
            captureRate = cpuFps <= 9    ? 5
                          : cpuFps <= 14 ? 10
                          : cpuFps <= 29 ? 15
                          : cpuFps <= 59 ? 30
                                         : 60;
        }
        // The encoder takes every n-th captured frame, so its rate is the capture rate over a
        // whole number. With 5 captured and 3 affordable the period is 6 / 3 = 2 and the rate 5 /
        // 2 = 2.
        const uint32_t encodeRate =
            captureRate / CapturePeriod(captureRate, std::min(cpuFps, c->maxEncodeRate));
        // Coarse quality class, tested from worst to best. A 1280x720 crop at 30 is level 4, at 20
        // level 3 and at 10 level 1; a 320x180 crop at 30 is level 2. Being below the wanted
        // minimum rate puts a mode under all others with an equal first score entry.
        int32_t level;
        if (encodeRate < c->minEncodeRate)
            level = -1;
        else if (cropPixels < 57600)
            level = 0;
        else if (encodeRate < 15)
            level = 1;
        else if (cropPixels < 230400)
            level = 2;
        else if (encodeRate <= 24)
            level = 3;
        else
            level = 4;
        const int32_t pixels = int32_t(std::min<uint64_t>(cropPixels, INT32_MAX));
        // Even levels compare pixels before rate, odd ones rate before pixels. At level 4,
        // 1280x720 at 30 beats 640x360 at 60; at level 3, 640x360 at 24 beats 1280x720 at 20.
        const bool even = level >= 0 && level % 2 == 0;
        // Losing 36 percent or more of the picture outweighs everything else. Between otherwise
        // equal modes, I420 wins because BuildImage uses its planes without conversion, and MJPG
        // comes last because each frame has to be decoded.
        ModeScore score = {{cropPercent > 64 ? 1 : 0, level, even ? pixels : int32_t(encodeRate),
                            even ? int32_t(encodeRate) : pixels,
                            code == Code("MJPG")   ? 0
                            : code == Code("I420") ? 2
                                                   : 1,
                            int32_t(cropPercent)}};
        if (encodeRate == fps)
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Camera option: %s, %ux%u at %u FPS --> Crop to %ux%u.", text, w, h, fps,
                    cropWidth, cropHeight);
        else
            RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                    "Camera option: %s, %ux%u at %u FPS --> Crop to %ux%u. Reduce to %u FPS (due "
                    "to CPU with max encode of %u FPS).",
                    text, w, h, fps, cropWidth, cropHeight, encodeRate, cpuFps);
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Score = {%d, %d, %d, %d, %d, %d}",
                score.v[0], score.v[1], score.v[2], score.v[3], score.v[4], score.v[5]);
        // The record is overwritten as better modes turn up, so after the loop it holds the
        // winner. All fields have to be copied together, as the frame path relies on mode, crop
        // and rates belonging to one another.
        if (!found || Better(score, best))
        {
            found = true;
            best = score;
            s->cameraMode = *mode;
            s->cameraModeValid = true;
            s->captureWidth = w;
            s->captureHeight = h;
            s->modeFrameRate = fps;
            s->format = mode->format;
            s->cropWidth = cropWidth;
            s->cropHeight = cropHeight;
            s->captureRate = captureRate;
            s->cpuFrameRate = cpuFps;
            s->encodeRate = encodeRate;
        }
    }
    if (!found)
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "%s not supported", cameraName);
        return false;
    }
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    RuxMediaFormatGetCStr(&s->format, text);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Optimal configuration for %s: %s. Capture %ux%u at %u FPS. Encode %ux%u at %u FPS.",
            cameraName, text, s->captureWidth, s->captureHeight, s->captureRate, s->cropWidth,
            s->cropHeight, s->encodeRate.load());
    const uint32_t encodePeriod = CapturePeriod(s->captureRate, s->encodeRate);
    s->encodePeriod = encodePeriod;
    s->previewPeriod = PreviewPeriodFor(s->captureRate, encodePeriod, c->previewRate);
    return true;
}

// Returns null on a bad argument or when a lock or the audio part can't be built, with the locks
// already made destructed again. The participant may be missing; SetParticipant can supply it
// later. The camera isn't chosen here but in SetCamera.
RuxAppCapturer* RuxAppCapturerConstruct(RuxAppCapturer* c, uint32_t aspectWidth,
                                        uint32_t aspectHeight, uint32_t maxPixelRate,
                                        const RuxH264OperatingMode* paceOperatingMode,
                                        bool paceDisabled, RuxResourceMonitor* monitor,
                                        RuxAppCapturerEventCallback eventCallback,
                                        RuxAppParticipant** participant, void* userData,
                                        RuxAllocator* allocator)
{
    // The crop divides by both aspect terms.
    if (!c || !allocator || aspectWidth == 0 || aspectHeight == 0)
        return nullptr;
    c->allocator = allocator;
    // The address of the caller's pointer is stored, so that pointer has to stay valid while the
    // participant is set.
    c->participant = participant && *participant ? participant : nullptr;
    c->localParticipant =
        c->participant ? RuxAppParticipantGetLocalParticipant(c->participant) : nullptr;
    c->echoSuppressor = c->participant ? (*c->participant)->echoSuppressor : nullptr;
    if (!RuxMutexConstruct(&c->lock))
        return nullptr;
    if (!RuxMutexConstruct(&c->sendLock))
    {
        RuxMutexDestruct(&c->lock);
        return nullptr;
    }
    if (!RuxMutexConstruct(&c->cameraLock))
    {
        RuxMutexDestruct(&c->sendLock);
        RuxMutexDestruct(&c->lock);
        return nullptr;
    }
    if (!RuxAppCapturerAudioConstruct_(c))
    {
        RuxMutexDestruct(&c->cameraLock);
        RuxMutexDestruct(&c->sendLock);
        RuxMutexDestruct(&c->lock);
        return nullptr;
    }
    c->aspectWidth = aspectWidth;
    c->aspectHeight = aspectHeight;
    c->maxPixelRate = maxPixelRate;
    c->cpuPixelRate = monitor ? uint32_t(uint64_t(RuxResourceMonitorGetEncodeCpuPercent(monitor)) *
                                         (RuxResourceMonitorGetMaxEncodePixelRate(monitor) / 100))
                              : 0xFFFFFFFFu;
    c->useCpuLimit = true;
    c->downsamplingEnabled = true;
    c->maxEncodeRate = 300;
    c->previewRate = 30;
    c->minEncodeRate = 0;
    c->lastBandwidthSample = 0;
    c->userDsNum = c->userDsDen = 1;
    c->bwDsNum = c->bwDsDen = 1;
    c->dsNum = c->dsDen = 1;
    c->avgSendBandwidth = kInitialSendBandwidth;
    // One thread per core up to five, and one when there is no monitor or it reports no cores.
    c->maxEncodeThreads = monitor ? std::min(5u, RuxResourceMonitorGetNumCores(monitor)) : 1;
    if (c->maxEncodeThreads == 0)
        c->maxEncodeThreads = 1;
    c->eventCallback = eventCallback;
    c->mjpegDecoder = nullptr;
    c->camera = nullptr;
    // videoState and previewState share one set of values: 0 stopped, 1 starting, 2 running, 3
    // stopping. Frames are sent or drawn just in state 2. videoState serves camera video and
    // external video alike, so one excludes the other.
    c->videoState = 0;
    c->previewState = 0;
    c->cameraChanging = false;
    c->temporalFilterEnabled = false;
    c->previewRenderer = nullptr;
    c->resourceMonitor = monitor;
    c->userData = userData;
    c->rotation = 0;
    c->flags = 0;
    c->videoSource = nullptr;
    c->externalVideo = nullptr;
    c->windowCapturer = nullptr;
    c->windowShare = nullptr;
    c->windowShareState = 0;
    c->windowShareGone = false;
    c->windowShareFps = 3;
    c->shareActive = false;
    c->desktopCapturer = nullptr;
    c->desktopShare = nullptr;
    c->desktopShareState = 0;
    c->desktopShareFps = 2;
    c->cpuDsNum = c->cpuDsDen = 1;
    c->cpuFrameRateDivisor = 1;
    c->lastCpuAction = 9;
    c->baseLayerBitRateLimit = 93000;
    c->lowRateHdMode = false;
    c->minPixelRateThreshold = 0;
    c->gdFrameRatePreference = 0;
    c->encoderConfiguredCallback = nullptr;
    memset(&c->encodedFrameInfo, 0, sizeof c->encodedFrameInfo);
    RuxH264OperatingModeConstructDefault(&c->paceOperatingMode);
    // The caller's paceDisabled counts just when an operating mode comes with it; otherwise the
    // default mode is used with PACE on.
    c->paceDisabled = false;
    if (paceOperatingMode)
    {
        RuxH264OperatingModeAssign(&c->paceOperatingMode, paceOperatingMode);
        c->paceDisabled = paceDisabled;
    }
    // The largest value means no user cap, because the minimum taken with it leaves the limit for
    // the picture size as it is.
    c->maxSendBitRate = 0xFFFFFFFFu;
    c->bitRateMode = true;
    // Installed after all fields are set, since the participant may call back as soon as the
    // handlers are in place.
    if (c->localParticipant)
        InstallCallbacks(c);
    char text[160];
    RuxAppRendererFormatPixelRate(c->cpuPixelRate, text, sizeof text);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "CPU based maximum video encoding is limited to %s (%u pix/sec)", text,
            c->cpuPixelRate);
    return c;
}

// Order matters: the stop functions use the locks and the participant, so callbacks are removed
// after them and the locks are destructed last. The camera object belongs to the caller and isn't
// deleted here, unlike the desktop and window capturers.
void RuxAppCapturerDestruct(RuxAppCapturer* c)
{
    RuxAppCapturerAudioDestruct_(c);
    RuxAppCapturerStopVideo(c);
    RuxAppCapturerStopPreview(c);
    RuxAppCapturerStopExternalVideo(c);
    RuxAppCapturerStopScreenShare(c);
    RuxAppCapturerStopWindowShare(c);
    RuxAppCapturerSetCamera(c, nullptr, nullptr, false);
    if (c->desktopCapturer)
    {
        RuxDesktopCapturerDestruct(c->desktopCapturer);
        RuxDelete(c->allocator, c->desktopCapturer);
        c->desktopCapturer = nullptr;
    }
    if (c->windowCapturer)
    {
        RuxWindowCapturerDestruct(c->windowCapturer);
        RuxDelete(c->allocator, c->windowCapturer);
        c->windowCapturer = nullptr;
    }
    if (c->localParticipant)
        RemoveCallbacks(c->localParticipant);
    RuxMutexDestruct(&c->cameraLock);
    RuxMutexDestruct(&c->sendLock);
    RuxMutexDestruct(&c->lock);
}

RuxVideoCapturer* RuxAppCapturerGetCamera(RuxAppCapturer* c)
{
    RuxMutexGuard lock(&c->lock);
    return c->camera;
}

// Swaps the camera and restarts preview and video on the new one if they were running. A null
// camera just removes the current one. When the new camera can't be configured or restarted, the
// result is false and no camera is set; the old one isn't brought back.
bool RuxAppCapturerSetCamera(RuxAppCapturer* c, RuxVideoCapturer* camera,
                             const RuxVector_RuxVideoCapturerCapability* capabilities,
                             bool skipSlowModes)
{
    uint32_t previewWas, videoWas;
    RuxAppRenderer* renderer;
    {
        RuxMutexGuard lock(&c->lock);
        if (camera == c->camera)
            return true;
        // Noted before anything is stopped, because the stops below set both states to 0 and clear
        // the renderer.
        previewWas = c->previewState;
        videoWas = c->videoState;
        renderer = c->previewRenderer;
        c->cameraChanging = true;
    }
    // Allows one swap at a time. It is taken after lock has been released, because the stop and
    // start functions called while it is held take lock themselves.
    RuxMutexGuard cameraGuard(&c->cameraLock);
    RuxAppCapturerStopExternalVideo(c);
    bool ok = true;
    if (c->camera)
    {
        RuxAppCapturerStopVideo(c);
        RuxAppCapturerStopPreview(c);
        RuxAppCapturerVideoSource* old;
        {
            // The old record is detached under lock and freed after it, once neither stream uses
            // it.
            RuxMutexGuard lock(&c->lock);
            old = c->videoSource;
            c->videoSource = nullptr;
            c->camera = nullptr;
        }
        FreeSource(c, old);
    }
    if (camera)
    {
        RuxVector_RuxVideoCapturerCapability own;
        RuxVectorConstructDefault(&own, c->allocator);
        const RuxVector_RuxVideoCapturerCapability* modes = capabilities;
        // A list from the caller spares the query; a missing or empty one is replaced by what the
        // camera reports. The list is used up to the end of ConfigureCamera_, and own can go after
        // that because the chosen mode was copied.
        if (!modes || RuxVectorEmpty(modes))
        {
            RuxVideoCapturerGetCapabilities(camera, &own);
            modes = &own;
        }
        RuxAppCapturerVideoSource* s = BuildSource(c, CameraName(camera));
        ok = s && RuxAppCapturerConfigureCamera_(c, s, CameraName(camera), modes, skipSlowModes);
        RuxVectorDestruct(&own);
        if (!ok)
            FreeSource(c, s);
        else
        {
            RuxVideoCapturerSetCallbackData(camera, s);
            {
                RuxMutexGuard lock(&c->lock);
                c->camera = camera;
                c->videoSource = s;
            }
            ReportCameraInfo(c, s);
            ReportEncodeInfo(c, s);
            // Preview goes first and starts the camera; StartVideo then sees previewState 2 and
            // joins the running camera instead of starting it again.
            const bool previewStarted =
                previewWas == 2 && renderer && RuxAppCapturerStartPreview(c, renderer);
            const bool previewFailed = previewWas == 2 && !previewStarted;
            const bool videoFailed =
                !previewFailed && videoWas == 2 && !RuxAppCapturerStartVideo(c);
            if (previewFailed || videoFailed)
            {
                // If preview came up but video failed, the camera is running with the new record
                // as its callback data, so it has to stop before the record is freed.
                if (previewStarted)
                    RuxAppCapturerStopPreview(c);
                {
                    RuxMutexGuard lock(&c->lock);
                    c->videoSource = nullptr;
                    c->camera = nullptr;
                }
                FreeSource(c, s);
                ok = false;
            }
        }
    }
    RuxMutexGuard lock(&c->lock);
    c->cameraChanging = false;
    return ok;
}

// True when video runs on return or its state had already left 0. The caller needs a camera set
// and a participant. A failed step undoes the ones before it and returns the state to 0.
bool RuxAppCapturerStartVideo(RuxAppCapturer* c)
{
    RuxAppCapturerStopExternalVideo(c);
    RuxAppCapturerVideoSource* s;
    bool startCamera;
    {
        RuxMutexGuard lock(&c->lock);
        const uint32_t preview = c->previewState;
        // While preview is starting or stopping, it isn't settled whether the camera runs, so
        // video can't decide if it has to start it.
        if (!c->camera || preview == 1 || preview == 3)
            return false;
        if (c->videoState != 0)
            return true;
        // Set under lock to claim the start: a second caller sees a state other than 0 and leaves.
        // The slow steps below can then run without the lock.
        c->videoState = 1;
        startCamera = preview == 0;
        s = c->videoSource;
    }
    if (!AddVideoSource(c, s))
    {
        c->videoState = 0;
        return false;
    }
    ResetDownsampling(c);
    ReportCameraInfo(c, s);
    ReportEncodeInfo(c, s);
    if (startCamera && !StartCamera(c, s))
    {
        // Takes the source off the participant again, so a camera that didn't start isn't offered
        // as a video source.
        RemoveVideoSource(s);
        c->videoState = 0;
        return false;
    }
    ApplySendBitRate(c, s);
    // Comes last: from here the frame functions pass pictures to the encoder, with the bit rate
    // limit already applied.
    c->videoState = 2;
    return true;
}

void RuxAppCapturerStopVideo(RuxAppCapturer* c)
{
    RuxAppCapturerVideoSource* s;
    bool stopCamera;
    {
        // Waits for a frame that is being sent. Frames that come later see state 3 under the same
        // lock and aren't sent, so the source can be removed below.
        RuxMutexGuard send(&c->sendLock);
        RuxMutexGuard lock(&c->lock);
        if (c->videoState != 2)
            return;
        c->videoState = 3;
        const uint32_t preview = c->previewState;
        // The camera goes on running if preview still uses it. If preview is itself stopping, the
        // camera is stopped here too.
        stopCamera = preview == 0 || preview == 3;
        s = c->videoSource;
    }
    if (stopCamera)
        RuxVideoCapturerStop(c->camera);
    RemoveVideoSource(s);
    c->videoState = 0;
}

// The counterpart of StartVideo with the roles swapped: the camera is started just if video
// doesn't already run it. No participant is needed, so preview works before joining.
bool RuxAppCapturerStartPreview(RuxAppCapturer* c, RuxAppRenderer* renderer)
{
    RuxAppCapturerVideoSource* s;
    bool startCamera;
    {
        RuxMutexGuard lock(&c->lock);
        const uint32_t video = c->videoState;
        if (!c->camera || !renderer || video == 1 || video == 3)
            return false;
        if (c->previewState != 0)
            return true;
        c->previewState = 1;
        startCamera = video == 0;
        s = c->videoSource;
    }
    if (startCamera && !StartCamera(c, s))
    {
        c->previewState = 0;
        return false;
    }
    {
        // Published under lock because the frame callback reads it there. Frames arriving before
        // state 2 find the state too low and draw nothing.
        RuxMutexGuard lock(&c->lock);
        c->previewRenderer = renderer;
    }
    RuxAppRendererEnablePreview(renderer, true, c->camera);
    c->previewState = 2;
    return true;
}

void RuxAppCapturerStopPreview(RuxAppCapturer* c)
{
    RuxAppRenderer* renderer;
    bool stopCamera;
    {
        RuxMutexGuard lock(&c->lock);
        if (c->previewState != 2)
            return;
        c->previewState = 3;
        const uint32_t video = c->videoState;
        // Video in state 2 keeps the camera; the preview alone is then switched off.
        stopCamera = video == 0 || video == 3;
        renderer = c->previewRenderer;
    }
    // Called with lock free: the frame callback takes that lock to draw, so a stop that waits for
    // the last frame could hang while holding it.
    if (stopCamera)
        RuxVideoCapturerStop(c->camera);
    {
        // Once the camera is stopped (or while it keeps running for video) no frame may reach a
        // renderer whose preview is off.
        RuxMutexGuard lock(&c->lock);
        c->previewRenderer = nullptr;
    }
    RuxAppRendererEnablePreview(renderer, false, nullptr);
    c->previewState = 0;
}

// Path of one camera or external frame: rate selection, crop and scale, optional filter, last
// image, encoder, preview, rate shaping. The result is true even for dropped or failed frames. The
// record pointer is the one given to StartCamera or SendExternalVideoFrame.
bool RuxAppCapturerProcessVideoSample_(RuxVideoCapturer*, const RuxVideoFrame* frame, void* record)
{
    auto* s = static_cast<RuxAppCapturerVideoSource*>(record);
    if (!s || !frame)
        return true;
    RuxAppCapturer* c = s->capturer;
    // Counts each arriving frame, also those skipped below, so the tracker shows the real camera
    // rate.
    RuxRateTrackerUpdate(&s->captureRateTracker, 1);
    // Read once, so the encode and the preview test judge the same number. With encodePeriod 2 and
    // previewPeriod 4, counts 0, 2 and 4 are encoded and 0 and 4 are also drawn.
    const uint32_t n = s->frameCount;
    // The period can change while frames arrive, so it is loaded once; max keeps the modulo from
    // dividing by zero.
    const uint32_t encodePeriod = std::max(1u, s->encodePeriod.load());
    if (n % encodePeriod != 0)
    {
        // Skipped frames still take part in rate shaping, so the controls keep running at the
        // camera's pace.
        RuxAppCapturerRateShape_(s);
        return true;
    }

    RuxYuv420Image image;
    if (!BuildImage(c, s, frame, &image))
        return true;  // dropped: no rate shaping
    // Without memory for the filter the picture goes out unfiltered.
    if (c->temporalFilterEnabled)
        RuxVideoTemporalFilterApply(&s->temporalFilter, &image);
    // While held, the stored picture isn't replaced, and the code below sends it again with the
    // new frame's times. The stream goes on with a still image.
    if (!s->holdImage)
        RuxYuv420ImageAssign(&s->lastImage, &image);
    RuxYuv420ImageDestruct(&image);

    uint32_t parNum = 1, parDen = 1;
    RuxVideoFrameGetPixelAspectRatio(frame, &parNum, &parDen);
    RuxVideoFrame out;
    // Built from lastImage and not from the new picture, which is what makes hold work. The
    // capture times come from the incoming frame.
    if (!RuxVideoFrameConstruct(&out, &s->lastImage, parNum, parDen,
                                RuxVideoFrameGetCaptureTime(frame),
                                RuxVideoFrameGetWallClockTime(frame), c->allocator))
        return true;
    RuxVideoFrameSetSource(&out, RuxStringCStr(&s->name), s);

    // A cheap test that spares the lock when there is no encoder. It is repeated under sendLock,
    // because the encoder may be destroyed or video stopped between the two.
    if (s->encoder.load())
    {
        RuxMutexGuard send(&c->sendLock);
        if (c->videoState == 2 && s->localSourceValid && s->encoder.load() &&
            !RuxLocalSourceSendFrame(&s->localSource, RuxVideoFrameGetFrameBase(&out)))
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                    "Video frame send to encoder failed");
    }

    const uint32_t previewPeriod = std::max(1u, s->previewPeriod.load());
    if (n % previewPeriod == 0)
    {
        // Held while drawing, so StopPreview can't detach the renderer in the middle of a frame.
        RuxMutexGuard lock(&c->lock);
        if (c->previewRenderer && c->previewState == 2)
            RuxAppRendererRenderPreviewFrame(c->previewRenderer, &out);
    }
    RuxVideoFrameDestruct(&out);
    RuxAppCapturerRateShape_(s);
    return true;
}

namespace
{
// Codes 1, 2 and 3 stand for half, three-quarter and quarter turns; any other value means no turn.
// A mirrored picture turns the opposite way, so 90 and 270 change places and 180 stays.
uint32_t CapturerRotationAngle(uint32_t rotation, bool mirrored)
{
    switch (rotation)
    {
        case 1:
            return 180;
        case 2:
            return mirrored ? 90 : 270;
        case 3:
            return mirrored ? 270 : 90;
        default:
            return 0;
    }
}

// The output is constructed just when the result is true; the input stays with the caller. Quarter
// turns swap width and height: 640x360 becomes 360x640. Chroma planes are rotated at half size,
// rounded up so that an odd side keeps its last sample.
bool CapturerRotateImage(RuxAllocator* a, const RuxYuv420Image* in, uint32_t angle,
                         RuxYuv420Image* out)
{
    const auto w = uint32_t(RuxYuv420ImageGetWidth(in));
    const auto h = uint32_t(RuxYuv420ImageGetHeight(in));
    const bool turned = angle == 90 || angle == 270;
    if (!RuxYuv420ImageConstruct(out, int32_t(turned ? h : w), int32_t(turned ? w : h), a, a))
        return false;
    RuxVideoCommonRotatePlane(
        RuxYuv420ImageGetStartPixelY(in), int32_t(RuxYuv420ImageGetPitchY(in)),
        RuxYuv420ImageGetStartPixelY(out), RuxYuv420ImageGetPitchY(out), w, h, angle);
    RuxVideoCommonRotatePlane(RuxYuv420ImageGetStartPixelU(in),
                              int32_t(RuxYuv420ImageGetPitchU(in)),
                              RuxYuv420ImageGetStartPixelU(out), RuxYuv420ImageGetPitchU(out),
                              (w + 1) / 2, (h + 1) / 2, angle);
    RuxVideoCommonRotatePlane(RuxYuv420ImageGetStartPixelV(in),
                              int32_t(RuxYuv420ImageGetPitchV(in)),
                              RuxYuv420ImageGetStartPixelV(out), RuxYuv420ImageGetPitchV(out),
                              (w + 1) / 2, (h + 1) / 2, angle);
    return true;
}

void CapturerAdjustCropToPar(RuxAppCapturerVideoSource* s, uint32_t parNum, uint32_t parDen)
{
    // Set even when nothing changes, so the correction is done once per record; a second pass
    // would shrink the crop again.
    s->parCropAdjusted = true;
    if (parNum == 0 || parDen == 0 || parNum == parDen)
        return;
    if (parNum < parDen)
    {
        // Narrow pixels: the width stays and the height shrinks. For 10:11 and a crop height of
        // 480, 480 * 10 / 11 is 436.
        const uint32_t height = uint32_t(uint64_t(s->cropHeight) * parNum / parDen) & ~1u;
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Updated cropped height to = %u from %u PAR = %u:%u", height, s->cropHeight, parNum,
                parDen);
        RuxAppCapturerUpdateVideoCropInfo(s, s->cropWidth, height);
    }
    else
    {
        // Wide pixels: the height stays and the width shrinks. For 4:3 and a crop width of 640,
        // 640 * 3 / 4 is 480.
        const uint32_t width = uint32_t(uint64_t(s->cropWidth) * parDen / parNum) & ~1u;
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Updated cropped width to = %u from %u PAR = %u:%u", width, s->cropWidth, parNum,
                parDen);
        RuxAppCapturerUpdateVideoCropInfo(s, width, s->cropHeight);
    }
}
}  // namespace

// The same path as ProcessVideoSample_, with a crop correction for non-square pixels and a
// rotation added. Each encoded frame is also offered to the preview here; previewPeriod isn't
// consulted.
bool RuxAppCapturerProcessVideoSampleWithScaleAndRotate_(RuxVideoCapturer*,
                                                         const RuxVideoFrame* frame, void* record)
{
    auto* s = static_cast<RuxAppCapturerVideoSource*>(record);
    if (!s || !frame)
        return true;
    RuxAppCapturer* c = s->capturer;
    RuxRateTrackerUpdate(&s->captureRateTracker, 1);
    const uint32_t n = s->frameCount;
    const uint32_t encodePeriod = std::max(1u, s->encodePeriod.load());
    if (n % encodePeriod != 0)
    {
        RuxAppCapturerRateShape_(s);
        return true;
    }
    uint32_t parNum = 1, parDen = 1;
    RuxVideoFrameGetPixelAspectRatio(frame, &parNum, &parDen);
    // Has to come before BuildImage, which reads the crop that this changes.
    if (!s->parCropAdjusted)
        CapturerAdjustCropToPar(s, parNum, parDen);

    RuxYuv420Image scaled;
    if (!BuildImage(c, s, frame, &scaled))
        return true;  // dropped: no rate shaping
    const uint32_t angle = CapturerRotationAngle(c->rotation, RuxVideoFrameGetMirrored(frame) != 0);
    RuxYuv420Image turned;
    // turned is constructed just when there is an angle, and scaled is given up at once in that
    // case. Exactly one of the two images is alive afterwards, and the reference below names it
    // for filtering, storing and destruction.
    if (angle != 0)
    {
        const bool built = CapturerRotateImage(c->allocator, &scaled, angle, &turned);
        RuxYuv420ImageDestruct(&scaled);
        if (!built)
            return true;
    }
    RuxYuv420Image& image = angle != 0 ? turned : scaled;
    if (c->temporalFilterEnabled)
        RuxVideoTemporalFilterApply(&s->temporalFilter, &image);
    if (!s->holdImage)
        RuxYuv420ImageAssign(&s->lastImage, &image);
    RuxYuv420ImageDestruct(&image);

    RuxVideoFrame out;
    if (!RuxVideoFrameConstruct(&out, &s->lastImage, parNum, parDen,
                                RuxVideoFrameGetCaptureTime(frame),
                                RuxVideoFrameGetWallClockTime(frame), c->allocator))
        return true;
    RuxVideoFrameSetSource(&out, RuxStringCStr(&s->name), s);
    if (s->encoder.load())
    {
        RuxMutexGuard send(&c->sendLock);
        if (c->videoState == 2 && s->localSourceValid && s->encoder.load() &&
            !RuxLocalSourceSendFrame(&s->localSource, RuxVideoFrameGetFrameBase(&out)))
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                    "Video frame send to encoder failed");
    }
    {
        RuxMutexGuard lock(&c->lock);
        if (c->previewRenderer && c->previewState == 2)
            RuxAppRendererRenderPreviewFrame(c->previewRenderer, &out);
    }
    RuxVideoFrameDestruct(&out);
    RuxAppCapturerRateShape_(s);
    return true;
}

// ---- Setters ----

void RuxAppCapturerSetMinEncodeRate(RuxAppCapturer* c, uint32_t rate)
{
    // Read when camera modes are ranked, so it takes effect at the next camera choice. Modes that
    // encode slower than this aren't refused but drop to the lowest level.
    c->minEncodeRate = rate;
}

void RuxAppCapturerSetUseCpuLimit(RuxAppCapturer* c, bool use)
{
    c->useCpuLimit = use;
}

void RuxAppCapturerSetDownsamplingEnabled(RuxAppCapturer* c, bool enabled)
{
    c->downsamplingEnabled = enabled;
}

void RuxAppCapturerSetTemporalFilter(RuxAppCapturer* c, bool enabled)
{
    c->temporalFilterEnabled = enabled;
}

void RuxAppCapturerSetRotation(RuxAppCapturer* c, uint32_t rotation)
{
    c->rotation = rotation;
}

void RuxAppCapturerSetMjpegDecoder(RuxAppCapturer* c, RuxAppCapturerMjpegDecoder decoder)
{
    // Install it before the camera is set, since FormatAccepted looks for it when the modes are
    // ranked.
    c->mjpegDecoder = decoder;
}

bool RuxAppCapturerSetPreviewRate(RuxAppCapturer* c, uint32_t rate)
{
    // Zero is refused, so the stored preview rate stays usable as a real frame rate.
    if (rate == 0)
        return false;
    RuxMutexGuard lock(&c->lock);
    c->previewRate = rate;
    if (c->videoState == 2 && c->videoSource)
    {
        RuxAppCapturerVideoSource* s = c->videoSource;
        // Applied at once to running camera video; otherwise StartCamera works it out from the
        // stored rate.
        s->previewPeriod = PreviewPeriodFor(s->captureRate, s->encodePeriod, rate);
    }
    return true;
}

// Sets an extra ratio on top of the capturer's own. With 1/2 here and 2/3 there, the total is 2/6,
// and 720 lines become 360 / 6 * 2 * 2 = 240.
bool RuxAppCapturerSetUserDownsampling(RuxAppCapturer* c, uint32_t num, uint32_t den)
{
    if (num == 0 || den == 0)
        return false;
    RuxAppCapturerVideoSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        c->userDsNum = num;
        c->userDsDen = den;
        // Judged by equality and not by the value 1, so 2/2 counts as no scaling too.
        if (num != den)
            c->flags |= RUX_APP_CAPTURER_FLAG_USER_DOWNSAMPLING;
        else
            c->flags &= ~uint32_t(RUX_APP_CAPTURER_FLAG_USER_DOWNSAMPLING);
        s = c->videoState == 2 ? c->videoSource : nullptr;
    }
    // Reported outside the lock: the application may call back into the capturer.
    if (s)
        ReportEncodeInfo(c, s);
    return true;
}

void RuxAppCapturerSetVideoHold(RuxAppCapturer* c, bool hold)
{
    RuxMutexGuard lock(&c->lock);
    // Acts just on running camera video; a request at another time is ignored and not remembered.
    if (c->videoState == 2 && c->videoSource)
        c->videoSource->holdImage = hold;
}

uint32_t RuxAppCapturerGetFlags(const RuxAppCapturer* c)
{
    return c->flags;
}

void RuxAppCapturerSetEncoderConfiguredCallback(RuxAppCapturer* c,
                                                RuxAppCapturerEncoderConfiguredCallback callback)
{
    c->encoderConfiguredCallback = callback;
}

// ---- Participant ----

bool RuxAppCapturerSetParticipant(RuxAppCapturer* c, RuxAppParticipant** participant)
{
    if (!participant || !*participant)
        return false;
    {
        RuxMutexGuard lock(&c->lock);
        // One participant at a time: the current one has to be cleared before another is accepted.
        if (c->participant)
            return false;
        c->participant = participant;
        c->localParticipant = RuxAppParticipantGetLocalParticipant(participant);
        c->echoSuppressor = (*participant)->echoSuppressor;
    }
    // Comes after the fields are filled and lock is released, since a handler may run at once and
    // take that lock.
    InstallCallbacks(c);
    RuxAppCapturerAudioSetParticipant_(c);
    return true;
}

bool RuxAppCapturerClearParticipant(RuxAppCapturer* c)
{
    RuxLocalParticipant* lp;
    {
        RuxMutexGuard lock(&c->lock);
        if (!c->participant)
            return false;
        // Kept in a local because the field is set to null below, before the callbacks are
        // removed.
        lp = c->localParticipant;
    }
    // The streams stop while the participant is still set, because their sources have to be taken
    // off it.
    RuxAppCapturerStopVideo(c);
    RuxAppCapturerStopExternalVideo(c);
    // A share's local source points at the participant: the share ends with it.
    RuxAppCapturerStopScreenShare(c);
    RuxAppCapturerStopWindowShare(c);
    RuxAppCapturerAudioClearParticipant_(c);
    {
        RuxMutexGuard send(&c->sendLock);
        RuxMutexGuard lock(&c->lock);
        // Just the local source goes; the camera and its record stay, so the camera can serve the
        // next participant or go on showing a preview.
        DropLocalSource(c->videoSource);
        if (c->videoSource)
            c->videoSource->cpuHalfRate = c->videoSource->bwHalfRate = false;
        c->participant = nullptr;
        c->localParticipant = nullptr;
        c->echoSuppressor = nullptr;
    }
    RemoveCallbacks(lp);
    ResetDownsampling(c);
    return true;
}

// ---- External video ----

bool RuxAppCapturerStartExternalVideo(RuxAppCapturer* c, const RuxMediaFormat* format,
                                      uint32_t width, uint32_t height, uint32_t frameRate)
{
    if (!format || frameRate == 0 || width == 0 || height == 0)
        return false;
    if (RuxAppCapturerGetCamera(c))
        RuxAppCapturerSetCamera(c, nullptr, nullptr, false);
    RuxAppCapturerVideoSource* s;
    {
        RuxMutexGuard lock(&c->lock);
        if (c->videoState != 0 || !c->localParticipant)
            return false;
        // Claims the shared video state before the record is built, so a start from another thread
        // can't run alongside.
        c->videoState = 1;
    }
    s = BuildSource(c, "Application-External-Video");
    if (!s)
    {
        c->videoState = 0;
        return false;
    }
    s->format = *format;
    // The application's size and rate are taken as they are: the crop is the full picture and each
    // frame is encoded. For 60 frames per second and a preview rate of 30, the preview period
    // comes out as 2.
    s->captureWidth = s->cropWidth = width;
    s->captureHeight = s->cropHeight = height;
    s->modeFrameRate = s->captureRate = s->cpuFrameRate = s->encodeRate = frameRate;
    s->encodePeriod = 1;
    s->previewPeriod = PreviewPeriodFor(frameRate, 1, c->previewRate);
    {
        RuxMutexGuard lock(&c->lock);
        // Published before the source is added, so that an encoder created as a result can be
        // matched to this record by VideoRecordOf.
        c->externalVideo = s;
    }
    if (!AddVideoSource(c, s))
    {
        {
            RuxMutexGuard lock(&c->lock);
            c->externalVideo = nullptr;
        }
        FreeSource(c, s);
        c->videoState = 0;
        return false;
    }
    ResetDownsampling(c);
    ReportCameraInfo(c, s);
    ReportEncodeInfo(c, s);
    ApplySendBitRate(c, s);
    c->videoState = 2;
    return true;
}

bool RuxAppCapturerSendExternalVideoFrame(RuxAppCapturer* c, const RuxVideoFrame* frame)
{
    // sendLock (recursive) keeps a concurrent stop from freeing the record under the frame.
    RuxMutexGuard send(&c->sendLock);
    RuxAppCapturerVideoSource* s;
    {
        // Held just for the state check, since the frame path takes lock again when it draws the
        // preview.
        RuxMutexGuard lock(&c->lock);
        s = c->externalVideo;
        if (!s || c->videoState != 2)
            return false;
    }
    return RuxAppCapturerProcessVideoSample_(nullptr, frame, s);
}

void RuxAppCapturerStopExternalVideo(RuxAppCapturer* c)
{
    RuxAppCapturerVideoSource* s;
    {
        // Waits for SendExternalVideoFrame, which holds sendLock for the whole frame. After state
        // 3 and the null pointer are set, no later frame can reach the record, and it can be freed
        // without locks.
        RuxMutexGuard send(&c->sendLock);
        RuxMutexGuard lock(&c->lock);
        s = c->externalVideo;
        if (!s || c->videoState != 2)
            return;
        c->videoState = 3;
        c->externalVideo = nullptr;
    }
    FreeSource(c, s);
    // Set last, so a new start can't begin before the old record is gone.
    c->videoState = 0;
}

// ---- Send bit rate ----

uint32_t RuxAppCapturerSendBitRateFor(uint32_t width, uint32_t height)
{
    const uint32_t p = width * height;
    if (p > 2000000)
        return p / 2 + 2000000;
    if (p > 570000)
        return p / 3 + 1200000;
    if (p > 200000)
        return 2 * p + 250000;
    return 9 * p / 4 + 200000;
}

namespace
{
// Sends the current limit to the source that is running, external or camera. Without running video
// it does nothing, and ApplySendBitRate sets the limit at the next start.
void ReapplySendBitRate(RuxAppCapturer* c)
{
    RuxLocalSource reference = {nullptr};
    uint32_t width = 0, height = 0;
    {
        RuxMutexGuard lock(&c->lock);
        RuxAppCapturerVideoSource* s = c->externalVideo ? c->externalVideo : c->videoSource;
        // Takes a second handle to the source under lock, so the call below can be made without
        // the lock even if the record is freed meanwhile. The copy is the last test, so an early
        // return leaves nothing to destruct.
        if (c->videoState != 2 || !s || !s->localSourceValid ||
            !RuxLocalSourceConstructCopy(&reference, &s->localSource))
            return;
        width = s->cropWidth;
        height = s->cropHeight;
    }
    RuxLocalSourceSetMaxEncodeBitRate(
        &reference,
        std::min(RuxAppCapturerSendBitRateFor(width, height), c->maxSendBitRate.load()));
    RuxLocalSourceDestruct(&reference);
}
}  // namespace

void RuxAppCapturerSetMaxVideoSendBitRate_(RuxAppCapturer* c, uint32_t bitsPerSecond)
{
    // Stores the new cap and fetches the old one in one step. It has to be stored before
    // ReapplySendBitRate, which reads it back; an unchanged cap ends here.
    const uint32_t old = c->maxSendBitRate.exchange(bitsPerSecond);
    if (old == bitsPerSecond)
        return;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "User request to set encode bitrate to %u from %u", bitsPerSecond, old);
    ReapplySendBitRate(c);
}

void RuxAppCapturerSetBitRateMode(RuxAppCapturer* c, bool mode)
{
    // The exchange stores the mode and shows whether it changed; just a real change sends the
    // limit again.
    if (c->bitRateMode.exchange(mode) == mode)
        return;
    ReapplySendBitRate(c);
}
