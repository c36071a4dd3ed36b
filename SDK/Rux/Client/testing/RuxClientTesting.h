#pragma once
// Recording owners for codec plug-in tests: a receiver and a sender whose service tables record
// every call (which service, its integer arguments and its pointer argument) and answer values
// the test sets. Calls may come from several threads; the record is guarded.

#include <cstddef>
#include <mutex>
#include <vector>

#include "RuxCodecOwner.h"
#include "RuxDataBuffer.h"
#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxMedia.h"

enum class RuxReceiverService
{
    ProcessMedia,
    CountDecodedFrame,
    AddReceivedBytes,
    AddLostPackets,
    AddConcealedFrames,
    GetThreadPool,
    SendFir,
    ClearFir,
    SendNack,
    ClearNack,
    IsSendingNack,
    GetCaptureTime,
    GetElapsedTime,
    GetSource,
    GetDecoderPlugIn,
};

enum class RuxSenderService
{
    SendEncodedFrame,
    GetSendBitRate,
    SetPacketCacheSize,
    GetSource,
    GetEncoderPlugIn,
};

// One plug-in of the registry the media session would search, by payload type.
template <typename Ops>
struct RuxRegisteredPlugIn
{
    uint32_t payloadType;
    const Ops* ops;
    const RuxMedia* codec;  // not owned
};

// The entry's table with its codec constructed into codec, or null.
template <typename Ops>
const Ops* RuxFindRegisteredPlugIn(const std::vector<RuxRegisteredPlugIn<Ops>>& plugIns,
                                   uint32_t payloadType, RuxMedia* codec, void** pluginData)
{
    for (const auto& entry : plugIns)
    {
        if (entry.payloadType != payloadType)
            continue;
        if (!RuxMediaConstructCopy(codec, entry.codec))
            return nullptr;
        *pluginData = nullptr;
        return entry.ops;
    }
    return nullptr;
}

template <typename Service>
struct RuxRecordedServiceCall
{
    Service service;
    std::vector<uint64_t> values;
    const void* pointer = nullptr;  // the frame or payload passed, if any
    const void* packetInfo = nullptr;
    void* context = nullptr;
};

template <typename Service>
class RuxServiceRecord
{
public:
    void Add(RuxRecordedServiceCall<Service> call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<RuxRecordedServiceCall<Service>> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RuxRecordedServiceCall<Service>> calls_;
};

struct RuxRecordingReceiver
{
    RuxClientReceiver base;  // first: the codec side sees only this
    RuxServiceRecord<RuxReceiverService> record;
    bool boolResult = true;
    RuxTime timeResult = 0;
    RuxThreadPool* threadPool = nullptr;
    const RuxSource* source = nullptr;
    // The plug-ins the media session would find, by payload type (the codec is not owned).
    std::vector<RuxRegisteredPlugIn<RuxDecoderPlugInOps>> plugIns;

    RuxRecordingReceiver() : base{&kServices} {}
    RuxClientReceiver* Get() { return &base; }

    static RuxRecordingReceiver* Of(RuxClientReceiver* receiver)
    {
        return reinterpret_cast<RuxRecordingReceiver*>(receiver);
    }
    static void Note(RuxClientReceiver* receiver, RuxReceiverService service,
                     std::vector<uint64_t> values, const void* pointer = nullptr)
    {
        Of(receiver)->record.Add({service, std::move(values), pointer});
    }

    static bool ProcessMedia(RuxClientReceiver* r, RuxFrameBase* frame)
    {
        Note(r, RuxReceiverService::ProcessMedia, {}, frame);
        return Of(r)->boolResult;
    }
    static void CountDecodedFrame(RuxClientReceiver* r, uint8_t concealed)
    {
        Note(r, RuxReceiverService::CountDecodedFrame, {concealed});
    }
    static void AddReceivedBytes(RuxClientReceiver* r, uint32_t classIndex, uint32_t bytes)
    {
        Note(r, RuxReceiverService::AddReceivedBytes, {classIndex, bytes});
    }
    static void AddLostPackets(RuxClientReceiver* r, uint32_t count)
    {
        Note(r, RuxReceiverService::AddLostPackets, {count});
    }
    static void AddConcealedFrames(RuxClientReceiver* r, uint32_t count)
    {
        Note(r, RuxReceiverService::AddConcealedFrames, {count});
    }
    static RuxThreadPool* GetThreadPool(RuxClientReceiver* r)
    {
        Note(r, RuxReceiverService::GetThreadPool, {});
        return Of(r)->threadPool;
    }
    static void SendFir(RuxClientReceiver* r) { Note(r, RuxReceiverService::SendFir, {}); }
    static void ClearFir(RuxClientReceiver* r) { Note(r, RuxReceiverService::ClearFir, {}); }
    static bool SendNack(RuxClientReceiver* r, uint16_t seq)
    {
        Note(r, RuxReceiverService::SendNack, {seq});
        return Of(r)->boolResult;
    }
    static bool ClearNack(RuxClientReceiver* r, uint16_t seq)
    {
        Note(r, RuxReceiverService::ClearNack, {seq});
        return Of(r)->boolResult;
    }
    static bool IsSendingNack(RuxClientReceiver* r, uint16_t seq)
    {
        Note(r, RuxReceiverService::IsSendingNack, {seq});
        return Of(r)->boolResult;
    }
    static RuxTime GetCaptureTime(RuxClientReceiver* r, uint32_t rtpTimestamp)
    {
        Note(r, RuxReceiverService::GetCaptureTime, {rtpTimestamp});
        return Of(r)->timeResult;
    }
    static RuxTime GetElapsedTime(RuxClientReceiver* r, uint32_t rtpTimestamp, uint32_t clockRate)
    {
        Note(r, RuxReceiverService::GetElapsedTime, {rtpTimestamp, clockRate});
        return Of(r)->timeResult;
    }

    static const RuxSource* GetSource(RuxClientReceiver* r)
    {
        Note(r, RuxReceiverService::GetSource, {});
        return Of(r)->source;
    }
    static const RuxDecoderPlugInOps* GetDecoderPlugIn(RuxClientReceiver* r, uint32_t payloadType,
                                                       RuxMedia* codec, void** pluginData)
    {
        Note(r, RuxReceiverService::GetDecoderPlugIn, {payloadType});
        return RuxFindRegisteredPlugIn(Of(r)->plugIns, payloadType, codec, pluginData);
    }

    static constexpr RuxClientReceiverServices kServices = {
        ProcessMedia,  CountDecodedFrame, AddReceivedBytes, AddLostPackets, AddConcealedFrames,
        GetThreadPool, SendFir,           ClearFir,         SendNack,       ClearNack,
        IsSendingNack, GetCaptureTime,    GetElapsedTime,   GetSource,      GetDecoderPlugIn,
    };
};
static_assert(offsetof(RuxRecordingReceiver, base) == 0);

// One payload as the sender received it: its bytes and descriptor copied at the call.
struct RuxRecordedPayload
{
    std::vector<uint8_t> bytes;
    RuxEncodedPacketInfo info;
    bool operatingPointChanged;
};

struct RuxRecordingSender
{
    RuxClientSender base;  // first: the codec side sees only this
    RuxServiceRecord<RuxSenderService> record;
    // Copies of the payloads and descriptors sent, kept only when keepPayloads is set (tests
    // that pass stand-in pointers leave it clear).
    bool keepPayloads = false;
    mutable std::mutex payloadMutex;
    std::vector<RuxRecordedPayload> payloads;  // under payloadMutex
    uint32_t sentBytes = 0;
    uint32_t sendBitRate = 0;
    bool cacheResult = true;
    const RuxSource* source = nullptr;
    // The plug-ins the media session would find, by payload type (the codec is not owned).
    std::vector<RuxRegisteredPlugIn<RuxEncoderPlugInOps>> plugIns;

    RuxRecordingSender() : base{&kServices} {}
    RuxClientSender* Get() { return &base; }

    static RuxRecordingSender* Of(RuxClientSender* sender)
    {
        return reinterpret_cast<RuxRecordingSender*>(sender);
    }

    static uint32_t SendEncodedFrame(RuxClientSender* s, RuxDataBuffer* payload,
                                     const RuxEncodedPacketInfo* packetInfo, void* context,
                                     bool operatingPointChanged)
    {
        RuxRecordedServiceCall<RuxSenderService> call{RuxSenderService::SendEncodedFrame,
                                                      {operatingPointChanged ? 1u : 0u},
                                                      payload,
                                                      packetInfo,
                                                      context};
        Of(s)->record.Add(std::move(call));
        if (Of(s)->keepPayloads)
        {
            std::lock_guard<std::mutex> lock(Of(s)->payloadMutex);
            Of(s)->payloads.push_back(
                {std::vector<uint8_t>(payload->data, payload->data + payload->length), *packetInfo,
                 operatingPointChanged});
        }
        return Of(s)->sentBytes;
    }
    std::vector<RuxRecordedPayload> Payloads() const
    {
        std::lock_guard<std::mutex> lock(payloadMutex);
        return payloads;
    }
    void ClearPayloads()
    {
        std::lock_guard<std::mutex> lock(payloadMutex);
        payloads.clear();
    }
    static uint32_t GetSendBitRate(RuxClientSender* s)
    {
        Of(s)->record.Add({RuxSenderService::GetSendBitRate, {}});
        return Of(s)->sendBitRate;
    }
    static bool SetPacketCacheSize(RuxClientSender* s, uint32_t size)
    {
        Of(s)->record.Add({RuxSenderService::SetPacketCacheSize, {size}});
        return Of(s)->cacheResult;
    }

    static const RuxSource* GetSource(RuxClientSender* s)
    {
        Of(s)->record.Add({RuxSenderService::GetSource, {}});
        return Of(s)->source;
    }
    static const RuxEncoderPlugInOps* GetEncoderPlugIn(RuxClientSender* s, uint32_t payloadType,
                                                       RuxMedia* codec, void** pluginData)
    {
        Of(s)->record.Add({RuxSenderService::GetEncoderPlugIn, {payloadType}});
        return RuxFindRegisteredPlugIn(Of(s)->plugIns, payloadType, codec, pluginData);
    }

    static constexpr RuxClientSenderServices kServices = {
        SendEncodedFrame, GetSendBitRate, SetPacketCacheSize, GetSource, GetEncoderPlugIn};
};
static_assert(offsetof(RuxRecordingSender, base) == 0);
