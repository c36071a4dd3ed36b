#pragma once
// Stand-in of the conference client for the core's unit tests: the functions of its real header
// that the core calls, compiled against that header, each recorded with its list; a scripted
// failure makes a construct answer null. It keeps the callback table and user data a construct was
// given, so that a test can deliver conference messages as the SDK's threads do, and records the
// messages and generic data the core sends.

#include <stdint.h>

#include <string>
#include <vector>

#include "AppFakeRecorder.h"
#include "AppFecc.h"
#include "RuxCsConfClient.h"

AppFakeRecorder& AppFakeConfClient();

struct AppFakeConfClientSent
{
    std::string what;         // "start", "visca-command", "visca-response", "text"
    std::string destination;  // "<all>" for none
    std::string cameraId;
    std::string detail;  // "pan=1", "tilt=0", "zoom=1", the text, or the buffer's two halves
    uint32_t timeout = 0;
    size_t bufferLength = 0;
};

struct AppFakeConfParticipant
{
    std::string uri, userId;
    uint32_t clientType = 0, clearance = 0;
    bool videoBlocked = false, shareBlocked = false, audioBlocked = false;
};

struct AppFakeConfClientState
{
    std::vector<AppFakeConfParticipant> participants;  // the participant table
    RuxCsConfClient* client = nullptr;                 // the live one
    RuxCsConfClientCallbacks callbacks{};
    void* userData = nullptr;
    int constructed = 0, destructed = 0;
    std::vector<AppFakeConfClientSent> sent;
    uint8_t recording = 0, webcast = 0;   // what RecorderGetStatus answers
    std::vector<std::string> cameraUris;  // the camera table's participant URIs
    // The local participant's side.
    std::vector<std::string> registeredIds;
    RuxGenericDataCallback genericDataCallback = nullptr;
    void* genericDataUser = nullptr;
    RuxLocalParticipantConferenceGenericDataCallback conferenceDataCallback = nullptr;
    std::vector<std::string> genericDataSent;  // "Camera: <text>", "Recording: <text>"
    // What the local participant's send of "Camera" data answers (0 sent; 1 the router does not
    // take the id).
    uint32_t genericDataResult = 0;
};
// The state itself (for a test's set-up while no other thread runs), or a copy taken under the
// stand-in's lock (while the core's threads may be sending).
AppFakeConfClientState& AppFakeConfClientGet();
AppFakeConfClientState AppFakeConfClientCopy();
void AppFakeConfClientReset();
// Recording stand-ins of the local participant's generic-data calls, for AppFeccSetParticipantOps.
const AppFeccParticipantOps* AppFakeConfClientParticipantOps();
