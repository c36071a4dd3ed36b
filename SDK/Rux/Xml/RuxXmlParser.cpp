#include "RuxXmlParser.h"

#include <array>
#include <cstring>

namespace
{
// The 29 states of the tokenizer, then the failed state (also the state after a document ended).
enum State : uint32_t
{
    kContent,
    kContentAmp,
    kContentEntity,
    kContentCharRef,
    kLessThan,
    kPiBody,
    kPiQuestion,
    kBang,
    kCdataKeyword,
    kCdataBody,
    kCdataBracket,
    kCdataBrackets,
    kCommentOpen,
    kCommentBody,
    kCommentDash,
    kCommentDashes,
    kEndTagOpen,
    kEndTagName,
    kEndTagSpace,
    kStartTagName,
    kEmptyTagSlash,
    kInStartTag,
    kAttrName,
    kAttrNameSpace,
    kAttrEquals,
    kAttrValue,
    kValueAmp,
    kValueEntity,
    kValueCharRef,
    kFailed,
};

enum CharClass : uint8_t
{
    kClassAmp,
    kClassSlash,
    kClassSemicolon,
    kClassBang,
    kClassHyphen,
    kClassEquals,
    kClassQuestion,
    kClassHash,
    kClassColon,
    kClassDot,
    kClassApos,
    kClassQuot,
    kClassLess,
    kClassGreater,
    kClassOpenBracket,
    kClassCloseBracket,
    kClassSpace,
    kClassDigit,
    kClassLetter,
    kClassOther,
};

// Flags for the run scanners: which bytes end a run in each text state, which bytes move the
// position other than by one column, and which bytes belong to names.
enum : uint8_t
{
    kFlagNewline = 1,
    kFlagTab = 2,
    kStopContent = 4,   // < &
    kStopValue = 8,     // & " '
    kStopComment = 16,  // -
    kStopCdata = 32,    // ]
    kStopPi = 64,       // ?
    kFlagName = 128,    // letters, digits, - . :
};

constexpr bool IsLetter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
    {
        uint8_t k = kClassOther;
        if (IsLetter(c))
            k = kClassLetter;
        else if (IsDigit(c))
            k = kClassDigit;
        else if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            k = kClassSpace;
        switch (c)
        {
            case '&':
                k = kClassAmp;
                break;
            case '/':
                k = kClassSlash;
                break;
            case ';':
                k = kClassSemicolon;
                break;
            case '!':
                k = kClassBang;
                break;
            case '-':
                k = kClassHyphen;
                break;
            case '=':
                k = kClassEquals;
                break;
            case '?':
                k = kClassQuestion;
                break;
            case '#':
                k = kClassHash;
                break;
            case ':':
                k = kClassColon;
                break;
            case '.':
                k = kClassDot;
                break;
            case '\'':
                k = kClassApos;
                break;
            case '"':
                k = kClassQuot;
                break;
            case '<':
                k = kClassLess;
                break;
            case '>':
                k = kClassGreater;
                break;
            case '[':
                k = kClassOpenBracket;
                break;
            case ']':
                k = kClassCloseBracket;
                break;
            default:
                break;
        }
        t[c] = k;
    }
    return t;
}

constexpr std::array<uint8_t, 256> MakeFlags()
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
    {
        uint8_t f = 0;
        if (c == '\n')
            f |= kFlagNewline;
        if (c == '\t')
            f |= kFlagTab;
        if (c == '<' || c == '&')
            f |= kStopContent;
        if (c == '&' || c == '"' || c == '\'')
            f |= kStopValue;
        if (c == '-')
            f |= kStopComment;
        if (c == ']')
            f |= kStopCdata;
        if (c == '?')
            f |= kStopPi;
        if (IsLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == ':')
            f |= kFlagName;
        t[c] = f;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClasses();
constexpr std::array<uint8_t, 256> kFlags = MakeFlags();

bool IsNameStart(uint8_t k)
{
    return k == kClassLetter;
}
bool IsNameChar(uint8_t k)
{
    return k == kClassLetter || k == kClassDigit || k == kClassHyphen || k == kClassDot ||
           k == kClassColon;
}
bool IsReferenceChar(uint8_t k)
{
    return k == kClassLetter || k == kClassDigit;
}

const char kSyntaxError[] = "Syntax error";
const char kContentLimit[] = "Maximum content length exceeded";
const char kCommentLimit[] = "Maximum comment length exceeded";
const char kPiLimit[] = "Maximum processing instruction length exceeded";
const char kValueLimit[] = "Maximum attribute value length exceeded";
const char kValueEntityLimit[] = "Maximum attribute length exceeded";
const char kNameLimit[] = "Maximum name length exceeded";
const char kReferenceLimit[] = "Maximum reference name length exceeded";
const char kOutOfMemory[] = "Out of memory";

// The tokenizer's own errors: "XML: " and the message, with an optional name behind it.
bool Fail(RuxXmlParser* p, const char* message, const RuxString* name = nullptr)
{
    RuxStringAssignCStr(&p->error, "XML: ");
    RuxStringAppendCStr(&p->error, message);
    if (name)
        RuxStringAppend(&p->error, name);
    return false;
}

// Runs a handler; a failing handler that left no text of its own gets the generic one. The flag
// (rather than an empty text) tells whether the text is the handler's, since the text of an earlier
// document's failure survives resets.
template <typename Handler, typename... Args>
bool Invoke(RuxXmlParser* p, Handler handler, Args... args)
{
    if (!handler)
        return true;
    p->errorSetByHandler = false;
    if (handler(p, args...))
        return true;
    if (!p->errorSetByHandler || RuxStringEmpty(&p->error))
        Fail(p, "Semantic error");
    return false;
}

bool Append(RuxXmlParser* p, RuxString* into, const char* bytes, size_t n, size_t limit,
            const char* message)
{
    if (RuxStringLength(into) + n > limit)
        return Fail(p, message);
    if (n && !RuxStringAppendCStrLen(into, bytes, n))
        return Fail(p, kOutOfMemory);
    return true;
}

bool AppendByte(RuxXmlParser* p, RuxString* into, uint8_t c, size_t limit, const char* message)
{
    const char byte = static_cast<char>(c);
    return Append(p, into, &byte, 1, limit, message);
}

bool AppendTwo(RuxXmlParser* p, RuxString* into, char first, uint8_t c, size_t limit,
               const char* message)
{
    return AppendByte(p, into, static_cast<uint8_t>(first), limit, message) &&
           AppendByte(p, into, c, limit, message);
}

void Advance(RuxXmlParser* p, uint8_t c)
{
    if (c == '\n')
    {
        ++p->line;
        p->column = 1;
    }
    else if (c == '\t')
        p->column += p->tabWidth;
    else
        ++p->column;
}

// ---- Effects named by the state table ----

bool DeliverText(RuxXmlParser* p)
{
    const bool ok = Invoke(p, p->charHandler, static_cast<const RuxString*>(&p->text));
    RuxStringClear(&p->text);
    return ok;
}

const RuxString* Top(const RuxXmlParser* p)
{
    return &p->elements[p->depth - 1];
}

bool PushName(RuxXmlParser* p)
{
    if (p->depth == RUX_XML_MAX_DEPTH)
        return Fail(p, "Maximum stack depth exceeded");
    if (!RuxStringAssign(&p->elements[p->depth], &p->name))
        return Fail(p, kOutOfMemory);
    ++p->depth;
    RuxStringClear(&p->name);
    return true;
}

bool OpenElement(RuxXmlParser* p)
{
    return PushName(p) && Invoke(p, p->startElemHandler, Top(p));
}

bool EndStartTag(RuxXmlParser* p)
{
    return Invoke(p, p->endOfStartElemHandler, Top(p));
}

bool CloseElement(RuxXmlParser* p)
{
    const bool ok = Invoke(p, p->endElemHandler, Top(p));
    --p->depth;
    return ok;
}

// An empty-element tag right after its name: open, end the start tag and close, stopping at the
// first failing handler; the element does not stay open either way.
bool OpenEmptyElement(RuxXmlParser* p)
{
    if (!PushName(p))
        return false;
    const bool ok = Invoke(p, p->startElemHandler, Top(p)) && EndStartTag(p) &&
                    Invoke(p, p->endElemHandler, Top(p));
    --p->depth;
    return ok;
}

bool CompleteEndTag(RuxXmlParser* p)
{
    bool ok = false;
    if (p->depth == 0)
        Fail(p, "No End-Tag expected, but found End-Tag ", &p->name);
    else if (!RuxStringEqual(Top(p), &p->name))
    {
        Fail(p, "Expecting End-Tag ", Top(p));
        RuxStringAppendCStr(&p->error, ", but found End-Tag ");
        RuxStringAppend(&p->error, &p->name);
    }
    else
        ok = CloseElement(p);
    RuxStringClear(&p->name);
    return ok;
}

bool DeliverAttribute(RuxXmlParser* p)
{
    const bool ok = Invoke(p, p->attrHandler, static_cast<const RuxString*>(&p->name),
                           static_cast<const RuxString*>(&p->text));
    RuxStringClear(&p->name);
    RuxStringClear(&p->text);
    return ok;
}

bool CompleteComment(RuxXmlParser* p)
{
    const bool ok = Invoke(p, p->commentHandler, static_cast<const RuxString*>(&p->text));
    RuxStringClear(&p->text);
    return ok;
}

bool CompletePi(RuxXmlParser* p)
{
    const size_t separator = RuxStringFindFirstOf(&p->text, 0, " \t\n", 3);
    if (separator == RUX_STRING_NPOS)
        return Fail(p, "Invalid Processing Instruction");
    if (!RuxStringAssignCStrLen(&p->name, RuxStringData(&p->text), separator) ||
        !RuxStringErase(&p->text, 0, separator + 1))
        return Fail(p, kOutOfMemory);
    bool ok = true;
    if (!RuxStringEqualCStr(&p->name, "xml") &&
        !Invoke(p, p->piHandler, static_cast<const RuxString*>(&p->name),
                static_cast<const RuxString*>(&p->text)))
        ok = Fail(p, "Invalid Processing Instruction");
    RuxStringClear(&p->name);
    RuxStringClear(&p->text);
    return ok;
}

bool ResolveEntity(RuxXmlParser* p, size_t limit, const char* message)
{
    static const struct
    {
        const char* name;
        char replacement;
    } kPredefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& entity : kPredefined)
    {
        if (RuxStringEqualCStr(&p->referenceName, entity.name))
        {
            RuxStringClear(&p->referenceName);
            return Append(p, &p->text, &entity.replacement, 1, limit, message);
        }
    }
    bool replaced = false;
    if (p->entityHandler)
    {
        RuxString replacement;
        RuxStringConstructDefault(&replacement, p->allocator);
        replaced = p->entityHandler(p, &p->referenceName, &replacement);
        RuxStringDestruct(&replacement);
    }
    if (replaced)
        return Fail(p, "Entity reference replacement not supported");
    return Fail(p, "Unknown entity reference ", &p->referenceName);
}

// Decimal, or hexadecimal after a lower-case x; every character must be a digit of the base. The
// value saturates above the largest code point so that any number of digits is judged correctly.
bool ParseCharacterReference(const RuxString* reference, uint32_t* value)
{
    const char* digits = RuxStringData(reference);
    const char* end = digits + RuxStringLength(reference);
    const bool hex = digits < end && *digits == 'x';
    digits += hex ? 1 : 0;
    uint32_t v = 0;
    for (; digits < end; ++digits)
    {
        const char c = *digits;
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        v = v * (hex ? 16 : 10) + d;
        if (v > 0x10FFFF)
            return false;
    }
    *value = v;
    return true;
}

bool ResolveCharacterReference(RuxXmlParser* p, size_t limit, const char* message)
{
    // The terminating semicolon counts against the reference limit.
    if (RuxStringLength(&p->referenceName) + 1 > RUX_XML_MAX_REFERENCE_LENGTH)
        return Fail(p, kReferenceLimit);
    uint32_t value = 0;
    if (!ParseCharacterReference(&p->referenceName, &value))
        return Fail(p, "Invalid Character Reference");
    RuxStringClear(&p->referenceName);
    if (value == 0)
        return true;
    char bytes[4];
    const size_t n = RuxXmlEncodeUtf8(value, bytes);
    for (size_t i = 0; i < n; ++i)
    {
        if (!Append(p, &p->text, &bytes[i], 1, limit, message))
            return false;
    }
    return true;
}

// ---- One byte in one state: the state table ----

uint32_t Step(RuxXmlParser* p, uint8_t c)
{
    const uint8_t k = kClasses[c];
    auto to = [](bool ok, uint32_t next) { return ok ? next : kFailed; };
    auto syntax = [p]() { return Fail(p, kSyntaxError), kFailed; };
    auto appendReference = [p, c](uint32_t next)
    {
        return AppendByte(p, &p->referenceName, c, RUX_XML_MAX_REFERENCE_LENGTH, kReferenceLimit)
                   ? next
                   : kFailed;
    };
    auto appendName = [p, c](uint32_t next)
    { return AppendByte(p, &p->name, c, RUX_XML_MAX_NAME_LENGTH, kNameLimit) ? next : kFailed; };
    const uint32_t state = p->state;
    switch (state)
    {
        case kContent:
            if (k == kClassAmp)
                return to(DeliverText(p), kContentAmp);
            if (k == kClassLess)
                return to(DeliverText(p), kLessThan);
            return to(AppendByte(p, &p->text, c, RUX_XML_MAX_TEXT_LENGTH, kContentLimit), kContent);
        case kContentAmp:
        case kValueAmp:
            if (k == kClassHash)
                return state == kContentAmp ? kContentCharRef : kValueCharRef;
            if (IsNameStart(k))
                return appendReference(state == kContentAmp ? kContentEntity : kValueEntity);
            return syntax();
        case kContentEntity:
        case kContentCharRef:
        case kValueEntity:
        case kValueCharRef:
        {
            if (IsReferenceChar(k))
                return appendReference(state);
            if (k != kClassSemicolon)
                return syntax();
            const bool inContent = state == kContentEntity || state == kContentCharRef;
            const uint32_t next = inContent ? kContent : kAttrValue;
            if (state == kContentEntity || state == kValueEntity)
                return to(ResolveEntity(p, RUX_XML_MAX_TEXT_LENGTH,
                                        inContent ? kContentLimit : kValueEntityLimit),
                          next);
            return to(ResolveCharacterReference(p, RUX_XML_MAX_TEXT_LENGTH,
                                                inContent ? kContentLimit : kValueLimit),
                      next);
        }
        case kLessThan:
            if (k == kClassSpace)
                return kLessThan;
            if (k == kClassSlash)
                return kEndTagOpen;
            if (k == kClassBang)
                return kBang;
            if (k == kClassQuestion)
                return kPiBody;
            if (IsNameStart(k))
            {
                if (!RuxStringAssignChar(&p->name, static_cast<char>(c)))
                    return Fail(p, kOutOfMemory), kFailed;
                return kStartTagName;
            }
            return syntax();
        case kPiBody:
            if (k == kClassQuestion)
                return kPiQuestion;
            return to(AppendByte(p, &p->text, c, RUX_XML_MAX_TEXT_LENGTH, kPiLimit), kPiBody);
        case kPiQuestion:
            if (k == kClassGreater)
                return to(CompletePi(p), kContent);
            if (k == kClassQuestion)
                return to(AppendByte(p, &p->text, '?', RUX_XML_MAX_TEXT_LENGTH, kPiLimit),
                          kPiQuestion);
            return to(AppendTwo(p, &p->text, '?', c, RUX_XML_MAX_TEXT_LENGTH, kPiLimit), kPiBody);
        case kBang:
            if (k == kClassSpace)
                return kBang;
            if (k == kClassHyphen)
                return kCommentOpen;
            if (k == kClassOpenBracket)
                return kCdataKeyword;
            return syntax();
        case kCdataKeyword:
            if (IsNameStart(k))
                return appendName(kCdataKeyword);
            if (k != kClassOpenBracket)
                return syntax();
            if (!RuxStringEqualCStr(&p->name, "CDATA"))
                return Fail(p, "Syntax Error"), kFailed;
            RuxStringClear(&p->name);
            return kCdataBody;
        case kCdataBody:
            if (k == kClassCloseBracket)
                return kCdataBracket;
            return to(AppendByte(p, &p->text, c, RUX_XML_MAX_TEXT_LENGTH, kContentLimit),
                      kCdataBody);
        case kCdataBracket:
            if (k == kClassCloseBracket)
                return kCdataBrackets;
            return to(AppendTwo(p, &p->text, ']', c, RUX_XML_MAX_TEXT_LENGTH, kContentLimit),
                      kCdataBody);
        case kCdataBrackets:
            if (k == kClassGreater)
                return to(DeliverText(p), kContent);
            if (k == kClassCloseBracket)
                return to(AppendByte(p, &p->text, ']', RUX_XML_MAX_TEXT_LENGTH, kContentLimit),
                          kCdataBrackets);
            return to(AppendByte(p, &p->text, ']', RUX_XML_MAX_TEXT_LENGTH, kContentLimit) &&
                          AppendTwo(p, &p->text, ']', c, RUX_XML_MAX_TEXT_LENGTH, kContentLimit),
                      kCdataBody);
        case kCommentOpen:
            return k == kClassHyphen ? static_cast<uint32_t>(kCommentBody) : syntax();
        case kCommentBody:
            if (k == kClassHyphen)
                return kCommentDash;
            return to(AppendByte(p, &p->text, c, RUX_XML_MAX_TEXT_LENGTH, kCommentLimit),
                      kCommentBody);
        case kCommentDash:
            if (k == kClassHyphen)
                return kCommentDashes;
            return to(AppendTwo(p, &p->text, '-', c, RUX_XML_MAX_TEXT_LENGTH, kCommentLimit),
                      kCommentBody);
        case kCommentDashes:
            if (k == kClassGreater)
                return to(CompleteComment(p), kContent);
            if (k == kClassHyphen)
                return to(AppendByte(p, &p->text, '-', RUX_XML_MAX_TEXT_LENGTH, kCommentLimit),
                          kCommentDashes);
            return to(AppendByte(p, &p->text, '-', RUX_XML_MAX_TEXT_LENGTH, kCommentLimit) &&
                          AppendTwo(p, &p->text, '-', c, RUX_XML_MAX_TEXT_LENGTH, kCommentLimit),
                      kCommentBody);
        case kEndTagOpen:
            if (k == kClassSpace)
                return kEndTagOpen;
            if (IsNameStart(k))
                return appendName(kEndTagName);
            return syntax();
        case kEndTagName:
            if (IsNameChar(k))
                return appendName(kEndTagName);
            if (k == kClassSpace)
                return kEndTagSpace;
            if (k == kClassGreater)
                return to(CompleteEndTag(p), kContent);
            return syntax();
        case kEndTagSpace:
            if (k == kClassSpace)
                return kEndTagSpace;
            if (k == kClassGreater)
                return to(CompleteEndTag(p), kContent);
            return syntax();
        case kStartTagName:
            if (IsNameChar(k))
                return appendName(kStartTagName);
            if (k == kClassSpace)
                return to(OpenElement(p), kInStartTag);
            if (k == kClassGreater)
                return to(OpenElement(p) && EndStartTag(p), kContent);
            if (k == kClassSlash)
                return to(OpenEmptyElement(p), kEmptyTagSlash);
            return syntax();
        case kEmptyTagSlash:
            if (k == kClassSpace)
                return kEmptyTagSlash;
            if (k == kClassGreater)
                return kContent;
            return syntax();
        case kInStartTag:
            if (k == kClassSpace)
                return kInStartTag;
            if (IsNameStart(k))
                return appendName(kAttrName);
            if (k == kClassGreater)
                return to(EndStartTag(p), kContent);
            if (k == kClassSlash)
                return to(EndStartTag(p) && CloseElement(p), kEmptyTagSlash);
            return syntax();
        case kAttrName:
            if (IsNameChar(k))
                return appendName(kAttrName);
            if (k == kClassSpace)
                return kAttrNameSpace;
            if (k == kClassEquals)
                return kAttrEquals;
            return syntax();
        case kAttrNameSpace:
            if (k == kClassSpace)
                return kAttrNameSpace;
            if (k == kClassEquals)
                return kAttrEquals;
            return syntax();
        case kAttrEquals:
            if (k == kClassSpace)
                return kAttrEquals;
            if (k == kClassQuot || k == kClassApos)
            {
                p->quote = static_cast<char>(c);
                return kAttrValue;
            }
            return syntax();
        case kAttrValue:
            if (k == kClassAmp)
                return kValueAmp;
            if (c == static_cast<uint8_t>(p->quote))
                return to(DeliverAttribute(p), kInStartTag);
            return to(AppendByte(p, &p->text, c, RUX_XML_MAX_TEXT_LENGTH, kValueLimit), kAttrValue);
        default:
            return syntax();
    }
}

// ---- Run scanners: the hot states consume whole runs of ordinary bytes at once ----

// Appends the bytes up to the next byte of stopMask to the text, keeping line and column. When the
// run would pass the limit it stops just past the first byte over it and fails, as byte-by-byte
// reading would.
bool ScanText(RuxXmlParser* p, const uint8_t*& cur, const uint8_t* end, uint8_t stopMask,
              const char* message)
{
    const uint8_t* start = cur;
    const size_t room = RUX_XML_MAX_TEXT_LENGTH - RuxStringLength(&p->text);
    const uint8_t* stop = static_cast<size_t>(end - cur) > room ? cur + room + 1 : end;
    const uint8_t attention = stopMask | kFlagNewline | kFlagTab;
    uint32_t line = p->line;
    uint32_t column = p->column;
    for (;;)
    {
        const uint8_t* run = cur;
        while (cur < stop && !(kFlags[*cur] & attention)) ++cur;
        column += static_cast<uint32_t>(cur - run);
        if (cur == stop || (kFlags[*cur] & stopMask))
            break;
        if (*cur == '\n')
        {
            ++line;
            column = 1;
        }
        else
            column += p->tabWidth;
        ++cur;
    }
    p->line = line;
    p->column = column;
    const size_t n = static_cast<size_t>(cur - start);
    if (n > room)
        return Fail(p, message);
    if (n && !RuxStringAppendCStrLen(&p->text, reinterpret_cast<const char*>(start), n))
        return Fail(p, kOutOfMemory);
    return true;
}

bool ScanName(RuxXmlParser* p, const uint8_t*& cur, const uint8_t* end)
{
    const uint8_t* start = cur;
    const size_t room = RUX_XML_MAX_NAME_LENGTH - RuxStringLength(&p->name);
    const uint8_t* stop = static_cast<size_t>(end - cur) > room ? cur + room + 1 : end;
    while (cur < stop && (kFlags[*cur] & kFlagName)) ++cur;
    const size_t n = static_cast<size_t>(cur - start);
    p->column += static_cast<uint32_t>(n);
    if (n > room)
        return Fail(p, kNameLimit);
    if (n && !RuxStringAppendCStrLen(&p->name, reinterpret_cast<const char*>(start), n))
        return Fail(p, kOutOfMemory);
    return true;
}

bool ScanRun(RuxXmlParser* p, const uint8_t*& cur, const uint8_t* end)
{
    switch (p->state)
    {
        case kContent:
            return ScanText(p, cur, end, kStopContent, kContentLimit);
        case kAttrValue:
            return ScanText(p, cur, end, kStopValue, kValueLimit);
        case kCommentBody:
            return ScanText(p, cur, end, kStopComment, kCommentLimit);
        case kCdataBody:
            return ScanText(p, cur, end, kStopCdata, kContentLimit);
        case kPiBody:
            return ScanText(p, cur, end, kStopPi, kPiLimit);
        case kStartTagName:
        case kAttrName:
        case kEndTagName:
            return ScanName(p, cur, end);
        default:
            return true;
    }
}

// Consumes [cur, end); false on an error, with cur just past the offending byte.
bool Feed(RuxXmlParser* p, const uint8_t*& cur, const uint8_t* end)
{
    while (cur < end)
    {
        if (!ScanRun(p, cur, end))
        {
            p->state = kFailed;
            return false;
        }
        if (cur == end)
            break;
        const uint8_t c = *cur++;
        Advance(p, c);
        const uint32_t next = Step(p, c);
        p->state = next;
        if (next == kFailed)
            return false;
    }
    return true;
}

bool EndDocument(RuxXmlParser* p)
{
    p->state = kFailed;
    if (p->depth > 0)
        return Fail(p, "Missing end-tag(s)");
    return true;
}
}  // namespace

// ---- Character sources ----

RuxXmlCharSource* RuxXmlCharSourceConstruct(RuxXmlCharSource* source, RuxXmlGetCharFunction getChar,
                                            void* data)
{
    source->getChar = getChar;
    source->data = data;
    return source;
}

int RuxXmlCharSourceGetChar(RuxXmlCharSource* source, char* byte)
{
    return source->getChar(source, byte);
}

RuxXmlChunkSource* RuxXmlChunkSourceConstruct(RuxXmlChunkSource* chunk, const char* data,
                                              size_t length, bool last)
{
    RuxXmlCharSourceConstruct(&chunk->base, RuxXmlChunkSourceGetChar, chunk);
    chunk->cursor = data;
    chunk->end = data + length;
    chunk->last = last;
    return chunk;
}

int RuxXmlChunkSourceGetChar(RuxXmlCharSource* source, char* byte)
{
    auto* chunk = static_cast<RuxXmlChunkSource*>(source->data);
    if (chunk->cursor == chunk->end)
        return chunk->last ? 2 : 1;
    *byte = *chunk->cursor++;
    return 0;
}

// ---- The tokenizer ----

RuxXmlParser* RuxXmlParserConstruct(RuxXmlParser* parser, uint32_t tabWidth, void* userData,
                                    RuxAllocator* allocator)
{
    parser->tabWidth = tabWidth;
    parser->line = 1;
    parser->column = 1;
    parser->state = kContent;
    parser->depth = 0;
    parser->quote = '"';
    parser->errorSetByHandler = false;
    parser->userData = userData;
    parser->allocator = allocator;
    parser->startElemHandler = nullptr;
    parser->endOfStartElemHandler = nullptr;
    parser->endElemHandler = nullptr;
    parser->attrHandler = nullptr;
    parser->charHandler = nullptr;
    parser->entityHandler = nullptr;
    parser->commentHandler = nullptr;
    parser->piHandler = nullptr;
    RuxStringConstructDefault(&parser->error, allocator);
    RuxStringConstructDefault(&parser->referenceName, allocator);
    RuxStringConstructDefault(&parser->name, allocator);
    RuxStringConstructDefault(&parser->text, allocator);
    for (RuxString& element : parser->elements) RuxStringConstructDefault(&element, allocator);
    if (!RuxStringReserve(&parser->error, 80) || !RuxStringReserve(&parser->referenceName, 16) ||
        !RuxStringReserve(&parser->name, 32) || !RuxStringReserve(&parser->text, 256))
    {
        RuxXmlParserDestruct(parser);
        return nullptr;
    }
    return parser;
}

void RuxXmlParserDestruct(RuxXmlParser* parser)
{
    RuxStringDestruct(&parser->error);
    RuxStringDestruct(&parser->referenceName);
    RuxStringDestruct(&parser->name);
    RuxStringDestruct(&parser->text);
    for (RuxString& element : parser->elements) RuxStringDestruct(&element);
    parser->depth = 0;
}

void RuxXmlParserReset(RuxXmlParser* parser)
{
    parser->line = 1;
    parser->column = 1;
    parser->state = kContent;
    RuxStringClear(&parser->referenceName);
    RuxStringClear(&parser->name);
    RuxStringClear(&parser->text);
    parser->depth = 0;
}

bool RuxXmlParserParse(RuxXmlParser* parser, RuxXmlCharSource* source)
{
    if (parser->state == kFailed)
        RuxXmlParserReset(parser);
    if (source->getChar == RuxXmlChunkSourceGetChar)
    {
        // Read the piece in place; the cursor ends where byte-by-byte reading would have stopped.
        auto* chunk = static_cast<RuxXmlChunkSource*>(source->data);
        const auto* cur = reinterpret_cast<const uint8_t*>(chunk->cursor);
        const bool ok = Feed(parser, cur, reinterpret_cast<const uint8_t*>(chunk->end));
        chunk->cursor = reinterpret_cast<const char*>(cur);
        if (!ok)
            return false;
        return chunk->last ? EndDocument(parser) : true;
    }
    for (;;)
    {
        char byte;
        const int status = source->getChar(source, &byte);
        if (status == 1)
            return true;
        if (status != 0)
            return EndDocument(parser);
        const auto* cur = reinterpret_cast<const uint8_t*>(&byte);
        if (!Feed(parser, cur, cur + 1))
            return false;
    }
}

const RuxString* RuxXmlParserGetError(const RuxXmlParser* parser)
{
    return &parser->error;
}

bool RuxXmlParserSetError(RuxXmlParser* parser, const char* text)
{
    parser->errorSetByHandler = true;
    return RuxStringAssignCStr(&parser->error, text) != nullptr;
}

uint32_t RuxXmlParserGetLine(const RuxXmlParser* parser)
{
    return parser->line;
}
uint32_t RuxXmlParserGetColumn(const RuxXmlParser* parser)
{
    return parser->column;
}
void* RuxXmlParserGetUserData(const RuxXmlParser* parser)
{
    return parser->userData;
}

namespace
{
template <typename Handler>
Handler Exchange(Handler* slot, Handler handler)
{
    Handler previous = *slot;
    *slot = handler;
    return previous;
}
}  // namespace

RuxXmlStartElemHandler RuxXmlParserSetStartElemHandler(RuxXmlParser* parser,
                                                       RuxXmlStartElemHandler handler)
{
    return Exchange(&parser->startElemHandler, handler);
}
RuxXmlEndOfStartElemHandler RuxXmlParserSetEndOfStartElemHandler(
    RuxXmlParser* parser, RuxXmlEndOfStartElemHandler handler)
{
    return Exchange(&parser->endOfStartElemHandler, handler);
}
RuxXmlEndElemHandler RuxXmlParserSetEndElemHandler(RuxXmlParser* parser,
                                                   RuxXmlEndElemHandler handler)
{
    return Exchange(&parser->endElemHandler, handler);
}
RuxXmlAttrHandler RuxXmlParserSetAttrHandler(RuxXmlParser* parser, RuxXmlAttrHandler handler)
{
    return Exchange(&parser->attrHandler, handler);
}
RuxXmlCharHandler RuxXmlParserSetCharHandler(RuxXmlParser* parser, RuxXmlCharHandler handler)
{
    return Exchange(&parser->charHandler, handler);
}
RuxXmlEntityHandler RuxXmlParserSetEntityHandler(RuxXmlParser* parser, RuxXmlEntityHandler handler)
{
    return Exchange(&parser->entityHandler, handler);
}
RuxXmlCommentHandler RuxXmlParserSetCommentHandler(RuxXmlParser* parser,
                                                   RuxXmlCommentHandler handler)
{
    return Exchange(&parser->commentHandler, handler);
}
RuxXmlPIHandler RuxXmlParserSetPIHandler(RuxXmlParser* parser, RuxXmlPIHandler handler)
{
    return Exchange(&parser->piHandler, handler);
}

size_t RuxXmlEncodeUtf8(uint32_t codePoint, char out[4])
{
    if (codePoint < 0x80)
    {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800)
    {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000)
    {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}
