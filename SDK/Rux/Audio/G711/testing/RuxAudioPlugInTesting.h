/*
 * Replaces one entry in the service table of a recording owner so that delivered frames or sent
 * payloads are stored for the test to inspect. Each fake holds its own copy of the table, points
 * its base at it, and appends to a vector in call order. The packet, frame and codec helpers
 * construct their library objects on creation and destruct them when they leave scope. All of them
 * must therefore be gone before a test counts the live blocks of its allocator.
 */
#pragma once
// Test support for the audio codec plug-ins: a receiver that keeps a copy of every frame it is
// given (the plug-ins destruct their frame when the call returns), a sender that keeps every
// payload and descriptor, RTP packets as the receive path hands them to a decoder, and PCM media
// frames to feed an encoder.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RuxClientTesting.h"
#include "RuxEncoder.h"
#include "RuxMedia.h"
#include "RuxMediaFrame.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"

// A copy of one delivered frame: its samples stay shared with the decoder's block, which is how a
// downstream holder sees them.
struct KeptFrame
{
    // Destructed by KeepingReceiver, as this struct has no destructor of its own.
    RuxMediaFrame frame;
    // A separate copy, so it stays as it was even if the shared block changes later.
    std::vector<int16_t> samplesAtDelivery;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    // Length in bytes of the frame's data buffer, so twice the sample count for 16-bit audio.
    size_t viewBytes = 0;
    std::string sourceName;
    RuxTime captureTime = 0;
    RuxTime wallClockTime = 0;

    // Reads the shared block again at the time of the call; comparing the result with
    // samplesAtDelivery reveals a later overwrite.
    std::vector<int16_t> SamplesNow() const
    {
        const RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(&frame);
        const int16_t* data = RuxPcmFrameGetSamplesConst(pcm);
        return std::vector<int16_t>(data, data + RuxPcmFrameGetNumSamples(pcm));
    }
};

struct KeepingReceiver : RuxRecordingReceiver
{
    std::vector<std::unique_ptr<KeptFrame>> frames;
    // A copy for each instance, so redirecting a slot leaves the shared kServices as it was.
    RuxClientReceiverServices table = kServices;

    KeepingReceiver()
    {
        table.processMedia = Keep;
        // Points into this object, which must therefore stay where it was constructed.
        base.services = &table;
    }
    ~KeepingReceiver()
    {
        for (auto& kept : frames) RuxMediaFrameDestruct(&kept->frame);
    }
    // Adds the first value of each matching call, or 1 for a call without values: a single loss
    // report of 4 gives 4.
    uint64_t Sum(RuxReceiverService service) const
    {
        uint64_t sum = 0;
        for (const auto& call : record.Calls())
            if (call.service == service)
                sum += call.values.empty() ? 1 : call.values[0];
        return sum;
    }
    size_t CallCount(RuxReceiverService service) const
    {
        size_t count = 0;
        for (const auto& call : record.Calls()) count += call.service == service;
        return count;
    }

    static bool Keep(RuxClientReceiver* receiver, RuxFrameBase* frame)
    {
        auto* self = static_cast<KeepingReceiver*>(Of(receiver));
        auto kept = std::make_unique<KeptFrame>();
        RuxMediaFrame* media = RuxFrameBaseGetMediaFrame(frame);
        // On failure the record is dropped before it joins frames, so the destructor never touches
        // a frame that was not constructed.
        if (!media || !RuxMediaFrameConstructCopy(&kept->frame, media))
            return false;
        const RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(media);
        kept->sampleRate = RuxPcmFrameGetSampleRate(pcm);
        kept->channels = RuxPcmFrameGetNumChannels(pcm);
        // The buffer accessor takes a non-const frame; the cast serves just to read the length.
        kept->viewBytes =
            RuxDataBufferGetLength(RuxPcmFrameGetDataBuffer(const_cast<RuxPcmFrame*>(pcm)));
        // Has to follow the frame copy above, because SamplesNow reads through kept->frame.
        kept->samplesAtDelivery = kept->SamplesNow();
        kept->sourceName = RuxStringCStr(RuxMediaFrameGetSourceName(media));
        kept->captureTime = RuxMediaFrameGetCaptureTime(media);
        kept->wallClockTime = RuxMediaFrameGetWallClockTime(media);
        // This function takes the slot of the recording version, so it logs the call itself to
        // keep it visible in record.
        Note(receiver, RuxReceiverService::ProcessMedia, {}, frame);
        self->frames.push_back(std::move(kept));
        return true;
    }
};

struct SentPayload
{
    // Copied during the call, because the encoder destructs its payload once the send returns.
    std::vector<uint8_t> bytes;
    RuxEncodedPacketInfo info;
    // The sender's context pointer as passed in, neither owned nor read here.
    void* context;
};

struct KeepingSender : RuxRecordingSender
{
    std::vector<SentPayload> sent;
    RuxClientSenderServices table = kServices;

    KeepingSender()
    {
        table.sendEncodedFrame = Keep;
        // Points at this object's own table, so a copy of the sender would still refer to the
        // original's.
        base.services = &table;
    }
    static uint32_t Keep(RuxClientSender* sender, RuxDataBuffer* payload,
                         const RuxEncodedPacketInfo* info, void* context, bool)
    {
        auto* self = static_cast<KeepingSender*>(Of(sender));
        const uint8_t* data = RuxDataBufferGetData(payload);
        self->sent.push_back(
            {std::vector<uint8_t>(data, data + RuxDataBufferGetLength(payload)), *info, context});
        // Reports the full payload length as the result of the send.
        return static_cast<uint32_t>(RuxDataBufferGetLength(payload));
    }
};

// One received packet: header and payload with the bytes under "#PKT" (none when withPacket is
// false).
struct TestPacket
{
    RuxRtpHeader header;
    RuxMediaPayload payload;

    TestPacket(uint16_t sequence, uint32_t timestamp, const std::vector<uint8_t>& bytes,
               RuxAllocator* allocator, bool withPacket = true, uint8_t payloadType = 0)
    {
        RuxRtpHeaderConstruct(&header, allocator);
        RuxRtpHeaderSetSequenceNumber(&header, sequence);
        RuxRtpHeaderSetTimestamp(&header, timestamp);
        RuxRtpHeaderSetPayloadType(&header, payloadType);
        // Constructed before the early return, so the destructor has a valid payload to destruct
        // even without a packet entry.
        RuxMediaPayloadConstruct(&payload, allocator);
        if (!withPacket)
            return;
        RuxMediaDescription description;
        RuxMediaDescriptionConstructFromBytes(&description, RUX_MEDIA_PAYLOAD_KEY_PKT, bytes.data(),
                                              bytes.size(), allocator);
        RuxMediaPayloadInsertDescription(&payload, RUX_MEDIA_PAYLOAD_KEY_PKT, &description);
        // The local description ends here, while the decoder reads the entry later through the
        // payload.
        RuxMediaDescriptionDestruct(&description);
    }
    ~TestPacket()
    {
        RuxMediaPayloadDestruct(&payload);
        RuxRtpHeaderDestruct(&header);
    }
};

// A "*PCM" media frame of the given format around a copy of samples.
struct TestPcmFrame
{
    RuxMediaFrame frame;

    TestPcmFrame(const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels,
                 RuxAllocator* allocator, RuxTime wallClock = 0)
    {
        RuxPcmFrame pcm;
        RuxPcmFrameConstruct(&pcm, 16, rate, channels, allocator);
        RuxPcmFrameSetSamples(&pcm, static_cast<uint32_t>(samples.size()), samples.data());
        RuxMediaFrameConstruct(&frame, &pcm, 0, wallClock, allocator);
        // The local PCM frame is finished with once the media frame has been built around it.
        RuxPcmFrameDestruct(&pcm);
    }
    ~TestPcmFrame() { RuxMediaFrameDestruct(&frame); }
    // Points into this object, so it is valid only as long as the helper lives.
    RuxFrameBase* Base() { return RuxMediaFrameGetFrameBase(&frame); }
};

// A codec description; bindings only when given.
struct TestCodec
{
    RuxMedia media;

    TestCodec(int32_t payloadType, const char* name, uint32_t clockRate, uint32_t channels,
              RuxAllocator* allocator, const std::vector<uint32_t>& bindings = {})
    {
        RuxMediaConstruct(&media, payloadType, name, allocator);
        RuxMediaSetClockRate(&media, clockRate);
        RuxMediaSetChannels(&media, channels);
        // Without bindings the media is left as constructed, and no vector is allocated.
        if (bindings.empty())
            return;
        RuxUintVector vector;
        RuxVector_RuxUintConstructDefault(&vector, allocator);
        for (uint32_t binding : bindings)
        {
            // The push takes a pointer to a RuxUint, so the value needs a variable of exactly that
            // type.
            const RuxUint value = binding;
            RuxVector_RuxUintPushBack(&vector, &value);
        }
        RuxMediaSetBindings(&media, &vector);
        RuxVector_RuxUintDestruct(&vector);
    }
    ~TestCodec() { RuxMediaDestruct(&media); }
};
