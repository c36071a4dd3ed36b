/*
 * Serves a loopback endpoint on one port: UDP datagrams carry ping and quit commands, TCP
 * connections carry one request each. Construct fills the server, then Start opens up to four
 * sockets (IPv4 and IPv6 per transport) and gives each a receiver whose table routes the
 * transport's callbacks. TCP callbacks keep a Connection per peer in a process-wide list under
 * g_connectionsMutex, from which Stop takes the server's own before it destroys the sockets. An
 * accepted quit sets g_appHelperServerQuitAccepted, calls the owner's callback and starts a thread
 * that ends the process unless AppHelperServerEndQuitThreads cancels it first.
 */
#include "AppHelperServer.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "RuxAppFramework.h"
#include "RuxAssert.h"
#include "RuxIpAddress.h"
#include "RuxStdCLib.h"
#include "RuxThread.h"
#include "RuxTransportAddress.h"

// Goes from 0 to 1 with the first accepted quit and back to 0 in AppHelperServerStart. While it is
// 1, UDP datagrams are dropped without an answer and complete TCP requests are closed unserved.
std::atomic<uint8_t> g_appHelperServerQuitAccepted{0};

namespace
{
RuxLogCategory Category()
{
    return AppHelperServerGetLogCategory();
}

// ---- Quit thread ----
// The thread ends the process unless the process ends in order before: the library's end then
// wakes and joins it. A few slots let a test process accept more than one quit.
constexpr size_t kQuitThreadSlots = 8;
RuxThread g_quitThreads[kQuitThreadSlots];
// One delay per slot in static storage, because the thread reads it through a pointer after
// StartQuitThread may have returned.
RuxTime g_quitDelays[kQuitThreadSlots];
std::atomic<size_t> g_quitThreadCount{0};
bool g_quitConstructed[kQuitThreadSlots];
// The library's end, or a test, ends the wait early (the process then goes on). Never destroyed:
// the process's exit would otherwise wait in the condition's destructor for the sleeping quit
// thread, and a program that ended in order after the quit would hang until the thread's exit
// status 3.
std::mutex& g_quitMutex = *new std::mutex;
std::condition_variable& g_quitWake = *new std::condition_variable;
// Guarded by g_quitMutex; it is the wait's predicate, so a spurious wake-up does not end the wait.
bool g_quitCancelled = false;

// Sleeps for the delay, counted in nanoseconds, and returns 0 if cancelled meanwhile. A wait that
// runs out falls through to the process exit.
intptr_t QuitThreadMain(RuxThread*, void* argument)
{
    const RuxTime delay = *static_cast<const RuxTime*>(argument);
    {
        std::unique_lock<std::mutex> lock(g_quitMutex);
        if (g_quitWake.wait_for(lock, std::chrono::nanoseconds(delay),
                                [] { return g_quitCancelled; }))
            return 0;
    }
    RUX_LOG_TEXT(RUX_LOG_FATAL, Category(), "quit event dispatch failed, exiting process!");
    // Unlike exit(), this runs no atexit handlers or static destructors, which could block on
    // whatever kept the process from ending in order.
    _exit(3);
}

// Claims a slot by raising the counter, so concurrent calls get different slots. The counter may
// pass kQuitThreadSlots: a ninth call gets slot 8, logs an error and starts nothing, which is why
// AppHelperServerEndQuitThreads bounds its loop by both numbers.
void StartQuitThread(RuxTime delay)
{
    const size_t slot = g_quitThreadCount.fetch_add(1);
    if (slot >= kQuitThreadSlots)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadConstruct() returned error!");
        return;
    }
    g_quitDelays[slot] = delay;
    // The middle of the allowed range; limits of 1 and 99 would give 50.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&g_quitThreads[slot], "AppHelperServerQuitThread", priority, 0,
                            QuitThreadMain, &g_quitDelays[slot]))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadConstruct() returned error!");
        return;
    }
    // Set before the start, so a thread that was constructed but failed to start is still
    // destructed later.
    g_quitConstructed[slot] = true;
    if (!RuxThreadStart(&g_quitThreads[slot]))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadStart() returned error!");
}

// ---- TCP requests ----

struct Connection
{
    AppHelperServer* server;
    // Copied from the server, so EndConnection can free the object without reading the server.
    RuxAllocator* allocator;
    RuxTransportSocket* socket;
    RuxTransportConnection* connection;
    // Links of the list headed by g_connections, changed under g_connectionsMutex; once a stop has
    // unlinked the object, next chains its private list instead.
    Connection* next;
    Connection* previous;
    // Bytes collected so far, from 0 to APP_HELPER_REQUEST_LIMIT. The extra byte of the buffer
    // leaves room for a terminating zero even at the limit.
    size_t length;
    char buffer[APP_HELPER_REQUEST_LIMIT + 1];
};

// Open connections of every endpoint (one exists per process), so that a stop can end them.
std::mutex g_connectionsMutex;
Connection* g_connections = nullptr;
size_t g_connectionCount = 0;
size_t g_endingConnections = 0;  // ends under way outside the lock
std::condition_variable g_connectionsEnded;
constexpr size_t kConnectionLimit = 64;

// Puts the connection at the head of the list; the caller holds g_connectionsMutex.
void Link(Connection* c)
{
    c->previous = nullptr;
    c->next = g_connections;
    if (g_connections)
        g_connections->previous = c;
    g_connections = c;
    ++g_connectionCount;
}

// Needs g_connectionsMutex and a connection that is in the list. With A, B, C linked, removing B
// joins A and C, while removing A has no previous entry and moves the head to B. The removed
// object's own links stay as they were.
void Unlink(Connection* c)
{
    if (c->previous)
        c->previous->next = c->next;
    else
        g_connections = c->next;
    if (c->next)
        c->next->previous = c->previous;
    --g_connectionCount;
}

// Ends a connection from its own callback; nothing when a stop has taken it over. A stop waits
// for the ends under way before it destroys the listening sockets they use.
void EndConnection(Connection* c)
{
    {
        std::lock_guard<std::mutex> lock(g_connectionsMutex);
        bool owned = false;
        // Compares addresses only and does not read through c, since a stop that took the
        // connection over may already have freed it.
        for (Connection* p = g_connections; p && !owned; p = p->next) owned = p == c;
        if (!owned)
            return;
        Unlink(c);
        // Raised under the same lock as the unlinking, so a stop sees the connection either in the
        // list or in this count, with no gap between.
        ++g_endingConnections;
    }
    // The connection is out of the list by now, so this thread alone owns it and can destroy it
    // without the lock.
    RuxTransportSocketDestroyConnection(c->socket, c->connection);
    RuxDelete(c->allocator, c);
    std::lock_guard<std::mutex> lock(g_connectionsMutex);
    // Lowered only after the last use of the socket, because a stop goes on to destroy that socket
    // once the count reaches 0.
    --g_endingConnections;
    g_connectionsEnded.notify_all();
}

void Send(Connection* c, const std::string& bytes)
{
    if (!RuxTransportConnectionSend(c->connection, bytes.data(), bytes.size()))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxTransportConnectionSend() returned error!");
}

// ---- Receiver operations ----

AppHelperServerReceiver* Of(RuxTransportReceiver* receiver)
{
    // The cast holds only while base is the first member of AppHelperServerReceiver, as the
    // transport passes back the address of base.
    return reinterpret_cast<AppHelperServerReceiver*>(receiver);
}

void* NewConnectionUdp(RuxTransportReceiver*, RuxTransportSocket*, RuxTransportConnection*,
                       RuxTransport*)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "unexpected callback to NewConnectionUdp()");
    return nullptr;
}

void ConnectCompleteUdp(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "unexpected callback to ConnectCompleteUdp()");
}

void ConnectionClosedUdp(RuxTransportReceiver*, RuxTransportConnection*, void*)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "unexpected callback to ConnectionClosedUdp()");
}

void ProcessDataUdp(RuxTransportReceiver*, RuxTransportConnection*, void*, const uint8_t*, size_t,
                    RuxBool, const RuxTransportPacketInfo*)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "unexpected callback to ProcessDataUdp()");
}

// Replies through the socket that received the datagram, over a temporary connection to the sender
// that is destroyed before the return. The text goes out without its terminating zero, so "ACK" is
// three bytes. Failures are logged and not reported to the caller.
void AnswerDatagram(RuxTransportSocket* socket, const RuxTransportAddress* source, const char* text)
{
    int32_t state = RUX_TRANSPORT_CONNECTION_CLOSED;
    RuxTransportConnection* connection =
        RuxTransportSocketCreateConnection(socket, source, nullptr, &state);
    if (!connection)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Trying to ACK ping to helper. RuxTransportSocketCreateConnection() returned "
                     "error!");
        return;
    }
    // A state other than open is only logged; the send is still tried and reports its own failure.
    if (state != RUX_TRANSPORT_CONNECTION_OPEN)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Unexpected connection status");
    if (!RuxTransportConnectionSend(connection, text, strlen(text)))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Trying to ACK ping to helper. RuxTransportConnectionSend() returned error!");
    RuxTransportSocketDestroyConnection(socket, connection);
}

// Handles one datagram: "ping" gets ACK, a quit command from an allowed sender gets ACK and begins
// the shutdown, and anything else gets NAK.
void ProcessPacketUdp(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                      const uint8_t* data, size_t length, RuxTransport*,
                      const RuxTransportAddress* source, const RuxTransportPacketInfo*)
{
    AppHelperServer* server = Of(receiver)->server;
    if (g_appHelperServerQuitAccepted.load())
        return;
    std::string text(reinterpret_cast<const char*>(data), length);
    // Cuts the text at its first zero byte, so a sender may include the terminator: the five bytes
    // of "ping" plus zero compare equal to "ping".
    text.resize(strlen(text.c_str()));
    if (RuxLogIsEnabled(RUX_LOG_RECEIVED, Category()))
        RUX_LOG(RUX_LOG_RECEIVED, Category(), "data received:\n%s\n",
                AppHelperServerEscapeForLog_(text).c_str());
    if (text == "ping")
    {
        AnswerDatagram(socket, source, "ACK");
        return;
    }
    bool quit = false;
    const bool parsed =
        AppHelperServerParseCommand_(text.data(), text.size(), &quit, &server->parseErrorLog);
    // Text that does not parse and valid commands other than quit both end in NAK; only the latter
    // are logged here.
    if (!parsed || !quit)
    {
        if (parsed)
            RUX_LOG_LIMITED_BY(&server->unexpectedCommandLog, RUX_LOG_WARNING, Category(), "%s",
                               "unexpected helper command received on UDP port!");
        AnswerDatagram(socket, source, "NAK");
        return;
    }
    // A source without a socket address counts as not allowed, since the sender cannot be checked.
    const RuxSocketAddress* from = RuxTransportAddressGetAddress(source);
    if (!from || !AppHelperServerQuitSenderAllowed(from))
    {
        // Only a program of this user (or root) may end the client.
        RUX_LOG_LIMITED_BY(&server->quitRefusedLog, RUX_LOG_WARNING, Category(), "%s",
                           "Refused a quit command of another user");
        AnswerDatagram(socket, source, "NAK");
        return;
    }
    // Answered before the callback, which may begin taking the client down.
    AnswerDatagram(socket, source, "ACK");
    uint8_t expected = 0;
    // Of several quits that passed the check at the top together, only the one that changes 0 to 1
    // goes on. The others have had their ACK, but the callback and the thread start once.
    if (!g_appHelperServerQuitAccepted.compare_exchange_strong(expected, 1))
        return;
    // Runs on the transport's calling thread. The delay of the quit thread begins only after the
    // callback has returned.
    server->callback(APP_HELPER_EVENT_QUIT, nullptr, 0, server->userData);
    StartQuitThread(server->quitDelay);
}

// The returned Connection comes back as userData in the later callbacks for this connection. Null
// refuses it, so those callbacks must accept a null userData.
void* NewConnectionTcp(RuxTransportReceiver* receiver, RuxTransportSocket* listening,
                       RuxTransportConnection* connection, RuxTransport*)
{
    AppHelperServer* server = Of(receiver)->server;
    {
        std::lock_guard<std::mutex> lock(g_connectionsMutex);
        // The count covers the connections of all servers in the process, not just this one.
        if (g_connectionCount >= kConnectionLimit)
        {
            RUX_LOG_LIMITED_BY(&server->connectionLimitLog, RUX_LOG_WARNING, Category(), "%s",
                               "Too many helper connections");
            return nullptr;
        }
    }
    Connection* c = RuxNew<Connection>(server->allocator);
    if (!c)
        return nullptr;
    c->server = server;
    c->allocator = server->allocator;
    c->socket = listening;
    c->connection = connection;
    // The buffer is not cleared here; a length of 0 is what marks its content as unused.
    c->length = 0;
    std::lock_guard<std::mutex> lock(g_connectionsMutex);
    Link(c);
    return c;
}

void ConnectCompleteTcp(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}

void ConnectionClosedTcp(RuxTransportReceiver*, RuxTransportConnection*, void* userData)
{
    Connection* c = static_cast<Connection*>(userData);
    if (!c)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Connection closed on unknown socket");
        return;
    }
    EndConnection(c);
}

// Collects the bytes of a request over as many calls as it takes, and returns early until
// AppHelperServerRequestComplete_ accepts them. The complete request is then served and the
// connection ended, so c must not be used after EndConnection.
void ProcessDataTcp(RuxTransportReceiver*, RuxTransportConnection*, void* userData,
                    const uint8_t* data, size_t length, RuxBool, const RuxTransportPacketInfo*)
{
    Connection* c = static_cast<Connection*>(userData);
    if (!c || !data)
        return;
    // Bytes beyond the limit are dropped: with room for 100 and 250 arriving, 100 are kept. The
    // terminating zero written below therefore stays inside the buffer.
    const size_t room = APP_HELPER_REQUEST_LIMIT - c->length;
    const size_t take = length < room ? length : room;
    memcpy(c->buffer + c->length, data, take);
    c->length += take;
    c->buffer[c->length] = 0;
    if (!AppHelperServerRequestComplete_(c->buffer, c->length))
        return;
    if (!g_appHelperServerQuitAccepted.load())
    {
        std::string answer;
        // The length is taken up to the first zero byte, so a request with an embedded zero is
        // served only up to there.
        AppHelperServerServeRequest_(c->server, c->buffer, strlen(c->buffer), &answer);
        if (!answer.empty())
            Send(c, answer);
    }
    // One request per connection; what was sent still goes out before the close.
    memset(c->buffer, 0, sizeof c->buffer);
    EndConnection(c);
}

void ProcessPacketTcp(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                      RuxTransport*, const RuxTransportAddress*, const RuxTransportPacketInfo*)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "unexpected callback to ProcessPacketTcp()");
}

// Entries are matched by position, so their order must follow the plug-in structure. UDP does its
// work in ProcessPacketUdp, and its connection callbacks only log.
const RuxTransportReceiverPlugIn kUdpTable = {
    NewConnectionUdp, ConnectCompleteUdp, ConnectionClosedUdp, ProcessDataUdp, ProcessPacketUdp};
const RuxTransportReceiverPlugIn kTcpTable = {
    NewConnectionTcp, ConnectCompleteTcp, ConnectionClosedTcp, ProcessDataTcp, ProcessPacketTcp};

// Whether another socket listens on (or holds) TCP 127.0.0.1:port: a bind as a listener does it,
// with address reuse, fails with "address in use" (connections waiting out their close do not
// count).
bool LoopbackTcpPortHeld(uint16_t port)
{
    // The caller asks only after its own IPv4 socket failed to bind, so the probe does not collide
    // with the server itself. If no probe can be made, the port counts as not held.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const int one = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno means something only after a failed bind and must be read before close(), which may
    // change it.
    const bool held =
        bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == EADDRINUSE;
    close(probe);
    return held;
}

// Indexed by the socket constants, so the texts must stay in the order of those constants.
const char* const kBindWarnings[APP_HELPER_SOCKET_COUNT] = {
    "Binding to UDP IPv4 localhost failed", "Binding to UDP IPv6 localhost failed",
    "Binding to TCP IPv4 localhost failed", "Binding to TCP IPv6 localhost failed"};

}  // namespace

// Fills the server without opening anything; sockets come with AppHelperServerStart. Either
// transport may be null here, as the start checks both. A null queries pointer leaves the queries
// zeroed, and a null allocator selects the default one.
AppHelperServer* AppHelperServerConstructWith_(
    AppHelperServer* server, const AppHelperServerStartRecord* record,
    AppHelperServerEventCallback callback, const AppHelperServerQueries* queries, void* userData,
    AppConfiguration* configuration, RuxAllocator* allocator, RuxTransport* udp, RuxTransport* tcp,
    RuxTime quitDelay, const char* rootFolder)
{
    RUX_ASSERT(record != nullptr);
    AppHelperServerRegisterLogCategory_();
    memset(static_cast<void*>(server), 0, sizeof *server);  // atomics too; reset below
    server->allocator = allocator ? allocator : RuxAllocatorGetDefault();
    server->userData = userData;
    server->callback = callback;
    if (queries)
        server->queries = *queries;
    RuxStrLCpy(server->endpointIdentifier, record->endpointIdentifier,
               sizeof server->endpointIdentifier);
    server->port = record->port;
    server->configuration = configuration;
    server->udp = udp;
    server->tcp = tcp;
    server->quitDelay = quitDelay;
    AppHelperServerResetLogLimits_(server);
    struct utsname name;
    // If uname() fails, an empty machine name is passed on rather than the unset structure.
    server->clientType =
        AppHelperServerClientType_(rootFolder, uname(&name) == 0 ? name.machine : "");
    for (int32_t i = 0; i < APP_HELPER_SOCKET_COUNT; ++i)
    {
        // The back pointer lets a callback get from its receiver to the server, so the server must
        // stay at this address while its sockets exist.
        server->receivers[i].server = server;
        server->receivers[i].index = i;
    }
    return server;
}

// Uses the framework's transports and gives the process 30 seconds to end in order after a quit.
AppHelperServer* AppHelperServerConstruct(AppHelperServer* server,
                                          const AppHelperServerStartRecord* record,
                                          AppHelperServerEventCallback callback,
                                          const AppHelperServerQueries* queries, void* userData,
                                          AppConfiguration* configuration, RuxAllocator* allocator)
{
    return AppHelperServerConstructWith_(server, record, callback, queries, userData, configuration,
                                         allocator, RuxAppFrameworkGetUdpTransport(),
                                         RuxAppFrameworkGetTcpTransport(), RuxTimeFromSeconds(30),
                                         "");
}

// Builds the four addresses first, then opens a socket for each one made. UDP is optional and its
// failures cost only warnings, while at least one TCP socket must be bound. The result starts as
// failed, so every early return reports that, and changes to not bound or OK only once the sockets
// have been tried.
bool AppHelperServerStart(AppHelperServer* server, int32_t* result)
{
    *result = APP_HELPER_START_FAILED;
    if (!server->udp)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "RuxTransportManagerGetTransport() returned error for UDP!");
    if (!server->tcp)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "RuxTransportManagerGetTransport() returned error for TCP!");
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "GetTransports() returned error!");
        return false;
    }
    static const uint8_t kV4[4] = {127, 0, 0, 1};
    static const uint8_t kV6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    RuxIpAddress ip4, ip6;
    RuxSocketAddress socket4, socket6;
    auto fail = [](const char* text)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), text);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "ConstructAddresses() returned error!");
        return false;
    };
    if (!RuxIpAddressConstructV4FromOctets(&ip4, kV4))
        return fail("RuxIpAddressConstructV4FromOctets() returned error!");
    if (!RuxIpAddressConstructV6FromOctets(&ip6, kV6))
        return fail("RuxIpAddressConstructV6FromOctets() returned error!");
    if (!RuxSocketAddressConstruct(&socket4, &ip4, server->port))
        return fail("RuxSocketAddressConstruct() returned error for IpV4!");
    if (!RuxSocketAddressConstruct(&socket6, &ip6, server->port))
        return fail("RuxSocketAddressConstruct() returned error for IpV6!");
    RuxTransportAddress addresses[APP_HELPER_SOCKET_COUNT];
    bool made[APP_HELPER_SOCKET_COUNT] = {};
    // Destructs just the addresses that were made; the flags are read at the time of the call, so
    // it works at any stage.
    auto release = [&]()
    {
        for (int32_t i = 0; i < APP_HELPER_SOCKET_COUNT; ++i)
        {
            if (made[i])
                RuxTransportAddressDestruct(&addresses[i]);
        }
    };
    if (server->udp)
    {
        made[APP_HELPER_SOCKET_UDP4] =
            RuxTransportAddressConstructFromSocketAddress(&addresses[APP_HELPER_SOCKET_UDP4],
                                                          server->udp, &socket4) != nullptr;
        made[APP_HELPER_SOCKET_UDP6] =
            RuxTransportAddressConstructFromSocketAddress(&addresses[APP_HELPER_SOCKET_UDP6],
                                                          server->udp, &socket6) != nullptr;
        if (!made[APP_HELPER_SOCKET_UDP4] && !made[APP_HELPER_SOCKET_UDP6])
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                         "RuxTransportAddressConstructFromSocketAddress() returned error for UDP "
                         "IpV4/IpV6!");
    }
    made[APP_HELPER_SOCKET_TCP4] =
        RuxTransportAddressConstructFromSocketAddress(&addresses[APP_HELPER_SOCKET_TCP4],
                                                      server->tcp, &socket4) != nullptr;
    made[APP_HELPER_SOCKET_TCP6] =
        RuxTransportAddressConstructFromSocketAddress(&addresses[APP_HELPER_SOCKET_TCP6],
                                                      server->tcp, &socket6) != nullptr;
    if (!made[APP_HELPER_SOCKET_TCP4] && !made[APP_HELPER_SOCKET_TCP6])
    {
        release();
        return fail(
            "RuxTransportAddressConstructFromSocketAddress() returned error for TCP "
            "IpV4/IpV6!");
    }
    if (made[APP_HELPER_SOCKET_TCP4] &&
        !RuxTransportAddressSetConnectionMode(&addresses[APP_HELPER_SOCKET_TCP4],
                                              RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE))
    {
        release();
        return fail("RuxTransportAddressSetConnectionMode() returned error for TCP IpV4!");
    }
    if (made[APP_HELPER_SOCKET_TCP6] &&
        !RuxTransportAddressSetConnectionMode(&addresses[APP_HELPER_SOCKET_TCP6],
                                              RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE))
    {
        release();
        return fail("RuxTransportAddressSetConnectionMode() returned error for TCP IpV6!");
    }

    // Cleared before the first socket exists, so a quit accepted in an earlier run does not
    // silence the new one.
    g_appHelperServerQuitAccepted.store(0);
    for (int32_t i = 0; i < APP_HELPER_SOCKET_COUNT; ++i)
    {
        // Relies on both UDP constants being smaller than APP_HELPER_SOCKET_TCP4. A null UDP
        // transport is never used, because its addresses were not made and the line below then
        // skips the creation.
        RuxTransport* transport = i < APP_HELPER_SOCKET_TCP4 ? server->udp : server->tcp;
        RuxTransportSocket* socket =
            made[i] ? RuxTransportCreateSocket(transport, &addresses[i]) : nullptr;
        if (!socket)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), kBindWarnings[i]);
            continue;
        }
        // The receiver must be complete before the socket starts, since callbacks may arrive from
        // then on.
        if (!RuxTransportReceiverConstructBase(
                &server->receivers[i].base, i < APP_HELPER_SOCKET_TCP4 ? &kUdpTable : &kTcpTable))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "RuxTransportReceiverConstructBase() returned error!");
            RuxTransportDestroySocket(transport, socket);
            continue;
        }
        if (!RuxTransportSocketStart(socket, &server->receivers[i].base))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), kBindWarnings[i]);
            RuxTransportDestroySocket(transport, socket);
            continue;
        }
        // Recorded only after a successful start, so AppHelperServerStop finds no half-opened
        // socket here.
        server->sockets[i] = socket;
        server->bound[i] = 1;
    }
    // Every path from here on has its addresses released already, so the returns below need no
    // cleanup of them.
    release();
    // Browsers reach the endpoint at 127.0.0.1: with that port held by another program the
    // endpoint on ::1 alone serves no page, and the start fails as without any socket. (A
    // machine without IPv4 on its loopback still starts on ::1.)
    if (!server->bound[APP_HELPER_SOCKET_TCP4] && server->bound[APP_HELPER_SOCKET_TCP6] &&
        LoopbackTcpPortHeld(server->port))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "TCP port %u on 127.0.0.1 is held by another program",
                static_cast<unsigned>(server->port));
        // Also closes the sockets that did open, such as the UDP ones, so a failed start leaves
        // nothing listening.
        AppHelperServerStop(server);
        *result = APP_HELPER_START_NOT_BOUND;
        return false;
    }
    if (!server->bound[APP_HELPER_SOCKET_TCP4] && !server->bound[APP_HELPER_SOCKET_TCP6])
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "CreateSocketAndReceiver() returned error for TCP IpV4/IpV6!");
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "CreateSocketsAndReceivers() returned error!");
        AppHelperServerStop(server);
        *result = APP_HELPER_START_NOT_BOUND;
        return false;
    }
    *result = APP_HELPER_START_OK;
    return true;
}

// Works in a fixed order: stop the sockets, end the connections, then destroy the sockets, because
// a connection is destroyed through its socket. Calling it again is harmless, since the socket
// pointers are null by then and the server has no connections left in the list.
void AppHelperServerStop(AppHelperServer* server)
{
    static const int32_t kOrder[APP_HELPER_SOCKET_COUNT] = {
        APP_HELPER_SOCKET_TCP6, APP_HELPER_SOCKET_TCP4, APP_HELPER_SOCKET_UDP6,
        APP_HELPER_SOCKET_UDP4};
    for (int32_t i : kOrder)
    {
        if (server->sockets[i])
            RuxTransportSocketStop(server->sockets[i]);
    }
    // Connections still open end here; a callback running on one of them finds it taken over.
    Connection* open = nullptr;
    {
        std::unique_lock<std::mutex> lock(g_connectionsMutex);
        // The wait returns with the lock held, so no callback can begin another end between the
        // wait and the collection below. The count is shared, so ends of other servers'
        // connections are waited for as well.
        g_connectionsEnded.wait(lock, [] { return g_endingConnections == 0; });
        Connection* c = g_connections;
        while (c)
        {
            Connection* next = c->next;
            if (c->server == server)
            {
                Unlink(c);
                // The link is reused for the private chain, which is why the next list entry was
                // saved first.
                c->next = open;
                open = c;
            }
            c = next;
        }
    }
    while (open)
    {
        Connection* next = open->next;
        // Done outside the lock, because a callback entering EndConnection needs the same mutex
        // and would otherwise be held up by this loop.
        RuxTransportSocketDestroyConnection(open->socket, open->connection);
        RuxDelete(server->allocator, open);
        open = next;
    }
    for (int32_t i : kOrder)
    {
        if (!server->sockets[i])
            continue;
        RuxTransportDestroySocket(i < APP_HELPER_SOCKET_TCP4 ? server->udp : server->tcp,
                                  server->sockets[i]);
        // Comes after the socket is destroyed, as the socket was started with a pointer to this
        // receiver.
        RuxTransportReceiverDestructBase(&server->receivers[i].base);
        server->sockets[i] = nullptr;
        server->bound[i] = 0;
    }
}

// The object is all zero afterwards and has to be constructed again before another start.
void AppHelperServerDestruct(AppHelperServer* server)
{
    AppHelperServerStop(server);
    memset(static_cast<void*>(server), 0, sizeof *server);
}

void AppHelperServerEndQuitThreads(void)
{
    {
        std::lock_guard<std::mutex> lock(g_quitMutex);
        // Set under the mutex, so a quit thread cannot check the predicate, miss the notification
        // and then sleep for the full delay.
        g_quitCancelled = true;
    }
    g_quitWake.notify_all();
    const size_t count = g_quitThreadCount.load();
    for (size_t i = 0; i < count && i < kQuitThreadSlots; ++i)
    {
        // Covers every constructed slot, including threads whose start failed.
        if (g_quitConstructed[i])
            RuxThreadDestruct(&g_quitThreads[i]);
        g_quitConstructed[i] = false;
    }
    g_quitThreadCount.store(0);
    std::lock_guard<std::mutex> lock(g_quitMutex);
    // Cleared last, once the threads are gone; earlier, a waking thread could find it false and go
    // back to waiting. From here on, the slots can serve new quits.
    g_quitCancelled = false;
}
