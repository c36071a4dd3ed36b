/*
 * Holds one process-wide set of start texts, an atomic state word and one feature flag, and hands
 * out copies of them. The texts live in a single object built on first use, and the functions that
 * store or read a text hold its mutex while they copy bytes, so no caller gets a pointer into the
 * shared storage. The state word and the feature flag are atomics that do not need the mutex. The
 * version text is not stored: it is worked out from the build tag at each request, on a private
 * copy made under the mutex.
 */
#include "NabroClientValues.h"

#include <ctype.h>
#include <string.h>

#include <mutex>
#include <string>

// Constant-initialised, so static constructors in other modules already read UNINITIALIZED here.
std::atomic<int32_t> NabroClientLibraryState{NABRO_CLIENT_STATE_UNINITIALIZED};

namespace
{
// The library's own tag as the version control system stamps it.
constexpr const char kLibraryTagKeyword[] = "$Name: TAG_NC_3_4_0_0050 $";
constexpr const char kDefaultApplicationName[] = "NabroDesktop";
// The field sizes count the terminator: 13 leaves 12 characters for an instance id.
constexpr size_t kBuildTagField = 27;
constexpr size_t kTextField = 260;
constexpr size_t kInstanceIdField = 13;
constexpr size_t kMaxVersionRuns = 6;

struct Values
{
    std::mutex lock;
    char buildTag[kBuildTagField] = "";
    char applicationName[kTextField] = "NabroDesktop";
    char firstCertificatePath[kTextField] = "";
    char secondCertificatePath[kTextField] = "";
    char instanceId[kInstanceIdField] = "";
    std::atomic<bool> lectureModeEnabled{true};
};

Values& TheValues()
{
    // A function static is built once even when several threads make the first call, and it exists
    // for callers that run during static initialisation.
    static Values values;
    return values;
}

// strlcpy: at most size - 1 characters, always terminated when size > 0.
void CopyText(char* destination, const char* source, size_t size)
{
    if (size == 0)
        return;
    const size_t n = strnlen(source, size - 1);
    memcpy(destination, source, n);
    destination[n] = '\0';
}

bool Given(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

// The keyword's value without "$Name: ", unless it names a branch, with trailing blanks and '$'
// removed.
void LibraryTag(char* out, size_t size)
{
    const char* tag = kLibraryTagKeyword + strlen("$Name: ");
    if (strncmp(tag, "BRANCH_NC_", strlen("BRANCH_NC_")) == 0)
    {
        CopyText(out, "", size);
        return;
    }
    CopyText(out, tag, size);
    // Trimmed from the end: "TAG_NC_3_4_0_0050 $" loses the '$', then the blank, and 17 characters
    // stay.
    size_t n = strlen(out);
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '$')) out[--n] = '\0';
}

// The desktop program's tags read "TAG_ND_" and digit groups; the last group is the build number.
std::string VersionText(const std::string& tag)
{
    if (tag.find("TAG_ND_") == std::string::npos)
        return tag;
    std::string runs[kMaxVersionRuns];
    size_t count = 0;
    // Collects the digit groups and skips everything between them. The loop ends after six groups,
    // so whatever follows the sixth plays no part, not even as the build number.
    for (size_t i = 0; i < tag.size() && count < kMaxVersionRuns;)
    {
        if (!isdigit(static_cast<unsigned char>(tag[i])))
        {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < tag.size() && isdigit(static_cast<unsigned char>(tag[end]))) ++end;
        runs[count++] = tag.substr(i, end - i);
        i = end;
    }
    // At least two version numbers and a build number of two or more digits are required;
    // otherwise the tag is shown as it is.
    if (count < 3 || runs[count - 1].size() < 2)
        return tag;
    std::string text = runs[0];
    // Stops before the last group, which goes into the parentheses: 3, 6, 3 and 017 give "3.6.3",
    // then "  (017) ".
    for (size_t i = 1; i + 1 < count; ++i) text += "." + runs[i];
    return text + "  (" + runs[count - 1] + ") ";
}
}  // namespace

void NabroClientValuesSetState_(int32_t state)
{
    NabroClientLibraryState.store(state);
}

void NabroClientValuesSetStartInfo_(const char* applicationName, const char* buildTag,
                                    const char* firstCertificatePath,
                                    const char* secondCertificatePath)
{
    Values& v = TheValues();
    std::lock_guard<std::mutex> guard(v.lock);
    if (Given(applicationName))
        CopyText(v.applicationName, applicationName, sizeof(v.applicationName));
    // Unlike the name and the paths, an absent build tag does not keep the earlier value: the
    // library's own tag replaces it.
    if (Given(buildTag))
        CopyText(v.buildTag, buildTag, sizeof(v.buildTag));
    else
        LibraryTag(v.buildTag, sizeof(v.buildTag));
    if (Given(firstCertificatePath))
        CopyText(v.firstCertificatePath, firstCertificatePath, sizeof(v.firstCertificatePath));
    if (Given(secondCertificatePath))
        CopyText(v.secondCertificatePath, secondCertificatePath, sizeof(v.secondCertificatePath));
}

void NabroClientValuesGetFirstCertificatePath_(char* buffer, size_t size)
{
    Values& v = TheValues();
    std::lock_guard<std::mutex> guard(v.lock);
    CopyText(buffer, v.firstCertificatePath, size);
}

void NabroClientValuesGetSecondCertificatePath_(char* buffer, size_t size)
{
    Values& v = TheValues();
    std::lock_guard<std::mutex> guard(v.lock);
    CopyText(buffer, v.secondCertificatePath, size);
}

void NabroClientValuesReset_(void)
{
    Values& v = TheValues();
    {
        std::lock_guard<std::mutex> guard(v.lock);
        v.buildTag[0] = '\0';
        CopyText(v.applicationName, kDefaultApplicationName, sizeof(v.applicationName));
        v.firstCertificatePath[0] = '\0';
        v.secondCertificatePath[0] = '\0';
        v.instanceId[0] = '\0';
    }
    // The two atomics are reset after the mutex is released, so another thread can briefly see the
    // cleared texts with the old state.
    v.lectureModeEnabled.store(true);
    NabroClientLibraryState.store(NABRO_CLIENT_STATE_UNINITIALIZED);
}

void NabroClientGetBuildTag(char* buffer)
{
    if (buffer == nullptr)
        return;
    Values& v = TheValues();
    std::lock_guard<std::mutex> guard(v.lock);
    CopyText(buffer, v.buildTag[0] != '\0' ? v.buildTag : kLibraryTagKeyword, 32);
}

void NabroClientGetVersionString(char* buffer, uint32_t size)
{
    if (buffer == nullptr)
        return;
    std::string tag;
    {
        Values& v = TheValues();
        std::lock_guard<std::mutex> guard(v.lock);
        tag.assign(v.buildTag, strnlen(v.buildTag, 255));
    }
    const std::string text = VersionText(tag);
    // Only a text shorter than the buffer leaves room for its terminator.
    if (text.size() < size)
        memcpy(buffer, text.c_str(), text.size() + 1);
}

void NabroClientGetApplicationName(char* buffer)
{
    if (buffer == nullptr)
        return;
    Values& v = TheValues();
    std::lock_guard<std::mutex> guard(v.lock);
    CopyText(buffer, v.applicationName, 24);
}

bool NabroClientSetInstanceId(const char* instanceId)
{
    // strnlen looks at 13 bytes at most, so a long text is refused without being read to its end.
    // A refused id leaves the stored one as it was.
    if (instanceId == nullptr || strnlen(instanceId, kInstanceIdField) >= kInstanceIdField)
        return false;
    Values& v = TheValues();
    std::lock_guard<std::mutex> guard(v.lock);
    CopyText(v.instanceId, instanceId, sizeof(v.instanceId));
    return true;
}

void NabroClientValuesGetInstanceId_(char* buffer, size_t size)
{
    Values& v = TheValues();
    std::lock_guard<std::mutex> guard(v.lock);
    CopyText(buffer, v.instanceId, size);
}

void NabroClientInitFeatureSwitches(NabroClientFeatureSwitches* switches)
{
    if (switches != nullptr)
        memset(switches, 0, sizeof(*switches));
}

const char* AppEndpointFeatureGetName(uint32_t index)
{
    return index == 0 ? "LectureMode" : nullptr;
}

void AppEndpointFeatureSetEnabled(uint32_t index, bool enabled)
{
    if (index == 0)
        TheValues().lectureModeEnabled.store(enabled);
}

bool AppEndpointFeatureIsEnabled(uint32_t index)
{
    return index == 0 && TheValues().lectureModeEnabled.load();
}
