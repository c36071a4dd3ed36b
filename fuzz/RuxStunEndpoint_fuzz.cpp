// Fuzzes the STUN endpoint's per-connection side on a stream transport: connection records made by
// accepting and by opening, STUN messages cut out of the bytes a peer writes (split at any byte
// boundary), framer switches (to packet-stream or RTP framers of either delivery mode and back to
// the own STUN framer, from outside and from inside callbacks), client transactions matched by
// transaction id over connections, malformed requests the endpoint answers by itself, non-STUN data
// beside STUN, and connections closed from outside and from inside their own callbacks.
//
// Everything runs on the fuzzer's thread: an in-memory stream network pumped by hand, a timer
// manager executed by hand on a virtual clock. A bare memory socket plays the peer: it connects to
// the endpoint, accepts the endpoint's connections, writes messages built with the SDK's builder
// from a small table (requests, indications, answers to the endpoint's own requests; transaction
// ids, lengths, unknown attributes, MESSAGE-INTEGRITY and FINGERPRINT right or wrong), raw bytes or
// media, framed the way it believes the connection is framed, and closes.
//
// Aborts when a promise of the API breaks: a client transaction that ends twice, ends without
// having been sent, or is still open long after its time-out; a response handed to a transaction
// with another transaction id; a callback for a connection record closed before (or never made); a
// message or data delivery that is not a whole piece of what the peer wrote on that connection, in
// order. ASan, UBSan and RUX_ASSERT catch the rest, and leaks show at the end of each input. Half
// the inputs run with every log level on, so that the log texts are formatted as well.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuxFuzzHandRun.h"
#include "RuxFuzzInput.h"
#include "RuxFuzzStunMessage.h"
#include "RuxLogCapture.h"
#include "RuxMemoryTransport.h"
#include "RuxPacketStreamFramer.h"
#include "RuxRtpStreamFramer.h"
#include "RuxStunEndpoint.h"
#include "RuxStunMessage.h"
#include "RuxStunStreamFramer.h"
#include "RuxTestClock.h"
#include "RuxTimer.h"
#include "RuxTransport.h"

namespace
{
using Bytes = std::string;

constexpr const char* kEndpointAddress = "10.0.0.1:3478";
constexpr const char* kPeerAddress = "10.0.0.2:5000";
// Keys of the integrity: none, the one the endpoint's requests expect in answers, another.
const std::string kKeys[] = {"", "transaction-key", "other-key"};

RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

[[noreturn]] void Violation(const char* what)
{
    std::fprintf(stderr, "STUN endpoint invariant violated: %s\n", what);
    std::abort();
}

Bytes IdOf(const RuxStunMessage* m)
{
    const RuxDataBuffer* id = RuxStunMessageGetTransactionId(m);
    return Bytes(reinterpret_cast<const char*>(RuxDataBufferGetDataConst(id)),
                 RuxDataBufferGetLength(id));
}

using Message = RuxFuzzStunMessage;

// How a connection is framed, as the harness believes it (and the peer frames what it writes).
enum Framing
{
    kStunFraming,
    kPacketComplete,
    kPacketPartial,
    kRtpComplete,
    kRtpPartial,
    kFramings,
};

// A user framer given to the endpoint; the harness keeps every one alive until the run ends.
struct UserFramer
{
    Framing kind;
    RuxPacketStreamFramer ps;
    RuxRtpStreamFramer rs;
    bool live = false;

    explicit UserFramer(Framing k) : kind(k)
    {
        const bool complete = k == kPacketComplete || k == kRtpComplete;
        if (k == kPacketComplete || k == kPacketPartial)
            live = RuxPacketStreamFramerConstruct(&ps, complete, Alloc()) != nullptr;
        else
            live = RuxRtpStreamFramerConstruct(&rs, complete, Alloc()) != nullptr;
    }
    ~UserFramer()
    {
        if (!live)
            return;
        if (kind == kPacketComplete || kind == kPacketPartial)
            RuxPacketStreamFramerDestruct(&ps);
        else
            RuxRtpStreamFramerDestruct(&rs);
    }
    UserFramer(const UserFramer&) = delete;
    UserFramer& operator=(const UserFramer&) = delete;
    RuxStreamFramer* get()
    {
        if (kind == kPacketComplete || kind == kPacketPartial)
            return RuxPacketStreamFramerGetFramer(&ps);
        return RuxRtpStreamFramerGetFramer(&rs);
    }
};

// One transport connection between the endpoint and the peer.
struct Link
{
    RuxStunConnection* record = nullptr;        // the endpoint's record, once made
    RuxTransportConnection* peerEnd = nullptr;  // the peer's end, once it has one
    bool recordLive = false;                    // made and not closed by the harness
    bool refuse = false;                        // the endpoint's new-connection callback says no
    Framing framing = kStunFraming;
    bool stunOnly = true;  // never framed otherwise: the peer reads bare STUN messages only
    Bytes fromPeer;        // everything the peer wrote
    size_t cursor = 0;     // end of the last delivery within fromPeer
    Bytes toPeer;          // everything the peer read
};

struct Transaction
{
    Bytes id;
    Link* link = nullptr;
    bool sent = false;
    int ended = 0;
};

class Run;
Run* g_run = nullptr;

class Run
{
public:
    explicit Run(RuxFuzzInput& in) : in_(in)
    {
        g_run = this;
        timersLive_ = RuxTimerManagerConstruct(&timers_, 64, 1, Alloc()) != nullptr;
        RuxTransportReceiverConstructBase(&peerReceiver_, &kPeerReceiverTable);
    }
    ~Run()
    {
        if (endpointLive_)
        {
            for (auto& link : links_)
                if (link->recordLive)
                {
                    link->recordLive = false;
                    live_.erase(link->record);
                    RuxStunEndpointCloseConnection(&endpoint_, link->record);
                }
            RuxStunEndpointDestruct(&endpoint_);
            for (auto& t : transactions_)
                if (t->sent && t->ended != 1)
                    Violation("a sent transaction did not end exactly once");
        }
        for (auto& link : links_)
            if (link->peerEnd)
                RuxTransportSocketDestroyConnection(peerSocket_, link->peerEnd);
        network_.Pump();
        if (peerSocket_)
            RuxTransportDestroySocket(transport_.get(), peerSocket_);
        if (endpointSocket_)
            RuxTransportDestroySocket(transport_.get(), endpointSocket_);
        network_.Pump();
        framers_.clear();
        if (timersLive_)
            RuxTimerManagerDestruct(&timers_);
        g_run = nullptr;
    }

    void Go()
    {
        if (!timersLive_ || !SetUp())
            return;
        for (int steps = 0; !in_.Empty() && steps < 64; ++steps) Step();
        // Left alone, every transaction ends: answered or timed out (7.9 s on a stream).
        Advance(RuxTimeFromSeconds(10));
        for (auto& t : transactions_)
            if (t->sent && t->ended != 1)
                Violation("a transaction is still open long after its time-out");
        for (auto& link : links_)
            if (link->stunOnly)
                CheckBareMessages(link->toPeer);
    }

    // ---- Endpoint callbacks ----

    static void OnMessage(RuxStunEndpoint*, const RuxStunMessage* m, const RuxDataBuffer* received,
                          RuxStunConnection* c, void* connectionUserData, void* transactionUserData,
                          const RuxTransportPacketInfo*)
    {
        Run* run = g_run;
        Link* link = run->LiveLink(c, connectionUserData);
        run->CheckInOrder(link, RuxDataBufferGetDataConst(received),
                          RuxDataBufferGetLength(received));
        const uint16_t messageClass = RuxStunMessageGetClass(m);
        if (messageClass == RUX_STUN_MESSAGE_CLASS_SuccessResponse ||
            messageClass == RUX_STUN_MESSAGE_CLASS_ErrorResponse)
        {
            Transaction* t = static_cast<Transaction*>(transactionUserData);
            if (!t)
                Violation("a response delivered without its transaction");
            run->End(t);
            if (t->id != IdOf(m))
                Violation("a response was matched to another transaction");
        }
        else if (transactionUserData)
        {
            Violation("a request or indication delivered with a transaction");
        }
        run->React(link, m);
    }

    static void OnData(RuxStunEndpoint*, const uint8_t* data, size_t length, RuxStunConnection* c,
                       void* connectionUserData, const RuxTransportPacketInfo*)
    {
        Run* run = g_run;
        Link* link = run->LiveLink(c, connectionUserData);
        run->CheckInOrder(link, data, length);
        run->React(link, nullptr);
    }

    static void OnFailed(RuxStunEndpoint*, RuxStunEndpointRequestStatus status,
                         void* transactionUserData)
    {
        if (status != RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout &&
            status != RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError &&
            status != RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped &&
            status != RUX_STUN_ENDPOINT_REQUEST_STATUS_Destroyed)
            Violation("a transaction ended with a status of no failure");
        g_run->End(static_cast<Transaction*>(transactionUserData));
    }

    static void* OnNewConnection(RuxStunEndpoint* ep, RuxStunConnection* c)
    {
        Run* run = g_run;
        if (run->awaitingEndpointAccept_.empty())
            Violation("a connection accepted that nobody opened");
        Link* link = run->awaitingEndpointAccept_.front();
        run->awaitingEndpointAccept_.pop_front();
        if (run->live_.count(c))
            Violation("a new record at the address of a live one");
        if (link->refuse)
            return nullptr;
        link->record = c;
        link->recordLive = true;
        run->live_[c] = link;
        // The accepting side may choose the framing at once.
        const uint8_t choice = run->in_.U8();
        if (choice % 4 == 0)
            run->SwitchFramer(link, static_cast<Framing>(choice / 4 % kFramings));
        (void)ep;
        return link;
    }

    static void OnConnectComplete(RuxStunEndpoint*, RuxStunConnection* c, void* connectionUserData,
                                  bool connected)
    {
        Run* run = g_run;
        Link* link = run->LiveLink(c, connectionUserData);
        if (run->in_.U8() % 4 == 0)
            run->CloseRecord(link);
        else if (connected)
            run->awaitingPeerAccept_.push_back(link);  // the peer's accept is under way
    }

    static void OnClosed(RuxStunEndpoint*, RuxStunConnection* c, void* connectionUserData)
    {
        Run* run = g_run;
        Link* link = run->LiveLink(c, connectionUserData);
        if (run->in_.U8() % 3 == 0)
            run->CloseRecord(link);
    }

    // ---- Peer receiver ----

    static void* PeerNewConnection(RuxTransportReceiver*, RuxTransportSocket*,
                                   RuxTransportConnection* connection, RuxTransport*)
    {
        Run* run = g_run;
        if (run->awaitingPeerAccept_.empty())
            return nullptr;
        Link* link = run->awaitingPeerAccept_.front();
        run->awaitingPeerAccept_.pop_front();
        link->peerEnd = connection;
        return link;
    }
    static void PeerConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void* userData,
                                    RuxBool connected)
    {
        if (connected)  // the endpoint's accept is under way
            g_run->awaitingEndpointAccept_.push_back(static_cast<Link*>(userData));
    }
    static void PeerConnectionClosed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
    static void PeerProcessData(RuxTransportReceiver*, RuxTransportConnection*, void* userData,
                                const uint8_t* data, size_t length, RuxBool,
                                const RuxTransportPacketInfo*)
    {
        static_cast<Link*>(userData)->toPeer.append(reinterpret_cast<const char*>(data), length);
    }
    static void PeerProcessDatagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*,
                                    size_t, RuxTransport*, const RuxTransportAddress*,
                                    const RuxTransportPacketInfo*)
    {
    }
    static constexpr RuxTransportReceiverPlugIn kPeerReceiverTable = {
        PeerNewConnection, PeerConnectComplete, PeerConnectionClosed,
        PeerProcessData,   PeerProcessDatagram,
    };

private:
    bool SetUp()
    {
        RuxTransportAddress local;
        if (!transport_.MakeAddress(kEndpointAddress, &local))
            return false;
        endpointSocket_ = RuxTransportCreateSocket(transport_.get(), &local);
        RuxTransportAddressDestruct(&local);
        if (!transport_.MakeAddress(kPeerAddress, &local))
            return false;
        peerSocket_ = RuxTransportCreateSocket(transport_.get(), &local);
        RuxTransportAddressDestruct(&local);
        if (!endpointSocket_ || !peerSocket_ ||
            !RuxTransportSocketStart(peerSocket_, &peerReceiver_))
            return false;
        const std::string& password = kKeys[in_.U8() % 3];
        const uint8_t flags = in_.U8();
        // Now and then with every log line on, so that their texts are made too.
        if (flags & 2)
            log_.emplace("all");
        endpointLive_ = RuxStunEndpointConstruct(
                            &endpoint_, transport_.get(), endpointSocket_, flags & 1,
                            reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                            OnMessage, OnData, OnFailed, OnNewConnection, OnConnectComplete,
                            OnClosed, &timers_, this, Alloc()) != nullptr;
        return endpointLive_;
    }

    // The link of a record a callback names; aborts when the record is closed or unknown.
    Link* LiveLink(RuxStunConnection* c, void* connectionUserData)
    {
        auto found = live_.find(c);
        if (found == live_.end())
            Violation("a callback for a connection record that is closed or unknown");
        if (connectionUserData != found->second)
            Violation("a callback with another connection's user data");
        return found->second;
    }

    // A delivery must be a whole piece of what the peer wrote, after the previous one.
    void CheckInOrder(Link* link, const uint8_t* data, size_t length)
    {
        const size_t at =
            link->fromPeer.find(Bytes(reinterpret_cast<const char*>(data), length), link->cursor);
        if (at == Bytes::npos)
            Violation("a delivery that is not the next piece of what the peer wrote");
        link->cursor = at + length;
    }

    // What the endpoint wrote on a connection it never framed otherwise: whole STUN messages, one
    // after the other, each as long as its header says.
    static void CheckBareMessages(const Bytes& bytes)
    {
        size_t at = 0;
        while (at < bytes.size())
        {
            if (bytes.size() - at < 20 || (bytes[at] & 0xC0) != 0)
                Violation("the endpoint wrote something else than a STUN message");
            at += 20 + (size_t{static_cast<uint8_t>(bytes[at + 2])} << 8 |
                        static_cast<uint8_t>(bytes[at + 3]));
            if (at > bytes.size())
                Violation("the endpoint wrote a STUN message cut short");
        }
    }

    void End(Transaction* t)
    {
        bool known = false;
        for (auto& own : transactions_) known = known || own.get() == t;
        if (!known)
            Violation("a transaction ended that was never made");
        if (!t->sent)
            Violation("a transaction ended that was refused");
        if (++t->ended != 1)
            Violation("a transaction ended twice");
    }

    // What the user does from inside a message or data callback, as the input says.
    void React(Link* link, const RuxStunMessage* m)
    {
        switch (in_.U8() % 8)
        {
            case 0:
                CloseRecord(link);
                break;
            case 1:
                SwitchFramer(link, static_cast<Framing>(in_.U8() % kFramings));
                break;
            case 2:
                if (m && RuxStunMessageGetClass(m) == RUX_STUN_MESSAGE_CLASS_Request)
                {
                    Message response;
                    if (response.Make(RUX_STUN_METHOD_Binding,
                                      RUX_STUN_MESSAGE_CLASS_SuccessResponse))
                    {
                        response.SetId(IdOf(m));
                        RuxStunEndpointSendResponse(&endpoint_, response.get(), link->record,
                                                    false);
                    }
                }
                break;
            case 3:
                LocalRequest(link);
                break;
            case 4:
                StopOne();
                break;
            default:
                break;
        }
    }

    void CloseRecord(Link* link)
    {
        if (!link->recordLive)
            return;
        link->recordLive = false;
        live_.erase(link->record);
        RuxStunEndpointCloseConnection(&endpoint_, link->record);
    }

    // A new user framer of the kind (none for the own STUN framer); false when it cannot be made.
    bool MakeFramer(Framing kind, RuxStreamFramer** framer)
    {
        *framer = nullptr;
        if (kind == kStunFraming)
            return true;
        framers_.push_back(std::make_unique<UserFramer>(kind));
        if (!framers_.back()->live)
            return false;
        *framer = framers_.back()->get();
        return true;
    }

    void SwitchFramer(Link* link, Framing kind)
    {
        if (!link->recordLive)
            return;
        RuxStreamFramer* framer = nullptr;
        if (!MakeFramer(kind, &framer))
            return;
        if (RuxStunEndpointSetConnectionFramer(&endpoint_, link->record, framer))
        {
            link->framing = kind;
            link->stunOnly = link->stunOnly && kind == kStunFraming;
        }
    }

    // ---- Clock and network ----

    void Settle() { RuxFuzzSettle(&network_, &timers_, clock_); }
    void Advance(RuxTime delta) { RuxFuzzAdvance(&network_, &timers_, &clock_, delta); }

    // ---- Links ----

    Link* PickLink()
    {
        if (links_.empty())
            return nullptr;
        return links_[in_.U8() % links_.size()].get();
    }

    void PeerConnects()
    {
        if (links_.size() >= 6)
            return;
        auto link = std::make_unique<Link>();
        link->refuse = in_.U8() % 8 == 0;
        RuxTransportAddress remote;
        if (!transport_.MakeAddress(kEndpointAddress, &remote))
            return;
        int32_t state = 0;
        link->peerEnd =
            RuxTransportSocketCreateConnection(peerSocket_, &remote, link.get(), &state);
        RuxTransportAddressDestruct(&remote);
        if (!link->peerEnd)
            return;
        // A held connect is accepted once the network completes it.
        if (state != RUX_TRANSPORT_CONNECTION_CONNECTING)
            awaitingEndpointAccept_.push_back(link.get());
        links_.push_back(std::move(link));
        Settle();
    }

    void EndpointConnects()
    {
        if (links_.size() >= 6)
            return;
        auto link = std::make_unique<Link>();
        const Framing kind = static_cast<Framing>(in_.U8() % kFramings);
        RuxStreamFramer* framer = nullptr;
        if (!MakeFramer(kind, &framer))
            return;
        RuxTransportAddress remote;
        if (!transport_.MakeAddress(kPeerAddress, &remote))
            return;
        int32_t state = 0;
        RuxStunConnection* c =
            RuxStunEndpointOpenConnection(&endpoint_, &remote, framer, link.get(), &state);
        RuxTransportAddressDestruct(&remote);
        if (!c)
            return;
        if (live_.count(c))
            Violation("a new record at the address of a live one");
        link->record = c;
        link->recordLive = true;
        link->framing = kind;
        link->stunOnly = kind == kStunFraming;
        live_[c] = link.get();
        // A held connect is accepted once the network completes it.
        if (state != RUX_TRANSPORT_CONNECTION_CONNECTING)
            awaitingPeerAccept_.push_back(link.get());
        links_.push_back(std::move(link));
        Settle();
    }

    // Writes bytes as the peer, framed for the connection, in pieces cut where the input says.
    void PeerWrites(Link* link, Bytes payload, bool frame)
    {
        if (!link->peerEnd)
            return;
        Bytes bytes;
        const size_t n = payload.size();
        if (frame && (link->framing == kPacketComplete || link->framing == kPacketPartial))
        {
            bytes = Bytes("RX\0\0", 4);
            for (int i = 3; i >= 0; --i) bytes += static_cast<char>(n >> (8 * i));
        }
        else if (frame && (link->framing == kRtpComplete || link->framing == kRtpPartial))
        {
            bytes += static_cast<char>(n >> 8);
            bytes += static_cast<char>(n);
        }
        bytes += payload;
        const size_t pieces = 1 + in_.U8() % 4;
        size_t at = 0;
        for (size_t p = 0; p < pieces && at < bytes.size(); ++p)
        {
            const size_t left = bytes.size() - at;
            const size_t take = p + 1 == pieces ? left : 1 + in_.U16() % left;
            if (!RuxTransportConnectionSend(link->peerEnd, bytes.data() + at, take))
                return;
            link->fromPeer.append(bytes, at, take);
            at += take;
            if (in_.U8() & 1)
                Settle();
        }
        Settle();
    }

    // A transaction id: a fresh one (cookie kept or not), or one of a transaction made before.
    Bytes PickId()
    {
        const uint8_t how = in_.U8();
        if (how % 4 == 0 && !transactions_.empty())
            return transactions_[in_.U8() % transactions_.size()]->id;
        Bytes id = how % 4 == 1 ? Bytes(4, '\x5a') : Bytes("\x21\x12\xa4\x42", 4);
        for (int i = 0; i < 12; ++i) id += static_cast<char>(in_.U8() % 4);
        return id;
    }

    // A message of the table as the peer sends it.
    Bytes PeerMessage()
    {
        const uint8_t kind = in_.U8() % 8;
        const uint8_t fields = in_.U8();
        static const uint16_t kClasses[] = {
            RUX_STUN_MESSAGE_CLASS_Request,         RUX_STUN_MESSAGE_CLASS_Request,
            RUX_STUN_MESSAGE_CLASS_Indication,      RUX_STUN_MESSAGE_CLASS_SuccessResponse,
            RUX_STUN_MESSAGE_CLASS_SuccessResponse, RUX_STUN_MESSAGE_CLASS_ErrorResponse,
            RUX_STUN_MESSAGE_CLASS_Request,         RUX_STUN_MESSAGE_CLASS_Indication,
        };
        const uint16_t method = kind == 6 ? 0x003 : RUX_STUN_METHOD_Binding;
        Message m;
        if (!m.Make(method, kClasses[kind]))
            return {};
        // Answers usually carry the id of one of the endpoint's requests.
        Bytes id = PickId();
        if (kClasses[kind] & 0x100 && !transactions_.empty() && (fields & 0x80))
            id = transactions_[in_.U8() % transactions_.size()]->id;
        m.SetId(id);
        RuxStunAttribute a;
        if (fields & 1)
        {
            const std::string user = in_.Word();
            m.Add(RuxStunAttributeConstructUsername(
                &a, reinterpret_cast<const uint8_t*>(user.data()), user.size(), Alloc()));
        }
        if (fields & 2)
            m.Add(RuxStunAttributeConstructPriority(&a, in_.U32(), Alloc()));
        if (fields & 4)
        {
            const uint8_t value[4] = {1, 2, 3, 4};
            // Comprehension-required (unknown to the endpoint) or optional.
            m.Add(RuxStunAttributeConstructRaw_(&a, (fields & 8) ? 0x0030 : 0x8050, value,
                                                in_.U8() % 5, Alloc()));
        }
        if (kClasses[kind] == RUX_STUN_MESSAGE_CLASS_ErrorResponse)
            m.Add(
                RuxStunAttributeConstructErrorCode(&a, 400 + in_.U8() % 200, nullptr, 0, Alloc()));
        const std::string& key = kKeys[(fields >> 4) % 3];
        const auto fingerprint = static_cast<RuxFuzzFingerprint>((fields >> 6) % 3);
        if (!key.empty())
            m.Integrity(key, fingerprint != RuxFuzzFingerprint::kNone);
        Bytes bytes = m.Encode(fingerprint);
        const uint8_t harm = in_.U8();
        if ((harm & 3) == 1 && bytes.size() >= 4)  // a wrong length
        {
            const uint16_t length = in_.U16() % 128;
            bytes[2] = static_cast<char>(length >> 8);
            bytes[3] = static_cast<char>(length);
        }
        else if ((harm & 3) == 2 && !bytes.empty())  // a byte flipped
        {
            bytes[in_.U16() % bytes.size()] ^= static_cast<char>(1 + in_.U8() % 255);
        }
        return bytes;
    }

    Bytes RawBytes()
    {
        size_t taken = 0;
        const uint8_t* at = in_.Take(in_.U8() % 48, &taken);
        Bytes bytes(reinterpret_cast<const char*>(at), taken);
        if (in_.U8() & 1)
            bytes.insert(0, "\x80\x60", 2);  // looks like RTP
        return bytes;
    }

    void LocalRequest(Link* link)
    {
        if (!link->recordLive || transactions_.size() >= 32)
            return;
        Message m;
        if (!m.Make(RUX_STUN_METHOD_Binding, RUX_STUN_MESSAGE_CLASS_Request))
            return;
        m.SetId(PickId());
        const uint8_t how = in_.U8();
        if (how & 1)
        {
            RuxStunAttribute a;
            m.Add(RuxStunAttributeConstructPriority(&a, 7, Alloc()));
        }
        if (how & 2)
            RuxStunMessageAddMessageIntegrity(
                m.get(), reinterpret_cast<const uint8_t*>("request-key"), 11, false, Alloc());
        auto t = std::make_unique<Transaction>();
        t->id = IdOf(m.get());
        t->link = link;
        Transaction* raw = t.get();
        transactions_.push_back(std::move(t));
        const std::string& key = kKeys[(how >> 2) % 2];
        RuxStunEndpointRequestStatus status;
        raw->sent = RuxStunEndpointSendRequest(&endpoint_, m.get(), link->record,
                                               reinterpret_cast<const uint8_t*>(key.data()),
                                               key.size(), raw, &status);
        if (!raw->sent && status != RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent &&
            status != RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError)
            Violation("a refused request with a status of no refusal");
    }

    void LocalAnswer(Link* link)
    {
        if (!link->recordLive)
            return;
        const uint8_t how = in_.U8();
        static const uint16_t kClasses[] = {
            RUX_STUN_MESSAGE_CLASS_SuccessResponse, RUX_STUN_MESSAGE_CLASS_ErrorResponse,
            RUX_STUN_MESSAGE_CLASS_Indication,
            RUX_STUN_MESSAGE_CLASS_Request,  // refused by both calls
        };
        Message m;
        if (!m.Make(RUX_STUN_METHOD_Binding, kClasses[how % 4]))
            return;
        m.SetId(PickId());
        if (how & 4)
            RuxStunMessageAddMessageIntegrity(m.get(), reinterpret_cast<const uint8_t*>("k"), 1,
                                              false, Alloc());
        if (how & 8)
            RuxStunEndpointSendIndication(&endpoint_, m.get(), link->record);
        else
            RuxStunEndpointSendResponse(&endpoint_, m.get(), link->record, false);
        Settle();
    }

    void LocalData(Link* link)
    {
        if (!link->recordLive)
            return;
        const Bytes bytes = RawBytes();
        RuxStunEndpointSendData(&endpoint_, bytes.data(), bytes.size(), link->record);
        Settle();
    }

    void StopOne()
    {
        if (transactions_.empty())
            return;
        Transaction* t = transactions_[in_.U8() % transactions_.size()].get();
        RuxDataBuffer id;
        if (!RuxDataBufferConstruct(&id, t->id.size(), Alloc()))
            return;
        std::memcpy(RuxDataBufferGetData(&id), t->id.data(), t->id.size());
        RuxDataBufferSetLength(&id, t->id.size());
        if (in_.U8() & 1)
            RuxStunEndpointRetransmitRequest(&endpoint_, &id);
        else
            RuxStunEndpointStopRequest(&endpoint_, &id);
        RuxDataBufferDestruct(&id);
    }

    void Step()
    {
        static const uint32_t kMilliseconds[] = {1, 50, 100, 500, 1000, 3000, 7000, 7900, 9000};
        const uint8_t op = in_.U8();
        Link* link = PickLink();
        switch (op % 16)
        {
            case 0:
                PeerConnects();
                break;
            case 1:
                EndpointConnects();
                break;
            case 2:
            case 3:
            case 4:
            case 5:
                if (link)
                    PeerWrites(link, PeerMessage(), true);
                break;
            case 6:
                if (link)
                    PeerWrites(link, RawBytes(), in_.U8() & 1);
                break;
            case 7:
                if (link && link->peerEnd)
                {
                    RuxTransportSocketDestroyConnection(peerSocket_, link->peerEnd);
                    link->peerEnd = nullptr;
                    Settle();
                }
                break;
            case 8:
            case 9:
                if (link)
                    LocalRequest(link);
                Settle();
                break;
            case 10:
                if (link)
                    LocalAnswer(link);
                break;
            case 11:
                if (link)
                    SwitchFramer(link, static_cast<Framing>(in_.U8() % kFramings));
                Settle();
                break;
            case 12:
                if (link)
                    CloseRecord(link);
                Settle();
                break;
            case 13:
                Advance(
                    RuxTimeFromMilliseconds(kMilliseconds[in_.U8() % std::size(kMilliseconds)]));
                break;
            case 14:
                switch (in_.U8() % 4)
                {
                    case 0:
                        StopOne();
                        break;
                    case 1:
                        RuxStunEndpointStopAllRequests(&endpoint_);
                        break;
                    case 2:
                        network_.SetHoldConnects(in_.U8() & 1);
                        break;
                    default:
                        network_.CompleteHeldConnects(in_.U8() & 1);
                        break;
                }
                Settle();
                break;
            default:
                if (link)
                    LocalData(link);
                break;
        }
    }

    RuxFuzzInput& in_;
    std::optional<LogCapture> log_;
    RuxTestClock clock_;
    RuxMemoryNetwork network_{3};
    RuxMemoryTransport transport_{&network_, "TCP", true};
    RuxTimerManager timers_;
    bool timersLive_ = false;
    RuxTransportReceiver peerReceiver_;
    RuxTransportSocket* endpointSocket_ = nullptr;
    RuxTransportSocket* peerSocket_ = nullptr;
    RuxStunEndpoint endpoint_;
    bool endpointLive_ = false;
    std::vector<std::unique_ptr<Link>> links_;
    std::map<RuxStunConnection*, Link*> live_;
    std::deque<Link*> awaitingEndpointAccept_;
    std::deque<Link*> awaitingPeerAccept_;
    std::vector<std::unique_ptr<Transaction>> transactions_;
    std::vector<std::unique_ptr<UserFramer>> framers_;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!RuxStunInitialize())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RuxFuzzInput in(data, size);
    Run run(in);
    run.Go();
    return 0;
}
