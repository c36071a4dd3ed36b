#pragma once
// Test support: a client core on the real framework in a real call with the conference stand-in
// (p and q sending H.264 test patterns and 1 kHz PCMU tones), its renderer's window on the tests'
// X server and its speaker a PulseAudio pipe sink that a drain reads at real time (the suite's own
// daemon; a second pipe stands for the "Ringtone Device"), signed in to the scripted manager when
// a test needs one. What the core answers and what the stand-ins say they sent or received are
// compared; the tests wait on the real clock.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppLogicTestConference.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestModules.h"
#include "AppNcapClient.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "RuxAppFramework.h"
#include "RuxCsConfClient.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxLogCapture.h"
#include "RuxPipeSinkDrain.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "SrtpPlugIn.h"

class AppLogicLiveCall : public ::testing::Test
{
protected:
    static constexpr int kJoinMs = 20000;

    // The name the device layer gives the ring pipe (a speaker without a product name).
    static constexpr const char* kRingDevice = "Unknown device (speaker)";

    // The call's speaker is the default sink, a pipe; the ring pipe another; the microphone a
    // null source.
    static void SetUpTestSuite()
    {
        pulse_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-sink sink_name=callpipe file=%T/callpipe format=s16le rate=32000 "
            "channels=1 sink_properties=device.form_factor=headphone",
            "module-pipe-sink sink_name=ringpipe file=%T/ringpipe format=s16le rate=32000 "
            "channels=1 sink_properties=device.form_factor=speaker",
            "module-null-source source_name=callmicrophone"});
        ASSERT_TRUE(pulse_->Start());
        ASSERT_EQ(pulse_->Pactl("set-default-sink callpipe"), 0);
        drain_ = std::make_unique<RuxPipeSinkDrain>(pulse_->Directory() + "/callpipe");
        ASSERT_TRUE(drain_->Opened());
        ringDrain_ = std::make_unique<RuxPipeSinkDrain>(pulse_->Directory() + "/ringpipe");
        ASSERT_TRUE(ringDrain_->Opened());
    }
    static void TearDownTestSuite()
    {
        ringDrain_.reset();
        drain_.reset();
        pulse_.reset();
    }
    // The stand-in's options of the suite.
    virtual AppLogicTestConference::Options ConferenceOptions() const { return {}; }
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        // What the client library initialises before it builds the core.
        ASSERT_TRUE(AppLogicTestInitializeModules());
        initialized_ = true;
        conference_ = std::make_unique<AppLogicTestConference>(ConferenceOptions());
        ASSERT_TRUE(conference_->Ready()) << conference_->Output();
        core_ = std::make_unique<AppLogicTestCore>();
        ASSERT_TRUE(core_->Start("live-call-endpoint"));
        // No host window: the renderer's "Conference" window stands alone.
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 320, 180};
    }
    void TearDown() override
    {
        if (core_)
        {
            core_->Stop();
            core_->Destruct();
        }
        core_.reset();
        manager_.reset();
        conference_.reset();
        if (!initialized_)
            return;
        AppLogicTestUninitializeModules();
    }
    AppLogic* logic() { return core_->logic(); }
    AppLogicOutEventRecorder& rec() { return core_->recorder(); }
    // A request as the desktop program's bridge thread makes it.
    uint32_t Request(uint32_t request, void* record, size_t size)
    {
        return AppLogicOnGuiRequest(request, record, size, logic());
    }

    // JOIN_SVCS to the stand-in's conference, up to CONFERENCE_ACTIVE.
    bool JoinAndWait()
    {
        const size_t actives = rec().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        NabroClientPrivateInEventJoinSvcs svcs{};
        strcpy(svcs.routerHost, "127.0.0.1");
        snprintf(svcs.routerPort, sizeof svcs.routerPort, "%u", conference_->Port());
        strcpy(svcs.conferenceId, "conf1");
        core_->PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
        return rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, actives + 1, kJoinMs);
    }
    bool LeaveAndWait()
    {
        const size_t cleared = rec().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
        return rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, cleared + 1, kJoinMs) &&
               RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }, 10000);
    }

    // ---- The scripted manager ----
    static std::string ManagerDocument(const std::string& messageId, const std::string& body)
    {
        return std::string(
                   "<RuxCsEmcpParser:EmcpMessage xmlns:RuxCsEmcpParser=\"https://"
                   "schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\"><Version>") +
               RuxCsEmcpGetVersionCStr() + "</Version><SenderId>nm-1</SenderId><MessageId>" +
               messageId + "</MessageId>" + body + "</RuxCsEmcpParser:EmcpMessage>";
    }
    static std::string ManagerAck(const std::string& content)
    {
        return ManagerDocument("{MessageId}", "<Acknowledgement>" + content + "</Acknowledgement>");
    }
    bool ManagerSend(const std::string& command)
    {
        return manager_->Send(
            manager_->Connections() - 1,
            ManagerDocument(std::to_string(nextCommand_++), "<Command>" + command + "</Command>"));
    }
    // A manager that acknowledges the endpoint's notifications, and the core signed in to it and
    // updating (after StartUpdates); the sign-in names the portal when one is given.
    void SignInToManager(const std::string& portalAddress = "")
    {
        manager_ = std::make_unique<RuxCsEmcpScriptedManager>();
        ASSERT_TRUE(manager_->Ready());
        ASSERT_TRUE(manager_->Answer("ConnCheck", ManagerAck("<ConnCheck/>")));
        ASSERT_TRUE(manager_->Answer(
            "Join", ManagerAck("<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
                               "<ParticipantId>P-77</ParticipantId></Join>")));
        for (const char* kind : {"Heartbeat", "EndpointChanged", "AppEvent", "Exit"})
            ASSERT_TRUE(manager_->Answer(kind, ManagerAck(std::string("<") + kind + "/>")));
        NabroClientSignedInRecord r{};
        strcpy(r.nmHost, "127.0.0.1");
        snprintf(r.nmPort, sizeof r.nmPort, "%u", manager_->Port());
        strcpy(r.userName, "alice");
        strcpy(r.pak, "pa55-word");
        snprintf(r.portalAddress, sizeof r.portalAddress, "%s", portalAddress.c_str());
        strcpy(r.portalVersion, "3.0.0");
        strcpy(r.nmIdentity, "nm-1");
        strcpy(r.locationTag, "tag-1");
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
        ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
        ASSERT_TRUE(manager_->WaitForConnections(1));
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                int state = -1;
                for (const AppLogicRecordedEvent& e : rec().Events())
                    if (e.number == NABRO_CLIENT_OUT_EVENT_SUBSCRIBING && e.payload.size() == 4)
                        state = e.payload[0];
                return state == MANAGER_STATE_REGISTERED;
            }));
        ASSERT_TRUE(ManagerSend("<StartUpdates/>"));
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                for (const std::string& doc : manager_->Received(manager_->Connections() - 1))
                    if (doc.find("<Response>") != std::string::npos &&
                        doc.find("StartUpdates") != std::string::npos)
                        return true;
                return false;
            }));
    }
    // The manager's JoinConf of the stand-in's conference.
    std::string JoinConf() const
    {
        return "<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Room</DisplayName>"
               "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:127.0.0.1:" +
               std::to_string(conference_->Port()) + ";transport=TCP</RouterAddress></JoinConf>";
    }

    static inline std::unique_ptr<RuxTestPulseServer> pulse_;
    static inline std::unique_ptr<RuxPipeSinkDrain> drain_;
    static inline std::unique_ptr<RuxPipeSinkDrain> ringDrain_;
    std::unique_ptr<RuxCsEmcpScriptedManager> manager_;
    uint32_t nextCommand_ = 700;
    bool initialized_ = false;
    std::unique_ptr<AppLogicTestConference> conference_;
    std::unique_ptr<AppLogicTestCore> core_;
};
