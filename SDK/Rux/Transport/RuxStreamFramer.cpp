#include "RuxStreamFramer.h"

RuxStreamFramer* RuxStreamFramerConstructBase(RuxStreamFramer* framer,
                                              RuxStreamFramerDataReceivedOperation dataReceived,
                                              RuxStreamFramerSendDataOperation sendData,
                                              RuxStreamFramerResetOperation reset, void* userData)
{
    framer->dataReceived = dataReceived;
    framer->sendData = sendData;
    framer->reset = reset;
    framer->userData = userData;
    return framer;
}

void RuxStreamFramerDestructBase(RuxStreamFramer*) {}

bool RuxStreamFramerDataReceived(RuxStreamFramer* framer, const uint8_t* data, size_t length,
                                 const RuxTransportPacketInfo* packetInfo,
                                 RuxStreamFramerDeliverFunction deliver, void* context)
{
    return framer->dataReceived(framer, framer->userData, data, length, packetInfo, deliver,
                                context);
}

bool RuxStreamFramerSendData(RuxStreamFramer* framer, const void* data, size_t length, RuxBool last,
                             RuxStreamFramerSendFunction send, void* context)
{
    const RuxTransportBuffer buffer = {const_cast<void*>(data), length};
    return framer->sendData(framer, framer->userData, &buffer, 1, last, send, context);
}

bool RuxStreamFramerSendMsg(RuxStreamFramer* framer, const RuxTransportBuffer* buffers,
                            size_t count, RuxBool last, RuxStreamFramerSendFunction send,
                            void* context)
{
    return framer->sendData(framer, framer->userData, buffers, count, last, send, context);
}

void RuxStreamFramerReset(RuxStreamFramer* framer)
{
    framer->reset(framer, framer->userData);
}
