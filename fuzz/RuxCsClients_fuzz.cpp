// Fuzzes what the conference-server clients keep across the messages a manager (or anyone on the
// path before TLS is up, or a broken manager) sends them once they parse: the EMCP client with its
// contact manager, or the endpoint client on top of them, driven by a script of operations decoded
// from the input. The first byte picks the client and, now and then, compatibility mode 204.
//
// The client's connection manager speaks over an in-memory stream network instead of TCP (its
// base transport is swapped for the memory transport before anything uses it), so every connect,
// accept, byte and close reaches it through the same receiver a socket engine would call, on the
// fuzzer's thread. A bare memory socket plays the manager: it accepts the client's connections,
// connects to the client's listener, reads the framed documents the client sends (to learn the
// numbers of its requests) and writes framed documents of its own. Each operation is one of: the
// manager sends a document (from a table of valid ones whose MessageId, SenderId, version, ids,
// codes and payloads come from the input: the number of the latest or an older request, a number
// never used, long fields, unknown enumeration texts), raw framed or unframed bytes, connects or
// drops a connection; a local call (address changes, requests, disconnect, stop, exit, answers to
// commands in hand, made or not, once or twice, or later on a kept context); or time moving on. The
// virtual clock stands still unless the script moves it; the timers (also the endpoint client's,
// whose loop thread is stopped at once) run on the fuzzer's thread.
//
// It aborts when a promise of the API breaks: an acknowledgement callback for a request never
// sent, of another kind, a second time, or (EMCP client) after DisconnectNm or Stop dropped it; a
// request still unreported long after its 8 s time-out (the endpoint client reports those of a
// dropped connection as not received); a request accepted after Stop; an endpoint client status or
// state outside its lists, or statusChanged reporting what GetStatus does not say. ASan, UBSan and
// RUX_ASSERT catch the rest, and leaks show at the end of each input. Each input builds a whole
// client (its socket-engine thread included): about 250 inputs a second per worker.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RuxCsEmcpClient.h"
#include "RuxCsEpClient.h"
#include "RuxCsTestValues.h"
#include "RuxDataBuffer.h"
#include "RuxFuzzInput.h"
#include "RuxMemoryTransport.h"
#include "RuxSocketAddress.h"
#include "RuxString.h"
#include "RuxTestClock.h"
#include "RuxTimer.h"
#include "RuxTransport.h"

namespace
{
constexpr const char* kManagerAddress = "10.0.0.9:7000";
constexpr const char* kListenAddress = "10.0.0.5:6000";
constexpr const char* kNowhere = "10.0.0.77:9";
constexpr const char* kNs =
    "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\"";

RuxTestClock* g_clock = nullptr;

class Input : public RuxFuzzInput
{
public:
    using RuxFuzzInput::RuxFuzzInput;
    // A word (RuxFuzzInput::Word), now and then a very long one.
    std::string Field()
    {
        if (U8() == 0xff)
            return std::string(U16() % 20000, 'w');
        return Word();
    }
    std::string Raw()
    {
        size_t taken = 0;
        const uint8_t* at = Take(U8() * 2u, &taken);
        return std::string(reinterpret_cast<const char*>(at), taken);
    }
    template <size_t N>
    const char* Pick(const char* const (&table)[N])
    {
        return table[U8() % N];
    }
};

Input* g_in = nullptr;

std::string Element(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + text + "</" + name + ">";
}

const char* const kRejectCodes[] = {
    "OK", "BadSessionId", "WaitAuthorization", "ContactLost", "SystemError", "BadVersion", "Zzz"};
const char* const kHeartbeatStatuses[] = {"OK", "Rejoin", "NotAuthorized", "Zzz"};
const char* const kResultCodes[] = {"OK", "unknown", "Zzz"};
const char* const kErrors[] = {
    "SysError",      "CommandUnexpected", "BadSenderId", "NotificationUnexpected", "Disconnecting",
    "BadConnection", "BadVersion",        "BadMessage",  "ConnectExpected",        "Zzz"};
const char* const kStopAlertReasons[] = {"NotAnswered", "Rejected", "System", "Busy", "Zzz"};
const char* const kResetTypes[] = {"shutdown", "restart", "reboot", "clear", "Zzz"};
const char* const kBase64[] = {"aGk=", "", "!!", "QUFBQUFBQUFBQUFB", "aGVsbG8gd29ybGQ="};
const char* const kBooleans[] = {"true", "false", "1", "0", "maybe"};

// An optional element: present unless the next byte says otherwise.
std::string Maybe(Input& in, const std::string& name, const std::string& text)
{
    return in.U8() % 3 ? Element(name, text) : std::string();
}

// The content of one document of the table, chosen and filled from the input.
std::string Content(Input& in, const std::string& epId, const std::string& lastKind)
{
    const uint8_t pick = in.U8();
    if (pick >= 22 * 8 && !lastKind.empty())
    {
        // The acknowledgement the latest request asks for, as a working manager sends it.
        if (lastKind == "Join")
            return "<Acknowledgement><Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
                   "<ParticipantId>P1</ParticipantId></Join></Acknowledgement>";
        return "<Acknowledgement><" + lastKind + "/></Acknowledgement>";
    }
    switch (pick % 22)
    {
        case 0:
            return Element(
                "Acknowledgement",
                Element("Join", Element("Version", in.Field()) + Element("SessionId", in.Field()) +
                                    Maybe(in, "ParticipantId", in.Field()) +
                                    Maybe(in, "RejectCode", in.Pick(kRejectCodes))));
        case 1:
            return "<Acknowledgement><Exit/></Acknowledgement>";
        case 2:
            return Element(
                "Acknowledgement",
                Element("Heartbeat", Maybe(in, "HeartbeatStatus", in.Pick(kHeartbeatStatuses))));
        case 3:
            return Element(
                "Acknowledgement",
                Element("EndpointChanged", Maybe(in, "ResultCode", in.Pick(kResultCodes))));
        case 4:
            return Element("Acknowledgement",
                           Element("AppEvent", Maybe(in, "ResultCode", in.Pick(kResultCodes))));
        case 5:
            return "<Acknowledgement><ConnCheck/></Acknowledgement>";
        case 6:
            return Element("MessageError", in.Pick(kErrors));
        case 7:
            return Element("Command", Element("Connect", Element("EndpointId",
                                                                 in.U8() % 4 ? epId : in.Field())));
        case 8:
            return "<Command><StartUpdates/></Command>";
        case 9:
            return Element("Command",
                           Element("JoinConf", Element("ConferenceId", in.Field()) +
                                                   Element("DisplayName", in.Field()) +
                                                   Element("Resume", in.Pick(kBooleans)) +
                                                   Element("RouterId", in.Field()) +
                                                   Maybe(in, "RouterAddress", in.Field()) +
                                                   Maybe(in, "RouterInfo", in.Field()) +
                                                   Maybe(in, "AppInfo", in.Pick(kBase64))));
        case 10:
            return "<Command><LeaveConf/></Command>";
        case 11:
            return Element("Command", Element("StartRing",
                                              Element("Source", in.Field()) +
                                                  Maybe(in, "Duration", std::to_string(in.U32())) +
                                                  Maybe(in, "RingInfo", in.Pick(kBase64))));
        case 12:
            return "<Command><StopRing/></Command>";
        case 13:
            return Element("Command",
                           Element("StartAlert", Element("Target", in.Field()) +
                                                     Maybe(in, "AlertInfo", in.Pick(kBase64))));
        case 14:
            return Element("Command",
                           Element("StopAlert", Element("ReasonCode", in.Pick(kStopAlertReasons))));
        case 15:
            return "<Command><EndpointStatus/></Command>";
        case 16:
            return Element("Command", Element("AppMsg", Element("AppMsg", in.Pick(kBase64))));
        case 17:
            return Element("Command", Element("Reset", Element("ResetType", in.Pick(kResetTypes))));
        case 18:
            return "<Notification><Heartbeat/></Notification>";
        case 19:
            return Element("Response", Element("StartUpdates", Maybe(in, "ResultCode", "OK")));
        case 20:
            return "<Acknowledgement><Join/></Acknowledgement>";
        default:
            return "<Command><Unknown/></Command>";
    }
}

std::string Frame(const std::string& payload)
{
    std::string frame = {'R', 'X', '\0', '\0'};
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
    return frame + payload;
}

// The manager's end of the memory network: accepts the client's connections and keeps every
// connection it has, with the numbers of the requests the client sent on it.
struct Manager
{
    RuxTransportReceiver base;  // first
    RuxTransportReceiverPlugIn table;
    RuxMemoryTransport* transport = nullptr;
    RuxTransportSocket* socket = nullptr;
    struct Conn
    {
        RuxTransportConnection* connection;
        bool destroyed = false;
        std::string in;
    };
    std::vector<Conn> conns;
    std::vector<uint32_t> requestNumbers;  // MessageIds of the client's notifications, in order
    std::string lastKind;                  // the element name of the latest one

    static Manager* Of(RuxTransportReceiver* r) { return reinterpret_cast<Manager*>(r); }
    Conn* Find(RuxTransportConnection* c)
    {
        for (Conn& conn : conns)
            if (conn.connection == c && !conn.destroyed)
                return &conn;
        return nullptr;
    }
    static void* Accept(RuxTransportReceiver* r, RuxTransportSocket*, RuxTransportConnection* c,
                        RuxTransport*)
    {
        Of(r)->conns.push_back({c, false, std::string()});
        return r;
    }
    static void ConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}
    static void Closed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
    static void Data(RuxTransportReceiver* r, RuxTransportConnection* c, void*, const uint8_t* data,
                     size_t length, RuxBool, const RuxTransportPacketInfo*)
    {
        Manager* m = Of(r);
        Conn* conn = m->Find(c);
        if (!conn)
            return;
        conn->in.append(reinterpret_cast<const char*>(data), length);
        // Whole frames: "RX", 0, more flag, 32-bit length, payload.
        while (conn->in.size() >= 8)
        {
            const auto* b = reinterpret_cast<const uint8_t*>(conn->in.data());
            RuxFuzzCheck(b[0] == 'R' && b[1] == 'X' && b[2] == 0 && b[3] <= 1);
            const uint32_t n =
                uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7];
            if (conn->in.size() - 8 < n)
                break;
            const std::string payload = conn->in.substr(8, n);
            conn->in.erase(0, 8 + size_t{n});
            const size_t at = payload.find("<MessageId>");
            const size_t kind = payload.find("<Notification><");
            if (at == std::string::npos || kind == std::string::npos)
                continue;
            m->requestNumbers.push_back(
                static_cast<uint32_t>(std::strtoul(payload.c_str() + at + 11, nullptr, 10)));
            const size_t name = kind + 15;
            m->lastKind = payload.substr(name, payload.find_first_of("/>", name) - name);
        }
    }
    static void Datagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                         RuxTransport*, const RuxTransportAddress*, const RuxTransportPacketInfo*)
    {
    }
    explicit Manager(RuxMemoryTransport* t) : transport(t)
    {
        RuxTransportReceiverPlugInConstruct(&table, Accept, ConnectComplete, Closed, Data,
                                            Datagram);
        RuxTransportReceiverConstructBase(&base, &table);
        RuxTransportAddress address;
        RuxFuzzCheck(transport->MakeAddress(kManagerAddress, &address));
        socket = RuxTransportCreateSocket(transport->get(), &address);
        RuxTransportAddressDestruct(&address);
        RuxFuzzCheck(socket != nullptr);
        RuxTransportSocketStart(socket, &base);
    }
    ~Manager()
    {
        RuxTransportSocketStop(socket);
        for (Conn& conn : conns)
            if (!conn.destroyed)
                RuxTransportSocketDestroyConnection(socket, conn.connection);
        RuxTransportDestroySocket(transport->get(), socket);
    }
    // A connection of ours still open, picked by the byte; null without one.
    Conn* Pick(uint8_t which)
    {
        std::vector<Conn*> open;
        for (Conn& conn : conns)
            if (!conn.destroyed)
                open.push_back(&conn);
        return open.empty() ? nullptr : open[which % open.size()];
    }
    void ConnectToClient()
    {
        RuxTransportAddress address;
        RuxFuzzCheck(transport->MakeAddress(kListenAddress, &address));
        int32_t state = 0;
        RuxTransportConnection* c =
            RuxTransportSocketCreateConnection(socket, &address, &base, &state);
        RuxTransportAddressDestruct(&address);
        if (c)
            conns.push_back({c, false, std::string()});
    }
    void Drop(Conn* conn)
    {
        conn->destroyed = true;
        RuxTransportSocketDestroyConnection(socket, conn->connection);
    }
    uint32_t MessageId(Input& in)
    {
        switch (in.U8() % 5)
        {
            case 0:
            case 1:
                return requestNumbers.empty() ? 0 : requestNumbers.back();
            case 2:
                return requestNumbers.empty() ? 1 : requestNumbers[in.U8() % requestNumbers.size()];
            case 3:
                return in.U32();
            default:
                return in.U8();
        }
    }
    void Send(Input& in, const std::string& epId)
    {
        Conn* conn = Pick(in.U8());
        if (!conn)
            return;
        std::string bytes;
        const uint8_t how = in.U8() % 16;
        if (how == 0)
            bytes = Frame(in.Raw());
        else if (how == 1)
            bytes = in.Raw();
        else
        {
            const uint32_t id = MessageId(in);
            const std::string version = in.U8() % 8 ? "1.6.2" : in.Field();
            const std::string sender = in.U8() % 8 ? "NM" : in.Field();
            bytes = Frame(std::string("<RuxCsEmcpParser:EmcpMessage ") + kNs + ">" +
                          Element("Version", version) + Element("SenderId", sender) +
                          Element("MessageId", std::to_string(id)) + Content(in, epId, lastKind) +
                          "</RuxCsEmcpParser:EmcpMessage>");
        }
        RuxTransportConnectionSend(conn->connection, bytes.data(), bytes.size());
    }
};

using Str = RuxCsTestString;
using Bytes = RuxCsTestBuffer;

// Requests in flight, by the token handed over as their data: the kind of acknowledgement each
// expects. Dropped ones (DisconnectNm, Stop) must get no callback at all.
struct Requests
{
    std::map<uintptr_t, uint32_t> outstanding;
    std::set<uintptr_t> dropped;
    uintptr_t next = 1;
    bool strictDrop = true;

    void* New() { return reinterpret_cast<void*>(next++); }
    void Sent(void* token, uint32_t kind, bool sent)
    {
        if (sent)
            outstanding[reinterpret_cast<uintptr_t>(token)] = kind;
    }
    void Answered(void* token, uint32_t kind)
    {
        const auto t = reinterpret_cast<uintptr_t>(token);
        if (!strictDrop && dropped.erase(t))
            return;
        const auto it = outstanding.find(t);
        RuxFuzzCheck(it != outstanding.end() && it->second == kind);
        outstanding.erase(it);
    }
    void DropAll()
    {
        for (const auto& entry : outstanding) dropped.insert(entry.first);
        outstanding.clear();
    }
};

struct World
{
    RuxMemoryNetwork network{3};
    RuxMemoryTransport transport{&network, "TCP", true};
    std::optional<Manager> manager;
    Requests requests;
    bool epMode = false;
    // EMCP client alone.
    RuxTimerManager timers;
    bool timersBuilt = false;
    RuxCsEmcpClient emcp;
    bool emcpBuilt = false;
    std::vector<RuxCsEmcpClientCommandContext> kept;  // commands to answer later, connection held
    bool emcpStopped = false;
    // Endpoint client.
    RuxCsEpClient ep;
    bool epBuilt = false;

    RuxTimerManager* Timers() { return epMode ? &ep.timerLoop.manager : &timers; }
    RuxCsEmcpClient* Emcp() { return epMode ? &ep.emcpClient : &emcp; }
    // Delivers what is due and runs the due timers until neither has anything left.
    void Settle()
    {
        for (int round = 0; round < 64; ++round)
        {
            const size_t delivered = network.Pump(1000);
            const RuxTime next = RuxTimerManagerExecute(Timers(), 0);
            if (delivered == 0 && next > RuxTimeGetCurrentMonotonicTime() && network.Pending() == 0)
                return;
        }
    }
    void Advance(RuxTime delta)
    {
        g_clock->Advance(delta);
        Settle();
    }
};

World* g_world = nullptr;

// ---- EMCP client callbacks: commands answered (or not, or twice) as the input says ----

template <typename Answer>
void AnswerCommand(const RuxCsEmcpClientCommandContext* context, Answer answer)
{
    RuxFuzzCheck(context != nullptr && context->connection != nullptr);
    const uint8_t how = g_in->U8() % 6;
    if (how == 0)
        return;
    if (how == 5)
    {
        // Answered later, as an owner that keeps the context and a reference on the connection.
        g_world->kept.push_back(*context);
        RuxCsConnMgrConnAddReference(context->connection);
        return;
    }
    const uint32_t code = how == 1 ? 1 : 0;
    answer(code);
    if (how == 2)
        answer(code);
    if (how == 3)
        RuxCsEmcpClientSendError(g_world->Emcp(), context->requestNum, context->connection, 5);
}

#define RUX_FZ_ANSWER(Kind)                                               \
    [](RuxCsEmcpClient* c, void*, const RuxCsEmcpClientCommandContext* x) \
    { AnswerCommand(x, [&](uint32_t code) { RuxCsEmcpClient##Kind##Response(c, x, code); }); }

const RuxCsEmcpClientCallbacks kEmcpCallbacks = {
    RUX_FZ_ANSWER(StartUpdates),
    [](RuxCsEmcpClient* c, void*, const RuxCsEmcpClientCommandContext* x, const RuxString*,
       const RuxString*, uint8_t, const RuxString*, const RuxString*, const RuxString*,
       const RuxDataBuffer*)
    { AnswerCommand(x, [&](uint32_t code) { RuxCsEmcpClientJoinConfResponse(c, x, code); }); },
    RUX_FZ_ANSWER(LeaveConf),
    [](RuxCsEmcpClient* c, void*, const RuxCsEmcpClientCommandContext* x, const RuxString*,
       uint32_t, const RuxDataBuffer*)
    { AnswerCommand(x, [&](uint32_t code) { RuxCsEmcpClientStartRingResponse(c, x, code); }); },
    RUX_FZ_ANSWER(StopRing),
    [](RuxCsEmcpClient* c, void*, const RuxCsEmcpClientCommandContext* x, const RuxString*,
       const RuxDataBuffer*)
    { AnswerCommand(x, [&](uint32_t code) { RuxCsEmcpClientStartAlertResponse(c, x, code); }); },
    [](RuxCsEmcpClient* c, void*, const RuxCsEmcpClientCommandContext* x, uint32_t)
    { AnswerCommand(x, [&](uint32_t code) { RuxCsEmcpClientStopAlertResponse(c, x, code); }); },
    [](RuxCsEmcpClient* c, void*, const RuxCsEmcpClientCommandContext* x)
    {
        AnswerCommand(x,
                      [&](uint32_t code)
                      {
                          Str conf("C1");
                          RuxCsEmcpClientEndpointStatusResponse(c, x, code ? conf.p() : nullptr,
                                                                nullptr, code != 0, code, false, 0);
                      });
    },
    [](RuxCsEmcpClient* c, void*, const RuxCsEmcpClientCommandContext* x, const RuxDataBuffer* m)
    {
        RuxFuzzCheck(m != nullptr);
        AnswerCommand(x, [&](uint32_t code) { RuxCsEmcpClientAppMsgResponse(c, x, code, m); });
    },
    [](RuxCsEmcpClient* c, void*, const RuxCsEmcpClientCommandContext* x, uint32_t)
    { AnswerCommand(x, [&](uint32_t code) { RuxCsEmcpClientResetResponse(c, x, code); }); },
    [](RuxCsEmcpClient*, void*, void* d, uint8_t, uint32_t, const RuxString*, const RuxString*,
       const RuxString*) { g_world->requests.Answered(d, RUXCSEMCP_REQUEST_JOIN); },
    [](RuxCsEmcpClient*, void*, void* d, uint8_t)
    { g_world->requests.Answered(d, RUXCSEMCP_REQUEST_EXIT); },
    [](RuxCsEmcpClient*, void*, void* d, uint8_t, uint32_t)
    { g_world->requests.Answered(d, RUXCSEMCP_REQUEST_HEARTBEAT); },
    [](RuxCsEmcpClient*, void*, void* d, uint8_t, uint32_t)
    { g_world->requests.Answered(d, RUXCSEMCP_REQUEST_ENDPOINT_CHANGED); },
    [](RuxCsEmcpClient*, void*, void* d, uint8_t, uint32_t)
    { g_world->requests.Answered(d, RUXCSEMCP_REQUEST_APP_EVENT); },
    [](RuxCsEmcpClient*, void*, void* d, uint8_t ack, const RuxString* sender,
       const RuxString* local)
    {
        RuxFuzzCheck(!ack || (sender && local));
        g_world->requests.Answered(d, RUXCSEMCP_REQUEST_CONN_CHECK);
    },
    [](RuxCsEmcpClient*, void*, const RuxString* endpoint, const RuxString*, const RuxString*,
       uint8_t) { RuxFuzzCheck(endpoint != nullptr); },
};

// ---- Endpoint client callbacks ----

bool Accept()
{
    return g_in->U8() & 1;
}

const RuxCsEpClientCallbacks kEpCallbacks = {
    [](RuxCsEpClient*, void*) {},
    [](RuxCsEpClient* c, void*, const RuxCsEpClientCommandContext* x, const RuxString*,
       const RuxString*, bool, const RuxString*, const RuxString*, const RuxString*,
       const RuxDataBuffer*)
    {
        const uint8_t how = g_in->U8() % 4;
        if (how == 1)
            RuxCsEpClientExit(c);
        if (how != 0)
            RuxCsEpClientJoinConfResponse(c, x, Accept());
        if (how == 3)
            RuxCsEpClientJoinConfResponse(c, x, Accept());
    },
    [](RuxCsEpClient*, void*) {},
    [](RuxCsEpClient* c, void*, const RuxCsEpClientCommandContext* x, const RuxString*, uint32_t,
       const RuxDataBuffer*)
    {
        if (g_in->U8() % 4)
            RuxCsEpClientStartRingResponse(c, x, Accept());
    },
    [](RuxCsEpClient*, void*) {},
    [](RuxCsEpClient* c, void*, const RuxCsEpClientCommandContext* x, const RuxString*,
       const RuxDataBuffer*)
    {
        if (g_in->U8() % 4)
            RuxCsEpClientStartAlertResponse(c, x, Accept());
    },
    [](RuxCsEpClient*, void*, uint32_t) {},
    [](RuxCsEpClient*, void*, RuxString* conferenceId, RuxString*, bool* ringing,
       RuxCsEpClientLastRing* lastRing, bool*, RuxCsEpClientLastAlert*)
    {
        RuxStringAssignCStr(conferenceId, "C7");
        *ringing = true;
        *lastRing = g_in->U8();
    },
    [](RuxCsEpClient* c, void*, const RuxCsEpClientCommandContext* x, const RuxDataBuffer* m)
    {
        RuxFuzzCheck(m != nullptr);
        const uint8_t how = g_in->U8() % 4;
        if (how == 1)
            RuxCsEpClientExit(c);
        if (how != 0)
            RuxCsEpClientAppMsgResponse(c, x, Accept(), how == 2 ? m : nullptr);
    },
    [](RuxCsEpClient*, void*, void* context, bool)
    { g_world->requests.Answered(context, RUXCSEMCP_REQUEST_ENDPOINT_CHANGED); },
    [](RuxCsEpClient*, void*, void* context, bool received, bool accepted)
    {
        RuxFuzzCheck(received || !accepted);
        g_world->requests.Answered(context, RUXCSEMCP_REQUEST_APP_EVENT);
    },
    [](RuxCsEpClient* c, void*, RuxCsEpClientStatus status, RuxCsEpClientState state)
    {
        RuxFuzzCheck(status < RUXCSEPCLIENT_Status_Undefined &&
                     state < RUXCSEPCLIENT_State_Undefined);
        RuxCsEpClientState seen = RUXCSEPCLIENT_State_Undefined;
        RuxFuzzCheck(RuxCsEpClientGetStatus(c, &seen) == status && seen == state);
    },
};

void SwapInMemoryTransport(World& w, RuxCsEmcpClient* client)
{
    client->contactMgr.connMgr.baseTransport = w.transport.get();
}

bool ListenAddress(RuxSocketAddress* address)
{
    return RuxSocketAddressConstructFromCStr(address, kListenAddress) != nullptr;
}

bool BuildEmcp(World& w, Input& in)
{
    if (!RuxTimerManagerConstruct(&w.timers, 64, 1, RuxAllocatorGetDefault()))
        return false;
    w.timersBuilt = true;
    Str version("7.1.0"), ep("EP");
    if (!RuxCsEmcpClientConstruct(&w.emcp, version.p(), ep.p(), &w.timers, 1, 0, nullptr, -1, false,
                                  &kEmcpCallbacks, nullptr))
        return false;
    w.emcpBuilt = true;
    SwapInMemoryTransport(w, &w.emcp);
    RuxSocketAddress listen;
    if (in.U8() % 4 && ListenAddress(&listen))
        RuxCsEmcpClientAddListenAddr(&w.emcp, &listen);
    RuxCsEmcpClientStart(&w.emcp);
    return true;
}

bool BuildEp(World& w, Input& in)
{
    Str ep("EP"), version("7.1.0"), name("Room"), local("10.0.0.5:6000");
    RuxCsEpClientSettings settings{
        version.p(), ep.p(),  name.p(), nullptr, nullptr, in.U8() % 4 ? nullptr : local.p(),
        in.U8(),     nullptr, -1,       false};
    if (!RuxCsEpClientConstruct(&w.ep, &settings, &kEpCallbacks, nullptr))
        return false;
    w.epBuilt = true;
    // Its timers run on the fuzzer's thread from here on.
    RuxTimerLoopStop(&w.ep.timerLoop);
    SwapInMemoryTransport(w, &w.ep.emcpClient);
    RuxSocketAddress listen;
    if (in.U8() % 4 && ListenAddress(&listen))
        RuxCsEpClientAddListenAddr(&w.ep, &listen);
    return true;
}

std::string Address(Input& in)
{
    switch (in.U8() % 6)
    {
        case 0:
            return "";
        case 1:
            return kNowhere;
        case 2:
            return in.Field();
        default:
            return kManagerAddress;
    }
}

void EmcpCall(World& w, Input& in)
{
    RuxCsEmcpClient* c = &w.emcp;
    Requests& r = w.requests;
    void* token = r.New();
    switch (in.U8() % 12)
    {
        case 0:
        case 1:
        {
            Str id(in.U8() % 4 ? "NM" : in.Field()), address(Address(in));
            RuxCsEmcpClientChangeNmAddress(c, in.U8() % 8 ? id.p() : nullptr, address.p());
            return;
        }
        case 2:
        {
            Str local("10.0.0.1"), session(in.Field()), name("Room");
            r.Sent(token, RUXCSEMCP_REQUEST_JOIN,
                   RuxCsEmcpClientSendJoin(c, token, local.p(), in.U8() & 1 ? session.p() : nullptr,
                                           name.p(), nullptr, nullptr, in.U8()));
            break;
        }
        case 3:
            r.Sent(token, RUXCSEMCP_REQUEST_EXIT, RuxCsEmcpClientSendExit(c, token));
            break;
        case 4:
        case 5:
            r.Sent(token, RUXCSEMCP_REQUEST_HEARTBEAT, RuxCsEmcpClientSendHeartbeat(c, token));
            break;
        case 6:
            r.Sent(token, RUXCSEMCP_REQUEST_CONN_CHECK, RuxCsEmcpClientSendConnCheck(c, token));
            break;
        case 7:
        {
            Str conf(in.Field());
            r.Sent(token, RUXCSEMCP_REQUEST_ENDPOINT_CHANGED,
                   RuxCsEmcpClientSendEndpointChanged(c, token, conf.p(), nullptr, in.U8() & 1,
                                                      in.U8() % 6, false, 0));
            break;
        }
        case 8:
        {
            Bytes payload(in.Field());
            r.Sent(token, RUXCSEMCP_REQUEST_APP_EVENT,
                   RuxCsEmcpClientSendAppEvent(c, token, payload.p()));
            break;
        }
        case 9:
            if (!w.kept.empty())
            {
                // A late answer, on a connection that may have closed or gone from its contact.
                const RuxCsEmcpClientCommandContext kept = w.kept.front();
                w.kept.erase(w.kept.begin());
                if (in.U8() & 1)
                    RuxCsEmcpClientAppMsgResponse(c, &kept, in.U8() % 3, nullptr);
                else
                    RuxCsEmcpClientSendError(c, kept.requestNum, kept.connection, in.U8() % 10);
                RuxCsConnMgrConnRelease(kept.connection);
                return;
            }
            [[fallthrough]];
        case 10:
            RuxCsEmcpClientDisconnectNm(c);
            r.DropAll();
            return;
        default:
            RuxCsEmcpClientStop(c);
            w.emcpStopped = true;
            r.DropAll();
            return;
    }
    // Nothing goes out once stopped.
    if (w.emcpStopped)
        RuxFuzzCheck(r.outstanding.empty());
}

void EpCall(World& w, Input& in)
{
    RuxCsEpClient* c = &w.ep;
    Requests& r = w.requests;
    void* token = r.New();
    switch (in.U8() % 10)
    {
        case 0:
        case 1:
            RuxCsEpClientStart(c);
            break;
        case 2:
        case 3:
        {
            Str id(in.U8() % 4 ? "NM" : in.Field()), address(Address(in));
            RuxCsEpClientChangeNmAddress(c, in.U8() % 8 ? id.p() : nullptr,
                                         in.U8() % 8 ? address.p() : nullptr);
            break;
        }
        case 4:
            RuxCsEpClientExit(c);
            break;
        case 5:
        case 6:
        {
            Str conf(in.Field());
            r.Sent(token, RUXCSEMCP_REQUEST_ENDPOINT_CHANGED,
                   RuxCsEpClientSendEndpointChanged(c, token, conf.p(), nullptr, in.U8() & 1,
                                                    in.U8() % 6, in.U8() & 1, in.U8() % 3));
            break;
        }
        case 7:
        case 8:
        {
            Bytes payload(in.Field());
            r.Sent(token, RUXCSEMCP_REQUEST_APP_EVENT,
                   RuxCsEpClientSendAppEvent(c, token, payload.p()));
            break;
        }
        default:
            RuxCsEpClientStop(c);
            break;
    }
    RuxCsEpClientState state = RUXCSEPCLIENT_State_Undefined;
    const RuxCsEpClientStatus status = RuxCsEpClientGetStatus(c, &state);
    RuxFuzzCheck(status < RUXCSEPCLIENT_Status_Undefined && state < RUXCSEPCLIENT_State_Undefined);
}

void Run(World& w, Input& in)
{
    for (int steps = 0; steps < 96 && !in.Empty(); ++steps)
    {
        const uint8_t op = in.U8();
        switch (op % 8)
        {
            case 0:
            case 1:
            case 2:
                w.manager->Send(in, "EP");
                break;
            case 3:
                w.epMode ? EpCall(w, in) : EmcpCall(w, in);
                break;
            case 4:
                if (Manager::Conn* conn = w.manager->Pick(in.U8()))
                    w.manager->Drop(conn);
                break;
            case 5:
                w.manager->ConnectToClient();
                break;
            case 6:
            {
                const uint8_t amount = in.U8();
                if (amount < 200)
                    w.Advance(RuxTimeFromMilliseconds(amount * 10ull));
                else if (amount < 240)
                    w.Advance(RuxTimeFromSeconds(amount % 32));
                else
                    w.network.SetHoldConnects(amount & 1);
                break;
            }
            default:
                if (in.U8() % 4)
                    w.Advance(RuxTimeFromSeconds(in.U8() % 32));
                else
                    w.network.CompleteHeldConnects(in.U8() & 1);
                break;
        }
        w.Settle();
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!RuxCsEpClientInitialize())
        std::abort();
    g_clock = new RuxTestClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Input in(data + 1, size - 1);
    g_in = &in;
    {
        World w;
        g_world = &w;
        w.epMode = data[0] & 1;
        // Now and then the older manager's compatibility mode, in which the join has no ConnCheck.
        RuxCsEmcpSetCompatibilityMode((data[0] & 6) == 6 ? 204 : 0);
        w.requests.strictDrop = !w.epMode;
        w.manager.emplace(&w.transport);
        if (!(w.epMode ? BuildEp(w, in) : BuildEmcp(w, in)))
            std::abort();
        Run(w, in);
        // Every EMCP request still held is answered or timed out well after its 8 s.
        for (int i = 0; i < 4; ++i) w.Advance(RuxTimeFromSeconds(5));
        RuxFuzzCheck(w.requests.outstanding.empty());
        if (w.epMode)
        {
            RuxCsEpClientDestruct(&w.ep);
        }
        else
        {
            for (const RuxCsEmcpClientCommandContext& kept : w.kept)
                RuxCsConnMgrConnRelease(kept.connection);
            RuxCsEmcpClientDestruct(&w.emcp);
            RuxTimerManagerDestruct(&w.timers);
        }
        w.network.Pump();
        w.manager.reset();
        w.network.Pump();
        g_world = nullptr;
    }
    g_in = nullptr;
    return 0;
}
