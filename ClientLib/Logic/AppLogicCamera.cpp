// The camera: its capture modes cleaned and narrowed to the user's video preference (or the
// configured limits, or the capture card of a room system) before the capturer is given the
// camera; capture start with the pacing that follows from the preference and one reconfiguration
// after a failed start; the user's video privacy beside the server's camera mute; the self-view.

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicDevices.h"
#include "AppLogicInternal.h"
#include "RuxAppCapturer.h"
#include "RuxAppRenderer.h"
#include "RuxVideoCapturer.h"

namespace
{
// Frame intervals are counted in nanoseconds, so this constant divided by a rate gives an interval
// and divided by an interval gives a rate: 1000000000 / 30 = 33333333.
constexpr RuxTime kCameraSecond = 1000000000;

struct CameraPreference
{
    uint32_t value;
    const char* name;
};
// The name lookup and the validity check both walk this table, so a value missing here reads as
// "Unknown" and is replaced by 1 when a camera is configured. The values have gaps and must not be
// used as indexes. A new entry without its own case in the desktop and room filters falls into
// their default branches.
constexpr CameraPreference kCameraPreferences[] = {
    {0, "Best Quality"},    {1, "Best Frame-rate"},
    {2, "Best resolution"}, {3, "Limited Bandwidth"},
    {4, "360p30"},          {10, "450p30"},
    {11, "720p15"},         {12, "720p30"},
    {20, "1080p30"},        {22, "360p15"},
    {50, "SVGA"},           {51, "VGA"},
    {52, "SubHD"},          {53, "HD"},
    {54, "HD1080"},
};

// The cleaning order of pixel formats: 0 is removed, a higher class wins a tie.
uint32_t CameraFormatClass(const RuxMediaFormat* format)
{
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    RuxMediaFormatGetCStr(format, text);
    // The comparison is exact and case-sensitive, which is why "YUY2" and "yuv2" are separate
    // entries and "raw " carries its trailing space.
    static const char* const kClass2[] = {"NV21", "YU12", "NV12", "YUY2", "yuv2", "HDYC",
                                          "YUYV", "UYVY", "yuvs", "yuvu", "420v", "2vuy"};
    static const char* const kClass1[] = {"raw ", "BYR1", "BYR2", "RGBA",
                                          "BGRA", "ARGB", "24BG", "420f"};
    // I420 has the top class to itself, so it beats the listed formats of the other two classes at
    // the same size and rate.
    if (strcmp(text, "I420") == 0)
        return 3;
    for (const char* code : kClass2)
        if (strcmp(text, code) == 0)
            return 2;
    for (const char* code : kClass1)
        if (strcmp(text, code) == 0)
            return 1;
    // Class 0 makes AppLogicCleanCameraCapabilities drop the mode before it is ranked.
    return 0;
}

// The rate is truncated to whole frames: an interval of 33333333 gives 30, while 33366666 gives
// 29. A zero or negative interval gives 0 instead of a division by zero. The caps and exact-rate
// tests below work on this truncated number.
uint32_t CameraRate(const RuxVideoCapturerCapability& mode)
{
    return mode.frameInterval > 0 ? static_cast<uint32_t>(kCameraSecond / mode.frameInterval) : 0;
}

// Null until appFramework exists, so callers test the result first. A non-null result also proves
// that appFramework itself is set, which some callers rely on when they dereference it.
RuxAppCapturer* CameraCapturer(AppLogic* logic)
{
    return logic->appFramework ? logic->appFramework->appCapturer : nullptr;
}

size_t CameraCount(const RuxVector_RuxVideoCapturerCapability* modes)
{
    return RuxVector_RuxVideoCapturerCapabilitySize(modes);
}

// The reference points into the list, so it must not be held across a change to that list. Callers
// that lower a frame rate copy the mode first and leave the cleaned list as it was.
const RuxVideoCapturerCapability& CameraModeAt(const RuxVector_RuxVideoCapturerCapability* modes,
                                               size_t i)
{
    return *RuxVector_RuxVideoCapturerCapabilityAtConst(modes, i);
}

void CameraAdd(RuxVector_RuxVideoCapturerCapability* out, const RuxVideoCapturerCapability& mode)
{
    RuxVector_RuxVideoCapturerCapabilityPushBack(out, &mode);
}

const char* CameraFormatText(const RuxVideoCapturerCapability& mode, char* buffer)
{
    return RuxMediaFormatGetCStr(&mode.format, buffer);
}

// Which rule keeps a mode under a preference on the desktop, and the rate cap it then gets (0:
// none).
bool CameraDesktopFilter(uint32_t preference, const RuxVideoCapturerCapability& mode, bool logitech,
                         bool captureCard, uint32_t* cap)
{
    int32_t width = mode.width;
    uint32_t rate = CameraRate(mode);
    *cap = 0;
    // Width decides, with a rate test added for 12 and 20. Preferences without a case here, such
    // as 0, 1, 2 and the values from 50 up, take the default branch.
    switch (preference)
    {
        case 3:
            return width <= 352;
        case 4:
        case 22:
            if (width > 640)
                return false;
            // The cap applies at exactly 640: a 640-wide mode at 60 fps is kept at 30 under
            // preference 4 and at 15 under 22, while a 320-wide mode keeps its own rate.
            if (width == 640)
                *cap = preference == 4 ? 30 : 15;
            return true;
        case 10:
            return width <= 800;
        case 11:
            if (width > 1280)
                return false;
            // Widths from 640 to 1280 are held to 15 fps, so 1280x720 at 30 becomes 15, but
            // 320x240 at 30 stays at 30.
            if (width >= 640)
                *cap = 15;
            return true;
        case 12:
        case 20:
            if (width > (preference == 12 ? 1280 : 1920))
                return false;
            // No cap is set for 12 and 20. A capture card loses its modes of 60 fps and above, so
            // one of its slower modes has to serve; other devices keep theirs.
            return !(captureCard && rate >= 60);
        default:
            return width <= (logitech ? 640 : 960);
    }
}

void CameraLogOmittedNotDivisible(const RuxVideoCapturerCapability& mode)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Camera configuration of %4u(w) x %4u(h) is omitted as is not divisible by 8.",
            static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height));
}

// Both sides must be multiples of 8: 1920x1080 passes because 1080 = 8 * 135, while 854x480 fails
// because 854 leaves a remainder of 6.
bool CameraDivisibleBy8(const RuxVideoCapturerCapability& mode)
{
    return mode.width % 8 == 0 && mode.height % 8 == 0;
}

// The capture cards of a room system: the modes of one exact size and rate.
void CameraRoomCard(AppLogic* logic, RuxVector_RuxVideoCapturerCapability* out,
                    const RuxVector_RuxVideoCapturerCapability* cleaned, const char* kind,
                    int32_t width, int32_t height, uint32_t rate)
{
    (void)logic;
    // Matches are appended without clearing the output first. If no mode has this exact size and
    // truncated rate, nothing is added, and the room builder returns without trying its width
    // fallbacks.
    for (size_t i = 0; i < CameraCount(cleaned); ++i)
    {
        const RuxVideoCapturerCapability& mode = CameraModeAt(cleaned, i);
        if (mode.width != width || mode.height != height || CameraRate(mode) != rate)
            continue;
        char format[RUX_MEDIAFORMAT_CSTR_SIZE];
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Found %s or equivalent capture device, configuring it to %s "
                "%u(w)x%u(h)x%u(fps).",
                kind, CameraFormatText(mode, format), static_cast<unsigned>(width),
                static_cast<unsigned>(height), rate);
        CameraAdd(out, mode);
    }
}

bool CameraContains(const char* name, const char* part)
{
    return strstr(name, part) != nullptr;
}

// Both bounds are inclusive, so passing 640 twice selects that single width. The modes go in with
// their own frame intervals; no rate limit is applied here.
void CameraAddAllOfWidth(RuxVector_RuxVideoCapturerCapability* out,
                         const RuxVector_RuxVideoCapturerCapability* cleaned, int32_t low,
                         int32_t high)
{
    for (size_t i = 0; i < CameraCount(cleaned); ++i)
    {
        const RuxVideoCapturerCapability& mode = CameraModeAt(cleaned, i);
        if (mode.width >= low && mode.width <= high)
            CameraAdd(out, mode);
    }
}
}  // namespace

const char* VideoPreferenceName(uint32_t value)
{
    for (const CameraPreference& entry : kCameraPreferences)
        if (entry.value == value)
            return entry.name;
    return "Unknown";
}

// Used on both sides of the stored setting: the set request refuses an unlisted value before
// storing it, and camera selection replaces an unlisted value it reads back.
bool IsValidVideoPreference(uint32_t value)
{
    for (const CameraPreference& entry : kCameraPreferences)
        if (entry.value == value)
            return true;
    return false;
}

// Drops unknown formats, sorts the rest so that equal sizes and rates become neighbours, then
// keeps the first of each such run. Of 640x480 at 33333333 in NV12 and in I420, the I420 entry
// sorts first and the NV12 one is dropped.
bool AppLogicCleanCameraCapabilities(const RuxVector_RuxVideoCapturerCapability* modes,
                                     RuxVector_RuxVideoCapturerCapability* out)
{
    struct Ranked
    {
        RuxVideoCapturerCapability mode;
        uint32_t formatClass;
    };
    std::vector<Ranked> kept;
    for (size_t i = 0; i < CameraCount(modes); ++i)
    {
        const RuxVideoCapturerCapability& mode = CameraModeAt(modes, i);
        uint32_t formatClass = CameraFormatClass(&mode.format);
        if (formatClass != 0)
            kept.push_back({mode, formatClass});
    }
    // Ascending by width, then height, then rate; the interval comparison is reversed because a
    // longer interval means a slower mode. The sort is stable, so formats of the same class keep
    // the order in which the device listed them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Ranked& a, const Ranked& b)
                     {
                         if (a.mode.width != b.mode.width)
                             return a.mode.width < b.mode.width;
                         if (a.mode.height != b.mode.height)
                             return a.mode.height < b.mode.height;
                         if (a.mode.frameInterval != b.mode.frameInterval)
                             return a.mode.frameInterval > b.mode.frameInterval;
                         // The higher class must come first, because the loop below keeps the
                         // first entry of a run of equals.
                         return a.formatClass > b.formatClass;
                     });
    RuxVector_RuxVideoCapturerCapabilityClear(out);
    for (size_t i = 0; i < kept.size(); ++i)
    {
        // Comparing with the direct neighbour is enough after the sort, even when that neighbour
        // was itself dropped. The exact interval is compared, not the truncated rate, so 33333333
        // and 33333000 stay separate modes.
        if (i > 0 && kept[i].mode.width == kept[i - 1].mode.width &&
            kept[i].mode.height == kept[i - 1].mode.height &&
            kept[i].mode.frameInterval == kept[i - 1].mode.frameInterval)
            continue;
        CameraAdd(out, kept[i].mode);
    }
    return true;
}

// Sets the capturer's encoding behaviour for the preference, then fills the list by the first rule
// that applies: the configured size limits, the preference filter, or the narrowest modes if the
// filter kept none. It reads logic->videoPreference, so the caller must have stored the checked
// value before.
void BuildCameraCapabilitiesDesktop(AppLogic* logic, RuxVideoCapturer*,
                                    RuxVector_RuxVideoCapturerCapability* out, const char* name,
                                    const RuxVector_RuxVideoCapturerCapability* cleaned)
{
    uint32_t preference = logic->videoPreference;
    if (RuxAppCapturer* capturer = CameraCapturer(logic))
    {
        RuxAppCapturerSetMinEncodeRate(capturer, preference == 1 ? 30 : 0);
        // True for preferences 0 to 4; the fixed modes from 10 up run without the CPU limit and
        // without downsampling.
        bool adaptive = preference < 10;
        RuxAppCapturerSetUseCpuLimit(capturer, adaptive);
        RuxAppCapturerSetDownsamplingEnabled(capturer, adaptive);
        // Preference 4 takes back the CPU limit set just above but keeps downsampling, so this
        // call has to come after the general one.
        if (preference == 4)
            RuxAppCapturerSetUseCpuLimit(capturer, false);
    }
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "User selected video mode: %s",
            VideoPreferenceName(preference));

    uint32_t maxWidth = AppConfigurationGetMaxCaptureWidth(logic->configuration);
    uint32_t maxHeight = AppConfigurationGetMaxCaptureHeight(logic->configuration);
    // Both limits must be non-zero to count. With a width of 1280 and a height of 0, this block is
    // skipped and the user's preference decides.
    if (maxWidth != 0 && maxHeight != 0)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Configured resolution limits %dx%d in registry",
                static_cast<int>(maxWidth), static_cast<int>(maxHeight));
        RuxVector_RuxVideoCapturerCapabilityClear(out);
        for (size_t i = 0; i < CameraCount(cleaned); ++i)
        {
            const RuxVideoCapturerCapability& mode = CameraModeAt(cleaned, i);
            if (!CameraDivisibleBy8(mode))
                CameraLogOmittedNotDivisible(mode);
            else if (static_cast<uint32_t>(mode.width) <= maxWidth &&
                     static_cast<uint32_t>(mode.height) <= maxHeight)
                CameraAdd(out, mode);
            else
                RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                        "Found configuration of %u(w)x%u(h), will omit from candidate "
                        "configurations.",
                        static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height));
        }
        // Configured limits replace the preference filter entirely, including its rate caps and
        // its fallback. If no mode fits, the list stays empty.
        return;
    }

    bool logitech = CameraContains(name, "Logitech") &&
                    (CameraContains(name, "9000") || CameraContains(name, "905"));
    bool captureCard =
        CameraContains(name, "Decklink Video Capture") || strcmp(name, "Nabro Capture Source") == 0;
    // Taken over the whole cleaned list, before the divisibility test and the filter, so that the
    // fallback at the end has a width even when both reject everything.
    int32_t smallestWidth = 0;
    for (size_t i = 0; i < CameraCount(cleaned); ++i)
    {
        int32_t width = CameraModeAt(cleaned, i).width;
        if (i == 0 || width < smallestWidth)
            smallestWidth = width;
    }

    size_t added = 0;
    for (size_t i = 0; i < CameraCount(cleaned); ++i)
    {
        // A copy, because a cap may rewrite the frame interval below.
        RuxVideoCapturerCapability mode = CameraModeAt(cleaned, i);
        if (!CameraDivisibleBy8(mode))
        {
            CameraLogOmittedNotDivisible(mode);
            continue;
        }
        uint32_t cap = 0;
        if (!CameraDesktopFilter(preference, mode, logitech, captureCard, &cap))
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Camera configuration of %4u(w) x %4u(h) is omitted based on selected video "
                    "mode",
                    static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height));
            continue;
        }
        uint32_t rate = CameraRate(mode);
        if (cap != 0 && rate > cap)
        {
            // A cap of 15 gives 1000000000 / 15 = 66666666, which CameraRate reads back as 15.
            mode.frameInterval = kCameraSecond / cap;
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Frame-rate for camera configuration of %4u(w) x %4u(h) lowered from %d to %d "
                    "based on selected video mode",
                    static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height),
                    static_cast<int>(rate), static_cast<int>(cap));
            rate = cap;
        }
        char format[RUX_MEDIAFORMAT_CSTR_SIZE];
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Camera configuration added %4u(w) x %4u(h) %u(FPS) %s",
                static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height), rate,
                CameraFormatText(mode, format));
        CameraAdd(out, mode);
        ++added;
    }
    // The fallback runs just when the filter left nothing, so a camera with an unsuitable range
    // still gets a list.
    if (added != 0)
        return;
    // Example: under preference 3, which allows up to 352, a camera whose one mode is 1280x720 at
    // 30 has nothing added above. Its smallest width is 1280, so the mode is added here at 15 fps.
    // The divisibility test is not repeated.
    for (size_t i = 0; i < CameraCount(cleaned); ++i)
    {
        RuxVideoCapturerCapability mode = CameraModeAt(cleaned, i);
        if (mode.width != smallestWidth)
            continue;
        if (mode.width >= 640 && CameraRate(mode) > 15)
            mode.frameInterval = 66666666;
        char format[RUX_MEDIAFORMAT_CSTR_SIZE];
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Camera configuration added %4u(w) x %4u(h) %u(FPS) %s despite user preferences",
                static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height),
                CameraRate(mode), CameraFormatText(mode, format));
        CameraAdd(out, mode);
    }
}

// Three known capture devices get a fixed choice by name and return early; other cameras are
// filtered by the preference, with wider fallbacks if nothing remains. The fallbacks test whether
// the output is empty, so the caller must pass in an empty list.
void BuildCameraCapabilitiesRoom(AppLogic* logic, RuxVideoCapturer*,
                                 RuxVector_RuxVideoCapturerCapability* out, const char* name,
                                 const RuxVector_RuxVideoCapturerCapability* cleaned)
{
    uint32_t preference = logic->videoPreference;
    if (RuxAppCapturer* capturer = CameraCapturer(logic))
        RuxAppCapturerSetUseCpuLimit(capturer, false);
    // Names are compared whole and without regard to case here, unlike the desktop builder, which
    // searches for the name as a part and with exact case.
    if (strcasecmp(name, "Decklink Video Capture") == 0)
    {
        if (preference == 54)
            CameraRoomCard(logic, out, cleaned, "Black Magic", 1920, 1080, 30);
        else
            CameraRoomCard(logic, out, cleaned, "Black Magic", 1280, 720, 60);
        return;
    }
    if (strcasecmp(name, "Nabro Capture Source") == 0)
    {
        if (preference == 54)
            CameraRoomCard(logic, out, cleaned, "Nabro Capture", 1920, 1080, 60);
        else
            CameraRoomCard(logic, out, cleaned, "Nabro Capture", 1280, 720, 60);
        return;
    }
    // This device's mode is built by hand as YUY2 1280x720 with an interval of 16666666, and the
    // cleaned list is not consulted.
    if (strcasecmp(name, "AJA Capture Filter") == 0)
    {
        RuxVideoCapturerCapability mode{};
        RuxMediaFormatConstructCStr(&mode.format, "YUY2");
        mode.width = 1280;
        mode.height = 720;
        mode.frameInterval = kCameraSecond / 60;
        CameraAdd(out, mode);
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "User selected video mode: %s",
            VideoPreferenceName(preference));
    for (size_t i = 0; i < CameraCount(cleaned); ++i)
    {
        RuxVideoCapturerCapability mode = CameraModeAt(cleaned, i);
        uint32_t original = CameraRate(mode);
        // The general ceiling of 60 applies before the cases, some of which lower it further; a
        // 120 fps mode that is kept under 53 becomes 60.
        uint32_t rate = std::min<uint32_t>(original, 60);
        bool keep;
        switch (preference)
        {
            case 51:
                keep = mode.width == 640;
                rate = std::min<uint32_t>(rate, 30);
                break;
            case 52:
                keep = mode.width >= 960 && mode.width <= 1279;
                rate = std::min<uint32_t>(rate, 30);
                break;
            case 53:
                // The minimum of 15 fps is tested on the rate after the ceiling of 60. A mode that
                // passes keeps that rate, since no lower cap follows.
                keep = mode.width == 1280 && mode.height == 720 && rate > 14;
                break;
            case 54:
                // The test must read the rate before the next line overwrites it with 15. As
                // slower modes are rejected here, that assignment can lower a rate but not raise
                // one: 30 becomes 15 and 15 stays.
                keep = mode.width == 1920 && mode.height == 1080 && rate > 14;
                rate = 15;
                break;
            default:
                keep = mode.width == 800;
                rate = std::min<uint32_t>(rate, 30);
                break;
        }
        if (!keep)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Candidate configuration of %u(w)x%u(h) will be omitted",
                    static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height));
            continue;
        }
        // A mode whose interval was zero reads as rate 0, stays at 0 after the minimum, and so
        // keeps its interval unchanged.
        if (rate != original && rate != 0)
        {
            mode.frameInterval = kCameraSecond / rate;
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Lowered frame-rate for candidate configuration of %u(w)x%u(h) from %d to %d",
                    static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height),
                    static_cast<int>(original), static_cast<int>(rate));
        }
        CameraAdd(out, mode);
    }
    // Preference 53 first falls back to widths 960 to 1279. The other preferences, and 53 when
    // that finds nothing, go on to width 640. Both fallbacks use the modes at their original
    // rates.
    if (CameraCount(out) == 0 && preference == 53)
        CameraAddAllOfWidth(out, cleaned, 960, 1279);
    if (CameraCount(out) == 0)
        CameraAddAllOfWidth(out, cleaned, 640, 640);
}

// Fetches the camera's modes, cleans them and hands them to the room or desktop builder. On
// failure it logs and leaves the output untouched, so the caller passes an empty list on to the
// capturer. The two temporary lists are destructed on each path after they were constructed.
void BuildCameraCapabilities(AppLogic* logic, RuxVideoCapturer* camera,
                             RuxVector_RuxVideoCapturerCapability* out)
{
    RuxVector_RuxVideoCapturerCapability raw;
    if (!RuxVector_RuxVideoCapturerCapabilityConstructDefault(&raw, logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxVectorConstructDefault failed");
        return;
    }
    RuxVector_RuxVideoCapturerCapability cleaned;
    if (!RuxVector_RuxVideoCapturerCapabilityConstructDefault(&cleaned, logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxVectorConstructDefault failed");
        RuxVector_RuxVideoCapturerCapabilityDestruct(&raw);
        return;
    }
    if (!RuxVideoCapturerGetCapabilities(camera, &raw))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Could not get camera capabilities");
    }
    else
    {
        AppLogicCleanCameraCapabilities(&raw, &cleaned);
        const char* name = RuxStringCStr(RuxVideoCapturerGetName(camera));
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Camera Name: |%s|", name);
        if (logic->roomSystemMode)
            BuildCameraCapabilitiesRoom(logic, camera, out, name, &cleaned);
        else
            BuildCameraCapabilitiesDesktop(logic, camera, out, name, &cleaned);
    }
    RuxVector_RuxVideoCapturerCapabilityDestruct(&cleaned);
    RuxVector_RuxVideoCapturerCapabilityDestruct(&raw);
}

// Looks up the selected camera, builds its mode list, attaches it to the capturer and resumes
// capture and self-view as the current state allows. The return value is the device index, or
// APP_LOGIC_NO_DEVICE when no camera was attached.
uint32_t SelectAndConfigureCameraWithOptimumCapabilities(AppLogic* logic, bool preview)
{
    RuxAppCapturer* capturer = CameraCapturer(logic);
    uint32_t index = LogicSelectDeviceInSDKDeviceManager(logic, DEVICE_TYPE_CAMERA);
    RuxVideoCapturer* camera =
        index == APP_LOGIC_NO_DEVICE
            ? nullptr
            : RuxVideoCapturerManagerGetDevice(&logic->videoCapturerManager, index);
    // Covers both a missing selection and an index for which the manager has no device. The
    // capturer is detached from its previous camera, and cameraSelected is cleared so that
    // StartVideoCapt refuses to run.
    if (!camera)
    {
        if (capturer)
            RuxAppCapturerSetCamera(capturer, nullptr, nullptr, false);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "No camera selected as a valid device is not found in SDK device manager");
        logic->cameraSelected = false;
        return APP_LOGIC_NO_DEVICE;
    }
    RuxVector_RuxVideoCapturerCapability out;
    bool built = RuxVector_RuxVideoCapturerCapabilityConstructDefault(&out, logic->allocator);
    uint32_t preference = AppConfigurationGetVideoPreferences(logic->configuration);
    // The replacement affects this session's logic->videoPreference; the stored configuration
    // value is not rewritten.
    if (!IsValidVideoPreference(preference))
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Changing unknown user video preferece (%d) to %s", static_cast<int>(preference),
                VideoPreferenceName(1));
        preference = 1;
    }
    // Must precede the build and the start below, since the builders and StartVideoCapt read the
    // preference from here and not from the configuration.
    logic->videoPreference = preference;
    if (built)
        BuildCameraCapabilities(logic, camera, &out);
    // If the list could not be constructed, the camera is still attached, with a null list. The
    // list is destructed after this call.
    if (capturer)
        RuxAppCapturerSetCamera(capturer, camera, built ? &out : nullptr, preview);
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Selected camera: %s",
            RuxStringCStr(RuxVideoCapturerGetName(camera)));
    if (built)
        RuxVector_RuxVideoCapturerCapabilityDestruct(&out);
    // Set before StartVideoCapt, which returns false while this flag is clear.
    logic->cameraSelected = true;
    // Capture resumes when neither the user nor the server has muted video, and just in a joined
    // call. In other states the camera is attached but not started.
    if (!logic->videoPrivacy && !logic->videoMutedByServer &&
        logic->callState.load() == APP_STATE_JOINED)
        StartVideoCapt(logic);
    // The self-view is restarted if one was active before. Room systems do this on each selection,
    // others when the caller asks for it.
    if ((logic->roomSystemMode || preview) && logic->previewMode.load() != 0 && capturer)
        RuxAppCapturerStartPreview(capturer, logic->appFramework->appRenderer);
    return index;
}

// ---- Camera control ----

bool LogicCameraInUse(AppLogic* logic)
{
    RuxAppCapturer* capturer = CameraCapturer(logic);
    return capturer && RuxAppCapturerGetCamera(capturer) && logic->appFramework->appParticipant;
}

namespace
{
bool CameraJoinedWithParticipant(AppLogic* logic)
{
    return logic->appFramework && logic->appFramework->appParticipant &&
           logic->callState.load() == APP_STATE_JOINED;
}

// Reads the flag itself, so it must be called after the new value is stored.
void CameraSendMutedVideo(AppLogic* logic)
{
    AppMuteStateRecord record{};
    record.muted = logic->videoPrivacy.load() ? 1 : 0;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO, &record, sizeof(record));
}
}  // namespace

// Expects a record of at least one byte; a non-zero value turns privacy on. The event goes out
// even when the flag did not change or no camera is in use.
void SetVideoPrivacy(AppLogic* logic, const void* record)
{
    bool on = *static_cast<const uint8_t*>(record) != 0;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "video mute flag is %s",
            on ? "RUX_TRUE" : "RUX_FALSE");
    // While the server's mute holds, the user's choice is recorded without touching capture.
    if (!logic->videoMutedByServer && LogicCameraInUse(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     on ? "calling PrivacyOn()" : "calling PrivacyOff()");
        if (on)
            PrivacyOn(logic);
        else
            PrivacyOff(logic);
    }
    // Stored after PrivacyOff on purpose. PrivacyOff starts capture when it still finds one of the
    // two mute flags set; with the flag cleared first, it would find neither and leave the camera
    // stopped.
    logic->videoPrivacy = on;
    CameraSendMutedVideo(logic);
}

// Outside a joined call this does nothing; the flag kept by the caller then stops camera selection
// from starting capture later.
void PrivacyOn(AppLogic* logic)
{
    if (!CameraJoinedWithParticipant(logic))
        return;
    logic->cameraEncoder = nullptr;
    RuxAppCapturerStopVideo(logic->appFramework->appCapturer);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Privacy mode on");
}

// If neither flag is set, video was not muted, and capture is not started a second time.
void PrivacyOff(AppLogic* logic)
{
    if (!CameraJoinedWithParticipant(logic))
        return;
    // The caller clears its own flag after this call, so one of the two is still set here.
    if (logic->videoPrivacy || logic->videoMutedByServer)
    {
        if (!StartVideoCapt(logic))
            return;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Privacy mode off");
}

// Starts capture and then applies the pacing that belongs to the preference. The result tells
// whether this start succeeded: it is false after a failure even if a reconfiguration was
// requested to try again.
bool StartVideoCapt(AppLogic* logic)
{
    RuxAppCapturer* capturer = CameraCapturer(logic);
    if (!capturer || !logic->cameraSelected)
        return false;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Starting video capture");
    bool started = RuxAppCapturerStartVideo(capturer);
    uint32_t preference = logic->videoPreference;
    if (!started)
    {
        // A first failure asks for a reconfiguration instead of telling the user. A start made
        // from within LogicReconfigureAndRestartCamera finds cameraRestarting set, so a second
        // failure ends in the error message and not in an endless loop.
        bool posted = !logic->cameraRestarting &&
                      OnEvent(EVENT_SOURCE_INTERNAL,
                              APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA, nullptr, 0, logic);
        if (!posted)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxAppCapturerStartVideo() returned error!");
            NabroClientOutEventUserMessage message;
            memset(&message, 0, sizeof(message));
            message.messageType = 34;
            AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, &message,
                                 sizeof(message));
        }
    }
    else if (preference == 12)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Setting maximum encode rate to 30");
        RuxAppCapturerSetMaxEncodeRate_(capturer, 30);
    }
    else if (preference == 3)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Setting maximum encode rate to 15");
        RuxAppCapturerSetMaxEncodeRate_(capturer, 15);
    }
    else
    {
        // The maximum is written on each successful start, so the 30 or 15 of an earlier
        // preference does not outlast a change.
        RuxAppCapturerSetMaxEncodeRate_(capturer, 300);
    }
    // These two settings are applied after a failed start as well, unlike the maximum encode rate.
    bool high = preference == 12 || preference == 1 || preference == 10 || preference == 20;
    RuxAppCapturerSetMinPixelRateThreshold(capturer, high ? 2 : 0);
    RuxAppCapturerSetGdFrameRatePreference(capturer, high ? 1 : 0);
    return started;
}

// Runs while joining or joined. The flag blocks a nested call and marks the start inside as the
// retry; it is cleared when the selection returns, so a later failure may ask for a
// reconfiguration again.
void LogicReconfigureAndRestartCamera(AppLogic* logic)
{
    uint32_t state = logic->callState.load();
    if ((state != APP_STATE_JOINING && state != APP_STATE_JOINED) || logic->cameraRestarting)
        return;
    logic->cameraRestarting = true;
    // Detached first, so that the selection below attaches the camera anew with a freshly built
    // mode list.
    if (RuxAppCapturer* capturer = CameraCapturer(logic))
        RuxAppCapturerSetCamera(capturer, nullptr, nullptr, false);
    SelectAndConfigureCameraWithOptimumCapabilities(logic, true);
    logic->cameraRestarting = false;
}

// Ignored unless the framework is ready and the call is joined. The record must hold two 32-bit
// values: the requested mode, and a flag that is used just on room systems.
void Preview(AppLogic* logic, const void* record)
{
    if (!logic->appFramework || !logic->appFrameworkReady ||
        logic->callState.load() != APP_STATE_JOINED)
        return;
    uint32_t values[2];
    memcpy(values, record, sizeof(values));
    uint32_t requested = values[0];
    // A value above 3 is replaced by 2 instead of being refused, so a request of 7 starts the
    // self-view in mode 2.
    if (requested > 3)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Illegal preview mode (%u) passed to Preview()",
                requested);
        requested = 2;
    }
    // 3 starts the self-view with renderer mode 0, while 0 stops it. The branch below therefore
    // tests the request and not the mode, which is 0 in both cases.
    uint32_t mode = requested == 3 ? 0 : requested;
    RuxAppCapturer* capturer = logic->appFramework->appCapturer;
    RuxAppRenderer* renderer = logic->appFramework->appRenderer;
    if (requested != 0)
    {
        RuxAppRendererSetPreviewMode(renderer, mode);
        RuxAppCapturerStartPreview(capturer, renderer);
        if (logic->roomSystemMode)
            RuxAppRendererSetPreviewOnFirstWindow(renderer, values[1] != 0);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Self-view started");
    }
    else
    {
        RuxAppCapturerStopPreview(capturer);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Self-view stopped");
    }
    // The mode, not the request, is remembered, stored and reported. After a request of 3 it is 0,
    // so camera selection does not restart the self-view by itself.
    logic->previewMode = mode;
    AppConfigurationSetSelfViewPIPStatus(logic->configuration, mode);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_PREVIEW, &mode, sizeof(mode));
}
