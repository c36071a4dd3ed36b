/*
 * Runs TLS as a transport plug-in between an application's receiver and a lower transport's
 * sockets. Lower callbacks push received bytes into a connection's read buffer, RunStep drives
 * OpenSSL one call at a time, and FlushOutput hands the produced bytes to the lower connection.
 * Sends take the same path, or wait in a queue until TLS can write. Incoming connections stay in
 * the transport's accept list until the application takes them, and expiry, socket destruction and
 * failed handshakes compete for them through one claim flag. Settings travel from address to
 * socket when the socket is created, and from socket to connection when the connection is.
 */
#include <openssl/err.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <thread>

#include "RuxCsTls.h"
#include "RuxCsTlsInternal.h"
#include "RuxCsUtils.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxTime.h"
#include "RuxTransport.h"
#include "RuxTransportAddress.h"
#include "RuxUtils.h"

// ---- Records ----

struct RuxCsTlsAddressData
{
    // Constructed and destructed by hand: creating the record does not set it up, so it must hold
    // a constructed address before FreeData may run.
    RuxTransportAddress lower;
    // The certificate, key and CA list are file names for OpenSSL's loaders; the password is the
    // text itself.
    std::string certificate, privateKey, password, caList;
    bool requirePeerCertificate = false;
    bool verifyServer = false;
    bool verifyHostName = false;
    std::string hostName;
    std::string cipherList;
    std::string serverException;  // SHA-256 of the one certificate admitted without verifyServer
};

struct RuxCsTlsTransportSocket;

// Leads from a lower socket's callback back to the TLS socket: the lower socket knows only the
// base, and SocketOfReceiver casts it back to this record.
struct RuxCsTlsSocketReceiver
{
    RuxTransportReceiver base;  // first: handed to the lower socket
    RuxCsTlsTransportSocket* socket;
};

struct RuxCsTlsTransportSocket
{
    RuxTransportSocket base;  // first
    RuxTransportSocket* lower;
    RuxCsTlsSocketReceiver receiver;
    RuxCsTlsTransport* transport;
    // Null before SocketStart and after SocketStop. Atomic because callbacks load it without a
    // lock while start and stop store it; with null, notifications are dropped and an incoming
    // connection is refused.
    std::atomic<RuxTransportReceiver*> user;
    // Holds the certificates and protocol settings from which each connection's SSL object is
    // made.
    SSL_CTX* context;
    bool requirePeerCertificate;
    bool verifyServer;
    bool verifyHostName;
    std::string cipherList;
    std::string serverException;  // only used while verifyServer is false
};

// An outgoing connection goes from lower connecting through the client handshake to open. An
// incoming one starts in the server handshake, since its lower connection already exists. Failures
// and closes lead to closed from whichever state the connection is in.
enum : int32_t
{
    kLowerConnecting = 0,
    kClientHandshake = 1,
    kServerHandshake = 2,
    kOpen = 3,
    kClosed = 4,
};

struct RuxCsTlsTransportConnection
{
    RuxTransportConnection base;  // first
    RuxCsTlsTransport* transport;
    // Borrowed: ConnectionFinish still needs it to destroy the lower connection, so the socket has
    // to outlive its connections.
    RuxCsTlsTransportSocket* socket;
    // Null for an outgoing connection until the lower socket has returned one, and null again once
    // ConnectionFinish has taken it out.
    RuxTransportConnection* lower;
    bool verifyHostName;
    std::string expectedHostName;
    // Outgoing without verifyServer: a chain error is accepted for this certificate only.
    std::string serverException;
    bool exceptionAdmitted;  // set by the verify callback, read after the handshake
    RuxMutex mutex;          // recursive
    RuxTime created;
    // What the application gets back in callbacks: given at creation for an outgoing connection,
    // or its answer to the new-connection callback for an incoming one.
    void* userData;
    int32_t state;
    SSL* ssl;
    // Both buffers belong to the SSL object once they are attached, and SSL_free releases them.
    BIO* readBuffer;
    BIO* writeBuffer;
    // Set by the one thread that destroys the connection; whoever loses the race leaves it alone.
    std::atomic<bool> claimed;
    std::atomic<bool>* callbackDestroyed;  // the flag of the callback in progress
    std::deque<std::string> sendQueue;     // oldest first
    // In the accept list (under the transport's mutex): owned by the transport, not yet by the
    // application. A listed connection leaves the list only after its destruction stopped using
    // its socket, so that destroying the socket can wait for it.
    bool listed;
    // The thread offering the listed connection to the application (under the transport's
    // mutex); none while it is not offered.
    std::thread::id offeringThread;
    bool
        lowerOpenedAtOnce;  // the lower connect completed in CreateConnection; its callback follows
};

void RuxCsTlsTransportConnectionDestroy(RuxCsTlsTransportConnection* c);

namespace
{
// Succeeds for one caller only, and nothing resets the flag. Whoever gets true must go on to
// ConnectionFinish, or the connection would never be freed.
bool TryClaim(RuxCsTlsTransportConnection* c)
{
    bool expected = false;
    return c->claimed.compare_exchange_strong(expected, true);
}

// Destroys a connection this thread claimed.
void ConnectionFinish(RuxCsTlsTransportConnection* c);

int32_t g_initCount = 0;
RuxLogCategory g_category = -1;

// The age limit is one unit short of two check intervals. A connection that arrives just after a
// check is too young at the next two checks and goes at the third, so a stalled handshake lives
// between two and three intervals.
constexpr RuxTime kAcceptListCheckInterval = 5000000000LL;
constexpr RuxTime kAcceptListMaxAge = 9999999999LL;
constexpr int kMaxVerifyDepth = 9;
constexpr size_t kReadSize = 2048;

bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("RuxCsTls", "TLS Transport");
    return g_category != -1;
}

// The log category comes after the modules this code builds on, and its row has no undo step.
const RuxInitTable kTlsTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
    {RegisterCategory, nullptr},
};

RuxLogCategory Category()
{
    return g_category;
}

void* P(const void* p)
{
    return const_cast<void*>(p);
}

// These casts from base to full record hold only while base stays the first field.
RuxCsTlsTransport* TransportOf(RuxTransport* t)
{
    return reinterpret_cast<RuxCsTlsTransport*>(t);
}
RuxCsTlsTransportSocket* SocketOf(RuxTransportSocket* s)
{
    return reinterpret_cast<RuxCsTlsTransportSocket*>(s);
}
RuxCsTlsTransportConnection* ConnOf(RuxTransportConnection* c)
{
    return reinterpret_cast<RuxCsTlsTransportConnection*>(c);
}
RuxCsTlsTransportSocket* SocketOfReceiver(RuxTransportReceiver* r)
{
    return reinterpret_cast<RuxCsTlsSocketReceiver*>(r)->socket;
}

// Compares the type's text and not the transport itself, so DataOf also accepts an address made by
// another instance of the TLS transport.
bool IsTlsTransport(const RuxTransport* t)
{
    return t != nullptr && std::strcmp(RuxTransportGetType(t), "TLS") == 0;
}

RuxCsTlsAddressData* DataOf(const RuxTransportAddress* address)
{
    if (address == nullptr || !IsTlsTransport(RuxTransportAddressGetTransport(address)))
        return nullptr;
    return static_cast<RuxCsTlsAddressData*>(RuxTransportAddressGetPlugInData(address));
}

// Empties the thread's OpenSSL error queue and describes the latest entry, or returns an empty
// text when there was none. Emptying it keeps old errors out of the next message.
std::string LastOpenSslError()
{
    unsigned long last = 0;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) last = e;
    if (last == 0)
        return std::string();
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

std::string Text(const RuxString* s)
{
    return s ? std::string(RuxStringCStr(s), RuxStringLength(s)) : std::string();
}

// ---- Addresses ----

RuxCsTlsAddressData* NewData(RuxCsTlsTransport* tls)
{
    auto* data = new (std::nothrow) RuxCsTlsAddressData;
    if (data == nullptr)
        return nullptr;
    // On failure the record is deleted directly and not through FreeData, which would destruct a
    // lower address that was never constructed.
    if (RuxTransportAddressConstructDefault(&data->lower, tls->lower) == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        delete data;
        return nullptr;
    }
    return data;
}

// The password is overwritten before its memory goes back to the heap. The lower address must be
// in a constructed state here.
void FreeData(RuxCsTlsAddressData* data)
{
    if (data == nullptr)
        return;
    RuxTransportAddressDestruct(&data->lower);
    std::fill(data->password.begin(), data->password.end(), '\0');
    delete data;
}

// Attaches the data and mirrors the lower socket address on the TLS address.
RuxTransportAddress* Attach(RuxTransportAddress* address, RuxCsTlsAddressData* data)
{
    const RuxSocketAddress* socketAddress = RuxTransportAddressGetAddress(&data->lower);
    if (socketAddress != nullptr)
        RuxTransportAddressSetAddress(address, socketAddress);
    // Success hands the data over to the address, and failure frees it here. In both cases the
    // caller must not free it.
    if (!RuxTransportAddressSetPlugInData(address, data))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsTransportAddressCreate: TransportAddressSetPlugInData failed.");
        FreeData(data);
        return nullptr;
    }
    return address;
}

RuxTransportAddress* InitAddress(RuxTransport* transport, RuxTransportAddress* address)
{
    RuxCsTlsAddressData* data = NewData(TransportOf(transport));
    return data ? Attach(address, data) : nullptr;
}

RuxTransportAddress* AddressFromSocketAddress(RuxTransport* transport, RuxTransportAddress* address,
                                              const RuxSocketAddress* socketAddress)
{
    RuxCsTlsAddressData* data = NewData(TransportOf(transport));
    if (data == nullptr)
        return nullptr;
    // NewData already built a default lower address in this storage, so it is destructed before
    // another is constructed in its place.
    RuxTransportAddressDestruct(&data->lower);
    if (RuxTransportAddressConstructFromSocketAddress(&data->lower, TransportOf(transport)->lower,
                                                      socketAddress) == nullptr)
    {
        // The failed construction left nothing to destruct, so a default address goes back in for
        // FreeData to take down.
        RuxTransportAddressConstructDefault(&data->lower, TransportOf(transport)->lower);
        FreeData(data);
        return nullptr;
    }
    return Attach(address, data);
}

// The host name is the text before the port's colon: after "]" for a bracketed IPv6 literal.
std::string HostNameOf(const std::string& text)
{
    // For "[::1]:443" the bracket is at 4, the colon search starts there and finds 5, which gives
    // "[::1]". "example.org:443" gives "example.org", and a text without a port is kept whole.
    // Starting at the bracket keeps the literal's own colons from being taken for the port's.
    const size_t bracket = text.find(']');
    const size_t colon = text.find(':', bracket == std::string::npos ? 0 : bracket);
    return colon == std::string::npos ? text : text.substr(0, colon);
}

RuxTransportAddress* AddressFromString(RuxTransport* transport, RuxTransportAddress* address,
                                       const char* text, size_t length)
{
    RuxCsTlsAddressData* data = NewData(TransportOf(transport));
    if (data == nullptr)
        return nullptr;
    RuxTransportAddressDestruct(&data->lower);
    if (RuxTransportAddressConstructFromString(&data->lower, TransportOf(transport)->lower, text,
                                               length) == nullptr)
    {
        RuxTransportAddressConstructDefault(&data->lower, TransportOf(transport)->lower);
        FreeData(data);
        return nullptr;
    }
    // Kept because the lower address may hold no more than the numeric address; the server name
    // and the host-name check need the text the caller gave.
    data->hostName = HostNameOf(std::string(text, length));
    return Attach(address, data);
}

bool CopyPlugInData(RuxTransport*, RuxTransportAddress* destination, const RuxTransportAddress*,
                    void* sourceData)
{
    const auto* source = static_cast<const RuxCsTlsAddressData*>(sourceData);
    // Builds a record of its own for the copy, so that either address can be changed or freed
    // without touching the other. Each field is copied by hand: a setting added to
    // RuxCsTlsAddressData must be added here, or copied addresses lose it.
    auto* data = new (std::nothrow) RuxCsTlsAddressData;
    if (data == nullptr)
        return false;
    if (RuxTransportAddressConstructCopy(&data->lower, &source->lower) == nullptr)
    {
        delete data;
        return false;
    }
    data->certificate = source->certificate;
    data->privateKey = source->privateKey;
    data->password = source->password;
    data->caList = source->caList;
    data->requirePeerCertificate = source->requirePeerCertificate;
    data->verifyServer = source->verifyServer;
    data->verifyHostName = source->verifyHostName;
    data->hostName = source->hostName;
    data->cipherList = source->cipherList;
    data->serverException = source->serverException;
    if (!RuxTransportAddressSetPlugInData(destination, data))
    {
        FreeData(data);
        return false;
    }
    return true;
}

void FreePlugInData(RuxTransport*, RuxTransportAddress*, void* data)
{
    FreeData(static_cast<RuxCsTlsAddressData*>(data));
}

// Prints the lower address only; the host name and the TLS settings do not appear. An address
// without data prints as an empty text.
size_t AddressToString(RuxTransport*, const RuxTransportAddress* address, char* buffer, size_t size)
{
    const auto* data = static_cast<RuxCsTlsAddressData*>(RuxTransportAddressGetPlugInData(address));
    if (data == nullptr)
        return static_cast<size_t>(snprintf(buffer, size, "%s", ""));
    return RuxTransportAddressToString(&data->lower, buffer, size);
}

// Wraps a lower address into a TLS address with default settings, in the caller's storage.
bool Wrap(RuxCsTlsTransport* tls, const RuxTransportAddress* lower, RuxTransportAddress* storage)
{
    auto* data = new (std::nothrow) RuxCsTlsAddressData;
    if (data == nullptr)
        return false;
    if (RuxTransportAddressConstructCopy(&data->lower, lower) == nullptr)
    {
        delete data;
        return false;
    }
    RuxTransportAddressConstructBase(storage, &tls->base);
    if (Attach(storage, data) == nullptr)
    {
        // Attach has already freed the data when it fails, so only the address in the caller's
        // storage is left to destruct.
        RuxTransportAddressDestruct(storage);
        return false;
    }
    return true;
}

// ---- OpenSSL context of a socket ----

int PasswordCb(char* buffer, int size, int, void* userData)
{
    const auto* password = static_cast<const std::string*>(userData);
    // Null is what SocketContextCreate leaves behind after loading the key, so a later call gets
    // no password.
    if (password == nullptr || size <= 0)
        return 0;
    // Cut to OpenSSL's buffer. No terminator is written, because the returned length says where
    // the password ends.
    const size_t n = std::min(password->size(), static_cast<size_t>(size));
    std::memcpy(buffer, password->data(), n);
    return static_cast<int>(n);
}

// Called by OpenSSL while it checks a chain; 0 stops the handshake and 1 lets it go on. A passed
// exception leaves the stored chain error in place, and TlsConnect reads that error again for its
// warning.
int VerifyCb(int preverified, X509_STORE_CTX* store)
{
    // Depth 0 is the peer's own certificate. At depth 10 the chain is refused even if OpenSSL was
    // satisfied, and the exception below is not consulted, so it cannot excuse a chain that is too
    // long.
    const int depth = X509_STORE_CTX_get_error_depth(store);
    if (depth > kMaxVerifyDepth)
    {
        preverified = 0;
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
    }
    if (preverified == 0 && depth <= kMaxVerifyDepth)
    {
        // A stored exception turns a chain error into a pass for its one certificate; the host
        // name is checked after the handshake all the same.
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        // ConnectionSslCreate stores the connection on the SSL object before a handshake can run.
        // Incoming connections carry no exception text and therefore never pass through here.
        auto* c = ssl ? static_cast<RuxCsTlsTransportConnection*>(SSL_get_app_data(ssl)) : nullptr;
        // Takes the peer's own certificate and not the one the error was found on. When an unknown
        // issuer at depth 1 causes the error, it is still the server's certificate that has to
        // match the fingerprint.
        if (c != nullptr && !c->serverException.empty() &&
            RuxCsTlsCertMatchesFingerprint(X509_STORE_CTX_get0_cert(store),
                                           c->serverException.c_str()))
        {
            c->exceptionAdmitted = true;
            return 1;
        }
    }
    if (preverified == 0)
    {
        char subject[256] = "";
        char issuer[256] = "";
        // Not every error belongs to a certificate; without one, both names stay empty in the log
        // line.
        X509* certificate = X509_STORE_CTX_get_current_cert(store);
        if (certificate != nullptr)
        {
            X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
            X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof issuer);
        }
        const int error = X509_STORE_CTX_get_error(store);
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Certificate verification failed: %s (subjectName=%s, issuerName=%s, depth=%d, "
                "err=%d)",
                X509_verify_cert_error_string(error), subject, issuer, depth, error);
    }
    return preverified;
}

// Copies the address's settings to the socket and loads its files into a new OpenSSL context. On
// failure the context is freed and set to null, so the caller has only the socket record left to
// delete.
bool SocketContextCreate(RuxCsTlsTransportSocket* s, const RuxCsTlsAddressData* data)
{
    // The general method covers both roles, since one socket can accept and connect.
    s->context = SSL_CTX_new(TLS_method());
    if (s->context == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "TLS Socket %p (base %p) SSL_CTX_new failed (err:%s)",
                P(s), P(&s->base), LastOpenSslError().c_str());
        return false;
    }
    // The floor and the level are ours, whatever the system's configuration says.
    SSL_CTX_set_min_proto_version(s->context, TLS1_2_VERSION);
    SSL_CTX_set_security_level(s->context, 2);
    SSL_CTX_set_dh_auto(s->context, 1);
    // A write that must wait is copied into the send queue and retried from there, so the same
    // bytes come back at another address. Without this mode OpenSSL rejects such a retry as a bad
    // write.
    SSL_CTX_set_mode(s->context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    s->requirePeerCertificate = data->requirePeerCertificate;
    s->verifyServer = data->verifyServer;
    s->verifyHostName = data->verifyHostName;
    s->cipherList = data->cipherList;
    // Dropped when the server must be verified, so that further on an empty text is all it takes
    // to mean "no exception".
    s->serverException = data->verifyServer ? std::string() : data->serverException;
    auto fail = [s]
    {
        SSL_CTX_free(s->context);
        s->context = nullptr;
        return false;
    };
    // The same authorities judge servers on outgoing connections and client certificates on
    // incoming ones.
    if (!data->caList.empty())
    {
        if (SSL_CTX_load_verify_locations(s->context, data->caList.c_str(), nullptr) != 1)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "TLS Socket %p (base %p) could not load specified certificate authority list "
                    "from %s (err:%s)",
                    P(s), P(&s->base), data->caList.c_str(), LastOpenSslError().c_str());
            return fail();
        }
    }
    else if (SSL_CTX_set_default_verify_paths(s->context) != 1)
    {
        // Outgoing connections always verify, so the platform's authorities stand in.
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TLS Socket %p (base %p) could not load specified certificate authority list "
                "from %s (err:%s)",
                P(s), P(&s->base), "(default)", LastOpenSslError().c_str());
        return fail();
    }
    // A socket without a certificate of its own is complete at this point; the key settings matter
    // only together with a certificate.
    if (data->certificate.empty())
        return true;
    // The chain file may hold the intermediate certificates after the socket's own. It is loaded
    // before the key, because OpenSSL then rejects a key that does not belong to the certificate.
    if (SSL_CTX_use_certificate_chain_file(s->context, data->certificate.c_str()) != 1)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TLS Socket %p (base %p) could not load specified certificate from %s (err:%s)",
                P(s), P(&s->base), data->certificate.c_str(), LastOpenSslError().c_str());
        return fail();
    }
    SSL_CTX_set_default_passwd_cb(s->context, PasswordCb);
    SSL_CTX_set_default_passwd_cb_userdata(s->context, P(&data->password));
    const bool keyLoaded =
        SSL_CTX_use_PrivateKey_file(s->context, data->privateKey.c_str(), SSL_FILETYPE_PEM) == 1;
    // The address's password must not stay reachable from the context after this call.
    SSL_CTX_set_default_passwd_cb_userdata(s->context, nullptr);
    if (!keyLoaded)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TLS Socket %p (base %p) could not load specified private key from %s (err:%s)",
                P(s), P(&s->base), data->privateKey.c_str(), LastOpenSslError().c_str());
        return fail();
    }
    return true;
}

// ---- Accept list ----

void AcceptListAdd(RuxCsTlsTransport* tls, RuxCsTlsTransportConnection* c)
{
    RuxMutexGuard guard(&tls->mutex);
    tls->acceptList.push_back(c);
    c->listed = true;
}

// The transport's mutex held.
void AcceptListUnlist(RuxCsTlsTransport* tls, RuxCsTlsTransportConnection* c)
{
    // Makes removal repeatable: a connection the application took was unlisted in TlsAccept and
    // comes here again from ConnectionFinish, and an outgoing one was never listed.
    if (!c->listed)
        return;
    tls->acceptList.remove(c);
    c->listed = false;
}

void AcceptListRemove(RuxCsTlsTransport* tls, RuxCsTlsTransportConnection* c)
{
    RuxMutexGuard guard(&tls->mutex);
    AcceptListUnlist(tls, c);
}

// Timer callback that drops incoming connections whose handshake takes too long. It claims them
// under the transport's mutex and destroys them after releasing it.
void AcceptListCheck(RuxTimer* timer, void* userData)
{
    auto* tls = static_cast<RuxCsTlsTransport*>(userData);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "AcceptListCheck: checking for expired connections");
    // Destruction takes entries out of the list being walked, and destroying the lower connection
    // can wait for a callback that itself needs the transport's mutex. Both call for doing it
    // after the loop, without the lock.
    std::deque<RuxCsTlsTransportConnection*> expired;
    {
        RuxMutexGuard guard(&tls->mutex);
        if (tls->destroying)
            return;
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        // Oldest first. A connection that finished its handshake is being offered to the
        // application and leaves the list with its answer.
        for (RuxCsTlsTransportConnection* c : tls->acceptList)
        {
            // New connections are appended, so the ones behind the first young entry are treated
            // as young too.
            if (now - c->created <= kAcceptListMaxAge)
                break;
            RuxMutexGuard connectionGuard(&c->mutex);
            // State and claim are settled under the connection's mutex, so a handshake step in
            // progress ends first. If that step opened the connection, it is left alone.
            if (c->state == kServerHandshake && TryClaim(c))
            {
                c->state = kClosed;
                expired.push_back(c);
            }
        }
    }
    for (RuxCsTlsTransportConnection* c : expired) ConnectionFinish(c);
    RuxMutexGuard guard(&tls->mutex);
    // The timer is started again for each round, and only after the work is done. Testing the flag
    // under the mutex keeps it from being re-armed once destruction has begun.
    if (!tls->destroying)
        RuxTimerStart(timer, kAcceptListCheckInterval);
}
}  // namespace

// ---- Connections ----
namespace
{
// The values index the three message tables below, so the order here must match theirs.
enum class Step
{
    Connect,
    Accept,
    Write,
    Read,
};

const char* const kStepFailed[] = {
    "TLS Connection %p (base %p) - connection attempt failed (connectResult:%d, sslErr=%d, err:%s)",
    "TLS Connection %p (base %p) - accept attempt failed (acceptResult:%d, sslErr=%d, err:%s)",
    "TLS Connection %p (base %p) - write attempt failed (writeResult:%d, sslErr=%d, err:%s)",
    "TLS Connection %p (base %p) - read attempt failed (readResult:%d, sslErr=%d, err:%s)",
};
const char* const kNothingSent[] = {
    "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting connection "
    "attempt",
    "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting accept "
    "attempt",
    "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting write "
    "attempt",
    "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting read "
    "attempt",
};
const char* const kFlushFailed[] = {
    "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting connection attempt",
    "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting accept attempt",
    "TLS Connection %p (base %p) OpenSslSendData - OpenSslFlushOutputBuf failed",
    "TLS Connection %p (base %p) OpenSslReadData - OpenSslFlushOutputBuf failed",
};

// Sends everything OpenSSL wrote in one lower Send; *flushed gets the count.
bool FlushOutput(RuxCsTlsTransportConnection* c, size_t* flushed)
{
    char* bytes = nullptr;
    // Points into the buffer's own memory without copying. The bytes must therefore stay in place
    // until the lower Send returns, and the buffer is emptied only after a Send that succeeded.
    const long n = BIO_get_mem_data(c->writeBuffer, &bytes);
    *flushed = 0;
    // Nothing to send is a success with a count of 0; RunStep uses that count to tell whether a
    // retry can make progress.
    if (n <= 0)
        return true;
    if (c->lower == nullptr || !RuxTransportConnectionSend(c->lower, bytes, static_cast<size_t>(n)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TLS Connection %p (base %p) FlushOutputBuf - ConnectionSend failed", P(c),
                P(&c->base));
        return false;
    }
    (void)BIO_reset(c->writeBuffer);
    *flushed = static_cast<size_t>(n);
    return true;
}

// ok with a count of 0 is no failure: OpenSSL needs more bytes from the peer, and the same step is
// tried again when they arrive.
struct StepResult
{
    bool ok = true;
    int count = 0;  // connect/accept: 1 when done; write/read: bytes
    bool peerClosed = false;
};

// One OpenSSL call with its flush, repeated while OpenSSL wants to write and output went out.
StepResult RunStep(RuxCsTlsTransportConnection* c, Step step, const void* data, size_t length,
                   uint8_t* out)
{
    StepResult result;
    const auto index = static_cast<size_t>(step);
    for (;;)
    {
        // SSL_get_error also looks at the thread's error queue, so an entry left by another
        // connection would make this call look failed.
        ERR_clear_error();
        int r = 0;
        switch (step)
        {
            case Step::Connect:
                r = SSL_connect(c->ssl);
                break;
            case Step::Accept:
                r = SSL_accept(c->ssl);
                break;
            case Step::Write:
                r = SSL_write(c->ssl, data, static_cast<int>(length));
                break;
            case Step::Read:
                r = SSL_read(c->ssl, out, static_cast<int>(kReadSize));
                break;
        }
        // Asked before the flush, since the verdict belongs to the call just made and must be read
        // before other work can disturb the error queue.
        const int error = r > 0 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, r);
        size_t flushed = 0;
        // Flushed before the result is looked at, so that an alert OpenSSL wrote for a failed
        // handshake still reaches the peer.
        if (!FlushOutput(c, &flushed))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(), kFlushFailed[index], P(c), P(&c->base));
            result.ok = false;
            return result;
        }
        if (r > 0)
        {
            result.count = r;
            return result;
        }
        // The usual end of a step that is not finished: the caller returns, and
        // ReceiverProcessData resumes when the lower connection delivers more.
        if (error == SSL_ERROR_WANT_READ)
            return result;
        // An orderly close by the peer is reported apart from errors, so the log can tell a normal
        // close from a broken connection.
        if (step == Step::Read &&
            (error == SSL_ERROR_ZERO_RETURN || (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN)))
        {
            result.peerClosed = true;
            return result;
        }
        // Another try makes sense only if the flush made room. Without output the loop would spin,
        // so the step fails instead.
        if (error == SSL_ERROR_WANT_WRITE)
        {
            if (flushed > 0)
                continue;
            RUX_LOG(RUX_LOG_INFO, Category(), kNothingSent[index], P(c), P(&c->base));
            result.ok = false;
            return result;
        }
        RUX_LOG(RUX_LOG_INFO, Category(), kStepFailed[index], P(c), P(&c->base), r, error,
                LastOpenSslError().c_str());
        result.ok = false;
        return result;
    }
}

// Registers a flag on the caller's stack before the application is called, with the connection's
// mutex held. If the application destroys the connection meanwhile, ConnectionFinish sets the
// flag. After the callback the caller must read the flag before touching the connection, and take
// the flag out again if the connection survived. There is one slot, so a second callback at the
// same time is refused.
bool EnterCallback(RuxCsTlsTransportConnection* c, std::atomic<bool>* destroyed)
{
    if (c->callbackDestroyed != nullptr)
    {
        RUX_LOG(RUX_LOG_FATAL, Category(),
                "TlsTransportConnectionEnterCallback: Simultaneous callbacks not supported. TLS "
                "connections will not function properly.");
        return false;
    }
    destroyed->store(false);
    c->callbackDestroyed = destroyed;
    return true;
}

// Writes queued buffers in order; stops early (true) when TLS must read first.
bool SendQueuedData(RuxCsTlsTransportConnection* c)
{
    while (!c->sendQueue.empty())
    {
        const std::string& head = c->sendQueue.front();
        const StepResult r = RunStep(c, Step::Write, head.data(), head.size(), nullptr);
        if (!r.ok)
        {
            // Only the state changes here; telling the application is left to the caller, which
            // first has to release the mutex.
            c->state = kClosed;
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "ConnectionSendQueuedData: OpenSslSendData failed, connection failed.");
            return false;
        }
        // TLS must read before it can write. The head stays in the queue unchanged, because
        // OpenSSL expects the retry to carry the same bytes; ReceiverProcessData comes back here
        // after a read.
        if (r.count == 0)
            return true;
        // Drops just what was taken: of a 5000-byte head with 3000 written, the last 2000 bytes
        // stay in front.
        if (static_cast<size_t>(r.count) < head.size())
            c->sendQueue.front().erase(0, static_cast<size_t>(r.count));
        else
            c->sendQueue.pop_front();
    }
    return true;
}

RuxTransportReceiver* UserOf(RuxCsTlsTransportConnection* c)
{
    return c->socket->user.load();
}

void ConnectComplete(RuxCsTlsTransportConnection* c, bool connected)
{
    // Loaded once, so that the null test and the call see the same receiver even if SocketStop
    // clears it in between.
    RuxTransportReceiver* user = UserOf(c);
    if (user != nullptr)
        RuxTransportReceiverConnectComplete(user, &c->base, c->userData, connected);
}

// Client handshake step; entered with the mutex held, leaves it released.
bool TlsConnect(RuxCsTlsTransportConnection* c, RuxMutexGuard* guard, bool withCallbacks,
                bool* done)
{
    *done = false;
    // Closes under the mutex, releases it and only then reports, because the application may
    // destroy the connection inside the callback. After a false return with callbacks the
    // connection must not be touched. Without callbacks the caller reports the failure through its
    // own result.
    auto fail = [&]
    {
        c->state = kClosed;
        guard->Unlock();
        if (withCallbacks)
            ConnectComplete(c, false);
        return false;
    };
    const StepResult r = RunStep(c, Step::Connect, nullptr, 0, nullptr);
    if (!r.ok)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsConnect failed",
                P(c), P(&c->base));
        return fail();
    }
    // The server's next bytes are needed. This is true with *done false, and the following
    // ReceiverProcessData carries on.
    if (r.count != 1)
    {
        guard->Unlock();
        return true;
    }
    // Checked before the state becomes open and before queued data is written, so no application
    // data goes to a server with the wrong name. A missing certificate counts as a mismatch.
    if (c->verifyHostName)
    {
        X509* certificate = SSL_get1_peer_certificate(c->ssl);
        RuxString host;
        RuxStringConstructCStr(&host, c->expectedHostName.c_str(), RuxAllocatorGetDefault());
        const bool named = certificate != nullptr && RuxCsTlsCertVerifyHostName(certificate, &host);
        RuxStringDestruct(&host);
        RuxCsTlsCertRelease(certificate);
        if (!named)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "TLS connection %p (base %p) failed because destination host name (%s) did "
                    "not verify against server's certificate.",
                    P(c), P(&c->base), c->expectedHostName.c_str());
            return fail();
        }
    }
    // Set by VerifyCb during the handshake. A chain that verifies by itself does not set it, so a
    // connection whose stored exception was not needed logs no warning.
    if (c->exceptionAdmitted)
    {
        // The verdict OpenSSL kept is the chain error: the leaf must be the excepted one.
        X509* certificate = SSL_get1_peer_certificate(c->ssl);
        const bool pinned = certificate != nullptr &&
                            RuxCsTlsCertMatchesFingerprint(certificate, c->serverException.c_str());
        RuxCsTlsCertRelease(certificate);
        if (!pinned)
            return fail();
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "TLS connection %p (base %p): certificate chain of host %s not verified (%s); its "
                "stored exception's certificate is accepted",
                P(c), P(&c->base), c->expectedHostName.c_str(),
                RuxCsTlsCertGetVerifyErrorString(SSL_get_verify_result(c->ssl)));
    }
    // Data the application sent during the handshake was queued by SendOne. It goes out now, ahead
    // of anything sent from the connect-complete callback.
    c->state = kOpen;
    if (!SendQueuedData(c))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsConnect failed",
                P(c), P(&c->base));
        return fail();
    }
    *done = true;
    // The connection is still being created: the caller returns the open status, and a callback
    // would name a connection the application has not received yet.
    if (!withCallbacks)
    {
        guard->Unlock();
        return true;
    }
    std::atomic<bool> destroyed{false};
    if (!EnterCallback(c, &destroyed))
    {
        guard->Unlock();
        return false;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS connection %p (base %p) completed", P(c), P(&c->base));
    guard->Unlock();
    ConnectComplete(c, true);
    // The connection may be gone, so the local flag is the only thing that may be read here. False
    // tells ReceiverProcessData to stop as well.
    if (destroyed.load())
        return false;
    guard->Lock();
    c->callbackDestroyed = nullptr;
    guard->Unlock();
    return true;
}

// Server handshake step; entered with the mutex held, leaves it released. A failed connection is
// destroyed here.
bool TlsAccept(RuxCsTlsTransportConnection* c, RuxMutexGuard* guard, bool* done, bool firstStep)
{
    *done = false;
    // Entered with the mutex held: a socket being destroyed on another thread may claim the
    // connection at any moment it is released, and then frees it.
    auto destroy = [&]
    {
        if (firstStep)
            c->lower = nullptr;  // the lower socket disposes of it when we answer null
        const bool mine = TryClaim(c);
        guard->Unlock();
        if (mine)
            ConnectionFinish(c);
        return false;
    };
    const StepResult r = RunStep(c, Step::Accept, nullptr, 0, nullptr);
    if (!r.ok)
    {
        c->state = kClosed;
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsAccept failed",
                P(c), P(&c->base));
        return destroy();
    }
    if (r.count != 1)
    {
        guard->Unlock();
        return true;
    }
    c->state = kOpen;
    if (!SendQueuedData(c))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsAccept failed",
                P(c), P(&c->base));
        return destroy();
    }
    std::atomic<bool> destroyed{false};
    if (!EnterCallback(c, &destroyed))
        return destroy();
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS connection %p accepted, notifying app", P(c));
    guard->Unlock();
    // The connection stays listed while it is offered: until the application takes it, its
    // socket's destruction waits for it or destroys it.
    RuxCsTlsTransport* tls = c->transport;
    {
        RuxMutexGuard listGuard(&tls->mutex);
        c->offeringThread = std::this_thread::get_id();
    }
    // A stopped socket has no receiver; the null answer then takes the same path as a refusal by
    // the application.
    RuxTransportReceiver* user = UserOf(c);
    void* answer =
        user ? RuxTransportReceiverNewConnection(user, &c->socket->base, &c->base, &tls->base)
             : nullptr;
    bool destroyedElsewhere = false;
    {
        // Under the transport's mutex a connection not yet marked destroyed is still listed,
        // hence alive.
        RuxMutexGuard listGuard(&tls->mutex);
        if (destroyed.load())
            return false;
        c->offeringThread = std::thread::id();
        // Settles who owns the connection. After a refusal this thread must win the claim to
        // destroy it. After an acceptance a claim already made means another thread is destroying
        // it; otherwise it leaves the list and belongs to the application.
        if (answer == nullptr ? !TryClaim(c) : c->claimed.load())
            destroyedElsewhere = true;
        else if (answer != nullptr)
            AcceptListUnlist(tls, c);
    }
    if (destroyedElsewhere)
    {
        // The other thread frees the connection and still marks this callback's flag, which lives
        // on this stack: wait for the mark. It comes before that thread destroys the lower
        // connection, which waits for the lower callback this runs in.
        while (!destroyed.load()) std::this_thread::yield();
        return false;
    }
    guard->Lock();
    c->callbackDestroyed = nullptr;
    if (answer == nullptr)
    {
        c->state = kClosed;
        if (firstStep)
            c->lower = nullptr;
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "TransportReceiverNewConnection rejected new TLS connection %p.", P(c));
        guard->Unlock();
        ConnectionFinish(c);
        return false;
    }
    // From here application callbacks carry the application's own value. *done lets
    // ReceiverProcessData read data that arrived together with the end of the handshake.
    c->userData = answer;
    *done = true;
    guard->Unlock();
    return true;
}

// Builds the SSL object with its two memory buffers and its verification rules. On false the
// caller frees c->ssl, which may be null or already own the buffers.
bool ConnectionSslCreate(RuxCsTlsTransportConnection* c, bool incoming)
{
    RuxCsTlsTransportSocket* s = c->socket;
    c->ssl = SSL_new(s->context);
    if (c->ssl == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "TLS Connection %p (base %p) SSL_new failed (err:%s)",
                P(c), P(&c->base), LastOpenSslError().c_str());
        return false;
    }
    c->readBuffer = BIO_new(BIO_s_mem());
    c->writeBuffer = BIO_new(BIO_s_mem());
    if (c->readBuffer == nullptr || c->writeBuffer == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "TLS Connection %p (base %p) BIO_new failed (err:%s)",
                P(c), P(&c->base), LastOpenSslError().c_str());
        // Not attached yet, so SSL_free would not release them. BIO_free accepts the one that may
        // be null.
        BIO_free(c->readBuffer);
        BIO_free(c->writeBuffer);
        c->readBuffer = c->writeBuffer = nullptr;
        return false;
    }
    // An empty buffer must mean "try again later". With -1 OpenSSL reports that it wants to read;
    // with 0 it would take the gap between two lower deliveries for the end of the stream and
    // fail.
    BIO_set_mem_eof_return(c->readBuffer, -1);
    BIO_set_mem_eof_return(c->writeBuffer, -1);
    SSL_set_bio(c->ssl, c->readBuffer, c->writeBuffer);
    // Outgoing connections verify the server's chain; without "verify server" only a chain error
    // of the certificate the socket's exception names is let through.
    int mode = SSL_VERIFY_PEER;
    if (!incoming)
        c->serverException = s->serverException;
    SSL_set_app_data(c->ssl, c);
    // An incoming connection either demands a client certificate and fails without one, or does
    // not ask for one at all.
    if (incoming)
        mode = s->requirePeerCertificate
                   ? (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE)
                   : SSL_VERIFY_NONE;
    SSL_set_verify(c->ssl, mode, VerifyCb);
    // One more than VerifyCb allows, so that OpenSSL still presents depth 10 and the callback is
    // what refuses it.
    SSL_set_verify_depth(c->ssl, kMaxVerifyDepth + 1);
    const char* ciphers = RuxCsTlsTransportChooseCipherList(s->cipherList.c_str());
    // Fails when the list leaves no usable cipher. It governs TLS 1.2; OpenSSL keeps the TLS 1.3
    // suites in a separate setting.
    if (SSL_set_cipher_list(c->ssl, ciphers) != 1)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "SSL_set_cipher_list of %s resulted in no available ciphers", ciphers);
        return false;
    }
    SSL_set_options(c->ssl, SSL_OP_NO_COMPRESSION);
    return true;
}

RuxCsTlsTransportConnection* ConnectionCreate(RuxCsTlsTransportSocket* s,
                                              RuxTransportConnection* lower, void* userData)
{
    // The braces start the plain fields as null, zero or false. The failure path relies on it when
    // it calls SSL_free for an object that was never made.
    auto* c = new (std::nothrow) RuxCsTlsTransportConnection{};
    if (c == nullptr)
        return nullptr;
    if (RuxMutexConstruct(&c->mutex) == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "TlsTransportConnectionCreate: MutexConstruct failed.");
        delete c;
        return nullptr;
    }
    RuxTransportConnectionConstructBase(&c->base, &s->transport->connectionPlugIn);
    c->transport = s->transport;
    c->socket = s;
    c->lower = lower;
    c->verifyHostName = s->verifyHostName;
    c->created = RuxTimeGetCurrentMonotonicTime();
    c->userData = userData;
    // An existing lower connection means an incoming one, so the direction needs no parameter of
    // its own.
    c->state = lower ? kServerHandshake : kLowerConnecting;
    if (!ConnectionSslCreate(c, lower != nullptr))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsTransportConnectionCreate: OpenSslConnectionCreate failed.");
        // Not listed yet, so no other thread can know the connection and it can be deleted without
        // a claim. The lower connection is left to the caller.
        SSL_free(c->ssl);
        RuxMutexDestruct(&c->mutex);
        delete c;
        return nullptr;
    }
    // Done last: from here the expiry timer and a socket's destruction can find the connection, so
    // it must be complete.
    if (lower != nullptr)
        AcceptListAdd(s->transport, c);
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS connection %p (base %p) created, incoming=%d", P(c),
            P(&c->base), lower ? 1 : 0);
    return c;
}

// Closing after the lower connection went away, a read failure or a peer close.
void TreatAsClosed(RuxCsTlsTransportConnection* c)
{
    int32_t old;
    bool mine = false;
    {
        RuxMutexGuard guard(&c->mutex);
        // The old state decides who is told, once the mutex is free. A connecting one reports a
        // failed connect, an open one a close, and one still in the server handshake is destroyed
        // without a word, since the application never saw it. A second call finds closed and
        // reports nothing.
        old = c->state;
        c->state = kClosed;
        if (old == kServerHandshake)
            mine = TryClaim(c);
    }
    switch (old)
    {
        case kLowerConnecting:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "TlsReceiverConnectionClosed: Received close on connection which has not yet "
                    "completed.");
            ConnectComplete(c, false);
            break;
        case kClientHandshake:
            ConnectComplete(c, false);
            break;
        case kServerHandshake:
            // Without the claim another thread is already destroying it, and it must not be
            // touched here.
            if (mine)
                ConnectionFinish(c);
            break;
        case kOpen:
            if (RuxTransportReceiver* user = UserOf(c))
                RuxTransportReceiverConnectionClosed(user, &c->base, c->userData);
            break;
        default:
            break;
    }
}

// ---- Receiver callbacks from the lower socket ----

void* ReceiverNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket*,
                            RuxTransportConnection* lower, RuxTransport*)
{
    // Lower callback for an accepted connection. The returned pointer is what later lower
    // callbacks carry as user data; null refuses the lower connection.
    RuxCsTlsTransportSocket* s = SocketOfReceiver(receiver);
    RuxCsTlsTransportConnection* c = ConnectionCreate(s, lower, nullptr);
    if (c == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsReceiverNewConnection: TlsTransportConnectionCreate failed.");
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            "TlsReceiverNewConnection: New incoming connection %p (base %p) created from socket %p",
            P(c), P(&c->base), P(s));
    RuxMutexGuard guard(&c->mutex);
    bool done = false;
    // True here does not mean the handshake is done: usually the client's first bytes are still to
    // come. After false the connection no longer exists, so nothing of it may be used.
    return TlsAccept(c, &guard, &done, true) ? c : nullptr;
}

void ReceiverConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void* userData,
                             RuxBool connected)
{
    // This is the pointer ConnectionConnect handed to the lower socket as user data.
    auto* c = static_cast<RuxCsTlsTransportConnection*>(userData);
    RuxMutexGuard guard(&c->mutex);
    if (c->lowerOpenedAtOnce && c->state != kLowerConnecting && connected)
    {
        // The lower transport reports an at-once connect again; the handshake is already running.
        c->lowerOpenedAtOnce = false;
        return;
    }
    if (c->state != kLowerConnecting)
    {
        c->state = kClosed;
        RUX_LOG(RUX_LOG_INFO, Category(),
                "TLS connection %p (base %p) completed TCP connect (success = %d) but wasn't in "
                "opening state, aborting connection",
                P(c), P(&c->base), connected ? 1 : 0);
        return;
    }
    if (!connected)
    {
        // Closed, so GetState stops answering "connecting" and a later lower close stays silent.
        c->state = kClosed;
        guard.Unlock();
        RUX_LOG(RUX_LOG_INFO, Category(),
                "TLS connection %p (base %p) failed, TCP connect unsuccessful", P(c), P(&c->base));
        ConnectComplete(c, false);
        return;
    }
    c->state = kClientHandshake;
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS connection %p (base %p) completed TCP connect", P(c),
            P(&c->base));
    bool done = false;
    // The result is not looked at because nothing follows: on failure the callback may already
    // have destroyed the connection.
    TlsConnect(c, &guard, true, &done);
}

void ReceiverConnectionClosed(RuxTransportReceiver*, RuxTransportConnection*, void* userData)
{
    auto* c = static_cast<RuxCsTlsTransportConnection*>(userData);
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS connection %p (base %p) closed", P(c), P(&c->base));
    TreatAsClosed(c);
}

// Feeds lower bytes into OpenSSL, finishes the handshake if one is running, then hands decrypted
// data to the application piece by piece. The mutex is released around each delivery, so the state
// is tested again on each round.
void ReceiverProcessData(RuxTransportReceiver*, RuxTransportConnection*, void* userData,
                         const uint8_t* data, size_t length, RuxBool,
                         const RuxTransportPacketInfo* packetInfo)
{
    auto* c = static_cast<RuxCsTlsTransportConnection*>(userData);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "TLS connection %p (base %p) received data", P(c),
            P(&c->base));
    RuxMutexGuard guard(&c->mutex);
    if (c->state == kLowerConnecting || c->state == kClosed)
        return;
    if (BIO_write(c->readBuffer, data, static_cast<int>(length)) != static_cast<int>(length))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TLS Connection %p (base %p) OpenSslProcessData - BIO_write failed", P(c),
                P(&c->base));
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsReceiverProcessData: OpenSslProcessData failed, closing connection.");
        guard.Unlock();
        TreatAsClosed(c);
        return;
    }
    if (c->state == kClientHandshake || c->state == kServerHandshake)
    {
        bool done = false;
        const bool ok = c->state == kClientHandshake ? TlsConnect(c, &guard, true, &done)
                                                     : TlsAccept(c, &guard, &done, false);
        // After a failure the connection may be gone, and with *done false there is nothing to
        // read yet. Both leave without touching it.
        if (!ok || !done)
            return;
        guard.Lock();  // application data may have come with the last handshake flight
    }
    uint8_t buffer[kReadSize];
    while (c->state == kOpen)
    {
        const StepResult r = RunStep(c, Step::Read, nullptr, 0, buffer);
        if (!r.ok || r.peerClosed)
        {
            guard.Unlock();
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "TlsReceiverProcessData: OpenSslReadData causing connection %p to close "
                    "(normal close=%d).",
                    P(c), r.peerClosed ? 1 : 0);
            TreatAsClosed(c);
            return;
        }
        // The bytes just read may be what a waiting write needed, so the queue gets another
        // chance. On failure SendQueuedData has already set the state to closed, and TreatAsClosed
        // would then stay silent; hence the direct report below.
        if (!SendQueuedData(c))
        {
            guard.Unlock();
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "TlsReceiverProcessData: OpenSslReadData causing connection %p to close "
                    "because sending failed.",
                    P(c));
            if (RuxTransportReceiver* receiver = UserOf(c))
                RuxTransportReceiverConnectionClosed(receiver, &c->base, c->userData);
            return;
        }
        // No complete record is left; the partial one stays in the buffers until the next
        // delivery.
        if (r.count == 0)
            return;
        // Counts decrypted bytes first and undecrypted ones second. One 5000-byte record is read
        // as 2048, 2048 and 904: 2952 and then 904 bytes are pending after the first two reads,
        // and none after the third. That last delivery needs no destroyed flag, because the
        // function returns without using the connection again.
        const bool more = SSL_pending(c->ssl) > 0 || BIO_ctrl_pending(c->readBuffer) > 0;
        std::atomic<bool> destroyed{false};
        if (more && !EnterCallback(c, &destroyed))
            return;
        // Copied while the mutex is held, because the delivery runs without it.
        void* user = c->userData;
        guard.Unlock();
        if (RuxTransportReceiver* receiver = UserOf(c))
            RuxTransportReceiverProcessData(receiver, &c->base, user, buffer,
                                            static_cast<size_t>(r.count), false, packetInfo);
        if (!more || destroyed.load())
            return;
        guard.Lock();
        c->callbackDestroyed = nullptr;
    }
}

// TLS runs over connections here, so datagrams from the lower socket are dropped.
void ReceiverProcessDatagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                             RuxTransport*, const RuxTransportAddress*,
                             const RuxTransportPacketInfo*)
{
}

// ---- Connection operations ----

int32_t ConnectionGetState(RuxTransportConnection* connection)
{
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    switch (c->state)
    {
        // Once open, the lower connection's own state is the answer, so a close there shows before
        // its callback has arrived. During either handshake the answer is "connecting", even
        // though the lower connection is open.
        case kOpen:
            return RuxTransportConnectionGetState(c->lower);
        case kClosed:
            return RUX_TRANSPORT_CONNECTION_CLOSED;
        default:
            return RUX_TRANSPORT_CONNECTION_CONNECTING;
    }
}

void ConnectionShutDown(RuxTransportConnection* connection)
{
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    // Before the handshake is done, and after a close, this does nothing. The state stays open
    // here; the change follows when the lower connection reports its close.
    if (c->state != kOpen)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS connection %p (base %p) shutting down", P(c),
            P(&c->base));
    RuxTransportConnectionShutDown(c->lower);
}

bool Queue(RuxCsTlsTransportConnection* c, const void* data, size_t length)
{
    try
    {
        // Copies the bytes, since the caller's buffer is only lent for the call. Running out of
        // memory becomes false, which is how the send functions report failure.
        c->sendQueue.emplace_back(static_cast<const char*>(data), length);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// One buffer under the mutex: queued behind older data, or written through TLS.
bool SendOne(RuxCsTlsTransportConnection* c, const void* data, size_t length)
{
    // New data must not overtake queued data, so an open connection also queues while older bytes
    // wait.
    if (c->state != kOpen || !c->sendQueue.empty())
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "TLS connection %p (base %p) queuing message", P(c),
                P(&c->base));
        return Queue(c, data, length);
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "TLS connection %p (base %p) sending message", P(c),
            P(&c->base));
    // OpenSSL gives a zero-length write no useful meaning, so an empty buffer is a success without
    // a call.
    if (length == 0)
        return true;
    const StepResult r = RunStep(c, Step::Write, data, length, nullptr);
    if (!r.ok)
        return false;
    if (static_cast<size_t>(r.count) == length)
        return true;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "TLS connection %p (base %p) queuing partial message", P(c),
            P(&c->base));
    // With a count of 0 the whole buffer waits. If 3000 of 5000 bytes were taken, the 2000 from
    // offset 3000 on are queued.
    return Queue(c, static_cast<const uint8_t*>(data) + r.count, length - r.count);
}

// True means the data was accepted, not that it was sent: before the handshake ends it is only
// queued.
bool ConnectionSend(RuxTransportConnection* connection, const void* data, size_t length)
{
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state == kClosed)
        return false;
    return SendOne(c, data, length);
}

bool ConnectionSendMsg(RuxTransportConnection* connection, const RuxTransportBuffer* buffers,
                       size_t count)
{
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state == kClosed)
        return false;
    // The mutex is held across the buffers, so another thread's data cannot land between them.
    // When one fails, the earlier ones have already been written or queued.
    for (size_t i = 0; i < count; ++i)
        if (!SendOne(c, buffers[i].data, buffers[i].length))
            return false;
    return true;
}

bool ConnectionGetLocalAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen)
        return false;
    RuxTransportAddress lower;
    if (!RuxTransportConnectionGetLocalAddress(c->lower, &lower))
        return false;
    // Wrap makes its own copy, so the temporary lower address is destructed whether or not it
    // worked.
    const bool ok = Wrap(c->transport, &lower, storage);
    RuxTransportAddressDestruct(&lower);
    return ok;
}

bool ConnectionGetRemoteAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen)
        return false;
    RuxTransportAddress lower;
    if (!RuxTransportConnectionGetRemoteAddress(c->lower, &lower))
        return false;
    const bool ok = Wrap(c->transport, &lower, storage);
    RuxTransportAddressDestruct(&lower);
    return ok;
}

size_t ConnectionPrintRemoteAddress(RuxTransportConnection* connection, char* buffer, size_t size)
{
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen)
    {
        // The caller gets a valid empty text as long as the buffer has room for the terminator.
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    return RuxTransportConnectionPrintRemoteAddress(c->lower, buffer, size);
}

// The forwarded options: the lower connection's answer while it exists and we are not closed.
template <auto Forward, typename... Args>
bool Forwarded(RuxTransportConnection* connection, Args... args)
{
    // The lower function is a template argument, so each instance is a plain function that fits a
    // plug-in slot. Unlike the address queries, these also work during a handshake, as soon as the
    // lower connection exists.
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->lower == nullptr || c->state == kClosed)
        return false;
    return Forward(c->lower, args...);
}

// ---- Socket operations ----

bool SocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver)
{
    RuxCsTlsTransportSocket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS socket %p (base %p) starting", P(s), P(&s->base));
    // Stored before the lower socket starts, because the first callback can arrive before that
    // call returns.
    s->user.store(receiver);
    return RuxTransportSocketStart(s->lower, &s->receiver.base);
}

void SocketStop(RuxTransportSocket* socket)
{
    RuxCsTlsTransportSocket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS socket %p (base %p) stopping", P(s), P(&s->base));
    // The reverse order of starting: the lower socket is stopped while the receiver is still set,
    // so a callback running at that moment can finish its report.
    RuxTransportSocketStop(s->lower);
    s->user.store(nullptr);
}

// Asks the lower socket for the connection; the handshake starts at once when it opened at once.
bool ConnectionConnect(RuxCsTlsTransportConnection* c, const RuxCsTlsAddressData* remote,
                       int32_t* status)
{
    // Held until c->lower is set and the first step has run. A connect-complete callback on the
    // engine thread waits at this mutex and then finds a consistent connection.
    RuxMutexGuard guard(&c->mutex);
    // No server name for an IP literal: RFC 6066 allows only host names there.
    if (!remote->hostName.empty() && !RuxCsTlsIsIpLiteral(remote->hostName, nullptr))
        SSL_set_tlsext_host_name(c->ssl, remote->hostName.c_str());
    // The name is checked when the local address or this remote address asks for it, and always
    // for a connection that a certificate exception may let through.
    c->verifyHostName = c->verifyHostName || remote->verifyHostName || !c->serverException.empty();
    // The name is stored only when it will be checked; otherwise expectedHostName stays empty.
    if (c->verifyHostName)
        c->expectedHostName = remote->hostName;
    int32_t lowerState = RUX_TRANSPORT_CONNECTION_CLOSED;
    c->lower = RuxTransportSocketCreateConnection(c->socket->lower, &remote->lower, c, &lowerState);
    // A lower connection may come back already closed. The caller then destroys this connection,
    // and the lower one with it.
    if (c->lower == nullptr || lowerState == RUX_TRANSPORT_CONNECTION_CLOSED)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        return false;
    }
    // ReceiverConnectComplete starts the handshake in this case.
    if (lowerState == RUX_TRANSPORT_CONNECTION_CONNECTING)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "TLS connection %p in progress", P(c));
        *status = RUX_TRANSPORT_CONNECTION_CONNECTING;
        return true;
    }
    *status = RUX_TRANSPORT_CONNECTION_CONNECTING;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "TCP connection for TLS connection %p completed immediately, starting TLS connect",
            P(c));
    c->lowerOpenedAtOnce = true;
    c->state = kClientHandshake;
    bool done = false;
    // Without callbacks: the outcome goes back through the return value and *status. If the server
    // still has to answer, the status remains "connecting" and the connect-complete callback
    // follows later.
    if (!TlsConnect(c, &guard, false, &done))
        return false;
    if (done)
    {
        *status = RUX_TRANSPORT_CONNECTION_OPEN;
        RUX_LOG(RUX_LOG_INFO, Category(), "TLS connection %p completed immediately", P(c));
    }
    return true;
}

RuxTransportConnection* SocketCreateConnection(RuxTransportSocket* socket,
                                               const RuxTransportAddress* remote, void* userData,
                                               int32_t* status)
{
    RuxCsTlsTransportSocket* s = SocketOf(socket);
    *status = RUX_TRANSPORT_CONNECTION_CLOSED;
    const RuxCsTlsAddressData* data = DataOf(remote);
    if (data == nullptr)
        return nullptr;
    RuxCsTlsTransportConnection* c = ConnectionCreate(s, nullptr, userData);
    if (c == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsTransportSocketCreateConnection: TlsTransportConnectionCreate failed.");
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS socket %p (base %p) creating outgoing connection %p",
            P(s), P(&s->base), P(c));
    if (!ConnectionConnect(c, data, status))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsTransportSocketCreateConnection: TlsTransportConnectionConnect failed.");
        *status = RUX_TRANSPORT_CONNECTION_CLOSED;
        // Goes through the normal destruction, since a lower connection may exist by now and has
        // to be destroyed with this one.
        RuxCsTlsTransportConnectionDestroy(c);
        return nullptr;
    }
    return &c->base;
}

void SocketDestroyConnection(RuxTransportSocket* socket, RuxTransportConnection* connection)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS socket %p (base %p) destroying connection %p", P(socket),
            P(socket), P(connection));
    RuxCsTlsTransportConnectionDestroy(ConnOf(connection));
}

bool SocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* storage)
{
    RuxCsTlsTransportSocket* s = SocketOf(socket);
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

bool SocketIsAddressCompatible(RuxTransportSocket* socket, const RuxTransportAddress* remote)
{
    // An address of another transport is incompatible; for a TLS address the lower socket judges
    // the wrapped lower address.
    const RuxCsTlsAddressData* data = DataOf(remote);
    return data != nullptr &&
           RuxTransportSocketIsAddressCompatible(SocketOf(socket)->lower, &data->lower);
}

// ---- Transport operations ----

// Destroys the listed connections of one socket (all sockets: null). Those another thread is
// already destroying are waited for, since their destruction still uses the socket.
void DestroyListed(RuxCsTlsTransport* tls, RuxCsTlsTransportSocket* s)
{
    // Takes one connection per round and starts over, because ConnectionFinish runs without the
    // mutex and the list can change meanwhile. It ends when no matching entry is left, including
    // entries other threads are still destroying.
    for (;;)
    {
        RuxCsTlsTransportConnection* mine = nullptr;
        bool othersBusy = false;
        {
            RuxMutexGuard guard(&tls->mutex);
            for (RuxCsTlsTransportConnection* c : tls->acceptList)
            {
                if (s != nullptr && c->socket != s)
                    continue;
                // One being offered on another thread is the application's once it answers; one
                // offered on this thread is destroyed under its own callback, which sees that.
                const std::thread::id offering = c->offeringThread;
                if (offering != std::thread::id() && offering != std::this_thread::get_id())
                {
                    othersBusy = true;
                    continue;
                }
                if (TryClaim(c))
                {
                    mine = c;
                    break;
                }
                // Claimed elsewhere and still listed: the other thread has yet to finish with the
                // socket, so this one has to keep waiting.
                othersBusy = true;
            }
        }
        if (mine != nullptr)
            ConnectionFinish(mine);
        else if (othersBusy)
            std::this_thread::yield();
        else
            return;
    }
}

// Opens the TLS context before the lower socket, so bad certificate settings fail without a lower
// socket having been opened. Both must succeed, and each failure undoes what was made before it.
RuxTransportSocket* CreateSocket(RuxTransport* transport, const RuxTransportAddress* local)
{
    RuxCsTlsTransport* tls = TransportOf(transport);
    const RuxCsTlsAddressData* data = DataOf(local);
    if (data == nullptr)
        return nullptr;
    auto* s = new (std::nothrow) RuxCsTlsTransportSocket{};
    if (s == nullptr)
        return nullptr;
    RuxTransportReceiverConstructBase(&s->receiver.base, &tls->receiverPlugIn);
    s->receiver.socket = s;
    RuxTransportSocketConstructBase(&s->base, &tls->socketPlugIn);
    s->transport = tls;
    if (!SocketContextCreate(s, data))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "TlsTransportCreateSocket: OpenSslSocketCreate failed.");
        delete s;
        return nullptr;
    }
    s->lower = RuxTransportCreateSocket(tls->lower, &data->lower);
    if (s->lower == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsTransportCreateSocket: TransportCreateSocket failed.");
        SSL_CTX_free(s->context);
        delete s;
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "TLS Socket %p (base %p) created", P(s), P(&s->base));
    return &s->base;
}

void DestroySocket(RuxTransport* transport, RuxTransportSocket* socket)
{
    RuxCsTlsTransportSocket* s = SocketOf(socket);
    // A null socket or one of another transport instance is left alone.
    if (s == nullptr || s->transport != TransportOf(transport))
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying TLS socket %p (base %p)", P(s), P(&s->base));
    // Incoming connections never handed out go with it.
    DestroyListed(s->transport, s);
    // The lower socket goes after the listed connections, which destroy their lower connections
    // through it, and before the record, whose receiver it still points to.
    RuxTransportDestroySocket(s->transport->lower, s->lower);
    SSL_CTX_free(s->context);
    delete s;
}
}  // namespace

// ---- Public functions ----

void RuxCsTlsTransportConnectionDestroy(RuxCsTlsTransportConnection* c)
{
    // Losing the claim returns at once, without waiting for the thread that is destroying the
    // connection.
    if (TryClaim(c))
        ConnectionFinish(c);
}

namespace
{
// Takes apart a claimed connection in steps: close and mark, destroy the lower connection, free
// the SSL object, unlist, delete. The caller must hold the claim but not the connection's mutex.
void ConnectionFinish(RuxCsTlsTransportConnection* c)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying TLS connection %p (base %p)", P(c), P(&c->base));
    RuxTransportConnection* lower = nullptr;
    {
        RuxMutexGuard guard(&c->mutex);
        c->state = kClosed;
        // The callback in progress learns it here, before the lower connection goes: when this
        // runs on another thread, that destruction waits for the lower callback the offer or the
        // delivery runs in, and the callback may be waiting for this mark. Marked, the callback
        // leaves without touching the connection again, and its flag (on its stack) is never
        // touched after this.
        if (c->callbackDestroyed != nullptr)
            c->callbackDestroyed->store(true);
        c->callbackDestroyed = nullptr;
        lower = c->lower;
        c->lower = nullptr;
    }
    // Done without the mutex: the lower destruction can wait for a running lower callback, and
    // that callback may itself be waiting for this mutex.
    if (lower != nullptr)
        RuxTransportSocketDestroyConnection(c->socket->lower, lower);
    {
        // Waits out a data path still inside OpenSSL on the lower socket's thread.
        RuxMutexGuard guard(&c->mutex);
        SSL_free(c->ssl);
        c->ssl = nullptr;
    }
    // The last step before the memory goes. The socket is no longer used, and DestroyListed, which
    // watches the list, may now let it be destroyed.
    AcceptListRemove(c->transport, c);
    RuxMutexDestruct(&c->mutex);
    delete c;
}
}  // namespace

bool RuxCsTlsInitialize(void)
{
    return RuxInitTableInitializeEx(kTlsTable, &g_initCount);
}

void RuxCsTlsUninitialize(void)
{
    RuxInitTableUninitializeEx(kTlsTable, &g_initCount);
}

RuxLogCategory RuxCsTlsGetLogCategory(void)
{
    return g_category;
}

const char* RuxCsTlsTransportChooseCipherList(const char* socketCipherList)
{
    if (socketCipherList != nullptr && socketCipherList[0] != '\0')
        return socketCipherList;
    // In OpenSSL's syntax "+" keeps ciphers that belong to both groups, so the second list means
    // strong ones that use AES, and "!aNULL" rules out those without authentication.
    return RuxCsUtilsFipsModeEnabled() ? "FIPS+AES:!aNULL" : "HIGH+AES:!aNULL";
}

RuxCsTlsTransport* RuxCsTlsTransportConstruct(RuxCsTlsTransport* t, const char* registerName,
                                              RuxTransport* lower, RuxTimerManager* timerManager,
                                              RuxAllocator* allocator)
{
    if (t == nullptr || lower == nullptr || allocator == nullptr)
        return nullptr;
    // The storage counts as raw memory: the record is constructed in place, and whatever was there
    // before is not destroyed.
    new (t) RuxCsTlsTransport{};
    // Kept for the log line below; the plug-in's type text is the fixed "TLS", which
    // IsTlsTransport compares with.
    t->typeName = registerName ? registerName : "TLS";
    t->lower = lower;
    t->timerManager = timerManager;
    t->allocator = allocator;
    RuxTransportPlugInConstruct(&t->plugIn, CreateSocket, nullptr, DestroySocket, InitAddress,
                                AddressFromSocketAddress, AddressFromString, CopyPlugInData,
                                FreePlugInData, AddressToString, "TLS", true, false, false);
    RuxTransportSocketPlugInConstruct(
        &t->socketPlugIn, SocketStart, SocketStop, SocketCreateConnection, SocketDestroyConnection,
        SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, SocketGetPrecedence,
        SocketSetPrecedence, SocketIsAddressCompatible);
    RuxTransportConnectionPlugInConstruct(
        &t->connectionPlugIn, ConnectionGetState, ConnectionShutDown, ConnectionSend,
        ConnectionSendMsg, ConnectionGetLocalAddress, ConnectionGetRemoteAddress,
        ConnectionPrintRemoteAddress, Forwarded<RuxTransportConnectionGetSendBufferSize, size_t*>,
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
    if (RuxMutexConstruct(&t->mutex) == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "TlsTransportConstruct: RuxMutexConstruct failed.");
        RuxRenewEmpty(t);
        return nullptr;
    }
    // Built after the mutex that its callback locks, and started only when the rest of the
    // transport is ready.
    if (timerManager != nullptr)
        RuxTimerConstruct(&t->acceptListTimer, AcceptListCheck, t, timerManager);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "TLS Transport %p constructed (registerName:%s, cleanupTimer:%s)", P(t),
            t->typeName.c_str(), timerManager ? "Y" : "N");
    if (timerManager != nullptr)
        RuxTimerStart(&t->acceptListTimer, kAcceptListCheckInterval);
    return t;
}

void RuxCsTlsTransportDestruct(RuxCsTlsTransport* t)
{
    if (t == nullptr)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Destructing TLS Transport %p", P(t));
    {
        RuxMutexGuard guard(&t->mutex);
        // Set before the timer is stopped: an AcceptListCheck already running sees it under the
        // mutex and does not start the timer again.
        t->destroying = true;
    }
    if (t->timerManager != nullptr)
        RuxTimerStop(&t->acceptListTimer);
    // Null means the connections of all sockets. This comes before the mutex is destructed,
    // because unlisting each connection needs it.
    DestroyListed(t, nullptr);
    if (t->timerManager != nullptr)
        RuxTimerDestruct(&t->acceptListTimer);
    RuxMutexDestruct(&t->mutex);
    RuxTransportDestructBase(&t->base);
    RuxRenewEmpty(t);
}

RuxTransport* RuxCsTlsTransportGetTransport(RuxCsTlsTransport* t)
{
    return &t->base;
}

bool RuxCsTlsTransportAddressSetTlsInfo(RuxTransportAddress* address, const RuxString* certificate,
                                        const RuxString* privateKey,
                                        const RuxString* privateKeyPassword,
                                        const RuxString* caList, bool requirePeerCertificate,
                                        bool verifyServer)
{
    RuxCsTlsAddressData* data = DataOf(address);
    if (data == nullptr)
        return false;
    // Tested before the first assignment, so a refused call leaves the address's earlier settings
    // as they were.
    if (certificate != nullptr && RuxStringLength(certificate) > 0 &&
        (privateKey == nullptr || RuxStringLength(privateKey) == 0))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.");
        return false;
    }
    data->certificate = Text(certificate);
    data->privateKey = certificate ? Text(privateKey) : std::string();
    // Overwritten first, because assigning the new text may release the old buffer with the
    // password still in it.
    std::fill(data->password.begin(), data->password.end(), '\0');
    data->password = certificate ? Text(privateKeyPassword) : std::string();
    data->caList = Text(caList);
    data->requirePeerCertificate = requirePeerCertificate;
    data->verifyServer = verifyServer;
    return true;
}

bool RuxCsTlsTransportAddressSetTlsCipherList(RuxTransportAddress* address,
                                              const RuxString* cipherList)
{
    RuxCsTlsAddressData* data = DataOf(address);
    if (data == nullptr)
        return false;
    data->cipherList = Text(cipherList);
    return true;
}

bool RuxCsTlsTransportAddressSetServerException(RuxTransportAddress* address,
                                                const RuxString* fingerprint)
{
    RuxCsTlsAddressData* data = DataOf(address);
    if (data == nullptr)
        return false;
    // Stored as given; its form matters only when it is compared. Sockets already made from the
    // address keep the value they copied.
    data->serverException = Text(fingerprint);
    return true;
}

void RuxCsTlsTransportAddressSetVerifyHostName(RuxTransportAddress* address)
{
    if (RuxCsTlsAddressData* data = DataOf(address))
        data->verifyHostName = true;
}

void RuxCsTlsTransportAddressSetHostName(RuxTransportAddress* address, const RuxString* hostName)
{
    if (RuxCsTlsAddressData* data = DataOf(address))
    {
        data->hostName = Text(hostName);
        // The order of calls matters: set the name first and then ask for the check. The other way
        // round leaves the check off.
        data->verifyHostName = false;
    }
}

const char* RuxCsTlsTransportAddressGetHostName(const RuxTransportAddress* address)
{
    const RuxCsTlsAddressData* data = DataOf(address);
    // The text belongs to the address, so the pointer ends with the next change of the name or
    // with the address.
    return data ? data->hostName.c_str() : nullptr;
}

X509* RuxCsTlsTransportConnectionGetPeerCertificate(RuxTransportConnection* connection,
                                                    long* verifyResult)
{
    // The send function identifies a TLS connection. The test has to come before the cast, since
    // another transport's connection has a different record behind it.
    if (connection == nullptr || connection->plugIn->send != ConnectionSend)
        return nullptr;
    RuxCsTlsTransportConnection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state == kLowerConnecting || c->ssl == nullptr)
        return nullptr;
    X509* certificate = SSL_get1_peer_certificate(c->ssl);
    // A connection that was let through by its exception still shows the chain error here,
    // although it is open. Without a certificate OpenSSL's result says nothing, so 0 is given.
    if (verifyResult != nullptr)
        *verifyResult = certificate ? SSL_get_verify_result(c->ssl) : 0;
    return certificate;
}
