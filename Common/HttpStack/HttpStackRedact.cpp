#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "HttpStack.h"
#include "PortalSecretNames.h"
#include "RuxProtocolStackRedact.h"

namespace
{
// Secret names the schema files do not declare: the room key and the PIN of the request templates,
// which the request vocabulary leaves open.
constexpr const char* kPortalTemplateSecretNames[] = {
    "password",
    "PIN",
    "pin",
    "moderatorPIN",
    "roomPIN",
    "webCastPIN",
    "authToken",
    "pak",
    "pak2",
    "moderatorURL",
    "changePasswordHtmlUrlWithToken",
    "roomKey",
};

// The generated names, the template names and, for a RoomAccessOption whose accessOption is
// "PIN", "value"; each list ends with a null entry. Built once, read by every thread.
struct SecretNameLists
{
    std::vector<const char*> plain;
    std::vector<const char*> pinOption;
    SecretNameLists()
    {
        for (const char* const* n = kPortalSecretElementNames; *n; ++n) plain.push_back(*n);
        for (const char* n : kPortalTemplateSecretNames) plain.push_back(n);
        pinOption = plain;
        pinOption.push_back("value");
        plain.push_back(nullptr);
        pinOption.push_back(nullptr);
    }
};

const SecretNameLists& Lists()
{
    static const SecretNameLists lists;
    return lists;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

// The header name of a line "Name: value", or empty when the line is not a header line.
std::string_view HeaderName(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    for (size_t i = 0; i < colon; ++i)
    {
        const char c = line[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return {};
    }
    return line.substr(0, colon);
}

bool IsCredentialHeader(std::string_view line)
{
    const std::string_view name = HeaderName(line);
    return EqualNoCase(name, "Authorization") || EqualNoCase(name, "Proxy-Authorization");
}

// Position of the next start tag whose local name is RoomAccessOption, or npos.
size_t NextAccessOption(std::string_view text, size_t from)
{
    for (size_t lt = text.find('<', from); lt != std::string_view::npos;
         lt = text.find('<', lt + 1))
    {
        size_t p = lt + 1;
        while (p < text.size() && !std::strchr(" \t\r\n/>", text[p])) ++p;
        std::string_view name = text.substr(lt + 1, p - lt - 1);
        const size_t colon = name.find(':');
        if (colon != std::string_view::npos)
            name = name.substr(colon + 1);
        if (name == "RoomAccessOption" && text[lt + 1] != '/')
            return lt;
    }
    return std::string_view::npos;
}

// End of the RoomAccessOption element starting at begin (after its end tag), or the text's end.
size_t AccessOptionEnd(std::string_view text, size_t begin)
{
    for (size_t lt = text.find("</", begin); lt != std::string_view::npos;
         lt = text.find("</", lt + 2))
    {
        const size_t gt = text.find('>', lt);
        if (gt == std::string_view::npos)
            break;
        std::string_view name = text.substr(lt + 2, gt - lt - 2);
        const size_t colon = name.find(':');
        if (colon != std::string_view::npos)
            name = name.substr(colon + 1);
        if (name == "RoomAccessOption")
            return gt + 1;
    }
    return text.size();
}

// The text as a reader sees it: CDATA marks and comments dropped, character references and the
// predefined entities decoded (characters beyond ASCII kept as '?': only ASCII words are compared).
std::string DecodedText(std::string_view raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size();)
    {
        if (raw.substr(i, 9) == "<![CDATA[")
        {
            const size_t end = raw.find("]]>", i + 9);
            const size_t stop = end == std::string_view::npos ? raw.size() : end;
            out.append(raw.substr(i + 9, stop - i - 9));
            i = end == std::string_view::npos ? raw.size() : end + 3;
            continue;
        }
        if (raw.substr(i, 4) == "<!--")
        {
            const size_t end = raw.find("-->", i + 4);
            i = end == std::string_view::npos ? raw.size() : end + 3;
            continue;
        }
        const size_t semicolon = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
        if (semicolon == std::string_view::npos || semicolon - i > 12)
        {
            out += raw[i++];
            continue;
        }
        const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
        static const std::pair<std::string_view, char> kEntities[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        char decoded = '\0';
        for (const auto& [entity, c] : kEntities)
            if (name == entity)
                decoded = c;
        if (!decoded && name.size() > 1 && name[0] == '#')
        {
            const bool hex = name[1] == 'x';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (!digits.empty() && end && *end == '\0')
                decoded = code > 0 && code < 0x80 ? static_cast<char>(code) : '?';
        }
        if (!decoded)
        {
            out += raw[i++];
            continue;
        }
        out += decoded;
        i = semicolon + 1;
    }
    return out;
}

bool IsPin(std::string_view raw)
{
    std::string text = DecodedText(raw);
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    return first != std::string::npos && text.substr(first, last - first + 1) == "PIN";
}

// Whether the element's accessOption (a child element or an attribute) holds "PIN", however the
// text is written (character references, CDATA).
bool IsPinOption(std::string_view element)
{
    for (size_t at = element.find("accessOption"); at != std::string_view::npos;
         at = element.find("accessOption", at + 1))
    {
        if (at == 0)
            continue;
        const char before = element[at - 1];
        size_t p = at + std::strlen("accessOption");
        while (p < element.size() && std::strchr(" \t\r\n", element[p])) ++p;
        if (p < element.size() && element[p] == '=' && std::strchr(" \t\r\n:", before))
        {
            ++p;
            while (p < element.size() && std::strchr(" \t\r\n", element[p])) ++p;
            if (p >= element.size() || (element[p] != '"' && element[p] != '\''))
                continue;
            const size_t close = element.find(element[p], p + 1);
            if (close == std::string_view::npos)
                continue;
            if (IsPin(element.substr(p + 1, close - p - 1)))
                return true;
            continue;
        }
        if (before != '<' && before != ':')
            continue;
        const size_t gt = element.find('>', at);
        if (gt == std::string_view::npos || element[gt - 1] == '/')
            continue;
        // The content up to the end tag, with CDATA and comments inside it.
        size_t end = gt + 1;
        for (;;)
        {
            const size_t lt = element.find('<', end);
            if (lt == std::string_view::npos)
            {
                end = element.size();
                break;
            }
            std::string_view close;
            if (element.substr(lt, 9) == "<![CDATA[")
                close = "]]>";
            else if (element.substr(lt, 4) == "<!--")
                close = "-->";
            else
            {
                end = lt;
                break;
            }
            const size_t stop = element.find(close, lt + 4);
            end = stop == std::string_view::npos ? element.size() : stop + close.size();
            if (stop == std::string_view::npos)
                break;
        }
        return IsPin(element.substr(gt + 1, end - gt - 1));
    }
    return false;
}

// XML text without header lines: each RoomAccessOption element is redacted on its own, so that its
// value counts as secret exactly when the option is the PIN.
bool RedactDocument(std::string_view text, RuxString* output)
{
    size_t pos = 0;
    while (pos < text.size())
    {
        const size_t option = NextAccessOption(text, pos);
        const size_t end = option == std::string_view::npos ? text.size() : option;
        if (end > pos &&
            !RuxProtocolStackRedact(text.data() + pos, end - pos, Lists().plain.data(), output))
            return false;
        if (option == std::string_view::npos)
            return true;
        const size_t optionEnd = AccessOptionEnd(text, option);
        const std::string_view element = text.substr(option, optionEnd - option);
        if (!RuxProtocolStackRedact(
                element.data(), element.size(),
                IsPinOption(element) ? Lists().pinOption.data() : Lists().plain.data(), output))
            return false;
        pos = optionEnd;
    }
    return true;
}
}  // namespace

bool HttpStackRedactSecrets(const char* text, RuxString* output)
{
    if (!text)
        return true;
    const std::string_view all(text);
    // Runs of ordinary lines go to the document redaction together (an element may span lines);
    // a credential header line ends a run and keeps only its name.
    size_t runStart = 0;
    size_t pos = 0;
    while (pos < all.size())
    {
        const size_t newline = all.find('\n', pos);
        const size_t lineEnd = newline == std::string_view::npos ? all.size() : newline + 1;
        const std::string_view line = all.substr(pos, lineEnd - pos);
        if (IsCredentialHeader(line))
        {
            if (!RedactDocument(all.substr(runStart, pos - runStart), output))
                return false;
            const std::string_view name = HeaderName(line);
            const bool crlf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
            const char* tail = crlf ? "\r\n" : (line.back() == '\n' ? "\n" : "");
            if (!RuxStringAppendCStrLen(output, name.data(), name.size()) ||
                !RuxStringAppendCStr(output, ": ***") || !RuxStringAppendCStr(output, tail))
                return false;
            runStart = lineEnd;
        }
        pos = lineEnd;
    }
    return RedactDocument(all.substr(runStart), output);
}
