// Fuzzes the small text tools that read text from peers and servers: the URI parser and printers,
// the UTF-8 / UTF-16 converters, base64, the log escaping, the tokenizer, the bounded writer and
// the build tag reader.
//
// The first byte picks the tool; the rest is its text. Every output buffer is allocated at exactly
// the size its header documents, so a write past it shows under AddressSanitizer. Where an
// independent implementation exists the results are compared with it (glibc iconv for UTF-8 /
// UTF-16, OpenSSL for base64); elsewhere the documented invariants are checked: a parsed URI
// prints to text that parses to an equal URI and prints the same again, equal URIs hash alike,
// Less is a strict weak order consistent with Equal, truncated prints are prefixes of the whole
// text, escaped log text decodes back to a prefix of its input and keeps only the characters
// iconv reads.
#include <iconv.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RuxFuzzInput.h"
#include "RuxMallocAllocator.h"
#include "RuxString.h"
#include "RuxTextHelpers.h"
#include "RuxUri.h"
#include "RuxVersion.h"

namespace
{
// A NUL-terminated copy of a text, in a block of exactly its length plus the terminator.
struct CText
{
    explicit CText(const std::string& s) : size(s.size()), bytes(new char[s.size() + 1])
    {
        std::memcpy(bytes.get(), s.data(), s.size());
        bytes[s.size()] = '\0';
    }
    char* get() const { return bytes.get(); }
    size_t size;
    std::unique_ptr<char[]> bytes;
};

std::string Rest(RuxFuzzInput* in)
{
    size_t taken = 0;
    const uint8_t* at = in->Take(SIZE_MAX, &taken);
    return std::string(reinterpret_cast<const char*>(at), taken);
}

// The text up to the first NUL, as a C caller would see it.
std::string UpToNul(const std::string& s)
{
    return s.substr(0, std::strlen(s.c_str()));
}

std::string Str(const RuxString* s)
{
    return std::string(RuxStringData(s), RuxStringLength(s));
}

// ---- URI ----

struct Uri
{
    RuxUri uri;
    bool ok = false;
    Uri(const char* text, RuxAllocator* allocator)
    {
        ok = RuxUriConstructCStr(&uri, text, allocator) != nullptr;
    }
    ~Uri()
    {
        if (ok)
            RuxUriDestruct(&uri);
    }
};

std::string AsText(const RuxUri* uri, RuxAllocator* allocator)
{
    RuxString s;
    RuxStringConstructDefault(&s, allocator);
    RuxFuzzCheck(RuxUriAsString(uri, &s) != nullptr);
    std::string text = Str(&s);
    RuxStringDestruct(&s);
    return text;
}

std::string UserHostPortText(const RuxUri* uri, RuxAllocator* allocator)
{
    RuxString s;
    RuxStringConstructCStr(&s, "left over", allocator);
    RuxFuzzCheck(RuxUriGetUserHostPort(uri, &s) != nullptr);
    std::string text = Str(&s);
    RuxStringDestruct(&s);
    return text;
}

// Prints into blocks of every size from 0 to one past the whole text: each answers the full length
// and holds the longest prefix that fits, terminated.
template <typename Print>
void CheckBoundedPrint(const std::string& whole, Print print)
{
    for (size_t size = 0; size <= whole.size() + 1; ++size)
    {
        std::unique_ptr<char[]> buffer(new char[size]);
        RuxFuzzCheck(print(size ? buffer.get() : nullptr, size) == whole.size());
        if (size == 0)
            continue;
        const size_t kept = std::min(whole.size(), size - 1);
        RuxFuzzCheck(buffer[kept] == '\0' && std::memcmp(buffer.get(), whole.data(), kept) == 0);
    }
}

void CheckOrder(const std::vector<const RuxUri*>& uris)
{
    for (const RuxUri* a : uris)
    {
        RuxFuzzCheck(!RuxUriLess(a, a));
        for (const RuxUri* b : uris)
        {
            const bool equivalent = !RuxUriLess(a, b) && !RuxUriLess(b, a);
            RuxFuzzCheck(equivalent == RuxUriEqual(a, b));
            if (RuxUriEqual(a, b))
                RuxFuzzCheck(RuxUriHash(a) == RuxUriHash(b));
            for (const RuxUri* c : uris)
            {
                if (RuxUriLess(a, b) && RuxUriLess(b, c))
                    RuxFuzzCheck(RuxUriLess(a, c));
                if (RuxUriEqual(a, b) && RuxUriEqual(b, c))
                    RuxFuzzCheck(RuxUriEqual(a, c));
            }
        }
    }
}

void FlipCase(std::string* s, bool upper)
{
    for (char& c : *s)
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

void CheckOneUri(const std::string& text, RuxAllocator* allocator)
{
    const CText c(text);
    Uri parsed(c.get(), allocator);
    // Only an overlong text or one without a scheme is refused (memory does not run out here).
    RuxFuzzCheck(parsed.ok ==
                 (std::strlen(c.get()) <= RUX_URI_MAX_TEXT_LENGTH && std::strchr(c.get(), ':')));
    if (!parsed.ok)
        return;
    RuxUri* uri = &parsed.uri;

    const std::string printed = AsText(uri, allocator);
    CheckBoundedPrint(printed, [&](char* b, size_t n) { return RuxUriPrint(uri, b, n); });
    const std::string userHostPort = UserHostPortText(uri, allocator);
    CheckBoundedPrint(userHostPort,
                      [&](char* b, size_t n) { return RuxUriPrintUserHostPort(uri, b, n); });
    RuxFuzzCheck(printed.rfind(Str(RuxUriGetScheme(uri)) + ":" + userHostPort, 0) == 0);
    RuxFuzzCheck(Str(RuxUriGetHostAndPort(uri)) ==
                 Str(RuxUriGetHost(uri)) + ":" + std::to_string(RuxUriGetPort(uri)));

    // The first parameter of a name is the one looked up.
    for (size_t i = 0; i < RuxUriGetParamCount(uri); ++i)
    {
        const char* name = RuxUriGetParamName(uri, i);
        size_t first = 0;
        while (std::strcmp(RuxUriGetParamName(uri, first), name) != 0) ++first;
        RuxFuzzCheck(RuxUriGetParam(uri, name) == RuxUriGetParamValue(uri, first));
    }

    // Round trip: the printed text parses to an equal URI that prints the same. (A host with a
    // ":" and an empty port text gains a "0", which may take the text past the length limit.)
    Uri again(printed.c_str(), allocator);
    RuxFuzzCheck(again.ok == (printed.size() <= RUX_URI_MAX_TEXT_LENGTH));
    RuxFuzzCheck(printed.size() <= text.size() + 1);
    if (again.ok)
    {
        RuxFuzzCheck(RuxUriEqual(uri, &again.uri) && RuxUriEqual(&again.uri, uri));
        RuxFuzzCheck(RuxUriHash(uri) == RuxUriHash(&again.uri));
        RuxFuzzCheck(AsText(&again.uri, allocator) == printed);
    }

    RuxUri copy;
    RuxFuzzCheck(RuxUriConstructCopy(&copy, uri) != nullptr);
    RuxFuzzCheck(RuxUriEqual(uri, &copy) && AsText(&copy, allocator) == printed);
    RuxUriDestruct(&copy);
}

void FuzzUri(RuxFuzzInput* in, RuxAllocator* allocator)
{
    // Lines are separate URIs: each is checked alone, then all of them and case-changed forms of
    // the first are checked for order and hash consistency.
    const std::string all = Rest(in);
    std::vector<std::string> lines;
    size_t start = 0;
    while (lines.size() < 4)
    {
        const size_t end = all.find('\n', start);
        lines.push_back(all.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (const std::string& line : lines) CheckOneUri(line, allocator);

    std::vector<std::unique_ptr<Uri>> parsed;
    for (const std::string& line : lines)
    {
        const CText c(line);
        parsed.push_back(std::make_unique<Uri>(c.get(), allocator));
    }
    if (parsed[0]->ok)
    {
        // Scheme and host in other cases: an equal URI, whatever else changes.
        for (const bool upper : {true, false})
        {
            auto variant = std::make_unique<Uri>("x:", allocator);
            RuxFuzzCheck(variant->ok && RuxUriAssign(&variant->uri, &parsed[0]->uri));
            std::string host = Str(RuxUriGetHost(&variant->uri));
            FlipCase(&host, upper);
            RuxFuzzCheck(RuxUriSetHost(&variant->uri, host.c_str()));
            std::string scheme = Str(RuxUriGetScheme(&variant->uri));
            FlipCase(&scheme, !upper);
            RuxStringAssignCStr(&variant->uri.scheme, scheme.c_str());
            RuxFuzzCheck(RuxUriEqual(&variant->uri, &parsed[0]->uri));
            parsed.push_back(std::move(variant));
        }
    }
    std::vector<const RuxUri*> uris;
    for (const auto& p : parsed)
        if (p->ok)
            uris.push_back(&p->uri);
    CheckOrder(uris);
}

// ---- UTF-8 / UTF-16 ----

// Converts with iconv; false when iconv refuses the input (or it ends inside a character).
bool Iconv(const char* to, const char* from, const std::string& input, std::string* output)
{
    iconv_t cd = iconv_open(to, from);
    RuxFuzzCheck(cd != reinterpret_cast<iconv_t>(-1));
    std::string in = input;
    std::string out(input.size() * 4 + 8, '\0');
    char* inp = in.data();
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || inLeft != 0)
        return false;
    out.resize(out.size() - outLeft);
    *output = out;
    return true;
}

std::string Utf16Le(const std::vector<uint16_t>& units)
{
    std::string bytes;
    for (uint16_t u : units)
    {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

// Bytes a lead byte announces, 0 for a byte that cannot lead.
size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

void FuzzUtf8ToUtf16(const std::string& raw)
{
    const std::string text = UpToNul(raw);
    const CText c(text);
    // Character by character: accepted sequences in strict form must be what iconv reads; every
    // rejection of a sequence the converter claims to cover must be iconv's verdict too.
    const char* cursor = c.get();
    std::vector<uint16_t> expected;
    bool strict = true;
    bool accepted = true;
    for (;;)
    {
        const char* before = cursor;
        uint16_t unit = 0xFFFF;
        if (!RuxUtf8DecodeChar(&cursor, &unit))
        {
            RuxFuzzCheck(cursor == before);
            const auto lead = static_cast<unsigned char>(*before);
            const size_t want = SequenceLength(lead);
            // Four-byte forms are documented as out of range; all else must be bad UTF-8.
            if (want != 4)
            {
                const std::string seq(before, strnlen(before, want ? want : 1));
                std::string ignored;
                RuxFuzzCheck(!Iconv("UTF-16LE", "UTF-8", seq, &ignored));
            }
            accepted = false;
            break;
        }
        const size_t used = static_cast<size_t>(cursor - before);
        RuxFuzzCheck(used >= 1 && used <= 3);
        RuxFuzzCheck(std::strlen(before) >= used || unit == 0);
        const std::string seq(before, used);
        std::string reference;
        const bool overlong = used != SequenceLength(static_cast<unsigned char>(*before)) ||
                              (used == 3 && unit < 0x800);
        const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
        if (!overlong && !surrogate)
        {
            RuxFuzzCheck(Iconv("UTF-16LE", "UTF-8", seq, &reference));
            RuxFuzzCheck(reference == Utf16Le({unit}));
        }
        strict = strict && !overlong && !surrogate;
        if (unit == 0)
            break;
        expected.push_back(unit);
    }

    // The whole text: the documented output size is strlen + 1 units.
    std::unique_ptr<uint16_t[]> units(new uint16_t[text.size() + 1]);
    size_t count = SIZE_MAX;
    const bool converted = RuxUtf8ToUtf16(c.get(), units.get(), &count);
    RuxFuzzCheck(converted == accepted);
    if (!converted)
        return;
    RuxFuzzCheck(count == expected.size() && units[count] == 0);
    RuxFuzzCheck(std::equal(expected.begin(), expected.end(), units.get()));
    if (strict)
    {
        std::string reference;
        RuxFuzzCheck(Iconv("UTF-16LE", "UTF-8", text, &reference));
        RuxFuzzCheck(reference == Utf16Le(expected));
    }
}

void FuzzUtf16ToUtf8(const std::string& raw)
{
    std::vector<uint16_t> units;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
    {
        const uint16_t u = static_cast<uint16_t>(uint8_t(raw[i]) | uint8_t(raw[i + 1]) << 8);
        if (u == 0)
            break;
        units.push_back(u);
    }
    std::vector<uint16_t> terminated = units;
    terminated.push_back(0);
    // The documented room: 3 bytes per unit plus one.
    const size_t room = 3 * units.size() + 1;
    std::unique_ptr<char[]> bytes(new char[room]);
    const size_t length = RuxUtf16ToUtf8(terminated.data(), bytes.get());
    RuxFuzzCheck(length < room && bytes[length] == '\0' && std::strlen(bytes.get()) == length);

    // Surrogates are written one by one, which iconv refuses; every other unit is compared.
    bool surrogates = false;
    for (uint16_t u : units) surrogates = surrogates || (u >= 0xD800 && u <= 0xDFFF);
    if (!surrogates)
    {
        std::string reference;
        RuxFuzzCheck(Iconv("UTF-8", "UTF-16LE", Utf16Le(units), &reference));
        RuxFuzzCheck(reference == std::string(bytes.get(), length));
    }
    // And back: the same units.
    std::unique_ptr<uint16_t[]> back(new uint16_t[length + 1]);
    size_t count = 0;
    RuxFuzzCheck(RuxUtf8ToUtf16(bytes.get(), back.get(), &count));
    RuxFuzzCheck(count == units.size() && std::equal(units.begin(), units.end(), back.get()));
}

// ---- base64 ----

// OpenSSL's decoding of one group of four characters; false when it refuses it.
bool OpenSslDecode(const std::string& text, std::string* bytes)
{
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    EVP_DecodeInit(ctx);
    std::string out(text.size() + 8, '\0');
    int n = 0;
    int tail = 0;
    const int r = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
    const int f =
        r < 0 ? -1 : EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data() + n), &tail);
    EVP_ENCODE_CTX_free(ctx);
    if (r < 0 || f < 0)
        return false;
    out.resize(static_cast<size_t>(n + tail));
    *bytes = out;
    return true;
}

void FuzzBase64(const std::string& raw)
{
    const std::string text = UpToNul(raw);
    const CText c(text);
    // The documented room: 3 bytes per 4 characters.
    const size_t room = text.size() / 4 * 3;
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    size_t length = SIZE_MAX;
    const bool decoded = RuxBase64Decode(c.get(), out.get(), &length);

    bool alphabetOnly = text.size() % 4 == 0;
    for (char ch : text)
        alphabetOnly = alphabetOnly && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' ||
                                        ch == '/' || ch == '=');
    if (decoded)
    {
        // Accepted text is whole groups; each group reads as OpenSSL reads it alone.
        RuxFuzzCheck(alphabetOnly && length <= room);
        std::string reference;
        for (size_t i = 0; i < text.size(); i += 4)
        {
            std::string group;
            RuxFuzzCheck(OpenSslDecode(text.substr(i, 4), &group));
            reference += group;
        }
        RuxFuzzCheck(reference == std::string(reinterpret_cast<char*>(out.get()), length));
    }
    else if (alphabetOnly)
    {
        // A strict text OpenSSL reads as a whole must not be refused.
        std::string reference;
        RuxFuzzCheck(!OpenSslDecode(text, &reference));
    }

    // Encoding the raw bytes: what OpenSSL writes, and it decodes back.
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    const size_t encodedSize = RUX_BASE64_ENCODED_SIZE(raw.size());
    std::unique_ptr<char[]> encoded(new char[encodedSize]);
    RuxBase64Encode(bytes, raw.size(), encoded.get());
    std::string reference(encodedSize + 8, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()), bytes,
                                  static_cast<int>(raw.size()));
    reference.resize(static_cast<size_t>(n));
    RuxFuzzCheck(reference.size() + 1 == encodedSize && reference == encoded.get());
    std::unique_ptr<uint8_t[]> back(new uint8_t[reference.size() / 4 * 3]);
    RuxFuzzCheck(RuxBase64Decode(encoded.get(), back.get(), &length));
    RuxFuzzCheck(length == raw.size() && std::memcmp(back.get(), bytes, length) == 0);
}

// ---- log escaping ----

// Characters a log line shows escaped although they are well formed: they would change how the
// line reads (C1 controls, zero-width and direction marks, separators, the byte-order mark).
bool HiddenInLogLine(uint32_t c)
{
    return c <= 0x9F || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The length of the character beyond ASCII at raw[at] that the log may show as it is: the
// shortest prefix of up to 4 bytes that iconv reads as exactly one character, not a hidden one.
// 0 when there is none.
size_t ShownCharLength(const std::string& raw, size_t at)
{
    if (static_cast<unsigned char>(raw[at]) < 0x80)
        return 0;
    for (size_t n = 2; n <= 4 && at + n <= raw.size(); ++n)
    {
        std::string utf32;
        if (!Iconv("UTF-32BE", "UTF-8", raw.substr(at, n), &utf32))
            continue;
        if (utf32.size() != 4)
            return 0;
        const auto* u = reinterpret_cast<const unsigned char*>(utf32.data());
        const uint32_t c = static_cast<uint32_t>(u[0]) << 24 | u[1] << 16 | u[2] << 8 | u[3];
        return HiddenInLogLine(c) ? 0 : n;
    }
    return 0;
}

void FuzzEscape(RuxFuzzInput* in)
{
    const uint8_t sizeByte = in->U8();
    const std::string raw = Rest(in);
    const size_t size = sizeByte == 0xFF ? raw.size() * 4 + 1 : sizeByte;
    std::unique_ptr<char[]> text(new char[size]);
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    const size_t written =
        RuxTextEscapeForLog(bytes, raw.size(), size ? text.get() : nullptr, size);
    if (size == 0)
    {
        RuxFuzzCheck(written == 0);
        return;
    }
    RuxFuzzCheck(written < size && text[written] == '\0');
    // Printable ASCII and the characters iconv reads (not hidden ones), and reading the escapes
    // back gives a prefix of the input.
    std::string decoded;
    for (size_t i = 0; i < written;)
    {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x80)
        {
            const size_t n = ShownCharLength(std::string(text.get() + i, written - i), 0);
            RuxFuzzCheck(n > 0);
            decoded.append(text.get() + i, n);
            i += n;
            continue;
        }
        RuxFuzzCheck(ch >= 0x20 && ch <= 0x7E);
        if (ch != '\\')
        {
            decoded += static_cast<char>(ch);
            i += 1;
            continue;
        }
        RuxFuzzCheck(i + 1 < written);
        if (text[i + 1] == '\\')
        {
            decoded += '\\';
            i += 2;
            continue;
        }
        RuxFuzzCheck(text[i + 1] == 'x' && i + 3 < written);
        const std::string hex(text.get() + i + 2, 2);
        RuxFuzzCheck(std::strspn(hex.c_str(), "0123456789abcdef") == 2);
        const auto b = static_cast<unsigned char>(std::strtoul(hex.c_str(), nullptr, 16));
        // Only bytes that cannot stand as they are get the long form.
        RuxFuzzCheck(b < 0x20 || b > 0x7E);
        RuxFuzzCheck(b < 0x80 || ShownCharLength(raw, decoded.size()) == 0);
        decoded += static_cast<char>(b);
        i += 4;
    }
    RuxFuzzCheck(raw.compare(0, decoded.size(), decoded) == 0);
    // Cut only where the next byte's escape, or the next character, no longer fits.
    if (decoded.size() < raw.size())
    {
        const auto next = static_cast<unsigned char>(raw[decoded.size()]);
        const size_t shown = ShownCharLength(raw, decoded.size());
        const size_t width = shown                          ? shown
                             : next == '\\'                 ? 2
                             : (next < 0x20 || next > 0x7E) ? 4
                                                            : 1;
        RuxFuzzCheck(written + width > size - 1);
    }
}

// ---- tokenizer ----

// The tokens as the header describes them, computed over std::string.
std::vector<std::string> ModelTokens(const std::string& text, const std::string& delimiters,
                                     bool skipLeading, bool escapes)
{
    std::vector<std::string> tokens;
    std::string current;
    bool any = false;  // a token has been started (for the empty-token rule)
    auto isDelimiter = [&](char ch) { return delimiters.find(ch) != std::string::npos; };
    size_t i = 0;
    if (skipLeading)
        while (i < text.size() && isDelimiter(text[i])) ++i;
    if (skipLeading && i == text.size())
        return tokens;
    any = true;
    while (i < text.size())
    {
        const char ch = text[i];
        if (escapes && ch == '\\')
        {
            if (i + 1 < text.size())
                current += text[i + 1];
            i += 2;
            continue;
        }
        if (isDelimiter(ch))
        {
            tokens.push_back(current);
            current.clear();
            ++i;
            if (skipLeading)
            {
                while (i < text.size() && isDelimiter(text[i])) ++i;
                if (i == text.size())
                    return tokens;
            }
            continue;
        }
        current += ch;
        ++i;
    }
    if (any)
        tokens.push_back(current);
    return tokens;
}

void FuzzLexer(RuxFuzzInput* in)
{
    const uint8_t flags = in->U8();
    std::string delimiters;
    for (size_t n = flags % 4; n > 0; --n)
        if (const char ch = static_cast<char>(in->U8()))
            delimiters += ch;
    const bool skipLeading = flags & 0x10;
    const bool escapes = flags & 0x20;
    const std::string text = UpToNul(Rest(in));
    const CText c(text);
    const CText d(delimiters);
    RuxSimpleLexer lexer;
    RuxSimpleLexerConstruct(&lexer, c.get());
    std::vector<std::string> tokens;
    while (const char* token = RuxSimpleLexerGetToken(&lexer, d.get(), skipLeading, escapes))
    {
        RuxFuzzCheck(token >= c.get() && token <= c.get() + text.size());
        RuxFuzzCheck(tokens.size() <= text.size() + 1);
        tokens.emplace_back(token);
    }
    RuxFuzzCheck(lexer.position == nullptr);
    RuxFuzzCheck(RuxSimpleLexerGetToken(&lexer, d.get(), skipLeading, escapes) == nullptr);
    RuxSimpleLexerDestruct(&lexer);
    RuxFuzzCheck(tokens == ModelTokens(text, delimiters, skipLeading, escapes));
}

// ---- bounded writer ----

void FuzzWriter(RuxFuzzInput* in)
{
    const size_t size = in->U8() % 48;
    std::unique_ptr<char[]> buffer(new char[size]);
    RuxBoundedWriter writer;
    RuxBoundedWriterConstruct(&writer, size ? buffer.get() : nullptr, size);
    std::string whole;
    while (!in->Empty())
    {
        const uint8_t kind = in->U8();
        if (kind & 1)
        {
            const uint32_t value = in->U32();
            RuxBoundedWriterPrintf(&writer, "<%u>", value);
            whole += "<" + std::to_string(value) + ">";
        }
        else
        {
            size_t taken = 0;
            const uint8_t* at = in->Take(kind >> 2, &taken);
            const std::string chunk =
                UpToNul(std::string(reinterpret_cast<const char*>(at), taken));
            RuxBoundedWriterPrintf(&writer, "%s", chunk.c_str());
            whole += chunk;
        }
        RuxFuzzCheck(RuxBoundedWriterGetLength(&writer) == whole.size());
        if (size > 0)
        {
            const size_t kept = std::min(whole.size(), size - 1);
            RuxFuzzCheck(buffer[kept] == '\0' &&
                         std::memcmp(buffer.get(), whole.data(), kept) == 0);
        }
    }
    RuxBoundedWriterDestruct(&writer);
}

// ---- build tag ----

void FuzzVersion(RuxFuzzInput* in)
{
    // A well-formed tag from four fuzzed numbers reads back each number's low byte.
    uint32_t fields[4];
    for (uint32_t& f : fields) f = in->U16() % 1000;
    const std::string prefix = in->Word();
    std::string tag = "$Name: " + prefix + "_";
    for (uint32_t f : fields) tag += std::to_string(f) + "_";
    tag += in->Word() + " $";
    const CText t(tag);
    RuxVersion version;
    RuxVersionConstructFromCStr(&version, t.get());
    RuxFuzzCheck(RuxVersionGetMajor(&version) == (fields[0] & 0xFF) &&
                 RuxVersionGetMinor(&version) == (fields[1] & 0xFF) &&
                 RuxVersionGetBuild(&version) == (fields[2] & 0xFF) &&
                 RuxVersionGetPatch(&version) == (fields[3] & 0xFF));
    // Any other text: no crash, and a version whose parts print back.
    const CText rest(UpToNul(Rest(in)));
    RuxVersionConstructFromCStr(&version, rest.get());
    RuxString printed;
    RuxStringConstructDefault(&printed, RuxMallocAllocatorGetDefault());
    RuxFuzzCheck(RuxVersionAppendToString(&version, &printed));
    RuxFuzzCheck(Str(&printed) == std::to_string(RuxVersionGetMajor(&version)) + "." +
                                      std::to_string(RuxVersionGetMinor(&version)) + "." +
                                      std::to_string(RuxVersionGetBuild(&version)) + "." +
                                      std::to_string(RuxVersionGetPatch(&version)));
    RuxStringDestruct(&printed);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxMallocAllocatorInitialize();
    if (!initialized || size == 0)
        return 0;
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    RuxFuzzInput in(data, size);
    switch (in.U8() % 7)
    {
        case 0:
            FuzzUri(&in, allocator);
            break;
        case 1:
            FuzzUtf8ToUtf16(Rest(&in));
            break;
        case 2:
            FuzzUtf16ToUtf8(Rest(&in));
            break;
        case 3:
            FuzzBase64(Rest(&in));
            break;
        case 4:
            FuzzEscape(&in);
            break;
        case 5:
            FuzzLexer(&in);
            break;
        default:
            if (in.U8() & 1)
                FuzzWriter(&in);
            else
                FuzzVersion(&in);
            break;
    }
    return 0;
}
