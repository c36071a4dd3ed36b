// Two participants in one conference for real: A and B on SCIP stacks of their own and the focus
// on a third, all on 127.0.0.1 over UDP. Both join the focus, whose CMCP side admits them, gives
// each a roster of both and relays the generic commands they send under the sender's URI; each
// has a conference client wired as the client core wires it. The focus's own "ConfData" Notify
// documents are typed here from their wire form and sent without sender.

#include <gtest/gtest.h>

#ifdef RUX_CSCONFCLIENT_NO_OPENH264
TEST(ConfClientScipTest, NeedsLibopenh264)
{
    FAIL() << "libopenh264-dev builds the focus's router stand-in";
}
#else
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RuxClient.h"
#include "RuxClientRouterStandIn.h"
#include "RuxClientScipFocus.h"
#include "RuxCsConfClient.h"
#include "RuxCsConfDataMessage.h"
#include "RuxLocalParticipant.h"
#include "RuxRemoteParticipant.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTestClock.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "testing/RuxCsConfDataTablesTesting.h"

namespace
{
using Log = std::vector<std::string>;
using rux::confdatatest::Pool;

// ---- The focus's Notify, in its wire form ----

std::string ConfData(const std::string& tables)
{
    return "<RuxCsConfDataParser:ConfDataMessage xmlns:RuxCsConfDataParser=\""
           "https://schemas.nabro.invalid/ns/confdata/RuxCsConfDataParser.xsd\">"
           "<Version>1.0.1.0</Version><MessageId>7</MessageId><MessageType>Notify</MessageType>" +
           tables + "</RuxCsConfDataParser:ConfDataMessage>";
}

std::string Table(const std::string& name, const std::string& entries)
{
    return "<" + name + "Table><Full>true</Full><Updates>" + entries + "</Updates></" + name +
           "Table>";
}

std::string CameraEntry(const std::string& altId, const std::string& id, const std::string& uri)
{
    return "<Cameras><InfoType>Add</InfoType><AltId>" + altId + "</AltId><CameraId>" + id +
           "</CameraId><CameraName>Room</CameraName><CameraType>unknown</CameraType>"
           "<CameraControl>Camera Visca</CameraControl><CameraSource></CameraSource>"
           "<CameraStatus>Ready</CameraStatus><ParticipantUri>" +
           uri + "</ParticipantUri></Cameras>";
}

std::string ParticipantEntry(const std::string& altId, const std::string& uri,
                             const std::string& clearance, bool video, bool audio, bool share)
{
    auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
    return "<Participants><InfoType>Add</InfoType><AltId>" + altId + "</AltId><EndpointId>ep-" +
           altId + "</EndpointId><ParticipantUri>" + uri + "</ParticipantUri><UserId>u-" + altId +
           "</UserId><ClientType>Guest</ClientType><Clearance>" + clearance +
           "</Clearance><Job>Lecturer</Job><VideoBlocked>" + b(video) +
           "</VideoBlocked><AudioBlocked>" + b(audio) + "</AudioBlocked><ShareBlocked>" + b(share) +
           "</ShareBlocked></Participants>";
}

std::string Str(const RuxString* s)
{
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : "(null)";
}

std::string Num(const int32_t* v)
{
    return v ? std::to_string(*v) : "-";
}

std::string Text(const RuxUri* uri)
{
    char text[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
    RuxUriPrint(uri, text, sizeof text);
    return text;
}

// What one participant's conference client called, in order.
struct Seen
{
    std::mutex mutex;
    Log log;
    void Note(std::string what)
    {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
    }
    Log Take()
    {
        std::lock_guard lock(mutex);
        Log out;
        out.swap(log);
        return out;
    }
    size_t Size()
    {
        std::lock_guard lock(mutex);
        return log.size();
    }
};

Seen* SeenOf(void* u)
{
    return static_cast<Seen*>(u);
}

// The conference client of each participant, as the client core keeps it.
std::mutex g_clientsMutex;
std::map<RuxLocalParticipant*, RuxCsConfClient*> g_clients;

RuxCsConfClient* ClientOf(RuxLocalParticipant* lp)
{
    std::lock_guard lock(g_clientsMutex);
    auto it = g_clients.find(lp);
    return it == g_clients.end() ? nullptr : it->second;
}

// Everything but the client core's own "camera" goes to the conference client.
void DeliverToClient(RuxLocalParticipant* lp, const char* sender, const char* id,
                     const char* content, void*)
{
    if (!id || std::strcmp(id, "camera") == 0)
        return;
    if (RuxCsConfClient* c = ClientOf(lp))
        RuxCsConfClientGenericDataReceived(
            c, lp, sender, id, content, content ? static_cast<uint32_t>(std::strlen(content)) : 0);
}

RuxCsConfClientCallbacks Slots()
{
    RuxCsConfClientCallbacks c{};
    c.cameraListChanged =
        [](RuxCsConfClient*, void* u, uint8_t full, const RuxCsConfDataCameraList* list)
    { SeenOf(u)->Note("1:" + std::to_string(full) + ":" + std::to_string(RuxVectorSize(list))); };
    c.cameraControlStart = [](RuxCsConfClient*, void* u, const char* sender, const RuxString* id,
                              const int32_t* pan, const int32_t* tilt, const int32_t* zoom,
                              const int32_t* focus, uint32_t timeout)
    {
        SeenOf(u)->Note("2:" + std::string(sender ? sender : "-") + "|" + Str(id) + "|" + Num(pan) +
                        Num(tilt) + Num(zoom) + Num(focus) + "|" + std::to_string(timeout));
    };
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
    return c;
}

// One participant: its stack, the local participant with a video and an audio connection, and
// its conference client once joined.
struct Member
{
    explicit Member(const char* n) : name(n) {}
    const char* name;
    RuxScipSignalingStack stack;
    bool stackBuilt = false;
    RuxLocalParticipant lp;
    bool lpBuilt = false;
    RuxCsConfClientCallbacks callbacks = Slots();
    RuxCsConfClient client;
    bool clientBuilt = false;
    Seen seen;
    std::mutex mutex;
    Log events;

    std::string Uri() { return Text(RuxLocalParticipantGetUri(&lp)); }
    bool Has(const std::string& e)
    {
        std::lock_guard l(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

class ConfClientScipTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(RuxCsConfClientInitialize());
        ASSERT_TRUE(RuxScipPlugInInitialize());
        loop_ = new RuxSocketTimerLoop;
        ASSERT_NE(RuxSocketTimerLoopConstruct(loop_, "confclient", 0, RuxAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(loop_),
                                           RuxAllocatorGetDefault()),
                  nullptr);
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                             RuxUdpTransportGetTransport(&udp_));
        transport_ = true;
        router_ = new cltest::RouterStandIn(RuxSocketTimerLoopGetTimerManager(loop_),
                                            RuxUdpTransportGetTransport(&udp_), 176, 144);
        ASSERT_TRUE(router_->ok());
        focus_ = new cltest::Focus;
        focus_->router = router_;
        focus_->membersInRoster = true;
        ASSERT_TRUE(Listen(&focusStack_, "conf", &focusBuilt_));
        RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&focusStack_),
                                         &focus_->peers.base, nullptr);
        RuxCmcpSignalingStackSetCallback(&focusStack_.cmcp, &focus_->members.base);
        RuxCmcpSignalingStackSetSubscriptionHandler(&focusStack_.cmcp, &focus_->subscriptions);
        a_ = new Member("Alice");
        b_ = new Member("Bob");
        for (Member* m : {a_, b_}) ASSERT_TRUE(Build(m));
    }
    static void TearDownTestSuite()
    {
        for (Member* m : {a_, b_})
        {
            if (!m)
                continue;
            if (m->lpBuilt)
                RuxLocalParticipantDestruct(&m->lp);
            if (m->stackBuilt)
                RuxScipSignalingStackDestruct(&m->stack);
        }
        if (focusBuilt_)
        {
            RuxCmcpSignalingStackSetCallback(&focusStack_.cmcp, nullptr);
            RuxCmcpSignalingStackSetSubscriptionHandler(&focusStack_.cmcp, nullptr);
            RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&focusStack_),
                                             nullptr, nullptr);
        }
        if (focus_)
            focus_->Release();
        if (focusBuilt_)
            RuxScipSignalingStackDestruct(&focusStack_);
        focusBuilt_ = false;
        delete router_;
        router_ = nullptr;
        if (transport_)
            RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                   RuxUdpTransportGetTransport(&udp_));
        if (loop_)
            RuxSocketTimerLoopStop(loop_);
        if (transport_)
            RuxUdpTransportDestruct(&udp_);
        transport_ = false;
        if (loop_)
            RuxSocketTimerLoopDestruct(loop_);
        delete loop_;
        loop_ = nullptr;
        delete focus_;
        focus_ = nullptr;
        delete a_;
        delete b_;
        a_ = b_ = nullptr;
        RuxScipPlugInUninitialize();
        RuxCsConfClientUninitialize();
    }

    static bool Listen(RuxScipSignalingStack* stack, const char* user, bool* built)
    {
        if (!RuxScipSignalingStackConstruct(stack, RuxSocketTimerLoopGetTimerManager(loop_),
                                            RuxAllocatorGetDefault()))
            return false;
        *built = true;
        RuxTransportAddress any;
        RuxTransportAddressConstructFromString(&any, RuxUdpTransportGetTransport(&udp_),
                                               "127.0.0.1:0", 11);
        RuxUri uri;
        const std::string text = std::string("scip:") + user + "@127.0.0.1;transport=UDP";
        RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
        const bool listening = RuxScipSignalingStackAddListener(stack, &uri, &any);
        RuxUriDestruct(&uri);
        RuxTransportAddressDestruct(&any);
        return listening && RuxScipSignalingStackStart(stack);
    }
    static std::string StackUri(RuxScipSignalingStack* stack)
    {
        RuxVector_RuxUri uris;
        RuxVector_RuxUriConstructDefault(&uris, RuxAllocatorGetDefault());
        RuxSignalingStackGetLocalUris(RuxScipSignalingStackGetSignalingStack(stack), &uris);
        std::string text;
        for (size_t i = 0; text.empty() && i < RuxVector_RuxUriSize(&uris); ++i)
        {
            const std::string candidate = Text(RuxVector_RuxUriAtConst(&uris, i));
            if (candidate.find("transport=UDP") != std::string::npos)
                text = candidate;
        }
        RuxVector_RuxUriDestruct(&uris);
        return text;
    }
    static bool Build(Member* m)
    {
        if (!Listen(&m->stack, m->name, &m->stackBuilt))
            return false;
        int32_t code = -1;
        if (!RuxLocalParticipantConstruct(
                &m->lp, m->name, RuxScipSignalingStackGetSignalingStack(&m->stack), nullptr, false,
                nullptr, RuxSocketTimerLoopGetTimerManager(loop_), nullptr, m,
                RuxAllocatorGetDefault(), &code))
            return false;
        m->lpBuilt = true;
        RuxTransportAddress media;
        RuxTransportAddressConstructFromString(&media, RuxUdpTransportGetTransport(&udp_),
                                               "127.0.0.1:0", 11);
        cltest::Description video(RUX_SOURCETYPE_VIDEO, &media, &media,
                                  {{cltest::RouterStandIn::kVideoPayloadType, "H264", 90000}});
        cltest::Description audio(RUX_SOURCETYPE_AUDIO, &media, &media, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&media);
        if (RuxLocalParticipantAddMediaConnection(&m->lp, video.get()) != 0 ||
            RuxLocalParticipantAddMediaConnection(&m->lp, audio.get()) != 0)
            return false;
        auto note = [](void* u, const std::string& e)
        {
            Member* self = static_cast<Member*>(u);
            std::lock_guard l(self->mutex);
            self->events.push_back(e);
        };
        static decltype(note) s_note = note;
        RuxLocalParticipantSetConferenceJoinedCallback(
            &m->lp, [](RuxLocalParticipant*, void* u) { s_note(u, "joined"); });
        RuxLocalParticipantSetCallEndedCallback(
            &m->lp, [](RuxLocalParticipant*, uint32_t, uint32_t reason, void* u)
            { s_note(u, "ended:" + std::to_string(reason)); });
        RuxLocalParticipantSetParticipantAddedCallback(
            &m->lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { s_note(u, std::string("added:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetConferenceGenericDataCallback(&m->lp, DeliverToClient);
        return true;
    }
    static bool Idle(RuxLocalParticipant* lp)
    {
        return RuxTestWaitFor(
            [&]
            { return RuxLocalParticipantGetCallState(lp) == RUX_LOCALPARTICIPANTCALLSTATE_IDLE; },
            10000);
    }

    // Both join; each then holds a roster of both and a conference client.
    void SetUp() override
    {
        ASSERT_TRUE(a_ && a_->lpBuilt && b_ && b_->lpBuilt);
        focus_->Release();
        RuxUri uri;
        RuxUriConstructCStr(&uri, StackUri(&focusStack_).c_str(), RuxAllocatorGetDefault());
        for (Member* m : {a_, b_})
        {
            ASSERT_EQ(RuxLocalParticipantJoin(&m->lp, &uri), 0u);
            ASSERT_TRUE(RuxTestWaitFor([&] { return m->Has("joined"); }, 10000)) << m->name;
        }
        RuxUriDestruct(&uri);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                std::lock_guard l(focus_->mutex);
                return focus_->joined.size() == 2;
            },
            10000));
        // A joined before B: A hears the roster again, with B in it (once both subscribed to
        // it).
        ASSERT_TRUE(RuxTestWaitFor([&] { return focus_->NotifyRosters(); }, 10000));
        ASSERT_TRUE(RuxTestWaitFor([&] { return a_->Has("added:Bob"); }, 10000));
        ASSERT_TRUE(RuxTestWaitFor([&] { return b_->Has("added:Alice"); }, 10000));
        for (Member* m : {a_, b_})
        {
            ASSERT_NE(RuxCsConfClientConstruct(&m->client, &m->lp, &m->callbacks, &m->seen),
                      nullptr);
            m->clientBuilt = true;
            std::lock_guard lock(g_clientsMutex);
            g_clients[&m->lp] = &m->client;
        }
    }
    void TearDown() override
    {
        for (Member* m : {a_, b_})
        {
            {
                std::lock_guard lock(g_clientsMutex);
                g_clients.erase(&m->lp);
            }
            if (m->clientBuilt)
                RuxCsConfClientDestruct(&m->client);
            m->clientBuilt = false;
            if (RuxLocalParticipantGetCallState(&m->lp) != RUX_LOCALPARTICIPANTCALLSTATE_IDLE)
            {
                RuxLocalParticipantLeave(&m->lp);
                EXPECT_TRUE(Idle(&m->lp)) << m->name;
            }
            m->seen.Take();
            std::lock_guard l(m->mutex);
            m->events.clear();
        }
    }

    // Waits until the focus heard count commands and relays them.
    static std::vector<cltest::Focus::Heard> Relay(size_t count)
    {
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            {
                std::lock_guard l(focus_->mutex);
                return focus_->heard.size() >= count;
            },
            10000));
        return focus_->Relay();
    }
    static Log Wait(Member* m, size_t count)
    {
        EXPECT_TRUE(RuxTestWaitFor([&] { return m->seen.Size() >= count; }, 10000)) << m->name;
        return m->seen.Take();
    }

    static inline RuxSocketTimerLoop* loop_ = nullptr;
    static inline RuxUdpTransport udp_;
    static inline bool transport_ = false;
    static inline RuxScipSignalingStack focusStack_;
    static inline bool focusBuilt_ = false;
    static inline cltest::RouterStandIn* router_ = nullptr;
    static inline cltest::Focus* focus_ = nullptr;
    static inline Member* a_ = nullptr;
    static inline Member* b_ = nullptr;
};

TEST_F(ConfClientScipTest, MessagesAndTablesTravelThroughTheFocus)
{
    Pool s;
    const std::string aUri = a_->Uri(), bUri = b_->Uri();
    // A private text, then a broadcast one: each reaches the focus from A's session and B from
    // A's URI.
    ASSERT_TRUE(RuxCsConfClientTextMessageSend(&a_->client, bUri.c_str(), s("hi bob")));
    ASSERT_TRUE(RuxCsConfClientTextMessageSend(&a_->client, nullptr, s("hi all")));
    std::vector<cltest::Focus::Heard> heard = Relay(2);
    ASSERT_EQ(heard.size(), 2u);
    for (const cltest::Focus::Heard& h : heard)
    {
        EXPECT_EQ(h.protocol, "ConfMsg");
        EXPECT_EQ(h.from, aUri);
    }
    EXPECT_TRUE(heard[0].hasDestination);
    EXPECT_EQ(heard[0].destination, bUri);
    EXPECT_FALSE(heard[1].hasDestination);
    EXPECT_EQ(Wait(b_, 2), (Log{"8:" + aUri + "|hi bob|0", "8:" + aUri + "|hi all|1"}));

    // A's camera Start to B.
    const int32_t pan = RUXCSCONFMSGPARSERCAMERAPANTYPE_Left, zoom = 1;
    ASSERT_TRUE(RuxCsConfClientCameraDefaultControlStart(&a_->client, bUri.c_str(), s("camera"),
                                                         &pan, nullptr, &zoom, nullptr, 330));
    EXPECT_EQ(Relay(1).size(), 1u);
    EXPECT_EQ(Wait(b_, 1), (Log{"2:" + aUri + "|camera|1-1-|330"}));

    // A's camera publish reaches the focus as a "ConfData" Pub from A's session.
    ASSERT_TRUE(RuxCsConfClientCameraPublish(&a_->client, 1, s("camera"), s("Room"), s("unknown"),
                                             3, s(""), 1));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(focus_->mutex);
            return !focus_->heard.empty();
        },
        10000));
    heard = focus_->TakeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].from, aUri);
    EXPECT_EQ(heard[0].protocol, "ConfData");
    {
        RuxCsConfDataParserMessage* m =
            RuxCsConfDataMessageCreateFromXml(heard[0].content.data(), heard[0].content.size());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(RuxCsConfDataMessageGetType(m), (uint32_t)RUXCSCONFDATAPARSERMESSAGETYPES_Pub);
        RuxCsConfDataParserMessageDelete(m);
    }

    // The focus's Notify with a camera and a participant table reaches both, without sender.
    const std::string notify = ConfData(
        Table("Camera", CameraEntry("Alice", "camera", aUri)) +
        Table("Participant", ParticipantEntry("Alice", aUri, "Owner", false, false, false) +
                                 ParticipantEntry("Bob", bUri, "Moderator", true, true, false)));
    ASSERT_TRUE(focus_->SendToAll("ConfData", notify));
    EXPECT_EQ(Wait(a_, 2), (Log{"1:1:1", "9:1:2"}));
    EXPECT_EQ(Wait(b_, 2), (Log{"1:1:1", "9:1:2"}));
    uint32_t clearance = 0, job = 9;
    uint8_t video = 9, audio = 9, share = 9;
    RuxCsConfClientParticipantGetLocalInfo(&b_->client, &clearance, &job, &video, &audio, &share);
    EXPECT_EQ(std::vector<uint32_t>({clearance, job, video, audio, share}),
              std::vector<uint32_t>(
                  {RUX_CS_CONFDATA_CLEARANCE_MODERATOR, RUX_CS_CONFDATA_JOB_LECTURER, 1, 1, 0}));
    RuxCsConfClientParticipantGetLocalInfo(&a_->client, &clearance, nullptr, nullptr, nullptr,
                                           nullptr);
    EXPECT_EQ(clearance, (uint32_t)RUX_CS_CONFDATA_CLEARANCE_OWNER);
    EXPECT_TRUE(a_->seen.Take().empty());
}
}  // namespace
#endif
