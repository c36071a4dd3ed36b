#pragma once
// The process-wide values that the client library keeps beside its singletons and that modules
// below the interface read: the library state word, the build tag and the version text made from
// it, the application name, the instance id, the certificate paths and the endpoint feature table.
//
// Threads: any thread may call anything here. The state word is an atomic read without a lock;
// the texts are copied in and out under one internal mutex, so a reader never sees half a text.
// The start of the library writes the values through the setters ending in "_".

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// ---- Library state ----
enum NabroClientLibraryStateValue : int32_t
{
    NABRO_CLIENT_STATE_UNINITIALIZED = 0,
    NABRO_CLIENT_STATE_INITIALIZED = 1,
    NABRO_CLIENT_STATE_STARTING = 2,
    NABRO_CLIENT_STATE_STARTED = 3,
    NABRO_CLIENT_STATE_STOPPING = 4,
};
// Written by the library's initialise, start, stop and uninitialise; read without a lock.
extern std::atomic<int32_t> NabroClientLibraryState;
void NabroClientValuesSetState_(int32_t state);

// ---- Start information ----
// Each text is taken only when it is not null and not empty (otherwise the value stays as it
// was); texts are cut to their fields: the build tag to 26 characters, the others to 259.
// Without a build tag given, the library's own tag "TAG_NC_3_4_0_0050" is taken.
void NabroClientValuesSetStartInfo_(const char* applicationName, const char* buildTag,
                                    const char* firstCertificatePath,
                                    const char* secondCertificatePath);
// Copy a stored path into a buffer of size bytes (cut to fit, always terminated when size > 0).
void NabroClientValuesGetFirstCertificatePath_(char* buffer, size_t size);
void NabroClientValuesGetSecondCertificatePath_(char* buffer, size_t size);
// Back to the values of a fresh process (for tests).
void NabroClientValuesReset_(void);

// ---- Texts of the interface ----
// The build tag, or "$Name: TAG_NC_3_4_0_0050 $" while none is set; buffer holds 32 characters,
// the text is cut to 31.
void NabroClientGetBuildTag(char* buffer);
// The version text of the build tag ("3.6.3  (017) " for the desktop program's tag of the digit
// groups 3, 6, 3 and 017), or the tag itself when it is not the desktop program's form. Written
// only when it fits with its terminator (length below size); otherwise the buffer is untouched.
void NabroClientGetVersionString(char* buffer, uint32_t size);
// The application name ("NabroDesktop" by default); buffer holds 24 characters, cut to 23.
void NabroClientGetApplicationName(char* buffer);

// ---- Instance id ----
// False for a text longer than 12 characters (or null); otherwise it is kept for the next start.
bool NabroClientSetInstanceId(const char* instanceId);
// The instance id ("" when none is set), cut to fit the buffer.
void NabroClientValuesGetInstanceId_(char* buffer, size_t size);

// ---- Feature switches ----
// The caller's six switch bytes, in order: LectureMode reported disabled, no microphone, no
// speaker, no camera, no automatic sign-in, portal interface off. The client core keeps them.
struct NabroClientFeatureSwitches
{
    uint8_t disableLectureMode;
    uint8_t noMicrophone;
    uint8_t noSpeaker;
    uint8_t noCamera;
    uint8_t noAutoLogin;
    uint8_t disablePortal;
};
static_assert(sizeof(NabroClientFeatureSwitches) == 6);
// Sets all six bytes to 0, the defaults.
void NabroClientInitFeatureSwitches(NabroClientFeatureSwitches* switches);

// ---- Endpoint feature table ----
// One entry, "LectureMode", enabled until the client core's start sets it.
#define APP_ENDPOINT_FEATURE_COUNT 1u
const char* AppEndpointFeatureGetName(uint32_t index);            // null past the table
void AppEndpointFeatureSetEnabled(uint32_t index, bool enabled);  // nothing past the table
bool AppEndpointFeatureIsEnabled(uint32_t index);                 // false past the table
