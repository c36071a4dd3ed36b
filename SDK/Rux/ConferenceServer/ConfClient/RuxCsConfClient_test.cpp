// The conference client on a real local participant in a scripted conference: receiving
// "ConfData" Notify documents and "ConfMsg" messages (typed here from their wire forms), sending
// and publishing (read back from what the membership recorded), the control texts, the alternate
// identifier, the readers, the life cycle and the module's initialisation.

#include "RuxCsConfClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxClientRecordingPlugIns.h"
#include "RuxCsConfDataMessage.h"
#include "RuxLocalParticipantFixture.h"
#include "RuxLogCapture.h"
#include "RuxRemoteParticipant.h"
#include "RuxTestAllocator.h"
#include "internal/RuxCsConfClientInternal.h"
#include "testing/RuxCsConfDataTablesTesting.h"

namespace
{
// Brackets the whole test program with one initialise and one uninitialise of the module, so the
// module's count is at least one while tests run. The module test relies on this: it reads the
// count and the log category as it finds them, without initialising first. A failed initialise is
// fatal, and GoogleTest then skips the tests.
class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCsConfClientInitialize()); }
    void TearDown() override { RuxCsConfClientUninitialize(); }
};
// Registered during static initialisation, before the tests are run. GoogleTest takes ownership of
// the object and deletes it, so nothing here may do so. The pointer exists to give the
// registration call a place to run and is not read, hence the attribute.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

namespace rec = cltest::recording;
using Log = std::vector<std::string>;
using rux::confdatatest::CameraApi;
using rux::confdatatest::DeviceLines;
using rux::confdatatest::Pool;
using rux::confdatatest::RecorderApi;

// The URI scripted as the local one, so it is the source of what the client sends. The tests also
// derive the expected alternate identifier "alice" from its user part.
constexpr const char* kAlice = "scip:alice@127.0.0.1:5060;transport=UDP";
constexpr const char* kFocus = "scip:conf@127.0.0.1:5080;transport=UDP";

// Builds the one spelling used for roster entries, senders and destinations alike. The client
// looks a destination up in the conference, so a test that typed the URI another way could miss
// the roster entry it means.
std::string UriOf(const std::string& user)
{
    return "scip:" + user + "@127.0.0.1:5090;transport=UDP";
}

// The caller owns the result and must call RuxUriDestruct on it. The check is an EXPECT because an
// ASSERT cannot return from a function with a result, so after a failure the caller still goes on
// with the URI.
RuxUri MakeUri(const std::string& text)
{
    RuxUri uri;
    EXPECT_NE(RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()), nullptr);
    return uri;
}

// ---- Wire forms ----

std::string ConfData(const std::string& tables, const std::string& type = "Notify",
                     const std::string& id = "5")
{
    // The tables are pasted in as they stand, without escaping, so they must already be
    // well-formed markup. The tests reuse the default identifier 5 in successive documents and
    // still expect each one to be applied.
    return "<RuxCsConfDataParser:ConfDataMessage xmlns:RuxCsConfDataParser=\""
           "https://schemas.nabro.invalid/ns/confdata/RuxCsConfDataParser.xsd\">"
           "<Version>1.0.1.0</Version><MessageId>" +
           id + "</MessageId><MessageType>" + type + "</MessageType>" + tables +
           "</RuxCsConfDataParser:ConfDataMessage>";
}

// Wraps the entries of one table. An empty entries string is meaningful too: with full set, it
// describes a table that holds nothing, which is the form RemoveAll also sends.
std::string Table(const std::string& name, bool full, const std::string& entries)
{
    return "<" + name + "Table><Full>" + (full ? "true" : "false") + "</Full><Updates>" + entries +
           "</Updates></" + name + "Table>";
}

// The members follow the two identifiers unchanged. Left empty they give an entry with identity
// only, which is enough for a Remove such as CameraEntry("Remove", "x", "y").
std::string CameraEntry(const std::string& type, const std::string& altId, const std::string& id,
                        const std::string& members = "")
{
    return "<Cameras><InfoType>" + type + "</InfoType><AltId>" + altId + "</AltId><CameraId>" + id +
           "</CameraId>" + members + "</Cameras>";
}

std::string RecorderEntry(const std::string& altId, const std::string& id,
                          const std::string& status)
{
    // RecorderControl is written as an empty element, not left out. The reader test depends on the
    // difference: it expects the control to be reported as present with flags 0. The participant
    // URI is made from altId alone, so "rec" gives "scip:rec".
    return "<Recorders><InfoType>Add</InfoType><AltId>" + altId + "</AltId><RecorderId>" + id +
           "</RecorderId><RecorderName>n</RecorderName><RecorderType>t</RecorderType>"
           "<RecorderControl></RecorderControl><RecorderSource>s</RecorderSource>"
           "<RecorderStatus>" +
           status + "</RecorderStatus><ParticipantUri>scip:" + altId +
           "</ParticipantUri></Recorders>";
}

std::string ParticipantEntry(const std::string& altId, const std::string& uri,
                             const std::string& clearance, bool video, bool audio, bool share)
{
    // The three flags come in the order video, audio, share, as in the document. The list reader
    // hands them out as video, share, audio, so values cannot be carried over by position. Client
    // type Guest and job Lecturer are fixed, and the reader test checks both.
    auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
    return "<Participants><InfoType>Add</InfoType><AltId>" + altId + "</AltId><EndpointId>ep-" +
           altId + "</EndpointId><ParticipantUri>" + uri + "</ParticipantUri><UserId>u-" + altId +
           "</UserId><ClientType>Guest</ClientType><Clearance>" + clearance +
           "</Clearance><Job>Lecturer</Job><VideoBlocked>" + b(video) +
           "</VideoBlocked><AudioBlocked>" + b(audio) + "</AudioBlocked><ShareBlocked>" + b(share) +
           "</ShareBlocked></Participants>";
}

// An Add carries all five requests: the video block one as given, the others DC.
std::string RouterEntry(const std::string& id, const std::string& videoBlock,
                        const std::string& age = "0")
{
    // The age is text rather than a number so that a test can write one beyond 32 bits, as the
    // reader test does with 5000000000.
    std::string entry = "<Routers><InfoType>Add</InfoType><RouterId>" + id +
                        "</RouterId><VideoBlockOnJoin><Indication>" + videoBlock +
                        "</Indication><Age>" + age + "</Age></VideoBlockOnJoin>";
    // The other four requests are identical but for the element name. "DC" counts as not set, so
    // RouterEntry("router", "Active") describes a router whose on-join state is 1,0,0,0,0.
    for (const char* kind :
         {"AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"})
        entry +=
            std::string("<") + kind + "><Indication>DC</Indication><Age>0</Age></" + kind + ">";
    return entry + "</Routers>";
}

// The optional part of a camera entry. Its control text "Camera Visca" reads back as flags 3, and
// its status "Ready" as status 1, which is where the "3|1" and "1:3" in the expectations come
// from.
const std::string kCameraMembers =
    "<CameraName>Room</CameraName><CameraType>ptz</CameraType><CameraControl>Camera Visca"
    "</CameraControl><CameraSource>hdmi</CameraSource><CameraStatus>Ready</CameraStatus>"
    "<ParticipantUri>scip:bob</ParticipantUri>";

// A Notify of all four tables: a full camera table, the others with changes only.
std::string FourTables()
{
    // One entry per table, so each list handed to a callback has size 1. The document order is
    // camera, recorder, participant, router, while the callbacks are expected with the router
    // before the participant: the order of notification is the client's, not the document's.
    return ConfData(Table("Camera", true, CameraEntry("Add", "bob", "cam", kCameraMembers)) +
                    Table("Recorder", false, RecorderEntry("rec", "r1", "Recording")) +
                    Table("Participant", false,
                          ParticipantEntry("alice", kAlice, "Moderator", true, false, true)) +
                    Table("Router", false, RouterEntry("router", "Active")));
}

std::string ConfMsg(const std::string& body, const std::string& id = "3")
{
    // Wraps one body element. An empty body still gives a well-formed message, which the client
    // must tell apart from text that does not parse: the two have different warning lines.
    return "<RuxCsConfMsgParser:ConfMsgMessage xmlns:RuxCsConfMsgParser=\""
           "https://schemas.nabro.invalid/ns/confmsg/RuxCsConfMsgParser.xsd\">"
           "<Version>1.0.2</Version><MessageId>" +
           id + "</MessageId>" + body + "</RuxCsConfMsgParser:ConfMsgMessage>";
}

std::string Str(const RuxString* s)
{
    // Keeps a missing string apart from an empty one: a null pointer gives "(null)", an empty
    // string gives "". The expectations on optional fields rest on that. The length is passed
    // along, so the text is not cut at an embedded zero.
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : "(null)";
}

std::string Num(const int32_t* v)
{
    // A null pointer means that the direction was not given and shows as "-". Pan 1 and zoom 1
    // without tilt and focus therefore print as "1-1-" when the four are joined.
    return v ? std::to_string(*v) : "-";
}

// ---- What the callbacks saw ----

struct Seen
{
    // Guards the log, since callbacks may note on a delivering thread other than the test's own.
    std::mutex mutex;
    Log log;
    RuxCsConfClient* client = nullptr;
    // Optional extra work for the camera list callback. The mutex does not cover it, so it must be
    // set before deliveries start and left alone while they run.
    std::function<void(RuxCsConfClient*)> onCameraList;

    // Takes the text by value and moves it in, so the formatting is done by the caller before the
    // lock is held.
    void Note(std::string what)
    {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
    }
    // Swaps the log out, so each call answers the events since the previous one and leaves the log
    // empty. A test that skips a Take sees the older events mixed into its next expectation.
    Log Take()
    {
        std::lock_guard lock(mutex);
        Log out;
        out.swap(log);
        return out;
    }
};

Seen* SeenOf(void* userData)
{
    // The cast holds because the clients whose events are observed are constructed with the
    // address of a Seen as user data. A client built with null user data, as in the construction
    // test, must not receive events through these slots.
    return static_cast<Seen*>(userData);
}

// The conference client of each participant, as the client core keeps it.
std::mutex g_clientsMutex;
// Filled and emptied through Wire. The entries are borrowed pointers: a client has to be unwired
// before it is destructed, or a late delivery would find a dead one.
std::map<RuxLocalParticipant*, RuxCsConfClient*> g_clients;

// Answers null for a participant that is not wired. The lock is released before the caller uses
// the pointer, so it protects the map but not the client: unwiring must wait until no delivery is
// running.
RuxCsConfClient* ClientOf(RuxLocalParticipant* lp)
{
    std::lock_guard lock(g_clientsMutex);
    auto it = g_clients.find(lp);
    return it == g_clients.end() ? nullptr : it->second;
}

// Every slot set; each notes its arguments. Slot 0 has no user data: it notes into the Seen of
// the participant's client.
RuxCsConfClientCallbacks AllSlots()
{
    // The lambdas capture nothing, so they convert to plain function pointers; all state has to
    // arrive through the user data or the map. Each note starts with the slot's number, which lets
    // one log show both which slots ran and in what order.
    RuxCsConfClientCallbacks c{};
    c.genericDataReceived = [](RuxLocalParticipant* lp, const char* sender, const char* id,
                               const char* body, uint32_t length)
    {
        // With no user data in this slot, the way to the log leads from the participant to its
        // client to that client's user data. Identifier and body are appended as C strings and so
        // must not be null; the client refuses null ones before it gets here. The sender may be
        // null and then shows as "-".
        if (RuxCsConfClient* client = ClientOf(lp))
            SeenOf(client->userData)
                ->Note(std::string("0:") + (sender ? sender : "-") + "|" + id + "|" + body + "|" +
                       std::to_string(length));
    };
    c.cameraListChanged =
        [](RuxCsConfClient* client, void* u, uint8_t full, const RuxCsConfDataCameraList* list)
    {
        // Noted as slot, Full flag and list size: "1:1:1" is a full camera table with one entry.
        // The note is made first and its lock released before onCameraList runs, so that function
        // may itself read from the client or take the log.
        SeenOf(u)->Note("1:" + std::to_string(full) + ":" + std::to_string(RuxVectorSize(list)));
        if (SeenOf(u)->onCameraList)
            SeenOf(u)->onCameraList(client);
    };
    c.cameraControlStart = [](RuxCsConfClient*, void* u, const char* sender, const RuxString* id,
                              const int32_t* pan, const int32_t* tilt, const int32_t* zoom,
                              const int32_t* focus, uint32_t timeout)
    {
        // The four directions are joined without separators in the order pan, tilt, zoom, focus. A
        // Start with pan 1, zoom 1 and timeout 330 for "cam" ends in "|cam|1-1-|330".
        SeenOf(u)->Note("2:" + std::string(sender ? sender : "-") + "|" + Str(id) + "|" + Num(pan) +
                        Num(tilt) + Num(zoom) + Num(focus) + "|" + std::to_string(timeout));
    };
    c.cameraControlContinue = [](RuxCsConfClient*, void* u, const char*, const RuxString* id)
    { SeenOf(u)->Note("3:" + Str(id)); };
    c.cameraControlStop = [](RuxCsConfClient*, void* u, const char*, const RuxString* id)
    { SeenOf(u)->Note("4:" + Str(id)); };
    // The length of the buffer is noted rather than its bytes. It shows that the base64 text was
    // decoded: eight characters with one padding sign give 5 bytes, and the four of the response
    // case give 3.
    c.cameraViscaControlCommand =
        [](RuxCsConfClient*, void* u, const char*, const RuxString* id, const RuxDataBuffer* b)
    { SeenOf(u)->Note("5:" + Str(id) + "|" + std::to_string(RuxDataBufferGetLength(b))); };
    c.cameraViscaControlResponse =
        [](RuxCsConfClient*, void* u, const char*, const RuxString* id, const RuxDataBuffer* b)
    { SeenOf(u)->Note("6:" + Str(id) + "|" + std::to_string(RuxDataBufferGetLength(b))); };
    c.recorderListChanged =
        [](RuxCsConfClient*, void* u, uint8_t full, const RuxCsConfDataRecorderList* list)
    { SeenOf(u)->Note("7:" + std::to_string(full) + ":" + std::to_string(RuxVectorSize(list))); };
    c.textMessageReceived =
        [](RuxCsConfClient*, void* u, const char* sender, const RuxString* text, uint8_t broadcast)
    {
        SeenOf(u)->Note("8:" + std::string(sender ? sender : "-") + "|" + Str(text) + "|" +
                        std::to_string(broadcast));
    };
    c.participantListChanged =
        [](RuxCsConfClient*, void* u, uint8_t full, const RuxCsConfDataParticipantList* list)
    { SeenOf(u)->Note("9:" + std::to_string(full) + ":" + std::to_string(RuxVectorSize(list))); };
    c.routerListChanged =
        [](RuxCsConfClient*, void* u, uint8_t full, const RuxCsConfDataRouterList* list)
    { SeenOf(u)->Note("10:" + std::to_string(full) + ":" + std::to_string(RuxVectorSize(list))); };
    // Has no argument for the message's broadcast flag, so a media-off sent to everyone looks the
    // same here as a private one.
    c.mediaOffReceived =
        [](RuxCsConfClient*, void* u, const char* sender, int32_t stream, uint8_t off)
    {
        SeenOf(u)->Note("11:" + std::string(sender ? sender : "-") + "|" + std::to_string(stream) +
                        "|" + std::to_string(off));
    };
    return c;
}

// Wired as the client core wires it: everything but "camera" goes to the conference client.
void DeliverToClient(RuxLocalParticipant* lp, const char* sender, const char* id,
                     const char* content, void*)
{
    // An event without identifier is dropped here and does not reach the client's own argument
    // check. Anything but "camera" goes on, including identifiers the client does not know, which
    // it relays to slot 0.
    if (!id || std::strcmp(id, "camera") == 0)
        return;
    // A participant that is not wired, or no longer wired, loses its events quietly. That is what
    // makes it possible to unwire first in TearDown.
    RuxCsConfClient* c = ClientOf(lp);
    if (!c)
        return;
    // The callback brings no length, so it is measured here. Null content is passed on with length
    // 0 and left to the client to refuse.
    RuxCsConfClientGenericDataReceived(c, lp, sender, id, content,
                                       content ? static_cast<uint32_t>(std::strlen(content)) : 0);
}

// A null client removes the entry. Removing one that was not there does nothing, so TearDown can
// call this even if SetUp stopped before wiring.
void Wire(RuxLocalParticipant* lp, RuxCsConfClient* c)
{
    std::lock_guard lock(g_clientsMutex);
    if (c)
        g_clients[lp] = c;
    else
        g_clients.erase(lp);
}

std::shared_ptr<sigtest::CapabilitiesCopy> FocusCapabilities()
{
    // The local capabilities are destructed before returning, so what is handed out must be the
    // copy made just before. It is shared so that a peer's script can hold it for as long as it
    // needs.
    RuxCapabilities c;
    RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
    RuxCapabilitiesSetFlag(&c, true);
    RuxCapabilitiesSetBandwidth(&c, 1000000);
    auto copy = std::make_shared<sigtest::CapabilitiesCopy>(&c);
    RuxCapabilitiesDestruct(&c);
    return copy;
}

// One decoded "sendGenericData:source|destination|protocol|content" record.
struct Sent
{
    // The destination is the text "(null)" when the message went to everyone, not an empty string.
    std::string source, destination, protocol, content;
};

// A local participant joined to a scripted conference with p, q and r, and a conference client
// on it.
class ConfClientTest : public lptest::ParticipantTest
{
protected:
    void SetUp() override
    {
        ParticipantTest::SetUp();
        {
            // The script is filled before Build creates the participant, and the inner scope gives
            // the stack's lock back before Build runs. Without createMembership, Join would find
            // no new membership and answer null.
            auto lock = stack.Lock();
            stack.script().localUris = {kAlice};
            stack.script().createMembership = true;
        }
        ASSERT_NE(Build(), nullptr);
        // The encoder is registered under the same name as the codec of the video connection added
        // next.
        ASSERT_TRUE(
            RuxLocalParticipantRegisterEncoderPlugIn(&lp, "H264-SVC", &rec::kEncoderOps, nullptr));
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}}), 0u);
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_AUDIO, 5010, {{0, "PCMU", 8000}}), 0u);
        // Joining comes after both media connections are added. From here on TearDown also has a
        // membership to leave.
        membership_ = Join();
        ASSERT_NE(membership_, nullptr);
        callbacks_ = AllSlots();
        // Constructed on a participant that has already joined. built_ is set right after success
        // so that TearDown does not destruct a client that was never made.
        ASSERT_NE(RuxCsConfClientConstruct(&client, &lp, &callbacks_, &seen), nullptr);
        built_ = true;
        seen.client = &client;
        Wire(&lp, &client);
        // Set last: once this callback is in place an event can arrive, and it has to find the
        // client in the map.
        RuxLocalParticipantSetConferenceGenericDataCallback(&lp, DeliverToClient);
    }
    void TearDown() override
    {
        // Undoes SetUp from the back: first no more deliveries reach the client, then the client
        // goes while its participant still exists, then the conference is left, and the
        // participant is destroyed last.
        Wire(&lp, nullptr);
        if (built_)
            RuxCsConfClientDestruct(&client);
        if (membership_)
        {
            // The test plays the signaling side, so leaving does not finish by itself: the
            // membership must report that it has left and the peer that its termination is
            // complete. Both must come before Destroy. peer_ is set whenever membership_ is, since
            // Join stores it first.
            RuxLocalParticipantLeave(&lp);
            membership_->RaiseLeft(true);
            peer_->RaiseTerminateCompleted();
        }
        Destroy();
        ParticipantTest::TearDown();
    }

    // Joins participant (the fixture's own by default) to the focus; the roster it is given
    // holds the URIs of users (UriOf) and of the others listed whole.
    sigtest::ScriptedMembership* Join(RuxLocalParticipant* participant = nullptr,
                                      std::vector<std::string> roster = {UriOf("p"), UriOf("q"),
                                                                         UriOf("r")},
                                      sigtest::ScriptedPeer** peerOut = nullptr)
    {
        // Plays the whole join from the focus's side: peer accepted, membership created, join
        // result, roster. Answers null if the join is refused at once or if accepting it creates
        // no membership.
        RuxUri uri = MakeUri(kFocus);
        const uint32_t result = RuxLocalParticipantJoin(participant ? participant : &lp, &uri);
        RuxUriDestruct(&uri);
        if (result != 0)
            return nullptr;
        // A reference to wherever the peer is to be kept. A second participant must pass its own
        // place; otherwise peer_ would be overwritten and TearDown would end the wrong peer for
        // the first one.
        sigtest::ScriptedPeer*& peer = peerOut ? *peerOut : peer_;
        // The newest peer is taken to be the one this join created, which holds as long as joins
        // are made one after another.
        peer = stack.Peers().back();
        {
            auto lock = peer->Lock();
            // The remote side's capabilities and URI are in the script, and its lock is released,
            // before the update and the acceptance are raised.
            peer->script().remoteCapabilities = FocusCapabilities();
            peer->script().remoteUri = kFocus;
        }
        peer->RaiseRemoteUpdated(false);
        // Counted before accepting, so that the growth shows a membership was created by this
        // join. In the two-participant test the stack already holds Alice's, and the last element
        // alone would not tell whether Bob got one.
        const size_t before = stack.Memberships().size();
        peer->RaiseAccepted();
        auto all = stack.Memberships();
        if (all.size() <= before)
            return nullptr;
        sigtest::ScriptedMembership* m = all.back();
        // The join result comes before the roster. The roster matters for sending: a private
        // message to a URI that is not in it is refused.
        m->RaiseJoinResult(RUX_CONFERENCEMEMBERSHIP_JOINED);
        RuxVector_RuxPerson persons;
        RuxVector_RuxPersonConstructDefault(&persons, RuxAllocatorGetDefault());
        for (const std::string& text : roster)
        {
            RuxUri u = MakeUri(text);
            RuxPerson person;
            RuxPersonConstruct(&person, &u, text.c_str(), RuxAllocatorGetDefault());
            RuxVector_RuxPersonPushBack(&persons, &person);
            // The person and its URI are built and destructed anew in each round, and the list
            // itself is destructed once it has been raised.
            RuxPersonDestruct(&person);
            RuxUriDestruct(&u);
        }
        m->RaiseParticipants(&persons);
        RuxVector_RuxPersonDestruct(&persons);
        return m;
    }

    // Hands the event straight to the client, past the membership and the participant's callback.
    // A null sender stands for the server, which is what decides whether "ConfData" is accepted.
    void Receive(const char* sender, const char* id, const std::string& body)
    {
        RuxCsConfClientGenericDataReceived(&client, &lp, sender, id, body.c_str(),
                                           static_cast<uint32_t>(body.size()));
    }
    std::vector<Sent> TakeSent()
    {
        // Reads the membership's recorded calls from sentSeen_ on, so each call answers what was
        // sent since the last one. It takes no lock across its own state; in the thread test it is
        // therefore called after the threads have been joined.
        std::vector<Sent> out;
        const std::string prefix = "sendGenericData:";
        const Log calls = membership_->Calls();
        for (size_t i = sentSeen_; i < calls.size(); ++i)
        {
            // Matches the prefix at position 0 and nowhere else, so other recorded calls are
            // skipped even if their text contains it.
            if (calls[i].rfind(prefix, 0) != 0)
                continue;
            std::string rest = calls[i].substr(prefix.size());
            Sent s;
            // Cuts at the first three bars and leaves the rest whole, so a bar inside the content
            // does no harm. "A|(null)|ConfMsg|x|y" gives source A, destination (null), protocol
            // ConfMsg and content "x|y". The record must have those three bars, and the URIs none
            // of their own.
            std::string* parts[] = {&s.source, &s.destination, &s.protocol};
            for (std::string* p : parts)
            {
                const size_t bar = rest.find('|');
                *p = rest.substr(0, bar);
                rest = rest.substr(bar + 1);
            }
            s.content = rest;
            out.push_back(s);
        }
        // Moves past every call looked at, not past the matching ones only, so skipped calls are
        // not examined again.
        sentSeen_ = calls.size();
        return out;
    }

    Seen seen;
    RuxCsConfClientCallbacks callbacks_{};
    // Raw storage until RuxCsConfClientConstruct has succeeded; built_ records whether it has.
    RuxCsConfClient client;
    bool built_ = false;
    // Borrowed from the scripted stack, like peer_; nothing in this class deletes either. Null
    // means that no conference was joined, and TearDown then skips leaving it.
    sigtest::ScriptedMembership* membership_ = nullptr;
    sigtest::ScriptedPeer* peer_ = nullptr;
    size_t sentSeen_ = 0;
};

// A sent "ConfData" document, parsed.
struct SentConfData
{
    // A document that does not parse leaves m null rather than failing here. Tests check m before
    // they call functions that need a message; Lines and Full accept null themselves.
    explicit SentConfData(const std::string& text)
        : m(RuxCsConfDataMessageCreateFromXml(text.data(), text.size()))
    {
    }
    ~SentConfData()
    {
        if (m)
            RuxCsConfDataParserMessageDelete(m);
    }
    // The destructor deletes the message, so a copy would delete it a second time.
    SentConfData(const SentConfData&) = delete;
    SentConfData& operator=(const SentConfData&) = delete;
    template <typename Api>
    Log Lines()
    {
        // A message without this table gives the single line "(no table)", while a table without
        // entries gives an empty log. The RemoveAll expectation needs the two to differ.
        const typename Api::List* list = nullptr;
        return m && Api::GetTable(m, &list) ? DeviceLines<Api>(list) : Log{"(no table)"};
    }
    template <typename Api>
    bool Full()
    {
        // False can mean an incremental table, a missing table or a message that did not parse. A
        // test expecting false should check the lines as well.
        bool full = false;
        return m && Api::GetTableFull(m, &full) && full;
    }
    RuxCsConfDataParserMessage* m;
};

// A sent "ConfMsg", parsed.
struct SentConfMsg
{
    // Same ownership as SentConfData: the parsed message belongs to this object, and m is null if
    // the text was not a valid "ConfMsg".
    explicit SentConfMsg(const std::string& text)
        : m(RuxCsConfMsgCreateFromXml(text.data(), text.size()))
    {
    }
    ~SentConfMsg()
    {
        if (m)
            RuxCsConfMsgParserMessageDelete(m);
    }
    SentConfMsg(const SentConfMsg&) = delete;
    SentConfMsg& operator=(const SentConfMsg&) = delete;
    RuxCsConfMsgParserMessage* m;
};

// ---- Receiving "ConfData" ----

TEST_F(ConfClientTest, ConfDataChangesTheTablesOnlyFromTheServersNotify)
{
    // With a sender: nothing changes, nothing is called, nothing logged above DEBUG.
    {
        // Even a valid Notify is ignored once it names a sender, because the tables belong to the
        // server. The list read back is empty, which shows that the content was dropped and not
        // merely left unreported.
        LogCapture log("info");
        Receive(UriOf("q").c_str(), "ConfData", FourTables());
        EXPECT_TRUE(seen.Take().empty());
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ConfClient"), 0u);
        RuxCsConfDataCameraList list;
        RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
        EXPECT_EQ(RuxCsConfClientCameraGetList(&client, &list), 0u);
        RuxVectorDestruct(&list);
    }
    // A Pub from the server is refused.
    {
        // Without a sender the document passes the first check, so the message type is what gets
        // it refused. The text that follows fails earlier, at parsing, and has its own warning;
        // neither reaches a callback.
        LogCapture log("warning");
        Receive(nullptr, "ConfData", ConfData(Table("Camera", true, ""), "Pub"));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "ConfClientConfDataRecvd: ConfData message received "
                            "was not a Notify, ignoring."),
                  1u);
        Receive(nullptr, "ConfData", "<not a document");
        EXPECT_EQ(
            log.Count(RUX_LOG_WARNING,
                      "ConfClientConfDataRecvd: Invalid ConfData message received, ignoring."),
            1u);
        EXPECT_TRUE(seen.Take().empty());
    }
    // The server's Notify of four tables: slots 1, 7, 10, 9 in that order, with the Full flags.
    Receive(nullptr, "ConfData", FourTables());
    // Each note is slot, Full flag and size, so "7:0:1" is a recorder change with one entry.
    // Camera is the one table marked full in this document.
    EXPECT_EQ(seen.Take(), (Log{"1:1:1", "7:0:1", "10:0:1", "9:0:1"}));
    // A Notify that changes nothing calls nothing.
    Receive(nullptr, "ConfData", ConfData(Table("Camera", false, CameraEntry("Remove", "x", "y"))));
    // The camera to remove, y of x, was never added, so the table stays as it was and the slot
    // stays quiet.
    EXPECT_TRUE(seen.Take().empty());
    // A Full router table of the same router is still reported: a Full update empties first.
    Receive(nullptr, "ConfData", ConfData(Table("Router", true, RouterEntry("router", "Active"))));
    EXPECT_EQ(seen.Take(), (Log{"10:1:1"}));
}

TEST_F(ConfClientTest, ACallbackReadsTheAppliedTableWithoutDeadlock)
{
    // The reader is called from inside the notification. That works only if the client does not
    // hold the lock the reader needs while it calls out; otherwise this test would hang rather
    // than fail.
    std::vector<std::string> fromCallback;
    seen.onCameraList = [&](RuxCsConfClient* c)
    {
        RuxCsConfDataCameraList list;
        RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
        const size_t n = RuxCsConfClientCameraGetList(c, &list);
        for (size_t i = 0; i < n; ++i)
        {
            const RuxString *altId, *id;
            // The starting values differ from the expected ones, so a value that the call failed
            // to write cannot pass for a result.
            uint8_t controlPresent = 9, statusPresent = 9;
            int32_t flags = 0;
            uint32_t status = 0;
            if (RuxCsConfClientCameraListGetInfo(&list, i, nullptr, &altId, &id, nullptr, nullptr,
                                                 &controlPresent, &flags, nullptr, &statusPresent,
                                                 &status, nullptr))
                fromCallback.push_back(Str(altId) + "|" + Str(id) + "|" + std::to_string(flags) +
                                       "|" + std::to_string(status));
        }
        RuxVectorDestruct(&list);
    };
    Receive(nullptr, "ConfData", FourTables());
    // Flags 3 come from "Camera Visca" and status 1 from "Ready". The entry is already visible, so
    // the table was updated before the callback ran.
    EXPECT_EQ(fromCallback, (std::vector<std::string>{"bob|cam|3|1"}));
}

// ---- Receiving "ConfMsg" ----

TEST_F(ConfClientTest, ConfMsgReachesItsSlotsAndUnsupportedKindsAreLogged)
{
    const std::string q = UriOf("q");
    // One message body with what must follow from it: the notes of the callbacks, and optionally
    // one log line with its level. An empty calls list means that no slot may run.
    struct Case
    {
        std::string what;
        std::string body;
        Log calls;
        uint32_t level;
        std::string line;  // expected at level (empty: none checked)
    };
    // In the first row Pan Left is noted as 1 and Zoom In as 1, with tilt and focus absent, giving
    // "1-1-". The last part, 330, is the timeout.
    const std::vector<Case> cases = {
        {"a camera Start with its directions and timeout",
         "<Camera><CameraId>cam</CameraId><Command>Start</Command><Pan>Left</Pan><Zoom>In</Zoom>"
         "<Timeout>330</Timeout></Camera>",
         {"2:" + q + "|cam|1-1-|330"},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdCameraControl: Received Start command from " + q + "."},
        {"Continue",
         "<Camera><CameraId>cam</CameraId><Command>Continue</Command></Camera>",
         {"3:cam"},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdCameraControl: Received Continue command from " + q + "."},
        {"Stop",
         "<Camera><CameraId>cam</CameraId><Command>Stop</Command></Camera>",
         {"4:cam"},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdCameraControl: Received Stop command from " + q + "."},
        {"a preset is not supported",
         "<Camera><CameraId>cam</CameraId><Command>StorePreset</Command><Val>3</Val></Camera>",
         {},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdCameraControl: Received StorePreset command from " + q +
             ", not currently supported, ignoring."},
        {"a Start without any direction",
         "<Camera><CameraId>cam</CameraId><Command>Start</Command><Timeout>3</Timeout></Camera>",
         {},
         RUX_LOG_WARNING,
         "ConfClientConfMsgRecvdCameraControl: Camera Start message received from " + q +
             " missing required data, ignoring."},
        {"VISCA Command",
         "<Visca><CameraId>cam</CameraId><MsgType>Command</MsgType><Msg>gQEGAf8=</Msg></Visca>",
         {"5:cam|5"},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdViscaControl: Received Command from " + q + "."},
        {"VISCA Response",
         "<Visca><CameraId>cam</CameraId><MsgType>Response</MsgType><Msg>kFH/</Msg></Visca>",
         {"6:cam|3"},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdViscaControl: Received Response from " + q + "."},
        {"VISCA Custom",
         "<Visca><CameraId>cam</CameraId><MsgType>Custom</MsgType><Msg>kFH/</Msg></Visca>",
         {},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdViscaControl: Received Custom VISCA from " + q +
             ", not currently supported, ignoring."},
        // The message layer refuses a type of no name; the client's own unknown-type line stays
        // for values a peer cannot send.
        {"a VISCA type of no name",
         "<Visca><CameraId>cam</CameraId><MsgType>Inquiry</MsgType><Msg>kFH/</Msg></Visca>",
         {},
         RUX_LOG_WARNING,
         "ConfClientConfMsgRecvdViscaControl: Invalid Visca control message received from " + q +
             ", ignoring."},
        {"a camera command of no name",
         "<Camera><CameraId>cam</CameraId><Command>Spin</Command></Camera>",
         {},
         RUX_LOG_WARNING,
         "ConfClientConfMsgRecvdCameraControl: Unknown Camera Control type ("},
        {"a private text",
         "<TextMsg><Text>hello</Text></TextMsg>",
         {"8:" + q + "|hello|0"},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdText: Received Text message from " + q + "."},
        {"a broadcast text",
         "<TextMsg><Text>all</Text><Broadcast>true</Broadcast></TextMsg>",
         {"8:" + q + "|all|1"},
         RUX_LOG_INFO,
         ""},
        {"media off, its broadcast flag not passed on",
         "<MediaOff><Stream>Audio</Stream><Off>true</Off><Broadcast>true</Broadcast></MediaOff>",
         {"11:" + q + "|2|1"},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvdMediaOff: Received Media Off message (type=2, off=1) from " + q +
             "."},
        {"block media is ignored",
         "<BlockMedia><Stream>Video</Stream><Block>true</Block></BlockMedia>",
         {},
         RUX_LOG_INFO,
         "ConfClientConfMsgRecvd: BlockMedia ConfMsg received from " + q + ", ignoring."},
        {"an empty message",
         "",
         {},
         RUX_LOG_WARNING,
         "ConfClientConfMsgRecvd: Empty ConfMsg received from " + q + ", ignoring."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh capture for each row keeps the lines of earlier rows out of the count.
        LogCapture log("info");
        Receive(q.c_str(), "ConfMsg", ConfMsg(c.body));
        EXPECT_EQ(seen.Take(), c.calls);
        if (!c.line.empty())
        {
            // Looks for part of a line, since some expected texts stop before a value that the row
            // does not fix, such as the unknown command's number. Exactly one match is required,
            // so a line logged twice fails too.
            EXPECT_EQ(log.CountContaining(c.level, c.line), 1u);
        }
    }
    // The server as sender is named "NabroRouter".
    {
        LogCapture log("info");
        Receive(nullptr, "ConfMsg", ConfMsg("<TextMsg><Text>x</Text></TextMsg>"));
        // The callback still gets a null sender, noted as "-"; the name appears in the log alone.
        EXPECT_EQ(seen.Take(), (Log{"8:-|x|0"}));
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "ConfClientConfMsgRecvd: Text ConfMsg received from "
                            "NabroRouter."),
                  1u);
    }
    {
        LogCapture log("warning");
        Receive(q.c_str(), "ConfMsg", "<broken");
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "ConfClientConfMsgRecvd: Invalid ConfMsg message received, ignoring."),
                  1u);
    }
}

TEST_F(ConfClientTest, NullSlotsDropEventsWithTheLogLinesTheyHave)
{
    // The client is rebuilt in the same storage, so the fixture's map entry, pointer and built_
    // flag stay right and TearDown destructs the new one. Its callback table is value-initialised,
    // which leaves every slot null.
    RuxCsConfClientDestruct(&client);
    RuxCsConfClientCallbacks none{};
    ASSERT_NE(RuxCsConfClientConstruct(&client, &lp, &none, &seen), nullptr);
    const std::string q = UriOf("q");
    LogCapture log("debug");
    Receive(q.c_str(), "ConfMsg",
            ConfMsg("<Camera><CameraId>c</CameraId><Command>Start</Command><Pan>Left</Pan>"
                    "</Camera>"));
    // A Start without its slot leaves neither an INFO nor a WARNING line, whereas Continue and
    // Stop below write their INFO line even though nobody is called.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ConfClientConfMsgRecvdCameraControl"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "ConfClientConfMsgRecvdCameraControl"), 0u);
    Receive(q.c_str(), "ConfMsg",
            ConfMsg("<Camera><CameraId>c</CameraId><Command>Continue</Command></Camera>"));
    Receive(q.c_str(), "ConfMsg",
            ConfMsg("<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>"));
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "ConfClientConfMsgRecvdCameraControl: Received Continue "
                        "command from " +
                            q + "."),
              1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO,
                  "ConfClientConfMsgRecvdCameraControl: Received Stop command from " + q + "."),
        1u);
    // Another identifier without slot 0: only its INFO line.
    Receive(q.c_str(), "whiteboard", "strokes");
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "ConfClientGenericDataReceived unknown message id: whiteboard"),
        1u);
    EXPECT_TRUE(seen.Take().empty());
}

TEST_F(ConfClientTest, OtherIdentifiersGoToSlot0AndNullArgumentsAreRefused)
{
    LogCapture log("info");
    Receive(UriOf("r").c_str(), "whiteboard", "strokes");
    // The body is passed on unparsed with its byte length, 7 for "strokes". Nothing about an
    // unknown identifier requires it to be a document.
    EXPECT_EQ(seen.Take(), (Log{"0:" + UriOf("r") + "|whiteboard|strokes|7"}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "ConfClientGenericDataReceived relaying to app unknown message id: "
                        "whiteboard"),
              1u);
    // Each call has one of the four required arguments missing in turn: client, participant,
    // identifier, content. The sender is null in all of them, but that is a valid value, so each
    // call accounts for exactly one error line.
    RuxCsConfClientGenericDataReceived(nullptr, &lp, nullptr, "ConfMsg", "x", 1);
    RuxCsConfClientGenericDataReceived(&client, nullptr, nullptr, "ConfMsg", "x", 1);
    RuxCsConfClientGenericDataReceived(&client, &lp, nullptr, nullptr, "x", 1);
    RuxCsConfClientGenericDataReceived(&client, &lp, nullptr, "ConfMsg", nullptr, 0);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "ConfClientGenericDataReceived invalid parameter."), 4u);
    EXPECT_TRUE(seen.Take().empty());
}

// ---- Sending ----

TEST_F(ConfClientTest, TextsAreSentToOneOrAllAndNumbersAreUsedUpOnFailure)
{
    Pool s;
    // A null destination means everyone, and the sent message then carries the broadcast flag. The
    // numbers in this test run 0 for this text, 1 to an unknown participant, 2 to q, 3 to 5 for
    // three failures, and 6 for the last message.
    ASSERT_TRUE(RuxCsConfClientTextMessageSend(&client, nullptr, s("hi all")));
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].source, kAlice);
    EXPECT_EQ(sent[0].destination, "(null)");
    EXPECT_EQ(sent[0].protocol, "ConfMsg");
    {
        SentConfMsg m(sent[0].content);
        ASSERT_NE(m.m, nullptr);
        EXPECT_EQ(RuxCsConfMsgGetMessageId(m.m), 0u);
        const RuxString* text = nullptr;
        // Starts as the opposite of the expected value, so the check proves that the getter wrote
        // it. The private text below starts from true for the same reason.
        bool broadcast = false;
        ASSERT_TRUE(RuxCsConfMsgGetText(m.m, &text, &broadcast));
        EXPECT_EQ(Str(text), "hi all");
        EXPECT_TRUE(broadcast);
    }
    // Not in the conference: refused before anything is sent, the number gone all the same.
    {
        LogCapture log("error");
        // The number is taken before the destination is looked up. The failure therefore uses up
        // 1, and the next message that goes out carries 2.
        EXPECT_FALSE(RuxCsConfClientTextMessageSend(&client, UriOf("zed").c_str(), s("psst")));
        EXPECT_TRUE(TakeSent().empty());
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "ConfClientConfMsgSend: Could not find destination (" +
                                               UriOf("zed") + ") in conference."),
                  1u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "ConfClientTextMessageSend: ConfClientConfMsgSend failed for message "
                            "number 1."),
                  1u);
    }
    ASSERT_TRUE(RuxCsConfClientTextMessageSend(&client, UriOf("q").c_str(), s("hi q")));
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, UriOf("q"));
    {
        SentConfMsg m(sent[0].content);
        ASSERT_NE(m.m, nullptr);
        EXPECT_EQ(RuxCsConfMsgGetMessageId(m.m), 2u);
        const RuxString* text = nullptr;
        bool broadcast = true;
        ASSERT_TRUE(RuxCsConfMsgGetText(m.m, &text, &broadcast));
        EXPECT_FALSE(broadcast);
    }
    // Building and sending failures are logged with their numbers.
    {
        LogCapture log("error");
        const int32_t pan = 1;
        // Number 3 is lost while the message is still being built, for this call with a timeout of
        // 900. The failure is logged by the operation itself with its number, and no sending is
        // tried.
        EXPECT_FALSE(RuxCsConfClientCameraDefaultControlStart(
            &client, UriOf("q").c_str(), s("cam"), &pan, nullptr, nullptr, nullptr, 900));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "ConfClientCameraDefaultControlStart: "
                            "ConfMsgConstructCameraStart failed for message number "
                            "3."),
                  1u);
        // Here too the building step fails, for stream 1, and number 4 is gone.
        EXPECT_FALSE(RuxCsConfClientParticipantMediaOff(&client, nullptr, 1, true));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "ConfClientParticipantMediaOff: ConfMsgConstructMediaOff "
                            "failed for message number 4."),
                  1u);
        // The message is built this time and sending fails on the destination text, so the error
        // comes from the common send function. This uses number 5.
        EXPECT_FALSE(RuxCsConfClientCameraDefaultControlStop(&client, "not a uri", s("cam")));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "ConfClientConfMsgSend: Could not convert destination "
                            "(not a uri) to uri."),
                  1u);
        // Missing arguments: false, nothing logged, no number taken.
        const size_t errors = log.CountLevel(RUX_LOG_ERROR);
        // A camera command needs a destination: null does not mean everyone here, unlike for texts
        // and media messages. Because these checks come before a number is taken, they leave no
        // gap.
        EXPECT_FALSE(RuxCsConfClientCameraDefaultControlStop(&client, nullptr, s("cam")));
        EXPECT_FALSE(RuxCsConfClientTextMessageSend(&client, nullptr, nullptr));
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), errors);
    }
    ASSERT_TRUE(RuxCsConfClientParticipantBlockMedia(&client, nullptr, 0, true));
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    SentConfMsg m(sent[0].content);
    ASSERT_NE(m.m, nullptr);
    // Three numbered failures after message 2, then two refusals that took no number, make the
    // next one 6.
    EXPECT_EQ(RuxCsConfMsgGetMessageId(m.m), 6u);
}

TEST_F(ConfClientTest, PublishedEntriesCarryTheOwnIdentityAndTheirOwnNumbers)
{
    Pool s;
    // The arguments are Full flag, identifier, name, type, control flags, source and status. Flags
    // 3 are sent as "Camera Visca" and status 1 as "Ready".
    ASSERT_TRUE(RuxCsConfClientCameraPublish(&client, 1, s("camera"), s("NabroRoom Camera"),
                                             s("unknown"), 3, s(""), 1));
    ASSERT_TRUE(RuxCsConfClientTextMessageSend(&client, nullptr, s("x")));
    ASSERT_TRUE(
        RuxCsConfClientCameraPublish(&client, 0, s("camera2"), s("n"), s("t"), 4, s("s"), 2));
    // The text in the middle takes number 0 of the "ConfMsg" count, while the two publications
    // take 0 and 1 of their own. The two kinds of message do not share a counter.
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].protocol, "ConfData");
    EXPECT_EQ(sent[0].destination, "(null)");
    {
        SentConfData d(sent[0].content);
        ASSERT_NE(d.m, nullptr);
        EXPECT_EQ(RuxCsConfDataMessageGetMessageId(d.m), 0u);
        EXPECT_EQ(RuxCsConfDataMessageGetType(d.m), (uint32_t)RUXCSCONFDATAPARSERMESSAGETYPES_Pub);
        EXPECT_TRUE(d.Full<CameraApi>());
        // The caller supplied neither the alternate identifier nor the URI at the end: the client
        // fills in both from its own participant. The empty source shows as '' since it was given;
        // a field left out would show as -.
        EXPECT_EQ(d.Lines<CameraApi>(),
                  (Log{"Add 'alice'|'camera' 'NabroRoom Camera' 'unknown' 'Camera Visca' '' "
                       "'Ready' '" +
                       std::string(kAlice) + "'"}));
    }
    {
        SentConfMsg m(sent[1].content);
        ASSERT_NE(m.m, nullptr);
        EXPECT_EQ(RuxCsConfMsgGetMessageId(m.m), 0u);
    }
    {
        SentConfData d(sent[2].content);
        ASSERT_NE(d.m, nullptr);
        EXPECT_EQ(RuxCsConfDataMessageGetMessageId(d.m), 1u);
        EXPECT_FALSE(d.Full<CameraApi>());
        // Flags 4 have no word of their own and are sent as "Unknown"; status 2 is "Privacy" for a
        // camera. The same status number means "Recording" for a recorder, as seen below.
        EXPECT_EQ(d.Lines<CameraApi>(), (Log{"Add 'alice'|'camera2' 'n' 't' 'Unknown' 's' "
                                             "'Privacy' '" +
                                             std::string(kAlice) + "'"}));
    }
    // Update: only the fields given, not Full.
    const int32_t flags = 0;
    // Fields are pointers so that "leave alone" and "set to nothing" differ. The flags are given
    // with value 0 and arrive as an empty control text, while the null name, source and status are
    // left out of the entry.
    ASSERT_TRUE(RuxCsConfClientCameraUpdate(&client, s("camera"), nullptr, s("ptz"), &flags,
                                            nullptr, nullptr));
    // Remove and RemoveAll.
    ASSERT_TRUE(RuxCsConfClientCameraRemove(&client, s("camera2")));
    {
        LogCapture log("info");
        // The publications used numbers 0 and 1, the Update 2 and the Remove 3, so this takes 4.
        ASSERT_TRUE(RuxCsConfClientCameraRemoveAll(&client));
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "ConfClientCameraRemoveAll: Removing all cameras using "
                            "message number 4."),
                  1u);
    }
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    {
        SentConfData d(sent[0].content);
        EXPECT_FALSE(d.Full<CameraApi>());
        EXPECT_EQ(d.Lines<CameraApi>(), (Log{"Change 'alice'|'camera' - 'ptz' '' - - -"}));
    }
    {
        SentConfData d(sent[1].content);
        EXPECT_EQ(d.Lines<CameraApi>(), (Log{"Remove 'alice'|'camera2' - - - - - -"}));
    }
    {
        SentConfData d(sent[2].content);
        ASSERT_NE(d.m, nullptr);
        EXPECT_EQ(RuxCsConfDataMessageGetMessageId(d.m), 4u);
        EXPECT_TRUE(d.Full<CameraApi>());
        // Removing everything is sent as a Full table with no entries: the receiver empties its
        // table and gets nothing to put back. No entry is named for removal.
        EXPECT_EQ(d.Lines<CameraApi>(), Log{});
    }
    // Recorders: any control flags are "Unknown"; the status flags as their words.
    ASSERT_TRUE(RuxCsConfClientRecorderPublish(&client, 0, s("rec"), s("n"), s("t"), 8, s("s"), 2));
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    {
        SentConfData d(sent[0].content);
        EXPECT_EQ(RuxCsConfDataMessageGetMessageId(d.m), 5u);
        EXPECT_EQ(d.Lines<RecorderApi>(), (Log{"Add 'alice'|'rec' 'n' 't' 'Unknown' 's' "
                                               "'Recording' '" +
                                               std::string(kAlice) + "'"}));
    }
    // The membership refuses: logged with the number.
    {
        // Makes the membership refuse from here on. It is not put back, since nothing after it in
        // this test needs to send.
        auto lock = membership_->Lock();
        membership_->script().sendGenericData = false;
    }
    LogCapture log("error");
    EXPECT_FALSE(RuxCsConfClientRecorderRemove(&client, s("rec")));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "ConfClientRecorderRemove: "
                        "LocalParticipantSendConferenceGenericData failed for "
                        "message number 6."),
              1u);
    // A missing string is refused before any work: no error line and no number. The count is still
    // 1 from the refused Remove above.
    EXPECT_FALSE(RuxCsConfClientCameraPublish(&client, 1, s("c"), nullptr, s("t"), 1, s("s"), 1));
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 1u);
}

// Every allocation of a publication failing in turn: each failure is one ERROR line of the
// operation naming its step, nothing is sent, nothing is left behind, and the number it took (if
// it got that far) is gone.
TEST_F(ConfClientTest, EachFailingStepOfAPublicationLogsAndUsesNoNumberTwice)
{
    Pool s;
    RuxTestAllocator failing;
    uint32_t lastNumber = 0;
    bool anySent = false;
    int failures = 0;
    // Round k makes the k-th allocation fail. While k lies within the allocations of one
    // publication the call fails; beyond them nothing fails and the publication goes out. The
    // upper bound only has to lie above that number.
    for (long k = 1; k < 80; ++k)
    {
        LogCapture log("error");
        // A publication allocates through both the client and the document module, so both use the
        // failing allocator; with one left out, some steps would not be tested.
        RuxCsConfClientSetAllocator_(failing.get());
        RuxCsConfDataSetAllocator_(failing.get());
        failing.failOnce(k);
        const bool ok = RuxCsConfClientCameraPublish(&client, 1, s("camera"), s("name"), s("type"),
                                                     3, s("source"), 1);
        // Disarms the countdown before anything else allocates, in case the publication made fewer
        // than k allocations. Both modules then go back to their default before the sent text is
        // parsed.
        failing.failOnce(-1000000);
        RuxCsConfDataSetAllocator_(nullptr);
        RuxCsConfClientSetAllocator_(nullptr);
        // Checked for both outcomes: a failure must undo its earlier steps, and a success must not
        // keep any of the document after sending it.
        EXPECT_EQ(failing.liveBlocks(), 0u) << k;
        std::vector<Sent> sent = TakeSent();
        if (!ok)
        {
            ++failures;
            EXPECT_TRUE(sent.empty()) << k;
            // Exactly one line, so a failing step may not be reported again by the function that
            // called it.
            EXPECT_EQ(log.Messages(RUX_LOG_ERROR, "ConfClientCameraPublish: ").size(), 1u) << k;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << k;
        SentConfData d(sent[0].content);
        ASSERT_NE(d.m, nullptr);
        const uint32_t number = RuxCsConfDataMessageGetMessageId(d.m);
        // Numbers must grow but may have gaps, because a failure after the number was taken uses
        // it up. Comparing for equality with the previous one plus one would be wrong here.
        if (anySent)
        {
            EXPECT_GT(number, lastNumber) << k;
        }
        lastNumber = number;
        anySent = true;
    }
    // Guards the test itself: without enough failing rounds the allocator would not have been in
    // use, and the loop would have shown nothing.
    EXPECT_GE(failures, 5);
    EXPECT_TRUE(anySent);
}

TEST(ConfClientTexts, ControlTextsBothWays)
{
    // Flags to text. Bit 1 gives "Camera" and bit 2 "Visca", joined by a space. Other bits are
    // dropped if one of these is set, so 7 and -1 both give "Camera Visca"; alone they give
    // "Unknown", as 4 does. Zero gives an empty text.
    struct Build
    {
        int32_t flags;
        std::string camera, recorder;
    };
    for (const Build& b :
         {Build{0, "", ""}, Build{1, "Camera", "Unknown"}, Build{2, "Visca", "Unknown"},
          Build{3, "Camera Visca", "Unknown"}, Build{4, "Unknown", "Unknown"},
          Build{7, "Camera Visca", "Unknown"}, Build{-1, "Camera Visca", "Unknown"}})
    {
        SCOPED_TRACE(b.flags);
        RuxString out;
        ASSERT_NE(RuxCsConfClientCameraControlConstructString(&out, b.flags, nullptr), nullptr);
        EXPECT_EQ(Str(&out), b.camera);
        RuxStringDestruct(&out);
        ASSERT_NE(RuxCsConfClientRecorderControlConstructString(&out, b.flags, nullptr), nullptr);
        EXPECT_EQ(Str(&out), b.recorder);
        RuxStringDestruct(&out);
    }
    // Text to flags. A word matches if it is the beginning of a known one, so "Cam  Vis" gives 3
    // and " V " gives 2, extra spaces ignored. "Cameras" is longer than "Camera" and does not
    // match. An unknown word adds -4, all bits but the lowest two: "Camera Zoom" is -4 | 1 = -3. A
    // recorder gives -1 for anything not empty.
    struct Read
    {
        std::string text;
        int32_t camera, recorder;
    };
    Pool s;
    for (const Read& r : {Read{"", 0, 0}, Read{"Camera", 1, -1}, Read{"Cam  Vis", 3, -1},
                          Read{" V ", 2, -1}, Read{"Zoom", -4, -1}, Read{"Camera Zoom", -3, -1},
                          Read{"Cameras", -4, -1}, Read{"Unknown", -4, -1}})
    {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(RuxCsConfClientCameraControlFromString(s(r.text)), r.camera);
        EXPECT_EQ(RuxCsConfClientRecorderControlFromString(s(r.text)), r.recorder);
    }
    // A missing text reads like an empty one, as flags 0, and not as unknown.
    EXPECT_EQ(RuxCsConfClientCameraControlFromString(nullptr), 0);
    EXPECT_EQ(RuxCsConfClientRecorderControlFromString(nullptr), 0);
}

TEST(ConfClientTexts, TheAlternateIdentifierOfAUri)
{
    // The user part is taken if there is one, otherwise the host without its port. An IPv6 host
    // keeps its brackets, and the colons inside them must not be mistaken for the start of the
    // port: "[2001:db8::1]:5060" gives "[2001:db8::1]".
    struct Case
    {
        std::string uri, altId;
    };
    for (const Case& c : {Case{"sip:user@host:5060", "user"}, Case{"sip:host:5060", "host"},
                          Case{"sip:host", "host"}, Case{"sip:[2001:db8::1]:5060", "[2001:db8::1]"},
                          Case{"sip:u@[2001:db8::1]:5060", "u"},
                          Case{"scip:alice@127.0.0.1:5060;transport=UDP", "alice"}})
    {
        SCOPED_TRACE(c.uri);
        RuxUri uri = MakeUri(c.uri);
        RuxString altId;
        ASSERT_NE(RuxCsRouterConstructAltIdFromUri(&altId, &uri), nullptr);
        EXPECT_EQ(Str(&altId), c.altId);
        RuxStringDestruct(&altId);
        RuxUriDestruct(&uri);
    }
    RuxUri empty;
    // "sip:" alone is accepted as a URI, so the missing authority has to be caught by the
    // identifier function. It answers null, and altId is then not destructed because it was not
    // built.
    ASSERT_NE(RuxUriConstructCStr(&empty, "sip:", RuxAllocatorGetDefault()), nullptr);
    LogCapture log("error");
    RuxString altId;
    EXPECT_EQ(RuxCsRouterConstructAltIdFromUri(&altId, &empty), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "ConstructAltIdFromUri: Uri has no authority."), 1u);
    RuxUriDestruct(&empty);
}

// ---- Readers ----

TEST_F(ConfClientTest, ReadersFollowTheTables)
{
    // The 9s are not expected results. With empty tables the call must still write zeros, so a
    // caller needs no initial values of its own.
    uint32_t clearance = 9, job = 9;
    uint8_t video = 9, audio = 9, share = 9;
    RuxCsConfClientParticipantGetLocalInfo(&client, &clearance, &job, &video, &audio, &share);
    EXPECT_EQ(std::vector<uint32_t>({clearance, job, video, audio, share}),
              std::vector<uint32_t>({0, 0, 0, 0, 0}));
    uint8_t recording = 9, webcast = 9;
    RuxCsConfClientRecorderGetStatus(&client, &recording, &webcast);
    EXPECT_EQ(recording + webcast, 0);

    // The two recorders share the alternate identifier "rec" and differ in their own, so they stay
    // two entries. The participant table holds the client's own row and another with other values,
    // which shows the local reader picks the right one.
    Receive(nullptr, "ConfData",
            ConfData(Table("Camera", true, CameraEntry("Add", "bob", "cam", kCameraMembers)) +
                     Table("Recorder", false,
                           RecorderEntry("rec", "r1", "Recording") +
                               RecorderEntry("rec", "r2", "WebCasting Paused")) +
                     Table("Participant", false,
                           ParticipantEntry("alice", kAlice, "Moderator", true, false, true) +
                               ParticipantEntry("bob", "scip:bob", "Owner", false, true, false)) +
                     Table("Router", false, RouterEntry("r-a", "Active", "5000000000"))));
    // The row is found by the client's own alternate identifier, "alice". The values of bob's row
    // are the opposite for all three flags, so a mix-up would show.
    RuxCsConfClientParticipantGetLocalInfo(&client, &clearance, &job, &video, &audio, &share);
    EXPECT_EQ(std::vector<uint32_t>({clearance, job, video, audio, share}),
              std::vector<uint32_t>(
                  {RUX_CS_CONFDATA_CLEARANCE_MODERATOR, RUX_CS_CONFDATA_JOB_LECTURER, 1, 0, 1}));
    RuxCsConfClientRecorderGetStatus(&client, &recording, &webcast);
    // The two answers are gathered over all recorders: recording comes from r1, webcasting from
    // r2, and a paused webcast still counts as one.
    EXPECT_EQ(recording, 1);
    EXPECT_EQ(webcast, 1);

    // Cameras: strings, parsed control and status; the entry without members has neither.
    RuxCsConfDataCameraList cameras;
    RuxVectorConstructDefault(&cameras, RuxAllocatorGetDefault());
    ASSERT_EQ(RuxCsConfClientCameraGetList(&client, &cameras), 1u);
    // An update list's Change item carries only what changed: no control, no status.
    {
        Pool s;
        // Added to the caller's list by hand, because the client's table cannot easily be brought
        // to hold such a bare entry.
        ASSERT_TRUE(RuxCsConfDataMessageCameraListAdd(&cameras, RUXCSCONFDATAPARSERITEMTYPE_Change,
                                                      s("eve"), s("bare"), nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr));
    }
    std::map<std::string, std::string> info;
    // The list has two entries, and the third round asks past its end on purpose: the call must
    // answer false, recorded as "#2".
    for (size_t i = 0; i < 3; ++i)
    {
        uint32_t type = 9;
        const RuxString *altId, *id, *name, *kind, *source, *uri;
        // The outputs are left without a value here. The expected "0:0" for the bare entry
        // therefore shows that the call writes zero to control and status even if the entry has
        // none.
        uint8_t controlPresent, statusPresent;
        int32_t control;
        uint32_t status;
        if (!RuxCsConfClientCameraListGetInfo(&cameras, i, &type, &altId, &id, &name, &kind,
                                              &controlPresent, &control, &source, &statusPresent,
                                              &status, &uri))
        {
            info["#" + std::to_string(i)] = "false";
            continue;
        }
        info[Str(id)] =
            std::to_string(type) + "|" + Str(altId) + "|" + Str(name) + "|" + Str(kind) + "|" +
            std::to_string(controlPresent) + ":" + std::to_string(control) + "|" + Str(source) +
            "|" + std::to_string(statusPresent) + ":" + std::to_string(status) + "|" + Str(uri);
    }
    // The first number is the item type, 2 for the Add and 1 for the Change. "1:3" is a control
    // that is present with flags 3. The map is sorted by identifier, so the order of the list does
    // not matter.
    EXPECT_EQ(info, (std::map<std::string, std::string>{
                        {"cam", "2|bob|Room|ptz|1:3|hdmi|1:1|scip:bob"},
                        {"bare", "1|eve|(null)|(null)|0:0|(null)|0:0|(null)"},
                        {"#2", "false"}}));
    uint8_t p1, p2;
    int32_t f;
    uint32_t st;
    // The control value is asked for without a place for its presence flag. The call refuses,
    // since a 0 alone would not tell an empty control from a missing one.
    EXPECT_FALSE(RuxCsConfClientCameraListGetInfo(&cameras, 0, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, &f, nullptr, &p2, &st,
                                                  nullptr));
    RuxVectorDestruct(&cameras);

    // Recorders: control -1 for a non-empty text, 0 for an empty one; the status flags.
    RuxCsConfDataRecorderList recorders;
    RuxVectorConstructDefault(&recorders, RuxAllocatorGetDefault());
    ASSERT_EQ(RuxCsConfClientRecorderGetList(&client, &recorders), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const RuxString* id;
        ASSERT_TRUE(RuxCsConfClientRecorderListGetInfo(&recorders, i, nullptr, nullptr, &id,
                                                       nullptr, nullptr, &p1, &f, nullptr, &p2, &st,
                                                       nullptr));
        // Present, although the text is empty: the element was in the document. Its flags are then
        // 0.
        EXPECT_EQ(p1, 1);
        EXPECT_EQ(f, 0);
        // A status of several words becomes several flags: "WebCasting Paused" is the webcasting
        // and paused flags together.
        EXPECT_EQ(st, Str(id) == "r1" ? (uint32_t)RUX_CS_CONFDATA_RECORDER_STATUS_RECORDING
                                      : (uint32_t)(RUX_CS_CONFDATA_RECORDER_STATUS_WEBCASTING |
                                                   RUX_CS_CONFDATA_RECORDER_STATUS_PAUSED));
    }
    RuxVectorDestruct(&recorders);

    // Participants: the blocked flags in the order video, share, audio.
    RuxCsConfDataParticipantList participants;
    RuxVectorConstructDefault(&participants, RuxAllocatorGetDefault());
    ASSERT_EQ(RuxCsConfClientParticipantGetList(&client, &participants), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const RuxString *altId, *endpoint, *user, *uri;
        // The numbers and flags come back as pointers, null if the entry lacks the field, so they
        // are checked before they are read.
        const uint32_t *clientType, *cl, *jb;
        const RuxBool *v, *sh, *a;
        ASSERT_TRUE(RuxCsConfClientParticipantListGetInfo(&participants, i, nullptr, &altId,
                                                          &endpoint, &user, &clientType, &cl, &jb,
                                                          &v, &sh, &a, &uri));
        ASSERT_TRUE(v && sh && a && cl && clientType);
        // The values are compared as video, share, audio. For alice the document said video true,
        // audio false, share true, which in this order is true, true, false.
        if (Str(altId) == "alice")
            EXPECT_EQ(std::vector<bool>({*v, *sh, *a}), std::vector<bool>({true, true, false}));
        else
            EXPECT_EQ(std::vector<bool>({*v, *sh, *a}), std::vector<bool>({false, false, true}));
        EXPECT_EQ(*clientType, (uint32_t)RUX_CS_CONFDATA_CLIENT_GUEST);
    }
    const uint32_t* dummy;
    // Not every output may be left out: asking for clearance and job alone is refused, while the
    // call in the loop above, which omits just the item type, succeeds.
    EXPECT_FALSE(RuxCsConfClientParticipantListGetInfo(&participants, 0, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, &dummy, &dummy, nullptr,
                                                       nullptr, nullptr, nullptr));
    RuxVectorDestruct(&participants);

    // Routers: the server's routers come without focusId, so the client holds one, whose newest
    // requests answer.
    auto states = [&]
    {
        // The outputs are in the order video block, audio block, share block, video off, audio
        // off. The 9s would show any output that was not written.
        uint8_t v[5] = {9, 9, 9, 9, 9};
        RuxCsConfClientRouterGetOnJoinState(&client, &v[0], &v[1], &v[2], &v[3], &v[4]);
        return std::vector<uint8_t>(v, v + 5);
    };
    EXPECT_EQ(states(), std::vector<uint8_t>({1, 0, 0, 0, 0}));
    // A Change names a single request of router r-a. The expectations after each step show that
    // the four others keep their state.
    auto change = [&](const std::string& kind, const std::string& indication)
    {
        Receive(nullptr, "ConfData",
                ConfData(Table("Router", false,
                               "<Routers><InfoType>Change</InfoType><RouterId>r-a</RouterId><" +
                                   kind + "><Indication>" + indication +
                                   "</Indication><Age>0</Age></" + kind + "></Routers>")));
    };
    change("AudioOffOnJoin", "Active");
    EXPECT_EQ(states(), std::vector<uint8_t>({1, 0, 0, 0, 1}));
    change("VideoBlockOnJoin", "Cleared");
    EXPECT_EQ(states(), std::vector<uint8_t>({0, 0, 0, 0, 1}));
    // "DC" turns an active request off in this answer, just as "Cleared" did for the video block.
    change("AudioOffOnJoin", "DC");
    EXPECT_EQ(states(), std::vector<uint8_t>({0, 0, 0, 0, 0}));
    RuxCsConfDataRouterList routers;
    RuxVectorConstructDefault(&routers, RuxAllocatorGetDefault());
    ASSERT_EQ(RuxCsConfClientRouterGetList(&client, &routers), 1u);
    const RuxString* routerId;
    // These point at the requests held by the list, so they may be read only until the list is
    // destructed.
    const RuxCsConfDataParserOnJoinType *vb, *ab, *sb, *vo, *ao;
    ASSERT_TRUE(
        RuxCsConfClientRouterListGetInfo(&routers, 0, nullptr, &routerId, &vb, &ab, &sb, &vo, &ao));
    ASSERT_TRUE(vb && ab && sb && vo && ao);  // the table keeps all five requests
    EXPECT_EQ(Str(routerId), "r-a");
    EXPECT_EQ(*vb, RUXCSCONFDATAPARSERONJOINTYPE_Cleared);
    // The list has one router, so index 1 is past its end and gives false.
    EXPECT_FALSE(
        RuxCsConfClientRouterListGetInfo(&routers, 1, nullptr, &routerId, &vb, &ab, &sb, &vo, &ao));
    RuxVectorDestruct(&routers);

    // Clear empties the four tables.
    RuxCsConfClientClear(&client);
    RuxCsConfClientRecorderGetStatus(&client, &recording, &webcast);
    EXPECT_EQ(recording + webcast, 0);
    // Looks at the client's tables directly rather than through the readers, to show that they are
    // empty and not merely reported so.
    EXPECT_EQ(RuxCsConfDataCameraDataGetSize(&client.confData.cameras), 0u);
    EXPECT_EQ(RuxCsConfDataRecorderDataGetSize(&client.confData.recorders), 0u);
    EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&client.confData.routers), 0u);
    EXPECT_EQ(RuxCsConfDataParticipantDataGetSize(&client.confData.participants), 0u);
}

// ---- Life cycle ----

TEST_F(ConfClientTest, ConstructionNeedsAUriAndUndoesEveryStepThatFails)
{
    RuxCsConfClient other;
    // Client, participant and callbacks are required. User data is not: the loop below constructs
    // successfully without it. A failed construction leaves nothing to destruct, so other can be
    // used again at once.
    EXPECT_EQ(RuxCsConfClientConstruct(nullptr, &lp, &callbacks_, nullptr), nullptr);
    EXPECT_EQ(RuxCsConfClientConstruct(&other, nullptr, &callbacks_, nullptr), nullptr);
    EXPECT_EQ(RuxCsConfClientConstruct(&other, &lp, nullptr, nullptr), nullptr);
    {
        // A participant record whose URI is unset (a built participant always has one).
        RuxUri* uri = lp.uri;
        // The URI is taken away for one call and put back before any check, since TearDown still
        // needs the participant whole.
        lp.uri = nullptr;
        LogCapture log("error");
        EXPECT_EQ(RuxCsConfClientConstruct(&other, &lp, &callbacks_, nullptr), nullptr);
        lp.uri = uri;
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "ConfClientConstruct construct failed - Local "
                            "Participant does not have a URI."),
                  1u);
    }
    RuxTestAllocator allocator;
    // As in the publication test, both modules allocate during construction, so both must use the
    // counting allocator.
    RuxCsConfClientSetAllocator_(allocator.get());
    RuxCsConfDataSetAllocator_(allocator.get());
    int failed = 0, built = 0;
    for (long k = 1; k < 40; ++k)
    {
        // Round k fails the k-th allocation of a construction; once k is past the last one,
        // construction succeeds. The loop covers both, and the two counts at the end make sure of
        // it.
        allocator.failOnce(k);
        RuxCsConfClient* c = RuxCsConfClientConstruct(&other, &lp, &callbacks_, nullptr);
        allocator.failOnce(-1000000);
        if (c)
        {
            ++built;
            Pool s;
            // The identifier is the user part of the participant's URI and the other field the
            // whole URI. Published entries carry these two values.
            EXPECT_EQ(Str(&c->routerAltId), "alice");
            EXPECT_EQ(Str(&c->participantUri), kAlice);
            RuxCsConfClientDestruct(c);
        }
        else
        {
            ++failed;
        }
        // Holds for both outcomes: after a failure the steps already done must be undone, and
        // after a success Destruct must release everything.
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
    }
    RuxCsConfDataSetAllocator_(nullptr);
    RuxCsConfClientSetAllocator_(nullptr);
    EXPECT_GE(failed, 5);
    EXPECT_GE(built, 1);
}

TEST(ConfClientModule, CountedInitialisationRegistersTheCategoryOnce)
{
    // The count is already above zero through the test environment, so the checks are relative to
    // it, and the category must exist, which -1 would deny.
    const int32_t before = RuxCsConfClientGetInitCount_();
    const RuxLogCategory category = RuxCsConfClientGetLogCategory();
    ASSERT_NE(category, -1);
    const int32_t categories = RuxLogGetNumCategories();
    // A nested initialise raises the count but registers nothing new: the number of categories and
    // the client's category stay the same.
    ASSERT_TRUE(RuxCsConfClientInitialize());
    EXPECT_EQ(RuxLogGetNumCategories(), categories);
    EXPECT_EQ(RuxCsConfClientGetInitCount_(), before + 1);
    EXPECT_EQ(RuxCsConfClientGetLogCategory(), category);
    // Lowers the count to where it was, which is still above zero, so the category must remain
    // findable by name afterwards.
    RuxCsConfClientUninitialize();
    EXPECT_EQ(RuxCsConfClientGetInitCount_(), before);
    EXPECT_EQ(RuxLogGetCategoryByName("RuxCsConfClient"), category);
}

// ---- Threads ----

// Generic data arriving on one thread while another publishes and sends and a third reads.
TEST_F(ConfClientTest, ReceivingSendingAndReadingFromThreeThreads)
{
    std::atomic<bool> stop{false};
    std::atomic<int> notifications{0};
    // Runs on the receiving thread and reads from the client inside the notification while the
    // other threads use it. It is set before the threads start, since Seen's mutex does not cover
    // it.
    seen.onCameraList = [&](RuxCsConfClient* c)
    {
        RuxCsConfDataCameraList list;
        RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
        RuxCsConfClientCameraGetList(c, &list);
        RuxVectorDestruct(&list);
        ++notifications;
    };
    std::thread receiver(
        [&]
        {
            for (int i = 0; i < 150; ++i)
            {
                const std::string id = "cam" + std::to_string(i % 5);
                // Goes in through the membership, so the participant's own callback path is part
                // of the test, not just the client's entry point. Rounds divisible by 7 send a
                // Full table, which empties it first; the others add or repeat one of five
                // cameras.
                membership_->RaiseGenericData(
                    nullptr, nullptr, "ConfData",
                    ConfData(
                        Table("Camera", i % 7 == 0, CameraEntry("Add", "bob", id, kCameraMembers)))
                        .c_str());
                membership_->RaiseGenericData(UriOf("q").c_str(), nullptr, "ConfMsg",
                                              ConfMsg("<TextMsg><Text>t</Text></TextMsg>").c_str());
            }
        });
    std::thread sender(
        [&]
        {
            // Each thread that needs strings has its own pool, so the pool is not shared between
            // threads.
            Pool s;
            for (int i = 0; i < 150; ++i)
            {
                RuxCsConfClientCameraPublish(&client, 0, s("c"), s("n"), s("t"), 1, s("s"), 1);
                RuxCsConfClientTextMessageSend(&client, nullptr, s("x"));
            }
        });
    std::thread reader(
        [&]
        {
            while (!stop)
            {
                uint8_t a, b;
                RuxCsConfClientRecorderGetStatus(&client, &a, &b);
                // Outputs that are not wanted may be null here, unlike in the list readers that
                // tie some outputs together.
                RuxCsConfClientRouterGetOnJoinState(&client, &a, nullptr, nullptr, nullptr, &b);
                RuxCsConfDataParticipantList list;
                RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
                RuxCsConfClientParticipantGetList(&client, &list);
                RuxVectorDestruct(&list);
            }
        });
    receiver.join();
    sender.join();
    // The reader loops until told to stop, so this must come before its join, and after the other
    // two joins so that it reads for as long as they work.
    stop = true;
    reader.join();
    // Every round's camera table is reported, even when the same camera is added again. The
    // counters start at 0 and each of the 150 rounds takes one number of each kind, so a lost
    // increment would show here, and 150 + 150 messages were sent.
    EXPECT_EQ(notifications.load(), 150);
    EXPECT_EQ(client.confDataMessageNumber, 150u);
    EXPECT_EQ(client.confMsgMessageNumber, 150u);
    EXPECT_EQ(TakeSent().size(), 300u);
}

// ---- Two participants ----

// A second participant, Bob, on the same signaling stack and in the same conference as Alice;
// the test plays the focus: it relays what one membership sends to the other with the sender's
// URI, and sends its own Notify documents without sender.
class TwoParticipantsTest : public ConfClientTest
{
protected:
    void SetUp() override
    {
        ConfClientTest::SetUp();
        // A fatal failure in the base's SetUp returns from that function alone, so it has to be
        // checked here before building on its result.
        if (HasFatalFailure())
            return;
        RuxUri uri = MakeUri(UriOf("bob"));
        int32_t code = -1;
        // Bob lives on Alice's stack but reports to his own events object. The flag is kept before
        // anything is asserted, so that TearDown destructs him exactly when he was built.
        bobBuilt_ =
            RuxLocalParticipantConstruct(&bob, "Bob", stack.stack(), &uri, false, nullptr, Timers(),
                                         nullptr, &bobEvents, allocator.get(), &code) != nullptr;
        // Released before the assertion, which would otherwise leave the function without
        // releasing it.
        RuxUriDestruct(&uri);
        ASSERT_TRUE(bobBuilt_);
        ASSERT_TRUE(
            RuxLocalParticipantRegisterEncoderPlugIn(&bob, "H264-SVC", &rec::kEncoderOps, nullptr));
        for (auto [type, port, codec] :
             {std::tuple{RUX_SOURCETYPE_VIDEO, 5020,
                         cltest::Description::Codec{100, "H264-SVC", 90000}},
              std::tuple{RUX_SOURCETYPE_AUDIO, 5030, cltest::Description::Codec{0, "PCMU", 8000}}})
        {
            // One connection per round, destructed after it was added. The ports differ from
            // Alice's 5000 and 5010.
            RuxConnection c;
            MakeConnection(&c, type, static_cast<uint16_t>(port), {codec});
            ASSERT_EQ(RuxLocalParticipantAddMediaConnection(&bob, &c), 0u);
            RuxConnectionDestruct(&c);
        }
        // Alice's roster gains Bob; Bob's holds Alice.
        Roster(membership_, {UriOf("p"), UriOf("bob")});
        bobMembership_ = Join(&bob, {kAlice, UriOf("p")}, &bobPeer_);
        ASSERT_NE(bobMembership_, nullptr);
        bobCallbacks_ = AllSlots();
        ASSERT_NE(RuxCsConfClientConstruct(&bobClient, &bob, &bobCallbacks_, &bobSeen), nullptr);
        bobClientBuilt_ = true;
        Wire(&bob, &bobClient);
        RuxLocalParticipantSetConferenceGenericDataCallback(&bob, DeliverToClient);
        // Throws away whatever Alice's membership recorded during the set-up, so that the test's
        // first relay starts from nothing.
        TakeSent();
    }
    void TearDown() override
    {
        // Bob goes before Alice, in the same order of steps as the base: unwire, destruct the
        // client, leave, destruct the participant. The flags and the null check let this run after
        // a SetUp that stopped half-way.
        Wire(&bob, nullptr);
        if (bobClientBuilt_)
            RuxCsConfClientDestruct(&bobClient);
        if (bobMembership_)
        {
            RuxLocalParticipantLeave(&bob);
            bobMembership_->RaiseLeft(true);
            bobPeer_->RaiseTerminateCompleted();
        }
        if (bobBuilt_)
            RuxLocalParticipantDestruct(&bob);
        ConfClientTest::TearDown();
    }

    void Roster(sigtest::ScriptedMembership* m, const std::vector<std::string>& uris)
    {
        // Builds the list as Join does. Each entry's person and URI are released in its round, the
        // list after it has been raised.
        RuxVector_RuxPerson persons;
        RuxVector_RuxPersonConstructDefault(&persons, RuxAllocatorGetDefault());
        for (const std::string& text : uris)
        {
            RuxUri u = MakeUri(text);
            RuxPerson person;
            RuxPersonConstruct(&person, &u, text.c_str(), RuxAllocatorGetDefault());
            RuxVector_RuxPersonPushBack(&persons, &person);
            RuxPersonDestruct(&person);
            RuxUriDestruct(&u);
        }
        m->RaiseParticipants(&persons);
        RuxVector_RuxPersonDestruct(&persons);
    }
    // Hands what Alice's membership was given to Bob's, as a focus relays it; answers what was
    // relayed.
    std::vector<Sent> RelayFromAlice()
    {
        // Passes on messages for everyone or for Bob, and turns the recorded text "(null)" back
        // into a null destination. The answer holds all that was sent, also what was not for Bob,
        // so its size counts Alice's messages rather than relayed ones.
        std::vector<Sent> sent = TakeSent();
        for (const Sent& s : sent)
            if (s.destination == "(null)" || s.destination == UriOf("bob"))
                bobMembership_->RaiseGenericData(
                    s.source.c_str(), s.destination == "(null)" ? nullptr : s.destination.c_str(),
                    s.protocol.c_str(), s.content.c_str());
        return sent;
    }

    Seen bobSeen;
    lptest::Events bobEvents;
    RuxLocalParticipant bob;
    // Set as each step succeeds; TearDown undoes exactly those steps.
    bool bobBuilt_ = false;
    RuxCsConfClientCallbacks bobCallbacks_{};
    RuxCsConfClient bobClient;
    bool bobClientBuilt_ = false;
    sigtest::ScriptedMembership* bobMembership_ = nullptr;
    sigtest::ScriptedPeer* bobPeer_ = nullptr;
};

TEST_F(TwoParticipantsTest, MessagesAndTablesTravelBetweenTwoClients)
{
    Pool s;
    // A private text, then a broadcast one.
    ASSERT_TRUE(RuxCsConfClientTextMessageSend(&client, UriOf("bob").c_str(), s("hi bob")));
    ASSERT_TRUE(RuxCsConfClientTextMessageSend(&client, nullptr, s("hi all")));
    EXPECT_EQ(RelayFromAlice().size(), 2u);
    EXPECT_EQ(bobSeen.Take(), (Log{"8:" + std::string(kAlice) + "|hi bob|0",
                                   "8:" + std::string(kAlice) + "|hi all|1"}));
    // A camera Start to Bob.
    const int32_t pan = RUXCSCONFMSGPARSERCAMERAPANTYPE_Left, zoom = 1;
    // Sent with pan and zoom alone, the start must arrive with tilt and focus still absent, as
    // "1-1-", and not as zeros.
    ASSERT_TRUE(RuxCsConfClientCameraDefaultControlStart(&client, UriOf("bob").c_str(), s("camera"),
                                                         &pan, nullptr, &zoom, nullptr, 330));
    RelayFromAlice();
    EXPECT_EQ(bobSeen.Take(), (Log{"2:" + std::string(kAlice) + "|camera|1-1-|330"}));
    // Alice's camera publish reaches the focus as a "ConfData" Pub from her URI; Bob's tables
    // change only when the focus itself notifies.
    ASSERT_TRUE(RuxCsConfClientCameraPublish(&client, 1, s("camera"), s("NabroRoom Camera"),
                                             s("unknown"), 3, s(""), 1));
    // The relay delivers this "ConfData" to Bob as well, with Alice's URI as sender. The empty log
    // below therefore shows that his client dropped it, not that it was never delivered.
    std::vector<Sent> published = RelayFromAlice();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].source, kAlice);
    EXPECT_EQ(published[0].protocol, "ConfData");
    {
        SentConfData d(published[0].content);
        ASSERT_NE(d.m, nullptr);
        EXPECT_EQ(RuxCsConfDataMessageGetType(d.m), (uint32_t)RUXCSCONFDATAPARSERMESSAGETYPES_Pub);
    }
    EXPECT_TRUE(bobSeen.Take().empty());
    // The focus's Notify with a camera and a participant table, to both.
    const std::string notify =
        ConfData(Table("Camera", true,
                       CameraEntry("Add", "alice", "camera",
                                   "<CameraName>NabroRoom Camera</CameraName><CameraType>unknown"
                                   "</CameraType><CameraControl>Camera Visca</CameraControl>"
                                   "<CameraSource></CameraSource><CameraStatus>Ready"
                                   "</CameraStatus><ParticipantUri>" +
                                       std::string(kAlice) + "</ParticipantUri>")) +
                 Table("Participant", true,
                       ParticipantEntry("alice", kAlice, "Owner", false, false, false) +
                           ParticipantEntry("bob", UriOf("bob"), "Moderator", true, true, false)));
    membership_->RaiseGenericData(nullptr, nullptr, "ConfData", notify.c_str());
    bobMembership_->RaiseGenericData(nullptr, nullptr, "ConfData", notify.c_str());
    // Both tables are full and hold one camera and two participants. Recorders and routers are not
    // in the document, so their slots stay quiet.
    EXPECT_EQ(seen.Take(), (Log{"1:1:1", "9:1:2"}));
    EXPECT_EQ(bobSeen.Take(), (Log{"1:1:1", "9:1:2"}));
    uint32_t clearance = 0, job = 9;
    uint8_t video = 9, audio = 9, share = 9;
    // Both clients hold the same table, yet each finds its own row: Bob reads Moderator with video
    // and audio blocked, Alice reads Owner below.
    RuxCsConfClientParticipantGetLocalInfo(&bobClient, &clearance, &job, &video, &audio, &share);
    EXPECT_EQ(std::vector<uint32_t>({clearance, job, video, audio, share}),
              std::vector<uint32_t>(
                  {RUX_CS_CONFDATA_CLEARANCE_MODERATOR, RUX_CS_CONFDATA_JOB_LECTURER, 1, 1, 0}));
    RuxCsConfClientParticipantGetLocalInfo(&client, &clearance, &job, &video, &audio, &share);
    EXPECT_EQ(clearance, (uint32_t)RUX_CS_CONFDATA_CLEARANCE_OWNER);
    // The same document relayed from a participant changes nothing.
    RuxCsConfClientClear(&bobClient);
    bobMembership_->RaiseGenericData(kAlice, nullptr, "ConfData", notify.c_str());
    EXPECT_TRUE(bobSeen.Take().empty());
    RuxCsConfClientParticipantGetLocalInfo(&bobClient, &clearance, nullptr, nullptr, nullptr,
                                           nullptr);
    EXPECT_EQ(clearance, 0u);
    // "camera" is the client core's own identifier and never reaches the conference client.
    bobMembership_->RaiseGenericData(kAlice, nullptr, "camera", "frame");
    bobMembership_->RaiseGenericData(kAlice, nullptr, "whiteboard", "ink");
    // One entry for two events: the "camera" one was held back by the delivery function, and the
    // other came through unparsed with its length, 3 for "ink".
    EXPECT_EQ(bobSeen.Take(), (Log{"0:" + std::string(kAlice) + "|whiteboard|ink|3"}));
}
}  // namespace
