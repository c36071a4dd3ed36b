// Join to first picture on loopback: participant A joins participant B, each on its own SCIP
// stack listening on 127.0.0.1 over UDP, with ICE on loopback and SRTP on the video and audio
// connections, the H264-SVC and PCMU plug-ins on both sides and a camera and a microphone each.
// A's camera delivers 176x144 pictures at 30 per second from its own thread, as a camera does; B
// asks to see A's camera as soon as it hears of it. One call per repetition, timed from
// RuxLocalParticipantJoin on A to B's first decoded picture of A's camera (the iteration time),
// with the points in between as counters, each in milliseconds from the join:
//   connected    A's call connected (the signaling's share);
//   ice          A's video connection's checks done (ICE pacing included);
//   show         B's show request reaching A (signaling again: B's capabilities, then its show);
//   encoded      A's camera's first packet handed on by its sender (its intra picture encoded);
//   first_intra  from the later of ice and show to B's picture: A's next camera picture, its
//                intra encoding, sending and decoding.
// Each call ends with A leaving and both ends idle, so the next one runs on new ICE credentials.
//
//   build/bench/bench/RuxLocalParticipantCall_bench --benchmark_repetitions=20
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RuxClient.h"
#include "RuxClientSender.h"
#include "RuxG711PlugIn.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLocalParticipant.h"
#include "RuxMediaConnection.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"
#include "SrtpPlugIn.h"

namespace
{
// One pair of numbers sizes both the camera's pictures and the window B asks for in its show
// request, so a change here keeps the two equal.
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
// The pause between two pictures, 1000 / 33 or about 30 per second, and also the upper bound of
// the random delay put before a join.
constexpr int kCameraIntervalMs = 33;

// The stamps are in nanoseconds: Ms() divides by 1e6 for milliseconds and the iteration time by
// 1e9 for seconds. All points of a call are taken from this one clock, so they can be subtracted
// from each other.
RuxTime Now()
{
    return RuxTimeGetCurrentMonotonicTime();
}

// One side of the call. Its address is given to the participant as user data and comes back in the
// callbacks, so an End has to stay where it is for as long as its participant exists.
struct End
{
    const char* name = "";
    RuxScipSignalingStack stack{};
    RuxLocalParticipant lp{};
    RuxLocalSource camera{}, mic{};
    // What the call showed, as monotonic times (0: not yet).
    std::atomic<RuxTime> connectedAt{0};
    std::atomic<RuxTime> showAt{0};
    std::atomic<RuxTime> pictureAt{0};
    // Guards the two peerCamera fields. pictureAt is atomic, but its notification is also sent
    // under this mutex, so that a waiter cannot miss it between testing its predicate and going to
    // sleep.
    std::mutex mutex;
    std::condition_variable changed;
    bool peerCameraSeen = false;   // under mutex
    // Holds a handle to destruct just while peerCameraSeen is true; the flag and the copy change
    // together.
    RuxRemoteSource peerCamera{};  // a copy of the handle, under mutex
};

// The cast is valid because Build passes the End itself as the participant's user data. Passing
// another type there would break the callbacks without a compile error.
End* Of(void* userData)
{
    return static_cast<End*>(userData);
}

// Both ends and what they share: one loop, one UDP transport and one SRTP factory. The flags
// record how far construction came, and the destructor takes down just the parts they mark.
struct Call
{
    RuxSocketTimerLoop loop{};
    RuxUdpTransport udp{};
    SrtpFactory srtp{};
    End a, b;
    std::atomic<bool> cameraRunning{true};
    std::thread cameraThread;
    bool srtpBuilt = false;
    bool loopBuilt = false;
    bool udpBuilt = false;
    bool built[2] = {false, false};  // a's and b's participant, sources and stack
    bool ok = false;

    // A failed step returns early and leaves ok false, which the benchmark tests before it touches
    // either end.
    Call()
    {
        a.name = "Alice";
        b.name = "Bob";
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        if (!RuxClientInitialize() || !RuxScipPlugInInitialize() || !RuxH264PlugInInitialize() ||
            !SrtpPlugInInitialize())
            return;
        srtpBuilt = SrtpFactoryConstruct(&srtp, allocator) != nullptr;
        if (!srtpBuilt)
            return;
        loopBuilt = RuxSocketTimerLoopConstruct(&loop, "call", 0, allocator) != nullptr;
        // Testing loopBuilt first keeps the transport from asking an unbuilt loop for its socket
        // engine.
        udpBuilt = loopBuilt && RuxUdpTransportConstruct(
                                    &udp, RuxSocketTimerLoopGetSocketEngine(&loop), allocator);
        if (!udpBuilt)
            return;
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                             RuxUdpTransportGetTransport(&udp));
        // B is built only if A was. The camera thread starts after both, since it sends through
        // a.camera from its first round on.
        ok = Build(&a, &built[0]) && Build(&b, &built[1]);
        if (ok)
            cameraThread = std::thread([this] { Camera(); });
    }
    // Takes things down from user to used: the camera thread that sends through a.camera, then the
    // ends, then the transport and the loop they run on, and last the SRTP factory whose crypto
    // plug-in the participants were given.
    ~Call()
    {
        cameraRunning = false;
        if (cameraThread.joinable())
            cameraThread.join();
        // The comparison gives the index: false is 0 for a, true is 1 for b.
        for (End* e : {&a, &b})
            if (built[e == &b])
            {
                // The participant goes before its signaling stack, which it was constructed with.
                RuxLocalParticipantDestruct(&e->lp);
                RuxLocalSourceDestruct(&e->camera);
                RuxLocalSourceDestruct(&e->mic);
                RuxScipSignalingStackDestruct(&e->stack);
            }
        if (udpBuilt)
        {
            RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                   RuxUdpTransportGetTransport(&udp));
            // The loop is stopped before the transport built on its socket engine is destructed,
            // and destructed itself only after the transport.
            RuxSocketTimerLoopStop(&loop);
            RuxUdpTransportDestruct(&udp);
        }
        if (loopBuilt)
            RuxSocketTimerLoopDestruct(&loop);
        if (srtpBuilt)
            SrtpFactoryDestruct(&srtp);
    }

    // *built once the stack, the participant and both sources exist (a failure before that
    // leaves the process to end anyway).
    bool Build(End* e, bool* built)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop);
        if (!RuxScipSignalingStackConstruct(&e->stack, timers, allocator))
            return false;
        RuxTransportAddress any;
        // Port 0 lets the system choose a free port, so both ends can listen on the same address;
        // Uri() later reads back where an end can be reached. 11 is the length of the text.
        RuxTransportAddressConstructFromString(&any, RuxUdpTransportGetTransport(&udp),
                                               "127.0.0.1:0", 11);
        RuxUri uri;
        const std::string text = std::string("scip:") + e->name + "@127.0.0.1;transport=UDP";
        RuxUriConstructCStr(&uri, text.c_str(), allocator);
        // The result is kept rather than tested at once, so that the URI and the address are
        // destructed on failure too.
        const bool listening = RuxScipSignalingStackAddListener(&e->stack, &uri, &any);
        RuxUriDestruct(&uri);
        RuxTransportAddressDestruct(&any);
        int32_t code = -1;
        if (!listening || !RuxScipSignalingStackStart(&e->stack) ||
            !RuxLocalParticipantConstruct(
                &e->lp, e->name, RuxScipSignalingStackGetSignalingStack(&e->stack), nullptr, true,
                nullptr, timers, SrtpFactoryGetCryptoPlugIn(&srtp), e, allocator, &code))
            return false;
        RuxLocalParticipant* lp = &e->lp;
        RuxLocalSourceConstruct(&e->camera, RUX_SOURCETYPE_VIDEO, "Camera", nullptr, lp, allocator);
        RuxLocalSourceConstruct(&e->mic, RUX_SOURCETYPE_AUDIO, "Mic", nullptr, lp, allocator);
        *built = true;
        // The names must match those AddConnection gives its media, H264-SVC and PCMU. Both ends
        // register encoder and decoder, so either could send or receive.
        if (!RuxLocalParticipantRegisterEncoderPlugIn(lp, "H264-SVC",
                                                      RuxH264SvcEncoderPlugInGetOps(), nullptr) ||
            !RuxLocalParticipantRegisterDecoderPlugIn(lp, "H264-SVC",
                                                      RuxH264SvcDecoderPlugInGetOps(), nullptr) ||
            !RuxLocalParticipantRegisterEncoderPlugIn(lp, "PCMU", RuxG711EncoderPlugInGetOps(),
                                                      nullptr) ||
            !RuxLocalParticipantRegisterDecoderPlugIn(lp, "PCMU", RuxG711DecoderPlugInGetOps(),
                                                      nullptr))
            return false;
        for (RuxSourceType type : {RUX_SOURCETYPE_VIDEO, RUX_SOURCETYPE_AUDIO})
            if (!AddConnection(lp, type))
                return false;
        // These calls report success as 0, unlike the true of the registrations above.
        if (RuxLocalSourceAdd(&e->camera) != 0 || RuxLocalSourceAdd(&e->mic) != 0)
            return false;
        // Set before Build returns, and so before a join can raise an event that has to be
        // stamped.
        SetCallbacks(e);
        return true;
    }

    // An AVPF connection on 127.0.0.1 with the own extensions, the feedback messages and
    // AES_CM_128_HMAC_SHA1_80 on both components.
    bool AddConnection(RuxLocalParticipant* lp, RuxSourceType type)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxTransportAddress media;
        RuxTransportAddressConstructFromString(&media, RuxUdpTransportGetTransport(&udp),
                                               "127.0.0.1:0", 11);
        RuxTransportAddressSetDefault(&media, RUX_TRUE);
        RuxConnection c;
        RuxConnectionConstruct(&c, 1, type, 2, allocator);
        for (int32_t component : {0, 1})
        {
            RuxComponent k;
            RuxComponentConstruct(&k, component, nullptr, allocator);
            RuxComponentAddAddress(&k, &media);
            // 128 and 80 are the two sizes in the suite's name: the AES key and the shortened
            // authentication tag, both in bits.
            RuxComponentSetEncryptionCStr(&k, "AES", "CM", 128);
            RuxComponentSetAuthenticationCStr(&k, "SHA-1", "HMAC", 160, 80);
            RuxConnectionAddComponent(&c, &k);
            RuxComponentDestruct(&k);
        }
        RuxTransportAddressDestruct(&media);
        // From here on a failure is carried in ok instead of returned, so that the list and the
        // connection are still destructed at the end.
        bool ok = RuxMediaConnectionAddOwnExtensionHeaders(&c, allocator) &&
                  RuxMediaConnectionAddFeedbackMessages(&c, allocator);
        RuxVector_RuxMedia list;
        RuxVector_RuxMediaConstructDefault(&list, allocator);
        RuxMedia m;
        const bool video = type == RUX_SOURCETYPE_VIDEO;
        // 0 is the static RTP payload type of PCMU, with its 8000 Hz clock. Video has no such
        // fixed number and takes 100 from the dynamic range 96 to 127, with the usual 90000 Hz
        // clock.
        RuxMediaConstruct(&m, video ? 100 : 0, video ? "H264-SVC" : "PCMU", allocator);
        RuxMediaSetClockRate(&m, video ? 90000 : 8000);
        RuxVector_RuxMediaPushBack(&list, &m);
        RuxMediaDestruct(&m);
        RuxConnectionSetMediaList(&c, &list);
        RuxVector_RuxMediaDestruct(&list);
        ok = ok && RuxLocalParticipantAddMediaConnection(lp, &c) == 0;
        RuxConnectionDestruct(&c);
        return ok;
    }

    // The lambdas capture nothing and find their End through the user data. Both ends get the same
    // set, but the benchmark reads connectedAt and showAt from A and pictureAt from B.
    static void SetCallbacks(End* e)
    {
        RuxLocalParticipant* lp = &e->lp;
        RuxLocalParticipantSetIncomingCallCallback(
            lp, [](RuxLocalParticipant* p, RuxCall* call, uint8_t, void*)
            { RuxLocalParticipantAnswer(p, call); });
        RuxLocalParticipantSetCallConnectedCallback(lp,
                                                    [](RuxLocalParticipant*, uint8_t, void* u)
                                                    {
                                                        // Exchanging only against 0 keeps the first event of
                                                        // a call: once a time is stored, a later event finds
                                                        // it non-zero and changes nothing. The benchmark
                                                        // sets it back to 0 before the next join.
                                                        RuxTime expected = 0;
                                                        Of(u)->connectedAt.compare_exchange_strong(
                                                            expected, Now());
                                                    });
        RuxLocalParticipantSetLocalSourceShowCallback(
            lp,
            [](RuxLocalParticipant*, RuxLocalSource*, uint32_t, uint32_t, uint32_t, void* u)
            {
                RuxTime expected = 0;
                Of(u)->showAt.compare_exchange_strong(expected, Now());
            });
        RuxLocalParticipantSetRemoteSourceAddedCallback(
            lp,
            [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u)
            {
                End* self = Of(u);
                // The far end's microphone is announced here as well, and must not be taken for
                // the camera B is waiting for.
                if (RuxSourceGetType(RuxRemoteSourceGetSource(s)) != RUX_SOURCETYPE_VIDEO)
                    return;
                std::lock_guard l(self->mutex);
                // A second copy over the first would lose a handle that still has to be
                // destructed.
                if (self->peerCameraSeen)
                    return;
                // The copy lets the benchmark's thread use the source after this callback has
                // returned; that thread destructs it once the call is idle.
                RuxRemoteSourceConstructCopy(&self->peerCamera, s);
                self->peerCameraSeen = true;
                self->changed.notify_all();
            });
        RuxLocalParticipantSetMediaReceivedCallback(
            lp,
            [](RuxLocalParticipant*, RuxRemoteSource*, RuxFrameBase* frame, void* u)
            {
                // Audio frames arrive here too and give no video frame. Interpolated pictures are
                // passed over because they were not decoded from a picture A sent.
                RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame);
                if (!video || RuxVideoFrameGetInterpolated(video))
                    return;
                End* self = Of(u);
                RuxTime expected = 0;
                // Only the first picture wakes the waiter. The time is stored before the mutex is
                // taken, so the waiter either sees it in its predicate or is already asleep when
                // the notification comes.
                if (self->pictureAt.compare_exchange_strong(expected, Now()))
                {
                    std::lock_guard l(self->mutex);
                    self->changed.notify_all();
                }
            });
    }

    // A's camera: a moving gradient every kCameraIntervalMs, refused while nobody shows it.
    void Camera()
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        // index moves the gradient on by 3 per round, so successive pictures differ.
        for (uint32_t index = 0; cameraRunning; ++index)
        {
            RuxYuv420Image image;
            if (RuxYuv420ImageConstruct(&image, kWidth, kHeight, allocator, allocator))
            {
                // Done before the planes are written to, so that the writes below reach no other
                // holder of the pixels.
                RuxYuv420ImageMakeExclusive(&image);
                // Luma stays within 16 to 215. With index 0, the last pixel (175, 143) gives 318 %
                // 200 = 118 and so 134; in the next picture it is 137. Rows are stepped by the
                // pitch, which may be larger than the width.
                for (uint32_t y = 0; y < kHeight; ++y)
                    for (uint32_t x = 0; x < kWidth; ++x)
                        image.y.startPixel[y * RuxPlaneGetPitch(&image.y) + x] =
                            static_cast<uint8_t>(16 + (x + y + 3 * index) % 200);
                // 128 in both chroma planes means no colour. Their size is asked of the plane
                // because 4:2:0 chroma is half as wide and half as high as the picture.
                for (RuxPlane* plane : {&image.u, &image.v})
                    for (uint64_t y = 0; y < RuxPlaneGetHeight(plane); ++y)
                        std::memset(plane->startPixel + y * RuxPlaneGetPitch(plane), 128,
                                    RuxPlaneGetWidth(plane));
                RuxVideoFrame frame;
                RuxVideoFrameConstruct(&frame, &image, 1, 1, Now(), 0, allocator);
                RuxLocalSourceSendFrame(&a.camera, &frame.base);
                RuxVideoFrameDestruct(&frame);
                RuxYuv420ImageDestruct(&image);
            }
            // The pause comes after the work, so the real interval is 33 ms plus the time to draw
            // and send. The destructor's join can have to wait for this sleep to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(kCameraIntervalMs));
        }
    }

    // Asks the running stack for its address, since the port was left to the system. The text
    // stays empty if the stack has no local URI.
    std::string Uri(End* e)
    {
        RuxVector_RuxUri uris;
        RuxVector_RuxUriConstructDefault(&uris, RuxAllocatorGetDefault());
        RuxSignalingStackGetLocalUris(RuxScipSignalingStackGetSignalingStack(&e->stack), &uris);
        std::string text;
        if (RuxVector_RuxUriSize(&uris) > 0)
        {
            char buffer[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
            RuxUriPrint(RuxVector_RuxUriAtConst(&uris, 0), buffer, sizeof buffer);
            text = buffer;
        }
        RuxVector_RuxUriDestruct(&uris);
        return text;
    }
};

// Built at the first use and kept until the process ends, so the repetitions share the same
// listening stacks and their set-up is outside the measured time.
Call& TheCall()
{
    static Call call;
    return call;
}

// Without a sender the count is 0, which is also a usable starting value for the comparison in the
// benchmark. A sender that was found is released after its statistics have been copied out.
uint32_t CameraPacketsSent(End* e)
{
    RuxClientSender* sender =
        RuxClientMediaSessionGetSender(&e->lp.mediaSession, RuxLocalSourceGetSourceId(&e->camera));
    if (!sender)
        return 0;
    RuxClientSenderStatistics stats;
    RuxClientSenderStatisticsConstruct(&stats);
    RuxClientSenderGetStatistics(sender, &stats);
    RuxClientSenderRelease(sender);
    return stats.packetsSent;
}

// Polls every 100 microseconds. The condition is tested before the deadline, so one that already
// holds succeeds even with ms at 0.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// 2,500,000 ns between the two stamps gives 2.5. A stamp of 0 means "not yet" and is no valid time
// to subtract.
double Ms(RuxTime from, RuxTime to)
{
    return static_cast<double>(to - from) / 1e6;
}

// Drives the call from this thread while the participants' callbacks and a polling thread take the
// stamps. The steps are: reset, join, wait for B to hear of the camera, show it, wait for the
// picture, leave, and wait until both ends are idle.
void BM_JoinToFirstPicture(benchmark::State& state)
{
    Call& call = TheCall();
    if (!call.ok)
    {
        state.SkipWithError("the call's ends could not be built");
        return;
    }
    End& a = call.a;
    End& b = call.b;
    RuxMediaConnection* video =
        RuxClientMediaSessionGetMediaConnection(&a.lp.mediaSession, RUX_SOURCETYPE_VIDEO);
    RuxUri uri;
    RuxUriConstructCStr(&uri, call.Uri(&b).c_str(), RuxAllocatorGetDefault());
    // Static, so that the sequence goes on from one repetition to the next; a new generator each
    // time would give them all the same delay. The fixed seed makes a later run of the program use
    // the same delays. The bound is 33,000 microseconds, one camera interval.
    static std::mt19937 random(20);
    std::uniform_int_distribution<int> phase(0, kCameraIntervalMs * 1000);
    for (auto _ : state)
    {
        // Must come before the join, as the callbacks store a time only where they find 0.
        for (End* e : {&a, &b})
        {
            e->connectedAt = 0;
            e->showAt = 0;
            e->pictureAt = 0;
        }
        // The connection's checks are done once its destinations were cleared by the far end's
        // description and set again by connectivity.
        // The first packet of A's camera is the one its sender hands on after the intra
        // picture is encoded.
        std::atomic<RuxTime> iceAt{0};
        std::atomic<RuxTime> encodedAt{0};
        std::atomic<bool> watching{true};
        // Read before the polling thread starts, as the count that tells a new packet from those
        // sent earlier.
        const uint32_t sentBefore = CameraPacketsSent(&a);
        // The thread refers to local variables of this round, so each way out of the round has to
        // join it first. It polls because these two points have no callback here; its stamps are
        // about 50 microseconds coarse.
        std::thread ice(
            [&]
            {
                // Destinations still set from the last call must not count. If they are set at the
                // start, iceAt waits until they were seen unset and then set again; if they are
                // unset at the start, the first time they are set counts.
                bool cleared = !video->destinationsSet.load();
                while (watching && (iceAt.load() == 0 || encodedAt.load() == 0))
                {
                    const bool set = video->destinationsSet.load();
                    if (!set)
                        cleared = true;
                    else if (cleared && iceAt.load() == 0)
                        iceAt = Now();
                    if (encodedAt.load() == 0 && CameraPacketsSent(&a) != sentBefore)
                        encodedAt = Now();
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
        // A call starts at any point of the camera's interval (the camera's sends wait while
        // the last call's end runs, so without this every join would come at the same phase).
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        state.ResumeTiming();
        const RuxTime start = Now();
        if (RuxLocalParticipantJoin(&a.lp, &uri) != 0)
        {
            // Destructing a thread that is still joinable would terminate the process, so the
            // refused join stops and joins it too.
            watching = false;
            ice.join();
            state.SkipWithError("the join was refused");
            break;
        }
        bool seen = false;
        {
            std::unique_lock l(b.mutex);
            // The predicate covers a source announced before this wait began, as well as spurious
            // wake-ups.
            seen =
                b.changed.wait_for(l, std::chrono::seconds(10), [&] { return b.peerCameraSeen; });
        }
        if (seen)
        {
            // A second copy, so that the show request is made without holding the mutex, which the
            // source callback also takes.
            RuxRemoteSource camera;
            {
                std::lock_guard l(b.mutex);
                RuxRemoteSourceConstructCopy(&camera, &b.peerCamera);
            }
            RuxShowParameters show;
            RuxShowParametersConstruct(&show, RuxAllocatorGetDefault());
            RuxShowParametersSetWindowSize(&show, kWidth, kHeight);
            RuxRemoteSourceShow(&camera, &show);
            RuxShowParametersDestruct(&show);
            RuxRemoteSourceDestruct(&camera);
        }
        bool pictured = false;
        {
            std::unique_lock l(b.mutex);
            pictured = b.changed.wait_for(l, std::chrono::seconds(10),
                                          [&] { return b.pictureAt.load() != 0; });
        }
        // The picture can be there before the polling thread has noted its two points, so it gets
        // up to a second more. The result is not needed: a point still missing is reported as 0
        // below.
        WaitUntil([&] { return iceAt.load() != 0 && encodedAt.load() != 0; }, 1000);
        watching = false;
        ice.join();
        const RuxTime picture = b.pictureAt.load();
        if (pictured)
        {
            // Google Benchmark takes seconds here: 120,000,000 ns become 0.12 and are shown as 120
            // ms.
            state.SetIterationTime(static_cast<double>(picture - start) / 1e9);
            state.counters["connected"] = Ms(start, a.connectedAt.load());
            state.counters["ice"] = iceAt.load() ? Ms(start, iceAt.load()) : 0;
            state.counters["show"] = Ms(start, a.showAt.load());
            // A picture can flow only when it is both asked for and has a path. With show at 80
            // ms, ice at 95 ms and the picture at 130 ms, this is 35 ms.
            state.counters["first_intra"] = Ms(std::max(a.showAt.load(), iceAt.load()), picture);
            state.counters["encoded"] = encodedAt.load() ? Ms(start, encodedAt.load()) : 0;
        }
        // Also done when no picture came, so that the ends are not left in a call.
        RuxLocalParticipantLeave(&a.lp);
        const bool idle = WaitUntil(
            [&]
            {
                return RuxLocalParticipantGetCallState(&a.lp) ==
                           RUX_LOCALPARTICIPANTCALLSTATE_IDLE &&
                       RuxLocalParticipantGetCallState(&b.lp) == RUX_LOCALPARTICIPANTCALLSTATE_IDLE;
            },
            10000);
        {
            // Destructs the copy made by the callback and clears the flag, without which the next
            // call's camera would be ignored.
            std::lock_guard l(b.mutex);
            if (b.peerCameraSeen)
                RuxRemoteSourceDestruct(&b.peerCamera);
            b.peerCameraSeen = false;
        }
        if (!pictured || !idle)
        {
            // Names the earliest step that failed, as a missing source also means a missing
            // picture.
            state.SkipWithError(!seen       ? "B never heard of A's camera"
                                : !pictured ? "B decoded no picture of A's camera"
                                            : "the call did not end");
            break;
        }
    }
    // The failures inside the loop break instead of returning, so they pass through here as well.
    RuxUriDestruct(&uri);
}

// The test for an empty list is needed because min_element would return end(), which must not be
// dereferenced.
double Min(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}
// One iteration makes a repetition exactly one call, so min and max are taken over single calls.
// Manual time reports what SetIterationTime was given, leaving out the random delay and the end of
// the call.
BENCHMARK(BM_JoinToFirstPicture)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max);
}  // namespace
