#pragma once
// The transport plug-in contract: every network user talks to the network through these four kinds
// of object. A transport creates sockets, a socket creates (or accepts) connections, connections
// send, and a receiver supplied by the user is called back with new connections, completed
// connects, closes, stream data and datagrams.
//
// Objects. Each object begins with a pointer to its operation table. A plug-in embeds the base
// record as the first member of its own object and converts the base pointer it receives back by
// plain reinterpretation (or embeds it deeper and subtracts the member offset). Construct-base
// stores the table pointer; destruct-base does nothing. Tables belong to the plug-in (static, or a
// member of the transport object) and must outlive every object pointing to them.
//
//   RuxTransport            table RuxTransportPlugIn           made/destroyed by the plug-in itself
//   RuxTransportSocket      table RuxTransportSocketPlugIn     CreateSocket(Pair) / DestroySocket
//   RuxTransportConnection  table RuxTransportConnectionPlugIn CreateConnection or accept /
//                                                              DestroyConnection
//   RuxTransportReceiver    table RuxTransportReceiverPlugIn   the transport user
//
// Dispatchers add no lock: each plug-in protects its own objects. A slot documented "required" is
// called without a test; an empty optional slot gives the default written next to it. Where the
// default is false, the caller cannot tell "not supported" from "failed" and treats both as not
// available.
//
// Receiver callbacks of the socket-based transports run on the thread executing the socket's engine
// and must not block it. Data, addresses and packet information handed to a receiver are valid only
// during the call.

#include <sys/uio.h>

#include "RuxTime.h"
#include "RuxTypes.h"

struct RuxTransport;
struct RuxTransportSocket;
struct RuxTransportConnection;
struct RuxTransportReceiver;
struct RuxTransportAddress;
struct RuxSocketAddress;
struct RuxTransportPacketInfo;

// State numbers of a connection (GetState, and the out state of CreateConnection).
enum
{
    RUX_TRANSPORT_CONNECTION_CLOSED = 0,
    RUX_TRANSPORT_CONNECTION_OPEN = 1,
    RUX_TRANSPORT_CONNECTION_CONNECTING = 2,
};

// One scatter/gather element, laid out like struct iovec so that an array of them goes to the
// system's message send unchanged.
struct RuxTransportBuffer
{
    void* data;
    size_t length;
};
static_assert(sizeof(RuxTransportBuffer) == sizeof(struct iovec));
static_assert(offsetof(RuxTransportBuffer, data) == offsetof(struct iovec, iov_base));
static_assert(offsetof(RuxTransportBuffer, length) == offsetof(struct iovec, iov_len));

// ---- Transport table ----

// Required.
typedef RuxTransportSocket* (*RuxTransportCreateSocketFunction)(RuxTransport* transport,
                                                                const RuxTransportAddress* local);
// Optional; default: two CreateSocket calls (see RuxTransportCreateSocketPair).
typedef bool (*RuxTransportCreateSocketPairFunction)(RuxTransport* transport,
                                                     const RuxTransportAddress* local1,
                                                     const RuxTransportAddress* local2,
                                                     RuxTransportSocket** socket1,
                                                     RuxTransportSocket** socket2);
// Required.
typedef void (*RuxTransportDestroySocketFunction)(RuxTransport* transport,
                                                  RuxTransportSocket* socket);
// The next six are called by the transport address operations (RuxTransportAddress.h).
// Optional; default: nothing to do, success.
typedef RuxTransportAddress* (*RuxTransportInitAddressFunction)(RuxTransport* transport,
                                                                RuxTransportAddress* address);
// Optional; default: the socket address is copied into the address.
typedef RuxTransportAddress* (*RuxTransportAddressFromSocketAddressFunction)(
    RuxTransport* transport, RuxTransportAddress* address, const RuxSocketAddress* socketAddress);
// Optional; default: the text is parsed as a socket address.
typedef RuxTransportAddress* (*RuxTransportAddressFromStringFunction)(RuxTransport* transport,
                                                                      RuxTransportAddress* address,
                                                                      const char* text,
                                                                      size_t length);
// Optional; default: plug-in data is not copied. Attaches the copy's data to destination through
// RuxTransportAddressSetPlugInData.
typedef bool (*RuxTransportCopyPlugInDataFunction)(RuxTransport* transport,
                                                   RuxTransportAddress* destination,
                                                   const RuxTransportAddress* source,
                                                   void* sourceData);
// Optional; default: nothing is freed.
typedef void (*RuxTransportFreePlugInDataFunction)(RuxTransport* transport,
                                                   RuxTransportAddress* address, void* data);
// Optional; default: the socket address is printed. Answers the length of the full text (snprintf).
typedef size_t (*RuxTransportAddressToStringFunction)(RuxTransport* transport,
                                                      const RuxTransportAddress* address,
                                                      char* buffer, size_t size);

struct RuxTransportPlugIn
{
    RuxTransportCreateSocketFunction createSocket;
    RuxTransportCreateSocketPairFunction createSocketPair;
    RuxTransportDestroySocketFunction destroySocket;
    RuxTransportInitAddressFunction initAddress;
    RuxTransportAddressFromSocketAddressFunction addressFromSocketAddress;
    RuxTransportAddressFromStringFunction addressFromString;
    RuxTransportCopyPlugInDataFunction copyPlugInData;
    RuxTransportFreePlugInDataFunction freePlugInData;
    RuxTransportAddressToStringFunction addressToString;
    const char* type;        // the registration key: "TCP", "UDP", ...
    RuxBool reliable;        // delivers a reliable byte stream
    RuxBool connectionless;  // datagrams without connection set-up
    RuxBool packetOriented;  // message boundaries kept: no stream framer needed
};

// ---- Socket table ----

typedef bool (*RuxTransportSocketStartFunction)(RuxTransportSocket* socket,
                                                RuxTransportReceiver* receiver);
typedef void (*RuxTransportSocketStopFunction)(RuxTransportSocket* socket);
// outState: OPEN at once, CONNECTING (ConnectComplete follows), or CLOSED with a null result.
typedef RuxTransportConnection* (*RuxTransportSocketCreateConnectionFunction)(
    RuxTransportSocket* socket, const RuxTransportAddress* remote, void* connectionUserData,
    int32_t* outState);
typedef void (*RuxTransportSocketDestroyConnectionFunction)(RuxTransportSocket* socket,
                                                            RuxTransportConnection* connection);
// Constructs a transport address of this transport in the caller's storage; the caller destructs
// it.
typedef bool (*RuxTransportSocketGetLocalAddressFunction)(RuxTransportSocket* socket,
                                                          RuxTransportAddress* storage);
typedef bool (*RuxTransportSocketGetSizeFunction)(RuxTransportSocket* socket, size_t* size);
typedef bool (*RuxTransportSocketSetSizeFunction)(RuxTransportSocket* socket, size_t size);
typedef bool (*RuxTransportSocketGetPrecedenceFunction)(RuxTransportSocket* socket,
                                                        uint32_t* precedence);
// precedence: a DSCP code point, 0-63.
typedef bool (*RuxTransportSocketSetPrecedenceFunction)(RuxTransportSocket* socket,
                                                        uint32_t precedence);
typedef bool (*RuxTransportSocketIsAddressCompatibleFunction)(RuxTransportSocket* socket,
                                                              const RuxTransportAddress* remote);

struct RuxTransportSocketPlugIn
{
    RuxTransportSocketStartFunction start;                              // required
    RuxTransportSocketStopFunction stop;                                // required
    RuxTransportSocketCreateConnectionFunction createConnection;        // required
    RuxTransportSocketDestroyConnectionFunction destroyConnection;      // required
    RuxTransportSocketGetLocalAddressFunction getLocalAddress;          // required
    RuxTransportSocketGetSizeFunction getSendBufferSize;                // default false
    RuxTransportSocketSetSizeFunction setSendBufferSize;                // default false
    RuxTransportSocketGetSizeFunction getReceiveBufferSize;             // default false
    RuxTransportSocketSetSizeFunction setReceiveBufferSize;             // default false
    RuxTransportSocketGetPrecedenceFunction getPrecedence;              // default false
    RuxTransportSocketSetPrecedenceFunction setPrecedence;              // default false
    RuxTransportSocketIsAddressCompatibleFunction isAddressCompatible;  // default true
};

// ---- Connection table ----

typedef int32_t (*RuxTransportConnectionGetStateFunction)(RuxTransportConnection* connection);
typedef void (*RuxTransportConnectionShutDownFunction)(RuxTransportConnection* connection);
typedef bool (*RuxTransportConnectionSendFunction)(RuxTransportConnection* connection,
                                                   const void* data, size_t length);
typedef bool (*RuxTransportConnectionSendMsgFunction)(RuxTransportConnection* connection,
                                                      const RuxTransportBuffer* buffers,
                                                      size_t count);
typedef bool (*RuxTransportConnectionGetAddressFunction)(RuxTransportConnection* connection,
                                                         RuxTransportAddress* storage);
typedef size_t (*RuxTransportConnectionPrintRemoteAddressFunction)(
    RuxTransportConnection* connection, char* buffer, size_t size);
typedef bool (*RuxTransportConnectionGetSizeFunction)(RuxTransportConnection* connection,
                                                      size_t* size);
typedef bool (*RuxTransportConnectionSetSizeFunction)(RuxTransportConnection* connection,
                                                      size_t size);
typedef bool (*RuxTransportConnectionGetPrecedenceFunction)(RuxTransportConnection* connection,
                                                            uint32_t* precedence);
typedef bool (*RuxTransportConnectionSetPrecedenceFunction)(RuxTransportConnection* connection,
                                                            uint32_t precedence);
typedef bool (*RuxTransportConnectionGetBooleanOptionFunction)(RuxTransportConnection* connection,
                                                               RuxBool* value);
typedef bool (*RuxTransportConnectionSetBooleanOptionFunction)(RuxTransportConnection* connection,
                                                               RuxBool value);

struct RuxTransportConnectionPlugIn
{
    RuxTransportConnectionGetStateFunction getState;                      // default OPEN
    RuxTransportConnectionShutDownFunction shutDown;                      // default nothing
    RuxTransportConnectionSendFunction send;                              // required
    RuxTransportConnectionSendMsgFunction sendMsg;                        // required
    RuxTransportConnectionGetAddressFunction getLocalAddress;             // default false
    RuxTransportConnectionGetAddressFunction getRemoteAddress;            // required
    RuxTransportConnectionPrintRemoteAddressFunction printRemoteAddress;  // required
    RuxTransportConnectionGetSizeFunction getSendBufferSize;              // default false
    RuxTransportConnectionSetSizeFunction setSendBufferSize;              // default false
    RuxTransportConnectionGetSizeFunction getReceiveBufferSize;           // default false
    RuxTransportConnectionSetSizeFunction setReceiveBufferSize;           // default false
    RuxTransportConnectionGetPrecedenceFunction getPrecedence;            // default false
    RuxTransportConnectionSetPrecedenceFunction setPrecedence;            // default false
    RuxTransportConnectionGetBooleanOptionFunction getBooleanOption;  // default true, value true
    RuxTransportConnectionSetBooleanOptionFunction setBooleanOption;  // default true
};

// ---- Receiver table (all five required) ----

// Answers the user data of the new connection; null rejects it (the plug-in then destroys it and
// calls nothing else about it).
typedef void* (*RuxTransportReceiverNewConnectionFunction)(RuxTransportReceiver* receiver,
                                                           RuxTransportSocket* listeningSocket,
                                                           RuxTransportConnection* connection,
                                                           RuxTransport* transport);
typedef void (*RuxTransportReceiverConnectCompleteFunction)(RuxTransportReceiver* receiver,
                                                            RuxTransportConnection* connection,
                                                            void* connectionUserData,
                                                            RuxBool connected);
typedef void (*RuxTransportReceiverConnectionClosedFunction)(RuxTransportReceiver* receiver,
                                                             RuxTransportConnection* connection,
                                                             void* connectionUserData);
// complete: the bytes are one whole message (false for fragments of a byte stream, whose transports
// pass no packet information).
typedef void (*RuxTransportReceiverProcessDataFunction)(
    RuxTransportReceiver* receiver, RuxTransportConnection* connection, void* connectionUserData,
    const uint8_t* data, size_t length, RuxBool complete, const RuxTransportPacketInfo* packetInfo);
typedef void (*RuxTransportReceiverProcessDatagramFunction)(
    RuxTransportReceiver* receiver, RuxTransportSocket* socket, const uint8_t* data, size_t length,
    RuxTransport* transport, const RuxTransportAddress* source,
    const RuxTransportPacketInfo* packetInfo);

struct RuxTransportReceiverPlugIn
{
    RuxTransportReceiverNewConnectionFunction newConnection;
    RuxTransportReceiverConnectCompleteFunction connectComplete;
    RuxTransportReceiverConnectionClosedFunction connectionClosed;
    RuxTransportReceiverProcessDataFunction processData;
    RuxTransportReceiverProcessDatagramFunction processDatagram;
};

// ---- Base objects ----

struct RuxTransport
{
    const RuxTransportPlugIn* plugIn;
};
struct RuxTransportSocket
{
    const RuxTransportSocketPlugIn* plugIn;
};
struct RuxTransportConnection
{
    const RuxTransportConnectionPlugIn* plugIn;
};
struct RuxTransportReceiver
{
    const RuxTransportReceiverPlugIn* plugIn;
};

// ---- Packet information ----
// Monotonic times (ns) the socket engine records for a received datagram.
struct RuxTransportPacketInfo
{
    RuxTime previousWaitReturn;  // when the engine's previous wait for sockets returned
    RuxTime readyTime;           // estimate of when the socket became readable; INT64_MAX: unknown
    RuxTime arrivalTime;         // when the engine called the listener
    RuxTime delay;  // previous pass's processing time plus the time since this wait returned
};

RuxTransportPacketInfo* RuxTransportPacketInfoConstruct(RuxTransportPacketInfo* info,
                                                        RuxTime previousWaitReturn,
                                                        RuxTime readyTime, RuxTime arrivalTime,
                                                        RuxTime delay);
RuxTransportPacketInfo* RuxTransportPacketInfoConstructCopy(RuxTransportPacketInfo* info,
                                                            const RuxTransportPacketInfo* other);
RuxTransportPacketInfo* RuxTransportPacketInfoAssign(RuxTransportPacketInfo* info,
                                                     const RuxTransportPacketInfo* other);
void RuxTransportPacketInfoDestruct(RuxTransportPacketInfo* info);
RuxTime RuxTransportPacketInfoGetPreviousWaitReturn(const RuxTransportPacketInfo* info);
RuxTime RuxTransportPacketInfoGetReadyTime(const RuxTransportPacketInfo* info);
RuxTime RuxTransportPacketInfoGetArrivalTime(const RuxTransportPacketInfo* info);
RuxTime RuxTransportPacketInfoGetDelay(const RuxTransportPacketInfo* info);

// ---- Tables built at run time (each stores its arguments in slot order; destruct does nothing)
// ----

// Fills a plug-in table from its entries in member order; every table constructor below is this
// one step.
template <typename Table, typename... Entries>
Table* RuxTransportPlugInTableFill(Table* table, Entries... entries)
{
    *table = Table{entries...};
    return table;
}

inline RuxTransportPlugIn* RuxTransportPlugInConstruct(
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
    return RuxTransportPlugInTableFill(table, createSocket, createSocketPair, destroySocket,
                                       initAddress, addressFromSocketAddress, addressFromString,
                                       copyPlugInData, freePlugInData, addressToString, type,
                                       reliable, connectionless, packetOriented);
}
void RuxTransportPlugInDestruct(RuxTransportPlugIn* table);

inline RuxTransportSocketPlugIn* RuxTransportSocketPlugInConstruct(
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
    return RuxTransportPlugInTableFill(table, start, stop, createConnection, destroyConnection,
                                       getLocalAddress, getSendBufferSize, setSendBufferSize,
                                       getReceiveBufferSize, setReceiveBufferSize, getPrecedence,
                                       setPrecedence, isAddressCompatible);
}
void RuxTransportSocketPlugInDestruct(RuxTransportSocketPlugIn* table);

inline RuxTransportConnectionPlugIn* RuxTransportConnectionPlugInConstruct(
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
    return RuxTransportPlugInTableFill(
        table, getState, shutDown, send, sendMsg, getLocalAddress, getRemoteAddress,
        printRemoteAddress, getSendBufferSize, setSendBufferSize, getReceiveBufferSize,
        setReceiveBufferSize, getPrecedence, setPrecedence, getBooleanOption, setBooleanOption);
}
void RuxTransportConnectionPlugInDestruct(RuxTransportConnectionPlugIn* table);

inline RuxTransportReceiverPlugIn* RuxTransportReceiverPlugInConstruct(
    RuxTransportReceiverPlugIn* table, RuxTransportReceiverNewConnectionFunction newConnection,
    RuxTransportReceiverConnectCompleteFunction connectComplete,
    RuxTransportReceiverConnectionClosedFunction connectionClosed,
    RuxTransportReceiverProcessDataFunction processData,
    RuxTransportReceiverProcessDatagramFunction processDatagram)
{
    return RuxTransportPlugInTableFill(table, newConnection, connectComplete, connectionClosed,
                                       processData, processDatagram);
}
void RuxTransportReceiverPlugInDestruct(RuxTransportReceiverPlugIn* table);

// ---- Transport dispatch ----

RuxTransport* RuxTransportConstructBase(RuxTransport* transport, const RuxTransportPlugIn* plugIn);
void RuxTransportDestructBase(RuxTransport* transport);
RuxTransportSocket* RuxTransportCreateSocket(RuxTransport* transport,
                                             const RuxTransportAddress* local);
// With slot 1 empty: socket 1 from local1 (false when null, socket2 untouched), then socket 2 from
// local2 (when null: socket 1 destroyed, *socket1 = null, false).
bool RuxTransportCreateSocketPair(RuxTransport* transport, const RuxTransportAddress* local1,
                                  const RuxTransportAddress* local2, RuxTransportSocket** socket1,
                                  RuxTransportSocket** socket2);
void RuxTransportDestroySocket(RuxTransport* transport, RuxTransportSocket* socket);
const char* RuxTransportGetType(const RuxTransport* transport);
bool RuxTransportIsReliable(const RuxTransport* transport);
bool RuxTransportIsConnectionless(const RuxTransport* transport);
bool RuxTransportIsPacketOriented(const RuxTransport* transport);

// Dispatch of an optional slot: the plug-in's function, or `Absent` when the plug-in leaves the
// slot empty (the defaults noted in the tables above). The optional slots' dispatchers below are
// its instances; object and arguments come from the slot's type.
template <auto Slot, auto Absent, typename SlotType = decltype(Slot)>
struct RuxTransportOptionalSlot;
template <auto Slot, auto Absent, typename Table, typename Result, typename Object,
          typename... Args>
struct RuxTransportOptionalSlot<Slot, Absent, Result (*Table::*)(Object*, Args...)>
{
    static Result Call(Object* object, Args... args)
    {
        const auto slot = object->plugIn->*Slot;
        return slot ? slot(object, args...) : Result(Absent);
    }
};

// ---- Socket dispatch ----

RuxTransportSocket* RuxTransportSocketConstructBase(RuxTransportSocket* socket,
                                                    const RuxTransportSocketPlugIn* plugIn);
void RuxTransportSocketDestructBase(RuxTransportSocket* socket);
bool RuxTransportSocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver);
void RuxTransportSocketStop(RuxTransportSocket* socket);
RuxTransportConnection* RuxTransportSocketCreateConnection(RuxTransportSocket* socket,
                                                           const RuxTransportAddress* remote,
                                                           void* connectionUserData,
                                                           int32_t* outState);
void RuxTransportSocketDestroyConnection(RuxTransportSocket* socket,
                                         RuxTransportConnection* connection);
bool RuxTransportSocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* storage);
inline constexpr auto RuxTransportSocketGetSendBufferSize =
    RuxTransportOptionalSlot<&RuxTransportSocketPlugIn::getSendBufferSize, false>::Call;
inline constexpr auto RuxTransportSocketSetSendBufferSize =
    RuxTransportOptionalSlot<&RuxTransportSocketPlugIn::setSendBufferSize, false>::Call;
inline constexpr auto RuxTransportSocketGetReceiveBufferSize =
    RuxTransportOptionalSlot<&RuxTransportSocketPlugIn::getReceiveBufferSize, false>::Call;
inline constexpr auto RuxTransportSocketSetReceiveBufferSize =
    RuxTransportOptionalSlot<&RuxTransportSocketPlugIn::setReceiveBufferSize, false>::Call;
inline constexpr auto RuxTransportSocketGetPrecedence =
    RuxTransportOptionalSlot<&RuxTransportSocketPlugIn::getPrecedence, false>::Call;
inline constexpr auto RuxTransportSocketSetPrecedence =
    RuxTransportOptionalSlot<&RuxTransportSocketPlugIn::setPrecedence, false>::Call;
inline constexpr auto RuxTransportSocketIsAddressCompatible =
    RuxTransportOptionalSlot<&RuxTransportSocketPlugIn::isAddressCompatible, true>::Call;

// ---- Connection dispatch ----

RuxTransportConnection* RuxTransportConnectionConstructBase(
    RuxTransportConnection* connection, const RuxTransportConnectionPlugIn* plugIn);
void RuxTransportConnectionDestructBase(RuxTransportConnection* connection);
inline constexpr auto RuxTransportConnectionGetState =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::getState,
                             RUX_TRANSPORT_CONNECTION_OPEN>::Call;
void RuxTransportConnectionShutDown(RuxTransportConnection* connection);
bool RuxTransportConnectionSend(RuxTransportConnection* connection, const void* data,
                                size_t length);
bool RuxTransportConnectionSendMsg(RuxTransportConnection* connection,
                                   const RuxTransportBuffer* buffers, size_t count);
inline constexpr auto RuxTransportConnectionGetLocalAddress =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::getLocalAddress, false>::Call;
bool RuxTransportConnectionGetRemoteAddress(RuxTransportConnection* connection,
                                            RuxTransportAddress* storage);
size_t RuxTransportConnectionPrintRemoteAddress(RuxTransportConnection* connection, char* buffer,
                                                size_t size);
inline constexpr auto RuxTransportConnectionGetSendBufferSize =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::getSendBufferSize, false>::Call;
inline constexpr auto RuxTransportConnectionSetSendBufferSize =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::setSendBufferSize, false>::Call;
inline constexpr auto RuxTransportConnectionGetReceiveBufferSize =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::getReceiveBufferSize, false>::Call;
inline constexpr auto RuxTransportConnectionSetReceiveBufferSize =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::setReceiveBufferSize, false>::Call;
inline constexpr auto RuxTransportConnectionGetPrecedence =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::getPrecedence, false>::Call;
inline constexpr auto RuxTransportConnectionSetPrecedence =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::setPrecedence, false>::Call;
bool RuxTransportConnectionGetBooleanOption(RuxTransportConnection* connection, RuxBool* value);
inline constexpr auto RuxTransportConnectionSetBooleanOption =
    RuxTransportOptionalSlot<&RuxTransportConnectionPlugIn::setBooleanOption, true>::Call;

// ---- Receiver dispatch ----

RuxTransportReceiver* RuxTransportReceiverConstructBase(RuxTransportReceiver* receiver,
                                                        const RuxTransportReceiverPlugIn* plugIn);
void RuxTransportReceiverDestructBase(RuxTransportReceiver* receiver);
void* RuxTransportReceiverNewConnection(RuxTransportReceiver* receiver,
                                        RuxTransportSocket* listeningSocket,
                                        RuxTransportConnection* connection,
                                        RuxTransport* transport);
void RuxTransportReceiverConnectComplete(RuxTransportReceiver* receiver,
                                         RuxTransportConnection* connection,
                                         void* connectionUserData, RuxBool connected);
void RuxTransportReceiverConnectionClosed(RuxTransportReceiver* receiver,
                                          RuxTransportConnection* connection,
                                          void* connectionUserData);
void RuxTransportReceiverProcessData(RuxTransportReceiver* receiver,
                                     RuxTransportConnection* connection, void* connectionUserData,
                                     const uint8_t* data, size_t length, RuxBool complete,
                                     const RuxTransportPacketInfo* packetInfo);
void RuxTransportReceiverProcessDatagram(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                         const uint8_t* data, size_t length,
                                         RuxTransport* transport, const RuxTransportAddress* source,
                                         const RuxTransportPacketInfo* packetInfo);
