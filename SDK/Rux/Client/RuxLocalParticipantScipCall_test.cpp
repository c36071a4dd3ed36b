// A direct call for real: participants A and B in one process, each on its own SCIP stack
// listening on 127.0.0.1 over UDP, with video and audio connections on 127.0.0.1, the H264-SVC
// and PCMU plug-ins and two local sources each (so both ends use the source ids 1-4). A third
// participant C calls B during the call. The stacks and participants are built once for the
// suite; each test runs its own call between them. What A receives is compared with independent
// results: the pictures with B's encoder's own reconstructions (one slice task, every picture a
// reference, as the encoder plug-in's tests compare them), the samples with sox's mu-law round
// trip of what B's microphone sent; sox is the oracle, and the suite fails without it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxClient.h"
#include "RuxClientFrameSinks.h"
#include "RuxClientSender.h"
#include "RuxClientSessionTesting.h"
#include "RuxG711PlugIn.h"
#include "RuxH264CodecCommonFns_.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTextHelpers.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"
#include "SrtpPlugIn.h"

namespace
{
std::string Text(const RuxUri* uri)
{
    char text[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
    RuxUriPrint(uri, text, sizeof text);
    return text;
}

// One endpoint: its stack, its participant and what the participant reported.
struct Endpoint
{
    const char* name = "";
    RuxScipSignalingStack stack;
    bool stackBuilt = false;
    RuxLocalParticipant lp;
    bool built = false;
    RuxLocalSource camera{}, mic{};
    bool sourcesBuilt = false;
    bool answerInside = true;
    std::optional<RuxCall> call;  // held for an answer from the test thread

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> received;           // generic data
    std::vector<std::vector<uint8_t>> pictures;  // decoded, packed I420
    std::map<size_t, std::string> shown;         // their MD5s by frame index (capture time)
    size_t duplicatePictures = 0;
    std::vector<std::string> reconstructions;  // the camera encoder's, in coding order
    std::vector<int16_t> samples;              // decoded PCM

    void Note(const std::string& e)
    {
        std::lock_guard l(mutex);
        events.push_back(e);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard l(mutex);
        return events;
    }
    std::vector<std::string> Received()
    {
        std::lock_guard l(mutex);
        return received;
    }
    void Clear()
    {
        std::lock_guard l(mutex);
        events.clear();
        received.clear();
        pictures.clear();
        shown.clear();
        duplicatePictures = 0;
        reconstructions.clear();
        samples.clear();
    }
    bool Has(const std::string& e)
    {
        std::lock_guard l(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    uint32_t State() { return RuxLocalParticipantGetCallState(&lp); }
    // The stack's URI of the transport, with the port it listens on.
    std::string Uri(bool tcp = false)
    {
        RuxVector_RuxUri uris;
        RuxVector_RuxUriConstructDefault(&uris, RuxAllocatorGetDefault());
        RuxSignalingStackGetLocalUris(RuxScipSignalingStackGetSignalingStack(&stack), &uris);
        std::string text;
        for (size_t i = 0; text.empty() && i < RuxVector_RuxUriSize(&uris); ++i)
        {
            const std::string candidate = Text(RuxVector_RuxUriAtConst(&uris, i));
            if (candidate.find(tcp ? "transport=TCP" : "transport=UDP") != std::string::npos)
                text = candidate;
        }
        RuxVector_RuxUriDestruct(&uris);
        return text;
    }
};

Endpoint* Of(void* userData)
{
    return static_cast<Endpoint*>(userData);
}

bool OnChat(const char* id, const void* data, uint32_t size, void* userData, void*)
{
    Endpoint* e = Of(userData);
    std::lock_guard l(e->mutex);
    e->received.push_back(std::string(id) + "=" +
                          std::string(static_cast<const char*>(data), size));
    return true;
}

constexpr const char* kChat = "urn:test:chat";
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kFrames = 12;        // pictures compared
constexpr RuxTime kFramePeriodMs = 40;  // their capture times
constexpr uint32_t kAudioFrames = 25;   // 0.5 s of 20 ms sample blocks
constexpr uint32_t kSamplesPerFrame = 160;

// A moving gradient, packed I420.
std::vector<uint8_t> Picture(uint32_t index)
{
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            out[y * kWidth + x] = static_cast<uint8_t>(16 + (x + y + 3 * index) % 200);
    std::fill(out.begin() + kWidth * kHeight, out.end(), 128);
    return out;
}

bool SendPicture(RuxLocalSource* source, const std::vector<uint8_t>& i420, uint32_t index)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxYuv420Image image;
    if (!RuxYuv420ImageConstruct(&image, kWidth, kHeight, a, a))
        return false;
    RuxYuv420ImageMakeExclusive(&image);
    const uint8_t* at = i420.data();
    for (RuxPlane* plane : {&image.y, &image.u, &image.v})
    {
        const uint64_t w = RuxPlaneGetWidth(plane);
        for (uint64_t y = 0; y < RuxPlaneGetHeight(plane); ++y, at += w)
            std::memcpy(plane->startPixel + y * RuxPlaneGetPitch(plane), at, w);
    }
    RuxVideoFrame frame;
    RuxVideoFrameConstruct(&frame, &image, 1, 1, RuxTimeFromMilliseconds(kFramePeriodMs) * index, 0,
                           a);
    const bool sent = RuxLocalSourceSendFrame(source, &frame.base);
    RuxVideoFrameDestruct(&frame);
    RuxYuv420ImageDestruct(&image);
    return sent;
}

bool SendSamples(RuxLocalSource* source, const int16_t* samples, uint32_t index)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxPcmFrame pcm;
    RuxPcmFrameConstruct(&pcm, 16, 8000, 1, a);
    RuxPcmFrameSetSamples(&pcm, 160, samples);
    RuxMediaFrame frame;
    RuxMediaFrameConstruct(&frame, &pcm, 0, RuxTimeFromMilliseconds(20) * index, a);
    RuxPcmFrameDestruct(&pcm);
    const bool sent = RuxLocalSourceSendFrame(source, RuxMediaFrameGetFrameBase(&frame));
    RuxMediaFrameDestruct(&frame);
    return sent;
}

// The visible planes of an encoder picture, packed as a decoded picture is.
std::string PictureMd5(const RuxH264Picture* picture)
{
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < kHeight; ++y)
        bytes.insert(bytes.end(), picture->lumaStart + y * picture->lumaPitch,
                     picture->lumaStart + y * picture->lumaPitch + kWidth);
    for (uint8_t* chroma : picture->chromaStart)
        for (uint32_t y = 0; y < kHeight / 2; ++y)
            bytes.insert(bytes.end(), chroma + y * picture->chromaPitch,
                         chroma + y * picture->chromaPitch + kWidth / 2);
    return cltest::Md5Hex(bytes);
}

void Reconstructed(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
{
    if (sqLyr != 0)
        return;
    Endpoint* e = Of(userData);
    const std::string md5 = PictureMd5(picture);
    std::lock_guard l(e->mutex);
    e->reconstructions.push_back(md5);
}

// The encoder of the endpoint's camera, configured as the reconstructions are compared: one
// spatial layer coded by one slice task, every picture a reference, encoded in the sending call;
// its reconstructions recorded. False when the camera has no encoder yet.
bool PrepareCameraForComparison(Endpoint* e)
{
    RuxClientMediaSession* session = RuxLocalParticipantGetMediaSession(&e->lp);
    RuxClientSender* sender =
        RuxClientMediaSessionGetSender(session, RuxLocalSourceGetSourceId(&e->camera));
    if (!sender)
        return false;
    RuxEncoder* encoder = RuxClientSenderGetEncoder(sender);
    bool set = false;
    if (encoder)
    {
        RuxH264SvcEncoderPlugIn* p = RuxH264SvcEncoderPlugInFromEncoder(encoder);
        RuxH264SvcEncoderPlugInSetSynchronous(p, 1);
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264SvcEncoderPlugInGetEncCfg(p, &cfg);
        RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
        RuxH264EncCfgSetNumThreads(&cfg, 1);
        cfg.gd.enable = 0;
        RuxH264EncSLyrCfg layer;
        RuxH264EncSLyrCfgConstructDefault(&layer);
        RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&layer, nullptr};
        RuxH264SvcEncoderPlugInGetSLyrCfg(p, layers);
        layers[1] = nullptr;
        RuxH264EncSLyrCfgSetTMode(&layer, 1);
        set = RuxH264SvcEncoderPlugInSetParams(p, &cfg, layers);
        RuxH264EncSLyrCfgDestruct(&layer);
        RuxH264EncCfgDestruct(&cfg);
        if (set)
            RuxH264EncoderSetReconstructionHook_(&p->encoder, Reconstructed, e);
        RuxClientSenderPutEncoder(sender, encoder);
    }
    RuxClientSenderRelease(sender);
    return set;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

// sox's mu-law round trip of 16-bit samples at 8 kHz; empty when sox fails.
std::vector<int16_t> SoxMuLawRoundTrip(const std::vector<int16_t>& input, const std::string& dir)
{
    {
        std::ofstream out(dir + "/in.s16", std::ios::binary);
        for (int16_t v : input)
        {
            const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
            out.write(b, 2);
        }
    }
    const std::vector<std::string> raw = {
        "-t", "s16", "-e", "signed-integer", "-b", "16", "-L", "-r", "8000", "-c", "1"};
    // -D: sox dithers when it narrows samples, which no codec does.
    std::vector<std::string> toLaw = {"sox", "-D"};
    toLaw.insert(toLaw.end(), raw.begin(), raw.end());
    toLaw.insert(toLaw.end(),
                 {dir + "/in.s16", "-t", "ul", "-r", "8000", "-c", "1", dir + "/in.ul"});
    std::vector<std::string> back = {"sox", "-t", "ul", "-r", "8000", "-c", "1", dir + "/in.ul"};
    back.insert(back.end(), raw.begin(), raw.end());
    back.push_back(dir + "/back.s16");
    if (RunProgram(toLaw, dir + "/sox.log") != 0 || RunProgram(back, dir + "/sox.log") != 0)
        return {};
    const std::vector<uint8_t> bytes = ReadBytes(dir + "/back.s16");
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

class ScipCallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(HaveProgram("sox")) << "sox is the outside check of the PCMU samples";
        dir_ = ::testing::TempDir() + "rux_scip_call_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        for (uint32_t i = 0; i < kAudioFrames * kSamplesPerFrame; ++i)
            sine_.push_back(
                static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000 * i / 8000.0))));
        soxRoundTrip_ = SoxMuLawRoundTrip(sine_, dir_);
        ASSERT_EQ(soxRoundTrip_.size(), sine_.size()) << ReadFileText(dir_ + "/sox.log");
        ASSERT_TRUE(RuxClientInitialize());
        ASSERT_TRUE(RuxScipPlugInInitialize());
        ASSERT_TRUE(RuxH264PlugInInitialize());
        // The display rules read monotonic time; a loaded machine would make them drop pictures
        // that must come out here (they have their own tests on the test clock).
        RuxH264PlugInSetClockRateCheck(false);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, RUX_TIME_INFINITE);
        if (secure_)
        {
            ASSERT_TRUE(SrtpPlugInInitialize());
            ASSERT_NE(SrtpFactoryConstruct(&srtp_, RuxAllocatorGetDefault()), nullptr);
            srtpBuilt_ = true;
        }
        loop_ = new RuxSocketTimerLoop;
        ASSERT_NE(RuxSocketTimerLoopConstruct(loop_, "call", 0, RuxAllocatorGetDefault()), nullptr);
        RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(loop_);
        ASSERT_NE(RuxUdpTransportConstruct(&udp_, engine, RuxAllocatorGetDefault()), nullptr);
        ASSERT_NE(RuxTcpTransportConstruct(&tcp_, engine, RuxAllocatorGetDefault()), nullptr);
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                             RuxUdpTransportGetTransport(&udp_));
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                             RuxTcpTransportGetTransport(&tcp_));
        transports_ = true;
        a_ = new Endpoint;
        b_ = new Endpoint;
        c_ = new Endpoint;
        a_->name = "Alice";
        b_->name = "Bob";
        c_->name = "Carol";
        for (Endpoint* e : {a_, b_, c_}) ASSERT_TRUE(Build(e)) << e->name;
    }
    static void TearDownTestSuite()
    {
        for (Endpoint* e : {a_, b_, c_})
            if (e)
                Destroy(e);
        if (transports_)
        {
            RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                   RuxUdpTransportGetTransport(&udp_));
            RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                   RuxTcpTransportGetTransport(&tcp_));
        }
        if (loop_)
            RuxSocketTimerLoopStop(loop_);
        if (transports_)
        {
            RuxTcpTransportDestruct(&tcp_);
            RuxUdpTransportDestruct(&udp_);
        }
        if (loop_)
            RuxSocketTimerLoopDestruct(loop_);
        delete loop_;
        for (Endpoint* e : {a_, b_, c_}) delete e;
        loop_ = nullptr;
        a_ = b_ = c_ = nullptr;
        if (srtpBuilt_)
        {
            SrtpFactoryDestruct(&srtp_);
            SrtpPlugInUninitialize();
        }
        srtpBuilt_ = false;
        RuxH264PlugInUninitialize();
        RuxScipPlugInUninitialize();
        RuxClientUninitialize();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        dir_.clear();
        sine_.clear();
        soxRoundTrip_.clear();
    }

    static bool Build(Endpoint* e)
    {
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(loop_);
        if (!RuxScipSignalingStackConstruct(&e->stack, timers, RuxAllocatorGetDefault()))
            return false;
        e->stackBuilt = true;
        bool listening = true;
        for (bool tcp : {false, true})
        {
            RuxTransport* transport =
                tcp ? RuxTcpTransportGetTransport(&tcp_) : RuxUdpTransportGetTransport(&udp_);
            RuxTransportAddress any;
            RuxTransportAddressConstructFromString(&any, transport, "127.0.0.1:0", 11);
            RuxUri uri;
            const std::string text =
                std::string("scip:") + e->name + "@127.0.0.1;transport=" + (tcp ? "TCP" : "UDP");
            RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
            listening = RuxScipSignalingStackAddListener(&e->stack, &uri, &any) && listening;
            RuxUriDestruct(&uri);
            RuxTransportAddressDestruct(&any);
        }
        if (!listening || !RuxScipSignalingStackStart(&e->stack))
            return false;
        int32_t code = -1;
        if (!RuxLocalParticipantConstruct(
                &e->lp, e->name, RuxScipSignalingStackGetSignalingStack(&e->stack), nullptr,
                secure_, nullptr, timers, secure_ ? SrtpFactoryGetCryptoPlugIn(&srtp_) : nullptr, e,
                RuxAllocatorGetDefault(), &code))
            return false;
        e->built = true;
        SetCallbacks(e);
        EXPECT_EQ(code, 0);
        RuxLocalParticipant* lp = &e->lp;
        if (!RuxLocalParticipantRegisterEncoderPlugIn(lp, "H264-SVC",
                                                      RuxH264SvcEncoderPlugInGetOps(), nullptr) ||
            !RuxLocalParticipantRegisterDecoderPlugIn(lp, "H264-SVC",
                                                      RuxH264SvcDecoderPlugInGetOps(), nullptr) ||
            !RuxLocalParticipantRegisterEncoderPlugIn(lp, "PCMU", RuxG711EncoderPlugInGetOps(),
                                                      nullptr) ||
            !RuxLocalParticipantRegisterDecoderPlugIn(lp, "PCMU", RuxG711DecoderPlugInGetOps(),
                                                      nullptr))
            return false;
        RuxTransportAddress media;
        RuxTransportAddressConstructFromString(&media, RuxUdpTransportGetTransport(&udp_),
                                               "127.0.0.1:0", 11);
        if (secure_)
            RuxTransportAddressSetDefault(&media, RUX_TRUE);
        cltest::Description video(RUX_SOURCETYPE_VIDEO, &media, &media, {{100, "H264-SVC", 90000}});
        cltest::Description audio(RUX_SOURCETYPE_AUDIO, &media, &media, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&media);
        if (secure_)
            for (RuxConnection* c : {video.get(), audio.get()})
                for (size_t i = 0; i < RuxVector_RuxComponentSize(&c->components); ++i)
                {
                    RuxComponent* k = RuxVector_RuxComponentAt(&c->components, i);
                    RuxComponentSetEncryptionCStr(k, "AES", "CM", 128);
                    RuxComponentSetAuthenticationCStr(k, "SHA-1", "HMAC", 160, 80);
                }
        const uint32_t videoAdded = RuxLocalParticipantAddMediaConnection(lp, video.get());
        const uint32_t audioAdded = RuxLocalParticipantAddMediaConnection(lp, audio.get());
        if (videoAdded != 0 || audioAdded != 0)
        {
            ADD_FAILURE() << "connections refused: " << videoAdded << " " << audioAdded;
            return false;
        }
        RuxLocalSourceConstruct(&e->camera, RUX_SOURCETYPE_VIDEO, "Camera", nullptr, lp,
                                RuxAllocatorGetDefault());
        RuxLocalSourceConstruct(&e->mic, RUX_SOURCETYPE_AUDIO, "Mic", nullptr, lp,
                                RuxAllocatorGetDefault());
        e->sourcesBuilt = true;
        if (RuxLocalSourceAdd(&e->camera) != 0 || RuxLocalSourceAdd(&e->mic) != 0)
            return false;
        return RuxLocalParticipantRegisterGenericDataCallback(lp, kChat, OnChat, e);
    }
    static void Destroy(Endpoint* e)
    {
        if (e->call)
            RuxCallDestruct(&*e->call);
        e->call.reset();
        if (e->built)
            RuxLocalParticipantDestruct(&e->lp);
        e->built = false;
        if (e->sourcesBuilt)
        {
            RuxLocalSourceDestruct(&e->camera);
            RuxLocalSourceDestruct(&e->mic);
        }
        e->sourcesBuilt = false;
        if (e->stackBuilt)
            RuxScipSignalingStackDestruct(&e->stack);
        e->stackBuilt = false;
    }

    static void SetCallbacks(Endpoint* e)
    {
        RuxLocalParticipant* lp = &e->lp;
        RuxLocalParticipantSetIncomingCallCallback(
            lp,
            [](RuxLocalParticipant* p, RuxCall* call, uint8_t conference, void* u)
            {
                Endpoint* self = Of(u);
                self->Note("incoming:" + std::to_string(conference) + ":" +
                           RuxCallGetRemoteName(call));
                if (self->answerInside)
                    EXPECT_TRUE(RuxLocalParticipantAnswer(p, call));
                else
                {
                    self->call.emplace();
                    EXPECT_NE(RuxCallConstructCopy(&*self->call, call), nullptr);
                }
            });
        RuxLocalParticipantSetCallConnectedCallback(
            lp, [](RuxLocalParticipant*, uint8_t conference, void* u)
            { Of(u)->Note("connected:" + std::to_string(conference)); });
        RuxLocalParticipantSetCallEndedCallback(
            lp, [](RuxLocalParticipant*, uint32_t, uint32_t reason, void* u)
            { Of(u)->Note("ended:" + std::to_string(reason)); });
        RuxLocalParticipantSetParticipantAddedCallback(
            lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { Of(u)->Note(std::string("added:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetParticipantRemovedCallback(
            lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { Of(u)->Note(std::string("removed:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetRemoteSourceAddedCallback(
            lp, [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u)
            { Of(u)->Note("sourceAdded:" + std::to_string(RuxRemoteSourceGetSourceId(s))); });
        RuxLocalParticipantSetRemoteSourceRemovedCallback(
            lp, [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u)
            { Of(u)->Note("sourceRemoved:" + std::to_string(RuxRemoteSourceGetSourceId(s))); });
        RuxLocalParticipantSetLocalSourceShowCallback(
            lp,
            [](RuxLocalParticipant*, RuxLocalSource* s, uint32_t w, uint32_t h, uint32_t, void* u)
            {
                Of(u)->Note("show:" + std::to_string(RuxLocalSourceGetSourceId(s)) + ":" +
                            std::to_string(w) + "x" + std::to_string(h));
            });
        RuxLocalParticipantSetMediaReceivedCallback(
            lp,
            [](RuxLocalParticipant*, RuxRemoteSource*, RuxFrameBase* frame, void* u)
            {
                Endpoint* self = Of(u);
                std::lock_guard l(self->mutex);
                if (RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame))
                {
                    if (RuxVideoFrameGetInterpolated(video))
                        return;
                    self->pictures.push_back(cltest::Packed(
                        static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(video))));
                    const size_t k = static_cast<size_t>(
                        std::llround(static_cast<double>(RuxVideoFrameGetCaptureTime(video)) / 1e6 /
                                     kFramePeriodMs));
                    self->duplicatePictures += self->shown.count(k);
                    self->shown[k] = cltest::Md5Hex(self->pictures.back());
                    return;
                }
                RuxMediaFrame* audio = RuxFrameBaseGetMediaFrame(frame);
                if (const RuxPcmFrame* pcm = audio ? RuxMediaFrameGetPcmFrame(audio) : nullptr)
                {
                    const int16_t* at = RuxPcmFrameGetSamplesConst(pcm);
                    self->samples.insert(self->samples.end(), at,
                                         at + RuxPcmFrameGetNumSamples(pcm));
                }
            });
        RuxLocalParticipantSetLocalSourceHideCallback(
            lp, [](RuxLocalParticipant*, RuxLocalSource* s, void* u)
            { Of(u)->Note("hide:" + std::to_string(RuxLocalSourceGetSourceId(s))); });
    }

    void SetUp() override
    {
        ASSERT_NE(a_, nullptr);
        for (Endpoint* e : {a_, b_, c_})
        {
            ASSERT_TRUE(e->built);
            e->Clear();
            e->answerInside = true;
        }
    }
    void TearDown() override
    {
        // Whatever a failed check left running ends here.
        for (Endpoint* e : {a_, b_, c_})
            if (e->built && e->State() != RUX_LOCALPARTICIPANTCALLSTATE_IDLE)
            {
                RuxLocalParticipantLeave(&e->lp);
                RuxTestWaitFor([&] { return e->State() == RUX_LOCALPARTICIPANTCALLSTATE_IDLE; });
            }
    }

    // A joins B; true once both are connected.
    static bool Call(Endpoint* from, Endpoint* to, bool tcp = false)
    {
        RuxUri uri;
        RuxUriConstructCStr(&uri, to->Uri(tcp).c_str(), RuxAllocatorGetDefault());
        const uint32_t result = RuxLocalParticipantJoin(&from->lp, &uri);
        RuxUriDestruct(&uri);
        EXPECT_EQ(result, 0u);
        return result == 0;
    }
    static bool BothConnected(Endpoint* x, Endpoint* y)
    {
        return RuxTestWaitFor(
            [&]
            {
                return x->State() == RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED &&
                       y->State() == RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED;
            },
            10000);
    }
    static bool BothIdle(Endpoint* x, Endpoint* y)
    {
        return RuxTestWaitFor(
            [&]
            {
                return x->State() == RUX_LOCALPARTICIPANTCALLSTATE_IDLE &&
                       y->State() == RUX_LOCALPARTICIPANTCALLSTATE_IDLE;
            },
            10000);
    }
    // The far end's remote source with the id, from the peer of the call.
    static bool PeerSource(Endpoint* e, uint32_t id, RuxRemoteSource* out)
    {
        RuxVector_RuxRemoteParticipant all;
        RuxVector_RuxRemoteParticipantConstructDefault(&all, RuxAllocatorGetDefault());
        RuxLocalParticipantGetRemoteParticipants(&e->lp, &all);
        bool found = false;
        if (RuxVector_RuxRemoteParticipantSize(&all) == 1)
        {
            RuxVector_RuxRemoteSource sources;
            RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
            RuxRemoteParticipantGetRemoteSources(RuxVector_RuxRemoteParticipantAt(&all, 0),
                                                 &sources);
            for (size_t i = 0; !found && i < RuxVector_RuxRemoteSourceSize(&sources); ++i)
                if (RuxRemoteSourceGetSourceId(RuxVector_RuxRemoteSourceAt(&sources, i)) == id)
                {
                    RuxRemoteSourceConstructCopy(out, RuxVector_RuxRemoteSourceAt(&sources, i));
                    found = true;
                }
            RuxVector_RuxRemoteSourceDestruct(&sources);
        }
        RuxVector_RuxRemoteParticipantDestruct(&all);
        return found;
    }

    static inline std::string dir_;
    static inline std::vector<int16_t> sine_;          // what B's microphone sends
    static inline std::vector<int16_t> soxRoundTrip_;  // sox's mu-law round trip of it
    static inline bool secure_ = false;                // ICE on loopback and SRTP
    static inline SrtpFactory srtp_;
    static inline bool srtpBuilt_ = false;
    static inline RuxSocketTimerLoop* loop_ = nullptr;
    static inline RuxUdpTransport udp_;
    static inline RuxTcpTransport tcp_;
    static inline bool transports_ = false;
    static inline Endpoint* a_ = nullptr;
    static inline Endpoint* b_ = nullptr;
    static inline Endpoint* c_ = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(ScipCallTest, ACallAnsweredInsideTheCallbackShowsSourcesCarriesDataAndEndsOnBothSides)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    LogCapture log("debug");
    ASSERT_TRUE(Call(&a, &b));
    ASSERT_TRUE(BothConnected(&a, &b));
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.Has("sourceAdded:3") && b.Has("sourceAdded:3"); }));
    // A: slot 1 with 0, the peer, then B's two sources in B's order (camera 1, mic 3).
    EXPECT_EQ(a.Events(), (Log{"connected:0", "added:Bob", "sourceAdded:1", "sourceAdded:3"}));
    EXPECT_EQ(b.Events(),
              (Log{"incoming:0:Alice", "added:Alice", "sourceAdded:1", "sourceAdded:3"}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "state = DELAYANSWER"), 1u);
    // No local source starts before the far end asks for it.
    for (Endpoint* e : {&a, &b})
        EXPECT_EQ(
            RuxClientMediaSessionGetStartedCount(RuxLocalParticipantGetMediaSession(&e->lp), 0),
            0u);

    // B reads A's capabilities: A's sources 1 and 3 (secondary 2 and 4), no focus and A's
    // maximum receive bandwidth.
    {
        RuxSignalingPeer* session = RuxLocalParticipantGetSession(&b.lp);
        ASSERT_NE(session, nullptr);
        RuxCapabilities c;
        RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxSignalingPeerGetRemoteCapabilities(session, &c));
        const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(&c);
        ASSERT_NE(sources, nullptr);
        ASSERT_EQ(RuxVector_RuxSourceSize(sources), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_EQ(RuxSourceGetId(RuxVector_RuxSourceAtConst(sources, i)), 2 * i + 1);
            EXPECT_EQ(RuxSourceGetSecondaryId(RuxVector_RuxSourceAtConst(sources, i)), 2 * i + 2);
        }
        EXPECT_FALSE(RuxCapabilitiesGetFlag(&c));
        EXPECT_FALSE(RuxCapabilitiesGetShowByDefault(&c));
        EXPECT_EQ(RuxCapabilitiesGetBandwidth(&c),
                  RuxLocalParticipantGetMaxReceiveBandwidth(&a.lp));
        RuxCapabilitiesDestruct(&c);
        RuxSignalingPeerRemoveReference(session);
    }

    // A source A adds or removes during the call reaches B through a capabilities update.
    RuxLocalSource extra;
    RuxLocalSourceConstruct(&extra, RUX_SOURCETYPE_VIDEO, "Second camera", nullptr, &a.lp,
                            RuxAllocatorGetDefault());
    ASSERT_EQ(RuxLocalSourceAdd(&extra), 0u);
    const uint32_t extraId = RuxLocalSourceGetSourceId(&extra);
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("sourceAdded:" + std::to_string(extraId)); }));
    RuxLocalSourceRemove(&extra);
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("sourceRemoved:" + std::to_string(extraId)); }));
    RuxLocalSourceDestruct(&extra);
    b.Clear();

    // A asks for B's camera with a window size: B reports it and starts the source.
    RuxRemoteSource camera;
    ASSERT_TRUE(PeerSource(&a, 1, &camera));
    RuxShowParameters show;
    RuxShowParametersConstruct(&show, RuxAllocatorGetDefault());
    RuxShowParametersSetWindowSize(&show, kWidth, kHeight);
    EXPECT_TRUE(RuxRemoteSourceShow(&camera, &show));
    RuxShowParametersDestruct(&show);
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("show:1:176x144"); }));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return RuxClientMediaSessionGetStartedCount(RuxLocalParticipantGetMediaSession(&b.lp),
                                                        0) == 1;
        }));

    // Every picture of B's camera reaches A decoded equal to B's encoder's reconstruction of it
    // (picture kFrames only pushes the last compared one out of the decoder).
    ASSERT_TRUE(RuxTestWaitFor([&] { return PrepareCameraForComparison(&b); }));
    for (uint32_t i = 0; i <= kFrames; ++i) ASSERT_TRUE(SendPicture(&b.camera, Picture(i), i)) << i;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(a.mutex);
            return a.shown.size() >= kFrames;
        },
        10000));
    {
        std::map<size_t, std::string> shown;
        std::vector<std::string> made;
        {
            std::lock_guard l(a.mutex);
            shown = a.shown;
            EXPECT_EQ(a.duplicatePictures, 0u);
        }
        {
            std::lock_guard l(b.mutex);
            made = b.reconstructions;
        }
        ASSERT_GE(made.size(), static_cast<size_t>(kFrames));
        for (uint32_t k = 0; k < kFrames; ++k)
        {
            ASSERT_EQ(shown.count(k), 1u) << "picture " << k;
            EXPECT_EQ(shown[k], made[k]) << "picture " << k;
        }
    }
    RuxClientReceiverStatistics stats;
    EXPECT_TRUE(RuxRemoteSourceGetStatistics(&camera, &stats));
    EXPECT_GT(stats.packetsReceived, 0u);

    // And B's microphone, once shown, as PCMU.
    RuxRemoteSource mic;
    ASSERT_TRUE(PeerSource(&a, 3, &mic));
    EXPECT_TRUE(RuxRemoteSourceShow(&mic, nullptr));
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("show:3:4294967295x4294967295"); }));
    // The samples A hears are sox's mu-law round trip of what B's microphone sent.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return RuxClientMediaSessionGetStartedCount(RuxLocalParticipantGetMediaSession(&b.lp),
                                                        RUX_SOURCETYPE_AUDIO) == 1;
        }));
    for (uint32_t i = 0; i < kAudioFrames; ++i)
        ASSERT_TRUE(SendSamples(&b.mic, sine_.data() + i * kSamplesPerFrame, i)) << i;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(a.mutex);
            return a.samples.size() >= sine_.size();
        },
        10000));
    {
        std::lock_guard l(a.mutex);
        ASSERT_EQ(a.samples.size(), soxRoundTrip_.size());
        EXPECT_TRUE(a.samples == soxRoundTrip_);
    }

    // B's sending figures on the live call. A's bandwidth feedback starts once its estimator has
    // seen a second of B's media; the receive rate B then reads is one that A reported.
    uint32_t block = kAudioFrames;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            SendSamples(&b.mic, sine_.data() + (block % kAudioFrames) * kSamplesPerFrame, block);
            ++block;
            return RuxLocalParticipantGetAbaFeedbackReceiveRate(&b.lp) != 0;
        },
        10000));
    {
        const uint32_t reported = RuxLocalParticipantGetAbaFeedbackReceiveRate(&b.lp);
        std::set<uint32_t> rates;
        for (const std::string& m : log.Messages(RUX_LOG_INFO, "[Alice]: ABA Feedback sent"))
        {
            const size_t at = m.find("recv data rate ");
            if (at != std::string::npos)
                rates.insert(static_cast<uint32_t>(std::stoul(m.substr(at + 15))));
        }
        EXPECT_EQ(rates.count(reported), 1u) << reported;
        // The camera's slot is shaped and its allocation and target are the reallocation's.
        uint32_t figures[6] = {};
        RuxLocalParticipantGetSendStatistics(&b.lp, RUX_SOURCETYPE_VIDEO, 1, 0, &figures[0],
                                             &figures[1], &figures[2], &figures[3], &figures[4],
                                             &figures[5]);
        EXPECT_GT(figures[0], 0u);
        EXPECT_GT(figures[1], 0u);
        uint32_t delay = 0, packets = 0, dropped = 0;
        int32_t level = 0;
        EXPECT_EQ(RuxLocalParticipantGetShaperStatistics(&b.lp, RUX_SOURCETYPE_VIDEO, 1, 1, 0,
                                                         &delay, &packets, &dropped, &level),
                  RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_READ);
        EXPECT_EQ(RuxLocalParticipantGetShaperStatistics(&b.lp, RUX_SOURCETYPE_AUDIO, 1, 1, 0,
                                                         &delay, &packets, &dropped, &level),
                  RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_NO_SHAPER);
    }
    EXPECT_TRUE(RuxRemoteSourceHide(&mic));
    RuxRemoteSourceDestruct(&mic);
    EXPECT_TRUE(RuxRemoteSourceHide(&camera));
    // The application hears of the hide before the source stops.
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("hide:1"); }));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return RuxClientMediaSessionGetStartedCount(RuxLocalParticipantGetMediaSession(&b.lp),
                                                        0) == 0;
        }));
    RuxRemoteSourceDestruct(&camera);

    // Generic data: the ids each side registered were announced; others are not sent.
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&a.lp, kChat, "hello", 5), 0u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !b.Received().empty(); }));
    EXPECT_EQ(b.Received(), (Log{std::string(kChat) + "=hello"}));
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&a.lp, "urn:test:other", "x", 1), 1u);

    // C calls B during the call: B answers busy, its call goes on, C ends with reason 3.
    ASSERT_TRUE(Call(c_, &b));
    ASSERT_TRUE(RuxTestWaitFor([&] { return c_->Has("ended:3"); }, 10000));
    EXPECT_EQ(b.State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    EXPECT_FALSE(b.Has("incoming:0:Carol"));

    // A leaves: A ends with 0, B with 5; sources first, then the peer, on both sides.
    a.Clear();
    b.Clear();
    EXPECT_TRUE(RuxLocalParticipantLeave(&a.lp));
    ASSERT_TRUE(BothIdle(&a, &b));
    EXPECT_EQ(a.Events(), (Log{"sourceRemoved:1", "sourceRemoved:3", "removed:Bob", "ended:0"}));
    EXPECT_EQ(b.Events(), (Log{"sourceRemoved:1", "sourceRemoved:3", "removed:Alice", "ended:5"}));
}

TEST_F(ScipCallTest, ACallAnsweredFromTheTestThreadAndASecondCallBetweenTheSameEnds)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    LogCapture log("info");
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        a.Clear();
        b.Clear();
        b.answerInside = false;
        ASSERT_TRUE(Call(&a, &b));
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return b.State() == RUX_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER; }, 10000));
        ASSERT_TRUE(b.call.has_value());
        // The SCIP stack sends B's accept at once; A must hold B's answer to the initiate first.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                return log.CountContaining(RUX_LOG_INFO, "Received answer for the initiate from") >
                       static_cast<size_t>(round);
            },
            10000));
        EXPECT_TRUE(RuxLocalParticipantAnswer(&b.lp, &*b.call));
        RuxCallDestruct(&*b.call);
        b.call.reset();
        ASSERT_TRUE(BothConnected(&a, &b));
        ASSERT_TRUE(RuxTestWaitFor([&] { return a.Has("sourceAdded:3"); }));
        EXPECT_EQ(a.Events(), (Log{"connected:0", "added:Bob", "sourceAdded:1", "sourceAdded:3"}));
        EXPECT_TRUE(RuxLocalParticipantLeave(&b.lp));  // this time B hangs up
        ASSERT_TRUE(BothIdle(&a, &b));
        EXPECT_TRUE(a.Has("ended:5"));
        EXPECT_TRUE(b.Has("ended:0"));
    }
}
TEST_F(ScipCallTest, TheSameCallOverTcp)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    ASSERT_NE(b.Uri(true), "");
    ASSERT_TRUE(Call(&a, &b, true));
    ASSERT_TRUE(BothConnected(&a, &b));
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.Has("sourceAdded:3") && b.Has("sourceAdded:3"); }));
    EXPECT_EQ(a.Events(), (Log{"connected:0", "added:Bob", "sourceAdded:1", "sourceAdded:3"}));
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&b.lp, kChat, "over tcp", 8), 0u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !a.Received().empty(); }));
    EXPECT_EQ(a.Received(), (Log{std::string(kChat) + "=over tcp"}));
    EXPECT_TRUE(RuxLocalParticipantLeave(&a.lp));
    ASSERT_TRUE(BothIdle(&a, &b));
    EXPECT_TRUE(a.Has("ended:0"));
    EXPECT_TRUE(b.Has("ended:5"));
}
// The call again over ICE on loopback with SRTP on both connections.
class SecureScipCallTest : public ScipCallTest
{
protected:
    static void SetUpTestSuite()
    {
        secure_ = true;
        ScipCallTest::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ScipCallTest::TearDownTestSuite();
        secure_ = false;
    }
};

// Two calls in turn: each connects over ICE and SRTP and carries pictures; the second runs on new
// ICE credentials and new SRTP keys on every connection of both ends. A debug-level capture of
// both holds none of the secrets.
TEST_F(SecureScipCallTest, TwoCallsOverIceAndSrtpOnNewCredentialsAndTheLogHoldsNoSecret)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    LogCapture log("debug");
    // The secrets of the calls: every connection's SRTP master key and salt (as bytes in hex and
    // as base64) and its ICE password; and per call and connection its ICE user name, password
    // and key.
    std::vector<std::string> secrets;
    std::vector<std::vector<std::array<std::string, 3>>> credentials(2);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        a.Clear();
        b.Clear();
        ASSERT_TRUE(Call(&a, &b));
        ASSERT_TRUE(BothConnected(&a, &b));
        RuxRemoteSource camera;
        ASSERT_TRUE(RuxTestWaitFor([&] { return PeerSource(&a, 1, &camera); }));
        RuxShowParameters show;
        RuxShowParametersConstruct(&show, RuxAllocatorGetDefault());
        RuxShowParametersSetWindowSize(&show, kWidth, kHeight);
        EXPECT_TRUE(RuxRemoteSourceShow(&camera, &show));
        RuxShowParametersDestruct(&show);
        ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("show:1:176x144"); }));
        uint32_t sent = 0;
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                SendPicture(&b.camera, Picture(sent), sent);
                ++sent;
                std::lock_guard l(a.mutex);
                return a.pictures.size() >= 5;
            },
            15000));
        RuxRemoteSourceDestruct(&camera);

        size_t passwords = 0;
        for (Endpoint* e : {&a, &b})
            for (RuxSourceType type : {RUX_SOURCETYPE_VIDEO, RUX_SOURCETYPE_AUDIO})
            {
                RuxMediaConnection* mc = RuxClientMediaSessionGetMediaConnection(
                    RuxLocalParticipantGetMediaSession(&e->lp), type);
                ASSERT_NE(mc, nullptr);
                RuxConnection c;
                ASSERT_NE(RuxMediaConnectionGetLocalConnection(mc, &c), nullptr);
                if (c.passwordPresent && RuxStringLength(&c.password) > 0)
                {
                    secrets.push_back(RuxStringCStr(&c.password));
                    ++passwords;
                }
                const RuxSrtpKeys* keys = RuxConnectionGetSrtpKeys(&c);
                ASSERT_NE(keys, nullptr);
                ASSERT_GT(RuxSrtpKeysGetCount(keys), 0u);
                const RuxMasterKey* k = RuxSrtpKeysGetMasterKey(keys, 0);
                std::string hexKey;
                for (auto [bytes, n] :
                     {std::pair{RuxMasterKeyGetKey(k), RuxMasterKeyGetKeyLength(k)},
                      std::pair{RuxMasterKeyGetSalt(k), RuxMasterKeyGetSaltLength(k)}})
                {
                    std::vector<char> base64(RUX_BASE64_ENCODED_SIZE(n));
                    RuxBase64Encode(bytes, n, base64.data());
                    secrets.push_back(base64.data());
                    std::string hex;
                    char two[3];
                    for (size_t i = 0; i < n; ++i)
                    {
                        snprintf(two, sizeof two, "%02x", bytes[i]);
                        hex += two;
                    }
                    secrets.push_back(hex);
                    if (hexKey.empty())
                        hexKey = hex;
                }
                credentials[round].push_back({c.usernamePresent ? RuxStringCStr(&c.username) : "",
                                              c.passwordPresent ? RuxStringCStr(&c.password) : "",
                                              hexKey});
                RuxConnectionDestruct(&c);
            }
        EXPECT_EQ(passwords, 4u);
        EXPECT_TRUE(RuxLocalParticipantLeave(&a.lp));
        ASSERT_TRUE(BothIdle(&a, &b));
    }
    // Every connection of both ends: user name, password and key of the second call are new.
    ASSERT_EQ(credentials[0].size(), 4u);
    ASSERT_EQ(credentials[1].size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 3; ++j)
        {
            EXPECT_FALSE(credentials[0][i][j].empty()) << i << " " << j;
            EXPECT_NE(credentials[0][i][j], credentials[1][i][j])
                << "connection " << i << ", part " << j;
        }
    EXPECT_GE(secrets.size(), 40u);  // per call four keys, four salts, in two forms, four passwords
    size_t lines = 0;
    for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_LEAVE; ++level)
    {
        const std::vector<std::string> messages = log.Messages(level, "");
        lines += messages.size();
        for (const std::string& m : messages)
            for (const std::string& secret : secrets)
                ASSERT_EQ(m.find(secret), std::string::npos) << "a secret in: " << m;
    }
    EXPECT_GT(lines, 200u);  // the capture saw both calls
}
}  // namespace
