// The CONNECT exchange as functions of bytes: the request, the framing of the proxy's reply and
// its parsing. The transport calls them under a connection's mutex.

#include <cstring>

#include "RuxCsWebProxyInternal.h"
#include "RuxTextHelpers.h"

namespace
{
RuxLogCategory Category()
{
    return RuxCsWebProxyCategory();
}

constexpr char kHttp[] = "HTTP";
constexpr char kEnd[] = "\r\n\r\n";

// Matching restarts on the mismatching byte, so "HHTTP" and "\r\n\r\r\n\r\n" are found too.
size_t Advance(const char* pattern, size_t matched, uint8_t byte)
{
    if (static_cast<char>(byte) == pattern[matched])
        return matched + 1;
    return static_cast<char>(byte) == pattern[0] ? 1 : 0;
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(const std::string& text, size_t pos, const char* word)
{
    const size_t n = std::strlen(word);
    if (text.size() - pos < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(text[pos + i]) != Lower(word[i]))
            return false;
    return true;
}

// The word at pos followed by the end, a space or a tab.
bool IsScheme(const std::string& value, const char* word)
{
    const size_t n = std::strlen(word);
    return StartsWithNoCase(value, 0, word) &&
           (value.size() == n || value[n] == ' ' || value[n] == '\t');
}

std::string Escaped(const std::string& text)
{
    std::vector<char> out(text.size() * 4 + 1);
    RuxTextEscapeForLog(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(),
                        out.size());
    return out.data();
}

// "HTTP/x.y ddd": the three digits, or -1.
int StatusOf(const std::string& statusLine)
{
    if (statusLine.compare(0, 5, "HTTP/") != 0)
        return -1;
    const size_t space = statusLine.find(' ');
    if (space == std::string::npos || statusLine.size() < space + 4)
        return -1;
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i)
    {
        const char c = statusLine[i];
        if (c < '0' || c > '9')
            return -1;
        status = status * 10 + (c - '0');
    }
    if (statusLine.size() > space + 4 && statusLine[space + 4] != ' ')
        return -1;
    return status;
}

// One header's value after the colon, past spaces and tabs.
std::string ValueOf(const std::string& line, bool* hasColon)
{
    const size_t colon = line.find(':');
    *hasColon = colon != std::string::npos;
    if (!*hasColon)
        return std::string();
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    if (start == std::string::npos)
        return std::string();
    const size_t end = line.find_last_not_of(" \t");
    return line.substr(start, end - start + 1);
}

bool ContentLengthOf(const std::string& line, size_t* length)
{
    bool hasColon = false;
    const std::string value = ValueOf(line, &hasColon);
    if (value.empty() || value.size() > 9)
        return false;
    size_t n = 0;
    for (char c : value)
    {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    *length = n;
    return true;
}

struct Offer
{
    bool found = false;
    std::vector<uint8_t> challenge;
};

// The Base64 text after the scheme word, decoded; true also when there is none.
bool DecodeChallenge(const std::string& value, size_t wordLength, std::vector<uint8_t>* challenge)
{
    const size_t start = value.find_first_not_of(" \t", wordLength);
    if (start == std::string::npos)
        return true;
    const std::string text = value.substr(start);
    challenge->assign(text.size() / 4 * 3 + 3, 0);
    size_t n = 0;
    if (!RuxBase64Decode(text.c_str(), challenge->data(), &n))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyTransportParseConnectResponse: Base64Decode failed for challengeInfo.");
        challenge->clear();
        return false;
    }
    challenge->resize(n);
    return true;
}

// Reads the Proxy-Authenticate headers of a 407: NTLM wins over Basic wherever it stands, so the
// password does not go out in Base64 when the proxy can take NTLM.
bool ChooseScheme(const std::vector<std::string>& lines, const RuxCsWebProxySchemesAllowed& allowed,
                  RuxCsWebProxyParsedReply* parsed)
{
    Offer basic, ntlm, negotiate;
    for (const std::string& line : lines)
    {
        if (!StartsWithNoCase(line, 0, "Proxy-Authenticate"))
            continue;
        bool hasColon = false;
        const std::string value = ValueOf(line, &hasColon);
        if (!hasColon)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not "
                    "have proper delimeter.");
            return false;
        }
        if (value.empty())
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not "
                    "have any data.");
            return false;
        }
        if (allowed.basic && IsScheme(value, "basic"))
            basic.found = true;
        else if (allowed.ntlm && IsScheme(value, "ntlm") && !ntlm.found)
        {
            if (!DecodeChallenge(value, 4, &ntlm.challenge))
                return false;
            ntlm.found = true;
        }
        else if (allowed.negotiate && IsScheme(value, "negotiate") && !negotiate.found)
        {
            if (!DecodeChallenge(value, 9, &negotiate.challenge))
                return false;
            negotiate.found = true;
        }
        else
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "WebProxyTransportParseConnectResponse: Skipping unsupported authentication "
                    "scheme: %s",
                    Escaped(line).c_str());
    }
    if (ntlm.found)
    {
        parsed->scheme = kRuxCsWebProxySchemeNtlm;
        parsed->challenge = std::move(ntlm.challenge);
    }
    else if (negotiate.found)
    {
        parsed->scheme = kRuxCsWebProxySchemeNegotiate;
        parsed->challenge = std::move(negotiate.challenge);
    }
    else if (basic.found)
        parsed->scheme = kRuxCsWebProxySchemeBasic;
    else
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not "
                "found in 407 response.");
        return false;
    }
    return true;
}
}  // namespace

void RuxCsWebProxyReplyCollectorReset(RuxCsWebProxyReplyCollector* c)
{
    c->httpMatched = 0;
    c->endMatched = 0;
    c->scanned = 0;
    c->skip = 0;
}

bool RuxCsWebProxyTransportRecvConnectResponse(RuxCsWebProxyReplyCollector* c, const uint8_t* bytes,
                                               size_t length, bool* complete, size_t* consumed,
                                               std::string* reply)
{
    *complete = false;
    *consumed = length;
    size_t i = 0;
    auto overLimit = [&]
    {
        if (c->scanned <= kRuxCsWebProxyReplyLimit)
            return false;
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. "
                "Aborting response wait.");
        c->saved.clear();
        return true;
    };
    // The body of the last non-200 reply is not part of the next one.
    const size_t skipped = std::min(c->skip, length);
    c->skip -= skipped;
    c->scanned += skipped;
    i = skipped;
    if (overLimit())
        return false;
    for (; i < length && c->httpMatched < 4; ++i)
    {
        c->httpMatched = Advance(kHttp, c->httpMatched, bytes[i]);
        if (c->httpMatched < 4)
            ++c->scanned;
        if (overLimit())
            return false;
    }
    if (c->httpMatched < 4)
        return true;
    const size_t start = i;
    for (; i < length && c->endMatched < 4; ++i)
    {
        c->endMatched = Advance(kEnd, c->endMatched, bytes[i]);
        ++c->scanned;
        if (overLimit())
            return false;
    }
    c->saved.append(reinterpret_cast<const char*>(bytes) + start, i - start);
    if (c->endMatched < 4)
        return true;
    *reply = kHttp + c->saved;
    c->saved.clear();
    c->saved.shrink_to_fit();
    *complete = true;
    *consumed = i;
    return true;
}

bool RuxCsWebProxyTransportParseConnectResponse(const std::string& reply,
                                                const RuxCsWebProxySchemesAllowed& allowed,
                                                RuxCsWebProxyParsedReply* parsed)
{
    *parsed = RuxCsWebProxyParsedReply{};
    const size_t lineEnd = reply.find("\r\n");
    if (lineEnd == std::string::npos)
        return false;
    const std::string statusLine = reply.substr(0, lineEnd);
    std::vector<std::string> lines;
    for (size_t pos = lineEnd + 2; pos < reply.size();)
    {
        const size_t end = reply.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        lines.push_back(reply.substr(pos, end - pos));
        pos = end + 2;
    }
    for (const std::string& line : lines)
        if (StartsWithNoCase(line, 0, "Content-Length:"))
            ContentLengthOf(line, &parsed->contentLength);
    // Only the status code decides: a reason phrase or another code holding "200" opens nothing.
    const int status = StatusOf(statusLine);
    if (status == 200)
    {
        parsed->open = true;
        return true;
    }
    if (status == 407)
        return ChooseScheme(lines, allowed, parsed);
    RUX_LOG(RUX_LOG_WARNING, Category(),
            "WebProxyTransportParseConnectResponse: Unexpected response: %s",
            Escaped(statusLine).c_str());
    return false;
}

bool RuxCsWebProxyDestinationIsSafe(const std::string& destination)
{
    if (destination.empty())
        return false;
    for (char ch : destination)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool RuxCsWebProxyBuildConnectRequest(const std::string& destination, const char* word,
                                      const std::vector<uint8_t>* credentials, std::string* request,
                                      std::string* logText)
{
    if (!RuxCsWebProxyDestinationIsSafe(destination))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "WebProxyTransportSendConnectRequest: destination not usable in a request line, "
                "refused.");
        return false;
    }
    const std::string head =
        "CONNECT " + destination + " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n";
    if (credentials == nullptr)
    {
        *request = head + "\r\n";
        if (logText != nullptr)
            *logText = *request;
        return true;
    }
    std::string encoded(RUX_BASE64_ENCODED_SIZE(credentials->size()), '\0');
    RuxBase64Encode(credentials->data(), credentials->size(), encoded.data());
    encoded.resize(std::strlen(encoded.c_str()));
    *request = head + "Proxy-Authorization: " + word + " " + encoded + "\r\n\r\n";
    std::fill(encoded.begin(), encoded.end(), '\0');
    if (logText != nullptr)
        *logText = head + "Proxy-Authorization: " + word + " ***\r\n\r\n";
    return true;
}

bool RuxCsWebProxySplitAuthInfo(const std::string& text, RuxCsWebProxyAuthParts* parts)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const size_t backslash = text.find('\\');
    if (backslash != std::string::npos && backslash < colon)
    {
        parts->domain = text.substr(0, backslash);
        parts->user = text.substr(backslash + 1, colon - backslash - 1);
    }
    else
    {
        parts->domain.clear();
        parts->user = text.substr(0, colon);
    }
    parts->password = text.substr(colon + 1);
    return true;
}
