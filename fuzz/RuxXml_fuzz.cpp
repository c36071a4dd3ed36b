// Fuzzes the XML tokenizer and the schema-driven parser with outside input.
//
// The first byte seeds how the rest is cut into pieces. For each input:
//   - the tokenizer reads the document whole and in pieces; both must give the same handler
//     calls, result, error text and position (else the fuzzer aborts);
//   - the schema-driven parser reads it as one document, and as a stream in pieces, over a small
//     recursive schema that has every kind of particle (sequence, choice, extension, repeated,
//     simple, anyType and raw catch-all elements, required and catch-all attributes).
// AddressSanitizer and UBSan check memory and arithmetic throughout; every value the parser builds
// is destroyed again, so leaks show too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxMallocAllocator.h"
#include "RuxXml.h"
#include "RuxXmlParser.h"
#include "RuxXsdParser.h"
#include "RuxXsdTestCallbacks.h"

// ---- Schema: <n id=".." [any]> n* x? s* i? d? (c1|c2)? any? unparsed* </n>;
//      x extends n with w? and a required attribute r ----

struct Choice
{
    // Stays 0 when neither alternative was stored; the store callbacks of c1 and c2 set 1 and 2.
    int kind = 0;
    std::string value;
};
struct Node
{
    uint32_t id = 0;
    std::string other;
    // A vector of the type still being defined is allowed as a member, and it is what lets n
    // elements nest to any depth.
    std::vector<Node> nodes;
    std::vector<std::string> strings;
    int32_t number = 0;
    std::string data;
    Choice choice;
    std::string any;
    std::vector<std::string> unparsed;
    // Ext holds a Node by value, so Node can't hold an Ext by value in turn; the vector breaks
    // that cycle and also tells an absent x (empty) from a present one.
    std::vector<struct Ext> ext;  // 0 or 1
};
struct Ext
{
    // The inherited content is kept as a member, not a C++ base class, because the extension
    // particle builds a separate Node and stores it here.
    Node base;
    std::string w;
    uint32_t r = 0;
};

namespace
{
using namespace rux::xsdtest;

// Shared by the setters of id and r, which differ only in the member they pass.
int SetUint(uint32_t* member, const RuxString* v)
{
    RuxUintConvXml2C(member, v);
    return 1;
}
}  // namespace

// The tables form a cycle: the children of Node point to both types, and the types point back to
// those children. Declaring the types first closes it. The extern is needed because a const at
// namespace scope would otherwise be a definition with internal linkage, and the declarations
// stand outside the unnamed namespace so that the later definitions match them.
extern const RuxXsdTypeDef kNodeType;
extern const RuxXsdTypeDef kExtType;

namespace
{
constexpr uint32_t kElement = RUX_XSD_KIND_ELEMENT;
// Second accepted name for the s element; the list ends at the null pointer.
const char* const kStringAlias[] = {"S", nullptr};

// The parent passed to these store callbacks is the Choice made by the enclosing choice particle,
// not the Node. That particle's childCount is written by hand, so a new alternative needs it
// raised too.
const RuxXsdElementDef kAlternatives[] = {
    {.kind = kElement,
     .name = "c1",
     .minOccurs = 1,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store =
         [](void* p, void* o) {
             // The comma expression does the assignment and then returns 1; the other store
             // callbacks have the same form.
             return R<Choice>(p) = {1, S(o)}, 1;
         },
     .delete_ = DeleteString},
    {.kind = kElement,
     .name = "c2",
     .minOccurs = 1,
     .maxOccurs = 1,
     .type = &RuxXsdTypeBoolean,
     .new_ = New<uint8_t>,
     .store =
         [](void* p, void* o) {
             // The boolean is kept as text so that both alternatives can share the one string
             // member.
             return R<Choice>(p) = {2, R<uint8_t>(o) ? "true" : "false"}, 1;
         },
     .delete_ = Delete<uint8_t>},
};

// Callbacks see only void pointers, so within an entry new_, store and delete_ must agree on the
// C++ type, as must newItem, addItem and deleteItem. A repeated element has both sets: the first
// handles the vector, the second a single item that addItem appends. The raw catch-all stands
// last, after the named elements.
const RuxXsdElementDef kNodeChildren[] = {
    {.kind = kElement,
     .name = "n",
     .minOccurs = 0,
     .maxOccurs = RUX_XSD_UNBOUNDED,
     .type = &kNodeType,
     .new_ = New<std::vector<Node>>,
     .store = [](void* p, void* o) { return R<Node>(p).nodes = R<std::vector<Node>>(o), 1; },
     .newItem = New<Node>,
     .delete_ = Delete<std::vector<Node>>,
     .addItem = [](void* v, void* i) { return R<std::vector<Node>>(v).push_back(R<Node>(i)), 1; },
     .deleteItem = Delete<Node>},
    {.kind = kElement,
     .name = "x",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &kExtType,
     .new_ = New<Ext>,
     .store = [](void* p, void* o) { return R<Node>(p).ext.assign(1, R<Ext>(o)), 1; },
     .delete_ = Delete<Ext>},
    {.kind = kElement,
     .name = "s",
     .minOccurs = 0,
     .maxOccurs = RUX_XSD_UNBOUNDED,
     .type = &RuxXsdTypeString,
     .alias = kStringAlias,
     .new_ = New<std::vector<std::string>>,
     .store = [](void* p, void* o)
     { return R<Node>(p).strings = R<std::vector<std::string>>(o), 1; },
     .newItem = NewString,
     .delete_ = Delete<std::vector<std::string>>,
     .addItem = AddString,
     .deleteItem = DeleteString},
    {.kind = kElement,
     .name = "i",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeInt,
     .new_ = New<int32_t>,
     .store = [](void* p, void* o) { return R<Node>(p).number = R<int32_t>(o), 1; },
     .delete_ = Delete<int32_t>},
    {.kind = kElement,
     .name = "d",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeBase64Binary,
     .new_ = NewBuffer,
     .store = [](void* p, void* o) { return R<Node>(p).data = BufferText(o), 1; },
     .delete_ = DeleteBuffer},
    {.kind = RUX_XSD_KIND_CHOICE,
     .name = "",
     .minOccurs = 0,
     .maxOccurs = 1,
     .childCount = 2,
     .children = kAlternatives,
     .new_ = New<Choice>,
     .store = [](void* p, void* o) { return R<Node>(p).choice = R<Choice>(o), 1; },
     .delete_ = Delete<Choice>},
    {.kind = kElement,
     .name = "any",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeAnyType,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Node>(p).any = S(o), 1; },
     .delete_ = DeleteString},
    {.kind = kElement,
     .name = "unparsed",
     .minOccurs = 0,
     .maxOccurs = RUX_XSD_UNBOUNDED,
     .raw = 1,
     .type = &RuxXsdTypeAnyType,
     .new_ = New<std::vector<std::string>>,
     .store = [](void* p, void* o)
     { return R<Node>(p).unparsed = R<std::vector<std::string>>(o), 1; },
     .newItem = NewString,
     .delete_ = Delete<std::vector<std::string>>,
     .addItem = AddString,
     .deleteItem = DeleteString},
};
// The sequence has no new_ or store because it makes no object of its own; its children store
// straight into the Node. The count follows the array, now 8 entries, so adding a child needs no
// change here.
const RuxXsdElementDef kNodeContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                       .name = "",
                                       .minOccurs = 1,
                                       .maxOccurs = 1,
                                       .childCount = sizeof kNodeChildren / sizeof kNodeChildren[0],
                                       .children = kNodeChildren};
// Attributes need no temporary object: set writes into the element's object directly. The
// catch-all setter assigns, so if it runs for several attributes the last value stays.
const RuxXsdAttrDef kNodeAttributes[] = {
    {.name = "id",
     .type = &RuxXsdTypeUint,
     .use = RUX_XSD_USE_OPTIONAL,
     .set = [](void* t, const RuxString* v, RuxAllocator*) { return SetUint(&R<Node>(t).id, v); }},
    {.name = "unparsedAttr",
     .type = &RuxXsdTypeAnyType,
     .use = RUX_XSD_USE_UNPARSED,
     .set = [](void* t, const RuxString* v, RuxAllocator*) { return R<Node>(t).other = S(v), 1; }},
};

// Its type is the whole Node type, so an x can itself contain n and x elements, and the recursion
// runs through the extension as well as through plain children.
const RuxXsdElementDef kExtBase = {
    .kind = RUX_XSD_KIND_EXTENSION,
    .name = "",
    .minOccurs = 1,
    .maxOccurs = 1,
    .type = &kNodeType,
    .new_ = New<Node>,
    .store = [](void* p, void* o) { return R<Ext>(p).base = R<Node>(o), 1; },
    .delete_ = Delete<Node>};
const RuxXsdElementDef kExtChildren[] = {
    {.kind = kElement,
     .name = "w",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Ext>(p).w = S(o), 1; },
     .delete_ = DeleteString}};
const RuxXsdElementDef kExtContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                      .name = "",
                                      .minOccurs = 1,
                                      .maxOccurs = 1,
                                      .childCount = 1,
                                      .children = kExtChildren};
const RuxXsdAttrDef kExtAttributes[] = {
    {.name = "r",
     .type = &RuxXsdTypeUint,
     .use = RUX_XSD_USE_REQUIRED,
     .set = [](void* t, const RuxString* v, RuxAllocator*) { return SetUint(&R<Ext>(t).r, v); }},
};

// There is no store because the root has no parent; the finished Node goes to the caller of the
// parse or to the packet callback.
const RuxXsdElementDef kRoot = {.kind = kElement,
                                .name = "n",
                                .minOccurs = 1,
                                .maxOccurs = 1,
                                .type = &kNodeType,
                                .new_ = New<Node>,
                                .delete_ = Delete<Node>};
const RuxXsdSchema kSchema = {.root = &kRoot};
}  // namespace

const RuxXsdTypeDef kNodeType = {.name = "Node",
                                 .sequenceContent = &kNodeContent,
                                 .attributeCount = 2,
                                 .attributes = kNodeAttributes};
const RuxXsdTypeDef kExtType = {.name = "Ext",
                                .extensionBase = &kExtBase,
                                .sequenceContent = &kExtContent,
                                .attributeCount = 1,
                                .attributes = kExtAttributes};

// ---- Tokenizer: whole against pieces ----

namespace
{
// Works only for a parser constructed with a std::string as its user data, as TokenizeInPieces
// does.
std::string& Log(RuxXmlParser* p)
{
    return *static_cast<std::string*>(RuxXmlParserGetUserData(p));
}
// Copies by length, so zero bytes inside the text are kept and compared too.
std::string T(const RuxString* s)
{
    return std::string(RuxStringData(s), RuxStringLength(s));
}

// Each handler appends a letter of its own and its text, then returns true. Call boundaries count:
// text ab given in one call logs Cab, in two calls CaCb, so the tokenizer must split its calls the
// same way however the input is cut.
void Record(RuxXmlParser* p)
{
    RuxXmlParserSetStartElemHandler(
        p, [](RuxXmlParser* x, const RuxString* n) { return Log(x) += "S" + T(n), true; });
    RuxXmlParserSetEndOfStartElemHandler(
        p, [](RuxXmlParser* x, const RuxString* n) { return Log(x) += "T" + T(n), true; });
    RuxXmlParserSetEndElemHandler(
        p, [](RuxXmlParser* x, const RuxString* n) { return Log(x) += "E" + T(n), true; });
    RuxXmlParserSetAttrHandler(p, [](RuxXmlParser* x, const RuxString* n, const RuxString* v)
                               { return Log(x) += "A" + T(n) + "=" + T(v), true; });
    RuxXmlParserSetCharHandler(
        p, [](RuxXmlParser* x, const RuxString* t) { return Log(x) += "C" + T(t), true; });
    RuxXmlParserSetCommentHandler(
        p, [](RuxXmlParser* x, const RuxString* t) { return Log(x) += "M" + T(t), true; });
    RuxXmlParserSetPIHandler(p, [](RuxXmlParser* x, const RuxString* t, const RuxString* d)
                             { return Log(x) += "P" + T(t) + "|" + T(d), true; });
}

// Piece sizes from the seed: 1 to 16 bytes, varying along the document.
size_t PieceSize(uint32_t& state)
{
    // Unsigned arithmetic wraps by definition, so UBSan has nothing to report. The state is the
    // caller's variable, which makes successive sizes differ.
    state = state * 1103515245u + 12345u;
    // Takes higher bits because the low bits of such a generator repeat after a short period. A
    // state of 1 becomes 1103527590, shifted 16838, modulo 16 gives 6, so the first piece is 7
    // bytes.
    return 1 + (state >> 16) % 16;
}

// A starting seed of 0 passes the document in one piece. The returned log is the full record that
// the caller compares.
std::string TokenizeInPieces(std::string_view doc, uint32_t seed)
{
    std::string log;
    RuxXmlParser p;
    RuxXmlParserConstruct(&p, 4, &log, RuxAllocatorGetDefault());
    Record(&p);
    bool ok = true;
    size_t at = 0;
    // The body runs before the test so that an empty document still gets one call, marked as the
    // end of input.
    do
    {
        // The last piece is cut to what is left: with seed 1, 20 bytes go in as 7 and then 13,
        // though the generator asked for 15.
        const size_t n = seed == 0 ? doc.size() : std::min(doc.size() - at, PieceSize(seed));
        RuxXmlChunkSource chunk;
        // The last argument is true only for the piece that reaches the end of the document.
        RuxXmlChunkSourceConstruct(&chunk, doc.data() + at, n, at + n == doc.size());
        ok = RuxXmlParserParse(&p, &chunk.base);
        at += n;
    } while (ok && at < doc.size());
    log += ok ? "|ok|" : "|failed|";
    // Position is part of the comparison, so line and column must not depend on where a piece
    // began. The error text is copied before the parser is destructed.
    log += T(RuxXmlParserGetError(&p)) + "|" + std::to_string(RuxXmlParserGetLine(&p)) + ":" +
           std::to_string(RuxXmlParserGetColumn(&p));
    RuxXmlParserDestruct(&p);
    return log;
}

void StreamInPieces(std::string_view doc, uint32_t seed)
{
    RuxXsdParser parser;
    if (!RuxXsdParserConstruct(&parser, &kSchema, RuxAllocatorGetDefault()))
        abort();
    // The answer depends on the document, so both occur: no nested n or an even number gives true,
    // an odd number false. The callback neither keeps nor frees the document.
    RuxXsdParserSetPacketCallback(
        &parser,
        [](RuxXsdParser*, void* document, void*)
        { return R<Node>(document).nodes.size() % 2 == 0; },
        nullptr);
    for (size_t at = 0; at < doc.size();)
    {
        const size_t n = std::min(doc.size() - at, PieceSize(seed));
        RuxXmlChunkSource chunk;
        // No piece is marked as the last, since a stream may always go on; an input can therefore
        // stop in the middle of an element.
        RuxXmlChunkSourceConstruct(&chunk, doc.data() + at, n, false);
        // The result is ignored on purpose of coverage: later pieces are still fed after a failed
        // call.
        RuxXsdParserParse(&parser, &chunk.base);
        at += n;
    }
    // May run with elements still open, so objects built only in part have to be released here or
    // they show as leaks.
    RuxXsdParserDestruct(&parser);
}
}  // namespace

// libFuzzer calls this once before the first input, so the library is set up before any parser is
// constructed.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RuxXmlInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no seed, and size - 1 below would wrap to a huge length.
    if (size == 0)
        return 0;
    // Setting the low bit keeps the seed from being 0, which would select the whole-document run
    // and compare it with itself. Bytes 0x42 and 0x43 thus give the same cuts.
    const uint32_t seed = data[0] | 1u;
    // Refers to the fuzzer's buffer without a copy or a terminating zero, so the parsers must go
    // by the length alone.
    const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);

    if (TokenizeInPieces(doc, 0) != TokenizeInPieces(doc, seed))
        abort();

    // Null is the normal result for a rejected document. Otherwise the caller owns the Node, which
    // was made by the root's new_ and must be destroyed as that type with the same allocator.
    if (void* node = RuxXsdParseBuffer(doc.data(), doc.size(), &kSchema, RuxAllocatorGetDefault()))
        Delete<Node>(node, RuxAllocatorGetDefault());
    StreamInPieces(doc, seed);
    return 0;
}
