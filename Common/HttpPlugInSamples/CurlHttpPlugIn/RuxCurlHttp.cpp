#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "RuxCurlHttpInternal.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"
#include "RuxString.h"

namespace
{
std::atomic<RuxLogCategory> g_category{-1};
std::atomic<unsigned long> g_defaultProxyMethod{CURLAUTH_BASIC};
std::once_flag g_curlInit;

bool Reserved1(uintptr_t)
{
    return true;
}
void Reserved2(uintptr_t) {}

const HttpStackOperations kStackOperations = {&RuxCurlHttpCreateSession};
const HttpSessionOperations kSessionOperations = {&Reserved1, &Reserved2,
                                                  &RuxCurlHttpSessionSendRequest};

RuxLogCategory Category()
{
    return g_category.load(std::memory_order_relaxed);
}

bool IsTrue(const char* value)
{
    return value && std::strcmp(value, "True") == 0;
}

// ---- Certificates that failed the chain check, per host (kept for the user's exception) ----
constexpr size_t kRejectedHosts = 16;
constexpr size_t kHostCapacity = 257;
constexpr size_t kFingerprintHex = 64;
struct RejectedCertificate
{
    char host[kHostCapacity];
    char fingerprint[kFingerprintHex + 1];
};
RejectedCertificate g_rejected[kRejectedHosts];
size_t g_rejectedNext = 0;  // the entry a new host takes once all are used
std::mutex g_rejectedMutex;

void KeepRejected(const char* host, const char* fingerprint)
{
    std::lock_guard<std::mutex> lock(g_rejectedMutex);
    RejectedCertificate* slot = nullptr;
    for (auto& r : g_rejected)
        if (std::strcmp(r.host, host) == 0)
            slot = &r;
    if (!slot)
    {
        slot = &g_rejected[g_rejectedNext];
        g_rejectedNext = (g_rejectedNext + 1) % kRejectedHosts;
    }
    RuxStrLCpy(slot->host, host, sizeof slot->host);
    RuxStrLCpy(slot->fingerprint, fingerprint, sizeof slot->fingerprint);
}

bool Sha256Hex(X509* certificate, char (&hex)[kFingerprintHex + 1])
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), md, &n) != 1 || n != 32)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < n; ++i)
    {
        hex[2 * i] = kDigits[md[i] >> 4];
        hex[2 * i + 1] = kDigits[md[i] & 15];
    }
    hex[2 * n] = '\0';
    return true;
}

// A fingerprint as given: hex digits in any case, colons or spaces between them ignored.
bool FingerprintEqual(const char* given, const char* hex)
{
    size_t j = 0;
    for (const char* p = given; *p; ++p)
    {
        if (*p == ':' || *p == ' ')
            continue;
        const char c = static_cast<char>(*p >= 'A' && *p <= 'F' ? *p + ('a' - 'A') : *p);
        if (j >= kFingerprintHex || c != hex[j])
            return false;
        ++j;
    }
    return j == kFingerprintHex;
}

// What the TLS checks of one attempt need; the verify callback runs on the attempt's thread,
// inside its perform.
struct TlsCheck
{
    bool chainChecked;
    const char* pinnedFingerprint;  // with the chain check off: the one certificate admitted
    const char* host;
};
thread_local const TlsCheck* t_tlsCheck = nullptr;

int VerifyCallback(int preverified, X509_STORE_CTX* store)
{
    const TlsCheck* check = t_tlsCheck;
    if (!check)
        return preverified;
    const int depth = X509_STORE_CTX_get_error_depth(store);
    if (check->chainChecked)
    {
        if (!preverified)
        {
            char hex[kFingerprintHex + 1];
            X509* leaf = X509_STORE_CTX_get0_cert(store);
            if (Sha256Hex(leaf, hex))
                KeepRejected(check->host, hex);
        }
        return preverified;
    }
    // Chain check off: the intermediate verdicts do not count, the leaf must be the pinned one.
    if (depth > 0)
        return 1;
    char hex[kFingerprintHex + 1];
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    return check->pinnedFingerprint && Sha256Hex(leaf, hex) &&
                   FingerprintEqual(check->pinnedFingerprint, hex)
               ? 1
               : 0;
}

CURLcode SslContext(CURL*, void* context, void*)
{
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &VerifyCallback);
    return CURLE_OK;
}

// The answer's body, bounded: bytes past the limit end the transfer (libcurl stops when a write
// takes less than it was given).
struct BodySink
{
    HttpResponse* response;
    size_t limit;
    bool exceeded;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    const size_t held = RuxStringLength(HttpResponseGetBody(sink->response));
    if (n > sink->limit - std::min(held, sink->limit))
    {
        sink->exceeded = true;
        return 0;
    }
    return HttpResponseAppendBody(sink->response, data, n) ? n : 0;
}

int Progress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
             curl_off_t uploadNow)
{
    auto* properties = static_cast<HttpProperties*>(user);
    if (!properties->progressCallback)
        return 0;
    return properties->progressCallback(
        properties->progressData, static_cast<double>(downloadTotal),
        static_cast<double>(downloadNow), static_cast<double>(uploadTotal),
        static_cast<double>(uploadNow));
}

// Writes text redacted at the level; nothing is built while the level is off.
void LogRedacted(uint32_t level, const char* format, const char* text)
{
    const RuxLogCategory category = Category();
    if (!RuxLogIsEnabled(level, category))
        return;
    RuxString redacted;
    RuxStringConstructDefault(&redacted, RuxAllocatorGetDefault());
    if (HttpStackRedactSecrets(text, &redacted))
        RUX_LOG(level, category, format, RuxStringCStr(&redacted));
    RuxStringDestruct(&redacted);
}

struct EasyHandle
{
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle()
    {
        curl_slist_free_all(headers);
        if (curl)
            curl_easy_cleanup(curl);
    }
    bool Append(const char* line)
    {
        curl_slist* grown = curl_slist_append(headers, line);
        if (!grown)
            return false;
        headers = grown;
        return true;
    }
};

// The host part of the URL, for the TLS warnings and the rejected-certificate table.
void UrlHost(const char* url, char (&host)[kHostCapacity])
{
    host[0] = '\0';
    CURLU* u = curl_url();
    char* part = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK)
        RuxStrLCpy(host, part, sizeof host);
    curl_free(part);
    curl_url_cleanup(u);
}
}  // namespace

RuxCurlHttpStack* RuxCurlHttpStackCreate(RuxAllocator* allocator)
{
    if (Category() == -1)
    {
        const RuxLogCategory category =
            RuxLogRegisterCategory("RuxCurlHttp", "RuxHttpStack plug-in for cURL");
        if (category == -1)
            return nullptr;
        g_category.store(category, std::memory_order_relaxed);
    }
    // Never cleaned up: another thread may still hold a handle when the stack goes.
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_ALL); });
    auto* stack =
        static_cast<RuxCurlHttpStack*>(RuxAllocatorAllocate(allocator, sizeof(RuxCurlHttpStack)));
    if (!stack)
        return nullptr;
    stack->base.operations = &kStackOperations;
    stack->allocator = allocator;
    return stack;
}

void RuxCurlHttpStackDelete(RuxCurlHttpStack* stack)
{
    if (stack)
        RuxAllocatorDeallocate(stack->allocator, stack, sizeof(RuxCurlHttpStack));
}

HttpSession* RuxCurlHttpCreateSession(HttpStack*, const RuxString* url, RuxAllocator* allocator)
{
    auto* session = static_cast<RuxCurlHttpSession*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxCurlHttpSession)));
    if (!session)
        return nullptr;
    if (!RuxStringConstructCStr(&session->url, RuxStringCStr(url), allocator))
    {
        RuxAllocatorDeallocate(allocator, session, sizeof(RuxCurlHttpSession));
        return nullptr;
    }
    session->base.operations = &kSessionOperations;
    session->allocator = allocator;
    return &session->base;
}

void RuxCurlHttpSessionDelete(HttpSession* base)
{
    if (!base)
        return;
    auto* session = reinterpret_cast<RuxCurlHttpSession*>(base);
    RuxStringDestruct(&session->url);
    RuxAllocatorDeallocate(session->allocator, session, sizeof(RuxCurlHttpSession));
}

namespace
{
unsigned long OtherMethod(unsigned long method)
{
    if (method == CURLAUTH_BASIC)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "Retry with ntlm ");
        return CURLAUTH_NTLM;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "Retry with basic ");
    return CURLAUTH_BASIC;
}
}  // namespace

unsigned long GetAuthenticationMethod(bool current)
{
    const unsigned long method = g_defaultProxyMethod.load();
    return current ? method : OtherMethod(method);
}

namespace
{
void LogDefaultChanged(unsigned long method)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                 method == CURLAUTH_NTLM ? "Default authentication method changed: CURLAUTH_NTLM"
                                         : "Default authentication method changed: CURLAUTH_BASIC");
}

// After a retry succeeded: the default becomes the method that worked, unless another exchange
// has already moved it (two exchanges that both cured a Basic failure must not swap twice).
void AdoptAuthenticationMethod(unsigned long failed, unsigned long worked)
{
    if (g_defaultProxyMethod.compare_exchange_strong(failed, worked))
        LogDefaultChanged(worked);
}
}  // namespace

void ChangeAuthenticationMethod(void)
{
    unsigned long method = g_defaultProxyMethod.load();
    unsigned long next;
    do next = method == CURLAUTH_BASIC ? CURLAUTH_NTLM : CURLAUTH_BASIC;
    while (!g_defaultProxyMethod.compare_exchange_weak(method, next));
    LogDefaultChanged(next);
}

long RuxCurlHttpProxyPort(const char* portText)
{
    if (!portText)
        return 443;
    char* end = nullptr;
    const long port = std::strtol(portText, &end, 10);
    return end == portText || port == 0 ? 443 : port;
}

bool RuxCurlHttpGetRejectedFingerprint(const char* host, char* fingerprint, size_t capacity)
{
    if (!host || !*host || !fingerprint || capacity == 0)
        return false;
    std::lock_guard<std::mutex> lock(g_rejectedMutex);
    for (const auto& r : g_rejected)
    {
        if (std::strcmp(r.host, host) == 0)
        {
            RuxStrLCpy(fingerprint, r.fingerprint, capacity);
            return true;
        }
    }
    return false;
}

bool RuxCurlHttpSessionSendRequest_(HttpSession* base, HttpRequest* request,
                                    HttpProperties* properties, HttpResponse* response,
                                    unsigned long proxyAuthMethod, bool* retry,
                                    const RuxCurlHttpLimits* limits)
{
    auto* session = reinterpret_cast<RuxCurlHttpSession*>(base);
    const RuxLogCategory category = Category();
    const char* url = RuxStringCStr(&session->url);
    *retry = false;

    EasyHandle easy;
    CURL* curl = easy.curl;
    if (!curl)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "curl_easy_init() returned error!");
        return false;
    }

    char host[kHostCapacity];
    UrlHost(url, host);
    TlsCheck tls{true, nullptr, host};
    char errorText[CURL_ERROR_SIZE] = "";
    const char* connection = HttpPropertiesGet(properties, HTTP_PROPERTY_CONNECTION);
    const bool secure = connection && std::strcmp(connection, "Secure") == 0;
    if (secure)
    {
        // TLS 1.2 at least and the library's ciphers; the host name is checked in every case.
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_CAINFO,
                         HttpPropertiesGet(properties, HTTP_PROPERTY_CERTIFICATE));
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        tls.chainChecked = IsTrue(HttpPropertiesGet(properties, HTTP_PROPERTY_VERIFY_PEER));
        if (!tls.chainChecked)
        {
            tls.pinnedFingerprint =
                HttpPropertiesGet(properties, HTTP_PROPERTY_VERIFY_PEER_FINGERPRINT);
            RUX_LOG(RUX_LOG_WARNING, category,
                    "Certificate chain of host %s not verified: only the certificate of its "
                    "stored exception is accepted%s",
                    host, tls.pinnedFingerprint ? "" : " (none is named, so none is)");
        }
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, tls.chainChecked ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &SslContext);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url);

    const bool download = IsTrue(HttpPropertiesGet(properties, HTTP_PROPERTY_FILE_DOWNLOAD));
    BodySink sink{response, limits->maxAnswerBytes, false};
    if (const char* agent = HttpPropertiesGet(properties, HTTP_PROPERTY_USER_AGENT))
    {
        RuxString line;
        if (!RuxStringConstructFormatted(&line, RuxAllocatorGetDefault(), "%s: %s",
                                         HTTP_PROPERTY_USER_AGENT, agent))
            return false;
        const bool appended = easy.Append(RuxStringCStr(&line));
        RuxStringDestruct(&line);
        if (!appended)
            return false;
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits->connectMs);

    if (download)
    {
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, properties->downloadFile);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, properties);
        // No overall limit (installers are large), but a stalled server ends the transfer.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits->lowSpeedWindowSeconds);
        // Server credentials travel with a download only over TLS; the caller decides which
        // hosts get them at all.
        const char* userPass = HttpPropertiesGet(properties, HTTP_PROPERTY_USER_PASS);
        if (secure && userPass && *userPass)
        {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_USERPWD, userPass);
        }
    }
    else
    {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        // An announced length over the limit is refused before any byte of the body.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limits->maxAnswerBytes));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request->body.length));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, HttpRequestGetBody(request));
        if (const char* action = HttpPropertiesGet(properties, HTTP_PROPERTY_SOAP_ACTION))
            if (!easy.Append(action))
                return false;
        if (!easy.Append("Content-Type: text/xml;charset=UTF-8"))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, category,
                         "curl_slist_append() for content type returned error!");
            return false;
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);
        const char* userPass = HttpPropertiesGet(properties, HTTP_PROPERTY_USER_PASS);
        if (userPass && *userPass)
        {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_USERPWD, userPass);
        }
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits->totalMs);
        // The owner's way to end an exchange that waits on a silent server.
        if (properties->progressCallback)
        {
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, properties);
        }
    }

    const char* proxy = HttpPropertiesGet(properties, HTTP_PROPERTY_WEB_PROXY_ADDRESS);
    if (proxy)
    {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
        curl_easy_setopt(
            curl, CURLOPT_PROXYPORT,
            RuxCurlHttpProxyPort(HttpPropertiesGet(properties, HTTP_PROPERTY_WEB_PROXY_PORT)));
        if (const char* auth = HttpPropertiesGet(properties, HTTP_PROPERTY_WEB_PROXY_AUTH_INFO))
        {
            // Basic only after the proxy offered it: the password never travels as Basic to a
            // proxy that asked for NTLM.
            const unsigned long method = proxyAuthMethod == CURLAUTH_BASIC
                                             ? (CURLAUTH_BASIC | CURLAUTH_ONLY)
                                             : proxyAuthMethod;
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, method);
            curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, auth);
        }
    }

    t_tlsCheck = secure ? &tls : nullptr;
    CURLcode performed = curl_easy_perform(curl);
    t_tlsCheck = nullptr;
    if (sink.exceeded || performed == CURLE_FILESIZE_EXCEEDED)
    {
        RUX_LOG(RUX_LOG_ERROR, category,
                "Answer from %s is larger than %zu bytes: exchange ended, answer dropped", url,
                limits->maxAnswerBytes);
        performed = CURLE_FILESIZE_EXCEEDED;
        RuxStringAssignCStr(&response->body, "");
    }

    int rc = performed;
    int rc2 = 0;
    long code = 0;
    bool forced407 = false;
    if (rc != CURLE_OK)
    {
        rc2 = rc;
        rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (rc2 == CURLE_RECV_ERROR && rc == CURLE_OK && proxy)
        {
            RUX_LOG(RUX_LOG_WARNING, category, "Changing error code from %d to 407",
                    static_cast<int>(code));
            forced407 = true;
            code = 407;
        }
        if (proxy && (code == 0 || code == 407 || code == 408))
        {
            RUX_LOG(RUX_LOG_WARNING, category, "Retry for error = %d, rc = %d, rc2 = %d",
                    static_cast<int>(code), rc, rc2);
            *retry = true;
        }
        else
        {
            RUX_LOG(RUX_LOG_WARNING, category, "Wont retry for error = %d, rc = %d, rc2 = %d",
                    static_cast<int>(code), rc, rc2);
        }
        RUX_LOG(RUX_LOG_WARNING, category, "Got result code \"%s\" for url = %s",
                curl_easy_strerror(static_cast<CURLcode>(rc)), url);
    }
    if (rc2 == CURLE_OPERATION_TIMEDOUT && rc == CURLE_OK)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, category, "Overriding not found error");
        rc = CURLE_OPERATION_TIMEDOUT;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (forced407)
        code = 407;
    // Without an HTTP status the transfer's own error is the result: a refused connection or a
    // rejected certificate must not read as a completed exchange. Nor may a transfer that broke
    // off after its 200 (a stalled or aborted download, a cut answer): its body is incomplete.
    const bool broken = rc2 != 0 && (code == 0 || code == 200);
    HttpResponseSetResult(response, broken ? rc2 : rc);
    HttpResponseSetStatusCode(response, static_cast<int32_t>(code));

    if (RuxLogIsEnabled(RUX_LOG_DEBUG, category))
    {
        const char* action = HttpPropertiesGet(properties, HTTP_PROPERTY_SOAP_ACTION);
        RuxString header;
        RuxStringConstructDefault(&header, RuxAllocatorGetDefault());
        if (HttpStackRedactSecrets(action ? action : "<>", &header))
            RUX_LOG(RUX_LOG_DEBUG, category,
                    "sent request with URL=%s custom HTTP header = %s response code = %u", url,
                    RuxStringCStr(&header), static_cast<unsigned>(code));
        RuxStringDestruct(&header);
    }
    if (code == 500)
    {
        const char* secret = HttpPropertiesGet(properties, HTTP_PROPERTY_SECRET_REQUEST);
        if (secret && std::strcmp(secret, "True") == 0)
            RUX_LOG_TEXT(RUX_LOG_ERROR, category,
                         "on request: (withheld: the request carries a secret) ");
        else
            LogRedacted(RUX_LOG_ERROR, "on request: %s ",
                        request ? HttpRequestGetBody(request) : "");
        LogRedacted(RUX_LOG_ERROR, "server returned: %s ", RuxStringCStr(&response->body));
    }
    else if (code == 302)
    {
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        HttpResponseSetRedirectUrl(response, location);
    }
    return code == 200 && !broken;
}

bool RuxCurlHttpSessionSendRequest(HttpSession* session, HttpRequest* request,
                                   HttpProperties* properties, HttpResponse* response)
{
    const unsigned long method = GetAuthenticationMethod(true);
    RUX_LOG(RUX_LOG_INFO, Category(), ".... Trying proxy with  = %u",
            static_cast<unsigned>(method));
    bool retry = false;
    if (RuxCurlHttpSessionSendRequest_(session, request, properties, response, method, &retry,
                                       &kRuxCurlHttpDefaultLimits))
        return true;
    const int32_t first = HttpResponseGetStatusCode(response);
    if (first != 407 && first != 408 && !retry)
        return false;
    // The other method than the one just tried, whatever the default became meanwhile.
    const unsigned long other = OtherMethod(method);
    RUX_LOG(RUX_LOG_INFO, Category(), ".... Retrying proxy with  = %u",
            static_cast<unsigned>(other));
    // The second attempt starts from an empty response: the proxy's 407 page must not stay in
    // front of the answer.
    RuxStringAssignCStr(&response->body, "");
    RuxStringAssignCStr(&response->redirectUrl, "");
    HttpResponseSetStatusCode(response, 0);
    HttpResponseSetResult(response, 0);
    if (RuxCurlHttpSessionSendRequest_(session, request, properties, response, other, &retry,
                                       &kRuxCurlHttpDefaultLimits))
    {
        AdoptAuthenticationMethod(method, other);
        return true;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), ".... Second method also failed");
    if (first == 407)
        HttpResponseSetStatusCode(response, 407);
    return false;
}
