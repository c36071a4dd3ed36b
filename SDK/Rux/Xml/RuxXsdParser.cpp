#include "RuxXsdParser.h"

#include <atomic>
#include <cstring>

#include "RuxDataBuffer.h"
#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxTextHelpers.h"
#include "RuxXmlWriter.h"

// One open particle of the content model.
struct RuxXsdCtxt
{
    const RuxXsdElementDef* def;
    char
        matchedName[64];  // the schema name or alias that matched; for a raw element the document's
    int32_t index;        // the child being tried in a group; -1 before the first
    uint32_t occurrences;  // occurrences of the particle begun so far
    RuxString text;        // character data, or for kept XML the re-written markup
    const char** missing;  // required attributes not yet seen (names from the descriptors)
    uint32_t missingCount;
    void* parentTarget;
    void* object;
    void* item;
    void* target;     // where attributes, converted text and children go
    bool ownsObject;  // the object was made by this particle's new_ (else it is the parent's)
    bool closed;
    bool firstStart;
    bool itemHasContent;
    bool objectHasContent;
    bool inChoice;
    // A group trying an occurrence that may not begin at this element: a required particle missed
    // inside it is kept in missed and reported only when the group cannot be passed over.
    bool trying;
    const RuxXsdElementDef* missed;
};

namespace
{
RuxLogCategory g_xsdCategory = -1;
int32_t g_xsdInitCount = 0;
// They only number log lines, across all parsers of the process.
std::atomic<int32_t> g_tagCount{0};
std::atomic<int32_t> g_attributeCount{0};

#define XSD_LOG(level, ...) RUX_LOG((level), g_xsdCategory, __VA_ARGS__)

RuxXsdParser* ParserOf(RuxXmlParser* tokenizer)
{
    return static_cast<RuxXsdParser*>(RuxXmlParserGetUserData(tokenizer));
}

RuxXsdCtxt* Top(RuxXsdParser* p)
{
    return p->top > 0 ? p->stack[p->top - 1] : nullptr;
}

// Makes the tokenizer's error text the parser's own text (without the "XML: " prefix) and logs it.
void SetError(RuxXsdParser* p, const RuxString* text)
{
    RuxXmlParserSetError(&p->tokenizer, RuxStringCStr(text));
    XSD_LOG(RUX_LOG_ERROR, "%s", RuxStringCStr(text));
}

void SetErrorFormatted(RuxXsdParser* p, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void SetErrorFormatted(RuxXsdParser* p, const char* format, ...)
{
    RuxString text;
    RuxStringConstructDefault(&text, p->allocator);
    va_list arguments;
    va_start(arguments, format);
    if (RuxStringAssignVFormatted(&text, format, arguments))
        SetError(p, &text);
    va_end(arguments);
    RuxStringDestruct(&text);
}

void Fail(RuxXsdParser* p)
{
    p->state = RUX_XSD_STATE_ERROR;
}

// The type of an element (after ref) or of an extension base; null for groups.
const RuxXsdTypeDef* ResolvedType(const RuxXsdCtxt* c)
{
    if (c->def->kind == RUX_XSD_KIND_ELEMENT)
        return RuxXsdElementResolve(c->def)->type;
    if (c->def->kind == RUX_XSD_KIND_EXTENSION)
        return c->def->type;
    return nullptr;
}

void SetTarget(RuxXsdCtxt* c, void* value)
{
    const RuxXsdTypeDef* type = ResolvedType(c);
    c->target = value && type && type->pointerAlias ? *static_cast<void**>(value) : value;
}

bool MakeItem(RuxXsdParser* p, RuxXsdCtxt* c)
{
    c->item = c->def->newItem(p->allocator);
    if (!c->item)
    {
        XSD_LOG(RUX_LOG_ERROR, "Error in mem alloc.");
        Fail(p);
        return false;
    }
    SetTarget(c, c->item);
    return true;
}

// ---- Context operations ----

void CtxtEndItem(RuxXsdParser* p, RuxXsdCtxt* c, bool wantNew)
{
    if (p->state != RUX_XSD_STATE_READY)
        return;
    if (c->itemHasContent)
    {
        if (c->def->maxOccurs >= 2 && c->def->addItem && c->item)
        {
            // An item that could not be kept fails the document rather than vanish from it.
            if (c->def->addItem(c->object, c->item) != 1)
            {
                XSD_LOG(RUX_LOG_ERROR, "Error in mem alloc.");
                Fail(p);
            }
            c->itemHasContent = false;
        }
        c->objectHasContent = true;
    }
    if (c->item)
    {
        c->def->deleteItem(c->item, p->allocator);
        c->item = nullptr;
        c->target = nullptr;
    }
    if (wantNew && c->def->newItem)
        MakeItem(p, c);
}

void CtxtClose(RuxXsdParser* p, RuxXsdCtxt* c)
{
    if (c->closed)
        return;
    CtxtEndItem(p, c, false);
    RuxStringClear(&c->text);
    c->closed = true;
}

void CtxtReopen(RuxXsdParser* p, RuxXsdCtxt* c)
{
    if (!c->item && c->def->newItem)
        MakeItem(p, c);
    c->closed = false;
    c->itemHasContent = false;
    // A new occurrence of an element starts its content model afresh.
    c->firstStart = true;
}

void CtxtBeginOccurrence(RuxXsdParser* p, RuxXsdCtxt* c)
{
    if (c->occurrences > 0 && !c->closed)
    {
        CtxtClose(p, c);
        CtxtReopen(p, c);
    }
    ++c->occurrences;
}

void CtxtUndoOccurrence(RuxXsdCtxt* c)
{
    --c->occurrences;
}

bool CtxtMinOccursMet(const RuxXsdCtxt* c)
{
    return c->occurrences >= c->def->minOccurs || (c->inChoice && c->occurrences == 0);
}

bool CtxtExceedsMax(const RuxXsdCtxt* c)
{
    return static_cast<int64_t>(c->occurrences) > c->def->maxOccurs;
}

// Fills a new context; false (with the parser in error) when its value cannot be made.
bool CtxtConstruct(RuxXsdParser* p, RuxXsdCtxt* c, const RuxXsdElementDef* def, RuxXsdCtxt* parent)
{
    std::memset(c, 0, sizeof *c);
    c->def = def;
    c->index = -1;
    c->firstStart = true;
    // A choice's alternatives may be passed over, but the content of the alternative taken is
    // an element's content like any other: its required members are required.
    c->inChoice = def->kind == RUX_XSD_KIND_CHOICE ||
                  (parent && parent->inChoice && parent->def->kind != RUX_XSD_KIND_ELEMENT);
    RuxStringConstructDefault(&c->text, p->allocator);
    if (def->new_)
    {
        if (!parent)
            c->parentTarget = &p->result;
        else if (parent->target)
            c->parentTarget = parent->target;
        else
            XSD_LOG(RUX_LOG_ERROR, "Error in parent ptr calc");
        c->object = def->new_(p->allocator);
        if (!c->object)
        {
            XSD_LOG(RUX_LOG_ERROR, "Error in mem alloc.");
            Fail(p);
            return false;
        }
        c->ownsObject = true;
        if (def->newItem)
            return MakeItem(p, c);
        SetTarget(c, c->object);
        return true;
    }
    if (!parent)
        return true;
    if (def->kind == RUX_XSD_KIND_SEQUENCE)
    {
        c->object = parent->target;
        c->target = parent->target;
        c->parentTarget = parent->parentTarget;
        return true;
    }
    c->parentTarget = parent->parentTarget;
    c->object = parent->object;
    c->target = parent->target;
    return true;
}

void CtxtFree(RuxXsdParser* p, RuxXsdCtxt* c)
{
    if (c->ownsObject && c->object && c->def->delete_)
        c->def->delete_(c->object, p->allocator);
    if (c->item && c->def->deleteItem)
        c->def->deleteItem(c->item, p->allocator);
    RuxStringDestruct(&c->text);
    if (c->missing)
        RuxAllocatorDeallocate(p->allocator, c->missing,
                               c->def->type->attributeCount * sizeof(const char*));
    RuxDelete(p->allocator, c);
}

RuxXsdCtxt* PushParserCtxt(RuxXsdParser* p, const RuxXsdElementDef* def)
{
    if (p->top == RUX_XSD_MAX_CONTEXTS)
    {
        XSD_LOG(RUX_LOG_ERROR, "More than %d open contexts", RUX_XSD_MAX_CONTEXTS);
        Fail(p);
        return nullptr;
    }
    auto* c = RuxNew<RuxXsdCtxt>(p->allocator);
    if (!c)
    {
        XSD_LOG(RUX_LOG_ERROR, "Error in mem alloc.");
        Fail(p);
        return nullptr;
    }
    if (!CtxtConstruct(p, c, def, Top(p)))
    {
        CtxtFree(p, c);
        return nullptr;
    }
    p->stack[p->top++] = c;
    return c;
}

void PopParserCtxt(RuxXsdParser* p)
{
    RuxXsdCtxt* c = p->stack[--p->top];
    CtxtClose(p, c);
    if (p->state == RUX_XSD_STATE_READY && c->objectHasContent)
    {
        if (RuxXsdCtxt* below = Top(p))
            below->itemHasContent = true;
        // A value that could not be stored fails the document rather than vanish from it.
        if (c->def->store && c->ownsObject && c->parentTarget &&
            c->def->store(c->parentTarget, c->object) != 1)
        {
            XSD_LOG(RUX_LOG_ERROR, "Error in mem alloc.");
            Fail(p);
        }
    }
    CtxtFree(p, c);
}

bool PushRoot(RuxXsdParser* p)
{
    RuxXsdCtxt* root = p->schema && p->schema->root ? PushParserCtxt(p, p->schema->root) : nullptr;
    if (!root)
    {
        RuxString text;
        RuxStringConstructCStr(&text, "No root element found in schema.", p->allocator);
        SetError(p, &text);
        RuxStringDestruct(&text);
        Fail(p);
        return false;
    }
    root->closed = true;
    return true;
}

void PopAll(RuxXsdParser* p)
{
    while (p->top > 0) PopParserCtxt(p);
    if (p->result && p->schema->root->delete_)  // a result exists only with a root
        p->schema->root->delete_(p->result, p->allocator);
    p->result = nullptr;
}

// ---- Search of the content model ----

bool FindElemByName(RuxXsdParser* p, const char* name, int* status);

bool FindElemInList(RuxXsdParser* p, const char* name, int* status)
{
    RuxXsdCtxt* group = Top(p);
    *status = 1;
    for (;;)
    {
        if (static_cast<uint32_t>(++group->index) >= group->def->childCount)
            return false;
        if (!PushParserCtxt(p, &group->def->children[group->index]))
        {
            *status = -1;
            return false;
        }
        if (FindElemByName(p, name, status))
            return true;
        PopParserCtxt(p);
        if (*status == -2)
            *status = group->def->kind == RUX_XSD_KIND_CHOICE ? 1 : -1;
        if (*status != 1)
            return false;
    }
}

// Reports a required particle that the search could not match, or leaves it with the innermost
// group still trying an occurrence: that miss may only mean the group is not there.
void ReportMissed(RuxXsdParser* p, const RuxXsdElementDef* def)
{
    for (uint32_t i = p->top; i > 0; --i)
    {
        if (p->stack[i - 1]->trying)
        {
            p->stack[i - 1]->missed = def;
            return;
        }
    }
    SetErrorFormatted(p, "Occurrences of %s < %d", RuxXsdElementResolve(def)->name,
                      static_cast<int32_t>(def->minOccurs));
}

void MissedMinimum(RuxXsdParser* p, RuxXsdCtxt* c, int* status)
{
    if (CtxtMinOccursMet(c))
        return;
    *status = -1;
    ReportMissed(p, c->def);
}

bool FindElement(RuxXsdParser* p, RuxXsdCtxt* c, const char* name, int* status)
{
    CtxtBeginOccurrence(p, c);
    const RuxXsdElementDef* d = RuxXsdElementResolve(c->def);
    if (!CtxtExceedsMax(c))
    {
        const char* alias = d->alias ? d->alias[0] : nullptr;
        const char* matched = std::strcmp(name, d->name) == 0          ? d->name
                              : alias && std::strcmp(name, alias) == 0 ? alias
                              : c->def->raw                            ? name
                                                                       : nullptr;
        if (matched)
        {
            RuxStrLCpy(c->matchedName, matched, sizeof c->matchedName);
            return true;
        }
    }
    CtxtUndoOccurrence(c);
    MissedMinimum(p, c, status);
    return false;
}

// Searches the children for an occurrence just begun. A group whose new occurrence cannot begin
// with the element (it misses a required member first) is passed over when its minimum is already
// met, an absent optional group or a repeated one after its last occurrence: the search goes on
// with the particles after it instead of failing the document.
bool FindInNewOccurrence(RuxXsdParser* p, RuxXsdCtxt* c, const char* name, int* status)
{
    if (c->def->kind != RUX_XSD_KIND_GROUP)
        return FindElemInList(p, name, status);
    c->trying = true;
    c->missed = nullptr;
    const bool found = FindElemInList(p, name, status);
    c->trying = false;
    if (found || *status != -1 || p->state != RUX_XSD_STATE_READY)
        return found;
    CtxtUndoOccurrence(c);
    if (CtxtMinOccursMet(c))
        *status = 1;
    else if (c->missed)
        ReportMissed(p, c->missed);
    return false;
}

bool FindInSequence(RuxXsdParser* p, RuxXsdCtxt* c, const char* name, int* status)
{
    const int32_t previousIndex = c->index;
    if (c->index == -1)
        CtxtBeginOccurrence(p, c);
    bool found =
        !CtxtExceedsMax(c) && (previousIndex == -1 ? FindInNewOccurrence(p, c, name, status)
                                                   : FindElemInList(p, name, status));
    if (!found && *status == 1 && previousIndex != -1 &&
        static_cast<int64_t>(c->occurrences) < c->def->maxOccurs)
    {
        c->index = -1;
        CtxtBeginOccurrence(p, c);
        found = FindInNewOccurrence(p, c, name, status);
    }
    if (!CtxtExceedsMax(c))
        return found;
    CtxtUndoOccurrence(c);
    if (c->index == 0)
    {
        *status = -2;
        return false;
    }
    MissedMinimum(p, c, status);
    return false;
}

bool FindInChoice(RuxXsdParser* p, RuxXsdCtxt* c, const char* name, int* status)
{
    c->index = -1;
    CtxtBeginOccurrence(p, c);
    // A choice that has had all its occurrences offers none of its children again.
    if (!CtxtExceedsMax(c))
        return FindElemInList(p, name, status);
    CtxtUndoOccurrence(c);
    MissedMinimum(p, c, status);
    return false;
}

bool FindElemByName(RuxXsdParser* p, const char* name, int* status)
{
    RuxXsdCtxt* c = Top(p);
    switch (c->def->kind)
    {
        case RUX_XSD_KIND_ELEMENT:
            return FindElement(p, c, name, status);
        case RUX_XSD_KIND_SEQUENCE:
        case RUX_XSD_KIND_GROUP:
            return FindInSequence(p, c, name, status);
        case RUX_XSD_KIND_CHOICE:
            return FindInChoice(p, c, name, status);
        default:
            return false;
    }
}

// The own content of a context's type when that type extends another and the content was not the
// context just left: a derived type's own particles come after its base's.
const RuxXsdElementDef* OwnContentToSearch(const RuxXsdCtxt* c, const RuxXsdElementDef* popped)
{
    const RuxXsdTypeDef* type = ResolvedType(c);
    if (!type || !type->extensionBase)
        return nullptr;
    const RuxXsdElementDef* own = RuxXsdTypeGetContent(type);
    return own != popped ? own : nullptr;
}

// The element whose start tag was seen and whose end tag was not: the incoming element is its
// child.
const RuxXsdCtxt* OpenElement(const RuxXsdParser* p)
{
    for (uint32_t i = p->top; i > 0; --i)
    {
        const RuxXsdCtxt* c = p->stack[i - 1];
        if (c->def->kind == RUX_XSD_KIND_ELEMENT && !c->closed)
            return c;
    }
    return nullptr;
}

// Opens the content model of the top context (a closed context is reopened for a further
// occurrence) and searches it, leaving each context that cannot hold the element. The search
// never leaves the open parent element: its end tag has not come, so a child it cannot hold is an
// error, not a sibling for an enclosing type's catch-all (which would take it, and the parent's
// end tag would then close nothing).
bool SearchFromTop(RuxXsdParser* p, const char* name)
{
    RuxXsdCtxt* c = Top(p);
    const RuxXsdCtxt* parent = OpenElement(p);
    if (c->closed)
        CtxtReopen(p, c);
    else
    {
        const RuxXsdTypeDef* last = ResolvedType(c);
        if (!last)
        {
            XSD_LOG(RUX_LOG_ERROR, "Null Type from Context.");
            return false;
        }
        if (c->firstStart)
        {
            c->firstStart = false;
            for (const RuxXsdElementDef* base = last->extensionBase;
                 base && p->state == RUX_XSD_STATE_READY; base = last->extensionBase)
            {
                PushParserCtxt(p, base);
                last = base->type;
            }
        }
        if (const RuxXsdElementDef* content = RuxXsdTypeGetContent(last))
            PushParserCtxt(p, content);
    }
    int status = 1;
    bool found = p->state == RUX_XSD_STATE_READY && FindElemByName(p, name, &status);
    while (!found && p->state == RUX_XSD_STATE_READY)
    {
        if (status == -1)
            return false;
        const RuxXsdElementDef* popped = Top(p)->def;
        PopParserCtxt(p);
        if (p->top == 0)
            return false;
        const RuxXsdElementDef* own = OwnContentToSearch(Top(p), popped);
        if (Top(p)->def->kind == RUX_XSD_KIND_EXTENSION)
        {
            // An extension base is left at the next turn, after its own content was searched.
            if (own && PushParserCtxt(p, own))
            {
                status = 1;
                found = FindElemByName(p, name, &status);
            }
            continue;
        }
        if (!own && Top(p) == parent)
            return false;
        if (own && !PushParserCtxt(p, own))
            return false;
        status = 1;
        found = FindElemByName(p, name, &status);
    }
    return found;
}

bool Append(RuxXsdParser* p, RuxXsdCtxt* c, const char* text)
{
    if (RuxStringAppendCStr(&c->text, text))
        return true;
    XSD_LOG(RUX_LOG_ERROR, "Error in mem alloc.");
    Fail(p);
    return false;
}

bool AppendString(RuxXsdParser* p, RuxXsdCtxt* c, const RuxString* text, bool escaped)
{
    if (escaped ? RuxXmlEscapeAppend(&c->text, text) != nullptr
                : RuxStringAppend(&c->text, text) != nullptr)
        return true;
    XSD_LOG(RUX_LOG_ERROR, "Error in mem alloc.");
    Fail(p);
    return false;
}

bool AddMissingAttributes(RuxXsdParser* p, RuxXsdCtxt* c)
{
    const RuxXsdTypeDef* type = ResolvedType(c);
    if (!type || c->missing)
        return true;
    uint32_t required = 0;
    for (uint32_t i = 0; i < type->attributeCount; ++i)
        required += type->attributes[i].use == RUX_XSD_USE_REQUIRED ? 1 : 0;
    if (required == 0)
        return true;
    c->missing = static_cast<const char**>(
        RuxAllocatorAllocate(p->allocator, type->attributeCount * sizeof(const char*)));
    if (!c->missing)
    {
        XSD_LOG(RUX_LOG_ERROR, "Error in mem alloc.");
        Fail(p);
        return false;
    }
    for (uint32_t i = 0; i < type->attributeCount; ++i)
    {
        if (type->attributes[i].use == RUX_XSD_USE_REQUIRED)
            c->missing[c->missingCount++] = type->attributes[i].name;
    }
    return true;
}

void RemoveMissing(RuxXsdCtxt* c, const RuxString* name)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < c->missingCount; ++i)
    {
        if (!RuxStringEqualCStr(name, c->missing[i]))
            c->missing[kept++] = c->missing[i];
    }
    c->missingCount = kept;
}

const RuxXsdAttrDef* FindAttr(const RuxXsdTypeDef* type, const RuxString* name)
{
    if (!type)
        return nullptr;
    const RuxXsdAttrDef* unparsed = nullptr;
    for (uint32_t i = 0; i < type->attributeCount; ++i)
    {
        const RuxXsdAttrDef* a = &type->attributes[i];
        if (RuxStringEqualCStr(name, a->name))
            return a;
        if (a->use == RUX_XSD_USE_UNPARSED)
            unparsed = a;
    }
    return unparsed;
}

// ---- Tokenizer handlers ----

bool StartElemHdlr(RuxXmlParser* tokenizer, const RuxString* rawName)
{
    RuxXsdParser* p = ParserOf(tokenizer);
    XSD_LOG(RUX_LOG_INFO, "%d. Processing B<%s>", ++g_tagCount, RuxStringCStr(rawName));
    if (p->state != RUX_XSD_STATE_READY)
    {
        XSD_LOG(RUX_LOG_ERROR, "Start<%s>:Parser already in error.", RuxStringCStr(rawName));
        return false;
    }
    const char* name = RuxXsdStripPrefix(RuxStringCStr(rawName));
    XSD_LOG(RUX_LOG_INFO, "Converted name = <%s>", name);
    if (p->top == 0)
        XSD_LOG(RUX_LOG_ERROR, "%s: NULL context.", "StartElemHdlr");
    else if (p->skipMode)
        ++p->skipDepth;
    else if (!SearchFromTop(p, name))
    {
        if (p->state == RUX_XSD_STATE_READY)
            SetErrorFormatted(p, "Could not find element %s in schema", name);
        Fail(p);
        return false;
    }
    RuxXsdCtxt* c = Top(p);
    if (!c)
    {
        SetErrorFormatted(p, "Could not find element %s in schema", name);
        Fail(p);
        return false;
    }
    if (!p->skipMode && ResolvedType(c) == &RuxXsdTypeAnyType)
    {
        p->skipMode = true;
        p->skipDepth = 0;
    }
    if (c->def->raw || p->skipDepth > 0)
        return Append(p, c, "<") && AppendString(p, c, rawName, false);
    return AddMissingAttributes(p, c);
}

bool EndOfStartElemHdlr(RuxXmlParser* tokenizer, const RuxString* rawName)
{
    RuxXsdParser* p = ParserOf(tokenizer);
    RuxXsdCtxt* c = Top(p);
    if (p->state != RUX_XSD_STATE_READY || !c)
        return false;
    if (p->skipMode)
        return c->def->raw || p->skipDepth > 0 ? Append(p, c, ">") : true;
    if (c->missingCount == 0)
        return true;
    RuxString message;
    RuxStringConstructFormatted(&message, p->allocator,
                                "Missing attributes for element <%s>:", RuxStringCStr(rawName));
    for (uint32_t i = 0; i < c->missingCount; ++i)
        RuxStringAppendFormatted(&message, "\n  \"%s\"", c->missing[i]);
    XSD_LOG(RUX_LOG_ERROR, "%s", RuxStringCStr(&message));
    RuxStringDestruct(&message);
    Fail(p);
    return false;
}

bool AttrHdlr(RuxXmlParser* tokenizer, const RuxString* name, const RuxString* value)
{
    RuxXsdParser* p = ParserOf(tokenizer);
    // Values and text are never logged, only their sizes: documents carry keys, passwords and
    // tokens, and the parser cannot tell which of its values are secret.
    XSD_LOG(RUX_LOG_DEBUG, "%d. Processing A<%s>=<%zu bytes>", ++g_attributeCount,
            RuxStringCStr(name), RuxStringSize(value));
    RuxXsdCtxt* c = Top(p);
    if (p->state != RUX_XSD_STATE_READY || !c)
        return false;
    // Kept content keeps its namespace declarations too: without them a prefix inside it would
    // be written back unbound.
    if (c->def->raw || p->skipDepth > 0)
        return Append(p, c, " ") && AppendString(p, c, name, false) && Append(p, c, "=\"") &&
               AppendString(p, c, value, true) && Append(p, c, "\"");
    if (std::strncmp(RuxStringCStr(name), "xmlns", 5) == 0)
    {
        XSD_LOG(RUX_LOG_DEBUG, "Ignoring the namespcae attr %s", RuxStringCStr(name));
        return true;
    }
    const RuxXsdAttrDef* attr = FindAttr(ResolvedType(c), name);
    if (!attr)
    {
        SetErrorFormatted(p, "Attribute \"%s\" NOT FOUND.", RuxStringCStr(name));
        Fail(p);
        return false;
    }
    if (!c->target || !attr->set || attr->set(c->target, value, p->allocator) != 1)
    {
        XSD_LOG(RUX_LOG_ERROR, "Error in setting XML value");
        Fail(p);
        return false;
    }
    c->itemHasContent = true;
    RemoveMissing(c, name);
    return true;
}

bool CharHdlr(RuxXmlParser* tokenizer, const RuxString* text)
{
    RuxXsdParser* p = ParserOf(tokenizer);
    RuxXsdCtxt* c = Top(p);
    if (p->state != RUX_XSD_STATE_READY)
        return false;
    if (!c || c->def->kind != RUX_XSD_KIND_ELEMENT || c->closed || RuxStringEmpty(text))
        return true;
    XSD_LOG(RUX_LOG_DEBUG, "Appended [%zu bytes]", RuxStringSize(text));
    return AppendString(p, c, text, c->def->raw || p->skipDepth > 0);
}

bool EndElemHdlr(RuxXmlParser* tokenizer, const RuxString* rawName)
{
    RuxXsdParser* p = ParserOf(tokenizer);
    if (p->state != RUX_XSD_STATE_READY)
    {
        XSD_LOG(RUX_LOG_ERROR, "End<%s>:Parser is in error.", RuxStringCStr(rawName));
        return false;
    }
    XSD_LOG(RUX_LOG_INFO, "%d. Processing E<%s>", ++g_tagCount, RuxStringCStr(rawName));
    while (p->top > 0 && (Top(p)->closed || Top(p)->def->kind != RUX_XSD_KIND_ELEMENT))
        PopParserCtxt(p);
    RuxXsdCtxt* c = Top(p);
    if (!c || p->state != RUX_XSD_STATE_READY)
    {
        Fail(p);
        return false;
    }
    if (p->skipMode)
    {
        if (p->skipDepth > 0)
        {
            --p->skipDepth;
            return Append(p, c, "</") && AppendString(p, c, rawName, false) && Append(p, c, ">");
        }
        p->skipMode = false;
    }
    if (c->def->raw &&
        !(Append(p, c, "</") && AppendString(p, c, rawName, false) && Append(p, c, ">")))
        return false;
    const RuxXsdTypeDef* type = ResolvedType(c);
    if (const RuxXsdConverter* converter = RuxXsdTypeFindConverter(type))
    {
        if (c->target && converter->Xml2C)
            converter->Xml2C(c->target, &c->text);
        // The string and data conversions cannot report a failed allocation; a value that did
        // not arrive whole must fail the parse, not read as empty.
        const bool lost =
            c->target && ((converter->Xml2C == RuxStringConvXml2C &&
                           !RuxStringEqual(static_cast<const RuxString*>(c->target), &c->text)) ||
                          (converter->Xml2C == RuxDataBufferConvXml2C &&
                           RuxDataBufferGetCapacity(static_cast<const RuxDataBuffer*>(c->target)) <
                               RuxStringLength(&c->text) * 3 / 4));
        if (lost)
        {
            SetErrorFormatted(p, "Error in mem alloc.");
            Fail(p);
            return false;
        }
        if (!c->target || !RuxXsdTypeValidate(type, c->target))
        {
            SetErrorFormatted(p, "Validation failure for value of %s", c->matchedName);
            Fail(p);
            return false;
        }
        c->itemHasContent = true;
    }
    else
        c->objectHasContent = true;
    // An empty item of a repeated record is dropped, so it cannot stand for a required
    // occurrence: counted, it would let a later sibling pass a minimum the record does not meet,
    // and the record would write a document that no reader takes back.
    const bool dropsItem =
        c->item && !c->itemHasContent && c->def->maxOccurs >= 2 && c->def->addItem;
    CtxtClose(p, c);
    if (dropsItem)
        CtxtUndoOccurrence(c);
    // An alternative that may repeat stays on the stack, closed, so that a further occurrence of
    // it reopens it and adds to its vector; it leaves with the parent's end tag or with a sibling
    // that it does not match. Popping it here, as a single alternative is, would make the choice
    // refuse the second occurrence.
    if (p->top >= 2 && p->stack[p->top - 2]->def->kind == RUX_XSD_KIND_CHOICE &&
        c->def->maxOccurs <= 1)
    {
        PopParserCtxt(p);
        CtxtClose(p, Top(p));
    }
    if (p->top != 1 || p->state != RUX_XSD_STATE_READY)
        return p->state == RUX_XSD_STATE_READY;
    RuxXsdCtxt* root = p->stack[0];
    if (p->packetCallback)
    {
        if (!p->packetCallback(p, root->object, p->packetUserData))
        {
            Fail(p);
            XSD_LOG(RUX_LOG_ERROR, "In packet callback.");
        }
        RuxXsdParserReset(p);
        return true;
    }
    p->result = root->object;
    root->object = nullptr;
    root->ownsObject = false;
    return true;
}

bool RegisterCategory(void)
{
    g_xsdCategory = RuxLogRegisterCategory("RuxXsdParser", "XSD Parser");
    return g_xsdCategory != -1;
}

void ForgetCategory(void)
{
    g_xsdCategory = -1;
}

const RuxInitTable kXsdTable[] = {{RegisterCategory, ForgetCategory}};
}  // namespace

// ---- Public interface ----

RuxXsdParser* RuxXsdParserConstruct(RuxXsdParser* parser, const RuxXsdSchema* schema,
                                    RuxAllocator* allocator)
{
    parser->state = RUX_XSD_STATE_READY;
    parser->top = 0;
    parser->allocator = allocator;
    parser->result = nullptr;
    parser->packetCallback = nullptr;
    parser->packetUserData = nullptr;
    parser->auxValue1 = nullptr;
    parser->auxValue2 = nullptr;
    parser->schema = schema;
    parser->skipMode = false;
    parser->skipDepth = 0;
    if (!RuxXmlParserConstruct(&parser->tokenizer, 4, parser, allocator))
        return nullptr;
    RuxXmlParserSetStartElemHandler(&parser->tokenizer, StartElemHdlr);
    RuxXmlParserSetEndOfStartElemHandler(&parser->tokenizer, EndOfStartElemHdlr);
    RuxXmlParserSetEndElemHandler(&parser->tokenizer, EndElemHdlr);
    RuxXmlParserSetAttrHandler(&parser->tokenizer, AttrHdlr);
    RuxXmlParserSetCharHandler(&parser->tokenizer, CharHdlr);
    if (PushRoot(parser))
        return parser;
    RuxXsdParserDestruct(parser);
    return nullptr;
}

void RuxXsdParserDestruct(RuxXsdParser* parser)
{
    RuxXmlParserDestruct(&parser->tokenizer);
    parser->state = RUX_XSD_STATE_RESETTING;
    PopAll(parser);
}

void RuxXsdParserReset(RuxXsdParser* parser)
{
    parser->state = RUX_XSD_STATE_RESETTING;
    parser->skipMode = false;
    parser->skipDepth = 0;
    PopAll(parser);
    parser->state = RUX_XSD_STATE_READY;
    PushRoot(parser);
}

bool RuxXsdParserParse(RuxXsdParser* parser, RuxXmlCharSource* source)
{
    // A parser whose document was handed out starts the next one afresh.
    if (parser->state != RUX_XSD_STATE_READY || parser->top == 0 || !parser->stack[0]->ownsObject)
        RuxXsdParserReset(parser);
    if (parser->state != RUX_XSD_STATE_READY)
        return false;
    if (RuxXmlParserParse(&parser->tokenizer, source))
        return true;
    parser->state = RUX_XSD_STATE_ERROR;
    return false;
}

void* RuxXsdParserSynchronizedParse(RuxXsdParser* parser, RuxXmlCharSource* source)
{
    parser->packetCallback = nullptr;
    parser->packetUserData = nullptr;
    if (!RuxXsdParserParse(parser, source))
        return nullptr;
    void* result = parser->result;
    parser->result = nullptr;
    return result;
}

void RuxXsdParserSetPacketCallback(RuxXsdParser* parser, RuxXsdParserPacketCallback callback,
                                   void* userData)
{
    parser->packetCallback = callback;
    parser->packetUserData = userData;
}

void RuxXsdParserGetPacketCallback(const RuxXsdParser* parser, RuxXsdParserPacketCallback* callback,
                                   void** userData)
{
    *callback = parser->packetCallback;
    *userData = parser->packetUserData;
}

void RuxXsdParserSetAuxValues(RuxXsdParser* parser, void* value1, void* value2)
{
    parser->auxValue1 = value1;
    parser->auxValue2 = value2;
}

const RuxString* RuxXsdParserGetError(const RuxXsdParser* parser)
{
    return RuxXmlParserGetError(&parser->tokenizer);
}
uint32_t RuxXsdParserGetLine(const RuxXsdParser* parser)
{
    return RuxXmlParserGetLine(&parser->tokenizer);
}
uint32_t RuxXsdParserGetColumn(const RuxXsdParser* parser)
{
    return RuxXmlParserGetColumn(&parser->tokenizer);
}

RuxXmlCharSource* RuxXsdBufferSourceConstruct(RuxXsdBufferSource* source, const char* text,
                                              size_t length)
{
    return &RuxXmlChunkSourceConstruct(&source->chunk, text, length, true)->base;
}

void* RuxXsdParseBuffer(const char* text, size_t length, const RuxXsdSchema* schema,
                        RuxAllocator* allocator)
{
    if (!text || !schema || !allocator)
        return nullptr;
    RuxXsdParser parser;
    if (!RuxXsdParserConstruct(&parser, schema, allocator))
        return nullptr;
    RuxXsdBufferSource source;
    void* result =
        RuxXsdParserSynchronizedParse(&parser, RuxXsdBufferSourceConstruct(&source, text, length));
    RuxXsdParserDestruct(&parser);
    return result;
}

void* RuxXsdParseCStr(const char* text, const RuxXsdSchema* schema, RuxAllocator* allocator)
{
    return text ? RuxXsdParseBuffer(text, std::strlen(text), schema, allocator) : nullptr;
}

const char* RuxXsdStripPrefix(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

bool RuxXsdInitialize(void)
{
    return RuxInitTableInitializeEx(kXsdTable, &g_xsdInitCount);
}

void RuxXsdUninitialize(void)
{
    RuxInitTableUninitializeEx(kXsdTable, &g_xsdInitCount);
}

RuxLogCategory RuxXsdGetLogCategory(void)
{
    return g_xsdCategory;
}
