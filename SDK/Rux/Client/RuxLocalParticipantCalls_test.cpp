// Direct calls of the local participant on the scripted signaling stack: call control and its
// transitions, the peer and its sources, show requests for local sources, generic data over the
// session, and the remote-participant and remote-source records.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RuxClient.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxH264PlugIn.h"
#include "RuxLocalParticipantFixture.h"
#include "RuxLogCapture.h"
#include "RuxRemoteParticipant.h"

namespace rec = cltest::recording;

namespace
{
// Brings the client library up once before the first test and down after the last one, so the
// fixtures below never initialize it themselves. A failed initialization is a fatal failure here,
// before a test has touched a participant.
class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxClientInitialize()); }
    void TearDown() override { RuxClientUninitialize(); }
};
// The framework takes ownership of the object, so nothing here deletes it. The variable exists
// only to make the registration run during static initialization, before the tests start.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// Every scripted session reports this URI as its remote end, whatever address was dialed. Lookups
// of the peer must use exactly this text, port and transport included.
constexpr const char* kBob = "scip:bob@127.0.0.1:5070;transport=UDP";

// Builds a URI on the default allocator and hands it to the caller, who must call RuxUriDestruct
// on it. A parse failure is recorded with EXPECT rather than ASSERT, because an ASSERT can only
// return from a void function; the test therefore goes on after the failure.
RuxUri MakeUri(const std::string& text)
{
    RuxUri uri;
    EXPECT_NE(RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()), nullptr);
    return uri;
}

// Plain description of one source of the far end, so that a test can write its source list inline;
// MakeSources turns a list of these into the library's own type.
struct SourceText
{
    RuxSourceType type;
    uint32_t id;
    std::string name;
};

// The returned vector belongs to the caller and needs RuxVector_RuxSourceDestruct. Each source is
// built in a local, pushed and destructed within its own pass of the loop. An empty list gives a
// constructed vector of size 0, which is still valid to pass on and to destruct.
RuxVector_RuxSource MakeSources(const std::vector<SourceText>& list)
{
    RuxVector_RuxSource v;
    RuxVector_RuxSourceConstructDefault(&v, RuxAllocatorGetDefault());
    for (const SourceText& s : list)
    {
        RuxSource source;
        RuxSourceConstruct(&source, s.type, s.id, RuxAllocatorGetDefault());
        RuxSourceSetNameCStr(&source, s.name.c_str());
        RuxVector_RuxSourcePushBack(&v, &source);
        RuxSourceDestruct(&source);
    }
    return v;
}

// What the far end will announce about itself. The constructors let tests write it in braces:
// Connect({}) means no sources, no focus and a bandwidth of 1000000, while Dial({{}, true}) means
// no sources but a focus. The remaining fields are set by name on a local.
struct FarEnd
{
    FarEnd() = default;
    FarEnd(std::vector<SourceText> list, bool isFocus = false)
        : sources(std::move(list)), focus(isFocus)
    {
    }
    std::vector<SourceText> sources;
    // Marks the far end as a conference focus. With it set the call connects in conference mode
    // and no direct peer is created for Bob.
    bool focus = false;
    // When set, connecting starts every local source at once, without waiting for a show request.
    bool showByDefault = false;
    // Announced by the far end and taken over as our reception limit; it does not replace the
    // maximum that the application sets for itself.
    uint32_t bandwidth = 1000000;
    // The generic-data ids the far end announces. A send to an id that no far end has announced to
    // this participant is answered with 1.
    std::vector<std::string> ids;
};

// Assembles library capabilities from the description and returns a shared copy, which can be
// stored in a peer's script and outlive everything built here.
std::shared_ptr<sigtest::CapabilitiesCopy> Capabilities(const FarEnd& far)
{
    RuxCapabilities c;
    RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
    RuxVector_RuxSource sources = MakeSources(far.sources);
    RuxCapabilitiesSetSources(&c, &sources);
    RuxVector_RuxSourceDestruct(&sources);
    RuxCapabilitiesSetFlag(&c, far.focus);
    RuxCapabilitiesSetShowByDefault(&c, far.showByDefault);
    RuxCapabilitiesSetBandwidth(&c, far.bandwidth);
    // Without ids the string list is not set at all, which is different from setting an empty one.
    if (!far.ids.empty())
    {
        RuxStringVector ids;
        RuxStringVectorConstruct(&ids, RuxAllocatorGetDefault());
        for (const std::string& id : far.ids)
        {
            RuxString s;
            RuxStringConstructCStr(&s, id.c_str(), RuxAllocatorGetDefault());
            RuxStringVectorPushBack(&ids, &s);
            RuxStringDestruct(&s);
        }
        RuxCapabilitiesSetStringList(&c, &ids);
        RuxStringVectorDestruct(&ids);
    }
    // The copy is built from the address of c, so it has to be made before c is destructed.
    auto copy = std::make_shared<sigtest::CapabilitiesCopy>(&c);
    RuxCapabilitiesDestruct(&c);
    return copy;
}

// The C callbacks get their context as a bare pointer; in these tests it is the fixture's event
// log. Registering another kind of user data would make this cast invalid.
lptest::Events* EventsOf(void* userData)
{
    return static_cast<lptest::Events*>(userData);
}

// What the incoming-call callback does with the call, set by each test.
std::function<void(RuxLocalParticipant*, RuxCall*)> g_onIncoming;
// Where the slot-10 callback may block, for the destruction test.
std::function<void()> g_onSourceUpdated;

// Fixture for calls: a built participant with one video and one audio connection, a microphone and
// a camera, and callbacks that write each event as a line of text. Tests drive the far end through
// a ScriptedPeer and then compare the whole log, so they check the order and the absence of events
// as well as their content.
class CallsTest : public lptest::ParticipantTest
{
protected:
    void SetUp() override
    {
        ParticipantTest::SetUp();
        ASSERT_NE(Build(), nullptr);
        g_onIncoming = nullptr;
        g_onSourceUpdated = nullptr;
        SetCallbacks();
        // The encoder for the video codec is a recording plug-in: it notes the slots called on it,
        // and the show-request test reads them back through TakeSlotCalls.
        ASSERT_TRUE(
            RuxLocalParticipantRegisterEncoderPlugIn(&lp, "H264-SVC", &rec::kEncoderOps, nullptr));
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}}), 0u);
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_AUDIO, 5010, {{0, "PCMU", 8000}}), 0u);
        // The tests rely on the order in which the sources are added. Each source takes two ids
        // and is reported under its first, so "show:1" and "hide:1" mean the microphone and
        // "show:3" means the camera.
        RuxLocalSourceConstruct(&mic_, RUX_SOURCETYPE_AUDIO, "Mic", nullptr, &lp, allocator.get());
        RuxLocalSourceConstruct(&camera_, RUX_SOURCETYPE_VIDEO, "Camera", nullptr, &lp,
                                allocator.get());
        ASSERT_EQ(RuxLocalSourceAdd(&mic_), 0u);     // ids 1, 2
        ASSERT_EQ(RuxLocalSourceAdd(&camera_), 0u);  // ids 3, 4
        // Set only once both sources are constructed and added. TearDown also runs after a fatal
        // failure in SetUp, and this flag keeps it from destructing sources that were never
        // constructed.
        sourcesBuilt_ = true;
        // Drops whatever the setup itself reported, so that each test starts from an empty log and
        // can compare it as a whole.
        events.Clear();
    }
    void TearDown() override
    {
        // The held copy goes before the participant. Destroy then ends the participant while the
        // local sources still exist, and only afterwards are the sources destructed.
        if (callHeld_)
            RuxCallDestruct(&heldCall_);
        callHeld_ = false;
        Destroy();
        if (sourcesBuilt_)
        {
            RuxLocalSourceDestruct(&mic_);
            RuxLocalSourceDestruct(&camera_);
        }
        // The hooks usually capture locals of the test body by reference, so they must not survive
        // into the next test.
        g_onIncoming = nullptr;
        g_onSourceUpdated = nullptr;
        ParticipantTest::TearDown();
    }

    // Installs one callback per kind of event. The callbacks are plain function pointers, so the
    // lambdas cannot capture: they find the log through the user data and their per-test behaviour
    // through the two global hooks.
    void SetCallbacks()
    {
        RuxLocalParticipantSetIncomingCallCallback(
            &lp,
            [](RuxLocalParticipant* p, RuxCall* call, uint8_t conference, void* u)
            {
                // Noted before the hook runs, so anything that an answer inside the hook sets off
                // stands after the "incoming" line. The conference byte is widened to an integer
                // by to_string and prints as 0 or 1, not as a character.
                EventsOf(u)->Note("incoming:" + std::to_string(conference) + ":" +
                                  RuxCallGetRemoteName(call) + ":" +
                                  sigtest::UriText(RuxCallGetRemoteUri(call)));
                if (g_onIncoming)
                    g_onIncoming(p, call);
            });
        RuxLocalParticipantSetCallConnectedCallback(
            &lp, [](RuxLocalParticipant*, uint8_t conference, void* u)
            { EventsOf(u)->Note("connected:" + std::to_string(conference)); });
        RuxLocalParticipantSetCallEndedCallback(
            &lp, [](RuxLocalParticipant*, uint32_t zero, uint32_t reason, void* u)
            { EventsOf(u)->Note("ended:" + std::to_string(zero) + ":" + std::to_string(reason)); });
        RuxLocalParticipantSetParticipantAddedCallback(
            &lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { EventsOf(u)->Note(std::string("added:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetParticipantRemovedCallback(
            &lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { EventsOf(u)->Note(std::string("removed:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetRemoteSourceAddedCallback(
            &lp, [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u)
            { EventsOf(u)->Note("sourceAdded:" + std::to_string(RuxRemoteSourceGetSourceId(s))); });
        RuxLocalParticipantSetRemoteSourceRemovedCallback(
            &lp,
            [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u) {
                EventsOf(u)->Note("sourceRemoved:" + std::to_string(RuxRemoteSourceGetSourceId(s)));
            });
        RuxLocalParticipantSetRemoteSourceUpdatedCallback(
            &lp,
            [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u)
            {
                EventsOf(u)->Note("sourceUpdated:" + std::to_string(RuxRemoteSourceGetSourceId(s)) +
                                  ":" + RuxSourceGetNameCStr(RuxRemoteSourceGetSource(s)));
                // Runs on the thread that delivered the update and after the line is noted. A hook
                // that blocks here therefore holds that thread inside the library's update.
                if (g_onSourceUpdated)
                    g_onSourceUpdated();
            });
        RuxLocalParticipantSetLocalSourceShowCallback(
            &lp,
            [](RuxLocalParticipant*, RuxLocalSource* s, uint32_t w, uint32_t h, uint32_t fps,
               void* u)
            {
                // Prints the id, size and frame rate as received, for example "show:3:640x360@0".
                // The values are unsigned, so a request without parameters appears as 4294967295
                // in all three places.
                EventsOf(u)->Note("show:" + std::to_string(RuxLocalSourceGetSourceId(s)) + ":" +
                                  std::to_string(w) + "x" + std::to_string(h) + "@" +
                                  std::to_string(fps));
            });
        RuxLocalParticipantSetLocalSourceHideCallback(
            &lp, [](RuxLocalParticipant*, RuxLocalSource* s, void* u)
            { EventsOf(u)->Note("hide:" + std::to_string(RuxLocalSourceGetSourceId(s))); });
    }

    uint32_t State() { return RuxLocalParticipantGetCallState(&lp); }

    // An outgoing call to Bob, scripted with the far end's capabilities, not yet connected.
    sigtest::ScriptedPeer* Dial(const FarEnd& far, const char* to = kBob)
    {
        // The session exists only once the join has created it, so the script is filled in
        // afterwards. That is early enough because the far end's data is not needed until the test
        // raises the acceptance. The newest entry of the stack's list is the session just made.
        RuxUri uri = MakeUri(to);
        const uint32_t result = RuxLocalParticipantJoin(&lp, &uri);
        RuxUriDestruct(&uri);
        EXPECT_EQ(result, 0u);
        if (result != 0)
            return nullptr;
        sigtest::ScriptedPeer* p = stack.Peers().back();
        // The lock stays held until the return, so the three script fields change together for a
        // thread that reads them under the same lock.
        auto lock = p->Lock();
        p->script().remoteCapabilities = Capabilities(far);
        p->script().remoteUri = kBob;
        p->script().remoteDisplayText = "Bob";
        return p;
    }
    // A connected outgoing call.
    sigtest::ScriptedPeer* Connect(const FarEnd& far)
    {
        // The acceptance is handled within RaiseAccepted, so the state and the log can be checked
        // as soon as it returns. When the join failed there is no session, and the state check
        // records that as well.
        sigtest::ScriptedPeer* p = Dial(far);
        if (p)
            p->RaiseAccepted();
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
        return p;
    }
    // An incoming session from Bob; the callback keeps a copy of the call for a later answer.
    sigtest::ScriptedPeer* Ring(const FarEnd& far, int32_t* admission, uint8_t conference = 0,
                                std::vector<std::string> conferenceUris = {})
    {
        // The script must be complete before the session is raised: the incoming-call callback
        // reads the remote name and URI, and an answer from inside it connects the call straight
        // away.
        sigtest::ScriptedPeer* p = stack.Incoming(kBob);
        {
            auto lock = p->Lock();
            p->script().remoteCapabilities = Capabilities(far);
            p->script().remoteUri = kBob;
            p->script().remoteDisplayText = "Bob";
        }
        // The vector is constructed even when there are no conference URIs, so the raise below
        // gets a valid empty list rather than a null one. The incoming-call callback has already
        // run when the raise returns the admission.
        RuxStringVector uris;
        RuxStringVectorConstruct(&uris, RuxAllocatorGetDefault());
        for (const std::string& u : conferenceUris)
        {
            RuxString s;
            RuxStringConstructCStr(&s, u.c_str(), RuxAllocatorGetDefault());
            RuxStringVectorPushBack(&uris, &s);
            RuxStringDestruct(&s);
        }
        *admission = p->RaiseInitiated(conference, &uris);
        RuxStringVectorDestruct(&uris);
        return p;
    }
    // Keeps one copy of a call beyond its callback and releases the previous copy first. If
    // copying fails the flag stays false, so neither a later HoldCall nor TearDown destructs an
    // invalid record. A test that needs an older call as well must copy it before the next one
    // rings.
    void HoldCall(RuxCall* call)
    {
        if (callHeld_)
            RuxCallDestruct(&heldCall_);
        callHeld_ = RuxCallConstructCopy(&heldCall_, call) != nullptr;
    }
    // Hangs up and completes the termination; the call is then reset.
    void HangUp(sigtest::ScriptedPeer* p)
    {
        // Leaving only asks the session to terminate; the call stays in DISCONNECTING until the
        // completion is raised. This helper therefore needs a session whose script still lets it
        // terminate, since with terminate set to false the reset already happens inside the leave.
        EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
        p->RaiseTerminateCompleted();
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    }
    // Matches at position 0 only, so "added" finds "added:Bob" but not "sourceAdded:1". The
    // entries keep their order.
    std::vector<std::string> EventsStartingWith(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& e : events.Log())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    RuxClientMediaSession* Media() { return RuxLocalParticipantGetMediaSession(&lp); }

    RuxLocalSource mic_{}, camera_{};
    bool sourcesBuilt_ = false;
    RuxCall heldCall_{};
    bool callHeld_ = false;
};

using Log = std::vector<std::string>;

// ---- Call control ----

TEST_F(CallsTest, AnOutgoingDirectCallConnectsCreatesThePeerAndEndsWithItsReset)
{
    // Two sources are announced, ids 1 and 3. The same two numbers come back as sourceAdded lines,
    // as a receiver count of 2 and, at the end, as two sourceRemoved lines.
    sigtest::ScriptedPeer* p =
        Dial({{{RUX_SOURCETYPE_VIDEO, 1, "Cam"}, {RUX_SOURCETYPE_AUDIO, 3, "Mic"}}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTING);
    // The whole list is compared, so the order counts: capabilities, display name, endpoint id and
    // identities are all set before the session is told to initiate.
    const std::vector<std::string> calls = p->Calls();
    const std::vector<std::string> expected = {
        "setLocalCapabilities", "setLocalDisplayText:Alice",
        "setLocalEndpointId:" + std::string(RuxLocalParticipantGetEndpointId(&lp)),
        "setLocalIdentities", "initiate"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(p->LocalIdentities(), std::vector<std::string>{"NabroTechnology/2.1"});
    RuxUri again = MakeUri(kBob);
    EXPECT_EQ(RuxLocalParticipantJoin(&lp, &again), 1u);  // not IDLE
    EXPECT_TRUE(events.Log().empty());

    p->RaiseAccepted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    // Connecting reports the call first, then the participant, then its sources in the order the
    // far end listed them. The end of the call runs the other way: sources, participant, and the
    // end reason last.
    EXPECT_EQ(events.Log(), (Log{"connected:0", "added:Bob", "sourceAdded:1", "sourceAdded:3"}));
    EXPECT_EQ(RuxClientMediaSessionGetReceiverCount(Media()), 2u);
    bool mode = true;
    EXPECT_TRUE(RuxLocalParticipantGetConferenceMode(&lp, &mode));
    EXPECT_FALSE(mode);
    // No local source starts before the far end asks for it.
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(Media(), RUX_SOURCETYPE_VIDEO), 0u);

    // The peer is found under its exact URI only.
    RuxRemoteParticipant found;
    EXPECT_NE(RuxLocalParticipantFindRemoteParticipant(&lp, &found, &again), nullptr);
    EXPECT_STREQ(RuxRemoteParticipantGetName(&found), "Bob");
    RuxRemoteParticipantDestruct(&found);
    RuxUri other = MakeUri("scip:bob@127.0.0.1:5071;transport=UDP");
    EXPECT_EQ(RuxLocalParticipantFindRemoteParticipant(&lp, &found, &other), nullptr);
    RuxUriDestruct(&other);
    // This vector holds further references to the peer's record. It is cleared before the
    // termination completes, since the record is destroyed only with its last reference and the
    // log lines below are expected within the capture.
    RuxVector_RuxRemoteParticipant all;
    RuxVector_RuxRemoteParticipantConstructDefault(&all, RuxAllocatorGetDefault());
    RuxLocalParticipantGetRemoteParticipants(&lp, &all);
    EXPECT_EQ(RuxVector_RuxRemoteParticipantSize(&all), 1u);

    // Leaving: the session is asked to terminate; its completion resets the call.
    events.Clear();
    {
        LogCapture log("info");
        EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING);
        // A second leave is refused while the first is under way, and the terminate count of 1
        // shows that it does not reach the session.
        EXPECT_FALSE(RuxLocalParticipantLeave(&lp));
        EXPECT_EQ(p->Count("terminate"), 1u);
        RuxVector_RuxRemoteParticipantClear(&all);  // the application's last copy
        p->RaiseTerminateCompleted();
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
        // Two sources and the participant make three lines, and the participant's comes last.
        const auto lines = log.Messages(RUX_LOG_INFO, "Destroying remote");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2], "Destroying remote participant Bob");
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "state = TERMINATED"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "state = IDLE"), 1u);
    }
    EXPECT_EQ(events.Log(),
              (Log{"sourceRemoved:1", "sourceRemoved:3", "removed:Bob", "ended:0:0"}));
    EXPECT_EQ(RuxClientMediaSessionGetReceiverCount(Media()), 0u);
    // Outside a call there is no conference mode to report, so the query answers false instead of
    // filling in a value.
    EXPECT_FALSE(RuxLocalParticipantGetConferenceMode(&lp, &mode));
    EXPECT_EQ(RuxLocalParticipantFindRemoteParticipant(&lp, &found, &again), nullptr);
    EXPECT_FALSE(RuxLocalParticipantLeave(&lp));  // IDLE
    RuxVector_RuxRemoteParticipantDestruct(&all);

    // A second call works as the first.
    events.Clear();
    sigtest::ScriptedPeer* second = Connect({{{RUX_SOURCETYPE_VIDEO, 7, "Cam"}}});
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, p);
    EXPECT_EQ(events.Log(), (Log{"connected:0", "added:Bob", "sourceAdded:7"}));
    HangUp(second);
    RuxUriDestruct(&again);
}

TEST_F(CallsTest, JoinWithoutASessionAnswersTwoAndAPendingMediaResetIsRetried)
{
    RuxUri uri = MakeUri(kBob);
    {
        auto lock = stack.Lock();
        stack.script().createPeer = false;
    }
    // When the stack makes no session, the join puts the state back to IDLE and reports nothing:
    // the comparison of the log further down finds only the end of the later call.
    EXPECT_EQ(RuxLocalParticipantJoin(&lp, &uri), 2u);
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    {
        auto lock = stack.Lock();
        stack.script().createPeer = true;
    }
    // A session that fails before it connects ends the call like any other.
    ASSERT_EQ(RuxLocalParticipantJoin(&lp, &uri), 0u);
    sigtest::ScriptedPeer* failing = stack.Peers().back();
    // Leaving is also allowed while the call is still connecting. No participant had been created
    // yet, so the log holds the end report alone, without a "removed" line.
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    failing->RaiseTerminateCompleted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    EXPECT_EQ(events.Log(), (Log{"ended:0:0"}));
    events.Clear();

    // A pending media reset is retried by the next join; its success clears it.
    lp.mediaResetPending = true;
    ASSERT_EQ(RuxLocalParticipantJoin(&lp, &uri), 0u);
    EXPECT_FALSE(lp.mediaResetPending.load());
    sigtest::ScriptedPeer* p = stack.Peers().back();
    {
        auto lock = p->Lock();
        p->script().terminate = false;  // the reset runs at once
    }
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    EXPECT_EQ(events.Log(), (Log{"ended:0:0"}));
    RuxUriDestruct(&uri);
}

// A crypto plug-in whose sessions pass packets through unchanged and which refuses to make
// sessions while told to, as a protection library out of resources would.
struct SwitchableCrypto
{
    // Must stay the first member: the callbacks receive a pointer to the base and cast it to the
    // whole structure, which works only while both share one address.
    RuxCryptoPlugIn base;  // first
    RuxCryptoPlugInOperations ops{};
    // One session object serves every request, so creating hands out the same address each time
    // and the destroy callback has nothing to do.
    RuxCryptoSession session{};
    RuxCryptoSessionOperations sessionOps{};
    // While true, the create callback returns null, which is what keeps the connections from
    // starting again.
    std::atomic<bool> refuse{false};
    // Counts the sessions handed out. The test checks that it is above 0 to be sure that the
    // connection really goes through this plug-in.
    std::atomic<int> made{0};

    SwitchableCrypto()
    {
        // The operation tables are filled before the objects that point to them are constructed,
        // and the structure must not be moved afterwards because those pointers refer to its own
        // members.
        RuxCryptoPlugInOperationsInit(
            &ops, [](RuxCryptoPlugIn*) {},
            [](RuxCryptoPlugIn* p) -> RuxCryptoSession*
            {
                auto* self = reinterpret_cast<SwitchableCrypto*>(p);
                if (self->refuse)
                    return nullptr;
                ++self->made;
                return &self->session;
            },
            [](RuxCryptoPlugIn*, RuxCryptoSession*) {});
        RuxCryptoPlugInConstruct(&base, &ops);
        // Accepts any keys and algorithms. The same function fills both key-setting slots of the
        // table.
        auto data = [](RuxCryptoSession*, const RuxSrtpKeys*, const RuxEncryption*,
                       const RuxAuthentication*, const RuxEncryption*, const RuxAuthentication*)
        { return true; };
        // Nothing is sent or received in the test: protecting refuses, opening copies.
        auto copy = [](RuxCryptoSession*, const RuxDataBuffer* in, RuxDataBuffer* out,
                       RuxAllocator*) { return RuxDataBufferAssign(out, in) != nullptr; };
        RuxCryptoSessionOperationsInit(
            &sessionOps, data, data, [](RuxCryptoSession*, uint32_t) { return true; },
            [](RuxCryptoSession*, uint32_t) {}, [](RuxCryptoSession*, uint32_t) {},
            [](RuxCryptoSession*, const RuxTransportBuffer*, size_t, RuxDataBuffer*, RuxAllocator*)
            { return false; },
            [](RuxCryptoSession*, const void*, size_t, RuxDataBuffer*, RuxAllocator*)
            { return false; },
            copy, copy);
        RuxCryptoSessionConstruct(&session, &sessionOps);
    }
    ~SwitchableCrypto()
    {
        // Reverse of the construction: each object is destructed before the operation table it
        // points to.
        RuxCryptoSessionDestruct(&session);
        RuxCryptoSessionOperationsDestruct(&sessionOps);
        RuxCryptoPlugInDestruct(&base);
        RuxCryptoPlugInOperationsDestruct(&ops);
    }
};

// A call's reset whose connections cannot start again (the crypto plug-in makes no session) leaves
// the media reset pending: every join answers 4, back to IDLE with no session and no end report,
// until a restart succeeds; that one clears it and the join goes ahead.
class PendingResetTest : public lptest::ParticipantTest
{
};

TEST_F(PendingResetTest, JoinAnswersFourUntilThePendingMediaResetCanRestart)
{
    // Declared before the participant is built around it. The participant keeps using the plug-in
    // until it is destroyed, which is why the test ends with its own Destroy: locals are gone by
    // the time TearDown runs.
    SwitchableCrypto crypto;
    ASSERT_NE(Build(nullptr, nullptr, &crypto.base), nullptr);
    RuxLocalParticipantSetCallEndedCallback(
        &lp, [](RuxLocalParticipant*, uint32_t, uint32_t reason, void* u)
        { static_cast<lptest::Events*>(u)->Note("ended:" + std::to_string(reason)); });
    RuxConnection c;
    MakeConnection(&c, RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}});
    // Every component gets encryption and authentication, so that starting the connection has to
    // ask the plug-in for a session.
    for (size_t i = 0; i < RuxVector_RuxComponentSize(&c.components); ++i)
    {
        RuxComponent* k = RuxVector_RuxComponentAt(&c.components, i);
        RuxComponentSetEncryptionCStr(k, "AES", "CM", 128);
        RuxComponentSetAuthenticationCStr(k, "SHA-1", "HMAC", 160, 80);
    }
    ASSERT_EQ(RuxLocalParticipantAddMediaConnection(&lp, &c), 0u);
    RuxConnectionDestruct(&c);
    ASSERT_GT(crypto.made.load(), 0);
    RuxUri uri = MakeUri(kBob);
    // Joins and leaves at once: the leave resets the call.
    auto callAndLeave = [&]
    {
        // An ASSERT inside this lambda leaves only the lambda, not the test; the checks after each
        // call of it still run.
        ASSERT_EQ(RuxLocalParticipantJoin(&lp, &uri), 0u);
        sigtest::ScriptedPeer* p = stack.Peers().back();
        {
            auto lock = p->Lock();
            p->script().terminate = false;  // the reset runs at once
        }
        EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
        EXPECT_EQ(RuxLocalParticipantGetCallState(&lp), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    };

    // From here on nothing can restart. The first join still succeeds because no reset is pending
    // yet; it is the reset at its leave that fails and sets the flag.
    crypto.refuse = true;
    callAndLeave();
    EXPECT_TRUE(lp.mediaResetPending.load());
    EXPECT_EQ(events.Log(), Log{"ended:0"});
    events.Clear();
    // The number of sessions made so far. The three refused joins must leave it unchanged, which
    // shows that the pending reset is tried before a session is created.
    const size_t peers = stack.Peers().size();
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(RuxLocalParticipantJoin(&lp, &uri), 4u);
        EXPECT_EQ(RuxLocalParticipantGetCallState(&lp), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
        EXPECT_TRUE(lp.mediaResetPending.load());
    }
    EXPECT_EQ(stack.Peers().size(), peers);
    EXPECT_EQ(events.Log(), Log{});

    crypto.refuse = false;
    // With sessions available again, the join first restarts the media and then goes ahead, so
    // exactly one session is added. The reset at the leave succeeds too, and the flag stays clear.
    callAndLeave();
    EXPECT_FALSE(lp.mediaResetPending.load());
    EXPECT_EQ(stack.Peers().size(), peers + 1);
    EXPECT_EQ(events.Log(), Log{"ended:0"});
    RuxUriDestruct(&uri);
    Destroy();
}

// A stack whose peers refuse to initiate.
struct RefusingStack
{
    // Has the signature of the stack's createPeer entry, so it can take its place in the table.
    // Initiate is switched off before the peer is returned, because the join initiates it without
    // giving the test another chance to act.
    static RuxSignalingPeer* Create(RuxSignalingStack*, const RuxUri*, const RuxTransportAddress*,
                                    RuxSignalingPeerListener* l)
    {
        sigtest::ScriptedPeer* p = sigtest::ScriptedPeer::Create(l, kBob);
        {
            auto lock = p->Lock();
            p->script().initiate = false;
        }
        // Without this extra reference the session could be freed when the join fails, and its
        // record of calls could not be read. The test gives the reference back at its end.
        RuxSignalingPeerAddReference(p->peer());  // the test's, to read the record afterwards
        last = p;
        return p->peer();
    }
    // Static because the createPeer entry is a plain function without a context; this is how the
    // test gets at the session it made.
    static inline sigtest::ScriptedPeer* last = nullptr;
};

TEST_F(CallsTest, ARefusedInitiateAnswersThreeAndStopsTheSession)
{
    // The table is copied and one entry replaced, so the other operations keep working. The copy
    // lives on this function's stack, so the original pointer is put back right after the join,
    // before anything else can use the stack object.
    RuxSignalingStackOps ops = *lp.signalingStack->ops;
    ops.createPeer = RefusingStack::Create;
    const RuxSignalingStackOps* original = lp.signalingStack->ops;
    lp.signalingStack->ops = &ops;
    RuxUri uri = MakeUri(kBob);
    EXPECT_EQ(RuxLocalParticipantJoin(&lp, &uri), 3u);
    lp.signalingStack->ops = original;
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    ASSERT_NE(RefusingStack::last, nullptr);
    // A session that never initiated is stopped once and not terminated, as there is no dialog
    // with the far end to end.
    EXPECT_EQ(RefusingStack::last->Count("stop"), 1u);
    EXPECT_EQ(RefusingStack::last->Count("terminate"), 0u);
    EXPECT_TRUE(events.Log().empty());  // no end reason for a call that never started
    RuxSignalingPeerRemoveReference(RefusingStack::last->peer());
    RuxUriDestruct(&uri);
}

TEST_F(CallsTest, SessionFailureReasonsEndTheCallWithTheirReasons)
{
    // Indexed by the session's failure reason, the value being the call's end reason. Reason 4,
    // for example, maps to 3, so the log then ends in "ended:0:3"; reasons 2, 8 and 9 all give 9.
    const uint32_t expected[] = {1, 2, 9, 4, 3, 4, 5, 2, 9, 9};
    for (uint32_t reason = 0; reason < 10; ++reason)
    {
        SCOPED_TRACE(reason);
        EXPECT_EQ(RuxLocalParticipantSessionFailureToCallEndReason(reason), expected[reason]);
        // A fresh call for each reason. It has no sources, so ending it yields exactly two lines,
        // the removed peer and the end report.
        sigtest::ScriptedPeer* p = Connect({});
        ASSERT_NE(p, nullptr);
        {
            auto lock = p->Lock();
            p->script().terminate = false;  // an ended session has nothing left to terminate
        }
        events.Clear();
        p->RaiseEnded(reason);
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
        EXPECT_EQ(events.Log(),
                  (Log{"removed:Bob", "ended:0:" + std::to_string(expected[reason])}));
        // A late report of the ended session changes nothing.
        p->RaiseEnded(0);
        p->RaiseTerminateCompleted();
        EXPECT_EQ(events.Log().size(), 2u);
    }
}

TEST_F(CallsTest, IncomingCallsAnsweredInsideAndAfterTheCallbackBusyAndStaleAnswers)
{
    // Answered from inside the callback: true at once, accepted when the callback returns.
    std::vector<uint32_t> statesSeen;
    g_onIncoming = [&](RuxLocalParticipant* p, RuxCall* call)
    {
        // The state is read on both sides of the answer. AUTHORIZING becomes DELAYANSWER: inside
        // the callback the answer is only noted, and the session is accepted once the callback has
        // returned.
        statesSeen.push_back(RuxLocalParticipantGetCallState(p));
        EXPECT_TRUE(RuxLocalParticipantAnswer(p, call));
        statesSeen.push_back(RuxLocalParticipantGetCallState(p));
        HoldCall(call);
    };
    int32_t admission = -1;
    sigtest::ScriptedPeer* first = Ring({{{RUX_SOURCETYPE_VIDEO, 5, "Cam"}}}, &admission);
    EXPECT_EQ(admission, RUX_SIGNALINGPEER_ADMIT);
    EXPECT_EQ(statesSeen, (std::vector<uint32_t>{RUX_LOCALPARTICIPANTCALLSTATE_AUTHORIZING,
                                                 RUX_LOCALPARTICIPANTCALLSTATE_DELAYANSWER}));
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    EXPECT_EQ(first->Count("accept"), 1u);
    // The full log of an answered call. Unlike an outgoing call it has no "connected" line: the
    // application learns the outcome from its own answer.
    EXPECT_EQ(events.Log(),
              (Log{"incoming:0:Bob:" + std::string(kBob), "added:Bob", "sourceAdded:5"}));
    const std::vector<std::string> calls = first->Calls();
    // The answer goes out after the display name and the capabilities.
    const auto at = [&](const std::string& c)
    { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    EXPECT_LT(at("setLocalDisplayText:Alice"), at("accept"));
    EXPECT_LT(at("setLocalCapabilities"), at("accept"));

    // A second caller meanwhile is answered busy and the call goes on untouched.
    g_onIncoming = nullptr;
    events.Clear();
    // Starts at a value that the raise is expected to overwrite, so an admission left over from
    // the first call cannot be taken for this one.
    int32_t busy = -1;
    sigtest::ScriptedPeer* carol = Ring({}, &busy);
    EXPECT_EQ(busy, RUX_SIGNALINGPEER_REFUSE_BUSY);
    // The busy caller is turned away by the admission value alone: nothing is called on its
    // session and the application gets no incoming-call report.
    EXPECT_TRUE(carol->Calls().empty());
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    EXPECT_TRUE(events.Log().empty());
    HangUp(first);

    // Answered later from the application's thread; the record of the older call is refused.
    RuxCall older;
    // The held record is about to be replaced by the next call's, so the older one is copied aside
    // to serve as the stale answer.
    ASSERT_NE(RuxCallConstructCopy(&older, &heldCall_), nullptr);
    g_onIncoming = [&](RuxLocalParticipant*, RuxCall* call) { HoldCall(call); };
    events.Clear();
    sigtest::ScriptedPeer* second = Ring({}, &admission);
    EXPECT_EQ(admission, RUX_SIGNALINGPEER_ADMIT);
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER);
    // A call record is tied to its own session. An answer with an earlier one returns false and
    // leaves the waiting call waiting, so the right record can still answer it.
    EXPECT_FALSE(RuxLocalParticipantAnswer(&lp, &older));
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER);
    EXPECT_EQ(second->Count("accept"), 0u);
    std::thread answering([&] { EXPECT_TRUE(RuxLocalParticipantAnswer(&lp, &heldCall_)); });
    // The join comes before the state is read, so the answer has finished by then.
    answering.join();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    EXPECT_EQ(second->Count("accept"), 1u);
    HangUp(second);
    RuxCallDestruct(&older);
}

TEST_F(CallsTest, RejectEndsAnUnansweredCallInsideOrAfterTheCallback)
{
    // Rejecting inside the callback shows up in the admission value, so the far end is refused
    // directly. Rejecting after an admitted call has to terminate the session instead, which is
    // the second half of this test.
    g_onIncoming = [](RuxLocalParticipant* p, RuxCall*) { RuxLocalParticipantReject(p); };
    int32_t admission = -1;
    sigtest::ScriptedPeer* inside = Ring({}, &admission);
    EXPECT_EQ(admission, RUX_SIGNALINGPEER_REFUSE);  // 403
    // The refused call still needs its completion before the participant is ready for the next
    // one.
    inside->RaiseTerminateCompleted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);

    g_onIncoming = nullptr;
    sigtest::ScriptedPeer* later = Ring({}, &admission);
    EXPECT_EQ(admission, RUX_SIGNALINGPEER_ADMIT);
    RuxLocalParticipantReject(&lp);
    EXPECT_EQ(later->Count("terminate"), 1u);
    later->RaiseTerminateCompleted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    RuxLocalParticipantReject(&lp);  // nothing to reject
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    // Neither call recorded an end reason.
    EXPECT_TRUE(EventsStartingWith("ended").empty());
}

TEST_F(CallsTest, ConferenceModeCallsWithAndWithoutAConferenceToBuild)
{
    // Outgoing to a focus with a conference id: this stack makes no membership, so the
    // conference cannot join and the call ends with reason 9 (the conference runs are in
    // RuxClientConference_test.cpp).
    sigtest::ScriptedPeer* p = Dial({{}, true});
    ASSERT_NE(p, nullptr);
    {
        // With terminate scripted to fail, the end of the call runs to IDLE inside the acceptance,
        // and no completion has to be raised.
        auto lock = p->Lock();
        p->script().terminate = false;
    }
    p->RaiseRemoteUpdated(false);  // the focus flag arrives with the answer's capabilities
    p->RaiseAccepted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    EXPECT_EQ(events.Log(), (Log{"ended:0:9"}));
    events.Clear();

    // Outgoing to a focus without a conference id: connected, with neither conference nor peer.
    sigtest::ScriptedPeer* q = Dial({{}, true}, "scip:127.0.0.1:5070;transport=UDP");
    ASSERT_NE(q, nullptr);
    q->RaiseRemoteUpdated(false);
    q->RaiseAccepted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    // The 1 tells the application that it is in conference mode; no "added" line follows because a
    // focus is not a participant.
    EXPECT_EQ(events.Log(), (Log{"connected:1"}));
    HangUp(q);
    events.Clear();

    // Answered in conference mode without conference URIs: connected, no peer.
    g_onIncoming = [&](RuxLocalParticipant*, RuxCall* call) { HoldCall(call); };
    int32_t admission = -1;
    sigtest::ScriptedPeer* r = Ring({}, &admission, 1);
    // The record was stored by the callback during the ring, so it belongs to the session that is
    // now waiting.
    EXPECT_TRUE(RuxLocalParticipantAnswer(&lp, &heldCall_));
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    EXPECT_TRUE(EventsStartingWith("added").empty());
    HangUp(r);
    events.Clear();

    // With conference URIs the conference cannot join without a membership: the answer fails
    // and the call ends with reason 9.
    sigtest::ScriptedPeer* s = Ring({}, &admission, 1, {"scip:conf@127.0.0.1:5080"});
    {
        // Set after the ring and before the answer: the failing answer ends the call itself, and
        // its reset then runs before the answer returns.
        auto lock = s->Lock();
        s->script().terminate = false;
    }
    EXPECT_FALSE(RuxLocalParticipantAnswer(&lp, &heldCall_));
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    EXPECT_EQ(EventsStartingWith("ended"), (Log{"ended:0:9"}));
}

TEST_F(CallsTest, AStaleTerminationIsIgnoredAndEndCallNowResetsAHangingDisconnect)
{
    // The pointer to the first session is kept after its call has ended, so that it can report
    // once more in the middle of the second call.
    sigtest::ScriptedPeer* old = Connect({});
    HangUp(old);
    sigtest::ScriptedPeer* p = Connect({{{RUX_SOURCETYPE_VIDEO, 1, "Cam"}}});
    ASSERT_NE(p, nullptr);
    events.Clear();
    old->RaiseTerminateCompleted();  // the earlier call's session, reported late
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    EXPECT_TRUE(events.Log().empty());

    // The far end never completes the termination: ending at once stops the session and
    // resets on the spot.
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING);
    // Skips the wait for the termination's completion. The log is the same as for an ordinary end,
    // sources, peer and reason, so the application cannot tell the two apart.
    RuxLocalParticipantEndCallNow(&lp);
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    EXPECT_EQ(p->Count("stop"), 1u);
    EXPECT_EQ(events.Log(), (Log{"sourceRemoved:1", "removed:Bob", "ended:0:0"}));
}

TEST_F(CallsTest, DestructionWaitsForAResetThatAnotherThreadsCallReferenceHolds)
{
    sigtest::ScriptedPeer* p = Connect({{{RUX_SOURCETYPE_VIDEO, 1, "Cam"}}});
    ASSERT_NE(p, nullptr);
    {
        // The disconnect inside Destroy then needs no completion from the far end. What remains to
        // wait for is the reference held by the signaling thread.
        auto lock = p->Lock();
        p->script().terminate = false;
    }
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    // A two-way latch: "entered" tells the test that the update is inside the callback, and
    // "release" lets it go on. It is notified under the lock and waits with a predicate, so
    // neither signal can be lost.
    g_onSourceUpdated = [&]
    {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    // The signaling thread's update holds a call reference while it waits on the latch.
    std::thread signaling([&] { p->RaiseRemoteUpdated(false); });
    {
        // Destruction may start only once the update is certainly inside the callback; otherwise
        // it could finish before the reference it should wait for is taken.
        std::unique_lock l(m);
        cv.wait(l, [&] { return entered; });
    }
    std::atomic<bool> destroyed{false};
    std::thread destroying(
        [&]
        {
            Destroy();
            destroyed = true;
        });
    // The destruction has begun the disconnect and now waits for the other reference.
    while (RuxLocalParticipantGetCallState(&lp) != RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING)
        std::this_thread::yield();
    // The state is already DISCONNECTING but Destroy has not returned, because the signaling
    // thread is still parked in the callback.
    EXPECT_FALSE(destroyed.load());
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    // The update's thread is joined first: its reference has to be given up before the destruction
    // can finish. The end report is read only after both threads are done, when nothing writes to
    // the log any more.
    signaling.join();
    destroying.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(EventsStartingWith("ended"), (Log{"ended:0:0"}));
    // The hook refers to the mutex and flags of this function, which are gone once it returns.
    g_onSourceUpdated = nullptr;
}

TEST_F(CallsTest, JoinAnswerLeaveAndListenerEventsRaceOnThreeThreads)
{
    // Answers from inside the callback on the ringing thread, so joins and incoming calls compete
    // for the one call the participant can have.
    g_onIncoming = [](RuxLocalParticipant* p, RuxCall* call)
    { RuxLocalParticipantAnswer(p, call); };
    std::atomic<bool> stop{false};
    std::thread caller(
        [&]
        {
            RuxUri uri = MakeUri(kBob);
            for (int i = 0; i < 200 && !stop; ++i)
            {
                // A refused join is normal here, as the other thread's call may hold the
                // participant. The leave follows in either case and may hit a call that this
                // thread did not start.
                if (RuxLocalParticipantJoin(&lp, &uri) == 0)
                {
                    for (sigtest::ScriptedPeer* p : stack.Peers()) p->RaiseAccepted();
                }
                RuxLocalParticipantLeave(&lp);
            }
            RuxUriDestruct(&uri);
        });
    std::thread ringer(
        [&]
        {
            for (int i = 0; i < 200 && !stop; ++i)
            {
                // Each pass makes a new session and takes it through its whole life: ring, update,
                // end. If another call is active the ring is refused, and the later reports then
                // come from a session that never became the call.
                sigtest::ScriptedPeer* p = stack.Incoming(kBob);
                RuxStringVector none;
                RuxStringVectorConstruct(&none, RuxAllocatorGetDefault());
                p->RaiseInitiated(0, &none);
                RuxStringVectorDestruct(&none);
                p->RaiseRemoteUpdated(true);
                p->RaiseEnded(6);
            }
        });
    std::thread terminator(
        [&]
        {
            // Completes terminations for all sessions over and over, most of them with none
            // pending, so that completions arrive at arbitrary moments of the other two threads'
            // calls.
            for (int i = 0; i < 400; ++i)
                for (sigtest::ScriptedPeer* p : stack.Peers()) p->RaiseTerminateCompleted();
        });
    caller.join();
    ringer.join();
    terminator.join();
    // With the threads gone, each session gets its final reports and whatever call is left is
    // ended at once. Which calls got through depends on the timing, so the final IDLE state is the
    // one result the test can demand.
    for (sigtest::ScriptedPeer* p : stack.Peers())
    {
        p->RaiseEnded(0);
        p->RaiseTerminateCompleted();
    }
    RuxLocalParticipantEndCallNow(&lp);
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
}

// ---- The peer and its sources ----

TEST_F(CallsTest, AFarEndThatShowsByDefaultGetsEveryLocalSourceStarted)
{
    FarEnd far;
    far.showByDefault = true;
    sigtest::ScriptedPeer* p = Connect(far);
    ASSERT_NE(p, nullptr);
    // A start by default is reported with zeros for size and rate, unlike an explicit request
    // without parameters, which reports 4294967295. Id 1 is the microphone and id 3 the camera.
    EXPECT_EQ(EventsStartingWith("show"), (Log{"show:1:0x0@0", "show:3:0x0@0"}));
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(Media(), RUX_SOURCETYPE_AUDIO), 1u);
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(Media(), RUX_SOURCETYPE_VIDEO), 1u);
    HangUp(p);
    // The reset stops them all.
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(Media(), RUX_SOURCETYPE_AUDIO), 0u);
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(Media(), RUX_SOURCETYPE_VIDEO), 0u);
}

TEST_F(CallsTest, UpdatesBringThePeersSourcesInStepWithTheFarEnd)
{
    sigtest::ScriptedPeer* p =
        Connect({{{RUX_SOURCETYPE_VIDEO, 1, "Cam"}, {RUX_SOURCETYPE_AUDIO, 3, "Mic"}}});
    ASSERT_NE(p, nullptr);
    // One update of the far end's source list with the events and the receiver count it should
    // lead to.
    struct Step
    {
        const char* what;
        std::vector<SourceText> sources;
        Log events;
        size_t receivers;
    };
    // The steps build on each other: each list is compared with the one before it. Dropping the
    // microphone gives "sourceRemoved:3" and then an update for the camera that stayed. Sources
    // are matched by id, so a rename is an update and not a removal with an addition. Updates are
    // reported for all kept sources, even unchanged ones, and after the additions and removals.
    const Step steps[] = {
        {"the same list",
         {{RUX_SOURCETYPE_VIDEO, 1, "Cam"}, {RUX_SOURCETYPE_AUDIO, 3, "Mic"}},
         {"sourceUpdated:1:Cam", "sourceUpdated:3:Mic"},
         2},
        {"one source dropped",
         {{RUX_SOURCETYPE_VIDEO, 1, "Cam"}},
         {"sourceRemoved:3", "sourceUpdated:1:Cam"},
         1},
        {"a rename", {{RUX_SOURCETYPE_VIDEO, 1, "Camera 2"}}, {"sourceUpdated:1:Camera 2"}, 1},
        {"a new source",
         {{RUX_SOURCETYPE_VIDEO, 1, "Camera 2"}, {RUX_SOURCETYPE_AUDIO, 9, "M"}},
         {"sourceAdded:9", "sourceUpdated:1:Camera 2"},
         2},
        {"an empty list", {}, {"sourceRemoved:1", "sourceRemoved:9"}, 0},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        {
            // The script is changed before the update is raised, since the handling of the update
            // reads the capabilities from it.
            auto lock = p->Lock();
            p->script().remoteCapabilities = Capabilities({s.sources});
        }
        events.Clear();
        p->RaiseRemoteUpdated(true);
        EXPECT_EQ(events.Log(), s.events);
        EXPECT_EQ(RuxClientMediaSessionGetReceiverCount(Media()), s.receivers);
        // The update is accepted as the last thing done on the session.
        EXPECT_EQ(p->Calls().back(), "acceptUpdate:true");
    }
    HangUp(p);
}

TEST_F(CallsTest, UnknownSsrcsFromThePeerClaimAtMostFourSourcesWithOneWarning)
{
    // Outside a call nothing is claimed.
    EXPECT_FALSE(
        RuxLocalParticipantOnUnknownRemoteSource(Media(), 77, RUX_SOURCETYPE_VIDEO, 100, nullptr));
    sigtest::ScriptedPeer* p = Connect({});
    ASSERT_NE(p, nullptr);
    events.Clear();
    LogCapture log("warning");
    // A fixed seed gives the same ids in every run.
    std::mt19937 random(7);
    size_t claimed = 0;
    // Each call answers whether it claimed the id, and the sum counts those. Setting bit 16 keeps
    // the ids from being 0. Of the 1000 attempts 4 succeed, and the other 996 together produce a
    // single warning.
    for (int i = 0; i < 1000; ++i)
        claimed += RuxLocalParticipantOnUnknownRemoteSource(Media(), random() | 16u,
                                                            RUX_SOURCETYPE_VIDEO, 100, nullptr);
    EXPECT_EQ(claimed, 4u);
    EXPECT_EQ(EventsStartingWith("sourceAdded").size(), 4u);
    EXPECT_EQ(RuxClientMediaSessionGetReceiverCount(Media()), 4u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "unknown source"), 1u);
    HangUp(p);
    // Claimed sources belong to the peer like announced ones, so the end of the call removes them
    // and the count starts again.
    EXPECT_EQ(EventsStartingWith("sourceRemoved").size(), 4u);
    // The next call gets its own four.
    sigtest::ScriptedPeer* q = Connect({});
    EXPECT_TRUE(
        RuxLocalParticipantOnUnknownRemoteSource(Media(), 5, RUX_SOURCETYPE_AUDIO, 0, nullptr));
    HangUp(q);
}

TEST_F(CallsTest, TheFarEndsBandwidthLimitsReceptionAndOursStaysTheApplications)
{
    // Two different values keep the directions apart: 512000 is what we announce to the far end,
    // 2000000 is what the far end announces to us.
    RuxLocalParticipantSetMaxReceiveBandwidth(&lp, 512000);
    FarEnd far;
    far.bandwidth = 2000000;
    int32_t admission = -1;
    g_onIncoming = [](RuxLocalParticipant* p, RuxCall* call)
    { RuxLocalParticipantAnswer(p, call); };
    sigtest::ScriptedPeer* p = Ring(far, &admission);
    ASSERT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    // A fatal check, since the next line takes the last element of this list.
    ASSERT_FALSE(p->SentCapabilities().empty());
    EXPECT_EQ(RuxCapabilitiesGetBandwidth(p->SentCapabilities().back()->get()), 512000u);
    EXPECT_EQ(RuxLocalParticipantGetMaxReceiveBandwidth(&lp), 512000u);
    // The limit comes from the far end's capabilities, while the application's own maximum on the
    // line above is still 512000.
    EXPECT_EQ(RuxLocalParticipantGetReceiveBandwidthLimit(&lp), 2000000u);
    HangUp(p);
}

// ---- Show requests for local sources ----

TEST_F(CallsTest, ShowAndHideRequestsStartStopAndLimitTheLocalSources)
{
    // Payload type, name and clock rate match the video connection made in SetUp, so that the
    // camera has a codec and an encoder to start with.
    RuxMedia codec;
    RuxMediaConstruct(&codec, 100, "H264-SVC", RuxAllocatorGetDefault());
    RuxMediaSetClockRate(&codec, 90000);
    ASSERT_TRUE(RuxLocalSourceSelectCodec(&camera_, &codec));
    RuxMediaDestruct(&codec);
    sigtest::ScriptedPeer* p = Connect({});
    ASSERT_NE(p, nullptr);
    events.Clear();
    // Taking the recorded calls also empties the record. The result is dropped here so that only
    // what follows is examined.
    rec::TakeSlotCalls();
    LogCapture log("info");

    p->RaiseShowSource(3, nullptr);
    // A request without parameters sets no limits, which the callback sees as the largest 32-bit
    // value for width, height and frame rate.
    EXPECT_EQ(events.Log(), (Log{"show:3:4294967295x4294967295@4294967295"}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Showing local source \"Camera\"."), 1u);
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(Media(), RUX_SOURCETYPE_VIDEO), 1u);

    RuxShowParameters params;
    RuxShowParametersConstruct(&params, RuxAllocatorGetDefault());
    RuxShowParametersSetWindowSize(&params, 640, 360);
    // An explicit 0 is passed on as 0 and also printed as "0 fps"; it is not treated as a missing
    // value.
    RuxShowParametersSetFramesPerSec(&params, 0);
    RuxShowParametersSetMinWindowSize(&params, 160, 90);
    RuxShowParametersSetMinFramesPerSec(&params, 5);
    RuxShowParametersSetPixelRate(&params, 7000000);
    RuxShowParametersSetMinBandwidth(&params, 64000);
    events.Clear();
    rec::TakeSlotCalls();
    p->RaiseShowSource(3, &params);
    EXPECT_EQ(events.Log(), (Log{"show:3:640x360@0"}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Showing local source \"Camera\". (640x360, 0 fps)"), 1u);
    // The loop checks values only when the call is found, so without this flag a missing call
    // would pass unnoticed.
    bool limits = false;
    for (const rec::SlotCall& c : rec::TakeSlotCalls())
        if (c.slot == 24)
        {
            limits = true;
            // minimum and maximum frame rate, pixel rate, bandwidth
            EXPECT_EQ(c.values, (std::vector<uint64_t>{5, 0, 0, 7000000, 64000, 4294967295u}));
        }
    EXPECT_TRUE(limits);
    RuxShowParametersDestruct(&params);

    // Unknown ids change and log nothing; hiding a source never started still reports.
    const size_t lines = log.CountLevel(RUX_LOG_INFO);
    events.Clear();
    p->RaiseShowSource(99, nullptr);
    p->RaiseHideSource(99);
    EXPECT_TRUE(events.Log().empty());
    EXPECT_EQ(log.CountLevel(RUX_LOG_INFO), lines);
    // The microphone was never started, yet its hide is reported. The video count stays at 1, so
    // hiding one source does not touch the other.
    p->RaiseHideSource(1);
    EXPECT_EQ(events.Log(), (Log{"hide:1"}));
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(Media(), RUX_SOURCETYPE_VIDEO), 1u);
    p->RaiseHideSource(3);
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(Media(), RUX_SOURCETYPE_VIDEO), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Hiding local source \"Camera\"."), 1u);
    HangUp(p);
}

TEST_F(CallsTest, RemoteSourceViewRequestsGoThroughTheSession)
{
    sigtest::ScriptedPeer* p = Connect({{{RUX_SOURCETYPE_VIDEO, 1, "Cam"}}});
    ASSERT_NE(p, nullptr);
    RuxVector_RuxRemoteParticipant all;
    RuxVector_RuxRemoteParticipantConstructDefault(&all, RuxAllocatorGetDefault());
    RuxLocalParticipantGetRemoteParticipants(&lp, &all);
    ASSERT_EQ(RuxVector_RuxRemoteParticipantSize(&all), 1u);
    RuxVector_RuxRemoteSource sources;
    RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
    // The vector holds its own references to the source records, and cam points into it, so the
    // vector must outlive every use of cam, including those after the hang-up.
    RuxRemoteParticipantGetRemoteSources(RuxVector_RuxRemoteParticipantAt(&all, 0), &sources);
    ASSERT_EQ(RuxVector_RuxRemoteSourceSize(&sources), 1u);
    RuxRemoteSource* cam = RuxVector_RuxRemoteSourceAt(&sources, 0);
    EXPECT_TRUE(RuxRemoteSourceShow(cam, nullptr));
    EXPECT_FALSE(RuxRemoteSourceShowAuto(cam));
    RuxClientReceiverStatistics stats;
    EXPECT_TRUE(RuxRemoteSourceGetStatistics(cam, &stats));
    EXPECT_TRUE(RuxRemoteSourceHide(cam));
    {
        // The session now refuses the request, and the refusal comes back as the result of the
        // show.
        auto lock = p->Lock();
        p->script().showSource = false;
    }
    EXPECT_FALSE(RuxRemoteSourceShow(cam, nullptr));
    // Two requests reached the session: the first show and the one it refused. The automatic show
    // in between answered false and sent nothing.
    EXPECT_EQ(p->Count("showSource:1"), 2u);
    EXPECT_EQ(p->Count("hideSource:1"), 1u);
    HangUp(p);
    // After the call there is no session to carry a request.
    EXPECT_FALSE(RuxRemoteSourceShow(cam, nullptr));
    EXPECT_FALSE(RuxRemoteSourceHide(cam));
    RuxVector_RuxRemoteSourceDestruct(&sources);
    RuxVector_RuxRemoteParticipantDestruct(&all);
}

// ---- Generic data over the session ----

struct Received
{
    std::mutex mutex;
    std::vector<std::string> messages;
};

bool Collect(const char* id, const void* data, uint32_t size, void* userData, void* context)
{
    auto* r = static_cast<Received*>(userData);
    EXPECT_NE(context, nullptr);
    std::lock_guard l(r->mutex);
    // The data has a length and no terminator, so the string is built from pointer and size. Zero
    // bytes inside the message are kept.
    r->messages.push_back(std::string(id) + "=" +
                          std::string(static_cast<const char*>(data), size));
    return true;
}

TEST_F(CallsTest, GenericDataIsReceivedByIdAndSentOnlyToIdsTheFarEndAnnounced)
{
    Received first, second;
    // Registering the same id again replaces the callback and its user data, so only the second
    // collector receives "chat". A null callback still registers its id: the data is taken and
    // dropped.
    EXPECT_TRUE(RuxLocalParticipantRegisterGenericDataCallback(&lp, "chat", Collect, &first));
    EXPECT_TRUE(RuxLocalParticipantRegisterGenericDataCallback(&lp, "chat", Collect, &second));
    EXPECT_TRUE(RuxLocalParticipantRegisterGenericDataCallback(&lp, "silent", nullptr, nullptr));
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&lp, "chat", "x", 1), 2u);  // not connected

    FarEnd far;
    far.ids = {"chat", "table"};
    sigtest::ScriptedPeer* p = Connect(far);
    ASSERT_NE(p, nullptr);
    // Our capabilities announce what we registered.
    const RuxStringVector* announced =
        RuxCapabilitiesGetStringList(p->SentCapabilities().back()->get());
    ASSERT_NE(announced, nullptr);
    // Sorted before the comparison, so the order of the announcement does not matter. "chat"
    // appears once although it was registered twice.
    std::vector<std::string> ids;
    for (size_t i = 0; i < RuxStringVectorSize(announced); ++i)
        ids.push_back(RuxStringCStr(RuxVector_RuxStringAtConst(announced, i)));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"chat", "silent"}));

    // The message is 8 bytes long with a zero in third place. With the prefix "chat=" the
    // collected text has 5 + 8 = 13 bytes, which is why both strings carry an explicit length.
    EXPECT_TRUE(p->RaiseGenericData("chat", std::string("hi\0there", 8)));
    EXPECT_TRUE(first.messages.empty());  // replaced by the second registration
    EXPECT_EQ(second.messages, (std::vector<std::string>{std::string("chat=hi\0there", 13)}));
    EXPECT_TRUE(p->RaiseGenericData("silent", "dropped"));
    EXPECT_FALSE(p->RaiseGenericData("other", "unknown"));

    // Together the sends here show all the answers: 0 for sent, 1 for an id the far end did not
    // announce, 2 for no connected call and 3 when the session itself refuses.
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&lp, "chat", "hello", 5), 0u);
    EXPECT_EQ(p->Count("sendGenericData:chat:hello"), 1u);
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&lp, "never", "x", 1), 1u);
    {
        auto lock = p->Lock();
        p->script().sendGenericData = false;
    }
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&lp, "chat", "x", 1), 3u);
    HangUp(p);

    // An id announced in the earlier call still counts.
    sigtest::ScriptedPeer* q = Connect({});
    // This far end announces no ids at all, so "table" can only be known from the call before.
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&lp, "table", "t", 1), 0u);
    HangUp(q);
}

TEST_F(CallsTest, SendsRacingAResetNeverUseAReleasedSession)
{
    FarEnd far;
    far.ids = {"chat"};
    for (int round = 0; round < 20; ++round)
    {
        sigtest::ScriptedPeer* p = Connect(far);
        ASSERT_NE(p, nullptr);
        {
            // Makes the leave reset the call on the test's own thread, while the sender is still
            // in its loop.
            auto lock = p->Lock();
            p->script().terminate = false;
        }
        std::atomic<bool> go{true};
        std::thread sender(
            [&]
            {
                while (go)
                {
                    const uint32_t r = RuxLocalParticipantSendGenericData(&lp, "chat", "x", 1);
                    // Either the send went out or the call was no longer connected. Answer 1
                    // cannot occur as "chat" was announced, and 3 cannot because the script lets
                    // sends succeed.
                    EXPECT_TRUE(r == 0 || r == 2);
                }
            });
        std::thread registrar(
            [&]
            {
                // Replaces the callback again and again while data arrives below, so that the
                // lookup of a registration runs against its replacement.
                for (int i = 0; i < 50; ++i)
                    RuxLocalParticipantRegisterGenericDataCallback(&lp, "chat", nullptr, nullptr);
            });
        p->RaiseGenericData("chat", "in");
        EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
        // Cleared only after the leave, so the sends overlap the whole reset and go on for a
        // moment after it.
        go = false;
        sender.join();
        registrar.join();
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
        stack.ReleasePeers();  // ended sessions are freed at once
    }
}

// ---- Remote participant and remote source records ----

class RecordsTest : public lptest::ParticipantTest
{
protected:
    void SetUp() override
    {
        ParticipantTest::SetUp();
        ASSERT_NE(Build(), nullptr);
    }
};

TEST_F(RecordsTest, CountsGenerationSelfAndTheSourceDestroyedCallback)
{
    // Static because the callback cannot capture, and therefore cleared first, as it keeps its
    // content if the test is repeated in the same process.
    static std::vector<void*> gone;
    gone.clear();
    RuxLocalParticipantSetRemoteSourceDestroyedCallback(
        &lp, [](RuxLocalParticipant*, RuxRemoteParticipant*, void* data, void*)
        { gone.push_back(data); });
    RuxUri self = MakeUri(lptest::kLocalUri);
    RuxUri bob = MakeUri(kBob);
    for (size_t n : {0u, 1u, 3u})
    {
        SCOPED_TRACE(n);
        std::vector<SourceText> list;
        // Gives the odd ids 1, 3 and 5, which the loop further down expects as 2 * i + 1.
        for (size_t i = 0; i < n; ++i)
            list.push_back({RUX_SOURCETYPE_VIDEO, static_cast<uint32_t>(2 * i + 1), "S"});
        RuxVector_RuxSource sources = MakeSources(list);
        RuxRemoteParticipant r;
        ASSERT_NE(
            RuxRemoteParticipantConstruct(&r, "Bob", &bob, &sources, nullptr, &lp, allocator.get()),
            nullptr);
        // The handle counts as one reference and each source holds another on its participant, so
        // 3 sources give 4.
        EXPECT_EQ(RuxRemoteParticipantGetReferenceCount(&r), static_cast<int32_t>(n + 1));
        EXPECT_EQ(RuxRemoteParticipantGetGeneration(&r), 24);
        EXPECT_EQ(RuxRemoteParticipantGetUserData(&r), nullptr);
        EXPECT_FALSE(RuxRemoteParticipantIsSelf(&r));
        EXPECT_FALSE(RuxRemoteParticipantLess(&r, &r));
        RuxVector_RuxRemoteSource got;
        RuxVector_RuxRemoteSourceConstructDefault(&got, RuxAllocatorGetDefault());
        // Moves the participant's references into the vector, leaving each source with a count of
        // 1. The sources stay alive and still refer to the participant, whose own count is
        // unchanged.
        EXPECT_TRUE(RuxRemoteParticipantTakeRemoteSources(&r, &got));
        ASSERT_EQ(RuxVector_RuxRemoteSourceSize(&got), n);
        for (size_t i = 0; i < n; ++i)
        {
            RuxRemoteSource* s = RuxVector_RuxRemoteSourceAt(&got, i);
            EXPECT_EQ(RuxRemoteSourceGetReferenceCount(s), 1);
            EXPECT_EQ(RuxRemoteSourceGetSourceId(s), 2 * i + 1);
            EXPECT_EQ(RuxRemoteSourceGetUserData(s), nullptr);
            // Assigning a handle to itself while it holds the last reference keeps the record.
            RuxRemoteSourceAssign(s, s);
            EXPECT_EQ(RuxRemoteSourceGetReferenceCount(s), 1);
            // The handle's address serves as user data that is different for each source.
            RuxRemoteSourceSetUserData(s, s);
        }
        RuxRemoteParticipantAssign(&r, &r);
        EXPECT_EQ(RuxRemoteParticipantGetReferenceCount(&r), static_cast<int32_t>(n + 1));
        std::vector<void*> data;
        // The addresses are noted while the vector still exists. Destructing it drops the last
        // reference to each source, which raises the callback; both lists are sorted because the
        // order of destruction is not part of the check.
        for (size_t i = 0; i < n; ++i) data.push_back(RuxVector_RuxRemoteSourceAt(&got, i));
        gone.clear();
        RuxVector_RuxRemoteSourceDestruct(&got);
        std::sort(gone.begin(), gone.end());
        std::sort(data.begin(), data.end());
        EXPECT_EQ(gone, data);  // each source's own user data, once
        RuxRemoteParticipantDestruct(&r);
        RuxVector_RuxSourceDestruct(&sources);
    }
    RuxRemoteParticipant me;
    // The sources may be null for a participant without any. It counts as self because its URI is
    // the local participant's, not because of its name.
    ASSERT_NE(
        RuxRemoteParticipantConstruct(&me, "Alice", &self, nullptr, nullptr, &lp, allocator.get()),
        nullptr);
    EXPECT_TRUE(RuxRemoteParticipantIsSelf(&me));
    RuxRemoteParticipantDestruct(&me);
    RuxUriDestruct(&bob);
    RuxUriDestruct(&self);
}

TEST_F(RecordsTest, AllocationFailuresKeepOrReportOnlySourcesThatWereCreated)
{
    RuxUri bob = MakeUri(kBob);
    // From ids 1, 3, 5 to 3, 7, 9: when no allocation fails, 3 is updated, 1 and 5 are removed,
    // and 7 and 9 are added. Each kind of change therefore occurs in the update under test.
    RuxVector_RuxSource initial = MakeSources({{RUX_SOURCETYPE_VIDEO, 1, "A"},
                                               {RUX_SOURCETYPE_VIDEO, 3, "B"},
                                               {RUX_SOURCETYPE_AUDIO, 5, "C"}});
    RuxVector_RuxSource next = MakeSources({{RUX_SOURCETYPE_VIDEO, 3, "B2"},
                                            {RUX_SOURCETYPE_AUDIO, 7, "D"},
                                            {RUX_SOURCETYPE_AUDIO, 9, "E"}});
    // Returns the addresses of the listed records for comparing identity. The references are
    // dropped before the return, so the pointers must not be followed, only compared.
    const auto listed = [](RuxRemoteParticipant* r)
    {
        RuxVector_RuxRemoteSource v;
        RuxVector_RuxRemoteSourceConstructDefault(&v, RuxAllocatorGetDefault());
        RuxRemoteParticipantGetRemoteSources(r, &v);
        std::vector<RuxRemoteSourceImpl*> out;
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&v); ++i)
            out.push_back(RuxVector_RuxRemoteSourceAt(&v, i)->impl);
        RuxVector_RuxRemoteSourceDestruct(&v);
        return out;
    };
    for (long k = 1; k < 60; ++k)
    {
        SCOPED_TRACE(k);
        // Makes the k-th allocation from here fail, so the loop moves the failure step by step
        // through the construction. If the construction itself reports failure there is nothing to
        // destruct and the next k is tried.
        allocator.failOnce(k);
        RuxRemoteParticipant r;
        if (!RuxRemoteParticipantConstruct(&r, "Bob", &bob, &initial, nullptr, &lp,
                                           allocator.get()))
            continue;
        const auto before = listed(&r);
        EXPECT_LE(before.size(), 3u);
        // Holds for a partly filled list too: a source that could not be created must not leave a
        // reference behind.
        EXPECT_EQ(RuxRemoteParticipantGetReferenceCount(&r),
                  static_cast<int32_t>(before.size() + 1));
        RuxVector_RuxRemoteSource added, removed, updated;
        RuxVector_RuxRemoteSourceConstructDefault(&added, RuxAllocatorGetDefault());
        RuxVector_RuxRemoteSourceConstructDefault(&removed, RuxAllocatorGetDefault());
        RuxVector_RuxRemoteSourceConstructDefault(&updated, RuxAllocatorGetDefault());
        // Moves a second failure through the update, cycling through positions 1 to 12: k = 11
        // gives 12 and k = 12 starts again at 1.
        allocator.failOnce(k % 12 + 1);
        RuxRemoteParticipantUpdateRemoteSources(&r, &next, &added, &removed, &updated);
        // Puts the next failure out of reach, so that the checks and the clean-up below run
        // without one.
        allocator.failOnce(1 << 30);
        const auto after = listed(&r);
        const auto in = [](const std::vector<RuxRemoteSourceImpl*>& v, RuxRemoteSourceImpl* x)
        { return std::find(v.begin(), v.end(), x) != v.end(); };
        // What is reported added or updated is listed; what is reported removed is not; the list
        // holds nothing else.
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&added); ++i)
            EXPECT_TRUE(in(after, RuxVector_RuxRemoteSourceAt(&added, i)->impl));
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&updated); ++i)
        {
            EXPECT_TRUE(in(after, RuxVector_RuxRemoteSourceAt(&updated, i)->impl));
            EXPECT_TRUE(in(before, RuxVector_RuxRemoteSourceAt(&updated, i)->impl));
        }
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&removed); ++i)
            EXPECT_FALSE(in(after, RuxVector_RuxRemoteSourceAt(&removed, i)->impl));
        // Together with the membership checks above this rules out a listed source that was
        // reported neither as added nor as updated.
        EXPECT_LE(after.size(),
                  RuxVector_RuxRemoteSourceSize(&added) + RuxVector_RuxRemoteSourceSize(&updated));
        RuxVector_RuxRemoteSourceDestruct(&added);
        RuxVector_RuxRemoteSourceDestruct(&removed);
        RuxVector_RuxRemoteSourceDestruct(&updated);
        // Taking the remaining sources and destructing them gives up their references to the
        // participant. The count of 1 afterwards shows that no failure path has leaked one.
        RuxVector_RuxRemoteSource rest;
        RuxVector_RuxRemoteSourceConstructDefault(&rest, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxRemoteParticipantTakeRemoteSources(&r, &rest));
        RuxVector_RuxRemoteSourceDestruct(&rest);
        EXPECT_EQ(RuxRemoteParticipantGetReferenceCount(&r), 1);
        RuxRemoteParticipantDestruct(&r);
    }
    RuxVector_RuxSourceDestruct(&next);
    RuxVector_RuxSourceDestruct(&initial);
    RuxUriDestruct(&bob);
}
}  // namespace
