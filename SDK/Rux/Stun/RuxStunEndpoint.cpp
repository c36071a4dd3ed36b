/*
 * Runs STUN transactions over one transport socket. A request is encoded once, stored in a table
 * under its transaction id and retransmitted by its own timer until a response, a stop, a time-out
 * or a send failure ends it. Received bytes are framed where the transport is a stream, parsed
 * under the endpoint mutex and then handed to the user's callbacks. The mutex guards the table and
 * the records' mode and framer; whoever removes a state marks it stopping first, so one party
 * reports its end. Callback guards keep a record from being freed while its events are handled.
 */
#include "RuxStunEndpoint.h"

#include <atomic>
#include <cstddef>
#include <new>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"
#include "RuxTransport.h"

using rux::detail::StunClientStateSlot;
using rux::detail::StunTransactionKey;
using rux::detail::StunTransactionTable;

namespace
{
// The retransmission timeout of every request and connection.
constexpr RuxTime kRto = 100 * 1000 * 1000;
constexpr size_t kAddressTextSize = 256;
constexpr size_t kMinimumBuckets = 16;
constexpr size_t kStunHeaderSize = 20;

RuxLogCategory Category()
{
    return RuxStunGetLogCategory();
}

bool LogOn(uint32_t level)
{
    return RuxLogIsEnabled(level, Category());
}

// Steps back from the embedded receiver member to the endpoint around it. This holds only for the
// receiver that RuxStunEndpointConstruct passes to the socket; one standing anywhere else would
// give a wild pointer.
RuxStunEndpoint* EndpointOf(RuxTransportReceiver* receiver)
{
    return reinterpret_cast<RuxStunEndpoint*>(reinterpret_cast<char*>(receiver) -
                                              offsetof(RuxStunEndpoint, receiver));
}

// Copies the id into a fixed-size key, so the table does not depend on the message or buffer that
// supplied it. The buffer has to hold a whole id, since the copy takes a full key whatever the
// length says.
StunTransactionKey KeyOf(const RuxDataBuffer* transactionId)
{
    const size_t length = RuxDataBufferGetLength(transactionId);
    RUX_ASSERT(length == RUX_STUN_TRANSACTION_ID_SIZE_);
    StunTransactionKey key;
    RuxMemCpy(key.bytes, RuxDataBufferGetDataConst(transactionId), sizeof key.bytes);
    return key;
}

// The count includes the first transmission, so a reliable transport, which repeats lost data
// itself, gets one send and no retransmission, while others get at most six repeats.
int32_t MaxTransmissions(const RuxStunEndpoint* ep)
{
    return RuxTransportIsReliable(ep->transport) ? 1 : 7;
}

// ---- Log texts (formatted only when the level is on) ----

struct IdText
{
    char text[RUX_STUN_TRANSACTION_ID_TEXT_SIZE];
    explicit IdText(const RuxDataBuffer* id)
    {
        RuxStunMessagePrintTransactionId(id, text, sizeof text);
    }
};

struct LocalText
{
    char text[kAddressTextSize] = "";
    explicit LocalText(RuxStunEndpoint* ep)
    {
        RuxTransportAddress local;
        if (!RuxTransportSocketGetLocalAddress(ep->transportSocket, &local))
            return;
        RuxTransportAddressToString(&local, text, sizeof text);
        RuxTransportAddressDestruct(&local);
    }
};

struct RemoteText
{
    char text[kAddressTextSize] = "";
    explicit RemoteText(RuxTransportConnection* connection)
    {
        if (connection)
            RuxTransportConnectionPrintRemoteAddress(connection, text, sizeof text);
    }
};

// ---- Default connection callbacks ----

void* DefaultNewConnection(RuxStunEndpoint* ep, RuxStunConnection*)
{
    // A non-null value accepts the connection, as EndpointTransportNewConnection refuses on null.
    // The endpoint's own address serves for that and becomes the record's user data.
    return ep;
}
void DefaultConnectComplete(RuxStunEndpoint*, RuxStunConnection*, void*, bool) {}
void DefaultConnectionClosed(RuxStunEndpoint*, RuxStunConnection*, void*) {}

// ---- Connection records ----

RuxStunConnection* NewRecord(RuxStunEndpoint* ep, RuxTransportConnection* connection, int32_t mode,
                             void* userData)
{
    // The record starts with an empty receive buffer and no framer; the caller picks the mode and
    // may add the framer and the connection later. A null answer leaves nothing allocated.
    RuxStunConnection* c = RuxNew<RuxStunConnection>(ep->allocator);
    if (!c)
        return nullptr;
    if (!RuxCallbackGuardConstruct(&c->guard, ep->allocator))
    {
        RuxDelete(ep->allocator, c);
        return nullptr;
    }
    RuxDataBufferConstruct(&c->receiveBuffer, 0, ep->allocator);
    c->connection = connection;
    c->source = nullptr;
    c->userData = userData;
    c->mode = mode;
    c->framer = nullptr;
    c->endpoint = ep;
    c->closeWhenLeft = false;
    return c;
}

// Releases what NewRecord made and nothing more: the own framer and the transport connection must
// have been dropped before.
void FreeRecord(RuxStunEndpoint* ep, RuxStunConnection* c)
{
    RuxDataBufferDestruct(&c->receiveBuffer);
    RuxCallbackGuardDestruct(&c->guard);
    RuxDelete(ep->allocator, c);
}

// The mode changes only once the framer stands, because DropFramer goes by the mode to decide
// whether ownFramer needs destructing. On failure the record is as it was.
bool MakeOwnFramer(RuxStunEndpoint* ep, RuxStunConnection* c)
{
    if (!RuxStunStreamFramerConstruct(&c->ownFramer, ep->allocator))
        return false;
    c->framer = RuxStunStreamFramerGetFramer(&c->ownFramer);
    c->mode = RUX_STUN_CONNECTION_MODE_STUN_FRAMER;
    return true;
}

// Leaves a user framer or destroys the own one; the record keeps its mode.
void DropFramer(RuxStunConnection* c)
{
    // A user framer belongs to the user and is just forgotten. As the mode stays STUN_FRAMER here,
    // callers must change it or free the record before DropFramer can be reached again, or
    // ownFramer would be destructed twice.
    if (c->mode == RUX_STUN_CONNECTION_MODE_STUN_FRAMER)
        RuxStunStreamFramerDestruct(&c->ownFramer);
    c->framer = nullptr;
}

// False when the guard refuses entry, as after RuxStunEndpointCloseConnection has stopped it. The
// caller then drops the event and must not call LeaveConnection.
bool EnterConnection(RuxStunConnection* c)
{
    return RuxCallbackGuardEnterCallback(&c->guard);
}

// A record closed from inside one of its callbacks goes once the outermost callback has left.
void LeaveConnection(RuxStunEndpoint* ep, RuxStunConnection* c)
{
    // The test follows the leave, so nested callbacks on one record free it once, at the
    // outermost. After this call c may be gone, which is why callers make it their last use of the
    // record.
    RuxCallbackGuardLeaveCallback(&c->guard);
    if (c->closeWhenLeft && !RuxCallbackGuardIsInCallback(&c->guard))
        FreeRecord(ep, c);
}

// ---- Sending ----

bool SendFramed(RuxStreamFramer*, const RuxTransportBuffer* buffers, size_t count, void* context)
{
    return RuxTransportConnectionSendMsg(static_cast<RuxTransportConnection*>(context), buffers,
                                         count);
}

// Under the mutex: the temporary record of a media datagram gets its transport connection to the
// datagram's source when something is first sent through it.
bool ReachSource(RuxStunEndpoint* ep, RuxStunConnection* c)
{
    // Nothing to do for a record that has its connection, or for one without a source, which was
    // not made from a datagram. A connection made here stays in the record: later sends reuse it,
    // and the receive function that owns the temporary record destroys it.
    if (c->connection || !c->source)
        return true;
    int32_t state = 0;
    c->connection = RuxTransportSocketCreateConnection(ep->transportSocket, c->source, c, &state);
    if (c->connection)
        return true;
    RUX_LOG(RUX_LOG_ERROR, Category(),
            "STUN endpoint %p: transport=%p, socket=%p, address=%p: "
            "RuxTransportSocketCreateConnection failed.",
            static_cast<void*>(ep), static_cast<void*>(ep->transport),
            static_cast<void*>(ep->transportSocket), static_cast<const void*>(c->source));
    return false;
}

// Under the mutex.
bool SendPacketOnStunConnection(RuxStunEndpoint* ep, RuxStunConnection* c,
                                const RuxTransportBuffer* buffers, size_t count)
{
    if (!ReachSource(ep, c))
        return false;
    switch (c->mode)
    {
        // Sending a message on a stream whose framing nobody chose settles it as STUN framing.
        // From then on RuxStunEndpointSendDataMsg refuses plain data on it until a user framer is
        // set.
        case RUX_STUN_CONNECTION_MODE_UNCHOSEN:
            if (!MakeOwnFramer(ep, c))
                return false;
            return RuxStreamFramerSendMsg(c->framer, buffers, count, true, SendFramed,
                                          c->connection);
        case RUX_STUN_CONNECTION_MODE_DATAGRAM:
        case RUX_STUN_CONNECTION_MODE_PACKET:
            if (count == 1)
                return RuxTransportConnectionSend(c->connection, buffers[0].data,
                                                  buffers[0].length);
            return RuxTransportConnectionSendMsg(c->connection, buffers, count);
        case RUX_STUN_CONNECTION_MODE_USER_FRAMER:
        case RUX_STUN_CONNECTION_MODE_STUN_FRAMER:
            return RuxStreamFramerSendMsg(c->framer, buffers, count, true, SendFramed,
                                          c->connection);
        default:
            return false;
    }
}

// Under the mutex. withId: the first transmission of a message (retransmissions log no id).
bool TransmitMessage(RuxStunEndpoint* ep, const RuxDataBuffer* bytes, RuxStunConnection* c,
                     uint16_t messageClass, const RuxDataBuffer* withId)
{
    const size_t length = RuxDataBufferGetLength(bytes);
    if (!ReachSource(ep, c))
        return false;
    if (LogOn(RUX_LOG_SENT))
    {
        const LocalText local(ep);
        const RemoteText remote(c->connection);
        char id[RUX_STUN_TRANSACTION_ID_TEXT_SIZE] = "";
        if (withId)
            RuxStunMessagePrintTransactionId(withId, id, sizeof id);
        RUX_LOG(RUX_LOG_SENT, Category(),
                "STUN endpoint %p: sent %lu byte %s packet%s%s from %s socket %s to plugin "
                "connection %s.",
                static_cast<void*>(ep), static_cast<unsigned long>(length),
                RuxStunMessageClassGetString(messageClass), withId ? " transaction ID " : "", id,
                RuxTransportGetType(ep->transport), local.text, remote.text);
    }
    const RuxTransportBuffer buffer = {const_cast<uint8_t*>(RuxDataBufferGetDataConst(bytes)),
                                       length};
    return SendPacketOnStunConnection(ep, c, &buffer, 1);
}

// Under the mutex: one transmission of a transaction's request, counted when sent.
bool TransmitRequest(RuxStunEndpoint* ep, RuxStunClientState* s)
{
    if (!s->connection)  // closed under the transaction
        return false;
    // The count rises only after a successful send, so zero marks the first transmission, the one
    // whose log line carries the id.
    const bool first = s->retransmissionCount == 0;
    if (!TransmitMessage(ep, &s->requestBytes, s->connection, RUX_STUN_MESSAGE_CLASS_Request,
                         first ? &s->transactionId : nullptr))
        return false;
    ++s->retransmissionCount;
    return true;
}

// Under the mutex: a scheduled transmission, which moves the deadline by RTO x 2^n, or by the
// final wait (16 RTO unreliable, 79 RTO reliable) for the last allowed one.
bool SendRequest(RuxStunEndpoint* ep, RuxStunClientState* s)
{
    // Both values are read before TransmitRequest raises the count. Unreliable, with max 7, the
    // waits are 1, 2, 4, 8, 16 and 32 RTO for n = 0 to 5, then 16 RTO for n = 6: transmissions
    // fall at 0, 1, 3, 7, 15, 31 and 63 RTO and the time-out at 79. Reliable, with max 1, n = 0 is
    // already the last and waits 79 RTO, so both kinds give up after the same time.
    const int32_t max = MaxTransmissions(ep);
    const int32_t n = s->retransmissionCount;
    const RuxTime wait =
        n == max - 1 ? (RuxTransportIsReliable(ep->transport) ? 79 : 16) * kRto : kRto << n;
    if (!TransmitRequest(ep, s))
        return false;
    // Added to the old deadline rather than to the current time, so late timer callbacks do not
    // push the whole schedule back.
    s->deadline += wait;
    return true;
}

bool EncodeMessage(RuxStunEndpoint* ep, const RuxStunMessage* m, RuxDataBuffer* out)
{
    if (!RuxDataBufferConstruct(out, 0, ep->allocator))
        return false;
    if (RuxStunMessageEncode(m, out, ep->allocator))
        return true;
    RuxDataBufferDestruct(out);
    return false;
}

// ---- Client states ----

void RetransmissionStep(RuxTimer* timer, void* userData);
void RetransmitOrEnd(RuxStunEndpoint* ep, RuxStunClientState* s);

// Builds a state in place in its table slot. A failure undoes the steps before it, and the slot's
// constructed flag then keeps the destructor away from it. The state must not move afterwards: its
// timer holds its address as user data.
bool ClientStateConstruct(RuxStunClientState* s, RuxStunEndpoint* ep, const RuxStunMessage* request,
                          RuxStunConnection* c, const uint8_t* password, size_t passwordLength,
                          void* userData)
{
    if (!RuxDataBufferConstructCopy(&s->transactionId, RuxStunMessageGetTransactionId(request)))
        return false;
    if (!EncodeMessage(ep, request, &s->requestBytes))
    {
        RuxDataBufferDestruct(&s->transactionId);
        return false;
    }
    // A null password becomes an empty string, which StunResponseReceived takes to mean that no
    // integrity check is wanted for this transaction.
    if (!RuxStringConstructCStrLen(&s->password, reinterpret_cast<const char*>(password),
                                   password ? passwordLength : 0, ep->allocator))
    {
        RuxDataBufferDestruct(&s->requestBytes);
        RuxDataBufferDestruct(&s->transactionId);
        return false;
    }
    RuxTimerConstruct(&s->timer, RetransmissionStep, s, ep->timerManager);
    // The schedule is counted from this moment: SendRequest adds each wait to it, beginning with
    // the first transmission.
    s->deadline = RuxTimeGetCurrentMonotonicTime();
    s->connection = c;
    s->retransmissionCount = 0;
    s->endpoint = ep;
    s->userData = userData;
    s->stopping = false;
    return true;
}

void ClientStateDestruct(RuxStunClientState* s)
{
    RuxTimerDestruct(&s->timer);
    RuxStringDestruct(&s->password);
    RuxDataBufferDestruct(&s->requestBytes);
    RuxDataBufferDestruct(&s->transactionId);
}

// Under the mutex: the state leaves the table; its owner stops its timer with the mutex released.
StunTransactionTable::node_type TakeState(RuxStunEndpoint* ep, StunTransactionTable::iterator it)
{
    // Setting stopping under the mutex makes a timer step that is already waiting for it turn
    // back. extract hands over the map node without moving the element, so the pointer held by the
    // timer stays good until the node is destroyed.
    it->second.state.stopping = true;
    return ep->transactions->extract(it);
}

// Stops the timer of a state taken out of the table. Called without the mutex: the timer's
// callback takes it, and a stop waits for a running callback.
void StopTakenState(StunTransactionTable::node_type* node)
{
    RuxTimerStop(&node->mapped().state.timer);
}

void RetransmissionStep(RuxTimer*, void* userData)
{
    RuxStunClientState* s = static_cast<RuxStunClientState*>(userData);
    RuxStunEndpoint* ep = s->endpoint;
    // Once the endpoint's guard refuses entry, the step ends without starting the timer again;
    // RuxStunEndpointDestruct then reports the transaction through FailAll.
    if (!RuxCallbackGuardEnterCallback(&ep->guard))
        return;
    RetransmitOrEnd(ep, s);
    RuxCallbackGuardLeaveCallback(&ep->guard);
}

// The step of one transaction: transmits again, or ends it (time-out, network error) and reports
// with the mutex released.
void RetransmitOrEnd(RuxStunEndpoint* ep, RuxStunClientState* s)
{
    RuxMutexGuard lock(&ep->mutex);
    // Another thread has claimed this transaction and will report its end. Going on would transmit
    // or report it a second time.
    if (s->stopping)
        return;
    const int32_t max = MaxTransmissions(ep);
    RUX_ASSERT(s->retransmissionCount <= max);
    // -1 means go on, since a real status is tested as >= 0. Below the maximum this firing is due
    // for another transmission; at the maximum it marks the end of the final wait, so the request
    // has timed out. A connection closed under the transaction shows up here as NetworkError.
    int32_t status = -1;
    if (s->retransmissionCount < max)
    {
        RUX_ASSERT(s->retransmissionCount < max);
        if (!SendRequest(ep, s))
            status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError;
    }
    else
    {
        status = RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout;
    }
    // Copied while the mutex is held. On the ending path the state is destroyed before the
    // callback runs, so its user data must be saved first.
    const RuxTime deadline = s->deadline;
    void* const transactionUserData = s->userData;
    if (status >= 0)
    {
        // The timer is destructed from inside its own callback, which never waits.
        auto node = TakeState(ep, ep->transactions->find(KeyOf(&s->transactionId)));
        lock.Unlock();
        node = {};
        ep->requestFailedCallback(ep, static_cast<RuxStunEndpointRequestStatus>(status),
                                  transactionUserData);
        return;
    }
    // The state outlives the unlock: whoever takes it out of the table has to wait in RuxTimerStop
    // for this callback to return before destroying it.
    lock.Unlock();
    RuxTimerStartAbsolute(&s->timer, deadline);
}

// ---- Receiving ----

enum class Received
{
    NotStun,   // the caller hands the bytes to the data callback
    Consumed,  // answered or dropped here
    Message,   // the caller hands the message to the message callback
};

// A response left without effect, at debug level; why ends the line.
void LogResponseDropped(RuxStunEndpoint* ep, const RuxStunMessage* m, RuxStunConnection* c,
                        const char* why)
{
    if (!LogOn(RUX_LOG_DEBUG))
        return;
    const RemoteText remote(c->connection);
    const LocalText local(ep);
    const IdText id(RuxStunMessageGetTransactionId(m));
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s "
            "%s.",
            static_cast<void*>(ep), remote.text, RuxTransportGetType(ep->transport), local.text,
            id.text, why);
}

// Under the lock's mutex (released and taken again while a matched transaction's timer stops).
Received StunResponseReceived(RuxStunEndpoint* ep, RuxMutexGuard& lock, RuxStunMessage* m,
                              const RuxDataBuffer* packet, RuxStunConnection* c,
                              void** transactionUserData)
{
    // A response is dropped when no transaction has its id, when someone else is already ending
    // that transaction, or when its integrity check fails. In the last case the transaction stays
    // outstanding, so a later response with the right HMAC can still complete it.
    auto it = ep->transactions->find(KeyOf(RuxStunMessageGetTransactionId(m)));
    if (it == ep->transactions->end())
    {
        LogResponseDropped(ep, m, c, "does not match any outstanding requests");
        return Received::Consumed;
    }
    RuxStunClientState* s = &it->second.state;
    if (s->stopping)
        return Received::Consumed;
    if (!RuxStringEmpty(&s->password) &&
        !RuxStunMessageCheckMessageIntegrity(
            m, packet, reinterpret_cast<const uint8_t*>(RuxStringData(&s->password)),
            RuxStringLength(&s->password)))
    {
        LogResponseDropped(ep, m, c, "failed HMAC validation");
        return Received::Consumed;
    }
    *transactionUserData = s->userData;
    // The state leaves the table first and its timer is stopped unlocked, because a running timer
    // step may be waiting for this very mutex. The user data was copied before, as the node and
    // the state in it are destroyed when this function returns.
    auto node = TakeState(ep, it);
    lock.Unlock();
    StopTakenState(&node);
    lock.Lock();
    return Received::Message;
}

// Under the lock's mutex: the receiving steps for one datagram or one complete framed packet. On
// Received::Message *m holds the message to deliver (the caller destructs it).
Received StunPacketReceived(RuxStunEndpoint* ep, RuxMutexGuard& lock, const RuxDataBuffer* packet,
                            RuxStunConnection* c, RuxStunMessage* m, void** transactionUserData)
{
    *transactionUserData = nullptr;
    int32_t errorResponse = 0;
    // On this path m is not destructed and must not be used; Deliver passes the raw bytes to the
    // data callback instead.
    if (!RuxStunMessageConstructFromBuffer(m, packet, ep->requireCookie, &errorResponse,
                                           ep->allocator))
        return Received::NotStun;
    // After a parse error m holds the error response to send, not the message received. It is
    // answered here and the user's message callback never sees it. With an endpoint password the
    // answer gets an integrity attribute, without one it goes out as it is.
    if (errorResponse)
    {
        if (!RuxStringEmpty(&ep->password))
            RuxStunMessageAddMessageIntegrity(
                m, reinterpret_cast<const uint8_t*>(RuxStringData(&ep->password)),
                RuxStringLength(&ep->password), false, ep->allocator);
        if (LogOn(RUX_LOG_INFO))
        {
            const LocalText local(ep);
            const RemoteText remote(c->connection);
            const IdText id(RuxStunMessageGetTransactionId(m));
            // Anyone who reaches the socket may send these at any rate: once a second with the
            // count (one limit for all endpoints, which live in unions that need trivial members).
            RUX_LOG_LIMITED(
                RUX_LOG_INFO, Category(),
                "STUN endpoint %p: error parsing %lu byte packet on %s socket %s from %s with "
                "transaction ID %s; sending error response.",
                static_cast<void*>(ep), static_cast<unsigned long>(RuxDataBufferGetLength(packet)),
                RuxTransportGetType(ep->transport), local.text, remote.text, id.text);
        }
        // RuxStunEndpointSendResponse locks ep->mutex again on this thread, which already holds
        // it, so this path needs a mutex that its owner may re-enter.
        if (!RuxStunEndpointSendResponse(ep, m, c, false))
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error sending STUN parse error response");
        RuxStunMessageDestruct(m);
        return Received::Consumed;
    }
    if (LogOn(RUX_LOG_RECEIVED))
    {
        const LocalText local(ep);
        const RemoteText remote(c->connection);
        const IdText id(RuxStunMessageGetTransactionId(m));
        RUX_LOG(RUX_LOG_RECEIVED, Category(),
                "STUN endpoint %p: received %lu byte %s packet transaction ID %s on %s socket %s "
                "from %s.",
                static_cast<void*>(ep), static_cast<unsigned long>(RuxDataBufferGetLength(packet)),
                RuxStunMessageClassGetString(RuxStunMessageGetClass(m)), id.text,
                RuxTransportGetType(ep->transport), local.text, remote.text);
    }
    // Requests and indications go to the user directly, with null transaction user data. The other
    // classes must first match an outstanding transaction; if they do not, m is destructed here,
    // because the caller does so only for Received::Message.
    const uint16_t messageClass = RuxStunMessageGetClass(m);
    if (messageClass == RUX_STUN_MESSAGE_CLASS_Request ||
        messageClass == RUX_STUN_MESSAGE_CLASS_Indication)
        return Received::Message;
    const Received outcome = StunResponseReceived(ep, lock, m, packet, c, transactionUserData);
    if (outcome != Received::Message)
        RuxStunMessageDestruct(m);
    return outcome;
}

// Without the mutex: the user callback for what StunPacketReceived found.
void Deliver(RuxStunEndpoint* ep, Received outcome, RuxStunMessage* m, const RuxDataBuffer* packet,
             RuxStunConnection* c, void* transactionUserData,
             const RuxTransportPacketInfo* packetInfo)
{
    // m exists only for Received::Message and is destructed right after the callback, so the user
    // must not keep the pointer. Consumed does nothing here, and NotStun without a data callback
    // drops the bytes.
    if (outcome == Received::Message)
    {
        ep->messageCallback(ep, m, packet, c, c->userData, transactionUserData, packetInfo);
        RuxStunMessageDestruct(m);
    }
    else if (outcome == Received::NotStun && ep->dataCallback)
    {
        ep->dataCallback(ep, RuxDataBufferGetDataConst(packet), RuxDataBufferGetLength(packet), c,
                         c->userData, packetInfo);
    }
}

bool AppendBytes(RuxDataBuffer* b, const uint8_t* bytes, size_t n, RuxAllocator* allocator)
{
    if (n == 0)
        return true;
    const size_t length = RuxDataBufferGetLength(b);
    if (!RuxDataBufferReserveKeep(b, length + n, allocator))
        return false;
    // Writing goes on behind the bytes already held: with 12 bytes in the buffer the position is
    // bit 96. Without this step the new bytes could land elsewhere in the packet.
    RuxDataBufferSetBitPosition(b, length * 8);
    RuxDataBufferWriteBytes(b, bytes, n);
    return true;
}

void EndpointProcessFramedData(RuxStunEndpoint* ep, RuxStunConnection* c, const uint8_t* data,
                               size_t length, bool complete,
                               const RuxTransportPacketInfo* packetInfo)
{
    RuxMutexGuard lock(&ep->mutex);
    // A user framer's parse goes on after its record was closed from inside a callback; what it
    // still delivers is for nobody.
    if (c->mode == RUX_STUN_CONNECTION_MODE_CLOSED)
        return;
    if (!AppendBytes(&c->receiveBuffer, data, length, ep->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error constructing buffer for received packet");
        return;
    }
    if (LogOn(RUX_LOG_RECEIVED))
    {
        const RemoteText remote(c->connection);
        const LocalText local(ep);
        RUX_LOG(RUX_LOG_RECEIVED, Category(),
                "STUN endpoint %p: received %lu bytes from plugin connection %s on %s socket %s "
                "(%s).",
                static_cast<void*>(ep), static_cast<unsigned long>(length), remote.text,
                RuxTransportGetType(ep->transport), local.text,
                complete ? "complete" : "incomplete");
    }
    // Incomplete pieces just gather in receiveBuffer. If 12 bytes come as incomplete and then 20
    // as complete, one packet of 32 bytes is parsed.
    if (!complete)
        return;
    RuxDataBuffer packet;
    RuxDataBufferConstruct(&packet, 0, ep->allocator);
    // The swap empties receiveBuffer before a callback runs, so the record is ready for its next
    // packet while packet still holds the bytes being delivered.
    RuxDataBufferSwap(&packet, &c->receiveBuffer);
    RuxStunMessage m;
    void* transactionUserData = nullptr;
    const Received outcome = StunPacketReceived(ep, lock, &packet, c, &m, &transactionUserData);
    // This lock is released before the user callback, which may itself send on the endpoint or
    // close the connection.
    lock.Unlock();
    Deliver(ep, outcome, &m, &packet, c, transactionUserData, packetInfo);
    RuxDataBufferDestruct(&packet);
}

void DeliverFramed(RuxStreamFramer*, const uint8_t* data, size_t length, bool complete,
                   const RuxTransportPacketInfo* packetInfo, void* context)
{
    RuxStunConnection* c = static_cast<RuxStunConnection*>(context);
    EndpointProcessFramedData(c->endpoint, c, data, length, complete, packetInfo);
}

// Under the mutex: the start of a packet a framer the record left will never complete; the next
// framer's first packet must not be appended to it.
void DropPartialPacket(RuxStunConnection* c)
{
    RuxDataBufferSetLength(&c->receiveBuffer, 0);
}

// ---- Receiver operations ----

void* EndpointTransportNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                     RuxTransportConnection* connection, RuxTransport* transport)
{
    RuxStunEndpoint* ep = EndpointOf(receiver);
    RUX_ASSERT(transport == ep->transport);
    RUX_ASSERT(socket == ep->transportSocket);
    if (!RuxCallbackGuardEnterCallback(&ep->guard))
        return nullptr;
    // Datagram and packet transports keep message boundaries and need no framer. A stream starts
    // UNCHOSEN, which gives the new-connection callback the chance to set a framer of its own.
    const int32_t mode = RuxTransportIsConnectionless(transport) ? RUX_STUN_CONNECTION_MODE_DATAGRAM
                         : RuxTransportIsPacketOriented(transport)
                             ? RUX_STUN_CONNECTION_MODE_PACKET
                             : RUX_STUN_CONNECTION_MODE_UNCHOSEN;
    RuxStunConnection* c = NewRecord(ep, connection, mode, nullptr);
    if (!c)
    {
        RuxCallbackGuardLeaveCallback(&ep->guard);
        return nullptr;
    }
    if (LogOn(RUX_LOG_RECEIVED))
    {
        const RemoteText remote(connection);
        const LocalText local(ep);
        RUX_LOG(RUX_LOG_RECEIVED, Category(),
                "STUN endpoint %p: new connection from plugin connection %s on %s socket %s.",
                static_cast<void*>(ep), remote.text, RuxTransportGetType(transport), local.text);
    }
    // A null answer refuses the connection: the record is freed below and the transport gets null
    // as well.
    c->userData = ep->newConnectionCallback(ep, c);
    bool accepted = c->userData != nullptr;
    if (accepted)
    {
        RuxMutexGuard lock(&ep->mutex);
        // If the callback left a stream UNCHOSEN, it gets the STUN framer now. No accepted
        // connection leaves here without a framing, which is what the assertion in
        // EndpointTransportProcessData relies on.
        const bool framed = c->mode != RUX_STUN_CONNECTION_MODE_UNCHOSEN || MakeOwnFramer(ep, c);
        lock.Unlock();
        if (!framed)
        {
            // The user has already accepted the connection and may hold resources for it, so it is
            // told of the end before the record goes.
            ep->connectionClosedCallback(ep, c, c->userData);
            accepted = false;
        }
    }
    if (!accepted)
    {
        FreeRecord(ep, c);
        c = nullptr;
    }
    RuxCallbackGuardLeaveCallback(&ep->guard);
    return c;
}

void EndpointTransportConnectComplete(RuxTransportReceiver* receiver,
                                      RuxTransportConnection* connection, void* connectionUserData,
                                      RuxBool connected)
{
    RuxStunEndpoint* ep = EndpointOf(receiver);
    RuxStunConnection* c = static_cast<RuxStunConnection*>(connectionUserData);
    if (!RuxCallbackGuardEnterCallback(&ep->guard))
        return;
    // With the record's guard entered, the callback may close this connection: the record is then
    // only marked, and LeaveConnection frees it afterwards.
    if (EnterConnection(c))
    {
        if (LogOn(RUX_LOG_RECEIVED))
        {
            const RemoteText remote(connection);
            const LocalText local(ep);
            RUX_LOG(RUX_LOG_RECEIVED, Category(),
                    "STUN endpoint %p: connect to plugin connection %s from %s socket %s %s.",
                    static_cast<void*>(ep), remote.text, RuxTransportGetType(ep->transport),
                    local.text, connected ? "complete" : "failed");
        }
        ep->connectCompleteCallback(ep, c, c->userData, connected);
        LeaveConnection(ep, c);
    }
    RuxCallbackGuardLeaveCallback(&ep->guard);
}

void EndpointTransportConnectionClosed(RuxTransportReceiver* receiver,
                                       RuxTransportConnection* connection, void* connectionUserData)
{
    RuxStunEndpoint* ep = EndpointOf(receiver);
    RuxStunConnection* c = static_cast<RuxStunConnection*>(connectionUserData);
    if (!RuxCallbackGuardEnterCallback(&ep->guard))
        return;
    if (EnterConnection(c))
    {
        if (LogOn(RUX_LOG_RECEIVED))
        {
            const RemoteText remote(connection);
            const LocalText local(ep);
            RUX_LOG(
                RUX_LOG_RECEIVED, Category(),
                "STUN endpoint %p: connection closed on plugin connection %s from %s socket %s.",
                static_cast<void*>(ep), remote.text, RuxTransportGetType(ep->transport),
                local.text);
        }
        RuxMutexGuard lock(&ep->mutex);
        // A framed record becomes CLOSED, which makes later sends and framer switches fail.
        // Datagram and packet records have no framer to drop and keep their mode.
        if (c->mode == RUX_STUN_CONNECTION_MODE_STUN_FRAMER ||
            c->mode == RUX_STUN_CONNECTION_MODE_USER_FRAMER)
        {
            DropFramer(c);
            c->mode = RUX_STUN_CONNECTION_MODE_CLOSED;
        }
        lock.Unlock();
        // The user hears of the end but still owns the record: it stays allocated until
        // RuxStunEndpointCloseConnection is called, which may happen inside this very callback.
        ep->connectionClosedCallback(ep, c, c->userData);
        LeaveConnection(ep, c);
    }
    RuxCallbackGuardLeaveCallback(&ep->guard);
}

void EndpointTransportProcessData(RuxTransportReceiver* receiver,
                                  RuxTransportConnection* connection, void* connectionUserData,
                                  const uint8_t* data, size_t length, RuxBool complete,
                                  const RuxTransportPacketInfo* packetInfo)
{
    RuxStunEndpoint* ep = EndpointOf(receiver);
    RuxStunConnection* c = static_cast<RuxStunConnection*>(connectionUserData);
    RUX_ASSERT(connection == c->connection);
    if (!RuxCallbackGuardEnterCallback(&ep->guard))
        return;
    if (!EnterConnection(c))
    {
        RuxCallbackGuardLeaveCallback(&ep->guard);
        return;
    }
    // Mode and framer are copied under the mutex, and the parse then runs without it, since the
    // framer's deliveries lock it themselves and run user callbacks. The copies also serve below
    // to tell whether a callback has switched or closed the connection meanwhile.
    RuxMutexGuard lock(&ep->mutex);
    const int32_t mode = c->mode;
    RuxStreamFramer* framer = c->framer;
    lock.Unlock();
    RUX_ASSERT(mode != RUX_STUN_CONNECTION_MODE_UNCHOSEN);
    if (mode == RUX_STUN_CONNECTION_MODE_DATAGRAM || mode == RUX_STUN_CONNECTION_MODE_PACKET)
    {
        EndpointProcessFramedData(ep, c, data, length, complete, packetInfo);
    }
    else if (mode == RUX_STUN_CONNECTION_MODE_USER_FRAMER ||
             mode == RUX_STUN_CONNECTION_MODE_STUN_FRAMER)
    {
        // One call may deliver several packets or none, each through DeliverFramed into
        // EndpointProcessFramedData. False means the stream can no longer be split into packets.
        const bool unframed =
            RuxStreamFramerDataReceived(framer, data, length, packetInfo, DeliverFramed, c);
        lock.Lock();
        if (c->framer != framer)  // switched or closed from inside a callback of this parse
            DropPartialPacket(c);
        lock.Unlock();
        if (!unframed)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Error unframing received data");
            ep->connectionClosedCallback(ep, c, c->userData);
            lock.Lock();
            // The callback above may have closed the connection or set another framer. Only when
            // both copies still match is the framer dropped here; otherwise that work is done, or
            // the new framer is not ours to drop.
            if (c->mode == mode && c->framer == framer)
            {
                DropFramer(c);
                c->mode = RUX_STUN_CONNECTION_MODE_CLOSED;
            }
            lock.Unlock();
        }
    }
    LeaveConnection(ep, c);
    RuxCallbackGuardLeaveCallback(&ep->guard);
}

// A STUN message starts with two zero bits and is at least a header long; whatever else shares
// the socket (media) is told apart by its first byte (RFC 7983), as the parser itself would.
bool MayBeStun(const uint8_t* data, size_t length)
{
    // The length is tested first, so data[0] is not read from an empty datagram. A first byte of
    // 0x00 or 0x01 passes, while 0x80 gives 0x80 under the mask and takes the media path. Passing
    // is no proof: the parser may still answer NotStun, and the bytes then reach the data callback
    // all the same.
    return length >= kStunHeaderSize && (data[0] & 0xC0) == 0;
}

// The media path: the data callback gets the datagram in place through a temporary record that
// makes its transport connection only if the callback answers through it. No mutex, no guard, no
// allocation: the datagram's memory and the endpoint outlive the call because stopping the socket
// waits for a running receive.
void DeliverNonStunDatagram(RuxStunEndpoint* ep, const uint8_t* data, size_t length,
                            const RuxTransportAddress* source,
                            const RuxTransportPacketInfo* packetInfo)
{
    if (!ep->dataCallback || std::atomic_ref<bool>(ep->closing).load(std::memory_order_acquire))
        return;
    // The guard and receiveBuffer of this record stay unconstructed, and the record lives on the
    // stack. The data callback may send through it during the call, but must neither keep the
    // pointer nor pass it to RuxStunEndpointCloseConnection.
    RuxStunConnection temporary;
    temporary.connection = nullptr;
    temporary.source = source;
    temporary.userData = nullptr;
    temporary.mode = RUX_STUN_CONNECTION_MODE_DATAGRAM;
    temporary.framer = nullptr;
    temporary.endpoint = ep;
    temporary.closeWhenLeft = false;
    ep->dataCallback(ep, data, length, &temporary, nullptr, packetInfo);
    if (temporary.connection)
        RuxTransportSocketDestroyConnection(ep->transportSocket, temporary.connection);
}

void EndpointTransportProcessPacket(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                    const uint8_t* data, size_t length, RuxTransport* transport,
                                    const RuxTransportAddress* source,
                                    const RuxTransportPacketInfo* packetInfo)
{
    RuxStunEndpoint* ep = EndpointOf(receiver);
    RUX_ASSERT(transport == ep->transport);
    RUX_ASSERT(socket == ep->transportSocket);
    if (!MayBeStun(data, length))
    {
        DeliverNonStunDatagram(ep, data, length, source, packetInfo);
        return;
    }
    if (!RuxCallbackGuardEnterCallback(&ep->guard))
        return;
    RuxStunConnection temporary;
    if (!RuxCallbackGuardConstruct(&temporary.guard, ep->allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "STUN endpoint %p: transport=%p, socket=%p, address=%p: RuxCallbackGuardConstruct "
                "failed.",
                static_cast<void*>(ep), static_cast<void*>(transport), static_cast<void*>(socket),
                static_cast<const void*>(source));
        RuxCallbackGuardLeaveCallback(&ep->guard);
        return;
    }
    temporary.source = source;
    temporary.userData = nullptr;
    temporary.mode = RUX_STUN_CONNECTION_MODE_DATAGRAM;
    temporary.framer = nullptr;
    temporary.endpoint = ep;
    temporary.closeWhenLeft = false;
    RuxDataBufferConstruct(&temporary.receiveBuffer, 0, ep->allocator);

    RuxMutexGuard lock(&ep->mutex);
    int32_t state = 0;
    // Made up front, unlike on the media path, because a parse error is answered from inside
    // StunPacketReceived and log lines print the remote address.
    temporary.connection = RuxTransportSocketCreateConnection(socket, source, &temporary, &state);
    RuxDataBuffer packet;
    RuxStunMessage m;
    void* transactionUserData = nullptr;
    Received outcome = Received::Consumed;
    // packet is plain storage until its construction succeeds. This flag keeps the steps after the
    // unlock from delivering or destructing it when the connection or the buffer could not be
    // made.
    bool havePacket = false;
    if (!temporary.connection)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "STUN endpoint %p: transport=%p, socket=%p, address=%p: "
                "RuxTransportSocketCreateConnection failed.",
                static_cast<void*>(ep), static_cast<void*>(transport), static_cast<void*>(socket),
                static_cast<const void*>(source));
    }
    else if (!RuxDataBufferConstruct(&packet, length, ep->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error constructing received packet");
    }
    else
    {
        havePacket = true;
        if (length != 0)
            RuxDataBufferWriteBytes(&packet, data, length);
        outcome = StunPacketReceived(ep, lock, &packet, &temporary, &m, &transactionUserData);
    }
    lock.Unlock();

    if (havePacket)
    {
        Deliver(ep, outcome, &m, &packet, &temporary, transactionUserData, packetInfo);
        RuxDataBufferDestruct(&packet);
    }
    // The connection refers to temporary as its user data, so it goes before the record's buffer
    // and guard.
    if (temporary.connection)
        RuxTransportSocketDestroyConnection(socket, temporary.connection);
    RuxDataBufferDestruct(&temporary.receiveBuffer);
    RuxCallbackGuardDestruct(&temporary.guard);
    RuxCallbackGuardLeaveCallback(&ep->guard);
}

const RuxTransportReceiverPlugIn kReceiverPlugIn = {
    EndpointTransportNewConnection,    EndpointTransportConnectComplete,
    EndpointTransportConnectionClosed, EndpointTransportProcessData,
    EndpointTransportProcessPacket,
};

// Places the map in memory from the endpoint's allocator, and its nodes and buckets come from
// there too. The map reports a failed allocation by throwing; that is caught here, the block is
// given back and the caller sees null.
StunTransactionTable* NewTable(RuxAllocator* allocator, size_t buckets)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(StunTransactionTable));
    if (!block)
        return nullptr;
    try
    {
        return new (block) StunTransactionTable(
            buckets, rux::detail::StunTransactionKeyHash(), std::equal_to<StunTransactionKey>(),
            RuxStdAllocator<std::pair<const StunTransactionKey, StunClientStateSlot>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        RuxAllocatorDeallocate(allocator, block, sizeof(StunTransactionTable));
        return nullptr;
    }
}

// Destroying the map runs each slot's destructor and so destructs the timers; they must have been
// stopped before, as FailAll does.
void DeleteTable(RuxAllocator* allocator, StunTransactionTable* table)
{
    table->~StunTransactionTable();
    RuxAllocatorDeallocate(allocator, table, sizeof(StunTransactionTable));
}

// Under the mutex, before a table leaves the endpoint: its timer steps and responses must find
// every state stopping.
void MarkAllStopping(StunTransactionTable* table)
{
    for (auto& entry : *table) entry.second.state.stopping = true;
}

// Ends every state of a table taken out of the endpoint with the status, then frees the table.
void FailAll(RuxStunEndpoint* ep, StunTransactionTable* table, RuxStunEndpointRequestStatus status)
{
    // Runs without the mutex, as the timer stops may wait for steps that want it. The table is no
    // longer reachable through the endpoint, so callbacks can start new requests in a replacement
    // table without disturbing this loop. Each state is reported after its timer has stopped.
    for (auto& [key, slot] : *table)
    {
        if (LogOn(RUX_LOG_DEBUG) && status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped)
        {
            const IdText id(&slot.state.transactionId);
            RUX_LOG(RUX_LOG_DEBUG, Category(), "STUN endpoint %p: stopping transaction ID %s.",
                    static_cast<void*>(ep), id.text);
        }
        RuxTimerStop(&slot.state.timer);
        ep->requestFailedCallback(ep, status, slot.state.userData);
    }
    DeleteTable(ep->allocator, table);
}
}  // namespace

const char* RuxStunEndpointRequestStatusGetName(RuxStunEndpointRequestStatus status)
{
    switch (status)
    {
// Expands to one case per entry of the status list, so a status added there gets its name without
// a change here.
#define RUX_STUN_ENDPOINT_REQUEST_STATUS_NAME(name, value, text) \
    case name:                                                   \
        return text;
        RUX_STUN_ENDPOINT_REQUEST_STATUS_LIST(RUX_STUN_ENDPOINT_REQUEST_STATUS_NAME)
#undef RUX_STUN_ENDPOINT_REQUEST_STATUS_NAME
    }
    return "Invalid request status";
}

// ---- Transaction table helpers ----

bool rux::detail::StunTransactionKey::operator==(const StunTransactionKey& other) const
{
    return RuxMemCmp(bytes, other.bytes, sizeof bytes) == 0;
}

// HashTransactionId: the XOR of the id's four big-endian words.
size_t rux::detail::StunTransactionKeyHash::operator()(const StunTransactionKey& key) const
{
    // Reads all 16 bytes of the key. Words 1, 2, 3 and 4 give 1 ^ 2 ^ 3 ^ 4 = 4. Equal ids hash
    // alike; differing ids may collide, and operator== then tells them apart.
    return RuxReadUint32BigEndian(key.bytes) ^ RuxReadUint32BigEndian(key.bytes + 4) ^
           RuxReadUint32BigEndian(key.bytes + 8) ^ RuxReadUint32BigEndian(key.bytes + 12);
}

rux::detail::StunClientStateSlot::~StunClientStateSlot()
{
    // The slot enters the table before its state is built, so it must be destructible while the
    // state is still raw memory.
    if (constructed)
        ClientStateDestruct(&state);
}

// ---- Endpoint ----

RuxStunEndpoint* RuxStunEndpointConstruct(
    RuxStunEndpoint* ep, RuxTransport* transport, RuxTransportSocket* transportSocket,
    bool requireCookie, const uint8_t* password, size_t passwordLength,
    RuxStunEndpointMessageCallback messageCallback, RuxStunEndpointDataCallback dataCallback,
    RuxStunEndpointRequestFailedCallback requestFailedCallback,
    RuxStunEndpointNewConnectionCallback newConnectionCallback,
    RuxStunEndpointConnectCompleteCallback connectCompleteCallback,
    RuxStunEndpointConnectionClosedCallback connectionClosedCallback, RuxTimerManager* timerManager,
    void* userData, RuxAllocator* allocator)
{
    ep->transport = transport;
    ep->transportSocket = transportSocket;
    ep->requireCookie = requireCookie;
    ep->messageCallback = messageCallback;
    ep->dataCallback = dataCallback;
    ep->requestFailedCallback = requestFailedCallback;
    // These three callbacks may be null and get defaults, and a null dataCallback is tested at its
    // uses. messageCallback and requestFailedCallback are called without a test and must be given.
    ep->newConnectionCallback =
        newConnectionCallback ? newConnectionCallback : DefaultNewConnection;
    ep->connectCompleteCallback =
        connectCompleteCallback ? connectCompleteCallback : DefaultConnectComplete;
    ep->connectionClosedCallback =
        connectionClosedCallback ? connectionClosedCallback : DefaultConnectionClosed;
    ep->timerManager = timerManager;
    ep->userData = userData;
    ep->allocator = allocator;
    std::atomic_ref<bool>(ep->closing).store(false, std::memory_order_relaxed);
    if (!RuxMutexConstruct(&ep->mutex))
        return nullptr;
    RuxTransportReceiverConstructBase(&ep->receiver, &kReceiverPlugIn);
    ep->transactions = NewTable(allocator, kMinimumBuckets);
    const bool made =
        ep->transactions &&
        RuxStringConstructCStrLen(&ep->password, reinterpret_cast<const char*>(password),
                                  password ? passwordLength : 0, allocator);
    // The socket starts last, because events may arrive from that moment on and need the mutex,
    // the table, the password and the guard. If a step fails, those before it are undone in
    // reverse, with made and the table pointer telling how far construction came.
    if (made && RuxCallbackGuardConstruct(&ep->guard, allocator))
    {
        if (RuxTransportSocketStart(transportSocket, &ep->receiver))
            return ep;
        RuxCallbackGuardDestruct(&ep->guard);
    }
    if (made)
        RuxStringDestruct(&ep->password);
    if (ep->transactions)
        DeleteTable(allocator, ep->transactions);
    RuxTransportReceiverDestructBase(&ep->receiver);
    RuxMutexDestruct(&ep->mutex);
    return nullptr;
}

void RuxStunEndpointDestruct(RuxStunEndpoint* ep)
{
    // The order matters. closing turns away media datagrams, which pass no guard, and the stopped
    // guard turns away the other events; then the socket stops, so nothing new comes in. Only
    // after that are the transactions ended, and the guard, the password and the mutex go last
    // because the steps before still use them.
    std::atomic_ref<bool>(ep->closing).store(true, std::memory_order_release);
    RuxCallbackGuardStop(&ep->guard);
    RuxTransportSocketStop(ep->transportSocket);
    RuxMutexGuard lock(&ep->mutex);
    StunTransactionTable* outstanding = ep->transactions;
    MarkAllStopping(outstanding);
    // The pointer stays null from here on, so the failure callbacks run with status Destroyed must
    // not send, retransmit or stop requests on this endpoint.
    ep->transactions = nullptr;
    lock.Unlock();
    FailAll(ep, outstanding, RUX_STUN_ENDPOINT_REQUEST_STATUS_Destroyed);
    RuxTransportReceiverDestructBase(&ep->receiver);
    RuxCallbackGuardDestruct(&ep->guard);
    RuxStringDestruct(&ep->password);
    RuxMutexDestruct(&ep->mutex);
}

bool RuxStunEndpointSendRequest(RuxStunEndpoint* ep, const RuxStunMessage* request,
                                RuxStunConnection* connection, const uint8_t* password,
                                size_t passwordLength, void* userData,
                                RuxStunEndpointRequestStatus* status)
{
    *status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    if (RuxStunMessageGetClass(request) != RUX_STUN_MESSAGE_CLASS_Request)
        return false;
    const RuxMutexGuard lock(&ep->mutex);
    StunTransactionTable::iterator it;
    bool inserted = false;
    // try_emplace leaves an existing entry alone, so a second request with an outstanding id is
    // refused and the first goes on. Running out of memory also leaves inserted false; both cases
    // answer NotSent.
    try
    {
        std::tie(it, inserted) =
            ep->transactions->try_emplace(KeyOf(RuxStunMessageGetTransactionId(request)));
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!inserted)
        return false;
    StunClientStateSlot* slot = &it->second;
    slot->constructed = ClientStateConstruct(&slot->state, ep, request, connection, password,
                                             passwordLength, userData);
    if (!slot->constructed)
    {
        // constructed is false at this point, so erasing the slot frees its memory without
        // destructing a state that was never built.
        ep->transactions->erase(it);
        return false;
    }
    if (!SendRequest(ep, &slot->state))
    {
        *status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError;
        RUX_LOG(RUX_LOG_INFO, Category(),
                "STUN endpoint %p: request transmission failed, status=%s", static_cast<void*>(ep),
                RuxStunEndpointRequestStatusGetName(*status));
        // The timer has not been started yet, so the slot can be destroyed with the mutex held.
        // The caller learns of the failure from the answer and the status alone;
        // requestFailedCallback is not called.
        ep->transactions->erase(it);
        return false;
    }
    RuxTimerStartAbsolute(&slot->state.timer, slot->state.deadline);
    return true;
}

bool RuxStunEndpointRetransmitRequest(RuxStunEndpoint* ep, const RuxDataBuffer* transactionId)
{
    const IdText id(transactionId);
    const RuxMutexGuard lock(&ep->mutex);
    auto it = ep->transactions->find(KeyOf(transactionId));
    // The three refusals are tested in this order because the later two read the state, which
    // exists only if the id was found.
    const char* refusal = nullptr;
    if (it == ep->transactions->end())
        refusal = "STUN endpoint %p: transaction ID %s does not match any outstanding requests.";
    else if (it->second.state.stopping)
        refusal =
            "STUN endpoint %p: transaction is stopping, not retransmitting transaction ID %s.";
    else if (it->second.state.retransmissionCount >= MaxTransmissions(ep))
        refusal =
            "STUN endpoint %p: max retransmission count reached, not retransmitting transaction "
            "ID %s.";
    if (refusal)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), refusal, static_cast<void*>(ep), id.text);
        return false;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "STUN endpoint %p: retransmitting transaction ID %s.",
            static_cast<void*>(ep), id.text);
    // Counts as a transmission but leaves deadline and timer alone. After the first scheduled send
    // a manual one makes the count 2; the timer, still due at 1 RTO, then sends the third and
    // waits 4 RTO instead of 2. On a reliable transport the first send has used up the maximum of
    // 1, so the call is refused above.
    return TransmitRequest(ep, &it->second.state);
}

bool RuxStunEndpointStopRequest(RuxStunEndpoint* ep, const RuxDataBuffer* transactionId)
{
    const IdText id(transactionId);
    RuxMutexGuard lock(&ep->mutex);
    auto it = ep->transactions->find(KeyOf(transactionId));
    if (it == ep->transactions->end() || it->second.state.stopping)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                it == ep->transactions->end()
                    ? "STUN endpoint %p: transaction ID %s does not match any outstanding requests."
                    : "STUN endpoint %p: transaction ID %s is already stopping.",
                static_cast<void*>(ep), id.text);
        return false;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "STUN endpoint %p: stopping transaction ID %s.",
            static_cast<void*>(ep), id.text);
    auto node = TakeState(ep, it);
    lock.Unlock();
    StopTakenState(&node);
    // Saved before the node is emptied. The id is free again by the time the callback runs, so the
    // callback may send a request under it.
    void* const userData = node.mapped().state.userData;
    node = {};
    ep->requestFailedCallback(ep, RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped, userData);
    return true;
}

bool RuxStunEndpointStopAllRequests(RuxStunEndpoint* ep)
{
    RuxMutexGuard lock(&ep->mutex);
    if (ep->transactions->empty())
        return false;
    // The replacement is made before anything changes, so running out of memory leaves the
    // outstanding requests running. It takes over the old bucket count to spare rehashing under
    // the same load.
    StunTransactionTable* fresh = NewTable(ep->allocator, ep->transactions->bucket_count());
    if (!fresh)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to construct new (empty) transaction map");
        return false;
    }
    StunTransactionTable* old = ep->transactions;
    MarkAllStopping(old);
    // The fresh table is in place before the unlock, so failure callbacks and other threads find a
    // usable one. False above means nothing was stopped.
    ep->transactions = fresh;
    lock.Unlock();
    FailAll(ep, old, RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped);
    return true;
}

bool RuxStunEndpointSendResponse(RuxStunEndpoint* ep, const RuxStunMessage* response,
                                 RuxStunConnection* connection, bool rememberResponse)
{
    const uint16_t messageClass = RuxStunMessageGetClass(response);
    if (messageClass != RUX_STUN_MESSAGE_CLASS_SuccessResponse &&
        messageClass != RUX_STUN_MESSAGE_CLASS_ErrorResponse)
        return false;
    RUX_ASSERT(!rememberResponse);
    RuxDataBuffer bytes;
    // Encoding needs no endpoint state that the mutex guards, so it is done before locking and the
    // mutex is held for the transmission only.
    if (!EncodeMessage(ep, response, &bytes))
        return false;
    RuxMutexGuard lock(&ep->mutex);
    const bool sent = TransmitMessage(ep, &bytes, connection, messageClass,
                                      RuxStunMessageGetTransactionId(response));
    lock.Unlock();
    RuxDataBufferDestruct(&bytes);
    return sent;
}

bool RuxStunEndpointSendIndication(RuxStunEndpoint* ep, const RuxStunMessage* indication,
                                   RuxStunConnection* connection)
{
    if (RuxStunMessageGetClass(indication) != RUX_STUN_MESSAGE_CLASS_Indication)
        return false;
    RuxDataBuffer bytes;
    if (!EncodeMessage(ep, indication, &bytes))
        return false;
    RuxMutexGuard lock(&ep->mutex);
    const bool sent = TransmitMessage(ep, &bytes, connection, RUX_STUN_MESSAGE_CLASS_Indication,
                                      RuxStunMessageGetTransactionId(indication));
    lock.Unlock();
    RuxDataBufferDestruct(&bytes);
    return sent;
}

bool RuxStunEndpointSendDataMsg(RuxStunEndpoint* ep, const RuxTransportBuffer* buffers,
                                size_t count, RuxStunConnection* connection)
{
    const RuxMutexGuard lock(&ep->mutex);
    // A stream under STUN framing carries STUN messages alone. UNCHOSEN has to be refused here
    // too, because SendPacketOnStunConnection would otherwise settle the connection as STUN-framed
    // for the sake of plain data.
    const bool refused = connection->mode == RUX_STUN_CONNECTION_MODE_UNCHOSEN ||
                         connection->mode == RUX_STUN_CONNECTION_MODE_STUN_FRAMER;
    return !refused && SendPacketOnStunConnection(ep, connection, buffers, count);
}

bool RuxStunEndpointSendData(RuxStunEndpoint* ep, const void* data, size_t length,
                             RuxStunConnection* connection)
{
    const RuxTransportBuffer buffer = {const_cast<void*>(data), length};
    return RuxStunEndpointSendDataMsg(ep, &buffer, 1, connection);
}

RuxStunConnection* RuxStunEndpointOpenConnection(RuxStunEndpoint* ep,
                                                 const RuxTransportAddress* remote,
                                                 RuxStreamFramer* framer, void* userData,
                                                 int32_t* connectionStatus)
{
    *connectionStatus = RUX_TRANSPORT_CONNECTION_CLOSED;
    RuxTransport* transport = RuxTransportAddressGetTransport(remote);
    // Another transport object is accepted as long as its type name matches the endpoint's; a
    // differing type fails before anything is allocated.
    if (transport != ep->transport &&
        RuxStrCmp(RuxTransportGetType(transport), RuxTransportGetType(ep->transport)) != 0)
        return nullptr;
    const RuxMutexGuard lock(&ep->mutex);
    // Made before the transport connection, which takes the record as its user data. On datagram
    // and packet transports the framer argument is ignored; on a stream a null one asks for STUN
    // framing.
    RuxStunConnection* c = NewRecord(ep, nullptr, RUX_STUN_CONNECTION_MODE_UNCHOSEN, userData);
    bool ready = c != nullptr;
    if (ready)
    {
        if (RuxTransportIsConnectionless(ep->transport))
            c->mode = RUX_STUN_CONNECTION_MODE_DATAGRAM;
        else if (RuxTransportIsPacketOriented(ep->transport))
            c->mode = RUX_STUN_CONNECTION_MODE_PACKET;
        else if (framer)
        {
            c->framer = framer;
            c->mode = RUX_STUN_CONNECTION_MODE_USER_FRAMER;
        }
        else
            ready = MakeOwnFramer(ep, c);
    }
    if (ready)
    {
        c->connection =
            RuxTransportSocketCreateConnection(ep->transportSocket, remote, c, connectionStatus);
        ready = c->connection != nullptr;
    }
    if (!ready)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "STUN connection open failed");
        if (c)
        {
            // Safe whatever step failed: the mode is STUN_FRAMER only if the own framer was
            // constructed, and a user framer is merely forgotten.
            DropFramer(c);
            FreeRecord(ep, c);
        }
        return nullptr;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "STUN connection %p open succeeded, transport connection=%p, status=%d",
            static_cast<void*>(c), static_cast<void*>(c->connection),
            static_cast<int>(*connectionStatus));
    return c;
}

void RuxStunEndpointCloseConnection(RuxStunEndpoint* ep, RuxStunConnection* c)
{
    // Stopped before the mutex is taken, since a callback still handling this record may need that
    // mutex to finish. New events are turned away by EnterConnection from here on.
    RuxCallbackGuardStop(&c->guard);
    RuxMutexGuard lock(&ep->mutex);
    // Transactions keep the record to send on and it is about to go: one still outstanding ends
    // at its next transmission.
    for (auto& entry : *ep->transactions)
        if (entry.second.state.connection == c)
            entry.second.state.connection = nullptr;
    DropFramer(c);
    // CLOSED makes EndpointProcessFramedData ignore what a running parse still delivers, and keeps
    // later calls of DropFramer from destructing ownFramer again. A transaction past its last
    // transmission has nothing left to send on this record and simply times out.
    c->mode = RUX_STUN_CONNECTION_MODE_CLOSED;
    RuxTransportSocketDestroyConnection(ep->transportSocket, c->connection);
    c->connection = nullptr;
    // When called from one of the record's own callbacks, the callers below still use the record,
    // so freeing is left to LeaveConnection. The caller must treat c as gone in both cases.
    const bool inside = RuxCallbackGuardIsInCallback(&c->guard);
    c->closeWhenLeft = inside;
    lock.Unlock();
    if (!inside)
        FreeRecord(ep, c);
}

bool RuxStunEndpointSetConnectionFramer(RuxStunEndpoint* ep, RuxStunConnection* c,
                                        RuxStreamFramer* framer)
{
    const RuxMutexGuard lock(&ep->mutex);
    const int32_t mode = c->mode;
    // Nothing to change: datagram and packet connections use no framer, the wanted user framer is
    // already in place, or null asks for the STUN framer that is already there.
    if (mode == RUX_STUN_CONNECTION_MODE_DATAGRAM || mode == RUX_STUN_CONNECTION_MODE_PACKET ||
        (mode == RUX_STUN_CONNECTION_MODE_USER_FRAMER && framer == c->framer) ||
        (mode == RUX_STUN_CONNECTION_MODE_STUN_FRAMER && !framer))
        return true;
    if (mode == RUX_STUN_CONNECTION_MODE_CLOSED)
        return false;
    if (mode == RUX_STUN_CONNECTION_MODE_USER_FRAMER ||
        mode == RUX_STUN_CONNECTION_MODE_STUN_FRAMER)
    {
        // Complete packets the old framer still holds are processed before it is left. From inside
        // one of the connection's own callbacks the old framer may be parsing below the caller and
        // cannot be fed again: a user framer's running parse goes on delivering what it holds once
        // the callback returns.
        if (!RuxCallbackGuardIsInCallback(&c->guard))
            RuxStreamFramerDataReceived(c->framer, nullptr, 0, nullptr, DeliverFramed, c);
        // Leaving the old framer must come before the new one is set, as DropFramer still needs
        // the old mode and clears c->framer.
        DropFramer(c);
        DropPartialPacket(c);
    }
    if (framer)
    {
        c->framer = framer;
        c->mode = RUX_STUN_CONNECTION_MODE_USER_FRAMER;
        return true;
    }
    if (MakeOwnFramer(ep, c))
        return true;
    // An unchosen connection stays unchosen and may be tried again. One that had a framer has lost
    // it by now and cannot go on in mid-stream, so it is marked closed and later calls answer
    // false.
    c->mode = mode == RUX_STUN_CONNECTION_MODE_UNCHOSEN ? mode : RUX_STUN_CONNECTION_MODE_CLOSED;
    return false;
}

void* RuxStunEndpointGetUserData(RuxStunEndpoint* ep)
{
    return ep->userData;
}
