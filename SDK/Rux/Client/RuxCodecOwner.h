#pragma once
// The owners a codec instance reports to: the receiver of a decoder and the sender of an encoder.
// Each owner record begins with a pointer to a table of the services a plug-in may call through
// its base record; the receiver and sender fill the table with their own functions, test doubles
// with recording ones. The codec side knows nothing else of its owner, so plug-in libraries link
// this module and never the receiver's or sender's internals.
//
// A table is complete: every entry is set. Entries are called on the plug-in's threads (decoder
// threads, the encoder thread) without any lock of the codec base held; the owner guards its own
// state.

#include "RuxTime.h"
#include "RuxTypes.h"

struct RuxClientReceiver;
struct RuxClientSender;
struct RuxDataBuffer;
struct RuxDecoderPlugInOps;
struct RuxEncoderPlugInOps;
struct RuxMedia;
struct RuxSource;
struct RuxEncodedPacketInfo;
struct RuxFrameBase;
struct RuxThreadPool;

struct RuxClientReceiverServices
{
    // Statistics, then the media session's media-received call-back; answers its result.
    bool (*processMedia)(RuxClientReceiver* receiver, RuxFrameBase* frame);
    // A decoded frame not passed on for display: decoded, and decoded intact unless concealed.
    void (*countDecodedFrame)(RuxClientReceiver* receiver, uint8_t concealed);
    // classIndex 0..2; the caller never passes another.
    void (*addReceivedBytes)(RuxClientReceiver* receiver, uint32_t classIndex, uint32_t bytes);
    void (*addLostPackets)(RuxClientReceiver* receiver, uint32_t count);
    void (*addConcealedFrames)(RuxClientReceiver* receiver, uint32_t count);
    RuxThreadPool* (*getThreadPool)(RuxClientReceiver* receiver);
    void (*sendFir)(RuxClientReceiver* receiver);
    void (*clearFir)(RuxClientReceiver* receiver);
    bool (*sendNack)(RuxClientReceiver* receiver, uint16_t sequenceNumber);
    bool (*clearNack)(RuxClientReceiver* receiver, uint16_t sequenceNumber);
    bool (*isSendingNack)(RuxClientReceiver* receiver, uint16_t sequenceNumber);
    // RUX_TIME_INFINITE when no sender report gives it.
    RuxTime (*getCaptureTime)(RuxClientReceiver* receiver, uint32_t rtpTimestamp);
    RuxTime (*getElapsedTime)(RuxClientReceiver* receiver, uint32_t rtpTimestamp,
                              uint32_t clockRate);
    // The source the receiver decodes (a wrapping decoder gives it to the decoders it makes).
    const RuxSource* (*getSource)(RuxClientReceiver* receiver);
    // The decoder table registered for the codec the media session gives payloadType, that
    // codec constructed into codec and the plug-in data into pluginData; null, codec left
    // unconstructed, when there is none (the owner logs why).
    const RuxDecoderPlugInOps* (*getDecoderPlugIn)(RuxClientReceiver* receiver,
                                                   uint32_t payloadType, RuxMedia* codec,
                                                   void** pluginData);
};

struct RuxClientSenderServices
{
    // Packetises and sends one payload; answers the bytes handed to the media session.
    uint32_t (*sendEncodedFrame)(RuxClientSender* sender, RuxDataBuffer* payload,
                                 const RuxEncodedPacketInfo* packetInfo, void* context,
                                 bool operatingPointChanged);
    // Measured over the last second, bits per second.
    uint32_t (*getSendBitRate)(RuxClientSender* sender);
    bool (*setPacketCacheSize)(RuxClientSender* sender, uint32_t size);
    const RuxSource* (*getSource)(RuxClientSender* sender);
    // As the receiver's getDecoderPlugIn, for encoders.
    const RuxEncoderPlugInOps* (*getEncoderPlugIn)(RuxClientSender* sender, uint32_t payloadType,
                                                   RuxMedia* codec, void** pluginData);
};

// The receiver's and sender's own state follows the table in their own modules.
struct RuxClientReceiver
{
    const RuxClientReceiverServices* services;
};

struct RuxClientSender
{
    const RuxClientSenderServices* services;
};
