// A conference call for real: participant A on its own SCIP stack, the focus on another, both
// listening on 127.0.0.1 over UDP. The focus answers A's session with focus capabilities whose
// connections lead to a router stand-in, admits A's CMCP join, names p, q and r (with a video and
// an audio source each) and A itself in its roster and selects q and r; the stand-in sends H.264
// (libopenh264's coding) and PCMU (sox's mu-law coding) for the three under their source ids. A's
// decoded pictures must equal libopenh264's own decoding of what was sent, and its audio sox's
// mu-law round trip of the input; hiding a source releases its decoder before the focus hears of
// it. The focus also calls A into the conference, and calls a second participant with ICE, whose
// connectivity checks at the focus's own candidate show its role. The stacks, the participants and
// the stand-in are built once for the suite.

#include <gtest/gtest.h>

#ifdef RUX_CLIENT_NO_OPENH264
TEST(ScipConferenceTest, NeedsLibopenh264)
{
    FAIL() << "libopenh264-dev codes and decodes the router stand-in's video";
}
#else
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxClient.h"
#include "RuxClientConference.h"
#include "RuxClientConferenceRig.h"
#include "RuxClientFrameSinks.h"
#include "RuxClientRouterStandIn.h"
#include "RuxClientScipFocus.h"
#include "RuxG711PlugIn.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxLocalParticipant.h"
#include "RuxLocalParticipantTesting.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxRemoteParticipant.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTestClock.h"
#include "RuxTestUdpPeer.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

namespace
{
using Log = std::vector<std::string>;

constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kPictures = 30;     // per participant, 25 a second
constexpr uint32_t kAudioFrames = 60;  // per participant, 20 ms each
constexpr const char* kConference = "conf";

const std::vector<cltest::Party>& Parties()
{
    static const std::vector<cltest::Party> parties = {
        {"p", "scip:p@127.0.0.1", 101, 102},
        {"q", "scip:q@127.0.0.1", 201, 202},
        {"r", "scip:r@127.0.0.1", 301, 302},
    };
    return parties;
}

// A moving pattern of its own for each participant, packed I420.
std::vector<uint8_t> Picture(uint32_t party, uint32_t index)
{
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            out[y * kWidth + x] =
                static_cast<uint8_t>(16 + ((x * (party + 1) + y + 5 * index) % 200));
    for (size_t i = kWidth * kHeight; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(96 + 32 * party + (i + index) % 16);
    return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Set on a thread while it is inside the participant's media-received callback.
thread_local bool t_inMediaCallback = false;

// What the participant reported, in order, and the media it decoded per source id.
struct Reports
{
    // While set, every decoded picture sets the selected-list size, 1 and 2 in turn, from inside
    // its delivery (where the decoder's lock is held), as the renderer's resource check does.
    std::atomic<bool> sizeFromPictures{false};
    std::atomic<uint32_t> sizesSet{0};
    std::atomic<uint32_t> selectionsInMediaCallback{0};
    std::mutex mutex;
    Log events;
    std::map<uint32_t, std::vector<std::vector<uint8_t> > > pictures;
    std::map<uint32_t, std::vector<int16_t> > samples;
    std::vector<std::string> selections;  // "name,old,new" per entry

    void Note(const std::string& e)
    {
        std::lock_guard l(mutex);
        events.push_back(e);
    }
    Log Events()
    {
        std::lock_guard l(mutex);
        return events;
    }
    bool Has(const std::string& e)
    {
        std::lock_guard l(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    void Clear()
    {
        std::lock_guard l(mutex);
        events.clear();
        pictures.clear();
        samples.clear();
        selections.clear();
    }
};

class ScipConferenceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(RuxClientInitialize());
        ASSERT_TRUE(RuxScipPlugInInitialize());
        ASSERT_TRUE(RuxH264PlugInInitialize());
        ASSERT_TRUE(HaveProgram("sox")) << "sox is the outside check of the audio";
        dir_ = ::testing::TempDir() + "rux_conference_scip_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        ASSERT_TRUE(PrepareAudio());
        loop_ = new RuxSocketTimerLoop;
        ASSERT_NE(RuxSocketTimerLoopConstruct(loop_, "conference", 0, RuxAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(loop_),
                                           RuxAllocatorGetDefault()),
                  nullptr);
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                             RuxUdpTransportGetTransport(&udp_));
        transport_ = true;
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(loop_);
        rig_ = new cltest::ConferenceRig(timers, RuxUdpTransportGetTransport(&udp_), "UDP",
                                         RuxUdpTransportGetTransport(&udp_), kWidth, kHeight);
        ASSERT_TRUE(rig_->ok());
        router_ = rig_->router;
        focus_ = rig_->focus;
        reports_ = new Reports;
        focus_->parties = Parties();
        focus_->selected = {"scip:q@127.0.0.1", "scip:r@127.0.0.1"};
        focus_->onRequest = [](const std::string& e) { reports_->Note(e); };
        ASSERT_TRUE(Listen(&aStack_, "Alice", &aBuilt_));
        focus_->selfUri = StackUri(&aStack_);
        ASSERT_TRUE(BuildParticipant());
        iceReports_ = new Reports;
        ASSERT_TRUE(Listen(&iceStack_, "Ann", &iceStackBuilt_));
        ASSERT_TRUE(BuildIceParticipant());
    }
    static void TearDownTestSuite()
    {
        if (lpBuilt_)
            RuxLocalParticipantDestruct(&lp_);
        lpBuilt_ = false;
        if (iceBuilt_)
            RuxLocalParticipantDestruct(&iceLp_);
        iceBuilt_ = false;
        if (iceStackBuilt_)
            RuxScipSignalingStackDestruct(&iceStack_);
        iceStackBuilt_ = false;
        delete iceReports_;
        iceReports_ = nullptr;
        if (aBuilt_)
            RuxScipSignalingStackDestruct(&aStack_);
        aBuilt_ = false;
        delete rig_;
        rig_ = nullptr;
        router_ = nullptr;
        focus_ = nullptr;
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
        delete reports_;
        reports_ = nullptr;
        RuxH264PlugInUninitialize();
        RuxScipPlugInUninitialize();
        RuxClientUninitialize();
    }

    // The input tone, its mu-law coding by sox and sox's decoding of that.
    static bool PrepareAudio()
    {
        std::vector<int16_t> tone;
        for (uint32_t i = 0; i < kAudioFrames * 160; ++i)
            tone.push_back(
                static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 700 * i / 8000.0) +
                                                 3000 * std::sin(2 * M_PI * 1900 * i / 8000.0))));
        {
            std::ofstream out(dir_ + "/tone.s16", std::ios::binary);
            out.write(reinterpret_cast<const char*>(tone.data()),
                      static_cast<std::streamsize>(tone.size() * 2));
        }
        const std::vector<std::string> raw = {
            "-t", "s16", "-e", "signed-integer", "-b", "16", "-L", "-r", "8000", "-c", "1"};
        // -D: sox dithers when it narrows samples, which no codec does.
        std::vector<std::string> toUlaw = {"sox", "-D"};
        toUlaw.insert(toUlaw.end(), raw.begin(), raw.end());
        toUlaw.insert(toUlaw.end(),
                      {dir_ + "/tone.s16", "-t", "ul", "-r", "8000", "-c", "1", dir_ + "/tone.ul"});
        std::vector<std::string> back = {"sox",  "-t", "ul", "-r",
                                         "8000", "-c", "1",  dir_ + "/tone.ul"};
        back.insert(back.end(), raw.begin(), raw.end());
        back.push_back(dir_ + "/back.s16");
        if (RunProgram(toUlaw, dir_ + "/sox.log") != 0 || RunProgram(back, dir_ + "/sox.log") != 0)
        {
            ADD_FAILURE() << "sox: " << ReadFileText(dir_ + "/sox.log");
            return false;
        }
        ulaw_ = ReadBytes(dir_ + "/tone.ul");
        const std::vector<uint8_t> bytes = ReadBytes(dir_ + "/back.s16");
        roundTrip_.resize(bytes.size() / 2);
        std::memcpy(roundTrip_.data(), bytes.data(), roundTrip_.size() * 2);
        return ulaw_.size() == kAudioFrames * 160 && roundTrip_.size() == ulaw_.size();
    }

    static bool Listen(RuxScipSignalingStack* stack, const char* user, bool* built)
    {
        return cltest::ListenScip(stack, RuxSocketTimerLoopGetTimerManager(loop_),
                                  RuxUdpTransportGetTransport(&udp_), "UDP", user, built);
    }
    static std::string StackUri(RuxScipSignalingStack* stack)
    {
        return cltest::ScipStackUri(stack);
    }

    static bool BuildParticipant()
    {
        int32_t code = -1;
        if (!RuxLocalParticipantConstruct(&lp_, "Alice",
                                          RuxScipSignalingStackGetSignalingStack(&aStack_), nullptr,
                                          false, nullptr, RuxSocketTimerLoopGetTimerManager(loop_),
                                          nullptr, reports_, RuxAllocatorGetDefault(), &code))
            return false;
        lpBuilt_ = true;
        if (!RuxLocalParticipantRegisterDecoderPlugIn(&lp_, "H264", RuxH264SvcDecoderPlugInGetOps(),
                                                      nullptr) ||
            !RuxLocalParticipantRegisterDecoderPlugIn(&lp_, "PCMU", RuxG711DecoderPlugInGetOps(),
                                                      nullptr))
            return false;
        RuxTransportAddress media;
        RuxTransportAddressConstructFromString(&media, RuxUdpTransportGetTransport(&udp_),
                                               "127.0.0.1:0", 11);
        cltest::Description video(RUX_SOURCETYPE_VIDEO, &media, &media,
                                  {{cltest::RouterStandIn::kVideoPayloadType, "H264", 90000}});
        cltest::Description audio(RUX_SOURCETYPE_AUDIO, &media, &media, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&media);
        if (RuxLocalParticipantAddMediaConnection(&lp_, video.get()) != 0 ||
            RuxLocalParticipantAddMediaConnection(&lp_, audio.get()) != 0)
            return false;
        SetCallbacks(&lp_);
        return true;
    }
    // A second participant, with ICE, that only the focus calls.
    static bool BuildIceParticipant()
    {
        int32_t code = -1;
        if (!RuxLocalParticipantConstruct(
                &iceLp_, "Ann", RuxScipSignalingStackGetSignalingStack(&iceStack_), nullptr, true,
                nullptr, RuxSocketTimerLoopGetTimerManager(loop_), nullptr, iceReports_,
                RuxAllocatorGetDefault(), &code))
            return false;
        iceBuilt_ = true;
        if (!RuxLocalParticipantRegisterDecoderPlugIn(&iceLp_, "PCMU", RuxG711DecoderPlugInGetOps(),
                                                      nullptr))
            return false;
        RuxTransportAddress media;
        RuxTransportAddressConstructFromString(&media, RuxUdpTransportGetTransport(&udp_),
                                               "127.0.0.1:0", 11);
        RuxTransportAddressSetDefault(&media, RUX_TRUE);
        cltest::Description audio(RUX_SOURCETYPE_AUDIO, &media, &media, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&media);
        if (RuxLocalParticipantAddMediaConnection(&iceLp_, audio.get()) != 0)
            return false;
        SetCallbacks(&iceLp_);
        return true;
    }
    static Reports* Of(void* u) { return static_cast<Reports*>(u); }
    static void SetCallbacks(RuxLocalParticipant* lp)
    {
        RuxLocalParticipantSetIncomingCallCallback(
            lp,
            [](RuxLocalParticipant* p, RuxCall* call, uint8_t conference, void* u)
            {
                std::string uris;
                const RuxStringVector* list = RuxCallGetConferenceUris(call);
                for (size_t i = 0; i < RuxStringVectorSize(list); ++i)
                    uris += std::string(i ? "," : "") +
                            RuxStringCStr(RuxVector_RuxStringAtConst(list, i));
                Of(u)->Note("incoming:" + std::to_string(conference) + ":" + uris);
                EXPECT_TRUE(RuxLocalParticipantAnswer(p, call));
            });
        RuxLocalParticipantSetCallConnectedCallback(
            lp,
            [](RuxLocalParticipant* p, uint8_t conference, void* u)
            {
                Of(u)->Note("connected:" + std::to_string(conference));
                RuxLocalParticipantSetSelectedParticipantListSize(p, 2);
            });
        RuxLocalParticipantSetConferenceJoinedCallback(
            lp, [](RuxLocalParticipant*, void* u) { Of(u)->Note("joined"); });
        RuxLocalParticipantSetCallEndedCallback(
            lp, [](RuxLocalParticipant*, uint32_t, uint32_t reason, void* u)
            { Of(u)->Note("ended:" + std::to_string(reason)); });
        RuxLocalParticipantSetParticipantAddedCallback(
            lp,
            [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            {
                Of(u)->Note(std::string("added:") + RuxRemoteParticipantGetName(r) +
                            (RuxRemoteParticipantIsSelf(r) ? ":self" : ""));
            });
        RuxLocalParticipantSetParticipantRemovedCallback(
            lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { Of(u)->Note(std::string("removed:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetRemoteSourceAddedCallback(
            lp,
            [](RuxLocalParticipant*, RuxRemoteParticipant* r, RuxRemoteSource* s, void* u)
            {
                Of(u)->Note(std::string("sourceAdded:") + RuxRemoteParticipantGetName(r) + ":" +
                            std::to_string(RuxRemoteSourceGetSourceId(s)));
            });
        RuxLocalParticipantSetRemoteSourceRemovedCallback(
            lp,
            [](RuxLocalParticipant*, RuxRemoteParticipant* r, RuxRemoteSource* s, void* u)
            {
                Of(u)->Note(std::string("sourceRemoved:") + RuxRemoteParticipantGetName(r) + ":" +
                            std::to_string(RuxRemoteSourceGetSourceId(s)));
            });
        RuxLocalParticipantSetDecoderDestroyedCallback(
            lp, [](RuxLocalParticipant*, RuxRemoteSource* s, RuxDecoder*, void* u)
            { Of(u)->Note("decoderDestroyed:" + std::to_string(RuxRemoteSourceGetSourceId(s))); });
        RuxLocalParticipantSetSelectionChangedCallback(
            lp,
            [](RuxLocalParticipant*, const RuxClientConferenceSelectionEntry* entries,
               const uint32_t* oldGenerations, const uint32_t* newGenerations, uint32_t count,
               uint32_t, void* u)
            {
                Reports* self = Of(u);
                if (t_inMediaCallback)
                    ++self->selectionsInMediaCallback;
                std::lock_guard l(self->mutex);
                for (uint32_t i = 0; i < count; ++i)
                    self->selections.push_back(
                        std::string(RuxRemoteParticipantGetName(entries[i].participant)) + "," +
                        std::to_string(oldGenerations[i]) + "," +
                        std::to_string(newGenerations[i]));
                self->events.push_back("selection:" + std::to_string(count));
            });
        RuxLocalParticipantSetMediaReceivedCallback(
            lp,
            [](RuxLocalParticipant* p, RuxRemoteSource* source, RuxFrameBase* frame, void* u)
            {
                Reports* self = Of(u);
                if (RuxFrameBaseGetVideoFrame(frame) && self->sizeFromPictures.load())
                {
                    t_inMediaCallback = true;
                    RuxLocalParticipantSetSelectedParticipantListSize(p, 1 + self->sizesSet++ % 2);
                    t_inMediaCallback = false;
                }
                const uint32_t id = RuxRemoteSourceGetSourceId(source);
                std::lock_guard l(self->mutex);
                if (RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame))
                {
                    if (!RuxVideoFrameGetInterpolated(video))
                        self->pictures[id].push_back(cltest::Packed(
                            static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(video))));
                    return;
                }
                RuxMediaFrame* audio = RuxFrameBaseGetMediaFrame(frame);
                if (const RuxPcmFrame* pcm = audio ? RuxMediaFrameGetPcmFrame(audio) : nullptr)
                {
                    const int16_t* at = RuxPcmFrameGetSamplesConst(pcm);
                    self->samples[id].insert(self->samples[id].end(), at,
                                             at + RuxPcmFrameGetNumSamples(pcm));
                }
            });
    }

    void SetUp() override
    {
        ASSERT_TRUE(lpBuilt_);
        reports_->Clear();
        iceReports_->Clear();
        focus_->Release();
    }
    void TearDown() override
    {
        // Whatever a failed check left running ends here.
        for (RuxLocalParticipant* lp : {&lp_, &iceLp_})
            if (RuxLocalParticipantGetCallState(lp) != RUX_LOCALPARTICIPANTCALLSTATE_IDLE)
            {
                RuxLocalParticipantLeave(lp);
                Idle(lp);
            }
        focus_->offer = nullptr;
    }

    static bool Idle(RuxLocalParticipant* lp = &lp_)
    {
        return RuxTestWaitFor(
            [&]
            { return RuxLocalParticipantGetCallState(lp) == RUX_LOCALPARTICIPANTCALLSTATE_IDLE; },
            10000);
    }
    // A joins the rig's conference and hears its last source and the focus's selection of two.
    static void JoinAndHearTheSelection()
    {
        RuxUri uri;
        RuxUriConstructCStr(&uri, rig_->Uri().c_str(), RuxAllocatorGetDefault());
        ASSERT_EQ(RuxLocalParticipantJoin(&lp_, &uri), 0u);
        RuxUriDestruct(&uri);
        ASSERT_TRUE(RuxTestWaitFor([&] { return reports_->Has("sourceAdded:r:302"); }, 10000))
            << ::testing::PrintToString(reports_->Events());
        ASSERT_TRUE(RuxTestWaitFor([&] { return reports_->Has("selection:2"); }, 10000));
    }
    // Events starting with the prefix, in order.
    static Log Starting(const Log& log, const std::string& prefix)
    {
        Log out;
        for (const std::string& e : log)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    static size_t IndexOf(const Log& log, const std::string& e)
    {
        return static_cast<size_t>(std::find(log.begin(), log.end(), e) - log.begin());
    }
    // Sends kPictures pictures and kAudioFrames audio frames for every party at their rates.
    static void SendMedia()
    {
        uint32_t pictures = 0;
        auto next = std::chrono::steady_clock::now();
        for (uint32_t frame = 0; frame < kAudioFrames; ++frame)
        {
            for (const cltest::Party& p : Parties())
                EXPECT_TRUE(router_->SendAudio(p.audio, ulaw_.data() + 160 * frame));
            if (frame % 2 == 0 && pictures < kPictures)
            {
                for (uint32_t i = 0; i < Parties().size(); ++i)
                    EXPECT_TRUE(router_->SendPicture(Parties()[i].video, Picture(i, pictures)));
                ++pictures;
            }
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }

    static inline std::string dir_;
    static inline std::vector<uint8_t> ulaw_;
    static inline std::vector<int16_t> roundTrip_;
    static inline RuxSocketTimerLoop* loop_ = nullptr;
    static inline RuxUdpTransport udp_;
    static inline bool transport_ = false;
    static inline RuxScipSignalingStack aStack_;
    static inline bool aBuilt_ = false;
    static inline RuxLocalParticipant lp_;
    static inline bool lpBuilt_ = false;
    static inline cltest::ConferenceRig* rig_ = nullptr;
    static inline cltest::RouterStandIn* router_ = nullptr;
    static inline cltest::Focus* focus_ = nullptr;
    static inline Reports* reports_ = nullptr;
    static inline RuxScipSignalingStack iceStack_;
    static inline bool iceStackBuilt_ = false;
    static inline RuxLocalParticipant iceLp_;
    static inline bool iceBuilt_ = false;
    static inline Reports* iceReports_ = nullptr;
};

TEST_F(ScipConferenceTest, AJoinsHearsTheRosterSeesTheSelectedAndLeaves)
{
    Reports& reports = *reports_;
    JoinAndHearTheSelection();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(focus_->Has("initiated"));
    EXPECT_TRUE(focus_->Has(std::string("join:") + kConference));

    // Slot 1 with 1 and slot 3 once the focus accepted; each participant before its sources; A's
    // own entry is marked as self.
    const Log events = reports.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "connected:1");
    EXPECT_EQ(events[1], "joined");
    EXPECT_EQ(Starting(events, "added:"),
              (Log{"added:Alice:self", "added:p", "added:q", "added:r"}));
    EXPECT_EQ(RuxLocalParticipantGetParticipantListSize(&lp_), 4u);  // A's own entry counts
    for (const cltest::Party& p : Parties())
        for (uint32_t id : {p.video, p.audio})
        {
            const std::string source =
                std::string("sourceAdded:") + p.name + ":" + std::to_string(id);
            EXPECT_LT(IndexOf(events, std::string("added:") + p.name), IndexOf(events, source))
                << source;
        }
    {
        std::lock_guard l(reports.mutex);
        EXPECT_EQ(reports.selections, (Log{"q,24,0", "r,24,1"}));
    }

    // Both generations "on" with their show parameters reach the focus.
    RuxShowParameters show[2];
    for (uint32_t i = 0; i < 2; ++i)
    {
        RuxShowParametersConstruct(&show[i], RuxAllocatorGetDefault());
        RuxShowParametersSetWindowSize(&show[i], kWidth * (i + 1), kHeight * (i + 1));
    }
    const int32_t generations[] = {0, 1};
    EXPECT_TRUE(RuxLocalParticipantShowGenerations(&lp_, generations, show, 2, false));
    for (RuxShowParameters& s : show) RuxShowParametersDestruct(&s);
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return focus_->Has("generations:0=on:176x144 1=on:352x288"); }))
        << ::testing::PrintToString(focus_->Events());

    // Every party's pictures and audio, as the stand-in sent them: the check below reads all
    // three, so the wait covers all three (p's last pictures were still on their way under
    // ThreadSanitizer once q's and r's had come).
    SendMedia();
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(reports.mutex);
            for (const cltest::Party& p : Parties())
                if (reports.pictures[p.video].size() < kPictures - 1 ||
                    reports.samples[p.audio].size() < roundTrip_.size() - 160)
                    return false;
            return true;
        }));
    {
        std::lock_guard l(reports.mutex);
        for (size_t i = 0; i < Parties().size(); ++i)
        {
            const cltest::Party& p = Parties()[i];
            SCOPED_TRACE(p.name);
            const std::vector<std::vector<uint8_t> > references = router_->References(p.video);
            ASSERT_EQ(references.size(), kPictures);
            const auto& pictures = reports.pictures[p.video];
            EXPECT_GE(pictures.size(), kPictures - 1);
            // Each decoded picture is the next reference or one after it, in order.
            size_t next = 0;
            for (size_t k = 0; k < pictures.size(); ++k)
            {
                while (next < references.size() && references[next] != pictures[k]) ++next;
                ASSERT_LT(next, references.size()) << "picture " << k << " matches no reference";
                ++next;
            }
            const auto& samples = reports.samples[p.audio];
            ASSERT_FALSE(samples.empty());
            ASSERT_LE(samples.size(), roundTrip_.size());
            // The decoded audio is sox's decoding of the same frames, from a frame boundary.
            size_t offset = 0;
            while (offset + samples.size() <= roundTrip_.size() &&
                   !std::equal(samples.begin(), samples.end(),
                               roundTrip_.begin() + static_cast<std::ptrdiff_t>(offset)))
                offset += 160;
            EXPECT_LE(offset + samples.size(), roundTrip_.size()) << "audio differs from sox's";
        }
    }

    // Hiding q's camera releases its decoder before "off" goes to the focus.
    {
        RuxUri q;
        RuxUriConstructCStr(&q, "scip:q@127.0.0.1", RuxAllocatorGetDefault());
        RuxRemoteParticipant found;
        ASSERT_NE(RuxLocalParticipantFindRemoteParticipant(&lp_, &found, &q), nullptr);
        RuxUriDestruct(&q);
        RuxVector_RuxRemoteSource sources;
        RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxRemoteParticipantGetRemoteSources(&found, &sources));
        RuxRemoteSource* camera = nullptr;
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&sources); ++i)
            if (RuxRemoteSourceGetSourceId(RuxVector_RuxRemoteSourceAt(&sources, i)) == 201)
                camera = RuxVector_RuxRemoteSourceAt(&sources, i);
        ASSERT_NE(camera, nullptr);
        reports.Clear();
        EXPECT_TRUE(RuxRemoteSourceHide(camera));
        RuxVector_RuxRemoteSourceDestruct(&sources);
        RuxRemoteParticipantDestruct(&found);
        EXPECT_TRUE(RuxTestWaitFor([&] { return reports.Has("focus:off:201"); }));
        EXPECT_EQ(reports.Events(), (Log{"decoderDestroyed:201", "focus:off:201"}));
    }

    // Leaving: one change list removes every participant, its sources first; the leave result
    // ends the call with reason 0.
    reports.Clear();
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp_));
    ASSERT_TRUE(Idle());
    const Log left = reports.Events();
    EXPECT_EQ(Starting(left, "ended:"), (Log{"ended:0"}));
    EXPECT_EQ(RuxLocalParticipantGetParticipantListSize(&lp_), 0u);  // no conference call
    Log removed = Starting(left, "removed:");
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (Log{"removed:Alice", "removed:p", "removed:q", "removed:r"}));
    for (const cltest::Party& p : Parties())
        for (uint32_t id : {p.video, p.audio})
            EXPECT_LT(
                IndexOf(left, std::string("sourceRemoved:") + p.name + ":" + std::to_string(id)),
                IndexOf(left, std::string("removed:") + p.name));
    EXPECT_TRUE(RuxTestWaitFor([&] { return focus_->Has("ended:3"); }))
        << ::testing::PrintToString(focus_->Events());
}
// Pictures of q set the selected-list size while the focus drops q from its roster: the change
// lists, the one that removes q's sources and destroys their decoders included, are delivered off
// the threads that show pictures, so no decoder's lock is held around a delivery (a thread that
// did so would, for q's own picture, wait on q's decoder for ever).
TEST_F(ScipConferenceTest, AListSizeSetWhileAPictureIsShownIsAppliedOffThatThread)
{
    Reports& reports = *reports_;
    JoinAndHearTheSelection();
    if (HasFatalFailure())
        return;
    const size_t selectionsBefore = Starting(reports.Events(), "selection:").size();

    reports.sizeFromPictures = true;
    std::thread media(SendMedia);
    const bool shown = RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(reports.mutex);
            return reports.pictures[201].size() >= 5;
        });
    // q leaves while its pictures are still arriving.
    focus_->parties = {Parties()[0], Parties()[2]};
    EXPECT_TRUE(focus_->NotifyRosters());
    EXPECT_TRUE(RuxTestWaitFor([&] { return reports.Has("removed:q"); }, 10000))
        << ::testing::PrintToString(reports.Events());
    media.join();
    reports.sizeFromPictures = false;
    focus_->parties = Parties();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(reports.Has("decoderDestroyed:201"));
    EXPECT_TRUE(reports.Has("decoderDestroyed:202"));
    EXPECT_GT(reports.sizesSet.load(), 2u);
    EXPECT_EQ(reports.selectionsInMediaCallback.load(), 0u);
    // The sizes were applied: selections came after the join's.
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return Starting(reports.Events(), "selection:").size() > selectionsBefore; }));
    // Nothing is left queued for the next call.
    EXPECT_TRUE(RuxLocalParticipantWaitForListSizeForTest(&lp_));

    EXPECT_TRUE(RuxLocalParticipantLeave(&lp_));
    ASSERT_TRUE(Idle());
}
// The focus calls A into the conference: A answers, joins the conference it was called into and
// reports slot 3 alone.
TEST_F(ScipConferenceTest, TheFocusCallsAIntoTheConference)
{
    Reports& reports = *reports_;
    ASSERT_TRUE(focus_->Call(RuxScipSignalingStackGetSignalingStack(&rig_->stack),
                             StackUri(&aStack_), kConference));
    ASSERT_TRUE(RuxTestWaitFor([&] { return reports.Has("sourceAdded:r:302"); }, 10000))
        << ::testing::PrintToString(reports.Events());
    EXPECT_TRUE(focus_->Has(std::string("join:") + kConference));
    EXPECT_TRUE(RuxTestWaitFor([&] { return focus_->Has("session:accepted"); }))
        << ::testing::PrintToString(focus_->Events());
    const Log events = reports.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], std::string("incoming:1:") + kConference);
    EXPECT_EQ(events[1], "joined");
    EXPECT_EQ(Starting(events, "connected:"), Log{});
    bool mode = false;
    EXPECT_TRUE(RuxLocalParticipantGetConferenceMode(&lp_, &mode));
    EXPECT_TRUE(mode);
    char conference[16] = {0};
    EXPECT_TRUE(RuxLocalParticipantGetConferenceUri(&lp_, conference, sizeof conference));
    EXPECT_STREQ(conference, kConference);

    // The stand-in was aimed at A's answer: q's pictures reach A as they were coded.
    router_->ForceIntra(201);
    const size_t before = router_->References(201).size();
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(router_->SendPicture(201, Picture(1, 100 + i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(reports.mutex);
            return reports.pictures[201].size() >= 4;
        }));
    {
        const std::vector<std::vector<uint8_t> > references = router_->References(201);
        std::lock_guard l(reports.mutex);
        for (const std::vector<uint8_t>& picture : reports.pictures[201])
            EXPECT_NE(std::find(references.begin() + static_cast<std::ptrdiff_t>(before),
                                references.end(), picture),
                      references.end());
    }

    reports.Clear();
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp_));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Starting(reports.Events(), "ended:"), (Log{"ended:0"}));
}
// The attributes of a STUN Binding request (RFC 5389: type 0x0001, the length, the magic cookie
// 0x2112A442 and a 96-bit transaction id, then type-length-value attributes padded to 4 bytes),
// by type; empty for any other datagram.
std::map<uint16_t, std::string> BindingRequestAttributes(const std::vector<uint8_t>& d)
{
    std::map<uint16_t, std::string> attributes;
    if (d.size() < 20 || d[0] != 0x00 || d[1] != 0x01 || d[4] != 0x21 || d[5] != 0x12 ||
        d[6] != 0xA4 || d[7] != 0x42)
        return attributes;
    const size_t end = std::min(d.size(), 20 + (size_t(d[2]) << 8 | d[3]));
    for (size_t at = 20; at + 4 <= end;)
    {
        const size_t length = size_t(d[at + 2]) << 8 | d[at + 3];
        if (at + 4 + length > end)
            break;
        attributes[static_cast<uint16_t>(d[at] << 8 | d[at + 1])] =
            std::string(d.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        d.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + (length + 3) / 4 * 4;
    }
    return attributes;
}

// The first Binding request that reaches the socket within 5 s, by attribute type.
std::map<uint16_t, std::string> FirstBindingRequest(RuxTestUdpPeer* socket)
{
    std::vector<uint8_t> datagram;
    while (socket->Receive(&datagram, nullptr, 5000))
    {
        std::map<uint16_t, std::string> attributes = BindingRequestAttributes(datagram);
        if (!attributes.empty())
            return attributes;
    }
    return {};
}

// The focus's connection for an ICE participant: full ICE with its own credentials and one host
// candidate, the test's socket, for RTP and RTCP.
struct IceOffer
{
    RuxTestUdpPeer socket;
    RuxVector_RuxConnection connections;

    explicit IceOffer(RuxTransport* udp)
    {
        RuxTransportAddress address;
        const std::string text = "127.0.0.1:" + std::to_string(socket.port());
        RuxTransportAddressConstructFromString(&address, udp, text.c_str(), text.size());
        RuxTransportAddressSetType(&address, RUX_TRANSPORT_ADDRESS_TYPE_HOST);
        RuxTransportAddressSetFoundationCStr(&address, "1", RuxAllocatorGetDefault());
        RuxTransportAddressSetPriority(&address, 2130706431);
        RuxTransportAddressSetDefault(&address, RUX_TRUE);
        cltest::Description audio(RUX_SOURCETYPE_AUDIO, &address, &address, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&address);
        RuxConnectionSetUsername(audio.get(), "focusfrag");
        RuxConnectionSetPassword(audio.get(), "focuspasswordfocuspassword");
        RuxVector_RuxConnectionConstructDefault(&connections, RuxAllocatorGetDefault());
        RuxVector_RuxConnectionPushBack(&connections, audio.get());
    }
    ~IceOffer() { RuxVector_RuxConnectionDestruct(&connections); }
};

// A participant with ICE: called by the focus it answers as the controlled agent, joins and
// reports slot 3 alone; calling the focus itself it is the controlling agent. The role is read off
// the connectivity checks that reach the focus's candidate: ICE-CONTROLLED (0x8029) or
// ICE-CONTROLLING (0x802A), and a USERNAME that starts with the focus's fragment (RFC 5245).
TEST_F(ScipConferenceTest, AnIceParticipantIsControlledWhenTheFocusCallsAndControllingWhenItCalls)
{
    Reports& reports = *iceReports_;
    {
        IceOffer offer(RuxUdpTransportGetTransport(&udp_));
        focus_->offer = &offer.connections;
        ASSERT_TRUE(focus_->Call(RuxScipSignalingStackGetSignalingStack(&rig_->stack),
                                 StackUri(&iceStack_), kConference));
        ASSERT_TRUE(RuxTestWaitFor([&] { return reports.Has("joined"); }, 10000))
            << ::testing::PrintToString(reports.Events());
        const std::map<uint16_t, std::string> check = FirstBindingRequest(&offer.socket);
        ASSERT_FALSE(check.empty()) << "no Binding request reached the focus's candidate";
        EXPECT_EQ(check.count(0x8029), 1u);
        EXPECT_EQ(check.count(0x802A), 0u);
        ASSERT_EQ(check.count(0x0006), 1u);
        EXPECT_EQ(check.at(0x0006).rfind("focusfrag:", 0), 0u) << check.at(0x0006);
        const Log events = reports.Events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], std::string("incoming:1:") + kConference);
        EXPECT_EQ(events[1], "joined");
        EXPECT_EQ(Starting(events, "connected:"), Log{});
        EXPECT_TRUE(RuxLocalParticipantLeave(&iceLp_));
        ASSERT_TRUE(Idle(&iceLp_));
        focus_->offer = nullptr;
    }

    reports.Clear();
    focus_->Release();
    IceOffer offer(RuxUdpTransportGetTransport(&udp_));
    focus_->offer = &offer.connections;
    RuxUri uri;
    RuxUriConstructCStr(&uri, rig_->Uri().c_str(), RuxAllocatorGetDefault());
    ASSERT_EQ(RuxLocalParticipantJoin(&iceLp_, &uri), 0u);
    RuxUriDestruct(&uri);
    ASSERT_TRUE(RuxTestWaitFor([&] { return reports.Has("joined"); }, 10000))
        << ::testing::PrintToString(reports.Events());
    const std::map<uint16_t, std::string> check = FirstBindingRequest(&offer.socket);
    ASSERT_FALSE(check.empty()) << "no Binding request reached the focus's candidate";
    EXPECT_EQ(check.count(0x802A), 1u);
    EXPECT_EQ(check.count(0x8029), 0u);
    EXPECT_EQ(Starting(reports.Events(), "connected:"), (Log{"connected:1"}));
    EXPECT_TRUE(RuxLocalParticipantLeave(&iceLp_));
    EXPECT_TRUE(Idle(&iceLp_));
    focus_->offer = nullptr;
}
}  // namespace
#endif
