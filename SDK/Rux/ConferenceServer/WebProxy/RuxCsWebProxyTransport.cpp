#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "RuxCsUtils.h"
#include "RuxCsWebProxy.h"
#include "RuxCsWebProxyInternal.h"
#include "RuxInitTable.h"
#include "RuxMutex.h"
#include "RuxOs.h"
#include "RuxTransport.h"
#include "RuxTransportAddress.h"
#include "RuxUtils.h"

// ---- Records ----

struct RuxCsWebProxyAddressData
{
    RuxTransportAddress proxy;  // copy of the transport's proxy address
    RuxTransportAddress inner;  // the destination as an address of the lower transport
    std::string destination;    // the text of the CONNECT request
};

struct RuxCsWebProxyTransportSocket;

struct RuxCsWebProxySocketReceiver
{
    RuxTransportReceiver base;  // first: handed to the lower socket
    RuxCsWebProxyTransportSocket* socket;
};

struct RuxCsWebProxyTransportSocket
{
    RuxTransportSocket base;  // first
    RuxTransportSocket* lower;
    RuxCsWebProxySocketReceiver receiver;
    RuxCsWebProxyTransport* transport;
    std::atomic<RuxTransportReceiver*> user;
};

namespace
{
enum : int32_t
{
    kToProxy = 0,  // lower connection to the proxy in progress
    kConnectSent = 1,
    kOpen = 2,
    kClosed = 3,
};

// 407 answers one connection takes before it gives up. The longest exchange that can succeed has
// two (the first scheme offered, then NTLM's challenge); a proxy that keeps asking, with NTLM
// challenges or by offering schemes in turn, would otherwise hold the connection for ever.
constexpr uint32_t kMostAuthenticationRequests = 3;
}  // namespace

struct RuxCsWebProxyTransportConnection
{
    RuxTransportConnection base;  // first
    RuxCsWebProxyTransport* transport;
    RuxCsWebProxyTransportSocket* socket;
    std::string destination;  // outgoing connections only
    bool outgoing;
    void* userData;
    int32_t state;
    uint32_t scheme;
    uint32_t authenticationRequests;  // 407 answers so far, over every proxy connection
    RuxTransportConnection* lower;
    bool lowerOpenedAtOnce;
    RuxCsWebProxyReplyCollector collector;
    std::deque<std::string> pending;  // sends before the tunnel opened, oldest first
    RuxMutex mutex;                   // recursive
    bool destroyedOnce;
    std::atomic<bool>* callbackDestroyed;  // the flag of the callback in progress
};

void RuxCsWebProxyTransportConnectionDestroy(RuxCsWebProxyTransportConnection* c);

namespace
{
int32_t g_initCount = 0;
RuxLogCategory g_category = -1;

bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("RuxCsWebProxy", "Web Proxy Client");
    return g_category != -1;
}

const RuxInitTable kWebProxyTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
    {RuxCsTlsInitialize, RuxCsTlsUninitialize},
    {RegisterCategory, nullptr},
    {RuxCsWebProxyNtlmCryptoInitialize, RuxCsWebProxyNtlmCryptoUninitialize},
};

RuxLogCategory Category()
{
    return g_category;
}

void* P(const void* p)
{
    return const_cast<void*>(p);
}

RuxCsWebProxyTransport* TransportOf(RuxTransport* t)
{
    return reinterpret_cast<RuxCsWebProxyTransport*>(t);
}
RuxCsWebProxyTransportSocket* SocketOf(RuxTransportSocket* s)
{
    return reinterpret_cast<RuxCsWebProxyTransportSocket*>(s);
}
RuxCsWebProxyTransportConnection* ConnOf(RuxTransportConnection* c)
{
    return reinterpret_cast<RuxCsWebProxyTransportConnection*>(c);
}
RuxCsWebProxyTransportSocket* SocketOfReceiver(RuxTransportReceiver* r)
{
    return reinterpret_cast<RuxCsWebProxySocketReceiver*>(r)->socket;
}

RuxCsWebProxyAddressData* DataOf(const RuxCsWebProxyTransport* t,
                                 const RuxTransportAddress* address)
{
    if (address == nullptr || RuxTransportAddressGetTransport(address) != &t->base)
        return nullptr;
    return static_cast<RuxCsWebProxyAddressData*>(RuxTransportAddressGetPlugInData(address));
}

std::string PrintedText(const RuxTransportAddress* address)
{
    char text[256];
    const size_t n = RuxTransportAddressToString(address, text, sizeof text);
    if (n < sizeof text)
        return text;
    std::string longer(n + 1, '\0');
    RuxTransportAddressToString(address, longer.data(), longer.size());
    longer.resize(n);
    return longer;
}

// ---- Addresses ----

void FreeData(RuxCsWebProxyAddressData* data)
{
    RuxTransportAddressDestruct(&data->proxy);
    RuxTransportAddressDestruct(&data->inner);
    delete data;
}

// TLS to the proxy: settings of the lower address, which the TLS socket takes them from.
bool ConfigureTls(RuxCsWebProxyTransport* t, RuxTransportAddress* inner)
{
    if (!t->useTls)
        return true;
    RuxString caList;
    RuxStringConstructCStr(&caList, t->caList.c_str(), RuxAllocatorGetDefault());
    bool ok = RuxCsTlsTransportAddressSetTlsInfo(inner, nullptr, nullptr, nullptr,
                                                 t->caListGiven ? &caList : nullptr, false, true);
    RuxCsTlsTransportAddressSetVerifyHostName(inner);
    if (ok && !t->caListGiven)
    {
        RuxString ciphers;
        RuxStringConstructCStr(&ciphers, t->cipherList.c_str(), RuxAllocatorGetDefault());
        ok = RuxCsTlsTransportAddressSetTlsCipherList(inner, &ciphers);
        RuxStringDestruct(&ciphers);
    }
    RuxStringDestruct(&caList);
    if (!ok)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                "TlsTransportAddressSetTlsCipherList failed.");
    return ok;
}

// Builds and attaches address data; inner null means a default lower address, text null its
// printed form.
RuxTransportAddress* AddressCreate(RuxCsWebProxyTransport* t, RuxTransportAddress* address,
                                   const RuxTransportAddress* inner, const char* text,
                                   size_t length)
{
    auto* data = new (std::nothrow) RuxCsWebProxyAddressData;
    if (data == nullptr)
        return nullptr;
    if (RuxTransportAddressConstructCopy(&data->proxy, &t->proxyAddress) == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyTransportAddressCreate: TransportAddressConstructCopy failed.");
        delete data;
        return nullptr;
    }
    const bool innerMade =
        inner ? RuxTransportAddressConstructCopy(&data->inner, inner) != nullptr
              : RuxTransportAddressConstructDefault(&data->inner, t->lower) != nullptr;
    if (!innerMade)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyTransportAddressCreate: TransportAddressConstruct failed.");
        RuxTransportAddressDestruct(&data->proxy);
        delete data;
        return nullptr;
    }
    if (!ConfigureTls(t, &data->inner))
    {
        FreeData(data);
        return nullptr;
    }
    data->destination = text ? std::string(text, length) : PrintedText(&data->inner);
    const RuxSocketAddress* socketAddress = RuxTransportAddressGetAddress(&data->inner);
    if (socketAddress != nullptr)
        RuxTransportAddressSetAddress(address, socketAddress);
    if (!RuxTransportAddressSetPlugInData(address, data))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyTransportAddressCreate: TransportAddressSetPlugInData failed.");
        FreeData(data);
        return nullptr;
    }
    return address;
}

RuxTransportAddress* InitAddress(RuxTransport* transport, RuxTransportAddress* address)
{
    return AddressCreate(TransportOf(transport), address, nullptr, nullptr, 0);
}

RuxTransportAddress* AddressFromSocketAddress(RuxTransport* transport, RuxTransportAddress* address,
                                              const RuxSocketAddress* socketAddress)
{
    RuxCsWebProxyTransport* t = TransportOf(transport);
    RuxTransportAddress inner;
    if (RuxTransportAddressConstructFromSocketAddress(&inner, t->lower, socketAddress) == nullptr)
        return nullptr;
    RuxTransportAddress* made = AddressCreate(t, address, &inner, nullptr, 0);
    RuxTransportAddressDestruct(&inner);
    return made;
}

RuxTransportAddress* AddressFromString(RuxTransport* transport, RuxTransportAddress* address,
                                       const char* text, size_t length)
{
    RuxCsWebProxyTransport* t = TransportOf(transport);
    RuxTransportAddress inner;
    // A destination the lower transport cannot parse (a host name) still goes to the proxy.
    const bool parsed =
        RuxTransportAddressConstructFromString(&inner, t->lower, text, length) != nullptr;
    RuxTransportAddress* made = AddressCreate(t, address, parsed ? &inner : nullptr, text, length);
    if (parsed)
        RuxTransportAddressDestruct(&inner);
    return made;
}

bool CopyPlugInData(RuxTransport*, RuxTransportAddress* destination, const RuxTransportAddress*,
                    void* sourceData)
{
    const auto* source = static_cast<const RuxCsWebProxyAddressData*>(sourceData);
    auto* data = new (std::nothrow) RuxCsWebProxyAddressData;
    if (data == nullptr)
        return false;
    if (RuxTransportAddressConstructCopy(&data->proxy, &source->proxy) == nullptr)
    {
        delete data;
        return false;
    }
    if (RuxTransportAddressConstructCopy(&data->inner, &source->inner) == nullptr)
    {
        RuxTransportAddressDestruct(&data->proxy);
        delete data;
        return false;
    }
    data->destination = source->destination;
    if (!RuxTransportAddressSetPlugInData(destination, data))
    {
        FreeData(data);
        return false;
    }
    return true;
}

void FreePlugInData(RuxTransport*, RuxTransportAddress*, void* data)
{
    if (data != nullptr)
        FreeData(static_cast<RuxCsWebProxyAddressData*>(data));
}

size_t AddressToString(RuxTransport*, const RuxTransportAddress* address, char* buffer, size_t size)
{
    const auto* data =
        static_cast<RuxCsWebProxyAddressData*>(RuxTransportAddressGetPlugInData(address));
    return static_cast<size_t>(snprintf(buffer, size, "%s", data ? data->destination.c_str() : ""));
}

// A lower address wrapped into an address of this transport, in the caller's storage.
bool Wrap(RuxCsWebProxyTransport* t, const RuxTransportAddress* lower, RuxTransportAddress* storage)
{
    RuxTransportAddressConstructBase(storage, &t->base);
    if (AddressCreate(t, storage, lower, nullptr, 0) == nullptr)
    {
        RuxTransportAddressDestruct(storage);
        return false;
    }
    return true;
}

// ---- Connections ----

RuxTransportReceiver* UserOf(RuxCsWebProxyTransportConnection* c)
{
    return c->socket->user.load();
}

void ConnectComplete(RuxCsWebProxyTransportConnection* c, bool connected)
{
    if (RuxTransportReceiver* user = UserOf(c))
        RuxTransportReceiverConnectComplete(user, &c->base, c->userData, connected);
}

bool SendConnectRequest(RuxCsWebProxyTransportConnection* c, const std::vector<uint8_t>* challenge);

// Fails the connection before the tunnel opened: state 3, mutex released, connect-complete(false).
void Fail(RuxCsWebProxyTransportConnection* c, RuxMutexGuard* guard)
{
    c->state = kClosed;
    guard->Unlock();
    ConnectComplete(c, false);
}

// Asks the lower socket for a connection to the proxy; the CONNECT goes out at once when it opened
// at once. Called with the mutex held.
bool ConnectToProxy(RuxCsWebProxyTransportConnection* c)
{
    c->state = kToProxy;
    RuxCsWebProxyReplyCollectorReset(&c->collector);
    c->collector.saved.clear();
    c->lowerOpenedAtOnce = false;
    int32_t lowerState = RUX_TRANSPORT_CONNECTION_CLOSED;
    c->lower = RuxTransportSocketCreateConnection(c->socket->lower, &c->transport->proxyAddress, c,
                                                  &lowerState);
    if (c->lower == nullptr || lowerState == RUX_TRANSPORT_CONNECTION_CLOSED)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        if (c->lower != nullptr)
        {
            RuxTransportSocketDestroyConnection(c->socket->lower, c->lower);
            c->lower = nullptr;
        }
        return false;
    }
    if (lowerState == RUX_TRANSPORT_CONNECTION_CONNECTING)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy connection %p to proxy server in progress",
                P(c));
        return true;
    }
    c->lowerOpenedAtOnce = true;
    c->state = kConnectSent;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Web Proxy connection %p to proxy server completed immediately, sending connect "
            "request",
            P(c));
    if (!SendConnectRequest(c, nullptr))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyTransportConnectionConnect: SendConnectRequest failed.");
        c->state = kClosed;
        return false;
    }
    return true;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Bytes(const RuxString* text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(RuxStringData(text));
    return std::vector<uint8_t>(p, p + RuxStringLength(text));
}

// The credentials of the connection's scheme; false when none can be made.
bool Credentials(RuxCsWebProxyTransportConnection* c, const std::vector<uint8_t>* challenge,
                 std::vector<uint8_t>* out, const char** word)
{
    RuxCsWebProxyTransport* t = c->transport;
    switch (c->scheme)
    {
        case kRuxCsWebProxySchemeBasic:
            *word = "Basic";
            if (!t->hasAuthInfo)
            {
                RUX_LOG(RUX_LOG_ERROR, Category(),
                        "WebProxyTransportSendConnectRequest: Authorization info required for "
                        "basic authorization, ignoring.");
                return false;
            }
            *out = Bytes(t->authInfo);
            return true;
        case kRuxCsWebProxySchemeNtlm:
        {
            *word = "NTLM";
            RuxAllocator* allocator = RuxAllocatorGetDefault();
            RuxString message;
            if (challenge == nullptr)
            {
                if (!RuxCsWebProxyNtlmConstructNegotiate(&message, allocator))
                {
                    RUX_LOG(RUX_LOG_ERROR, Category(),
                            "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.",
                            "Negotiate");
                    return false;
                }
            }
            else
            {
                if (!t->hasAuthInfo)
                {
                    RUX_LOG(RUX_LOG_ERROR, Category(),
                            "WebProxyTransportSendConnectRequest: Authorization info required for "
                            "NTML authorization, ignoring.");
                    return false;
                }
                RuxString challengeText, user, password, domain;
                RuxStringConstructCStrLen(&challengeText,
                                          reinterpret_cast<const char*>(challenge->data()),
                                          challenge->size(), allocator);
                RuxStringConstructCStrLen(&user, t->authUser.data(), t->authUser.size(), allocator);
                RuxStringConstructCStrLen(&password, t->authPassword.data(), t->authPassword.size(),
                                          allocator);
                RuxStringConstructCStrLen(&domain, t->authDomain.data(), t->authDomain.size(),
                                          allocator);
                const bool built = RuxCsWebProxyNtlmConstructAuthenticate(
                    &message, &challengeText, &user, &password, &domain, allocator);
                if (RuxStringLength(&password) > 0)
                    std::memset(const_cast<char*>(RuxStringData(&password)), 0,
                                RuxStringLength(&password));
                RuxStringDestruct(&challengeText);
                RuxStringDestruct(&user);
                RuxStringDestruct(&password);
                RuxStringDestruct(&domain);
                if (!built)
                {
                    RUX_LOG(RUX_LOG_ERROR, Category(),
                            "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.",
                            "Authenticate");
                    return false;
                }
            }
            *out = Bytes(&message);
            RuxStringDestruct(&message);
            return true;
        }
        case kRuxCsWebProxySchemeNegotiate:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstruct failed.");
            return false;
        default:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "WebProxyTransportSendConnectRequest: Invalid authorization type, ignoring.");
            return false;
    }
}

bool SendConnectRequest(RuxCsWebProxyTransportConnection* c, const std::vector<uint8_t>* challenge)
{
    std::vector<uint8_t> credentials;
    const char* word = nullptr;
    const bool withCredentials = c->scheme != kRuxCsWebProxySchemeNone;
    if (withCredentials && !Credentials(c, challenge, &credentials, &word))
        return false;
    std::string request, logText;
    const bool built = RuxCsWebProxyBuildConnectRequest(
        c->destination, word, withCredentials ? &credentials : nullptr, &request, &logText);
    std::fill(credentials.begin(), credentials.end(), 0);
    if (!built)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "Sending connect request to proxy server: %s",
            logText.c_str());
    const bool sent = RuxTransportConnectionSend(c->lower, request.data(), request.size());
    std::fill(request.begin(), request.end(), '\0');
    if (!sent)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyTransportSendConnectRequest: ConnectionSend failed.");
        return false;
    }
    return true;
}

bool EnterCallback(RuxCsWebProxyTransportConnection* c, std::atomic<bool>* destroyed)
{
    if (c->callbackDestroyed != nullptr)
        return false;
    destroyed->store(false);
    c->callbackDestroyed = destroyed;
    return true;
}

// The tunnel is open: queued data first, then the user hears of it, then the bytes that came
// with the reply. Entered with the mutex held, leaves it released.
void Open(RuxCsWebProxyTransportConnection* c, RuxMutexGuard* guard, const uint8_t* rest,
          size_t restLength, const RuxTransportPacketInfo* packetInfo)
{
    c->state = kOpen;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Web Proxy connection %p (base %p) complete through proxy server", P(c), P(&c->base));
    c->transport->rememberedScheme.store(c->scheme);
    while (!c->pending.empty())
    {
        const std::string& head = c->pending.front();
        if (!RuxTransportConnectionSend(c->lower, head.data(), head.size()))
            RUX_LOG(
                RUX_LOG_WARNING, Category(),
                "WebProxyReceiverProcessData: Could not send buffered data, data will be lost.");
        c->pending.pop_front();
    }
    std::atomic<bool> destroyed{false};
    const bool entered = restLength > 0 && EnterCallback(c, &destroyed);
    void* userData = c->userData;
    guard->Unlock();
    ConnectComplete(c, true);
    if (!entered || destroyed.load())
        return;
    guard->Lock();
    c->callbackDestroyed = nullptr;
    const bool open = c->state == kOpen;
    guard->Unlock();
    RuxTransportReceiver* user = UserOf(c);
    if (open && user != nullptr)
        RuxTransportReceiverProcessData(user, &c->base, userData, rest, restLength, false,
                                        packetInfo);
}

// A new scheme: a new connection to the proxy, the old one destroyed after the mutex is released.
void Retry(RuxCsWebProxyTransportConnection* c, RuxMutexGuard* guard, uint32_t scheme)
{
    c->scheme = scheme;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Web Proxy connection %p (base %p) trying authentication scheme %d", P(c), P(&c->base),
            static_cast<int>(scheme));
    RuxTransportConnection* old = c->lower;
    c->lower = nullptr;
    const bool connected = ConnectToProxy(c);
    if (!connected)
        c->state = kClosed;
    guard->Unlock();
    RuxTransportSocketDestroyConnection(c->socket->lower, old);
    if (!connected)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyReceiverProcessData: WebProxyTransportConnectionConnect retry attempt "
                "failed, aborting.");
        ConnectComplete(c, false);
    }
}

// The bytes of the proxy's reply (state 1). Entered with the mutex held, leaves it released.
void HandleReply(RuxCsWebProxyTransportConnection* c, RuxMutexGuard* guard, const uint8_t* data,
                 size_t length, const RuxTransportPacketInfo* packetInfo)
{
    size_t pos = 0;
    while (pos < length)
    {
        bool complete = false;
        size_t consumed = 0;
        std::string reply;
        if (!RuxCsWebProxyTransportRecvConnectResponse(&c->collector, data + pos, length - pos,
                                                       &complete, &consumed, &reply))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ProxyReceiverProcessData: RecvConnectResponse failed.");
            return Fail(c, guard);
        }
        if (!complete)
            break;
        pos += consumed;
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Web Proxy connection %p (base %p) received proxy response", P(c), P(&c->base));
        RuxCsWebProxySchemesAllowed allowed;
        allowed.basic = c->transport->basicAllowed;
        allowed.ntlm = c->transport->ntlmAllowed;
        allowed.negotiate = c->transport->negotiateAllowed;
        RuxCsWebProxyParsedReply parsed;
        if (!RuxCsWebProxyTransportParseConnectResponse(reply, allowed, &parsed))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ProxyReceiverProcessData: ParseConnectResponse failed.");
            return Fail(c, guard);
        }
        if (parsed.open)
            return Open(c, guard, data + pos, length - pos, packetInfo);
        ++c->authenticationRequests;  // only a 407 parses without opening
        if (parsed.scheme == kRuxCsWebProxySchemeUnset || parsed.scheme == kRuxCsWebProxySchemeNone)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ProxyReceiverProcessData: ParseConnectResponse set unexpected authorization "
                    "scheme, aborting.");
            return Fail(c, guard);
        }
        const bool sameScheme = parsed.scheme == c->scheme;
        if (sameScheme && (parsed.scheme == kRuxCsWebProxySchemeBasic || parsed.challenge.empty()))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ProxyReceiverProcessData: Authentication attempted caused unexpected "
                    "authentication request for same scheme, aborting.");
            return Fail(c, guard);
        }
        // This 407 would be answered with yet another request.
        if (c->authenticationRequests >= kMostAuthenticationRequests)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ProxyReceiverProcessData: Too many authentication requests on one "
                    "connection, aborting.");
            return Fail(c, guard);
        }
        if (!sameScheme)
            return Retry(c, guard, parsed.scheme);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Web Proxy connection %p (base %p) responding to NTLM or Negotiate challenge "
                "response",
                P(c), P(&c->base));
        RuxCsWebProxyReplyCollectorReset(&c->collector);
        // The 407's body may still be on its way: it is not the start of the next reply.
        c->collector.skip = parsed.contentLength;
        if (!SendConnectRequest(c, &parsed.challenge))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ProxyReceiverProcessData: WebProxyTransportSendConnectRequest failed sending "
                    "NTLM or Negotiate challenge response, aborting.");
            return Fail(c, guard);
        }
    }
    guard->Unlock();
}

RuxCsWebProxyTransportConnection* ConnectionCreate(RuxCsWebProxyTransportSocket* s,
                                                   RuxTransportConnection* lower, void* userData)
{
    auto* c = new (std::nothrow) RuxCsWebProxyTransportConnection{};
    if (c == nullptr)
        return nullptr;
    if (RuxMutexConstruct(&c->mutex) == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyTransportConnectionCreate: MutexConstruct failed.");
        delete c;
        return nullptr;
    }
    RuxTransportConnectionConstructBase(&c->base, &s->transport->connectionPlugIn);
    c->transport = s->transport;
    c->socket = s;
    c->lower = lower;
    c->outgoing = lower == nullptr;
    c->userData = userData;
    c->state = lower ? kOpen : kToProxy;
    const uint32_t remembered = s->transport->rememberedScheme.load();
    c->scheme = remembered == kRuxCsWebProxySchemeUnset ? kRuxCsWebProxySchemeNone : remembered;
    c->authenticationRequests = 0;
    RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy connection %p (base %p) created", P(c),
            P(&c->base));
    return c;
}

// ---- Receiver callbacks from the lower socket ----

void* ReceiverNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket*,
                            RuxTransportConnection* lower, RuxTransport*)
{
    RuxCsWebProxyTransportSocket* s = SocketOfReceiver(receiver);
    RuxCsWebProxyTransportConnection* c = ConnectionCreate(s, lower, nullptr);
    if (c == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyReceiverNewConnection: WebProxyTransportConnectionCreate failed.");
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Web Proxy new incoming connection %p (base %p) created from socket %p", P(c),
            P(&c->base), P(s));
    RuxTransportReceiver* user = s->user.load();
    void* answer =
        user ? RuxTransportReceiverNewConnection(user, &s->base, &c->base, &s->transport->base)
             : nullptr;
    if (answer == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        {
            RuxMutexGuard guard(&c->mutex);
            c->lower = nullptr;  // the lower socket disposes of it when we answer null
        }
        RuxCsWebProxyTransportConnectionDestroy(c);
        return nullptr;
    }
    RuxMutexGuard guard(&c->mutex);
    c->userData = answer;
    return c;
}

void ReceiverConnectComplete(RuxTransportReceiver*, RuxTransportConnection* lower, void* userData,
                             RuxBool connected)
{
    auto* c = static_cast<RuxCsWebProxyTransportConnection*>(userData);
    RuxMutexGuard guard(&c->mutex);
    if (lower != c->lower)
        return;  // a proxy connection given up for another scheme
    if (c->lowerOpenedAtOnce && connected)
    {
        // The lower transport reports an at-once connect again; the CONNECT already went out.
        c->lowerOpenedAtOnce = false;
        return;
    }
    if (c->state != kToProxy)
    {
        c->state = kClosed;
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy connection %p (base %p) complete (success = %d)",
            P(c), P(&c->base), connected ? 1 : 0);
    if (connected)
    {
        c->state = kConnectSent;
        if (SendConnectRequest(c, nullptr))
            return;
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyReceiverConnectComplete: SendConnectRequest failed.");
    }
    Fail(c, &guard);
}

void ReceiverConnectionClosed(RuxTransportReceiver*, RuxTransportConnection* lower, void* userData)
{
    auto* c = static_cast<RuxCsWebProxyTransportConnection*>(userData);
    int32_t old;
    void* user;
    {
        RuxMutexGuard guard(&c->mutex);
        if (lower != c->lower)
            return;
        RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy connection %p (base %p) closed", P(c),
                P(&c->base));
        old = c->state;
        c->state = kClosed;
        user = c->userData;
    }
    switch (old)
    {
        case kToProxy:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ProxyReceiverConnectionClosed: Received close on connection which has not "
                    "yet completed.");
            ConnectComplete(c, false);
            break;
        case kConnectSent:
            ConnectComplete(c, false);
            break;
        case kOpen:
            if (RuxTransportReceiver* receiver = UserOf(c))
                RuxTransportReceiverConnectionClosed(receiver, &c->base, user);
            break;
        default:
            break;
    }
}

void ReceiverProcessData(RuxTransportReceiver*, RuxTransportConnection* lower, void* userData,
                         const uint8_t* data, size_t length, RuxBool complete,
                         const RuxTransportPacketInfo* packetInfo)
{
    auto* c = static_cast<RuxCsWebProxyTransportConnection*>(userData);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Web Proxy connection %p (base %p) received data", P(c),
            P(&c->base));
    RuxMutexGuard guard(&c->mutex);
    if (lower != c->lower)
        return;
    switch (c->state)
    {
        case kOpen:
        {
            void* user = c->userData;
            guard.Unlock();
            if (RuxTransportReceiver* receiver = UserOf(c))
                RuxTransportReceiverProcessData(receiver, &c->base, user, data, length, complete,
                                                packetInfo);
            return;
        }
        case kConnectSent:
            HandleReply(c, &guard, data, length, packetInfo);
            return;
        default:
            return;
    }
}

void ReceiverProcessDatagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                             RuxTransport*, const RuxTransportAddress*,
                             const RuxTransportPacketInfo*)
{
}

// ---- Connection operations ----

int32_t ConnectionGetState(RuxTransportConnection* connection)
{
    RuxCsWebProxyTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    switch (c->state)
    {
        case kOpen:
            return c->lower ? RuxTransportConnectionGetState(c->lower)
                            : RUX_TRANSPORT_CONNECTION_CLOSED;
        case kClosed:
            return RUX_TRANSPORT_CONNECTION_CLOSED;
        default:
            return RUX_TRANSPORT_CONNECTION_CONNECTING;
    }
}

void ConnectionShutDown(RuxTransportConnection* connection)
{
    RuxCsWebProxyTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen || c->lower == nullptr)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy connection %p (base %p) shutting down", P(c),
            P(&c->base));
    RuxTransportConnectionShutDown(c->lower);
}

bool Queue(RuxCsWebProxyTransportConnection* c, const void* data, size_t length)
{
    try
    {
        c->pending.emplace_back(static_cast<const char*>(data), length);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool ConnectionSend(RuxTransportConnection* connection, const void* data, size_t length)
{
    RuxCsWebProxyTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state == kClosed || (c->lower == nullptr && c->state == kOpen))
        return false;
    if (c->state == kOpen)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Web Proxy connection %p (base %p) sending message",
                P(c), P(&c->base));
        return RuxTransportConnectionSend(c->lower, data, length);
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Web Proxy connection %p (base %p) queuing message", P(c),
            P(&c->base));
    return Queue(c, data, length);
}

bool ConnectionSendMsg(RuxTransportConnection* connection, const RuxTransportBuffer* buffers,
                       size_t count)
{
    RuxCsWebProxyTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state == kClosed || (c->lower == nullptr && c->state == kOpen))
        return false;
    if (c->state == kOpen)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Web Proxy connection %p (base %p) sending message list",
                P(c), P(&c->base));
        return RuxTransportConnectionSendMsg(c->lower, buffers, count);
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Web Proxy connection %p (base %p) queuing message list",
            P(c), P(&c->base));
    for (size_t i = 0; i < count; ++i)
        if (!Queue(c, buffers[i].data, buffers[i].length))
            return false;
    return true;
}

template <bool (*Get)(RuxTransportConnection*, RuxTransportAddress*)>
bool ConnectionGetAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    RuxCsWebProxyTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen || c->lower == nullptr)
        return false;
    RuxTransportAddress lower;
    if (!Get(c->lower, &lower))
        return false;
    const bool ok = Wrap(c->transport, &lower, storage);
    RuxTransportAddressDestruct(&lower);
    return ok;
}

size_t ConnectionPrintRemoteAddress(RuxTransportConnection* connection, char* buffer, size_t size)
{
    RuxCsWebProxyTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen || c->lower == nullptr)
    {
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    return RuxTransportConnectionPrintRemoteAddress(c->lower, buffer, size);
}

template <auto Forward, typename... Args>
bool Forwarded(RuxTransportConnection* connection, Args... args)
{
    RuxCsWebProxyTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->lower == nullptr || c->state == kClosed)
        return false;
    return Forward(c->lower, args...);
}

// ---- Socket operations ----

bool SocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver)
{
    RuxCsWebProxyTransportSocket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy socket %p (base %p) starting", P(s), P(&s->base));
    s->user.store(receiver);
    return RuxTransportSocketStart(s->lower, &s->receiver.base);
}

void SocketStop(RuxTransportSocket* socket)
{
    RuxCsWebProxyTransportSocket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy socket %p (base %p) stopping", P(s), P(&s->base));
    RuxTransportSocketStop(s->lower);
    s->user.store(nullptr);
}

RuxTransportConnection* SocketCreateConnection(RuxTransportSocket* socket,
                                               const RuxTransportAddress* remote, void* userData,
                                               int32_t* status)
{
    RuxCsWebProxyTransportSocket* s = SocketOf(socket);
    *status = RUX_TRANSPORT_CONNECTION_CLOSED;
    const RuxCsWebProxyAddressData* data = DataOf(s->transport, remote);
    if (data == nullptr)
        return nullptr;
    // A request line is built from the destination: no line break or space may smuggle headers in.
    if (!RuxCsWebProxyDestinationIsSafe(data->destination))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyTransportSocketCreateConnection: destination not usable in a request line, "
                "refused.");
        return nullptr;
    }
    RuxCsWebProxyTransportConnection* c = ConnectionCreate(s, nullptr, userData);
    if (c == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed.");
        return nullptr;
    }
    c->destination = data->destination;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Web Proxy socket %p (base %p) creating outgoing connection %p", P(s), P(&s->base),
            P(c));
    bool connected;
    {
        RuxMutexGuard guard(&c->mutex);
        connected = ConnectToProxy(c);
    }
    if (!connected)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyTransportSocketCreateConnection: ProxyTransportConnectionConnect failed.");
        RuxCsWebProxyTransportConnectionDestroy(c);
        return nullptr;
    }
    *status = RUX_TRANSPORT_CONNECTION_CONNECTING;
    return &c->base;
}

void SocketDestroyConnection(RuxTransportSocket* socket, RuxTransportConnection* connection)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy socket %p (base %p) destroying connection %p",
            P(socket), P(socket), P(connection));
    RuxCsWebProxyTransportConnectionDestroy(ConnOf(connection));
}

bool SocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* storage)
{
    RuxCsWebProxyTransportSocket* s = SocketOf(socket);
    RuxTransportAddress lower;
    if (!RuxTransportSocketGetLocalAddress(s->lower, &lower))
        return false;
    const bool ok = Wrap(s->transport, &lower, storage);
    RuxTransportAddressDestruct(&lower);
    return ok;
}

bool SocketGetPrecedence(RuxTransportSocket* socket, uint32_t* precedence)
{
    return RuxTransportSocketGetPrecedence(SocketOf(socket)->lower, precedence);
}

bool SocketSetPrecedence(RuxTransportSocket* socket, uint32_t precedence)
{
    return RuxTransportSocketSetPrecedence(SocketOf(socket)->lower, precedence);
}

bool SocketIsAddressCompatible(RuxTransportSocket*, const RuxTransportAddress*)
{
    return true;
}

// ---- Transport operations ----

RuxTransportSocket* CreateSocket(RuxTransport* transport, const RuxTransportAddress* local)
{
    RuxCsWebProxyTransport* t = TransportOf(transport);
    const RuxCsWebProxyAddressData* data = DataOf(t, local);
    if (data == nullptr)
        return nullptr;
    auto* s = new (std::nothrow) RuxCsWebProxyTransportSocket{};
    if (s == nullptr)
        return nullptr;
    RuxTransportReceiverConstructBase(&s->receiver.base, &t->receiverPlugIn);
    s->receiver.socket = s;
    RuxTransportSocketConstructBase(&s->base, &t->socketPlugIn);
    s->transport = t;
    s->lower = RuxTransportCreateSocket(t->lower, &data->inner);
    if (s->lower == nullptr)
    {
        delete s;
        return nullptr;
    }
    if (!RuxTransportSocketIsAddressCompatible(s->lower, &t->proxyAddress))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyTransportCreateSocket: Socket address not compatible with web proxy "
                "address.");
        RuxTransportDestroySocket(t->lower, s->lower);
        delete s;
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Web Proxy socket %p (base %p) created", P(s), P(&s->base));
    return &s->base;
}

void DestroySocket(RuxTransport* transport, RuxTransportSocket* socket)
{
    RuxCsWebProxyTransportSocket* s = SocketOf(socket);
    if (s == nullptr || s->transport != TransportOf(transport))
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying Web Proxy socket %p (base %p)", P(s),
            P(&s->base));
    RuxTransportDestroySocket(s->transport->lower, s->lower);
    delete s;
}

void Wipe(std::string* s)
{
    std::fill(s->begin(), s->end(), '\0');
    s->clear();
}

void WipeAuth(RuxCsWebProxyTransport* t)
{
    Wipe(&t->authInfo);
    Wipe(&t->authPassword);
    Wipe(&t->authUser);
    Wipe(&t->authDomain);
}
}  // namespace

// ---- Public functions ----

void RuxCsWebProxyTransportConnectionDestroy(RuxCsWebProxyTransportConnection* c)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying Web Proxy connection %p (base %p)", P(c),
            P(&c->base));
    std::atomic<bool>* callbackDestroyed = nullptr;
    RuxTransportConnection* lower = nullptr;
    {
        RuxMutexGuard guard(&c->mutex);
        if (c->destroyedOnce)
            return;
        c->destroyedOnce = true;
        c->state = kClosed;
        callbackDestroyed = c->callbackDestroyed;
        lower = c->lower;
        c->lower = nullptr;
    }
    if (lower != nullptr)
        RuxTransportSocketDestroyConnection(c->socket->lower, lower);
    {
        // Waits out a callback of the lower connection still inside our mutex.
        RuxMutexGuard guard(&c->mutex);
    }
    if (callbackDestroyed != nullptr)
        callbackDestroyed->store(true);
    RuxMutexDestruct(&c->mutex);
    delete c;
}

bool RuxCsWebProxyInitialize(void)
{
    return RuxInitTableInitializeEx(kWebProxyTable, &g_initCount);
}

void RuxCsWebProxyUninitialize(void)
{
    RuxInitTableUninitializeEx(kWebProxyTable, &g_initCount);
}

RuxLogCategory RuxCsWebProxyGetLogCategory(void)
{
    return g_category;
}

RuxLogCategory RuxCsWebProxyCategory(void)
{
    return g_category;
}

RuxCsWebProxyTransport* RuxCsWebProxyTransportConstruct(
    RuxCsWebProxyTransport* t, const char* registerName, RuxTransport* lower, bool useTls,
    const RuxString* caList, const RuxString* proxyAddress, const RuxString* authInfo,
    RuxAllocator* allocator)
{
    if (t == nullptr || lower == nullptr || proxyAddress == nullptr || allocator == nullptr)
        return nullptr;
    new (t) RuxCsWebProxyTransport{};
    t->allocator = allocator;
    t->givenLower = lower;
    t->lower = lower;
    t->useTls = useTls;
    t->caListGiven = caList != nullptr;
    auto undo = [t](int stage)
    {
        if (stage >= 2)
            RuxTransportAddressDestruct(&t->proxyAddress);
        if (stage >= 1 && t->useTls)
            RuxCsTlsTransportDestruct(&t->tls);
        WipeAuth(t);
        RuxRenewEmpty(t);
        return nullptr;
    };
    if (useTls)
    {
        if (RuxCsTlsTransportConstruct(&t->tls, nullptr, lower, nullptr, allocator) == nullptr)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ProxyTransportConstruct: TlsTransportConstruct failed.");
            return undo(0);
        }
        t->lower = RuxCsTlsTransportGetTransport(&t->tls);
    }
    if (caList != nullptr)
        t->caList.assign(RuxStringData(caList), RuxStringLength(caList));
    // Null-encryption suites stay out even when the platform's authorities decide.
    t->cipherList = "HIGH+AES:!aNULL";
    t->proxyText.assign(RuxStringData(proxyAddress), RuxStringLength(proxyAddress));
    if (RuxTransportAddressConstructFromString(&t->proxyAddress, t->lower, t->proxyText.data(),
                                               t->proxyText.size()) == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ProxyTransportConstruct: TransportAddressConstructFromString failed.");
        return undo(1);
    }
    if (authInfo != nullptr && RuxStringLength(authInfo) > 0)
    {
        t->authInfo.assign(RuxStringData(authInfo), RuxStringLength(authInfo));
        RuxCsWebProxyAuthParts parts;
        if (!RuxCsWebProxySplitAuthInfo(t->authInfo, &parts))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(), "ProxyTransportConstruct: Bad authInfo format");
            return undo(2);
        }
        t->authDomain = std::move(parts.domain);
        t->authUser = std::move(parts.user);
        t->authPassword = std::move(parts.password);
        Wipe(&parts.password);
        t->hasAuthInfo = true;
        t->basicAllowed = true;
        t->ntlmAllowed = !RuxCsUtilsFipsModeEnabled();
    }
    t->typeName = registerName ? registerName : "WebProxy";
    RuxTransportPlugInConstruct(&t->plugIn, CreateSocket, nullptr, DestroySocket, InitAddress,
                                AddressFromSocketAddress, AddressFromString, CopyPlugInData,
                                FreePlugInData, AddressToString, t->typeName.c_str(), true, false,
                                false);
    RuxTransportSocketPlugInConstruct(
        &t->socketPlugIn, SocketStart, SocketStop, SocketCreateConnection, SocketDestroyConnection,
        SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, SocketGetPrecedence,
        SocketSetPrecedence, SocketIsAddressCompatible);
    RuxTransportConnectionPlugInConstruct(
        &t->connectionPlugIn, ConnectionGetState, ConnectionShutDown, ConnectionSend,
        ConnectionSendMsg, ConnectionGetAddress<RuxTransportConnectionGetLocalAddress>,
        ConnectionGetAddress<RuxTransportConnectionGetRemoteAddress>, ConnectionPrintRemoteAddress,
        Forwarded<RuxTransportConnectionGetSendBufferSize, size_t*>,
        Forwarded<RuxTransportConnectionSetSendBufferSize, size_t>,
        Forwarded<RuxTransportConnectionGetReceiveBufferSize, size_t*>,
        Forwarded<RuxTransportConnectionSetReceiveBufferSize, size_t>,
        Forwarded<RuxTransportConnectionGetPrecedence, uint32_t*>,
        Forwarded<RuxTransportConnectionSetPrecedence, uint32_t>,
        Forwarded<RuxTransportConnectionGetBooleanOption, RuxBool*>,
        Forwarded<RuxTransportConnectionSetBooleanOption, RuxBool>);
    RuxTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection,
                                        ReceiverConnectComplete, ReceiverConnectionClosed,
                                        ReceiverProcessData, ReceiverProcessDatagram);
    RuxTransportConstructBase(&t->base, &t->plugIn);
    t->rememberedScheme.store(t->hasAuthInfo ? kRuxCsWebProxySchemeUnset
                                             : kRuxCsWebProxySchemeNone);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Web Proxy transport %p constructed (registerName:%s, proxyaddress:%s, useTls:%d, "
            "caList=%s)",
            P(t), t->typeName.c_str(), t->proxyText.c_str(), useTls ? 1 : 0,
            t->caListGiven ? t->caList.c_str() : "NULL");
    return t;
}

void RuxCsWebProxyTransportDestruct(RuxCsWebProxyTransport* t)
{
    if (t == nullptr)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Destructing Web Proxy transport %p", P(t));
    RuxTransportDestructBase(&t->base);
    RuxTransportAddressDestruct(&t->proxyAddress);
    if (t->useTls)
        RuxCsTlsTransportDestruct(&t->tls);
    WipeAuth(t);
    RuxRenewEmpty(t);
}

RuxTransport* RuxCsWebProxyTransportGetTransport(RuxCsWebProxyTransport* t)
{
    return &t->base;
}
