/*
 * Drives calls between endpoints that live in one process and records what each of them sees. A
 * test calls Start on the network, Build for each endpoint, then Call and BothConnected, and after
 * that feeds the sources with SendPicture and SendSamples. The endpoint's address travels through
 * the participant as user data, so the callbacks set in Build find their way back to the right
 * record and store events, pictures and samples there. PrepareCameraForComparison and
 * SoxMuLawRoundTrip supply the expected values to hold against those records. Teardown runs the
 * other way: Destroy for each endpoint, then Stop.
 */
#pragma once
// Test support for direct calls for real: local participants in one process, each on its own SCIP
// stack listening on 127.0.0.1 over UDP and TCP, with a video and an audio connection on
// 127.0.0.1, the H264-SVC and PCMU plug-ins and two local sources ("Camera" and "Mic"). The
// network owns the socket/timer loop and the two transports the stacks and media use; with
// `secure` every connection runs ICE on loopback with SRTP. For exact comparisons of what an
// endpoint receives: the MD5s of the shown pictures by frame index, the reconstructions of the
// far end's camera encoder once prepared for the comparison, and sox's mu-law round trip of the
// samples sent.
//
// Programs that use it link RuxScipPlugIn, RuxH264PlugIn, RuxG711, SrtpPlugIn, RuxTesting and
// OpenSSL's crypto library besides the client library. Events of an endpoint are noted under its
// mutex, since they arrive on the signaling and media threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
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
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"
#include "SrtpPlugIn.h"

namespace cltest
{
// The generic-data identifier every endpoint listens on.
constexpr const char* kChat = "urn:test:chat";

// The buffer has one byte more than the longest text and starts zeroed, so it reads as an empty
// string if the print writes nothing.
inline std::string UriText(const RuxUri* uri)
{
    char text[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
    RuxUriPrint(uri, text, sizeof text);
    return text;
}

// The size of the pictures the tests send, and their capture times.
constexpr uint32_t kWidth = 176;
// Both dimensions are even, so each chroma plane is exactly half as wide and half as high, 88 x
// 72.
constexpr uint32_t kHeight = 144;
// Used on both sides: SendPicture multiplies by it to stamp a frame, and the media callback
// divides by it to get the index back. 40 ms makes 25 pictures a second.
constexpr RuxTime kFramePeriodMs = 40;
// The sample blocks the tests send: 20 ms at 8000 Hz.
constexpr uint32_t kSamplesPerFrame = 160;

// The pictures the endpoints send: a moving gradient, packed I420.
inline std::vector<uint8_t> Picture(uint32_t index)
{
    // 176 * 144 = 25344 luma bytes followed by two chroma planes of 6336 bytes, 38016 in all.
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
    // Luma stays within 16 to 215, so the cast loses nothing. For x = 10, y = 20, index = 5 the
    // value is 16 + 45 = 61. The gradient moves by 3 per picture, so neighbouring pictures have
    // different MD5s; the sequence repeats after 200 pictures.
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            out[y * kWidth + x] = static_cast<uint8_t>(16 + (x + y + 3 * index) % 200);
    // 128 is the neutral chroma value, which leaves the picture grey.
    std::fill(out.begin() + kWidth * kHeight, out.end(), 128);
    return out;
}

// Sends the packed picture as the index-th frame (kFramePeriodMs apart) of the source.
inline bool SendPicture(RuxLocalSource* source, const std::vector<uint8_t>& i420, uint32_t index)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxYuv420Image image;
    if (!RuxYuv420ImageConstruct(&image, kWidth, kHeight, a, a))
        return false;
    RuxYuv420ImageMakeExclusive(&image);
    // The packed source has no gaps between rows, while a plane's rows lie a pitch apart, so the
    // copy goes row by row. The read position runs on from plane to plane, and i420 must therefore
    // hold all three planes, 38016 bytes as Picture makes them.
    const uint8_t* at = i420.data();
    for (RuxPlane* plane : {&image.y, &image.u, &image.v})
    {
        const uint64_t w = RuxPlaneGetWidth(plane);
        for (uint64_t y = 0; y < RuxPlaneGetHeight(plane); ++y, at += w)
            std::memcpy(plane->startPixel + y * RuxPlaneGetPitch(plane), at, w);
    }
    // The capture time carries the index to the far end: index 3 is stamped 120 ms, and the
    // receiver turns that back into 3.
    RuxVideoFrame frame;
    RuxVideoFrameConstruct(&frame, &image, 1, 1, RuxTimeFromMilliseconds(kFramePeriodMs) * index, 0,
                           a);
    // The result is kept rather than returned at once, so the frame and the image are destructed
    // whether or not the send succeeds.
    const bool sent = RuxLocalSourceSendFrame(source, &frame.base);
    RuxVideoFrameDestruct(&frame);
    RuxYuv420ImageDestruct(&image);
    return sent;
}

// Sends kSamplesPerFrame samples at 8000 Hz as the index-th frame (20 ms apart) of the source.
inline bool SendSamples(RuxLocalSource* source, const int16_t* samples, uint32_t index)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxPcmFrame pcm;
    // 16-bit mono at 8000 Hz, so 160 samples last 20 ms and index 3 is stamped 60 ms. The caller's
    // pointer must reach kSamplesPerFrame values.
    RuxPcmFrameConstruct(&pcm, 16, 8000, 1, a);
    RuxPcmFrameSetSamples(&pcm, kSamplesPerFrame, samples);
    RuxMediaFrame frame;
    RuxMediaFrameConstruct(&frame, &pcm, 0, RuxTimeFromMilliseconds(20) * index, a);
    RuxPcmFrameDestruct(&pcm);
    const bool sent = RuxLocalSourceSendFrame(source, RuxMediaFrameGetFrameBase(&frame));
    RuxMediaFrameDestruct(&frame);
    return sent;
}

// One endpoint: its stack, its participant and what the participant reported.
struct DirectCallEndpoint
{
    // Becomes the user part of the SCIP URIs and the participant's name, so it must be set before
    // Build. Just the pointer is held here, so the text has to outlive the endpoint's use of it.
    const char* name = "";
    RuxScipSignalingStack stack;
    // This flag, built and sourcesBuilt are set by Build as each stage succeeds, so that Destroy
    // can take down an endpoint whose Build stopped halfway.
    bool stackBuilt = false;
    RuxLocalParticipant lp;
    bool built = false;
    RuxLocalSource camera{}, mic{};
    bool sourcesBuilt = false;
    // When true, the incoming-call callback answers on the spot. When false, it leaves a copy in
    // call for the test to answer later; choose before the call arrives.
    bool answerInside = true;
    std::optional<RuxCall> call;  // held for an answer from the test thread

    // Guards the records below. Events and Received return copies taken under it; a test that
    // reads pictures, shown or samples directly while media may still arrive has to take it
    // itself.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> received;           // generic data
    std::vector<std::vector<uint8_t>> pictures;  // decoded, packed I420
    std::map<size_t, std::string> shown;         // their MD5s by frame index (capture time)
    // Counts pictures whose frame index was already in shown; the later picture's MD5 replaces the
    // earlier one.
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
    // Empties the records only. The call state, a held call and the built flags stay, so it can be
    // used in the middle of a call to start a fresh comparison.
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
    // Matches the whole entry, so the text must be complete, such as "connected:0".
    bool Has(const std::string& e)
    {
        std::lock_guard l(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    uint32_t State() { return RuxLocalParticipantGetCallState(&lp); }
    // The stack's URI of the transport, with the port it listens on.
    std::string Uri(bool tcp = false)
    {
        // The listeners are added with port 0, so the real port has to be asked of the stack. The
        // first URI of the wanted transport is taken, and the text is empty when there is none.
        RuxVector_RuxUri uris;
        RuxVector_RuxUriConstructDefault(&uris, RuxAllocatorGetDefault());
        RuxSignalingStackGetLocalUris(RuxScipSignalingStackGetSignalingStack(&stack), &uris);
        std::string text;
        for (size_t i = 0; text.empty() && i < RuxVector_RuxUriSize(&uris); ++i)
        {
            const std::string candidate = UriText(RuxVector_RuxUriAtConst(&uris, i));
            if (candidate.find(tcp ? "transport=TCP" : "transport=UDP") != std::string::npos)
                text = candidate;
        }
        RuxVector_RuxUriDestruct(&uris);
        return text;
    }
};

// The loop, the transports and the plug-ins the endpoints share, and the steps of a call.
class DirectCallNetwork
{
public:
    // Initialises the client library and the plug-ins and starts the loop with both transports
    // registered; false (with a failure reported) when any of it cannot be done.
    bool Start(bool secure)
    {
        secure_ = secure;
        if (!RuxClientInitialize() || !RuxScipPlugInInitialize() || !RuxH264PlugInInitialize())
        {
            ADD_FAILURE() << "initialisation failed";
            return false;
        }
        // Tells Stop that the library and both plug-ins are up, since it takes the three down
        // together.
        initialised_ = true;
        if (secure_)
        {
            if (!SrtpPlugInInitialize() ||
                SrtpFactoryConstruct(&srtp_, RuxAllocatorGetDefault()) == nullptr)
            {
                ADD_FAILURE() << "no SRTP";
                return false;
            }
            srtpBuilt_ = true;
        }
        loop_ = new RuxSocketTimerLoop;
        if (RuxSocketTimerLoopConstruct(loop_, "call", 0, RuxAllocatorGetDefault()) == nullptr)
        {
            // A loop that failed to construct must not be stopped or destructed, so its memory is
            // freed here and the pointer cleared, which makes Stop pass over it.
            delete loop_;
            loop_ = nullptr;
            ADD_FAILURE() << "no loop";
            return false;
        }
        // Both transports are built on this loop's socket engine, so the loop has to outlast them;
        // Stop keeps to that order.
        RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(loop_);
        if (RuxUdpTransportConstruct(&udp_, engine, RuxAllocatorGetDefault()) == nullptr ||
            RuxTcpTransportConstruct(&tcp_, engine, RuxAllocatorGetDefault()) == nullptr)
        {
            ADD_FAILURE() << "no transports";
            return false;
        }
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                             RuxUdpTransportGetTransport(&udp_));
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                             RuxTcpTransportGetTransport(&tcp_));
        transports_ = true;
        return true;
    }
    // Undoes Start; the endpoints must be destroyed first.
    void Stop()
    {
        // Unregistering comes first, so the default transport manager no longer refers to the
        // transports when they are destructed below.
        if (transports_)
        {
            RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                   RuxUdpTransportGetTransport(&udp_));
            RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                   RuxTcpTransportGetTransport(&tcp_));
        }
        // The loop is stopped before the transports it serves are destructed, but destructed
        // itself only after them because they use its engine.
        if (loop_)
            RuxSocketTimerLoopStop(loop_);
        if (transports_)
        {
            RuxTcpTransportDestruct(&tcp_);
            RuxUdpTransportDestruct(&udp_);
        }
        transports_ = false;
        if (loop_)
            RuxSocketTimerLoopDestruct(loop_);
        delete loop_;
        loop_ = nullptr;
        if (srtpBuilt_)
        {
            SrtpFactoryDestruct(&srtp_);
            SrtpPlugInUninitialize();
        }
        srtpBuilt_ = false;
        if (initialised_)
        {
            // The reverse of the order in Start. Each flag is cleared once its part is undone, so
            // a second Stop finds nothing left to do.
            RuxH264PlugInUninitialize();
            RuxScipPlugInUninitialize();
            RuxClientUninitialize();
        }
        initialised_ = false;
    }

    // Needs a successful Start, since the loop pointer is null before it and after Stop.
    RuxTimerManager* Timers() { return RuxSocketTimerLoopGetTimerManager(loop_); }
    RuxTransport* Udp() { return RuxUdpTransportGetTransport(&udp_); }

    // The endpoint's stack listening on both transports, its participant with the plug-ins, the
    // two connections and the two sources, and the generic-data listener.
    bool Build(DirectCallEndpoint* e)
    {
        RuxTimerManager* timers = Timers();
        if (!RuxScipSignalingStackConstruct(&e->stack, timers, RuxAllocatorGetDefault()))
            return false;
        e->stackBuilt = true;
        bool listening = true;
        for (bool tcp : {false, true})
        {
            RuxTransport* transport =
                tcp ? RuxTcpTransportGetTransport(&tcp_) : RuxUdpTransportGetTransport(&udp_);
            RuxTransportAddress any;
            // Port 0 lets the system pick a free port, so several endpoints can listen on the same
            // address. 11 is the length of the text.
            RuxTransportAddressConstructFromString(&any, transport, "127.0.0.1:0", 11);
            RuxUri uri;
            const std::string text =
                std::string("scip:") + e->name + "@127.0.0.1;transport=" + (tcp ? "TCP" : "UDP");
            RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
            // The call stands before "&& listening", so the TCP listener is still tried after a
            // UDP failure, and one failure is enough to keep the result false.
            listening = RuxScipSignalingStackAddListener(&e->stack, &uri, &any) && listening;
            RuxUriDestruct(&uri);
            RuxTransportAddressDestruct(&any);
        }
        if (!listening || !RuxScipSignalingStackStart(&e->stack))
            return false;
        // Starts at -1 so that the check for 0 below passes only if the constructor really wrote a
        // 0. The endpoint itself is handed over as user data, so it must stay at its address for
        // as long as the participant lives.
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
        // The names registered here have to match the codec names in the two connection
        // descriptions below, which is how a negotiated codec finds its plug-in.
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
        // Set before the descriptions are built, because both of them take their addresses from
        // media.
        if (secure_)
            RuxTransportAddressSetDefault(&media, RUX_TRUE);
        // 0 is the static RTP payload type of PCMU and 100 lies in the dynamic range; 90000 and
        // 8000 are the RTP clock rates.
        Description video(RUX_SOURCETYPE_VIDEO, &media, &media, {{100, "H264-SVC", 90000}});
        Description audio(RUX_SOURCETYPE_AUDIO, &media, &media, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&media);
        // Every component of both connections gets the same parameters: AES in counter mode with a
        // 128-bit key, and HMAC-SHA-1 with a 160-bit key and an 80-bit tag. They are put in place
        // before the connections are handed to the participant.
        if (secure_)
            for (RuxConnection* c : {video.get(), audio.get()})
                for (size_t i = 0; i < RuxVector_RuxComponentSize(&c->components); ++i)
                {
                    RuxComponent* k = RuxVector_RuxComponentAt(&c->components, i);
                    RuxComponentSetEncryptionCStr(k, "AES", "CM", 128);
                    RuxComponentSetAuthenticationCStr(k, "SHA-1", "HMAC", 160, 80);
                }
        // Both connections are added before either result is looked at, so the failure message
        // shows both codes.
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
        // Set before the sources are added, so Destroy destructs them even when the participant
        // refuses one.
        e->sourcesBuilt = true;
        if (RuxLocalSourceAdd(&e->camera) != 0 || RuxLocalSourceAdd(&e->mic) != 0)
            return false;
        return RuxLocalParticipantRegisterGenericDataCallback(lp, kChat, OnChat, e);
    }
    static void Destroy(DirectCallEndpoint* e)
    {
        // The optional holds a copy made with RuxCallConstructCopy, so it is destructed by hand
        // before reset empties the storage.
        if (e->call)
            RuxCallDestruct(&*e->call);
        e->call.reset();
        // The participant was built on the stack's signaling, so it goes first and the stack last.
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

    // from joins to; true when the join was sent.
    static bool Call(DirectCallEndpoint* from, DirectCallEndpoint* to, bool tcp = false)
    {
        // The URI is read from the callee's stack at this moment because it contains the port the
        // system chose. Success only means that the join was accepted; use BothConnected to wait
        // for the call itself.
        RuxUri uri;
        RuxUriConstructCStr(&uri, to->Uri(tcp).c_str(), RuxAllocatorGetDefault());
        const uint32_t result = RuxLocalParticipantJoin(&from->lp, &uri);
        RuxUriDestruct(&uri);
        EXPECT_EQ(result, 0u);
        return result == 0;
    }
    // The two ends change state at different moments, so one condition tests both and the wait
    // ends when they agree.
    static bool BothConnected(DirectCallEndpoint* x, DirectCallEndpoint* y)
    {
        return RuxTestWaitFor(
            [&]
            {
                return x->State() == RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED &&
                       y->State() == RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED;
            },
            10000);
    }
    // Also true before any call has begun, so it shows that a call has ended only if BothConnected
    // was seen first.
    static bool BothIdle(DirectCallEndpoint* x, DirectCallEndpoint* y)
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
    static bool PeerSource(DirectCallEndpoint* e, uint32_t id, RuxRemoteSource* out)
    {
        RuxVector_RuxRemoteParticipant all;
        RuxVector_RuxRemoteParticipantConstructDefault(&all, RuxAllocatorGetDefault());
        RuxLocalParticipantGetRemoteParticipants(&e->lp, &all);
        bool found = false;
        // A direct call has one peer. With no remote participant yet, or with more than one, the
        // search is skipped and the result is false.
        if (RuxVector_RuxRemoteParticipantSize(&all) == 1)
        {
            RuxVector_RuxRemoteSource sources;
            RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
            RuxRemoteParticipantGetRemoteSources(RuxVector_RuxRemoteParticipantAt(&all, 0),
                                                 &sources);
            for (size_t i = 0; !found && i < RuxVector_RuxRemoteSourceSize(&sources); ++i)
                if (RuxRemoteSourceGetSourceId(RuxVector_RuxRemoteSourceAt(&sources, i)) == id)
                {
                    // The vectors are destructed before the return, so the match is copied out.
                    // The caller must destruct *out after true; after false it was never
                    // constructed.
                    RuxRemoteSourceConstructCopy(out, RuxVector_RuxRemoteSourceAt(&sources, i));
                    found = true;
                }
            RuxVector_RuxRemoteSourceDestruct(&sources);
        }
        RuxVector_RuxRemoteParticipantDestruct(&all);
        return found;
    }

private:
    static DirectCallEndpoint* Of(void* userData)
    {
        return static_cast<DirectCallEndpoint*>(userData);
    }

    // Stores for example "urn:test:chat=hello". The text is built from the pointer and the size,
    // so the data needs no terminator and may contain zero bytes.
    static bool OnChat(const char* id, const void* data, uint32_t size, void* userData, void*)
    {
        DirectCallEndpoint* e = Of(userData);
        std::lock_guard l(e->mutex);
        e->received.push_back(std::string(id) + "=" +
                              std::string(static_cast<const char*>(data), size));
        return true;
    }

    // The lambdas capture nothing, which lets them serve as plain C callbacks; the endpoint comes
    // in through the user data. Tests compare the noted texts exactly, so changing a format here
    // changes what they must expect.
    static void SetCallbacks(DirectCallEndpoint* e)
    {
        RuxLocalParticipant* lp = &e->lp;
        RuxLocalParticipantSetIncomingCallCallback(
            lp,
            [](RuxLocalParticipant* p, RuxCall* call, uint8_t conference, void* u)
            {
                DirectCallEndpoint* self = Of(u);
                // Gives for example "incoming:0:alice"; to_string prints the uint8_t as a number,
                // where a stream would write it as a character.
                self->Note("incoming:" + std::to_string(conference) + ":" +
                           RuxCallGetRemoteName(call));
                if (self->answerInside)
                    EXPECT_TRUE(RuxLocalParticipantAnswer(p, call));
                else
                {
                    // The callback's call is copied so that the test can answer after the callback
                    // has returned. emplace only provides the storage; RuxCallConstructCopy then
                    // builds the copy in it.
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
                // For source 1 asked for at the test size this notes "show:1:176x144".
                Of(u)->Note("show:" + std::to_string(RuxLocalSourceGetSourceId(s)) + ":" +
                            std::to_string(w) + "x" + std::to_string(h));
            });
        RuxLocalParticipantSetMediaReceivedCallback(
            lp,
            [](RuxLocalParticipant*, RuxRemoteSource*, RuxFrameBase* frame, void* u)
            {
                DirectCallEndpoint* self = Of(u);
                // Held to the end of the callback, through packing and hashing. Note must not be
                // called from here, because it takes the same non-recursive mutex.
                std::lock_guard l(self->mutex);
                if (RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame))
                {
                    // An interpolated picture matches no picture that was sent, so it is left out
                    // of the pictures, the MD5s and the duplicate count.
                    if (RuxVideoFrameGetInterpolated(video))
                        return;
                    self->pictures.push_back(
                        Packed(static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(video))));
                    // Dividing by 1e6 gives milliseconds, and dividing by the frame period gives
                    // the index: 120 ms / 40 = 3. Rounding instead of truncating absorbs small
                    // timing errors, so 119.99 ms still gives 3 and not 2.
                    const size_t k = static_cast<size_t>(
                        std::llround(static_cast<double>(RuxVideoFrameGetCaptureTime(video)) / 1e6 /
                                     kFramePeriodMs));
                    // Counted before the assignment below, which would itself create the key and
                    // make every picture look like a duplicate.
                    self->duplicatePictures += self->shown.count(k);
                    self->shown[k] = Md5Hex(self->pictures.back());
                    return;
                }
                // A frame that is neither video nor a media frame with PCM leaves both pointers
                // null and is ignored. Samples are appended in order of arrival, without regard to
                // their capture times.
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

    bool secure_ = false;  // ICE on loopback and SRTP
    bool initialised_ = false;
    SrtpFactory srtp_;
    bool srtpBuilt_ = false;
    RuxSocketTimerLoop* loop_ = nullptr;
    RuxUdpTransport udp_;
    RuxTcpTransport tcp_;
    bool transports_ = false;
};
// The visible planes of an encoder picture, packed as a decoded picture is.
inline std::string PictureMd5(const RuxH264Picture* picture)
{
    // Only the visible 176 bytes of each luma row and 88 of each chroma row are taken, leaving out
    // the padding up to the pitch. Luma comes first and the chroma planes follow, so the MD5 can
    // be compared with those in shown.
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < kHeight; ++y)
        bytes.insert(bytes.end(), picture->lumaStart + y * picture->lumaPitch,
                     picture->lumaStart + y * picture->lumaPitch + kWidth);
    for (uint8_t* chroma : picture->chromaStart)
        for (uint32_t y = 0; y < kHeight / 2; ++y)
            bytes.insert(bytes.end(), chroma + y * picture->chromaPitch,
                         chroma + y * picture->chromaPitch + kWidth / 2);
    return Md5Hex(bytes);
}

// The encoder's reconstruction hook: the endpoint's record of its base layer's pictures.
inline void RecordReconstruction(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
{
    if (sqLyr != 0)
        return;
    DirectCallEndpoint* e = static_cast<DirectCallEndpoint*>(userData);
    // Hashed before the lock is taken, so the mutex is held just for the push.
    const std::string md5 = PictureMd5(picture);
    std::lock_guard l(e->mutex);
    e->reconstructions.push_back(md5);
}

// The encoder of the endpoint's camera, configured as the reconstructions are compared: one
// spatial layer coded by one slice task, every picture a reference, encoded in the sending call;
// its reconstructions recorded. False when the camera has no encoder yet.
inline bool PrepareCameraForComparison(DirectCallEndpoint* e)
{
    RuxClientMediaSession* session = RuxLocalParticipantGetMediaSession(&e->lp);
    // A sender obtained here has to be released, and an encoder taken from it has to be put back
    // first. Both happen below whether or not the new parameters are accepted.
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
        // The plug-in's present configuration overwrites the defaults, so only the settings
        // changed below differ from what the call uses.
        RuxH264SvcEncoderPlugInGetEncCfg(p, &cfg);
        RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
        RuxH264EncCfgSetNumThreads(&cfg, 1);
        cfg.gd.enable = 0;
        RuxH264EncSLyrCfg layer;
        RuxH264EncSLyrCfgConstructDefault(&layer);
        // A null-terminated list of layers, with one slot beyond the maximum for the terminator.
        RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&layer, nullptr};
        RuxH264SvcEncoderPlugInGetSLyrCfg(p, layers);
        // Ends the list after the first entry again once the plug-in has had the array, so
        // SetParams receives exactly one spatial layer.
        layers[1] = nullptr;
        RuxH264EncSLyrCfgSetTMode(&layer, 1);
        set = RuxH264SvcEncoderPlugInSetParams(p, &cfg, layers);
        RuxH264EncSLyrCfgDestruct(&layer);
        RuxH264EncCfgDestruct(&cfg);
        // The hook gets the endpoint as its user data, so the endpoint must exist for as long as
        // the encoder may call it. Pictures coded before this point are not in reconstructions.
        if (set)
            RuxH264EncoderSetReconstructionHook_(&p->encoder, RecordReconstruction, e);
        RuxClientSenderPutEncoder(sender, encoder);
    }
    RuxClientSenderRelease(sender);
    return set;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

// sox's mu-law round trip of 16-bit samples at 8 kHz, through files in dir (its output in
// dir/sox.log); empty when sox fails.
inline std::vector<int16_t> SoxMuLawRoundTrip(const std::vector<int16_t>& input,
                                              const std::string& dir)
{
    {
        // The inner block closes the stream, so all samples are written out before sox opens the
        // file.
        std::ofstream out(dir + "/in.s16", std::ios::binary);
        for (int16_t v : input)
        {
            // Low byte first, whatever the host's byte order, to match the -L option below: 258 is
            // written as 02 01 and -2 as FE FF.
            const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
            out.write(b, 2);
        }
    }
    // Raw files have no header, so sox must be told the format each time. The same options
    // describe the input of the first run and the output of the second, and stand before the file
    // name they apply to.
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
    // The second run needs the first one's in.ul, so it is skipped when the first fails.
    if (RunProgram(toLaw, dir + "/sox.log") != 0 || RunProgram(back, dir + "/sox.log") != 0)
        return {};
    const std::vector<uint8_t> bytes = ReadBytes(dir + "/back.s16");
    // Two bytes make one sample, and an odd last byte would be dropped. The bytes are joined low
    // first, so 02 01 becomes 258, and the cast turns FE FF back into -2.
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}
}  // namespace cltest
