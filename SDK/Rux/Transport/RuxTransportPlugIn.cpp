#include "RuxTransportPlugIn.h"

// ---- Packet information ----

RuxTransportPacketInfo* RuxTransportPacketInfoConstruct(RuxTransportPacketInfo* info,
                                                        RuxTime previousWaitReturn,
                                                        RuxTime readyTime, RuxTime arrivalTime,
                                                        RuxTime delay)
{
    info->previousWaitReturn = previousWaitReturn;
    info->readyTime = readyTime;
    info->arrivalTime = arrivalTime;
    info->delay = delay;
    return info;
}

RuxTransportPacketInfo* RuxTransportPacketInfoConstructCopy(RuxTransportPacketInfo* info,
                                                            const RuxTransportPacketInfo* other)
{
    *info = *other;
    return info;
}

RuxTransportPacketInfo* RuxTransportPacketInfoAssign(RuxTransportPacketInfo* info,
                                                     const RuxTransportPacketInfo* other)
{
    *info = *other;
    return info;
}

void RuxTransportPacketInfoDestruct(RuxTransportPacketInfo*) {}

RuxTime RuxTransportPacketInfoGetPreviousWaitReturn(const RuxTransportPacketInfo* info)
{
    return info->previousWaitReturn;
}
RuxTime RuxTransportPacketInfoGetReadyTime(const RuxTransportPacketInfo* info)
{
    return info->readyTime;
}
RuxTime RuxTransportPacketInfoGetArrivalTime(const RuxTransportPacketInfo* info)
{
    return info->arrivalTime;
}
RuxTime RuxTransportPacketInfoGetDelay(const RuxTransportPacketInfo* info)
{
    return info->delay;
}

// ---- Tables ----

void RuxTransportPlugInDestruct(RuxTransportPlugIn*) {}

void RuxTransportSocketPlugInDestruct(RuxTransportSocketPlugIn*) {}

void RuxTransportConnectionPlugInDestruct(RuxTransportConnectionPlugIn*) {}

void RuxTransportReceiverPlugInDestruct(RuxTransportReceiverPlugIn*) {}

// ---- Transport ----

RuxTransport* RuxTransportConstructBase(RuxTransport* transport, const RuxTransportPlugIn* plugIn)
{
    transport->plugIn = plugIn;
    return transport;
}

void RuxTransportDestructBase(RuxTransport*) {}

RuxTransportSocket* RuxTransportCreateSocket(RuxTransport* transport,
                                             const RuxTransportAddress* local)
{
    return transport->plugIn->createSocket(transport, local);
}

bool RuxTransportCreateSocketPair(RuxTransport* transport, const RuxTransportAddress* local1,
                                  const RuxTransportAddress* local2, RuxTransportSocket** socket1,
                                  RuxTransportSocket** socket2)
{
    const RuxTransportPlugIn* table = transport->plugIn;
    if (table->createSocketPair)
        return table->createSocketPair(transport, local1, local2, socket1, socket2);

    *socket1 = table->createSocket(transport, local1);
    if (!*socket1)
        return false;
    *socket2 = table->createSocket(transport, local2);
    if (!*socket2)
    {
        table->destroySocket(transport, *socket1);
        *socket1 = nullptr;
        return false;
    }
    return true;
}

void RuxTransportDestroySocket(RuxTransport* transport, RuxTransportSocket* socket)
{
    transport->plugIn->destroySocket(transport, socket);
}

const char* RuxTransportGetType(const RuxTransport* transport)
{
    return transport->plugIn->type;
}
bool RuxTransportIsReliable(const RuxTransport* transport)
{
    return transport->plugIn->reliable;
}
bool RuxTransportIsConnectionless(const RuxTransport* transport)
{
    return transport->plugIn->connectionless;
}
bool RuxTransportIsPacketOriented(const RuxTransport* transport)
{
    return transport->plugIn->packetOriented;
}

// ---- Socket ----

RuxTransportSocket* RuxTransportSocketConstructBase(RuxTransportSocket* socket,
                                                    const RuxTransportSocketPlugIn* plugIn)
{
    socket->plugIn = plugIn;
    return socket;
}

void RuxTransportSocketDestructBase(RuxTransportSocket*) {}

bool RuxTransportSocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver)
{
    return socket->plugIn->start(socket, receiver);
}

void RuxTransportSocketStop(RuxTransportSocket* socket)
{
    socket->plugIn->stop(socket);
}

RuxTransportConnection* RuxTransportSocketCreateConnection(RuxTransportSocket* socket,
                                                           const RuxTransportAddress* remote,
                                                           void* connectionUserData,
                                                           int32_t* outState)
{
    return socket->plugIn->createConnection(socket, remote, connectionUserData, outState);
}

void RuxTransportSocketDestroyConnection(RuxTransportSocket* socket,
                                         RuxTransportConnection* connection)
{
    socket->plugIn->destroyConnection(socket, connection);
}

bool RuxTransportSocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* storage)
{
    return socket->plugIn->getLocalAddress(socket, storage);
}

// ---- Connection ----

RuxTransportConnection* RuxTransportConnectionConstructBase(
    RuxTransportConnection* connection, const RuxTransportConnectionPlugIn* plugIn)
{
    connection->plugIn = plugIn;
    return connection;
}

void RuxTransportConnectionDestructBase(RuxTransportConnection*) {}

void RuxTransportConnectionShutDown(RuxTransportConnection* connection)
{
    if (auto slot = connection->plugIn->shutDown)
        slot(connection);
}

bool RuxTransportConnectionSend(RuxTransportConnection* connection, const void* data, size_t length)
{
    return connection->plugIn->send(connection, data, length);
}

bool RuxTransportConnectionSendMsg(RuxTransportConnection* connection,
                                   const RuxTransportBuffer* buffers, size_t count)
{
    return connection->plugIn->sendMsg(connection, buffers, count);
}

bool RuxTransportConnectionGetRemoteAddress(RuxTransportConnection* connection,
                                            RuxTransportAddress* storage)
{
    return connection->plugIn->getRemoteAddress(connection, storage);
}

size_t RuxTransportConnectionPrintRemoteAddress(RuxTransportConnection* connection, char* buffer,
                                                size_t size)
{
    return connection->plugIn->printRemoteAddress(connection, buffer, size);
}

bool RuxTransportConnectionGetBooleanOption(RuxTransportConnection* connection, RuxBool* value)
{
    if (auto slot = connection->plugIn->getBooleanOption)
        return slot(connection, value);
    *value = RUX_TRUE;
    return true;
}

// ---- Receiver ----

RuxTransportReceiver* RuxTransportReceiverConstructBase(RuxTransportReceiver* receiver,
                                                        const RuxTransportReceiverPlugIn* plugIn)
{
    receiver->plugIn = plugIn;
    return receiver;
}

void RuxTransportReceiverDestructBase(RuxTransportReceiver*) {}

void* RuxTransportReceiverNewConnection(RuxTransportReceiver* receiver,
                                        RuxTransportSocket* listeningSocket,
                                        RuxTransportConnection* connection, RuxTransport* transport)
{
    return receiver->plugIn->newConnection(receiver, listeningSocket, connection, transport);
}

void RuxTransportReceiverConnectComplete(RuxTransportReceiver* receiver,
                                         RuxTransportConnection* connection,
                                         void* connectionUserData, RuxBool connected)
{
    receiver->plugIn->connectComplete(receiver, connection, connectionUserData, connected);
}

void RuxTransportReceiverConnectionClosed(RuxTransportReceiver* receiver,
                                          RuxTransportConnection* connection,
                                          void* connectionUserData)
{
    receiver->plugIn->connectionClosed(receiver, connection, connectionUserData);
}

void RuxTransportReceiverProcessData(RuxTransportReceiver* receiver,
                                     RuxTransportConnection* connection, void* connectionUserData,
                                     const uint8_t* data, size_t length, RuxBool complete,
                                     const RuxTransportPacketInfo* packetInfo)
{
    receiver->plugIn->processData(receiver, connection, connectionUserData, data, length, complete,
                                  packetInfo);
}

void RuxTransportReceiverProcessDatagram(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                         const uint8_t* data, size_t length,
                                         RuxTransport* transport, const RuxTransportAddress* source,
                                         const RuxTransportPacketInfo* packetInfo)
{
    receiver->plugIn->processDatagram(receiver, socket, data, length, transport, source,
                                      packetInfo);
}
