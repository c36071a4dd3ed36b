/*
 * Received bytes enter at RuxStackConnectionDataReceived, which holds the receiving lock while the
 * bytes go through the framer (stream transports) or straight on (packet transports) to
 * RuxStackConnectionParseFramed. That feeds the parser, whose packet callback finds the remote
 * entity for the source URI and lets it process the packet, still under the same lock. Sending
 * goes the other way, from the text through the framer to the transport connection, without that
 * lock. A packet with a syntax error costs only itself: its remaining pieces are skipped and
 * parsing resumes with the next one. Destruction relies on the lock to wait for a parse in
 * progress.
 */
#include "RuxStackConnection.h"

#include "RuxLog.h"
#include "RuxPacket.h"
#include "RuxProtocolStack.h"
#include "RuxProtocolStackRedact.h"
#include "RuxTransactionManager.h"

namespace
{
#define LOGCAT RuxProtocolStackGetLogCategory()

// Runs from inside RuxXsdParserParse, so the receiving lock is held throughout. The entity is
// looked up for each packet, not taken from c->entity, and a packet for which the stack answers no
// entity is dropped while the result is still true.
bool OnPacket(RuxXsdParser*, void* document, void* userData)
{
    auto* c = static_cast<RuxStackConnection*>(userData);
    const auto* packet = static_cast<const RuxPacket*>(document);
    RuxRemoteEntity* entity =
        RuxProtocolStackAttachConnection(c->stack, RuxPacketGetSrcUriAttribute(packet), c);
    if (entity)
    {
        RuxRemoteEntityProcessPacket(entity, packet);
        // Gives back the reference that came with the attach. Until here it keeps the entity alive
        // while it processes the packet.
        RuxRemoteEntityRemoveReference(entity);
    }
    return true;
}

void Deliver(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool complete,
             const RuxTransportPacketInfo*, void* context)
{
    RuxStackConnectionParseFramed(static_cast<RuxStackConnection*>(context), data, length,
                                  complete);
}

bool SendFramed(RuxStreamFramer*, const RuxTransportBuffer* buffers, size_t count, void* context)
{
    return RuxTransportConnectionSendMsg(static_cast<RuxStackConnection*>(context)->connection,
                                         buffers, count);
}

// Makes the parts in the order lock, parser, framer and undoes them in reverse on failure, so
// false leaves the caller nothing to destruct. The state field is left to the two constructors,
// which differ in it.
bool ConstructParts(RuxStackConnection* c, RuxProtocolStack* stack, RuxTransport* transport,
                    RuxTransportSocket* socket)
{
    if (!RuxMutexConstruct(&c->receiving))
        return false;
    if (!RuxXsdParserConstruct(&c->parser, RuxPacketGetSchema(), stack->allocator))
    {
        RuxMutexDestruct(&c->receiving);
        return false;
    }
    if (!RuxPacketStreamFramerConstruct(&c->framer, false, stack->allocator))
    {
        RuxXsdParserDestruct(&c->parser);
        RuxMutexDestruct(&c->receiving);
        return false;
    }
    // The parser keeps c as its callback data, so the object must stay at this address for its
    // whole life.
    RuxXsdParserSetPacketCallback(&c->parser, OnPacket, c);
    RuxStringConstructDefault(&c->received, stack->allocator);
    c->skip = false;
    c->previous = c->next = nullptr;
    c->created = 0;
    c->entity = nullptr;
    c->stack = stack;
    c->transport = transport;
    c->socket = socket;
    c->connection = nullptr;
    return true;
}

void DestructParts(RuxStackConnection* c)
{
    RuxStringDestruct(&c->received);
    RuxPacketStreamFramerDestruct(&c->framer);
    RuxXsdParserDestruct(&c->parser);
    RuxMutexDestruct(&c->receiving);
}
}  // namespace

RuxStackConnection* RuxStackConnectionConstructOutbound(
    RuxStackConnection* c, RuxProtocolStack* stack, RuxTransport* transport,
    RuxTransportSocket* socket, RuxRemoteEntity* entity, const RuxTransportAddress* remote,
    int32_t* status)
{
    *status = RUX_TRANSPORT_CONNECTION_CLOSED;
    if (!ConstructParts(c, stack, transport, socket))
        return nullptr;
    // State, entity and packet limit are set before the transport connection is created, because c
    // is handed over as that connection's context and has to be usable from then on.
    c->state = RUX_STACK_CONNECTION_ATTACHED;
    c->entity = entity;
    // Only an outbound connection can take the limit from its entity's parameters here; an inbound
    // one has no entity yet when it is constructed.
    RuxPacketStreamFramerSetMaxPacketSize(&c->framer, entity->parameters->maxPacketSize);
    c->connection = RuxTransportSocketCreateConnection(socket, remote, c, status);
    if (!c->connection)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Could not create connection to %s",
                RuxRemoteEntityGetUriCStr(entity));
        // No transport connection exists at this point, so only the parts are undone; the memory
        // of c stays with the caller.
        DestructParts(c);
        *status = RUX_TRANSPORT_CONNECTION_CLOSED;
        return nullptr;
    }
    return c;
}

RuxStackConnection* RuxStackConnectionConstructInbound(RuxStackConnection* c,
                                                       RuxProtocolStack* stack,
                                                       RuxTransport* transport,
                                                       RuxTransportSocket* socket,
                                                       RuxTransportConnection* transportConnection)
{
    // On failure the transport connection has not been stored in c, so it still belongs to the
    // caller.
    if (!ConstructParts(c, stack, transport, socket))
        return nullptr;
    c->state = RUX_STACK_CONNECTION_NEW;
    // Records when the connection was accepted as new; for an outbound connection the field stays
    // 0.
    c->created = RuxTimeGetCurrentMonotonicTime();
    c->connection = transportConnection;
    return c;
}

void RuxStackConnectionDestruct(RuxStackConnection* c)
{
    // The transport connection goes first and the wait comes second. The other way round, another
    // receive could start after the wait and use the parser while it is being destructed.
    if (c->connection)
        RuxTransportSocketDestroyConnection(c->socket, c->connection);
    c->connection = nullptr;
    {
        // Taken only to be released at once: getting the lock proves that a parse which held it
        // has ended.
        RuxMutexGuard wait(&c->receiving);
    }
    DestructParts(c);
}

int32_t RuxStackConnectionGetState(RuxStackConnection* c)
{
    // This is the transport's own state, not c->state, which tracks where the stack has the
    // connection. It needs a transport connection to ask.
    return RuxTransportConnectionGetState(c->connection);
}

bool RuxStackConnectionSend(RuxStackConnection* c, const char* text, size_t length)
{
    // A packet transport keeps message boundaries itself, so the text goes out unframed; on a
    // stream the framer has to mark where each packet ends.
    if (RuxTransportIsPacketOriented(c->transport))
        return RuxTransportConnectionSend(c->connection, text, length);
    return RuxStreamFramerSendData(RuxPacketStreamFramerGetFramer(&c->framer), text, length, true,
                                   SendFramed, c);
}

bool RuxStackConnectionDataReceived(RuxStackConnection* c, const uint8_t* data, size_t length,
                                    bool complete, const RuxTransportPacketInfo* packetInfo)
{
    // Covers framing as well as parsing, since the framer calls back into the parser through
    // Deliver during this same call.
    RuxMutexGuard guard(&c->receiving);
    if (RuxTransportIsPacketOriented(c->transport))
    {
        RuxStackConnectionParseFramed(c, data, length, complete);
        // A syntax error does not surface here: it is logged and skipped, so on a packet transport
        // bad text never asks for the connection to be closed.
        return true;
    }
    return RuxStreamFramerDataReceived(RuxPacketStreamFramerGetFramer(&c->framer), data, length,
                                       packetInfo, Deliver, c);
}

void RuxStackConnectionParseFramed(RuxStackConnection* c, const uint8_t* piece, size_t length,
                                   bool complete)
{
    if (RuxLogIsEnabled(RUX_LOG_RECEIVED, LOGCAT))
    {
        RUX_LOG(RUX_LOG_RECEIVED, LOGCAT, "Received data (Packet %s)",
                complete ? "complete" : "incomplete");
        // The text is logged whole and redacted once the packet is complete: a secret cut between
        // two pieces would otherwise show its second half.
        RuxStringAppendCStrLen(&c->received, reinterpret_cast<const char*>(piece), length);
        if (complete)
        {
            RuxProtocolStackLogRedacted(RUX_LOG_RECEIVED, LOGCAT, RuxStringData(&c->received),
                                        RuxStringLength(&c->received), nullptr);
            RuxStringClear(&c->received);
        }
    }
    if (!c->skip)
    {
        RuxXmlChunkSource source;
        RuxXmlChunkSourceConstruct(&source, reinterpret_cast<const char*>(piece), length, complete);
        if (!RuxXsdParserParse(&c->parser, &source.base))
        {
            // The rest of this packet is ignored. If a packet comes in four pieces and the second
            // fails, pieces three and four are not parsed, and the fourth, being complete, clears
            // the flag for the next packet.
            c->skip = true;
            RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Syntax Error: Line %u, Column %u. %s",
                    RuxXsdParserGetLine(&c->parser), RuxXsdParserGetColumn(&c->parser),
                    RuxStringCStr(RuxXsdParserGetError(&c->parser)));
        }
    }
    // Has to follow the parse: a packet that arrives in one piece and fails sets the flag just
    // above and must not take the next packet with it.
    if (complete)
        c->skip = false;
}

void RuxStackConnectionPrintRemoteAddress(RuxStackConnection* c, char* buffer, size_t size)
{
    // With no room even for the terminator, nothing may be written. Otherwise the buffer holds a
    // valid string, empty when there is no transport connection.
    if (size == 0)
        return;
    buffer[0] = '\0';
    if (c->connection)
        RuxTransportConnectionPrintRemoteAddress(c->connection, buffer, size);
}
