#pragma once
// Test seams of the device layer (tests only). The V4L2 device functions of the camera back end and
// of camera detection are chosen at module initialisation (libv4l2, else the C library); these
// replace them, and survive a re-initialisation, until they are given null again. Install them
// before the module is initialised or while no camera streams and no detector runs.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "RuxAllocator.h"
#include "RuxInitTable.h"

struct RuxVideoCapturerDeviceFunctions
{
    int (*open)(const char* path, int flags, ...);
    int (*close)(int descriptor);
    int (*ioctl)(int descriptor, unsigned long request, ...);
    void* (*mmap)(void* start, size_t length, int protection, int flags, int descriptor,
                  int64_t offset);
    int (*munmap)(void* start, size_t length);
};

struct RuxVideoCapturerManagerDeviceFunctions
{
    int (*open)(const char* path, int flags, ...);
    int (*close)(int descriptor);
    int (*ioctl)(int descriptor, unsigned long request, ...);
    int (*stat)(const char* path, struct stat* status);
    const char* pathPattern;  // printf pattern with one %d, "/dev/video%d" by default
};

// Null restores the default choice.
void RuxVideoCapturerSetDeviceFunctionsForTest(const RuxVideoCapturerDeviceFunctions* functions);
void RuxVideoCapturerManagerSetDeviceFunctionsForTest(
    const RuxVideoCapturerManagerDeviceFunctions* functions);
// The functions in use now (after initialisation: the chosen ones).
RuxVideoCapturerDeviceFunctions RuxVideoCapturerGetDeviceFunctionsForTest(void);
RuxVideoCapturerManagerDeviceFunctions RuxVideoCapturerManagerGetDeviceFunctionsForTest(void);

// The allocator of the camera manager's cameras and lists (the malloc allocator); takes effect at
// the next module initialisation. Null restores it.
void RuxVideoCapturerManagerSetAllocatorForTest(RuxAllocator* allocator);

// The capture thread's poll timeout (5000 ms); 0 restores it.
void RuxVideoCapturerSetPollTimeoutForTest(int32_t milliseconds);

// The device-manager initialisation table, and a replacement of one of its entries (answers the
// entry it replaced). Replace only while the module is not initialised.
const RuxInitTable* RuxDeviceManagerGetInitTableForTest(size_t* count);
RuxInitTable RuxDeviceManagerReplaceInitEntryForTest(size_t index, RuxInitTable entry);

// ---- Microphones ----
struct RuxAudioCapturerBackEnd;
// Replaces the capture back end of every microphone (construct, start, stop, volumes, switch);
// null restores the chosen one. Install it while no microphone exists.
void RuxAudioCapturerSetBackEndForTest(const RuxAudioCapturerBackEnd* backEnd);
bool RuxAudioCapturerIsPulseAudioBackEndForTest(void);

// The ALSA functions of the microphone and speaker enumerations and of the capture and playback
// loops; a test scripts them. Null restores libasound's.
struct RuxAlsaFunctions
{
    int (*cardNext)(int* card);
    int (*ctlOpen)(void** control, const char* name, int mode);
    int (*ctlCardInfo)(void* control, void* info);
    int (*ctlPcmNextDevice)(void* control, int* device);
    int (*ctlPcmInfo)(void* control, void* info);
    int (*ctlClose)(void* control);
    long (*pcmReadi)(void* pcm, void* buffer, unsigned long frames);
    int (*pcmPrepare)(void* pcm);
    long (*pcmWritei)(void* pcm, const void* buffer, unsigned long frames);
    // The frames queued in the PCM, through the caller's status object (snd_pcm_status_t).
    int (*pcmStatusDelay)(void* pcm, void* status, long* frames);
};
void RuxAlsaSetFunctionsForTest(const RuxAlsaFunctions* functions);
const RuxAlsaFunctions* RuxAlsaGetFunctions(void);
// The percent arithmetic of the ALSA capture volume (a range whose minimum is its maximum reads 0
// and sets the minimum).
uint32_t RuxAlsaVolumeToPercent(long value, long min, long max);
long RuxAlsaPercentToVolume(uint32_t percent, long min, long max);
// The PulseAudio client library the PulseAudio manager opens ("libpulse.so.0"); null restores it.
void RuxAudioManagerPulseSetLibraryNameForTest(const char* name);

// ---- Speakers ----
struct RuxAudioPlaybackBackEnd;
// Replaces the playback back end of every speaker (construct, start, stop, restart, switch); null
// restores the chosen one. Install it while no speaker exists.
void RuxAudioPlaybackDeviceSetBackEndForTest(const RuxAudioPlaybackBackEnd* backEnd);
bool RuxAudioPlaybackDeviceIsPulseAudioBackEndForTest(void);
