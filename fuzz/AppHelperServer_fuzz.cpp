// Fuzzes what the local helper endpoint reads from outside. The first byte chooses the reader:
// 0 (and anything not below) an HTTP request as it arrives on a connection, cut to the 1023 bytes
// the endpoint reads, with the core's three answers taken from the next byte; 1 a helper command
// datagram; 2 the quit check's socket tables (two texts split at the first zero byte) for a source
// address taken from the first six bytes. Answers must be well-formed HTTP/1.1 (one header block,
// a body of the announced length, no control character inside a header line) or the policy answer,
// and events must carry whole, terminated records, a join request only with a manager identifier
// and either record only with a portal address that names a host. Any break aborts; the sanitizers
// check memory.
#include <ctype.h>
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppHelperServer.h"
#include "RuxIpAddress.h"
#include "RuxSocketAddress.h"

namespace
{
void Broken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
#define HELPER_CHECK(condition) ((condition) ? (void)0 : Broken(__LINE__, #condition))

template <size_t N>
void Terminated(const char (&field)[N])
{
    HELPER_CHECK(memchr(field, 0, N) != nullptr);
}

int g_events = 0;
std::string g_request;  // the request being served

// A portal address as a page must give it: after an optional http(s) scheme a host begins (a
// letter or digit, or an IPv6 literal's bracket), and no blank or control character is in it.
bool PortalLooksLikeOne(const char* portal)
{
    const char* host = portal;
    if (strncasecmp(host, "https://", 8) == 0)
        host += 8;
    else if (strncasecmp(host, "http://", 7) == 0)
        host += 7;
    if (!isalnum(static_cast<unsigned char>(*host)) && *host != '[')
        return false;
    for (const char* c = portal; *c; ++c)
        if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7f)
            return false;
    return true;
}

void Event(uint32_t kind, const void* payload, size_t size, void*)
{
    ++g_events;
    if (kind == APP_HELPER_EVENT_JOIN_REQUEST)
    {
        HELPER_CHECK(payload && size == sizeof(AppHelperJoinRequestRecord));
        const auto* j = static_cast<const AppHelperJoinRequestRecord*>(payload);
        Terminated(j->nmHost);
        Terminated(j->nmPort);
        Terminated(j->userName);
        Terminated(j->pak);
        Terminated(j->portalAddress);
        Terminated(j->portalVersion);
        Terminated(j->nmIdentity);
        Terminated(j->locationTag);
        Terminated(j->clientIpAddress);
        Terminated(j->passphrase);
        Terminated(j->token);
        HELPER_CHECK(j->proxyEntryCount <= 8);
        for (int i = 0; i < 8; ++i)
        {
            Terminated(j->proxyHosts[i]);
            Terminated(j->proxyPorts[i]);
            Terminated(j->reverseProxyHosts[i]);
            Terminated(j->reverseProxyPorts[i]);
        }
        HELPER_CHECK(j->userName[0] && j->nmHost[0] && j->pak[0] && j->portalAddress[0]);
        // A manager address without "@" names no manager: it never reaches the core.
        HELPER_CHECK(j->nmIdentity[0] || g_request.find('@') != std::string::npos ||
                     g_request.find("%40") != std::string::npos);
        HELPER_CHECK(PortalLooksLikeOne(j->portalAddress));
    }
    else if (kind == APP_HELPER_EVENT_GUEST_LINK)
    {
        HELPER_CHECK(payload && size == sizeof(AppHelperGuestLinkRecord));
        const auto* g = static_cast<const AppHelperGuestLinkRecord*>(payload);
        HELPER_CHECK(g->zero == 0);
        Terminated(g->portalAddress);
        Terminated(g->key);
        HELPER_CHECK(PortalLooksLikeOne(g->portalAddress));
    }
    else
        HELPER_CHECK(false);  // a request never quits
}

uint8_t g_answers = 0;
bool CanTake(void*)
{
    return g_answers & 1;
}
int32_t State(void*)
{
    return (g_answers >> 1) & 3;
}
bool Busy(void*)
{
    return g_answers & 8;
}

void CheckAnswer(const std::string& answer)
{
    if (answer.empty())
        return;
    if (answer.compare(0, 21, "<cross-domain-policy>") == 0)
    {
        // The policy text and the one zero byte that ends it.
        static const char kEnd[] = "</cross-domain-policy>";
        const size_t end = answer.find(kEnd);
        HELPER_CHECK(end != std::string::npos);
        HELPER_CHECK(answer.size() == end + sizeof kEnd && answer.back() == '\0');
        return;
    }
    HELPER_CHECK(answer.compare(0, 9, "HTTP/1.1 ") == 0);
    const size_t end = answer.find("\r\n\r\n");
    HELPER_CHECK(end != std::string::npos);
    const std::string head = answer.substr(0, end + 2);
    for (size_t i = 0; i < head.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(head[i]);
        if (c == '\r')
            HELPER_CHECK(i + 1 < head.size() && head[i + 1] == '\n');
        else if (c == '\n')
            HELPER_CHECK(i > 0 && head[i - 1] == '\r');
        else
            HELPER_CHECK(c >= 0x20 && c != 0x7f);
    }
    const size_t length = head.find("Content-Length: ");
    HELPER_CHECK(length != std::string::npos);
    const size_t announced = std::strtoul(head.c_str() + length + 16, nullptr, 10);
    HELPER_CHECK(answer.size() - (end + 4) == announced || answer.size() == 2048);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = (AppHelperServerRegisterLogCategory_(), true);
    (void)registered;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    if (mode == 1)
    {
        bool quit = false;
        const bool parsed = AppHelperServerParseCommand_(text, length, &quit);
        HELPER_CHECK(parsed || !quit);
        return 0;
    }
    if (mode == 2)
    {
        if (length < 6)
            return 0;
        uint8_t octets[4];
        memcpy(octets, text, 4);
        RuxIpAddress ip;
        RuxIpAddressConstructV4FromOctets(&ip, octets);
        RuxSocketAddress source;
        RuxSocketAddressConstruct(&source, &ip,
                                  static_cast<uint16_t>(static_cast<uint8_t>(text[4]) << 8 |
                                                        static_cast<uint8_t>(text[5])));
        const std::string rest(text + 6, length - 6);
        const size_t zero = rest.find('\0');
        const std::string first = rest.substr(0, zero);
        const std::string second = zero == std::string::npos ? "" : rest.substr(zero + 1);
        AppHelperServerQuitSenderAllowed_(first.c_str(), second.c_str(), &source, 1000);
        return 0;
    }
    if (length == 0)
        return 0;
    g_answers = static_cast<uint8_t>(text[0]);
    AppHelperServer server;
    memset(static_cast<void*>(&server), 0, sizeof server);  // plain fields; the limits below
    AppHelperServerResetLogLimits_(&server);
    server.callback = Event;
    server.queries = {CanTake, State, Busy};
    strcpy(server.endpointIdentifier, "0123456789abcdef0123456789abcdef");
    server.port = 63457;
    server.clientType = 'X';
    // As the endpoint gathers it: at most 1023 bytes, taken as a text.
    std::string request(
        text + 1, length - 1 < APP_HELPER_REQUEST_LIMIT ? length - 1 : APP_HELPER_REQUEST_LIMIT);
    request.resize(strlen(request.c_str()));
    (void)AppHelperServerRequestComplete_(request.data(), request.size());
    g_events = 0;
    g_request = request;
    std::string answer;
    AppHelperServerServeRequest_(&server, request.data(), request.size(), &answer);
    CheckAnswer(answer);
    HELPER_CHECK(g_events <= 1);
    return 0;
}
