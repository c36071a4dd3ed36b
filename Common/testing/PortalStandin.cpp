/*
 * Drives a test HTTP server on loopback from within the tests. The scripting calls build a JSON
 * text by hand and pass it to Control, which opens a new socket for each exchange, sends one
 * request and takes a 200 status as success. What the server recorded comes back the same way:
 * Requests parses the answer with JsonReader and copies it into StandinRequest values. Bodies
 * travel as base64 in both directions, so any byte survives the JSON. The one state kept between
 * calls is the port map, read once at construction, and Control needs its "http" entry.
 */
#include "PortalStandin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
// A JSON value: just what the stand-in's answers hold (objects, arrays, strings, numbers).
struct Json
{
    enum Kind
    {
        kNull,
        kString,
        kNumber,
        kArray,
        kObject,
        kBool
    } kind = kNull;
    // The decoded characters of a string; for a number, true, false or null the characters exactly
    // as they stood in the input. Left empty for arrays and objects.
    std::string text;
    std::vector<Json> items;
    // In input order, duplicates included.
    std::vector<std::pair<std::string, Json>> members;

    // A linear search, so the first of two equal keys wins. Gives null for a missing key and also
    // for a value that is no object, since its members are empty. The pointer points into this
    // value and lives no longer than it does.
    const Json* Get(const std::string& key) const
    {
        for (const auto& [k, v] : members)
            if (k == key)
                return &v;
        return nullptr;
    }
};

// A recursive-descent reader that makes one pass over the text. Each helper starts at p_ and
// leaves it just behind what it consumed. Read stops after the first complete value and does not
// look at what follows. The position is never reset, so one reader serves one Read.
class JsonReader
{
public:
    explicit JsonReader(const std::string& s) : s_(s) {}
    bool Read(Json* out) { return Value(out); }

private:
    void Space()
    {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    // Expects p_ on the opening quote and leaves it behind the closing one. Decoded characters are
    // appended, so the caller passes an empty string. Input that ends before the closing quote
    // gives false.
    bool String(std::string* out)
    {
        if (p_ >= s_.size() || s_[p_] != '"')
            return false;
        ++p_;
        while (p_ < s_.size() && s_[p_] != '"')
        {
            char c = s_[p_++];
            if (c != '\\')
            {
                out->push_back(c);
                continue;
            }
            if (p_ >= s_.size())
                return false;
            c = s_[p_++];
            switch (c)
            {
                case 'n':
                    out->push_back('\n');
                    break;
                case 'r':
                    out->push_back('\r');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                case 'b':
                    out->push_back('\b');
                    break;
                case 'f':
                    out->push_back('\f');
                    break;
                // Four hex digits become one to three bytes of UTF-8, depending on the size of the
                // code. For 00e9 the code is 0xE9, below 0x800, so the bytes are 0xC0 | 3 = 0xC3
                // and 0x80 | 0x29 = 0xA9.
                case 'u':
                {
                    if (p_ + 4 > s_.size())
                        return false;
                    const unsigned code = std::stoul(s_.substr(p_, 4), nullptr, 16);
                    p_ += 4;
                    if (code < 0x80)
                        out->push_back(static_cast<char>(code));
                    else if (code < 0x800)
                    {
                        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
                        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    }
                    else
                    {
                        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
                        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    }
                    break;
                }
                // Covers the escaped quote, backslash and slash, which stand for themselves.
                default:
                    out->push_back(c);
            }
        }
        if (p_ >= s_.size())
            return false;
        ++p_;
        return true;
    }
    // Reads one value of any kind and calls itself for the elements of arrays and objects. On
    // false, out may be partly filled and must not be used.
    bool Value(Json* out)
    {
        Space();
        if (p_ >= s_.size())
            return false;
        const char c = s_[p_];
        if (c == '"')
        {
            out->kind = Json::kString;
            return String(&out->text);
        }
        if (c == '[' || c == '{')
        {
            const bool object = c == '{';
            out->kind = object ? Json::kObject : Json::kArray;
            ++p_;
            Space();
            // The empty array or object is settled here, because the loop below insists on at
            // least one element.
            if (p_ < s_.size() && s_[p_] == (object ? '}' : ']'))
            {
                ++p_;
                return true;
            }
            while (true)
            {
                Json v;
                std::string key;
                if (object)
                {
                    Space();
                    if (!String(&key))
                        return false;
                    Space();
                    if (p_ >= s_.size() || s_[p_++] != ':')
                        return false;
                }
                if (!Value(&v))
                    return false;
                if (object)
                    out->members.emplace_back(key, std::move(v));
                else
                    out->items.push_back(std::move(v));
                Space();
                if (p_ >= s_.size())
                    return false;
                // A comma asks for another element; any other character ends the loop and must be
                // the closer that fits the opener. A trailing comma fails: after "[1," the next
                // Value meets "]" and finds an empty word.
                const char sep = s_[p_++];
                if (sep == ',')
                    continue;
                return sep == (object ? '}' : ']');
            }
        }
        // Anything else is a bare word that runs up to a comma, a closing bracket or white space.
        // strchr also matches its own terminator, so a zero byte ends the word too.
        const size_t start = p_;
        while (p_ < s_.size() && !std::strchr(",]} \t\r\n", s_[p_])) ++p_;
        out->text = s_.substr(start, p_ - start);
        // Only the three literals are told apart; every other word counts as a number and keeps
        // its spelling for the caller to convert.
        out->kind = out->text == "null"                             ? Json::kNull
                    : (out->text == "true" || out->text == "false") ? Json::kBool
                                                                    : Json::kNumber;
        return !out->text.empty();
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string& s_;
    size_t p_ = 0;
};

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    // Unsigned on purpose: with a signed char, bytes from 0x80 up would be negative and fall into
    // the control character branch.
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        }
        else if (c < 0x20)
        {
            // Room for the six characters of the escape and the terminator.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        else
            out.push_back(static_cast<char>(c));
    }
    return out + "\"";
}

// send may take only part of the data, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE could
// end the whole test program.
bool SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size())
    {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: tolower is undefined for negative values other than EOF, which a plain
    // char can hold.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

// Splits at the first "=", so "http=8080" gives ports["http"] = 8080. Lines without "=" or with
// nothing behind it are skipped, and a later line replaces an earlier one of the same name.
std::map<std::string, int> PortalReadPorts(const std::string& path)
{
    std::map<std::string, int> ports;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq + 1 < line.size())
            ports[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    }
    return ports;
}

// An absent header and one with an empty value both give ""; HasHeader tells them apart.
std::string StandinRequest::Header(const std::string& name) const
{
    for (const auto& [k, v] : headers)
        if (EqualNoCase(k, name))
            return v;
    return "";
}

bool StandinRequest::HasHeader(const std::string& name) const
{
    for (const auto& [k, v] : headers)
        if (EqualNoCase(k, name))
            return true;
    return false;
}

PortalStandin::PortalStandin(const std::string& dir) : ports_(PortalReadPorts(dir + "/ports")) {}

// 0 stands for a listener the ports file did not name.
int PortalStandin::Port(const std::string& listener) const
{
    const auto it = ports_.find(listener);
    return it == ports_.end() ? 0 : it->second;
}

std::string PortalStandin::Url(const std::string& listener, const std::string& path) const
{
    // Only the listener called "http" is plain; every other name gets an https URL.
    const std::string scheme = listener == "http" ? "http" : "https";
    return scheme + "://127.0.0.1:" + std::to_string(Port(listener)) + path;
}

// *ok is cleared first, so each early return reports failure. Callers need *ok as well as the
// result, because a successful exchange may have an empty body.
std::string PortalStandin::Control(const std::string& method, const std::string& path,
                                   const std::string& body, bool* ok)
{
    *ok = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port("http")));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // "Connection: close" is what ends the read loop below: it reads until the peer closes and
    // never looks at the answer's Content-Length. Content-Length in the request tells the server
    // where the body stops.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        SendAll(fd, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body))
    {
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t end = answer.find("\r\n\r\n");
    // compare limits itself to the characters present, so the empty answer left by a failed
    // connect or send is simply unequal and ends here as well.
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || end == std::string::npos)
        return "";
    *ok = true;
    // Skips the four characters of the blank line that ends the headers.
    return answer.substr(end + 4);
}

bool PortalStandin::Reset()
{
    bool ok;
    Control("POST", "/_control/reset", "", &ok);
    return ok;
}

bool PortalStandin::Script(const std::string& path, const std::vector<StandinAnswer>& answers)
{
    // An empty action, like the empty match in the next overload, is still sent as a field; all
    // three overloads end in the last one, which builds the JSON.
    return Script(path, "", answers);
}

bool PortalStandin::Script(const std::string& path, const std::string& action,
                           const std::vector<StandinAnswer>& answers)
{
    return Script(path, action, "", answers);
}

// Writes one object with path, action, match and an array of answers in the order given. Text goes
// through Quote, so paths and header values may hold quotes or backslashes.
bool PortalStandin::Script(const std::string& path, const std::string& action,
                           const std::string& match, const std::vector<StandinAnswer>& answers)
{
    std::string json = "{\"path\":" + Quote(path) + ",\"action\":" + Quote(action) +
                       ",\"match\":" + Quote(match) + ",\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i)
    {
        const StandinAnswer& a = answers[i];
        json += i ? "," : "";
        json += "{\"status\":" + std::to_string(a.statusCode) + ",\"headers\":[";
        // Headers are sent as [name, value] pairs rather than as an object, which keeps their
        // order and allows the same name twice.
        for (size_t h = 0; h < a.headerLines.size(); ++h)
            json += (h ? ",[" : "[") + Quote(a.headerLines[h].first) + "," +
                    Quote(a.headerLines[h].second) + "]";
        json += "],\"body_b64\":" + Quote(PortalBase64Encode(a.bodyBytes)) +
                ",\"repeat\":" + std::to_string(a.repeatCount) +
                ",\"delay\":" + std::to_string(a.delaySeconds) +
                ",\"close\":" + (a.closeConnection ? "true" : "false");
        // From here on fields are sent only when they are set. The test is >= 0 because a stall
        // after 0 bytes is a valid request, distinct from -1 for no stall.
        if (a.stallAfterBytes >= 0)
            json += ",\"stall_after\":" + std::to_string(a.stallAfterBytes);
        if (!a.basicCredentials.empty())
            json += ",\"basic\":" + Quote(a.basicCredentials);
        if (a.chunkedBody)
            json += ",\"chunked\":true";
        if (!a.holdName.empty())
            json += ",\"hold\":" + Quote(a.holdName);
        json += "}";
    }
    json += "]}";
    bool ok;
    Control("POST", "/_control/script", json, &ok);
    return ok;
}

// The text in fields is spliced in as it is, without quoting: it must be complete "name":value
// pairs with no comma in front. With prefix "/a", no account and fields "x":1 the body is
// {"prefix":"/a","account":"","x":1}.
bool PortalStandin::Portal(const std::string& prefix, const std::string& account,
                           const std::string& fields)
{
    bool ok;
    Control("POST", "/_control/portal",
            "{\"prefix\":" + Quote(prefix) + ",\"account\":" + Quote(account) +
                (fields.empty() ? "" : "," + fields) + "}",
            &ok);
    return ok;
}

bool PortalStandin::Directory(const std::string& prefix, const std::string& fields)
{
    bool ok;
    Control("POST", "/_control/directory",
            "{\"prefix\":" + Quote(prefix) + (fields.empty() ? "" : "," + fields) + "}", &ok);
    return ok;
}

// Joins the lists by hand, with a comma before every entry but the first. Rooms a and b with key k
// for room a give "rooms":["a","b"] and "keys":{"k":"a"}.
bool PortalStandin::Rooms(const std::vector<std::string>& rooms, const std::string& stateFile,
                          const std::map<std::string, std::string>& keys)
{
    std::string list;
    for (const std::string& room : rooms) list += (list.empty() ? "" : ",") + Quote(room);
    std::string keyed;
    for (const auto& [key, room] : keys)
        keyed += (keyed.empty() ? "" : ",") + Quote(key) + ":" + Quote(room);
    bool ok;
    Control(
        "POST", "/_control/rooms",
        "{\"rooms\":[" + list + "],\"state\":" + Quote(stateFile) + ",\"keys\":{" + keyed + "}}",
        &ok);
    return ok;
}

bool PortalStandin::Release(const std::string& prefix)
{
    bool ok;
    Control("POST", "/_control/release", "{\"prefix\":" + Quote(prefix) + "}", &ok);
    return ok;
}

// Searches the answer as text instead of parsing it. The closing quote in the key keeps "http"
// from matching "https", and the colon must follow it directly. In {"http":3,"https":5} the
// listener "https" gives 5; a listener not listed gives 0.
int PortalStandin::Connections(const std::string& listener)
{
    bool ok;
    const std::string text = Control("GET", "/_control/connections", "", &ok);
    if (!ok)
        return -1;
    const std::string key = Quote(listener) + ":";
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

// A failed exchange or an unreadable answer gives an empty list, the same as no recorded requests.
std::vector<StandinRequest> PortalStandin::Requests(const std::string& path)
{
    std::vector<StandinRequest> requests;
    bool ok;
    const std::string text = Control("GET", "/_control/requests", "", &ok);
    Json root;
    if (!ok || !JsonReader(text).Read(&root) || root.kind != Json::kArray)
        return requests;
    for (const Json& item : root.items)
    {
        StandinRequest r;
        // A missing field reads as an empty string rather than failing the whole list.
        auto field = [&](const char* key)
        {
            const Json* v = item.Get(key);
            return v ? v->text : std::string();
        };
        r.listener = field("listener");
        r.method = field("method");
        r.path = field("path");
        // Filtered before the body is decoded, so requests for other paths cost no decoding.
        if (!path.empty() && r.path != path)
            continue;
        r.body = PortalBase64Decode(field("body_b64"));
        if (const Json* headers = item.Get("headers"))
            for (const Json& h : headers->items)
                if (h.items.size() == 2)
                    r.headers.emplace_back(h.items[0].text, h.items[1].text);
        requests.push_back(std::move(r));
    }
    return requests;
}

// Every three bytes become four characters of six bits each: "Man" is 0x4D616E, whose top six bits
// are 19, "T", and the whole gives "TWFu".
std::string PortalBase64Encode(const std::string& bytes)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3)
    {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. They are filled up with zero bits, and "=" replaces the
    // characters that carry no data: "M" gives "TQ==", "Ma" gives "TWE=".
    if (i < bytes.size())
    {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are there. Characters outside
// the alphabet, padding and line breaks among them, are skipped. Bits left at the end are dropped:
// "TQ==" brings 12 bits, one byte "M" and four bits of filling.
std::string PortalBase64Decode(const std::string& text)
{
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text)
    {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else
            continue;
        // Bits already emitted stay in v and drop out at the top; the mask below keeps them out of
        // the next byte.
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out.push_back(static_cast<char>((v >> bits) & 0xFF));
        }
    }
    return out;
}
