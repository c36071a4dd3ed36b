#pragma once
// Test stand-in of the EMCP and NCAP application clients:
// the functions of their real headers that the core calls, compiled against those headers. Every
// call is recorded in order with its arguments; a test can fail the next call of a function and
// set whether the EMCP client is idle.

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AppEmcpClient.h"
#include "AppNcapClient.h"

struct AppFakeCall
{
    std::string function;
    std::string text;  // the endpoint identifier or the channel name
    const void* a;     // first callback
    const void* b;     // second callback
    void* userData;
    const void* loop;  // the loop or the timer manager
};

// AppEmcpClientStartParams with its texts copied (an absent text reads "<null>").
struct AppFakeEmcpStart
{
    std::string managerAddress, managerId, locationTag, nabroProxyAddress, nabroProxyPort,
        reverseProxyAddress, reverseProxyPort, webProxyAddress, webProxyPort, webProxyUserName,
        webProxyPassword, externalAddress, caList, portalVersion, serverCertificateFingerprint;
    bool hasServerDiscovery = false, hasProxyDiscovery = false;
    AppWpadWebProxyQuery serverDiscovery{}, proxyDiscovery{};
    uint32_t proxyType = 0, preferredPath = 0, heartbeatTimeout = 0;
    bool verifyServer = false, forceProxy = false, nabroProxyTls = false;
};

class AppFakeAppClients
{
public:
    static AppFakeAppClients& Get();
    // Back to no calls, no scripted failure, EMCP idle.
    void Reset();
    std::vector<AppFakeCall> Calls() const;
    std::vector<std::string> CallNames() const;
    size_t Count(const std::string& function) const;
    void FailNext(const std::string& function);
    std::atomic<bool> emcpIdle{true};
    std::atomic<bool> emcpRegistered{false};
    std::atomic<bool> emcpConnecting{false};
    std::atomic<uint32_t> connectionType{0};
    void SetParticipantId(const std::string& id);  // "" : none
    std::string ParticipantId() const;
    std::vector<AppFakeEmcpStart> Starts() const;
    void NoteStart(const AppFakeEmcpStart& start);

    // Used by the stand-in functions.
    bool Record(const AppFakeCall& call);  // false when this call is to fail

private:
    mutable std::mutex mutex_;
    std::vector<AppFakeCall> calls_;
    std::vector<std::string> failNext_;
    std::vector<AppFakeEmcpStart> starts_;
    std::string participantId_;
};

// ---- NCAP transactions ----
// A scripted transaction: the getters of AppNcapTransaction.h answer from these fields, and each
// Respond records what it was given (and fails when respondFails is set). Absent texts are empty
// optionals.
#include <optional>

#include "RuxString.h"
#include "RuxStringVector.h"

struct AppNcapTransaction
{
    struct Limit
    {
        int32_t source, type;
        uint32_t bitrate;
    };
    struct Channel
    {
        int32_t type, source;
    };
    std::optional<std::string> username, challenge, displayName, language;
    std::vector<Limit> limits;
    bool hasDscp = false;
    uint32_t dscp[5] = {};
    int32_t command = 0;
    std::vector<Channel> channels;
    bool respondFails = false;
    // LectureMode: the getters' answers (stage and mute 0 true, 1 false, 2 absent; hand 0
    // dismissed); no presenter text: no LectureStatusUpdate.
    int32_t lectureStage = 2;
    std::optional<std::string> presenter;
    int32_t lectureMuteAudio = 2;
    int32_t handDismissed = 1;
    // EventNotify and RemoteControl.
    bool feccEndpointUpdate = false, conferenceInfoUpdate = false;
    std::optional<bool> webcasting, recording;
    std::vector<std::string> feccUris;
    std::optional<std::string> sourceUri, commandId, commandData;
    int32_t cameraCommand = 0;
    uint32_t type = 0;
    RuxBool boolStorage[2] = {};
    RuxStringVector* uriStorage = nullptr;

    // What the core answered.
    std::atomic<int> responds{0};
    std::atomic<int> closes{0};  // ended without an answer
    int32_t respondCode = 0;
    std::string challengeResponse;

    // Storage of the texts the getters hand out.
    RuxString texts[4] = {};
    uint32_t bitrate = 0;
    ~AppNcapTransaction();
};

// The RemoteControl indications the core created, in order (and the PublishCapabilities and
// EventSubscribe requests: source names the kind, destination the camera or the event code,
// code the subscribe flag).
struct AppFakeRemoteControl
{
    std::string source, destination;
    int32_t code;
    std::string commandId, commandData;  // "<null>" when absent
};
std::vector<AppFakeRemoteControl> AppFakeNcapRemoteControls();
void AppFakeNcapResetRemoteControls();
