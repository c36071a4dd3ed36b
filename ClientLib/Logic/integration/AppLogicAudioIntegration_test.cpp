// The microphone's master-volume floor against a real PulseAudio daemon: the selected source's
// level as pactl reports it is the oracle.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicDevices.h"
#include "AppLogicFramework.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAudioCapturer.h"
#include "RuxLogCapture.h"
#include "RuxTestPulseServer.h"
#include "RuxTestXServer.h"

namespace
{
// The percentage pactl prints for the source ("Volume: mono: 25559 /  39% / ...").
int AudioIntegrationSourcePercent(RuxTestPulseServer& pulse, const std::string& source)
{
    std::string output;
    if (pulse.Pactl("get-source-volume " + source, &output) != 0)
        return -1;
    const size_t percent = output.find('%');
    if (percent == std::string::npos)
        return -1;
    size_t start = output.rfind(' ', percent);
    return atoi(output.substr(start + 1, percent - start - 1).c_str());
}

class AppLogicAudioIntegrationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xServer_ = new RuxTestXServer();
        pulse_ = new RuxTestPulseServer(
            {"module-null-sink sink_name=audiospeaker", "module-null-source source_name=audiomic"});
        ASSERT_TRUE(pulse_->Start());
        ASSERT_EQ(pulse_->Pactl("set-default-source audiomic"), 0);
    }
    static void TearDownTestSuite()
    {
        delete pulse_;
        pulse_ = nullptr;
        delete xServer_;
        xServer_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(xServer_->Running());
        ASSERT_TRUE(RuxAppFrameworkInitialize());
    }
    void TearDown() override
    {
        if (core_ && core_->logic()->appFramework)
        {
            core_->logic()->appFramework->localParticipant = nullptr;
            DestroyRuxAppObj(core_->logic());
        }
        core_.reset();
        RuxAppFrameworkUninitialize();
    }
    // A core whose framework object has the system's microphone selected; the participant is a
    // token that only makes the microphone count as in a call.
    RuxAudioCapturer* Build(const std::string& configXml = "")
    {
        AppLogicTestCore::Options options;
        options.configXml = configXml;
        core_ = std::make_unique<AppLogicTestCore>(options);
        AppLogic* logic = core_->logic();
        logic->guiWindow = 0;
        logic->videoRect = {30, 40, 350, 220};
        if (!CreateRuxAppObj(logic))
            return nullptr;
        SelectMic(logic, 0);
        logic->appFramework->localParticipant = reinterpret_cast<RuxLocalParticipant*>(&token_);
        return RuxAppCapturerGetMicrophone(logic->appFramework->appCapturer);
    }
    static RuxTestXServer* xServer_;
    static RuxTestPulseServer* pulse_;
    std::unique_ptr<AppLogicTestCore> core_;
    uint64_t token_ = 0;
};

RuxTestXServer* AppLogicAudioIntegrationTest::xServer_ = nullptr;
RuxTestPulseServer* AppLogicAudioIntegrationTest::pulse_ = nullptr;

TEST_F(AppLogicAudioIntegrationTest, MasterVolumeFloorOnARealSource)
{
    struct Row
    {
        int before;
        bool raised;
    } rows[] = {{39, true}, {40, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.before);
        ASSERT_EQ(pulse_->Pactl("set-source-volume audiomic " + std::to_string(row.before) + "%"),
                  0);
        ASSERT_EQ(AudioIntegrationSourcePercent(*pulse_, "audiomic"), row.before);
        RuxAudioCapturer* microphone = Build();
        ASSERT_NE(microphone, nullptr);
        AppLogic* logic = core_->logic();
        {
            LogCapture log;
            SaveMicMasterVolume(logic);
            EXPECT_EQ(logic->savedMicMasterVolume, static_cast<uint32_t>(row.before));
            LogicUpdateMicrophoneMasterVolume(logic, true);
            EXPECT_EQ(AudioIntegrationSourcePercent(*pulse_, "audiomic"),
                      row.raised ? 40 : row.before);
            EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "to minimum required value (40)"),
                      row.raised ? 2u : 0u);
            LogicRestoreMicMasterVolume(logic);
            EXPECT_EQ(AudioIntegrationSourcePercent(*pulse_, "audiomic"), row.before);
            EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Restored microphone master volume of "),
                      row.raised ? 1u : 0u);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(AppLogicAudioIntegrationTest, LowMasterVolumeIsReportedWhenTheClientMayNotChangeIt)
{
    for (int level : {9, 10})
    {
        SCOPED_TRACE(level);
        ASSERT_EQ(pulse_->Pactl("set-source-volume audiomic " + std::to_string(level) + "%"), 0);
        ASSERT_NE(Build("<settings><values version=\"2.0\"><value "
                        "name=\"DoNotChangeMicMasterVolumeV01\"><valueItem>true</valueItem>"
                        "</value></values></settings>"),
                  nullptr);
        AppLogic* logic = core_->logic();
        LogicUpdateMicrophoneMasterVolume(logic, true);
        CheckMicrophoneMasterVolume(logic);
        EXPECT_EQ(AudioIntegrationSourcePercent(*pulse_, "audiomic"), level);
        EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202110),
                  level <= 9 ? 1u : 0u);
        TearDown();
        SetUp();
    }
}
}  // namespace
