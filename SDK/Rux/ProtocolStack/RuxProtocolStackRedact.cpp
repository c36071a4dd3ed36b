/*
 * Walks a packet's text once from front to back and appends it to a string, with three stars in
 * place of secret values. Text between tags is copied as it stands; a '<' met there goes to a tag
 * step that reads the element name, then the attributes, and passes over secret content. The steps
 * share one cursor, the first byte neither copied nor masked yet, so each must leave it where the
 * next begins. A false result means an append failed and ends the walk at once. The logging entry
 * redacts into a temporary string.
 */
#include "RuxProtocolStackRedact.h"

#include <cstring>
#include <string_view>

#include "RuxAllocator.h"

namespace
{
// "auth" is the compact name of authinfo, which the packet lines of every signaling layer carry.
constexpr const char* kSecretNames[] = {
    "password",   "passwd",  "pwd",        "pin",         "authinfo", "authInfo",
    "auth",       "token",   "sessionKey", "key",         "salt",     "masterKey",
    "masterSalt", "srtpKey", "srtpSalt",   "icePassword", "icePwd",   nullptr,
};

std::string_view LocalName(std::string_view name)
{
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsSecret(std::string_view name, const char* const* extra)
{
    // The name is compared whole and with its case, so s:key matches key while keyframe does not.
    name = LocalName(name);
    for (const char* const* n = kSecretNames; *n; ++n)
        if (name == *n)
            return true;
    for (const char* const* n = extra; n && *n; ++n)
        if (name == *n)
            return true;
    return false;
}

bool IsNameChar(char c)
{
    // strchr also finds the terminating zero of its list, so a NUL byte must be ruled out first.
    // The colon counts as a name character, which keeps a prefix with its name until LocalName
    // cuts it.
    return c != '\0' && !std::strchr(" \t\r\n/>=\"'<", c);
}

class Redactor
{
public:
    Redactor(std::string_view text, const char* const* extra, RuxString* out)
        : text_(text), extra_(extra), out_(out)
    {
    }

    bool Run()
    {
        while (pos_ < text_.size())
        {
            const size_t lt = text_.find('<', pos_);
            if (lt == std::string_view::npos)
                return Copy(text_.size());
            if (!Copy(lt) || !Tag())
                return false;
        }
        return true;
    }

private:
    bool Copy(size_t end)
    {
        const bool ok = RuxStringAppendCStrLen(out_, text_.data() + pos_, end - pos_) != nullptr;
        pos_ = end;
        return ok;
    }
    bool Mask() { return RuxStringAppendCStr(out_, "***") != nullptr; }

    // At '<': copies one tag with its attributes masked where secret; after the start tag of a
    // secret element its content up to the next tag is masked.
    bool Tag()
    {
        size_t p = pos_ + 1;
        const bool end =
            p < text_.size() && (text_[p] == '/' || text_[p] == '!' || text_[p] == '?');
        const size_t nameStart = p;
        while (p < text_.size() && IsNameChar(text_[p])) ++p;
        const bool secretElement = !end && IsSecret(text_.substr(nameStart, p - nameStart), extra_);
        if (!Copy(p))
            return false;
        while (pos_ < text_.size() && text_[pos_] != '>')
        {
            p = pos_;
            while (p < text_.size() && !IsNameChar(text_[p]) && text_[p] != '>' &&
                   text_[p] != '"' && text_[p] != '\'')
                ++p;
            const size_t attrStart = p;
            while (p < text_.size() && IsNameChar(text_[p])) ++p;
            const bool secretAttr = IsSecret(text_.substr(attrStart, p - attrStart), extra_);
            while (p < text_.size() && text_[p] != '"' && text_[p] != '\'' && text_[p] != '>' &&
                   !IsNameChar(text_[p]))
                ++p;
            if (p < text_.size() && (text_[p] == '"' || text_[p] == '\''))
            {
                // The value runs to the same kind of quote that opened it, so x"y between single
                // quotes is one value. Without a closing quote it runs to the end of the text.
                const size_t close = text_.find(text_[p], p + 1);
                const size_t valueEnd = close == std::string_view::npos ? text_.size() : close;
                if (!Copy(p + 1))
                    return false;
                if (secretAttr)
                {
                    if (!Mask())
                        return false;
                    // Moving the cursor without copying is what drops the value; the closing quote
                    // is then copied below.
                    pos_ = valueEnd;
                }
                else if (!Copy(valueEnd))
                    return false;
                if (pos_ < text_.size() && !Copy(pos_ + 1))
                    return false;
            }
            else if (!Copy(p == pos_ ? p + 1 : p))
                return false;
        }
        if (pos_ < text_.size() && !Copy(pos_ + 1))
            return false;
        // In a self-closed tag the byte before '>' is a slash. Such an element has no content, and
        // masking on from here would swallow the text that follows it.
        const bool selfClosed = pos_ >= 2 && text_[pos_ - 2] == '/';
        if (!secretElement || selfClosed)
            return true;
        const size_t contentEnd = SecretContentEnd(pos_);
        // Empty content gets no stars, so an empty password element comes out as it went in.
        if (contentEnd > pos_ && !Mask())
            return false;
        pos_ = contentEnd;
        return true;
    }

    // The end of a secret element's content: the next tag, with CDATA sections and comments
    // counted as content (the secret may stand inside them, or be split by them).
    size_t SecretContentEnd(size_t from) const
    {
        static constexpr std::string_view kCdata = "<![CDATA[";
        static constexpr std::string_view kComment = "<!--";
        size_t p = from;
        for (;;)
        {
            const size_t lt = text_.find('<', p);
            if (lt == std::string_view::npos)
                return text_.size();
            const std::string_view rest = text_.substr(lt);
            std::string_view close;
            if (rest.substr(0, kCdata.size()) == kCdata)
                close = "]]>";
            else if (rest.substr(0, kComment.size()) == kComment)
                close = "-->";
            else
                return lt;
            // Starting 4 bytes in steps over the whole comment opener, so its dashes cannot serve
            // as part of the closer. The rest of the longer CDATA opener holds no closer either.
            const size_t end = text_.find(close, lt + 4);
            if (end == std::string_view::npos)
                return text_.size();
            p = end + close.size();
        }
    }

    std::string_view text_;
    const char* const* extra_;
    RuxString* out_;
    size_t pos_ = 0;
};
}  // namespace

bool RuxProtocolStackRedact(const char* text, size_t length, const char* const* extraNames,
                            RuxString* output)
{
    return Redactor(std::string_view(text, length), extraNames, output).Run();
}

void RuxProtocolStackLogRedacted(uint32_t level, RuxLogCategory category, const char* text,
                                 size_t length, const char* const* extraNames)
{
    if (!RuxLogIsEnabled(level, category))
        return;
    RuxString redacted;
    RuxStringConstructDefault(&redacted, RuxAllocatorGetDefault());
    // A failed redaction logs nothing, not even the part done so far. The packet goes in as a %s
    // argument, so percent signs in it are not read as formats.
    if (RuxProtocolStackRedact(text, length, extraNames, &redacted))
        RUX_LOG(level, category, "%s", RuxStringCStr(&redacted));
    RuxStringDestruct(&redacted);
}
