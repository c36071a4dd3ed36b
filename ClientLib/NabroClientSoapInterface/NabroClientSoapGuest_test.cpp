// The guest's road from a room link: whole roads against the portal stand-in with the recording
// core, its ROOM_LINK stages and failure reports, time-outs from the scripted plug-in stack, and
// the endpoint details with their retries on the test clock.
#include "NabroClientSoapGuest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NabroClientSoapSignIn.h"
#include "PortalStandin.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "SignInRoadTesting.h"

using namespace roadtest;

namespace
{
constexpr char kGuest[] = "NabroPortalGuestService";

// The location tag here differs from the one Road puts into the request, so a test can tell which
// of the two reached the core. The nmaddress is in the identity@host:port form that the signed-in
// record takes apart.
std::string GuestAnswer()
{
    return Member("LogInAsGuestResponse",
                  "<ns:guestID>17</ns:guestID><ns:isLocked>false</ns:isLocked>"
                  "<ns:hasPin>false</ns:hasPin>"
                  "<ns:nmaddress>nm02@10.0.0.8:17993</ns:nmaddress>"
                  "<ns:loctag>loc-answer</ns:loctag><ns:un>Guest 17</ns:un>"
                  "<ns:pak>guest-pak</ns:pak><ns:portal>portal.example</ns:portal>"
                  "<ns:portalVersion>4.2.0</ns:portalVersion>");
}

// The text is a parameter because the join accepts the exact "OK" only; the Failures test passes
// "ok" to get a refusal in a well-formed answer.
std::string OkMember(const char* name, const char* ok)
{
    return Member(name, std::string("<ns:OK>") + ok + "</ns:OK>");
}

// Adds up the counts of the log levels one by one, so a zero shows that the text was logged at
// none of them.
size_t CountAnyLevel(const LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        n += log.CountContaining(level, text);
    return n;
}

struct RoomLink
{
    uint32_t stage;
    uint32_t result;
};

class NabroClientSoapGuestRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        // These are ASSERTs because a fatal failure in SetUp keeps the test body from running
        // against a missing fixture.
        ASSERT_TRUE(UseScriptedStack());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
        Fresh();
    }
    void Fresh()
    {
        core_ = std::make_unique<RecordingSoapCore>();
        core_->Fields().caFile = kPki + "/ca.pem";
        // Starts with an endpoint that is not registered, so a road that gets as far as the wait
        // really has to wait.
        core_->Fields().endpointStatus = 0;
        core_->Install();
    }
    std::string HostPort(const char* listener) const
    {
        return "127.0.0.1:" + std::to_string(standin_.Port(listener));
    }
    // The path the road ends up asking: it adds "services/" to the address it was given, and the
    // guest service's name follows.
    std::string Path(const std::string& sub) const { return prefix_ + sub + "/services/" + kGuest; }
    // The guest service of prefix + sub answering a whole road.
    void Portal(const std::string& sub)
    {
        // An ASSERT that fails in this helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(standin_.Portal(prefix_ + sub, ""));
        const std::string path = Path(sub);
        // The default answers let each exchange succeed. A test that wants a failure scripts one
        // action again after calling this, which leaves the other steps working up to that point.
        ASSERT_TRUE(standin_.Script(path, "GetPortalVersionRequest", {Version("4.2.0")}));
        ASSERT_TRUE(standin_.Script(path, "logInGuest", {Ok(GuestAnswer())}));
        ASSERT_TRUE(standin_.Script(path, "linkEndpointGuest",
                                    {Ok(OkMember("LinkEndpointToGuestResponse", "OK"))}));
        ASSERT_TRUE(standin_.Script(path, "joinConferenceGuest",
                                    {Ok(OkMember("GuestJoinConferenceResponse", "OK"))}));
    }
    // Runs the road on a thread; the guest always waits once: the test registers and activates
    // the endpoint unless told otherwise.
    uint32_t Road(const std::string& address, bool activate = true, int32_t guestProxyState = 2,
                  const NabroClientPrivateWebProxyInfo* proxy = nullptr)
    {
        // The road reads the proxy's address through the pointer when the state is 1, so a caller
        // without a proxy gets an empty structure and not a null pointer.
        NabroClientPrivateWebProxyInfo none{};
        if (!proxy)
            proxy = &none;
        AppNcsoapContext context;
        AppNcsoapContextConstruct(&context, RuxAllocatorGetDefault(), address.c_str(), kGuest, "",
                                  "", proxy->address, proxy->port, "", "", 1);
        AppNcsoapContextSetCaFile(&context, (kPki + "/ca.pem").c_str());
        // The record is a member of the fixture so that a test can still read it after the road,
        // for instance to see the address a redirect left in it.
        std::memset(&record_, 0, sizeof record_);
        record_.head.requestCode = 57;
        record_.head.httpStatus = 200;
        // An arbitrary id that the reply of a refused join must carry back.
        record_.head.requestId = 4242;
        std::snprintf(record_.portalAddress, sizeof record_.portalAddress, "%s", address.c_str());
        std::strcpy(record_.roomKey, "room-key");
        std::strcpy(record_.guestName, "Visitor");
        std::strcpy(record_.PIN, "1234");
        std::strcpy(record_.referenceNumber, "ref-9");
        std::strcpy(record_.requestLocationTag, "loc-request");
        // Starts at a value other than 0, so a road that never stored its result does not pass for
        // a success.
        uint32_t result = 1;
        // The lambda holds references to locals of this function, so the thread must be joined
        // before they go out of scope.
        RoadThread worker(*core_,
                          [&]
                          {
                              result = NabroClientPrivateSoapRunGuestLinkRoad(
                                  core_->Core(), &context, &record_, proxy, guestProxyState);
                          });
        if (activate)
        {
            // The order matters: waiting until the road sleeps makes sure the wake finds it there,
            // and the status must change before the wake, or the road would look and find nothing
            // new.
            EXPECT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 1, 20000)) << Dump(*core_);
            // Goes from 0 straight to 2, so the road finds the endpoint registered and active at
            // once and needs a single sleep.
            core_->Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 2; });
            core_->WakeLinkingSleeper();
        }
        worker.Join();
        return result;
    }
    std::vector<RoomLink> RoomLinks()
    {
        std::vector<RoomLink> out;
        for (const auto& call : OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_ROOM_LINK))
        {
            const auto e = As<NabroClientOutEventRoomLink>(call);
            out.push_back({e.stage, e.result});
        }
        return out;
    }
    // The checks shared by the failures that pass through EndSignIn. A refused join skips that
    // step and must not be checked with this.
    void ExpectSignedOut(uint32_t status)
    {
        const auto linked = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED);
        // An ASSERT, since the next line reads the first element.
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_EQ(As<NabroClientOutEventLinked>(linked[0]).status, status);
        const auto out = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT);
        ASSERT_EQ(out.size(), 1u);
        const auto signedOut = As<NabroClientOutEventSignedOut>(out[0]);
        EXPECT_EQ(signedOut.status, status);
        EXPECT_EQ(signedOut.guest, 1u);
        // STOP_EMCP first and again at the failure.
        EXPECT_EQ(core_->CallCount("PostInEvent"), 2u);
        // One call with 0 shows that the failure branch ran once and dropped the stored features.
        const auto stored = core_->Calls("SetGuestPortalFeaturesStored");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].number, 0u);
        // 1 is the idle state that EndRoomLink sets last.
        EXPECT_EQ(core_->Snapshot().signInState, 1u);
    }
    std::vector<StandinRequest> Actions(const std::string& path, const std::string& action)
    {
        std::vector<StandinRequest> out;
        // The value of the SOAPAction header is sent in quotation marks, so the comparison adds
        // them.
        for (auto& r : standin_.Requests(path))
            if (r.Header("SOAPAction") == "\"" + action + "\"")
                out.push_back(r);
        return out;
    }

    PortalStandin standin_{kStandinDir};
    std::unique_ptr<RecordingSoapCore> core_;
    std::string prefix_;
    AppNcsoapGuestLogInRecord record_{};
};
}  // namespace

TEST_F(NabroClientSoapGuestRoad, Joins)
{
    // The endpoint details message checked below is logged at info level, so the capture must
    // reach that far down.
    LogCapture log("info");
    Portal("");
    EXPECT_EQ(Road("https://" + HostPort("https") + prefix_), 0u);
    const auto reports = Reports(*core_);
    // Compared as a whole, so a missing, extra or swapped report fails the test. The signed-in
    // record goes to the core before the wait, between the first room link report and the second.
    const std::vector<std::string> expected = {
        "201111", "2300", "2305", "SignedInNabroClientThread", "2305", "2305", "2302", "2303"};
    EXPECT_EQ(reports, expected);
    const auto login =
        As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0]);
    EXPECT_EQ(login.result, 0u);
    EXPECT_STREQ(login.userName, "Visitor");
    const auto stages = RoomLinks();
    ASSERT_EQ(stages.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        // Signed in, linked and joined, in this order. The version step sends no ROOM_LINK event
        // when it succeeds.
        EXPECT_EQ(stages[i].stage, (std::vector<uint32_t>{2, 3, 6})[i]);
        EXPECT_EQ(stages[i].result, 0u);
    }
    const auto signedIn =
        As<NabroClientSignedInRecord>(core_->Calls("SendEventSignedInNabroClientThread")[0]);
    // The answer said "loc-answer"; the request's own tag has priority.
    EXPECT_STREQ(signedIn.locationTag, "loc-request");
    EXPECT_STREQ(signedIn.nmIdentity, "nm02");
    EXPECT_STREQ(signedIn.nmHost, "10.0.0.8");
    EXPECT_STREQ(signedIn.pak, "guest-pak");
    EXPECT_STREQ(signedIn.userName, "Guest 17");
    EXPECT_EQ(signedIn.guestLogin, 1);
    EXPECT_EQ(signedIn.guestID, 17u);
    // A guest sets neither the user's pak2 flag nor anything of the user's.
    EXPECT_EQ(core_->CallCount("SetPak2Used"), 0u);
    // The list opens with the version state and closes with idle. It is compared exactly, so a
    // state set twice or out of order would show.
    EXPECT_EQ(States(*core_), (std::vector<uint32_t>{2, 5, 6, 8, 9, 7, 1}));
    // The portal's features lack endpoint details: the road goes on to the join.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Endpoint details feature is not supported in this portal"),
              1u);
    // The PIN goes out with the join and must have been copied from the request's record.
    const auto joins = Actions(Path(""), "joinConferenceGuest");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_NE(joins[0].body.find("1234"), std::string::npos);
    EXPECT_TRUE(Actions(Path(""), "SetEndpointDetails").empty());
    // Only the failing ends of the road reset the stored features, so a successful join must not
    // touch them.
    EXPECT_EQ(core_->CallCount("SetGuestPortalFeaturesStored"), 0u);
}

// The manager registered the guest between the hand-over of its sign-in and its wait, so the
// registration's wake found nobody waiting: the road goes straight on to the wait for the bind,
// its only sleep.
TEST_F(NabroClientSoapGuestRoad, ARegistrationBeforeItsWaitIsNotWaitedFor)
{
    Portal("");
    // The hook acts after the signed-in record is recorded, which is after Link has read the old
    // status 0 and before Wait starts. The change from 0 to 1 is then what tells the wait that the
    // registration has already happened.
    core_->afterRecord = [this](const RecordingSoapCoreCall& call)
    {
        if (call.slot == "SendEventSignedInNabroClientThread")
            core_->Update([](RecordingSoapCoreFields& f) { f.endpointStatus = 1; });
    };
    EXPECT_EQ(Road("https://" + HostPort("https") + prefix_), 0u);
    // Compared with the Joins test there is one more state, 10, because the endpoint is found
    // registered but not yet active and the road has to wait for the second step.
    EXPECT_EQ(States(*core_), (std::vector<uint32_t>{2, 5, 6, 8, 9, 7, 10, 1}));
    const auto sleeps = core_->Calls("SleepOnLinkingSleeper");
    // A second sleep would mean that the road had waited for the registration after all.
    ASSERT_EQ(sleeps.size(), 1u) << Dump(*core_);
    EXPECT_EQ(sleeps[0].number, 90u);  // the bind's time-out without a configuration
    const auto linked = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(As<NabroClientOutEventLinked>(linked[0]).status, 0u);
}

// Portal-version tries: a secure redirect, a portal without the operation, time-outs over http
// and https, through the guest's proxy, and a failure that ends the road at stage 1.
TEST_F(NabroClientSoapGuestRoad, VersionTries)
{
    const std::string http = HostPort("http");
    // The road moves to https by changing the scheme alone and keeps the port, which here belongs
    // to the plain listener. The rewrite sends such addresses to the listener that does speak TLS.
    Rewrite("https://" + http, "https://" + HostPort("https"));
    {
        SCOPED_TRACE("secure 302");
        Portal("/r");
        // The first request gets the redirect and the second the version, so both tries of the
        // loop are used.
        ASSERT_TRUE(standin_.Script(
            Path("/r"), "GetPortalVersionRequest",
            {StandinAnswer().Status(302).Header("Location", "https://" + http + Path("/r")),
             Version("4.2.0")}));
        EXPECT_EQ(Road("http://" + http + prefix_ + "/r"), 0u);
        // The redirect named the whole service path, but the record keeps the address only as far
        // as "services/", the form the context is set from.
        EXPECT_STREQ(record_.portalAddress, ("https://" + http + prefix_ + "/r/services/").c_str());
        // The sign-in must follow the redirect too, not just the second version request.
        EXPECT_EQ(Actions(Path("/r"), "logInGuest")[0].listener, "https");
    }
    {
        SCOPED_TRACE("500: the features ask the version first");
        Fresh();
        LogCapture log("info");
        Portal("/v");
        ASSERT_TRUE(standin_.Script(
            Path("/v"), "GetPortalVersionRequest",
            {StandinAnswer().Status(500).Body(PortalFault("Operation not found", "")),
             Version("4.2.0")}));
        EXPECT_EQ(Road("https://" + HostPort("https") + prefix_ + "/v"), 0u);
        // One request comes from the road and gets the 500, which leaves the version empty; the
        // other is made while the features are read, because they need a version.
        EXPECT_EQ(Actions(Path("/v"), "GetPortalVersionRequest").size(), 2u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "We still don't have portal version"), 1u);
        EXPECT_EQ(RoomLinks().size(), 3u);
    }
    {
        SCOPED_TRACE("28 over http and https");
        Fresh();
        LogCapture log("info");
        Portal("/t");
        // Both schemes must time out: http for the first try and https for the address the road
        // changes to.
        TimeOut("http://" + http + Path("/t"));
        TimeOut("https://" + http + Path("/t"));
        // The road ends before its wait, so nobody is to be activated; Road would otherwise wait
        // for a sleep that never comes.
        EXPECT_NE(Road("http://" + http + prefix_ + "/t", false), 0u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Got TIMED_OUT error after 1 attempt"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Got TIMED_OUT error after 2 attempt"), 1u);
        // The guest sign-in is still attempted (and times out too).
        const auto login =
            As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0]);
        // The sign-in's own result. The version's second time-out did not end the road.
        EXPECT_EQ(login.result, 28u);
        // The version over http, the version again over https, and then the sign-in, which stays
        // on the changed address.
        const std::vector<std::string> tries = {"http://" + http + Path("/t"),
                                                "https://" + http + Path("/t"),
                                                "https://" + http + Path("/t")};
        std::vector<std::string> urls;
        for (const auto& url : Urls())
            if (url.find(Path("/t")) != std::string::npos)
                urls.push_back(url);
        EXPECT_EQ(urls, tries);
        ExpectSignedOut(28);
        const auto stages = RoomLinks();
        ASSERT_EQ(stages.size(), 1u);
        // Stage 2 and not 1, since the sign-in was the last exchange to set the stage.
        EXPECT_EQ(stages[0].stage, 2u);
        EXPECT_EQ(stages[0].result, 28u);
    }
    {
        SCOPED_TRACE("28 through the guest's proxy");
        Fresh();
        LogCapture log("info");
        Portal("/p");
        TimeOut("http://" + http + Path("/p"));
        NabroClientPrivateWebProxyInfo proxy{};
        std::snprintf(proxy.address, sizeof proxy.address, "proxy.test");
        std::snprintf(proxy.port, sizeof proxy.port, "3128");
        // State 1 makes the road treat the time-out as the proxy's and leave the scheme alone.
        EXPECT_NE(Road("http://" + http + prefix_ + "/p", false, 1, &proxy), 0u);
        std::vector<std::string> urls;
        for (const auto& url : Urls())
            if (url.find(Path("/p")) != std::string::npos)
                urls.push_back(url);
        // The second try drops the proxy instead of moving to https.
        EXPECT_EQ(urls, std::vector<std::string>(3, "http://" + http + Path("/p")));
        // The event still names the proxy although the second try dropped it, because the guest's
        // proxy state itself does not change.
        EXPECT_STREQ(
            As<NabroClientOutEventLogIn>(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN)[0])
                .portalAddress,
            "proxy.test");
    }
    {
        SCOPED_TRACE("403 ends at stage 1");
        Fresh();
        Portal("/f");
        ASSERT_TRUE(
            standin_.Script(Path("/f"), "GetPortalVersionRequest", {StandinAnswer().Status(403)}));
        // Of the plain HTTP errors only 500 is read as a portal without the operation; a 403 stops
        // the road at once.
        EXPECT_EQ(Road("https://" + HostPort("https") + prefix_ + "/f", false), 403u);
        ExpectSignedOut(403);
        const auto stages = RoomLinks();
        ASSERT_EQ(stages.size(), 1u);
        EXPECT_EQ(stages[0].stage, 1u);
        EXPECT_EQ(stages[0].result, 403u);
        // The sign-in step sends this event, so none at all shows that the step never began.
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN).size(), 0u);
        EXPECT_TRUE(Actions(Path("/f"), "logInGuest").empty());
    }
}

// A 407 to the version ends the road at stage 1. Through the guest's proxy (tinyproxy, which wants
// credentials the guest's proxy information lacks) the report names the proxy's host; a portal
// that answers 407 itself is named by its address.
TEST_F(NabroClientSoapGuestRoad, ProxyAuthenticationOnTheVersion)
{
    const auto ports = PortalReadPorts(kProxiesDir + "/ports");
    // Checked first because at() below throws when the key is missing.
    ASSERT_TRUE(ports.count("tinyproxy")) << "the web-proxy fixture did not run";
    NabroClientPrivateWebProxyInfo tinyproxy{};
    std::snprintf(tinyproxy.address, sizeof tinyproxy.address, "127.0.0.1");
    std::snprintf(tinyproxy.port, sizeof tinyproxy.port, "%d", ports.at("tinyproxy"));
    const std::string http = "http://" + HostPort("http") + prefix_;
    struct Row
    {
        const char* name;
        std::string sub;
        int32_t guestProxyState;
        const NabroClientPrivateWebProxyInfo* proxy;
        bool portalAsks;
        std::string text;
        bool portalReached;
    } rows[] = {
        {"through the guest's proxy", "/x0", 1, &tinyproxy, false, "127.0.0.1", false},
        {"the portal itself", "/x1", 2, nullptr, true, http + "/x1/services/", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Fresh();
        Portal(row.sub);
        if (row.portalAsks)
        {
            ASSERT_TRUE(standin_.Script(
                Path(row.sub), "GetPortalVersionRequest",
                {StandinAnswer().Status(407).Header("Proxy-Authenticate", "Basic realm=\"p\"")}));
        }
        // No activation, because a 407 is neither a redirect nor a time-out and ends the road in
        // its first try.
        EXPECT_EQ(Road(http + row.sub, false, row.guestProxyState, row.proxy), 407u);
        ExpectSignedOut(407);
        const auto links = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_ROOM_LINK);
        ASSERT_EQ(links.size(), 1u);
        const auto link = As<NabroClientOutEventRoomLink>(links[0]);
        EXPECT_EQ(link.stage, 1u);
        EXPECT_EQ(link.result, 407u);
        // Through the proxy the report has the bare host without its port; from the portal it has
        // the full address including the "services/" the road added.
        EXPECT_EQ(std::string(link.text), row.text);
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN).size(), 0u);
        // One try of the road (the HTTP layer may repeat the exchange within it).
        size_t tries = 0;
        for (const auto& url : Urls()) tries += url.find(Path(row.sub)) != std::string::npos;
        EXPECT_EQ(tries, 1u);
        EXPECT_EQ(Actions(Path(row.sub), "GetPortalVersionRequest").empty(), !row.portalReached);
        EXPECT_TRUE(Actions(Path(row.sub), "logInGuest").empty());
    }
}

// Failures after the version: the refused sign-in, the link, the wait, a cancel and the join.
TEST_F(NabroClientSoapGuestRoad, Failures)
{
    const std::string https = "https://" + HostPort("https") + prefix_;
    {
        SCOPED_TRACE("sign-in refused");
        LogCapture log("warning");
        Portal("/s");
        ASSERT_TRUE(
            standin_.Script(Path("/s"), "logInGuest",
                            {StandinAnswer().Status(500).Body(PortalFault("Room is full", ""))}));
        // The road returns the raw 500, while the ROOM_LINK report checked below carries the code
        // mapped from the fault.
        EXPECT_EQ(Road(https + "/s", false), 500u);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Guest login failed with error = 500"), 1u);
        // The sign-in event is sent for a refusal as well, before the road looks at the result.
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LOGIN).size(), 1u);
        ExpectSignedOut(500);
        const auto stages = RoomLinks();
        ASSERT_EQ(stages.size(), 1u);
        EXPECT_EQ(stages[0].stage, 2u);
        EXPECT_EQ(stages[0].result, 1021u);  // the fault's result
    }
    {
        SCOPED_TRACE("link fails");
        Fresh();
        Portal("/l");
        ASSERT_TRUE(standin_.Script(Path("/l"), "linkEndpointGuest",
                                    {StandinAnswer().Status(500).Body(PortalFault("oops", ""))}));
        EXPECT_NE(Road(https + "/l", false), 0u);
        const auto stages = RoomLinks();
        // The first event is the successful sign-in, the second the failed link.
        ASSERT_EQ(stages.size(), 2u);
        EXPECT_EQ(stages[1].stage, 3u);
        // The link does not update the mapped code, so the event has the sign-in's 0 and only its
        // stage tells what failed.
        EXPECT_EQ(stages[1].result, 0u);
        // The core must not be given a sign-in whose link the portal refused.
        EXPECT_EQ(core_->CallCount("SendEventSignedInNabroClientThread"), 0u);
        const auto linked = OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED);
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_NE(As<NabroClientOutEventLinked>(linked[0]).status, 0u);
    }
    {
        SCOPED_TRACE("the endpoint never registers");
        // With the test clock the time-out passes without real waiting.
        RuxTestClock clock;
        Fresh();
        Portal("/w");
        uint32_t result = 1;
        // Started by hand and not through Road, since the test has to move the clock between the
        // start and the join.
        RoadThread worker(*core_,
                          [&]
                          {
                              AppNcsoapContext context;
                              AppNcsoapContextConstruct(&context, RuxAllocatorGetDefault(),
                                                        (https + "/w").c_str(), kGuest, "", "",
                                                        nullptr, nullptr, nullptr, nullptr, 1);
                              AppNcsoapContextSetCaFile(&context, (kPki + "/ca.pem").c_str());
                              std::memset(&record_, 0, sizeof record_);
                              std::snprintf(record_.portalAddress, sizeof record_.portalAddress,
                                            "%s", (https + "/w").c_str());
                              NabroClientPrivateWebProxyInfo none{};
                              result = NabroClientPrivateSoapRunGuestLinkRoad(
                                  core_->Core(), &context, &record_, &none, 2);
                          });
        ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 1, 20000));
        // A wake that brings nothing would not end the wait: its time runs out.
        ASSERT_TRUE(clock.WaitForIdle(1));
        // Moved only after the road is seen sleeping on the clock; time that passed earlier would
        // not count towards its wait.
        clock.AdvanceSeconds(60);
        worker.Join();
        // The exchanges all succeeded with 0, so the code comes from EndSignIn, which found no
        // link.
        EXPECT_EQ(result, 2002u);
        ExpectSignedOut(2002);
        const auto stages = RoomLinks();
        ASSERT_EQ(stages.size(), 2u);
        EXPECT_EQ(stages[1].stage, 3u);
        // Still 0, as the time-out is known only to the linked flag and to the status of the other
        // two events.
        EXPECT_EQ(stages[1].result, 0u);
    }
    {
        SCOPED_TRACE("cancel during the wait");
        Fresh();
        LogCapture log("warning");
        Portal("/c");
        uint32_t result = 1;
        RoadThread worker(*core_,
                          [&]
                          {
                              AppNcsoapContext context;
                              AppNcsoapContextConstruct(&context, RuxAllocatorGetDefault(),
                                                        (https + "/c").c_str(), kGuest, "", "",
                                                        nullptr, nullptr, nullptr, nullptr, 1);
                              AppNcsoapContextSetCaFile(&context, (kPki + "/ca.pem").c_str());
                              std::memset(&record_, 0, sizeof record_);
                              std::snprintf(record_.portalAddress, sizeof record_.portalAddress,
                                            "%s", (https + "/c").c_str());
                              NabroClientPrivateWebProxyInfo none{};
                              result = NabroClientPrivateSoapRunGuestLinkRoad(
                                  core_->Core(), &context, &record_, &none, 2);
                          });
        ASSERT_TRUE(core_->WaitForCall("SleepOnLinkingSleeper", 1, 20000));
        // A cancel is nothing more than this state in the core. The wake makes the sleeping road
        // look at it.
        core_->Update([](RecordingSoapCoreFields& f) { f.signInState = 0; });
        core_->WakeLinkingSleeper();
        worker.Join();
        // The link had succeeded, so result was 0 and the cancel's own status takes its place.
        EXPECT_EQ(result, 2003u);
        ExpectSignedOut(2003);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Guest login faileddue to user cancel"), 1u);
        const auto stages = RoomLinks();
        ASSERT_EQ(stages.size(), 2u);
        // The cancel has its own stage, whatever step the road had reached, and always reports 0.
        EXPECT_EQ(stages[1].stage, 5u);
        EXPECT_EQ(stages[1].result, 0u);
        // The core had already received the signed-in record, so it must be told of the sign-out
        // as well.
        EXPECT_EQ(core_->CallCount("SendEventSignedOutNabroClientThread"), 1u);
    }
    // result and status are expected in the head of the reply. A resultCode of -1 means that the
    // exact code is not compared, only that the fault supplied one.
    struct Join
    {
        const char* name;
        StandinAnswer answer;
        uint32_t result;
        uint32_t status;
        int32_t resultCode;
    } joins[] = {
        {"OK text ok", Ok(OkMember("GuestJoinConferenceResponse", "ok")), 0, 200, 0},
        {"500", StandinAnswer().Status(500).Body(PortalFault("Wrong PIN", "WrongPinFault")), 500,
         500, -1},
    };
    int index = 0;
    for (const Join& row : joins)
    {
        SCOPED_TRACE(row.name);
        Fresh();
        LogCapture log("error");
        const std::string sub = "/j" + std::to_string(index++);
        Portal(sub);
        ASSERT_TRUE(standin_.Script(Path(sub), "joinConferenceGuest", {row.answer}));
        // The first row returns 0 although the join was refused: the refusal is told through the
        // reply and the ROOM_LINK event. The endpoint is activated because the join comes after
        // the wait.
        EXPECT_EQ(Road(https + sub), row.result);
        EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR,
                                      "NCSOAP_GUEST_LINK: AppNcsoapJoinConferenceGuest returned "
                                      "non-OK- error = "),
                  1u);
        // Neither event may appear, since a guest whose join is refused is not signed out.
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_LINKED).size(), 0u);
        EXPECT_EQ(OutEvents(*core_, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT).size(), 0u);
        const auto replies = core_->Calls("SendOutEvent");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].number, 200900u);
        ASSERT_EQ(replies[0].payload.size(), 5636u);
        uint32_t head[4];
        std::memcpy(head, replies[0].payload.data(), sizeof head);
        // The head holds the request code, the raw result, the HTTP status and the request's id, 4
        // bytes each.
        EXPECT_EQ(head[0], 57u);
        EXPECT_EQ(head[1], row.result);
        EXPECT_EQ(head[2], row.status);
        EXPECT_EQ(head[3], 4242u);
        int32_t tail[2];
        // 5636 bytes less the two 4-byte values at the end gives the offset 5628.
        std::memcpy(tail, replies[0].payload.data() + 5628, sizeof tail);
        if (row.resultCode >= 0)
        {
            EXPECT_EQ(tail[0], row.resultCode);
        }
        else
        {
            EXPECT_GT(tail[0], 1001);  // the fault's own result
            EXPECT_NE(tail[1], 0);     // and its kind
        }
        // From the end of the head to the start of the tail nothing may be set, so no other data
        // leaks into the reply.
        for (size_t i = 16; i < 5628; ++i) ASSERT_EQ(replies[0].payload[i], 0) << i;
        const auto stages = RoomLinks();
        ASSERT_EQ(stages.size(), 3u);
        EXPECT_EQ(stages[2].stage, 6u);
        // The same code in both rows, although one had result 0 and the other 500.
        EXPECT_EQ(stages[2].result, 1020u);
        EXPECT_EQ(core_->Snapshot().signInState, 1u);
    }
}

// The endpoint details: 1019 while the endpoint is active is tried again a second apart, at most
// five times, with a token that changed meanwhile (never logged).
TEST_F(NabroClientSoapGuestRoad, EndpointDetailsRetries)
{
    RuxTestClock clock;
    Fresh();
    // Captures down to the lowest level, or the search for the tokens at the end would prove
    // little.
    LogCapture log("all");
    // The retries go on only while the core reports 2.
    core_->Fields().endpointStatus = 2;
    // The same name as in the context. With another name the stored token would not be taken over.
    core_->Fields().userName = "alice";
    core_->Fields().authToken = "tok-new-77";
    const std::string sub = "/d";
    // The user's service, because on the guest service the token is never compared or replaced.
    const std::string path = prefix_ + sub + "/services/NabroPortalUserService";
    const StandinAnswer notBound = StandinAnswer().Status(500).Body(
        PortalFault("Endpoint not bound to the user requesting the operation", ""));
    // Two refusals and then a success, so three requests and two pauses are expected.
    ASSERT_TRUE(
        standin_.Script(path, "SetEndpointDetails",
                        {notBound, notBound, Ok(OkMember("SetEndpointDetailsResponse", "OK"))}));
    AppNcsoapContext context;
    StandinContext(&context, "http://" + HostPort("http") + prefix_ + sub + "/services/",
                   "NabroPortalUserService", "alice", "tok-old-11");
    // Without this flag the call returns 2004 before it sends anything.
    AppNcsoapContextSetEndpointDetailsSupported(&context, 1);
    uint32_t result = 1;
    RoadThread worker(*core_,
                      [&] { result = NabroClientSetEndpointDetails(core_->Core(), &context, 0); });
    // Waiting for the n-th pause to be recorded and for the clock to have a sleeper keeps the step
    // of 1000 from passing before the pause begins.
    for (size_t n = 1; n <= 2; ++n)
    {
        ASSERT_TRUE(core_->WaitForCall("Pause", n, 20000));
        ASSERT_TRUE(clock.WaitForIdle(1));
        clock.AdvanceMilliseconds(1000);
    }
    worker.Join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(core_->Calls("Pause")[0].number, 1000u);
    const auto requests = Actions(path, "SetEndpointDetails");
    ASSERT_EQ(requests.size(), 3u);
    // The first request still uses the context's old token; the stored one is looked up after the
    // first pause, so the second request already has it.
    EXPECT_EQ(requests[0].Header("Authorization"),
              "Basic " + PortalBase64Encode("alice:tok-old-11"));
    EXPECT_EQ(requests[1].Header("Authorization"),
              "Basic " + PortalBase64Encode("alice:tok-new-77"));
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Response received for SetEndPointDetailsRequest Request after 1 retry"),
              1u);
    EXPECT_EQ(CountAnyLevel(log, "tok-new-77"), 0u);
    EXPECT_EQ(CountAnyLevel(log, "tok-old-11"), 0u);

    // Five tries at most, then the last result.
    Fresh();
    core_->Fields().endpointStatus = 2;
    // A single scripted answer serves all the requests that follow, so the portal never gives in.
    ASSERT_TRUE(standin_.Script(path, "SetEndpointDetails", {notBound}));
    RoadThread again(*core_,
                     [&] { result = NabroClientSetEndpointDetails(core_->Core(), &context, 0); });
    for (size_t n = 1; n <= 5; ++n)
    {
        ASSERT_TRUE(core_->WaitForCall("Pause", n, 20000));
        ASSERT_TRUE(clock.WaitForIdle(1));
        clock.AdvanceMilliseconds(1000);
    }
    again.Join();
    // The first request and five retries have all been refused, and the last refusal is handed
    // back as it came.
    EXPECT_EQ(result, 500u);
    EXPECT_EQ(core_->CallCount("Pause"), 5u);

    AppNcsoapContextSetEndpointDetailsSupported(&context, 0);
    // Called directly on the test's own thread, as this way out neither pauses nor sends a
    // request.
    EXPECT_EQ(NabroClientSetEndpointDetails(core_->Core(), &context, 0), 2004u);
}
