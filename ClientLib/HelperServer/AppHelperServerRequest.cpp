#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "AppConfiguration.h"
#include "AppHelperServer.h"
#include "NabroClientValues.h"
#include "RuxIpAddress.h"
#include "RuxStdCLib.h"
#include "RuxTextHelpers.h"

// What the helper endpoint reads from outside: helper commands, HTTP requests, the socket tables
// of the quit check and the distribution files. Nothing here touches a socket, so the fuzz targets
// link it alone.

namespace
{
std::atomic<RuxLogCategory> g_category{-1};

RuxLogCategory Category()
{
    return g_category.load(std::memory_order_relaxed);
}

// ---- Helper command of a datagram ----

struct HelperCommand
{
    bool quit = false;
};

// Parses "rux://host:port/key=value&key..."; false with *error set when the text is no helper
// command.
bool ParseHelperCommand(const std::string& text, HelperCommand* command, const char** error)
{
    if (text.empty())
    {
        *error = "parse error: empty URI!";
        return false;
    }
    static const char kPrefix[] = "rux://";
    if (text.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
    {
        *error = "parse error: incorrect or missing protocol prefix!";
        return false;
    }
    const std::string rest = text.substr(sizeof kPrefix - 1);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
    {
        *error = "parse error: invalid URI!";
        return false;
    }
    // The authority (host and port) is read over and not used.
    const std::string parameters = rest.substr(slash + 1);
    size_t start = 0;
    while (start <= parameters.size())
    {
        size_t end = parameters.find('&', start);
        if (end == std::string::npos)
            end = parameters.size();
        std::string key = parameters.substr(start, end - start);
        const size_t equals = key.find('=');
        if (equals != std::string::npos)
            key.resize(equals);
        for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (key == "quit")
            command->quit = true;
        start = end + 1;
    }
    return true;
}

// ---- Sockets of /proc/net/udp and /proc/net/udp6 ----

bool HexWords(const char* hex, size_t words, uint8_t* bytes)
{
    for (size_t w = 0; w < words; ++w)
    {
        char part[9];
        memcpy(part, hex + 8 * w, 8);
        part[8] = 0;
        char* end = nullptr;
        const uint32_t value = static_cast<uint32_t>(strtoul(part, &end, 16));
        if (end != part + 8)
            return false;
        // The kernel prints each 32-bit word of the address as it lies in memory.
        memcpy(bytes + 4 * w, &value, 4);
    }
    return true;
}

struct TableScan
{
    bool found = false;
    bool foreign = false;
};

// v6: the table is /proc/net/udp6. wanted: the source's 16 bytes (v4 as mapped) and port.
void ScanTable(const char* table, bool v6, const uint8_t wanted[16], uint16_t port, uid_t ownUid,
               TableScan* scan)
{
    if (!table)
        return;
    std::istringstream lines(table);
    std::string line;
    static const uint8_t kZero[16] = {};
    while (std::getline(lines, line))
    {
        char local[65] = {};
        unsigned int localPort = 0;
        unsigned int uid = 0;
        if (sscanf(line.c_str(), " %*u: %64[0-9A-Fa-f]:%x %*s %*s %*s %*s %*s %u", local,
                   &localPort, &uid) != 3)
            continue;
        if (localPort != port)
            continue;
        uint8_t address[16] = {};
        if (v6)
        {
            if (strlen(local) != 32 || !HexWords(local, 4, address))
                continue;
        }
        else
        {
            if (strlen(local) != 8)
                continue;
            // As an IPv4-mapped address, to compare with the wanted bytes.
            address[10] = 0xff;
            address[11] = 0xff;
            if (!HexWords(local, 1, address + 12))
                continue;
        }
        const bool wildcard =
            v6 ? memcmp(address, kZero, 16) == 0 : memcmp(address + 12, kZero, 4) == 0;
        // An IPv4 socket can only have sent from an IPv4 (mapped) source.
        const bool wantedV4 = memcmp(wanted, "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12) == 0;
        if (!v6 && !wantedV4)
            continue;
        if (!wildcard && memcmp(address, wanted, 16) != 0)
            continue;
        scan->found = true;
        if (uid != ownUid && uid != 0)
            scan->foreign = true;
    }
}

std::string ReadWhole(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- Client type ----

bool FileHasLineWith(const std::string& path, std::initializer_list<const char*> words)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        for (const char* w : words)
        {
            if (line.find(w) != std::string::npos)
                return true;
        }
    }
    return false;
}

bool FileExists(const std::string& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

std::string Ok(const std::string& body)
{
    char head[256];
    snprintf(head, sizeof head,
             "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
             "%s; charset=UTF-8\r\nContent-Length: %d\r\n\r\n",
             "text/plain", static_cast<int>(body.size()));
    std::string all = head + body;
    if (all.size() > 2048)
        all.resize(2048);
    return all;
}

const char kEmptyHead[] =
    "Cache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/html; "
    "charset=UTF-8\r\nContent-Length: 0\r\n";

std::string BadRequest()
{
    // The header block ends with one empty line: nothing follows the empty body.
    return std::string("HTTP/1.1 400 Bad Request\r\n") + kEmptyHead + "\r\n";
}

std::string Forbidden()
{
    return std::string("HTTP/1.1 403 Forbidden\r\n") + kEmptyHead + "\r\n";
}

std::string Found(const std::string& location)
{
    return std::string("HTTP/1.1 302 Found\r\n") + kEmptyHead + "Location: " + location +
           "\r\n\r\n";
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsSecretKey(const std::string& key)
{
    return strcasecmp(key.c_str(), "pak") == 0 || strcasecmp(key.c_str(), "passphrase") == 0 ||
           strcasecmp(key.c_str(), "token") == 0 || strcasecmp(key.c_str(), "key") == 0;
}

// The request line with the values of secret keys written as "***".
std::string Redacted(const std::string& line)
{
    std::string out;
    size_t i = 0;
    while (i < line.size())
    {
        const size_t equals = line.find('=', i);
        if (equals == std::string::npos)
        {
            out.append(line, i, std::string::npos);
            break;
        }
        size_t keyStart = line.find_last_of("?&;", equals);
        keyStart = keyStart == std::string::npos || keyStart < i ? i : keyStart + 1;
        const std::string key = line.substr(keyStart, equals - keyStart);
        out.append(line, i, equals + 1 - i);
        size_t valueEnd = line.find_first_of("&;?", equals + 1);
        if (valueEnd == std::string::npos)
            valueEnd = line.size();
        if (IsSecretKey(key))
            out += "***";
        else
            out.append(line, equals + 1, valueEnd - equals - 1);
        i = valueEnd;
    }
    return out;
}

// Splits the host entry of a proxy list into host and port ("443" without one).
void ProxyEntry(const std::string& entry, char* host, char* port)
{
    size_t prefix = 0;
    if (entry.find("https") != std::string::npos || entry.find("HTTPS") != std::string::npos)
        prefix = 8;
    else if (entry.find("http") != std::string::npos || entry.find("HTTP") != std::string::npos)
        prefix = 7;
    if (prefix > entry.size())
        prefix = 0;
    const size_t colon = entry.find(':', prefix);
    std::string h = colon == std::string::npos ? entry : entry.substr(0, colon);
    std::string p = colon == std::string::npos ? std::string("443") : entry.substr(colon + 1);
    RuxStrLCpy(host, h.c_str(), 128);
    RuxStrLCpy(port, p.c_str(), 8);
}

void ProxyList(const std::string& list, char (*hosts)[128], char (*ports)[8], uint32_t* count)
{
    *count = 0;
    size_t start = 0;
    while (*count < 8 && start <= list.size())
    {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        ProxyEntry(list.substr(start, end - start), hosts[*count], ports[*count]);
        ++*count;
        start = end + 1;
    }
}

bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
    {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

bool HttpScheme(const std::string& url)
{
    return strncasecmp(url.c_str(), "http://", 7) == 0 ||
           strncasecmp(url.c_str(), "https://", 8) == 0;
}

// Whether a portal address of a page names a portal: an optional http(s) scheme, a host (a name
// of letters, digits, dots, hyphens and underscores, or an IPv6 literal in brackets), an optional
// port and an optional path, without blanks or control characters.
bool PortalParses(const std::string& portal)
{
    if (portal.empty() || HasControlCharacter(portal) || portal.find(' ') != std::string::npos)
        return false;
    size_t at = 0;
    if (strncasecmp(portal.c_str(), "https://", 8) == 0)
        at = 8;
    else if (strncasecmp(portal.c_str(), "http://", 7) == 0)
        at = 7;
    else if (portal.find("://") != std::string::npos)
        return false;
    size_t hostEnd = at;
    if (at < portal.size() && portal[at] == '[')
    {
        hostEnd = portal.find(']', at);
        if (hostEnd == std::string::npos || hostEnd == at + 1)
            return false;
        for (size_t i = at + 1; i < hostEnd; ++i)
            if (!isxdigit(static_cast<unsigned char>(portal[i])) && portal[i] != ':' &&
                portal[i] != '.')
                return false;
        ++hostEnd;
    }
    else
    {
        while (hostEnd < portal.size() &&
               (isalnum(static_cast<unsigned char>(portal[hostEnd])) || portal[hostEnd] == '.' ||
                portal[hostEnd] == '-' || portal[hostEnd] == '_'))
            ++hostEnd;
        if (hostEnd == at)
            return false;
    }
    size_t rest = hostEnd;
    if (rest < portal.size() && portal[rest] == ':')
    {
        size_t digits = rest + 1;
        unsigned long port = 0;
        while (digits < portal.size() && isdigit(static_cast<unsigned char>(portal[digits])) &&
               port <= 65535)
            port = port * 10 + static_cast<unsigned long>(portal[digits++] - '0');
        if (digits == rest + 1 || port == 0 || port > 65535)
            return false;
        rest = digits;
    }
    return rest == portal.size() || portal[rest] == '/';
}

// Values of one request, by key.
struct Request
{
    std::string url, nm, transport, un, pak, guest, proxyList, clientIpAddress, portal,
        portalVersion, showDialPad, showStartMeeting, locTag, passphrase, token, key;
    bool hasUrl = false;
    bool sawProxy = false;
    bool sawReverseProxy = false;
};

// A line about a malformed request: a local program's fault, not ours, so a warning, once a
// second with the count.
void RequestLog(const AppHelperServer* server, uint32_t which, const char* text)
{
    RUX_LOG_LIMITED_BY(&server->requestLog[which], RUX_LOG_WARNING, Category(), "%s", text);
}

void ServeRequest(const AppHelperServer* server, const std::string& raw, std::string* out)
{
    static const char kPolicyRequest[] = "<policy-file-request/>";
    if (raw == kPolicyRequest)
    {
        RUX_LOG(RUX_LOG_RECEIVED, Category(), "Received policy request\n%s", raw.c_str());
        char policy[2048] = {};
        const int length =
            snprintf(policy, sizeof policy,
                     "<cross-domain-policy>  <allow-access-from domain=\"*\" to-ports=\"%d\" "
                     "/></cross-domain-policy>",
                     server->port);
        // The answer and the zero byte that ends it, not the rest of the buffer.
        if (length > 0)
            out->append(policy, std::min(static_cast<size_t>(length) + 1, sizeof policy));
        RUX_LOG(RUX_LOG_SENT, Category(), "Sent policy response\n%s", policy);
        return;
    }
    const size_t version = raw.find("HTTP/1.1");
    if (version == std::string::npos)
    {
        // Any local program may send such requests at any rate: once a second with the count.
        RequestLog(server, APP_HELPER_REQUEST_LOG_MALFORMED,
                   "Rejected a malformed HTTP/1.1 request");
        return;
    }
    std::string requestLine = raw.substr(0, version);
    if (!requestLine.empty() && requestLine.back() == ' ')
        requestLine.pop_back();
    std::string decoded;
    for (size_t i = 0; i < requestLine.size(); ++i)
    {
        if (requestLine[i] != '%')
        {
            decoded += requestLine[i];
            continue;
        }
        const int high = i + 1 < requestLine.size() ? HexValue(requestLine[i + 1]) : -1;
        const int low = i + 2 < requestLine.size() ? HexValue(requestLine[i + 2]) : -1;
        if (high < 0 || low < 0)
        {
            RequestLog(server, APP_HELPER_REQUEST_LOG_ESCAPE, "Error converting to UTF8");
            return;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // A decoded zero byte ends the text, as it would end a C string.
    decoded.resize(strlen(decoded.c_str()));
    const std::string line = decoded.substr(0, decoded.find_first_of("\r\n"));
    if (line.empty())
    {
        RequestLog(server, APP_HELPER_REQUEST_LOG_NO_METHOD, "Rejected - NULL method");
        return;
    }
    if (RuxLogIsEnabled(RUX_LOG_RECEIVED, Category()))
        RUX_LOG(RUX_LOG_RECEIVED, Category(), "Received helper request\n%s",
                AppHelperServerEscapeForLog_(Redacted(line)).c_str());
    const size_t methodEnd = line.find(' ');
    const std::string method = line.substr(0, methodEnd);
    if (strcasecmp(method.c_str(), "GET") != 0)
    {
        RequestLog(server, APP_HELPER_REQUEST_LOG_NOT_GET,
                   "Rejected a request that is not a GET request");
        return;
    }
    const std::string target =
        methodEnd == std::string::npos ? std::string() : line.substr(methodEnd + 1);

    Request r;
    std::string lastAnswer;
    bool sent = false;      // the connection carries one answer
    bool answered = false;  // answered by retrieve or a taken guest link: no join request
    bool guestLinkYes = false;
    auto answer = [&](const std::string& bytes)
    {
        lastAnswer = bytes;
        if (!sent)
            out->append(bytes);
        sent = true;
    };

    static const char kKeySeparators[] = "=&;?";
    static const char kWideValueSeparators[] = "&;?";
    size_t position = 0;
    // The path is the first token.
    bool pathSkipped = false;
    int keys = 0;
    while (keys < 15)
    {
        while (position < target.size() && strchr(kKeySeparators, target[position])) ++position;
        if (position >= target.size())
            break;
        size_t end = target.find_first_of(kKeySeparators, position);
        if (end == std::string::npos)
            end = target.size();
        const std::string token = target.substr(position, end - position);
        position = end;
        if (!pathSkipped)
        {
            pathSkipped = true;
            continue;
        }
        ++keys;
        std::string lower = token;
        for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        static const char* const kKnown[] = {"url",
                                             "nm",
                                             "transport",
                                             "un",
                                             "pak",
                                             "guest",
                                             "proxy",
                                             "reverseproxy",
                                             "clientipaddress",
                                             "portal",
                                             "portalversion",
                                             "showdialpad",
                                             "showstartmeeting",
                                             "loctag",
                                             "endpointstatus",
                                             "passphrase",
                                             "token",
                                             "key",
                                             "canhandleguestlink",
                                             "retrieve"};
        bool known = false;
        for (const char* k : kKnown) known = known || lower == k;
        if (!known)
            continue;  // the token after it is read as the next key
        // The value: after an "=", up to the next separator of the key's set.
        std::string value;
        bool hasValue = false;
        if (position < target.size() && target[position] == '=')
        {
            const bool wide = lower == "un" || lower == "pak" || lower == "key";
            const char* separators = wide ? kWideValueSeparators : kKeySeparators;
            size_t valueEnd = target.find_first_of(separators, position + 1);
            if (valueEnd == std::string::npos)
                valueEnd = target.size();
            value = target.substr(position + 1, valueEnd - position - 1);
            hasValue = true;
            position = valueEnd;
        }
        if (lower == "url")
        {
            r.url = value;
            r.hasUrl = hasValue && !value.empty();
        }
        else if (lower == "nm")
            r.nm = value;
        else if (lower == "transport")
            r.transport = value;
        else if (lower == "un")
            r.un = value;
        else if (lower == "pak")
            r.pak = value;
        else if (lower == "guest")
            r.guest = value;
        else if (lower == "proxy" || lower == "reverseproxy")
        {
            r.proxyList = value;
            (lower == "proxy" ? r.sawProxy : r.sawReverseProxy) = true;
        }
        else if (lower == "clientipaddress")
            r.clientIpAddress = value;
        else if (lower == "portal")
            r.portal = value;
        else if (lower == "portalversion")
            r.portalVersion = value;
        else if (lower == "showdialpad")
            r.showDialPad = value;
        else if (lower == "showstartmeeting")
            r.showStartMeeting = value;
        else if (lower == "loctag")
            r.locTag = value;
        else if (lower == "passphrase")
            r.passphrase = value;
        else if (lower == "token")
            r.token = value;
        else if (lower == "key")
            r.key = value;
        else if (lower == "canhandleguestlink")
        {
            guestLinkYes = server->queries.canTakeGuestLink &&
                           server->queries.canTakeGuestLink(server->userData);
            const std::string body =
                std::string("canhandleguestlink=") + (guestLinkYes ? "yes" : "no");
            answer(Ok(body));
            RUX_LOG(RUX_LOG_SENT, Category(), "Response to canhandleguestlink \n%s",
                    lastAnswer.c_str());
        }
        else if (lower == "retrieve")
        {
            answered = true;
            if (!hasValue || value.empty())
            {
                RequestLog(server, APP_HELPER_REQUEST_LOG_NO_RETRIEVE,
                           "ProcessDataTcp: Missing retreive argument");
                answer(BadRequest());
            }
            else if (value == "eid")
                answer(Ok(std::string("eid=") + server->endpointIdentifier));
            else if (value == "epstatus")
            {
                const int32_t state = server->queries.registrationState
                                          ? server->queries.registrationState(server->userData)
                                          : -1;
                const bool busy =
                    server->queries.isBusy && server->queries.isBusy(server->userData);
                const char* status = state == 0   ? "VE_STATUS_INACTIVE"
                                     : state == 1 ? "VE_STATUS_REGISTERED"
                                     : state == 2 ? (busy ? "VE_STATUS_BUSY" : "VE_STATUS_BOUND")
                                                  : "VE_STATUS_UNKNOWN";
                std::string userId, portalAddress;
                if (server->configuration)
                {
                    const char* u = AppConfigurationGetUserID(server->configuration);
                    userId = u ? u : "";
                    const char* p = AppConfigurationGetPortalAddress(server->configuration);
                    portalAddress = p ? p : "";
                }
                answer(Ok("userId=" + userId + ",portalAddr=" + portalAddress +
                          ",vepState=" + status));
            }
            else
                answer(Forbidden());  // no secure identifier is ever accepted
        }
    }

    // The join request record.
    AppHelperJoinRequestRecord join;
    memset(&join, 0, sizeof join);
    // A manager address without its identifier names no manager: such a request is refused, as
    // its host would be a guess.
    bool managerMalformed = false;
    {
        std::string rest = r.nm;
        const size_t at = r.nm.find('@');
        if (at == std::string::npos)
        {
            if (!r.nm.empty())
            {
                if (RuxLogIsEnabled(RUX_LOG_WARNING, Category()))
                    RUX_LOG_LIMITED_BY(&server->requestLog[APP_HELPER_REQUEST_LOG_UNKNOWN_MANAGER],
                                       RUX_LOG_WARNING, Category(),
                                       "ProcessDataTcp: NM ID is unknown:<%s>",
                                       AppHelperServerEscapeForLog_(r.nm).c_str());
                managerMalformed = true;
            }
        }
        else
        {
            RuxStrLCpy(join.nmIdentity, r.nm.substr(0, at).c_str(), sizeof join.nmIdentity);
            rest = r.nm.substr(at + 1);
        }
        const size_t bracket = rest.find(']');
        const size_t colon = rest.find(':', bracket == std::string::npos ? 0 : bracket);
        RuxStrLCpy(join.nmHost, rest.substr(0, colon).c_str(), sizeof join.nmHost);
        RuxStrLCpy(join.nmPort,
                   colon == std::string::npos ? "17992" : rest.substr(colon + 1).c_str(),
                   sizeof join.nmPort);
    }
    RuxStrLCpy(join.userName, r.un.c_str(), sizeof join.userName);
    RuxStrLCpy(join.pak, r.pak.c_str(), sizeof join.pak);
    RuxStrLCpy(join.portalAddress, (r.portal.empty() ? r.url : r.portal).c_str(),
               sizeof join.portalAddress);
    RuxStrLCpy(join.portalVersion, r.portalVersion.c_str(), sizeof join.portalVersion);
    RuxStrLCpy(join.locationTag, r.locTag.c_str(), sizeof join.locationTag);
    RuxStrLCpy(join.clientIpAddress, r.clientIpAddress.c_str(), sizeof join.clientIpAddress);
    if (r.sawProxy)
    {
        // With both keys the list read last is kept, as a proxy list.
        join.proxyKind = 1;
        ProxyList(r.proxyList, join.proxyHosts, join.proxyPorts, &join.proxyEntryCount);
    }
    else if (r.sawReverseProxy)
    {
        join.proxyKind = 2;
        ProxyList(r.proxyList, join.reverseProxyHosts, join.reverseProxyPorts,
                  &join.proxyEntryCount);
    }
    RuxStrLCpy(join.passphrase, r.passphrase.c_str(), sizeof join.passphrase);
    RuxStrLCpy(join.token, r.token.c_str(), sizeof join.token);
    join.tlsTransport = strcasecmp(r.transport.c_str(), "tls") == 0 ? 1 : 0;
    join.guestLogin = strcasecmp(r.guest.c_str(), "yes") == 0 ? 1 : 0;
    join.showDialPad = strcasecmp(r.showDialPad.c_str(), "yes") == 0 ? 1 : 0;
    join.showStartMeeting = strcasecmp(r.showStartMeeting.c_str(), "yes") == 0 ? 1 : 0;

    const bool portalMalformed = join.portalAddress[0] && !PortalParses(join.portalAddress);
    if (portalMalformed)
        RequestLog(server, APP_HELPER_REQUEST_LOG_PORTAL,
                   "Rejected a portal address that does not parse");
    if (guestLinkYes && portalMalformed)
        answered = true;  // the link reaches nobody; its page had its answer
    else if (guestLinkYes)
    {
        AppHelperGuestLinkRecord link;
        memset(&link, 0, sizeof link);
        RuxStrLCpy(link.portalAddress, join.portalAddress, sizeof link.portalAddress);
        RuxStrLCpy(link.key, r.key.c_str(), sizeof link.key);
        server->callback(APP_HELPER_EVENT_GUEST_LINK, &link, sizeof link, server->userData);
        answered = true;
    }
    if (!answered)
    {
        if (r.hasUrl)
        {
            if (HasControlCharacter(r.url) || !HttpScheme(r.url))
            {
                // The page chooses the Location: only a plain http(s) address is followed.
                RequestLog(server, APP_HELPER_REQUEST_LOG_RETURN_ADDRESS,
                           "Rejected a return address");
                answer(BadRequest());
            }
            else if (managerMalformed || portalMalformed)
            {
                // Nothing of it reaches the core: the page learns that its request was bad.
                RequestLog(server, APP_HELPER_REQUEST_LOG_MALFORMED_JOIN,
                           "Rejected a malformed join request");
                answer(BadRequest());
            }
            else
            {
                char tag[32];
                NabroClientGetBuildTag(tag);
                char query[256];
                snprintf(query, sizeof query, "id=%s&version=%s&clientType=%c",
                         server->endpointIdentifier, tag, server->clientType);
                answer(Found(r.url + "?" + query));
                if (join.userName[0] && join.nmHost[0] && join.pak[0] && join.portalAddress[0])
                    server->callback(APP_HELPER_EVENT_JOIN_REQUEST, &join, sizeof join,
                                     server->userData);
                else
                    RequestLog(server, APP_HELPER_REQUEST_LOG_INCOMPLETE_JOIN,
                               "Invalid helper message received is ignored");
            }
        }
        else
            answer(BadRequest());
    }
    // Wiped: the record held the access key, the passphrase and the token.
    memset(&join, 0, sizeof join);
    if (!lastAnswer.empty())
        RUX_LOG(RUX_LOG_SENT, Category(), "Sent helper response\n%s", lastAnswer.c_str());
}

// A request is whole at the end of its headers, at a zero byte, as the policy request, or at the
// limit of what is read.

bool RequestComplete(const char* text, size_t length)
{
    if (length >= APP_HELPER_REQUEST_LIMIT || memchr(text, 0, length))
        return true;
    const std::string s(text, length);
    return s.find("\r\n\r\n") != std::string::npos || s.find("\n\n") != std::string::npos ||
           s == "<policy-file-request/>";
}

}  // namespace

void AppHelperServerResetLogLimits_(AppHelperServer* server)
{
    RuxLogRateLimitReset(&server->parseErrorLog);
    RuxLogRateLimitReset(&server->unexpectedCommandLog);
    RuxLogRateLimitReset(&server->quitRefusedLog);
    RuxLogRateLimitReset(&server->connectionLimitLog);
    for (RuxLogRateLimit& limit : server->requestLog) RuxLogRateLimitReset(&limit);
}

std::string AppHelperServerEscapeForLog_(const std::string& bytes)
{
    // An escape takes at most four characters per byte.
    std::string text(bytes.size() * 4 + 1, '\0');
    text.resize(RuxTextEscapeForLog(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                    text.data(), text.size()));
    return text;
}

void AppHelperServerRegisterLogCategory_(void)
{
    if (Category() < 0)
        g_category.store(RuxLogRegisterCategory("AppHelperServer", "Local helper endpoint"));
}

bool AppHelperServerParseCommand_(const char* text, size_t length, bool* quit,
                                  RuxLogRateLimit* limit)
{
    HelperCommand command;
    const char* error = nullptr;
    const bool parsed = ParseHelperCommand(std::string(text, length), &command, &error);
    *quit = parsed && command.quit;
    if (!parsed && limit)
        RUX_LOG_LIMITED_BY(limit, RUX_LOG_ERROR, Category(), "%s", error);
    else if (!parsed)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), error);
    return parsed;
}

bool AppHelperServerRequestComplete_(const char* data, size_t length)
{
    return RequestComplete(data, length);
}

void AppHelperServerServeRequest_(const AppHelperServer* server, const char* text, size_t length,
                                  std::string* answer)
{
    ServeRequest(server, std::string(text, length), answer);
}

RuxLogCategory AppHelperServerGetLogCategory(void)
{
    return Category();
}

char AppHelperServerClientType_(const char* rootFolder, const char* machine)
{
    const std::string root = rootFolder ? rootFolder : "";
    const bool wide = machine && strstr(machine, "x86_64");
    int family = 0;  // 1 Debian, 2 Red Hat
    if (FileHasLineWith(root + "/etc/lsb-release", {"Ubuntu"}))
    {
        printf("--found supported DEB distro in lsb-release\n");
        family = 1;
    }
    else if (FileHasLineWith(root + "/etc/redhat-release", {"Scientific", "Fedora"}))
    {
        printf("--found supported RPM distro in redhat-release\n");
        family = 2;
    }
    else if (FileHasLineWith(root + "/etc/issue", {"Ubuntu", "Debian"}))
    {
        printf("--found supported DEB distro in issue \n");
        family = 1;
    }
    else if (FileHasLineWith(root + "/etc/issue", {"Scientific", "Fedora", "openSUSE"}))
    {
        printf("--found supported RPM distro in issue\n");
        family = 2;
    }
    else if (FileExists(root + "/var/lib/rpm/Name"))
    {
        printf("--detected RPM distro on system \n");
        family = 2;
    }
    else if (FileExists(root + "/var/lib/dpkg/status"))
    {
        printf("--detected DEB distro on system \n");
        family = 1;
    }
    else
        printf("-- found unsupported Linux distro\n");
    fflush(stdout);
    if (family == 1)
        return wide ? 'X' : 'U';
    if (family == 2)
        return wide ? 'T' : 'S';
    return 'L';
}

bool AppHelperServerQuitSenderAllowed_(const char* udpTable, const char* udp6Table,
                                       const RuxSocketAddress* source, uid_t ownUid)
{
    if (!source)
        return false;
    const RuxIpAddress* ip = RuxSocketAddressGetIpAddress(source);
    uint8_t wanted[16] = {};
    if (RuxIpAddressIsV4(ip))
    {
        wanted[10] = 0xff;
        wanted[11] = 0xff;
        memcpy(wanted + 12, RuxIpAddressGetBytes(ip), 4);
    }
    else
        memcpy(wanted, RuxIpAddressGetBytes(ip), 16);
    TableScan scan;
    ScanTable(udpTable, false, wanted, RuxSocketAddressGetPort(source), ownUid, &scan);
    ScanTable(udp6Table, true, wanted, RuxSocketAddressGetPort(source), ownUid, &scan);
    return scan.found && !scan.foreign;
}

bool AppHelperServerQuitSenderAllowed(const RuxSocketAddress* source)
{
    const std::string udp = ReadWhole("/proc/net/udp");
    const std::string udp6 = ReadWhole("/proc/net/udp6");
    return AppHelperServerQuitSenderAllowed_(udp.c_str(), udp6.c_str(), source, geteuid());
}
