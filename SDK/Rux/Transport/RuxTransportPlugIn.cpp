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

RuxTransportPlugIn* RuxTransportPlugInConstruct(
    RuxTransportPlugIn* table, RuxTransportCreateSocketFunction createSocket,
    RuxTransportCreateSocketPairFunction createSocketPair,
    RuxTransportDestroySocketFunction destroySocket, RuxTransportInitAddressFunction initAddress,
    RuxTransportAddressFromSocketAddressFunction addressFromSocketAddress,
    RuxTransportAddressFromStringFunction addressFromString,
    RuxTransportCopyPlugInDataFunction copyPlugInData,
    RuxTransportFreePlugInDataFunction freePlugInData,
    RuxTransportAddressToStringFunction addressToString, const char* type, RuxBool reliable,
    RuxBool connectionless, RuxBool packetOriented)
{
    *table = RuxTransportPlugIn{createSocket,
                                createSocketPair,
                                destroySocket,
                                initAddress,
                                addressFromSocketAddress,
                                addressFromString,
                                copyPlugInData,
                                freePlugInData,
                                addressToString,
                                type,
                                reliable,
                                connectionless,
                                packetOriented};
    return table;
}

void RuxTransportPlugInDestruct(RuxTransportPlugIn*) {}

RuxTransportSocketPlugIn* RuxTransportSocketPlugInConstruct(
    RuxTransportSocketPlugIn* table, RuxTransportSocketStartFunction start,
    RuxTransportSocketStopFunction stop,
    RuxTransportSocketCreateConnectionFunction createConnection,
    RuxTransportSocketDestroyConnectionFunction destroyConnection,
    RuxTransportSocketGetLocalAddressFunction getLocalAddress,
    RuxTransportSocketGetSizeFunction getSendBufferSize,
    RuxTransportSocketSetSizeFunction setSendBufferSize,
    RuxTransportSocketGetSizeFunction getReceiveBufferSize,
    RuxTransportSocketSetSizeFunction setReceiveBufferSize,
    RuxTransportSocketGetPrecedenceFunction getPrecedence,
    RuxTransportSocketSetPrecedenceFunction setPrecedence,
    RuxTransportSocketIsAddressCompatibleFunction isAddressCompatible)
{
    *table = RuxTransportSocketPlugIn{start,
                                      stop,
                                      createConnection,
                                      destroyConnection,
                                      getLocalAddress,
                                      getSendBufferSize,
                                      setSendBufferSize,
                                      getReceiveBufferSize,
                                      setReceiveBufferSize,
                                      getPrecedence,
                                      setPrecedence,
                                      isAddressCompatible};
    return table;
}

void RuxTransportSocketPlugInDestruct(RuxTransportSocketPlugIn*) {}

RuxTransportConnectionPlugIn* RuxTransportConnectionPlugInConstruct(
    RuxTransportConnectionPlugIn* table, RuxTransportConnectionGetStateFunction getState,
    RuxTransportConnectionShutDownFunction shutDown, RuxTransportConnectionSendFunction send,
    RuxTransportConnectionSendMsgFunction sendMsg,
    RuxTransportConnectionGetAddressFunction getLocalAddress,
    RuxTransportConnectionGetAddressFunction getRemoteAddress,
    RuxTransportConnectionPrintRemoteAddressFunction printRemoteAddress,
    RuxTransportConnectionGetSizeFunction getSendBufferSize,
    RuxTransportConnectionSetSizeFunction setSendBufferSize,
    RuxTransportConnectionGetSizeFunction getReceiveBufferSize,
    RuxTransportConnectionSetSizeFunction setReceiveBufferSize,
    RuxTransportConnectionGetPrecedenceFunction getPrecedence,
    RuxTransportConnectionSetPrecedenceFunction setPrecedence,
    RuxTransportConnectionGetBooleanOptionFunction getBooleanOption,
    RuxTransportConnectionSetBooleanOptionFunction setBooleanOption)
{
    *table = RuxTransportConnectionPlugIn{getState,
                                          shutDown,
                                          send,
                                          sendMsg,
                                          getLocalAddress,
                                          getRemoteAddress,
                                          printRemoteAddress,
                                          getSendBufferSize,
                                          setSendBufferSize,
                                          getReceiveBufferSize,
                                          setReceiveBufferSize,
                                          getPrecedence,
                                          setPrecedence,
                                          getBooleanOption,
                                          setBooleanOption};
    return table;
}

void RuxTransportConnectionPlugInDestruct(RuxTransportConnectionPlugIn*) {}

RuxTransportReceiverPlugIn* RuxTransportReceiverPlugInConstruct(
    RuxTransportReceiverPlugIn* table, RuxTransportReceiverNewConnectionFunction newConnection,
    RuxTransportReceiverConnectCompleteFunction connectComplete,
    RuxTransportReceiverConnectionClosedFunction connectionClosed,
    RuxTransportReceiverProcessDataFunction processData,
    RuxTransportReceiverProcessDatagramFunction processDatagram)
{
    *table = RuxTransportReceiverPlugIn{newConnection, connectComplete, connectionClosed,
                                        processData, processDatagram};
    return table;
}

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

bool RuxTransportSocketGetSendBufferSize(RuxTransportSocket* socket, size_t* size)
{
    auto slot = socket->plugIn->getSendBufferSize;
    return slot && slot(socket, size);
}

bool RuxTransportSocketSetSendBufferSize(RuxTransportSocket* socket, size_t size)
{
    auto slot = socket->plugIn->setSendBufferSize;
    return slot && slot(socket, size);
}

bool RuxTransportSocketGetReceiveBufferSize(RuxTransportSocket* socket, size_t* size)
{
    auto slot = socket->plugIn->getReceiveBufferSize;
    return slot && slot(socket, size);
}

bool RuxTransportSocketSetReceiveBufferSize(RuxTransportSocket* socket, size_t size)
{
    auto slot = socket->plugIn->setReceiveBufferSize;
    return slot && slot(socket, size);
}

bool RuxTransportSocketGetPrecedence(RuxTransportSocket* socket, uint32_t* precedence)
{
    auto slot = socket->plugIn->getPrecedence;
    return slot && slot(socket, precedence);
}

bool RuxTransportSocketSetPrecedence(RuxTransportSocket* socket, uint32_t precedence)
{
    auto slot = socket->plugIn->setPrecedence;
    return slot && slot(socket, precedence);
}

bool RuxTransportSocketIsAddressCompatible(RuxTransportSocket* socket,
                                           const RuxTransportAddress* remote)
{
    auto slot = socket->plugIn->isAddressCompatible;
    return !slot || slot(socket, remote);
}

// ---- Connection ----

RuxTransportConnection* RuxTransportConnectionConstructBase(
    RuxTransportConnection* connection, const RuxTransportConnectionPlugIn* plugIn)
{
    connection->plugIn = plugIn;
    return connection;
}

void RuxTransportConnectionDestructBase(RuxTransportConnection*) {}

int32_t RuxTransportConnectionGetState(RuxTransportConnection* connection)
{
    auto slot = connection->plugIn->getState;
    return slot ? slot(connection) : RUX_TRANSPORT_CONNECTION_OPEN;
}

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

bool RuxTransportConnectionGetLocalAddress(RuxTransportConnection* connection,
                                           RuxTransportAddress* storage)
{
    auto slot = connection->plugIn->getLocalAddress;
    return slot && slot(connection, storage);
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

bool RuxTransportConnectionGetSendBufferSize(RuxTransportConnection* connection, size_t* size)
{
    auto slot = connection->plugIn->getSendBufferSize;
    return slot && slot(connection, size);
}

bool RuxTransportConnectionSetSendBufferSize(RuxTransportConnection* connection, size_t size)
{
    auto slot = connection->plugIn->setSendBufferSize;
    return slot && slot(connection, size);
}

bool RuxTransportConnectionGetReceiveBufferSize(RuxTransportConnection* connection, size_t* size)
{
    auto slot = connection->plugIn->getReceiveBufferSize;
    return slot && slot(connection, size);
}

bool RuxTransportConnectionSetReceiveBufferSize(RuxTransportConnection* connection, size_t size)
{
    auto slot = connection->plugIn->setReceiveBufferSize;
    return slot && slot(connection, size);
}

bool RuxTransportConnectionGetPrecedence(RuxTransportConnection* connection, uint32_t* precedence)
{
    auto slot = connection->plugIn->getPrecedence;
    return slot && slot(connection, precedence);
}

bool RuxTransportConnectionSetPrecedence(RuxTransportConnection* connection, uint32_t precedence)
{
    auto slot = connection->plugIn->setPrecedence;
    return slot && slot(connection, precedence);
}

bool RuxTransportConnectionGetBooleanOption(RuxTransportConnection* connection, RuxBool* value)
{
    if (auto slot = connection->plugIn->getBooleanOption)
        return slot(connection, value);
    *value = RUX_TRUE;
    return true;
}

bool RuxTransportConnectionSetBooleanOption(RuxTransportConnection* connection, RuxBool value)
{
    auto slot = connection->plugIn->setBooleanOption;
    return !slot || slot(connection, value);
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
