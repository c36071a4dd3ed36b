/*
 * Exercises the schema-driven XML parser with small hand-written schemas. Each schema is a chain
 * of constant descriptor tables whose callbacks work on plain C++ records: new_ makes a value, the
 * text conversion or the children's store callbacks fill it, its own store copies it into the
 * parent, and delete_ frees it. The fixture parses a text with a fresh parser over a counting
 * allocator and keeps the answered records until TearDown, where the count of live blocks must be
 * zero, so every fixture test is a leak test too. Later sections add schemas for recursion, groups
 * and a repeating alternative, each placed just before the tests that use it.
 */
#include "RuxXsdParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"
#include "RuxXsdTestCallbacks.h"

// A small hand-written schema in the shape generated code gives one, over plain C++ records:
//
//   <doc version="int" [any attribute -> unparsedAttr]>      version required
//     title (short name t) string   1          item  Item   0..n   (id="uint" optional, label 0..1)
//     num   int            0..1                note  string 0..n
//     big   int64          0..1                body  choice of a (string) or b (int), 0..1
//     flag  boolean        0..1                deep  Deep   0..1   Deep extends Ext extends Base:
//     data  base64Binary   0..1                                    Base: x; Ext: y; Deep: z
//     level int at most 10 0..1                content anyType 0..1
//                                              unparsed (raw catch-all) 0..n
namespace
{
using rux::xmltest::Str;

// Both members are optional so that a test can tell an absent value from one that was read. If the
// default text 5 in the id descriptor were ever applied, it would show here as 5 instead of
// nullopt.
struct Item
{
    std::optional<uint32_t> id;
    std::optional<std::string> label;
};
// kind is 0 until an alternative is stored, then 1 for a and 2 for b. The store callbacks replace
// the whole record, so the member of the other alternative is reset at the same time.
struct Choice
{
    int kind = 0;
    std::string a;
    int32_t b = 0;
};
// The choice is a record of its own inside Body because its descriptor makes, stores and deletes a
// Choice separately from the Body around it.
struct Body
{
    Choice choice;
};
struct Base
{
    std::string x;
};
// The extended record is held by value. The extension descriptor fills a separate Base and copies
// it in here, while y is written straight into the Ext.
struct Ext
{
    Base base;
    int32_t y = 0;
};
struct Deep
{
    Ext ext;
    std::string z;
};
// Members are optional where a test must see whether the element or attribute occurred. title is a
// plain string although the schema requires it, because a document that ends without a title is
// still accepted and leaves it empty.
struct Doc
{
    int32_t version = 0;
    std::optional<std::string> unparsedAttr;
    std::string title;
    std::optional<int32_t> num;
    std::optional<int64_t> big;
    std::optional<bool> flag;
    // Holds the decoded bytes, not the base64 text: aGk= is kept as hi.
    std::optional<std::string> data;
    std::optional<int32_t> level;
    std::vector<Item> items;
    std::vector<std::string> notes;
    std::optional<Body> body;
    std::optional<Deep> deep;
    std::optional<std::string> content;
    std::vector<std::string> unparsed;
};

// ---- Callbacks, as generated code writes them ----

using namespace rux::xsdtest;

constexpr uint32_t kElement = RUX_XSD_KIND_ELEMENT;

// In these tables p is the nearest enclosing value and o the finished one. The label sits inside a
// sequence, yet p is the Item, because the sequence descriptor has no value of its own. The
// lambdas assign by copy and then answer 1 through the comma operator, so the object behind o
// still has to be released with delete_ afterwards.
const RuxXsdElementDef kItemChildren[] = {
    {.kind = kElement,
     .name = "label",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Item>(p).label = S(o), 1; },
     .delete_ = DeleteString},
};
// A sequence without new_, store and delete_ adds no record: it only orders its children, which
// store into the value of the type that owns the sequence. childCount is written by hand here and
// must be changed together with the array.
const RuxXsdElementDef kItemContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                       .name = "",
                                       .minOccurs = 1,
                                       .maxOccurs = 1,
                                       .childCount = 1,
                                       .children = kItemChildren};
// The default text is there on purpose: ReadsEveryKindOfMember checks that an item without an id
// still has none. Item has no catch-all attribute, so any other attribute name fails the document,
// which the tests for failures and recovery rely on.
const RuxXsdAttrDef kItemAttributes[] = {
    {.name = "id",
     .type = &RuxXsdTypeUint,
     .use = RUX_XSD_USE_OPTIONAL,
     .hasDefault = 1,
     .defaultText = "5",
     .set =
         [](void* t, const RuxString* v, RuxAllocator*)
     {
         // The conversion writes through a plain uint32_t pointer, which an optional cannot offer
         // while it is empty, so the number goes through a local first. For 0x10 the local becomes
         // 16 and the optional is then set to 16.
         uint32_t id;
         RuxUintConvXml2C(&id, v);
         return R<Item>(t).id = id, 1;
     }},
};
const RuxXsdTypeDef kItemType = {.name = "Item",
                                 .sequenceContent = &kItemContent,
                                 .attributeCount = 1,
                                 .attributes = kItemAttributes};

// Here p is a Choice, the value made by the choice descriptor that lists these children, not the
// Body.
const RuxXsdElementDef kChoiceChildren[] = {
    {.kind = kElement,
     .name = "a",
     .minOccurs = 1,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store =
         [](void* p, void* o) {
             // Assigning all three members at once sets kind and clears b, so kind and the filled
             // member cannot disagree.
             return R<Choice>(p) = {1, S(o), 0}, 1;
         },
     .delete_ = DeleteString},
    {.kind = kElement,
     .name = "b",
     .minOccurs = 1,
     .maxOccurs = 1,
     .type = &RuxXsdTypeInt,
     .new_ = New<int32_t>,
     .store =
         [](void* p, void* o) {
             return R<Choice>(p) = {2, "", V<int32_t>(o)}, 1;
         },
     .delete_ = Delete<int32_t>},
};
// Unlike a sequence, this choice has callbacks and therefore a value of its own: a Choice is made,
// one alternative stores into it, and it is then copied into the Body. For <body><b>7</b></body>
// the b callback yields kind 2 and b 7, and this store puts that into Body::choice.
const RuxXsdElementDef kBodyContent = {
    .kind = RUX_XSD_KIND_CHOICE,
    .name = "",
    .minOccurs = 1,
    .maxOccurs = 1,
    .childCount = 2,
    .children = kChoiceChildren,
    .new_ = New<Choice>,
    .store = [](void* p, void* o) { return R<Body>(p).choice = R<Choice>(o), 1; },
    .delete_ = Delete<Choice>};
// Body has neither a catch-all element nor attributes. An unknown child or a second alternative
// therefore fails the document, although the enclosing Doc does have a catch-all.
const RuxXsdTypeDef kBodyType = {.name = "Body", .choiceContent = &kBodyContent};

const RuxXsdElementDef kBaseChildren[] = {
    {.kind = kElement,
     .name = "x",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Base>(p).x = S(o), 1; },
     .delete_ = DeleteString}};
const RuxXsdElementDef kBaseContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                       .name = "",
                                       .minOccurs = 1,
                                       .maxOccurs = 1,
                                       .childCount = 1,
                                       .children = kBaseChildren};
const RuxXsdTypeDef kBaseType = {.name = "Base", .sequenceContent = &kBaseContent};
// An extension is a particle with a type and a value but no element name of its own. Its Base is
// filled from x found directly inside the extending element and is then copied into Ext::base, so
// the document shows no extra level.
const RuxXsdElementDef kExtBase = {
    .kind = RUX_XSD_KIND_EXTENSION,
    .name = "",
    .minOccurs = 1,
    .maxOccurs = 1,
    .type = &kBaseType,
    .new_ = New<Base>,
    .store = [](void* p, void* o) { return R<Ext>(p).base = R<Base>(o), 1; },
    .delete_ = Delete<Base>};
// y belongs to the extending type, so its p is the Ext itself, not the Base next to it.
const RuxXsdElementDef kExtChildren[] = {
    {.kind = kElement,
     .name = "y",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeInt,
     .new_ = New<int32_t>,
     .store = [](void* p, void* o) { return R<Ext>(p).y = V<int32_t>(o), 1; },
     .delete_ = Delete<int32_t>}};
const RuxXsdElementDef kExtContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                      .name = "",
                                      .minOccurs = 1,
                                      .maxOccurs = 1,
                                      .childCount = 1,
                                      .children = kExtChildren};
// The base comes before the type's own sequence, so in the document x is expected ahead of y.
const RuxXsdTypeDef kExtType = {
    .name = "Ext", .extensionBase = &kExtBase, .sequenceContent = &kExtContent};
// The second extension level. In <deep><x>1</x><y>2</y><z>3</z></deep> x goes into a Base, that
// Base into an Ext, and the Ext into the Deep, while z is stored into the Deep directly. A store
// callback that cast p to the wrong level would write into an unrelated record.
const RuxXsdElementDef kDeepBase = {
    .kind = RUX_XSD_KIND_EXTENSION,
    .name = "",
    .minOccurs = 1,
    .maxOccurs = 1,
    .type = &kExtType,
    .new_ = New<Ext>,
    .store = [](void* p, void* o) { return R<Deep>(p).ext = R<Ext>(o), 1; },
    .delete_ = Delete<Ext>};
const RuxXsdElementDef kDeepChildren[] = {
    {.kind = kElement,
     .name = "z",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Deep>(p).z = S(o), 1; },
     .delete_ = DeleteString}};
const RuxXsdElementDef kDeepContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                       .name = "",
                                       .minOccurs = 1,
                                       .maxOccurs = 1,
                                       .childCount = 1,
                                       .children = kDeepChildren};
const RuxXsdTypeDef kDeepType = {
    .name = "Deep", .extensionBase = &kDeepBase, .sequenceContent = &kDeepContent};

// The facet that the type below passes to validate by address; its type must stay int32_t because
// validate reads it as one.
const int32_t kMaxLevel = 10;
// The text is converted as an ordinary int and the result is then checked against the facet. With
// a limit of 10, the value 10 passes because the comparison is inclusive, and 11 fails the whole
// document. The casts only remove const for the accessor; neither value is changed.
const RuxXsdConverter kLevelConverter = {
    .label = "level",
    .validate = [](const void* facets, const void* v)
    { return V<int32_t>(const_cast<void*>(v)) <= V<int32_t>(const_cast<void*>(facets)); },
    .Xml2C = RuxIntConvXml2C};
const RuxXsdTypeDef kLevelType = {
    .name = "level", .facets = &kMaxLevel, .converter = &kLevelConverter};

// Further names under which the same element is accepted, ended by a null pointer. With the prefix
// removed, <p:t> matches t and is stored as the title.
const char* const kTitleAlias[] = {"t", nullptr};

// The order of this table is part of the schema, since the search only moves forward through it.
// title comes first and is required, so a num without a title before it fails. unparsed comes
// last, so that the declared names are tried first; once it has been reached, nothing declared can
// follow. For the repeating entries new_ makes the vector and newItem one element, addItem copies
// the element into the vector, and store copies the whole vector into the Doc.
const RuxXsdElementDef kDocChildren[] = {
    {.kind = kElement,
     .name = "title",
     .minOccurs = 1,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .alias = kTitleAlias,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Doc>(p).title = S(o), 1; },
     .delete_ = DeleteString},
    {.kind = kElement,
     .name = "num",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeInt,
     .new_ = New<int32_t>,
     .store = [](void* p, void* o) { return R<Doc>(p).num = V<int32_t>(o), 1; },
     .delete_ = Delete<int32_t>},
    {.kind = kElement,
     .name = "big",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeInt64,
     .new_ = New<int64_t>,
     .store = [](void* p, void* o) { return R<Doc>(p).big = V<int64_t>(o), 1; },
     .delete_ = Delete<int64_t>},
    {.kind = kElement,
     .name = "flag",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeBoolean,
     .new_ = New<uint8_t>,
     .store = [](void* p, void* o) { return R<Doc>(p).flag = V<uint8_t>(o) != 0, 1; },
     .delete_ = Delete<uint8_t>},
    {.kind = kElement,
     .name = "data",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeBase64Binary,
     .new_ = NewBuffer,
     .store = [](void* p, void* o) { return R<Doc>(p).data = BufferText(o), 1; },
     .delete_ = DeleteBuffer},
    {.kind = kElement,
     .name = "level",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &kLevelType,
     .new_ = New<int32_t>,
     .store = [](void* p, void* o) { return R<Doc>(p).level = V<int32_t>(o), 1; },
     .delete_ = Delete<int32_t>},
    {.kind = kElement,
     .name = "item",
     .minOccurs = 0,
     .maxOccurs = RUX_XSD_UNBOUNDED,
     .type = &kItemType,
     .new_ = New<std::vector<Item>>,
     .store = [](void* p, void* o) { return R<Doc>(p).items = R<std::vector<Item>>(o), 1; },
     .newItem = New<Item>,
     .delete_ = Delete<std::vector<Item>>,
     .addItem = [](void* v, void* i) { return R<std::vector<Item>>(v).push_back(R<Item>(i)), 1; },
     .deleteItem = Delete<Item>},
    {.kind = kElement,
     .name = "note",
     .minOccurs = 0,
     .maxOccurs = RUX_XSD_UNBOUNDED,
     .type = &RuxXsdTypeString,
     .new_ = New<std::vector<std::string>>,
     .store = [](void* p, void* o) { return R<Doc>(p).notes = R<std::vector<std::string>>(o), 1; },
     .newItem = NewString,
     .delete_ = Delete<std::vector<std::string>>,
     .addItem = AddString,
     .deleteItem = DeleteString},
    {.kind = kElement,
     .name = "body",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &kBodyType,
     .new_ = New<Body>,
     .store = [](void* p, void* o) { return R<Doc>(p).body = R<Body>(o), 1; },
     .delete_ = Delete<Body>},
    {.kind = kElement,
     .name = "deep",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &kDeepType,
     .new_ = New<Deep>,
     .store = [](void* p, void* o) { return R<Doc>(p).deep = R<Deep>(o), 1; },
     .delete_ = Delete<Deep>},
    {.kind = kElement,
     .name = "content",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeAnyType,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Doc>(p).content = S(o), 1; },
     .delete_ = DeleteString},
    {.kind = kElement,
     .name = "unparsed",
     .minOccurs = 0,
     .maxOccurs = RUX_XSD_UNBOUNDED,
     .raw = 1,
     .type = &RuxXsdTypeAnyType,
     .new_ = New<std::vector<std::string>>,
     .store = [](void* p, void* o)
     { return R<Doc>(p).unparsed = R<std::vector<std::string>>(o), 1; },
     .newItem = NewString,
     .delete_ = Delete<std::vector<std::string>>,
     .addItem = AddString,
     .deleteItem = DeleteString},
};
// The child count is computed from the array, so entries can be added to kDocChildren without
// touching this line.
const RuxXsdElementDef kDocContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                      .name = "",
                                      .minOccurs = 1,
                                      .maxOccurs = 1,
                                      .childCount = sizeof kDocChildren / sizeof kDocChildren[0],
                                      .children = kDocChildren};
// The catch-all entry takes attributes that match no declared name, compared with their prefix:
// q:version goes there and leaves version alone. Its setter overwrites, so of several unknown
// attributes the last one remains.
const RuxXsdAttrDef kDocAttributes[] = {
    {.name = "version",
     .type = &RuxXsdTypeInt,
     .use = RUX_XSD_USE_REQUIRED,
     .set =
         [](void* t, const RuxString* v, RuxAllocator*)
     {
         // version is a plain member that always exists, so the conversion can write straight into
         // the Doc, without the local that the optional id needs.
         RuxIntConvXml2C(&R<Doc>(t).version, v);
         return 1;
     }},
    {.name = "unparsedAttr",
     .type = &RuxXsdTypeAnyType,
     .use = RUX_XSD_USE_UNPARSED,
     .set = [](void* t, const RuxString* v, RuxAllocator*)
     { return R<Doc>(t).unparsedAttr = Str(v), 1; }},
};
const RuxXsdTypeDef kDocType = {.name = "Doc",
                                .sequenceContent = &kDocContent,
                                .attributeCount = 2,
                                .attributes = kDocAttributes};
// The root has no store because there is no parent to store into; the finished Doc is the result
// of the parse. delete_ is still needed for a document that fails halfway.
const RuxXsdElementDef kDocRoot = {.kind = kElement,
                                   .name = "doc",
                                   .minOccurs = 1,
                                   .maxOccurs = 1,
                                   .type = &kDocType,
                                   .new_ = New<Doc>,
                                   .delete_ = Delete<Doc>};
const RuxXsdSchema kSchema = {.root = &kDocRoot};

// ---- Test helpers ----

// Records the parser's ERROR log lines.
class ErrorLog
{
public:
    // The listener holds the address of this object as its data pointer, so an ErrorLog must stay
    // where it was constructed for as long as it listens. The filter limits it to the error level
    // and the parser's own category, so tests can compare the collected text exactly.
    ErrorLog()
    {
        RuxLogListenerConstruct(&listener_, Record, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "=error@RuxXsdParser", false);
        RuxLogAddListener(&listener_);
    }
    // The listener is taken off the log before it is destructed; in the other order the log could
    // still call into a listener that no longer exists.
    ~ErrorLog()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    // The collected messages in the order they arrived, each followed by a newline. A test that
    // parses several texts in one scope clears it between them.
    std::string text;

private:
    // A static function because the log takes a plain function pointer; the object is recovered
    // from the listener's data pointer set in the constructor.
    static void Record(RuxLogListener* l, const RuxLogRecord* r)
    {
        static_cast<ErrorLog*>(RuxLogListenerGetData(l))->text +=
            std::string(RuxLogRecordGetMessage(r)) + "\n";
    }
    RuxLogListener listener_;
};

// The error is a copy of the parser's text, so it can be read after the parser is gone. doc is
// owned by the fixture, and callers must not delete it.
struct Result
{
    Doc* doc = nullptr;
    std::string error;
};

// One synchronized parse with a parser of its own; every block must be back when the test ends.
class XsdTest : public ::testing::Test
{
protected:
    // The records have to be deleted before the blocks are counted, since each record is itself a
    // block of this allocator. What remains after that was left behind by the parser. badFrees
    // must be zero as well.
    void TearDown() override
    {
        for (Doc* d : docs_) Delete<Doc>(d, allocator.get());
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }

    // Runs the full life of one parser: construct, parse the whole text, copy the error, destruct.
    // The record outlives the parser because the caller owns it, so it is noted in docs_ for
    // TearDown, and a test need not free anything even when an assertion ends it early.
    Result Parse(const std::string& text)
    {
        RuxXsdParser parser;
        EXPECT_NE(RuxXsdParserConstruct(&parser, &kSchema, allocator.get()), nullptr);
        RuxXsdBufferSource source;
        Result r;
        r.doc = static_cast<Doc*>(RuxXsdParserSynchronizedParse(
            &parser, RuxXsdBufferSourceConstruct(&source, text.data(), text.size())));
        // Must be read before the parser is destructed, because the text belongs to the parser.
        r.error = Str(RuxXsdParserGetError(&parser));
        RuxXsdParserDestruct(&parser);
        if (r.doc)
            docs_.push_back(r.doc);
        return r;
    }

    // For texts that must parse. The reference points to a record kept until TearDown, so it stays
    // valid through later calls in the same test. After a failure the test is marked failed and
    // gets an empty Doc, so that its remaining checks can run without a null pointer.
    const Doc& Ok(const std::string& text)
    {
        static Doc empty;
        Result r = Parse(text);
        if (r.doc)
            return *r.doc;
        ADD_FAILURE() << r.error;
        // The fallback is shared by all calls, so it is set back to a fresh Doc each time it is
        // handed out.
        return empty = Doc{};
    }

    // Every test in the fixture gets its own allocator, so the counts in TearDown cover that test
    // alone.
    RuxTestAllocator allocator;

private:
    std::vector<Doc*> docs_;
};

// One document with all members in schema order. It also shows where number formats differ: 010 is
// octal for the int num and gives 8, but decimal for the int64 big and gives 10. The five item
// elements yield four records.
TEST_F(XsdTest, ReadsEveryKindOfMember)
{
    const Doc& d =
        Ok("<?xml version='1.0'?><doc version='3'><title> a\n b "
           "</title><num>010</num><big>010</big><flag>TRUE</flag>"
           "<data>aGk=</data><level>10</level><item "
           "id='0x10'><label>one</label></item><item/><item id='2'/>"
           "<item><label>no id</label></item>"
           "<item "
           "id='3'></item><note>n1</note><note/><body><b>7</b></body><deep><x>1</x><y>2</y><z>3</"
           "z></deep>"
           "<content>a &amp; <b x=\"1&amp;\">t&lt;</b></content></doc>");
    EXPECT_EQ(d.version, 3);
    EXPECT_EQ(d.title, " a\n b ");
    EXPECT_EQ(d.num, 8);
    EXPECT_EQ(d.big, 10);
    EXPECT_EQ(d.flag, true);
    EXPECT_EQ(d.data, "hi");
    EXPECT_EQ(d.level, 10);
    // The empty occurrence of a record-typed item adds nothing; an empty string item is added.
    ASSERT_EQ(d.items.size(), 4u);
    EXPECT_EQ(d.items[0].id, 16u);
    EXPECT_EQ(d.items[0].label, "one");
    EXPECT_EQ(d.items[1].id, 2u);
    // The schema's default is never applied.
    EXPECT_EQ(d.items[2].id, std::nullopt);
    EXPECT_EQ(d.items[2].label, "no id");
    EXPECT_EQ(d.items[3].id, 3u);
    EXPECT_EQ(d.notes, (std::vector<std::string>{"n1", ""}));
    ASSERT_TRUE(d.body.has_value());
    EXPECT_EQ(d.body->choice.kind, 2);
    EXPECT_EQ(d.body->choice.b, 7);
    // Each level of a two-level extension keeps its own members.
    ASSERT_TRUE(d.deep.has_value());
    EXPECT_EQ(d.deep->ext.base.x, "1");
    EXPECT_EQ(d.deep->ext.y, 2);
    EXPECT_EQ(d.deep->z, "3");
    // Text directly inside an anyType element is kept as read; nested markup is written back
    // escaped.
    EXPECT_EQ(d.content, "a & <b x=\"1&amp;\">t&lt;</b>");
    EXPECT_FALSE(d.unparsedAttr.has_value());
    EXPECT_TRUE(d.unparsed.empty());
}

// Documents carry keys and passwords the parser cannot tell apart from other values: even at
// DEBUG, no value or text reaches the log.
TEST_F(XsdTest, ValuesAndTextNeverReachTheLog)
{
    LogCapture log("debug");
    const Doc& d =
        Ok("<doc version='3' xmlns:k='s3cr3t-ns'><title>s3cr3t-title</title>"
           "<item id='0x5ec'><label>s3cr3t-label</label></item></doc>");
    EXPECT_EQ(d.title, "s3cr3t-title");
    // Proves that DEBUG lines are really captured and that the attribute was processed. Without
    // it, the zero counts below would also hold if nothing had been logged at all.
    EXPECT_GT(log.CountContaining(RUX_LOG_DEBUG, "Processing A<version>"), 0u);
    for (const char* secret : {"s3cr3t", "0x5ec"})
        for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
            EXPECT_EQ(log.CountContaining(level, secret), 0u) << secret << " at level " << level;
}

// None of these texts fails the document. The int conversion takes its base from the prefix and
// stops at the first character it cannot use: 0x10 is 16, -12abc is -12 and none is 0. The int64
// conversion is decimal, so 0x10 stops after the first 0. For a boolean, TRUE and True count as
// true, while 1 and a text with a leading space give false.
TEST_F(XsdTest, SimpleTypeConversions)
{
    struct Case
    {
        const char* element;
        std::string text;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {"num", "010", 8},      {"num", "0x10", 16},
        {"num", "-12abc", -12}, {"num", "none", 0},
        {"num", "", 0},         {"big", "010", 10},
        {"big", "0x10", 0},     {"big", "-9000000000", -9000000000},
        {"flag", "TRUE", 1},    {"flag", "True", 1},
        {"flag", "1", 0},       {"flag", " true", 0},
        {"flag", "false", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.element) + "=" + c.text);
        const std::string e = c.element;
        const Doc& d = Ok("<doc version='1'><title/><" + e + ">" + c.text + "</" + e + "></doc>");
        // Brings the three member types to one optional type for a single comparison. Because an
        // empty optional differs from 0, a row that expects 0 also proves that the value was
        // stored.
        const std::optional<int64_t> got = e == "num"   ? std::optional<int64_t>(d.num)
                                           : e == "big" ? d.big
                                                        : std::optional<int64_t>(d.flag);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(XsdTest, Base64)
{
    // The expected string is built with an explicit length because its first byte is zero; without
    // the length it would end there and be empty.
    EXPECT_EQ(Ok("<doc version='1'><title/><data>AAEC/w==</data></doc>").data,
              std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(Ok("<doc version='1'><title/><data></data></doc>").data, "");
    // Constructed after the valid cases, so that only the invalid texts below can add lines. They
    // cover missing padding, a foreign character, too much padding, data after the padding and a
    // trailing space.
    ErrorLog log;
    // Invalid text is logged and leaves an empty buffer.
    for (const char* text : {"aG", "aGk", "aG!=", "a===", "aG==aGk=", "aGk= "})
    {
        SCOPED_TRACE(text);
        // The listener keeps collecting over the whole loop. Clearing it lets the exact comparison
        // below prove one line per text, not merely at least one.
        log.text.clear();
        EXPECT_EQ(Ok(std::string("<doc version='1'><title/><data>") + text + "</data></doc>").data,
                  "");
        EXPECT_EQ(log.text, "Error while decoding base64Binary\n");
    }
}

// Of the five attributes the two xmlns ones are dropped, version is matched, and q:version and
// other both go to the catch-all. There other, read last, replaces the 9 and leaves x&y with its
// entity resolved.
TEST_F(XsdTest, NamespacesAndPrefixes)
{
    // Elements match by local name; xmlns attributes never reach a descriptor; a prefixed attribute
    // is not the declared one and goes to the catch-all, the last unknown attribute winning.
    const Doc& d =
        Ok("<p:doc xmlns:p='urn:p' xmlns='urn:d' version='2' q:version='9' other='x&amp;y'>"
           "<p:t>short name</p:t></p:doc>");
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(d.title, "short name");
    EXPECT_EQ(d.unparsedAttr, "x&y");
}

// The kept text is written again rather than copied: attribute values come back in double quotes
// with inner double quotes escaped, <w/> becomes a start and an end tag, and the comment and
// processing instruction disappear. Text lying directly in doc is ignored, both before and after
// title.
TEST_F(XsdTest, UnknownChildrenAreKeptRaw)
{
    const Doc& d =
        Ok("<doc version='1'>ignored<title>t</title> ignored <zz a='1&lt;' b=\"q'\" c='say \"hi\"'>"
           "hi &amp; <w/><p:v>x</p:v><!-- dropped --><?pi dropped?></zz><note>n</note></doc>");
    EXPECT_EQ(d.title, "t");
    // Once a child was kept raw, later children of the same parent are kept raw too.
    EXPECT_EQ(
        d.unparsed,
        (std::vector<std::string>{
            "<zz a=\"1&lt;\" b=\"q'\" c=\"say &quot;hi&quot;\">hi &amp; <w></w><p:v>x</p:v></zz>",
            "<note>n</note>"}));
    EXPECT_TRUE(d.notes.empty());
}

// Namespace declarations inside kept content stay with it, so that its prefixes are bound when it
// is written again; on the elements the parser matches they are still ignored.
TEST_F(XsdTest, KeptContentKeepsItsNamespaceDeclarations)
{
    const Doc& d =
        Ok("<doc version='1' xmlns:n='urn:n'><title>t</title>"
           "<k:a xmlns:k='urn:k' k:x='1'><b xmlns='urn:d'>v</b></k:a></doc>");
    EXPECT_FALSE(d.unparsedAttr.has_value());
    EXPECT_EQ(d.unparsed, (std::vector<std::string>{
                              "<k:a xmlns:k=\"urn:k\" k:x=\"1\"><b xmlns=\"urn:d\">v</b></k:a>"}));
}

// The search only moves forward through a sequence: an element whose place was passed falls to the
// catch-all.
TEST_F(XsdTest, AnElementWhosePlaceWasPassedIsKeptRaw)
{
    // note lies behind num in the table, so after it the search has only body, deep, content and
    // unparsed left to offer, and num ends up in unparsed as markup.
    const Doc& d = Ok("<doc version='1'><title/><note/><num>1</num></doc>");
    EXPECT_FALSE(d.num.has_value());
    EXPECT_EQ(d.unparsed, (std::vector<std::string>{"<num>1</num>"}));
}

// A required child is checked when the search has to pass it to reach a later element. Here the
// end tag comes first, no search takes place, and the document is accepted with an empty title.
TEST_F(XsdTest, RequiredChildAbsentAtTheEndIsNotReported)
{
    const Doc& d = Ok("<doc version='1'></doc>");
    EXPECT_EQ(d.title, "");
}

TEST_F(XsdTest, Failures)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string error;
        std::string logged;  // a line the ERROR log must contain
    };
    // The error column is the parser's own text and must match exactly, while the logged column
    // need only occur somewhere in the ERROR log. In the case of the missed title, num lies behind
    // it; the search may not pass title with no occurrence, so num is reported as not found and
    // the log names title as the cause.
    const Case cases[] = {
        {"another document element", "<other/>", "Could not find element other in schema", ""},
        {"a second document element", "<doc version='1'><title/></doc><doc version='1'/>",
         "Could not find element doc in schema", ""},
        {"missing required attribute", "<doc><title/></doc>", "XML: Semantic error",
         "Missing attributes for element <doc>:\n  \"version\""},
        {"unknown attribute of a type without catch-all",
         "<doc version='1'><title/><item zz='1'/></doc>", "Attribute \"zz\" NOT FOUND.", ""},
        {"a required element missed before a later one", "<doc version='1'><num>1</num></doc>",
         "Could not find element num in schema", "Occurrences of title < 1"},
        // Body has no catch-all, and the document element's is out of reach while body is open.
        {"a second alternative of a choice",
         "<doc version='1'><title/><body><a>x</a><b>1</b></body></doc>",
         "Could not find element b in schema", ""},
        {"an unknown child of a type without catch-all",
         "<doc version='1'><title/><body><zz/></body></doc>", "Could not find element zz in schema",
         ""},
        {"validation", "<doc version='1'><title/><level>11</level></doc>",
         "Validation failure for value of level", ""},
        {"document element not ended", "<doc version='1'><title/>", "XML: Missing end-tag(s)", ""},
        {"malformed XML", "<doc version='1'><title></doc>",
         "XML: Expecting End-Tag title, but found End-Tag doc", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ErrorLog log;
        // In each case no record may be answered, even where the first document element was
        // already complete, as with the second doc. TearDown then checks that the half-built
        // values were freed.
        const Result r = Parse(c.text);
        EXPECT_EQ(r.doc, nullptr);
        EXPECT_EQ(r.error, c.error);
        EXPECT_NE(log.text.find(c.logged), std::string::npos) << log.text;
    }
}

TEST_F(XsdTest, NoDocumentElementGivesNoValue)
{
    EXPECT_EQ(Parse("").doc, nullptr);
    EXPECT_EQ(Parse("<!-- only a comment -->").doc, nullptr);
}

// Both ways in are tried, constructing a parser directly and parsing a text in one call, and each
// logs the line once. The parser is not destructed here, because a failed construction leaves
// nothing to destruct.
TEST_F(XsdTest, SchemaWithoutRoot)
{
    const RuxXsdSchema noRoot = {};
    ErrorLog log;
    RuxXsdParser parser;
    EXPECT_EQ(RuxXsdParserConstruct(&parser, &noRoot, allocator.get()), nullptr);
    EXPECT_EQ(RuxXsdParseCStr("<doc/>", &noRoot, allocator.get()), nullptr);
    EXPECT_EQ(log.text, "No root element found in schema.\nNo root element found in schema.\n");
}

// Every allocation failure fails the document cleanly: no crash, no leak, no half-built value.
TEST_F(XsdTest, OutOfMemoryAnywhere)
{
    const std::string text =
        "<doc version='1'><title>t</title><item id='1'><label>l</label></item><note>n</note>"
        "<body><a>x</a></body><deep><x>1</x><z>2</z></deep><zz q='1'>k</zz></doc>";
    // Each round lets one more allocation succeed than the round before, so the failure moves
    // through every allocation of the parse in turn, until a round has enough and the document is
    // read. That successful round ends the loop.
    for (long successes = 0;; ++successes)
    {
        allocator.failAfter(successes);
        void* doc = RuxXsdParseBuffer(text.data(), text.size(), &kSchema, allocator.get());
        // Set back before the result is examined, so that the limit applies to the parse alone.
        allocator.failAfter(-1);
        // On success the Doc is the one block left: its strings and vectors use the standard
        // allocator and are not counted here. After a failure nothing may remain.
        EXPECT_EQ(allocator.liveBlocks(), doc ? 1u : 0u) << successes;
        if (doc)
        {
            EXPECT_EQ(R<Doc>(doc).unparsed.size(), 1u);
            Delete<Doc>(doc, allocator.get());
            break;
        }
        // A bound for the case that the parse never succeeds, which would otherwise keep the loop
        // running for ever.
        ASSERT_LT(successes, 1000);
    }
}

// What the streaming callbacks see through their user data pointer: the titles in order of
// arrival, and the answer that the first of the two callbacks returns.
struct Stream
{
    std::vector<std::string> titles;
    bool answer = false;
};

TEST_F(XsdTest, StreamingHandsEachDocumentToTheCallback)
{
    RuxXsdParser parser;
    ASSERT_NE(RuxXsdParserConstruct(&parser, &kSchema, allocator.get()), nullptr);
    Stream stream;
    RuxXsdParserSetPacketCallback(
        &parser,
        [](RuxXsdParser*, void* document, void* data)
        {
            auto* s = static_cast<Stream*>(data);
            // The title is copied out because the record is valid only during the callback.
            // Nothing is added to the fixture's docs_, since the parser deletes the record itself.
            s->titles.push_back(R<Doc>(document).title);
            return s->answer;
        },
        &stream);
    // A callback that fails does not stop the next document; pieces may cut documents anywhere.
    const std::string text =
        "<doc version='1'><title>one</title></doc>\n<doc version='2'><title>two</title></doc>";
    // The text has 83 characters, so there are twelve pieces: eleven of 7 characters and a last
    // one of 6, which is why the length is capped. Tags and titles are cut in the middle, so the
    // same parser has to carry its state from one call to the next. The callback answers false for
    // both documents, and every call must still answer true.
    for (size_t at = 0; at < text.size(); at += 7)
    {
        RuxXmlChunkSource chunk;
        RuxXmlChunkSourceConstruct(&chunk, text.data() + at, std::min<size_t>(7, text.size() - at),
                                   false);
        EXPECT_TRUE(RuxXsdParserParse(&parser, &chunk.base)) << Str(RuxXsdParserGetError(&parser));
    }
    EXPECT_EQ(stream.titles, (std::vector<std::string>{"one", "two"}));
    RuxXsdParserPacketCallback callback;
    void* data;
    RuxXsdParserGetPacketCallback(&parser, &callback, &data);
    EXPECT_EQ(data, &stream);
    RuxXsdParserDestruct(&parser);
}

// The first text fails on the attribute zz before doc is closed, so its title x is never handed to
// the callback. The second call goes to the same parser without an explicit reset; the parser
// drops the failed document by itself, and only ok is collected.
TEST_F(XsdTest, StreamingRecoversAfterABrokenDocument)
{
    RuxXsdParser parser;
    ASSERT_NE(RuxXsdParserConstruct(&parser, &kSchema, allocator.get()), nullptr);
    Stream stream;
    stream.answer = true;
    RuxXsdParserSetPacketCallback(
        &parser,
        [](RuxXsdParser*, void* document, void* data)
        {
            static_cast<Stream*>(data)->titles.push_back(R<Doc>(document).title);
            return true;
        },
        &stream);
    RuxXmlChunkSource chunk;
    const std::string broken = "<doc version='1'><title>x</title><item zz='1'/>";
    RuxXmlChunkSourceConstruct(&chunk, broken.data(), broken.size(), true);
    EXPECT_FALSE(RuxXsdParserParse(&parser, &chunk.base));
    // Read before the next parse, which starts by resetting the parser.
    EXPECT_EQ(Str(RuxXsdParserGetError(&parser)), "Attribute \"zz\" NOT FOUND.");
    const std::string good = "<doc version='1'><title>ok</title></doc>";
    RuxXmlChunkSourceConstruct(&chunk, good.data(), good.size(), true);
    EXPECT_TRUE(RuxXsdParserParse(&parser, &chunk.base));
    EXPECT_EQ(stream.titles, (std::vector<std::string>{"ok"}));
    RuxXsdParserDestruct(&parser);
}

// A recursive schema: <r><r>...</r></r>; each level holds an element and a sequence context.
extern const RuxXsdTypeDef kNestType;
// The child has the same type as the element that contains it, which is why the type is declared
// above and defined only below. Each store sets the parent to the child's count plus one, so the
// root's value is the number of levels beneath it.
const RuxXsdElementDef kNestChildren[] = {
    {.kind = kElement,
     .name = "r",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &kNestType,
     .new_ = New<int>,
     .store = [](void* p, void* o) { return R<int>(p) = R<int>(o) + 1, 1; },
     .delete_ = Delete<int>}};
const RuxXsdElementDef kNestContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                       .name = "",
                                       .minOccurs = 1,
                                       .maxOccurs = 1,
                                       .childCount = 1,
                                       .children = kNestChildren};
const RuxXsdTypeDef kNestType = {.name = "Nest", .sequenceContent = &kNestContent};
const RuxXsdElementDef kNestRoot = {.kind = kElement,
                                    .name = "r",
                                    .minOccurs = 1,
                                    .maxOccurs = 1,
                                    .type = &kNestType,
                                    .new_ = New<int>,
                                    .delete_ = Delete<int>};
const RuxXsdSchema kNestSchema = {.root = &kNestRoot};

// Every enclosing level holds two contexts, so fifty levels stay within the limit of 100, and the
// root's value is 49. In the deeper document the first fifty levels already hold all 100, and the
// fifty-first element finds no room. The parse then answers null, and TearDown checks that all the
// open values were freed.
TEST_F(XsdTest, AtMostOneHundredOpenContexts)
{
    auto nested = [](int depth)
    {
        std::string doc;
        for (int i = 0; i < depth; ++i) doc += "<r>";
        for (int i = 0; i < depth; ++i) doc += "</r>";
        return doc;
    };
    std::string doc = nested(50);
    void* value = RuxXsdParseBuffer(doc.data(), doc.size(), &kNestSchema, allocator.get());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(R<int>(value), 49);
    Delete<int>(value, allocator.get());
    doc = nested(51);
    EXPECT_EQ(RuxXsdParseBuffer(doc.data(), doc.size(), &kNestSchema, allocator.get()), nullptr);
}

// A group in the middle of a sequence, whose first member is required:
//   <g>  [a, b 0..1] 0..1  c </g>
//   <gr> [a, b 0..1] 0..n  c </gr>
struct Pair
{
    std::string a;
    std::optional<std::string> b;
};
// Serves both schemas: the optional group fills pair and the repeated one fills pairs, while c is
// common to both. The member that belongs to the other schema stays empty.
struct Grouped
{
    std::optional<Pair> pair;
    std::vector<Pair> pairs;
    std::string c;
};
// Shared by both group descriptors. In either case p is a Pair, made by new_ for the group that
// occurs once and by newItem for the one that repeats.
const RuxXsdElementDef kPairChildren[] = {
    {.kind = kElement,
     .name = "a",
     .minOccurs = 1,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Pair>(p).a = S(o), 1; },
     .delete_ = DeleteString},
    {.kind = kElement,
     .name = "b",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<Pair>(p).b = S(o), 1; },
     .delete_ = DeleteString},
};
// Copied by value into both child tables below, so it must stay defined above them.
const RuxXsdElementDef kGroupedC = {
    .kind = kElement,
    .name = "c",
    .minOccurs = 1,
    .maxOccurs = 1,
    .type = &RuxXsdTypeString,
    .new_ = NewString,
    .store = [](void* p, void* o) { return R<Grouped>(p).c = S(o), 1; },
    .delete_ = DeleteString};
// The group has callbacks and so a Pair of its own, which reaches Grouped::pair only if the group
// occurs. minOccurs 0 applies to the group as a whole; inside it a is still required.
const RuxXsdElementDef kOptionalGroupChildren[] = {
    {.kind = RUX_XSD_KIND_GROUP,
     .name = "",
     .minOccurs = 0,
     .maxOccurs = 1,
     .childCount = 2,
     .children = kPairChildren,
     .new_ = New<Pair>,
     .store = [](void* p, void* o) { return R<Grouped>(p).pair = R<Pair>(o), 1; },
     .delete_ = Delete<Pair>},
    kGroupedC,
};
// Two levels of values are at work: new_ makes the vector once, and each occurrence of the group
// makes a Pair with newItem, which addItem copies into the vector. The callbacks must match in
// type, since all of them receive untyped pointers.
const RuxXsdElementDef kRepeatedGroupChildren[] = {
    {.kind = RUX_XSD_KIND_GROUP,
     .name = "",
     .minOccurs = 0,
     .maxOccurs = RUX_XSD_UNBOUNDED,
     .childCount = 2,
     .children = kPairChildren,
     .new_ = New<std::vector<Pair>>,
     .store = [](void* p, void* o) { return R<Grouped>(p).pairs = R<std::vector<Pair>>(o), 1; },
     .newItem = New<Pair>,
     .delete_ = Delete<std::vector<Pair>>,
     .addItem = [](void* v, void* i) { return R<std::vector<Pair>>(v).push_back(R<Pair>(i)), 1; },
     .deleteItem = Delete<Pair>},
    kGroupedC,
};
const RuxXsdElementDef kOptionalGroupContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                                .name = "",
                                                .minOccurs = 1,
                                                .maxOccurs = 1,
                                                .childCount = 2,
                                                .children = kOptionalGroupChildren};
const RuxXsdElementDef kRepeatedGroupContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                                .name = "",
                                                .minOccurs = 1,
                                                .maxOccurs = 1,
                                                .childCount = 2,
                                                .children = kRepeatedGroupChildren};
const RuxXsdTypeDef kOptionalGroupType = {.name = "OptionalGroup",
                                          .sequenceContent = &kOptionalGroupContent};
const RuxXsdTypeDef kRepeatedGroupType = {.name = "RepeatedGroup",
                                          .sequenceContent = &kRepeatedGroupContent};
const RuxXsdElementDef kOptionalGroupRoot = {.kind = kElement,
                                             .name = "g",
                                             .minOccurs = 1,
                                             .maxOccurs = 1,
                                             .type = &kOptionalGroupType,
                                             .new_ = New<Grouped>,
                                             .delete_ = Delete<Grouped>};
const RuxXsdElementDef kRepeatedGroupRoot = {.kind = kElement,
                                             .name = "gr",
                                             .minOccurs = 1,
                                             .maxOccurs = 1,
                                             .type = &kRepeatedGroupType,
                                             .new_ = New<Grouped>,
                                             .delete_ = Delete<Grouped>};
const RuxXsdSchema kOptionalGroupSchema = {.root = &kOptionalGroupRoot};
const RuxXsdSchema kRepeatedGroupSchema = {.root = &kRepeatedGroupRoot};

// Adds the parsing of Grouped records with a schema chosen per call, and keeps those records in a
// list of their own, because each must be deleted as the type it was made as.
class XsdGroupTest : public XsdTest
{
protected:
    // The Grouped records go first: the base TearDown counts the live blocks and would report them
    // as leaks if it ran earlier.
    void TearDown() override
    {
        for (Grouped* g : values_) Delete<Grouped>(g, allocator.get());
        XsdTest::TearDown();
    }

    // The value, or null with the parser's error text in error.
    Grouped* ParseGrouped(const RuxXsdSchema& schema, const std::string& text, std::string& error)
    {
        RuxXsdParser parser;
        EXPECT_NE(RuxXsdParserConstruct(&parser, &schema, allocator.get()), nullptr);
        RuxXsdBufferSource source;
        auto* g = static_cast<Grouped*>(RuxXsdParserSynchronizedParse(
            &parser, RuxXsdBufferSourceConstruct(&source, text.data(), text.size())));
        error = Str(RuxXsdParserGetError(&parser));
        RuxXsdParserDestruct(&parser);
        if (g)
            values_.push_back(g);
        return g;
    }

    // A document that parses without an error text or an ERROR log line.
    const Grouped& Good(const RuxXsdSchema& schema, const std::string& text)
    {
        static Grouped empty;
        // Listens only during this parse, so that an optional group which is passed over can be
        // shown to log no error either.
        ErrorLog log;
        std::string error;
        // The record is noted in values_ and lives until TearDown, so the returned reference stays
        // valid through further parses in the same test.
        const Grouped* g = ParseGrouped(schema, text, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(log.text, "");
        if (g)
            return *g;
        ADD_FAILURE() << text;
        return empty = Grouped{};
    }

    // For texts that must fail; answers the parser's error text so that the caller can compare it.
    // A record answered by mistake is still freed in TearDown.
    std::string Bad(const RuxXsdSchema& schema, const std::string& text)
    {
        std::string error;
        EXPECT_EQ(ParseGrouped(schema, text, error), nullptr) << text;
        return error;
    }

private:
    std::vector<Grouped*> values_;
};

// For <g><c>3</c></g> the search looks into the group, finds a required but not matching, gives
// the group up as absent and goes on to c. No Pair may be stored for that attempt, so pair must
// stay nullopt rather than hold an empty record.
TEST_F(XsdGroupTest, OptionalGroupPresentOrAbsentBeforeALaterElement)
{
    const Grouped& both = Good(kOptionalGroupSchema, "<g><a>1</a><b>2</b><c>3</c></g>");
    ASSERT_TRUE(both.pair);
    EXPECT_EQ(both.pair->a, "1");
    EXPECT_EQ(both.pair->b, "2");
    EXPECT_EQ(both.c, "3");

    const Grouped& first = Good(kOptionalGroupSchema, "<g><a>1</a><c>3</c></g>");
    ASSERT_TRUE(first.pair);
    EXPECT_EQ(first.pair->a, "1");
    EXPECT_FALSE(first.pair->b);
    EXPECT_EQ(first.c, "3");

    // The absent group is passed over: its required first member means only that it is not there.
    const Grouped& absent = Good(kOptionalGroupSchema, "<g><c>3</c></g>");
    EXPECT_FALSE(absent.pair);
    EXPECT_EQ(absent.c, "3");

    // Without its first member the group cannot begin, and nothing after it takes b.
    ErrorLog log;
    // The group cannot begin with b, so the search moves on to c. That does not match either and
    // is required, so it cannot be passed, and this is why the log names c and not a.
    EXPECT_EQ(Bad(kOptionalGroupSchema, "<g><b>2</b><c>3</c></g>"),
              "Could not find element b in schema");
    EXPECT_NE(log.text.find("Occurrences of c < 1"), std::string::npos) << log.text;
    // A group that may occur once does not take a second occurrence.
    EXPECT_EQ(Bad(kOptionalGroupSchema, "<g><a>1</a><a>2</a><c>3</c></g>"),
              "Could not find element a in schema");
}

// After each finished group the next element decides: an a begins a new Pair, and a c ends the
// repetition. In the longest good text the first Pair gets 1 and 2, the second gets 3 and no b,
// and then c gets 4.
TEST_F(XsdGroupTest, RepeatedGroupEndsBeforeALaterElement)
{
    EXPECT_TRUE(Good(kRepeatedGroupSchema, "<gr><c>3</c></gr>").pairs.empty());

    const Grouped& one = Good(kRepeatedGroupSchema, "<gr><a>1</a><c>3</c></gr>");
    ASSERT_EQ(one.pairs.size(), 1u);
    EXPECT_EQ(one.pairs[0].a, "1");
    EXPECT_EQ(one.c, "3");

    const Grouped& two = Good(kRepeatedGroupSchema, "<gr><a>1</a><b>2</b><a>3</a><c>4</c></gr>");
    ASSERT_EQ(two.pairs.size(), 2u);
    EXPECT_EQ(two.pairs[0].a, "1");
    EXPECT_EQ(two.pairs[0].b, "2");
    EXPECT_EQ(two.pairs[1].a, "3");
    EXPECT_FALSE(two.pairs[1].b);
    EXPECT_EQ(two.c, "4");

    // A further occurrence must begin with its first member.
    EXPECT_EQ(Bad(kRepeatedGroupSchema, "<gr><a>1</a><b>2</b><b>3</b><c>4</c></gr>"),
              "Could not find element b in schema");
}

// Passing over a group leaves nothing behind when memory runs out anywhere.
TEST_F(XsdGroupTest, OutOfMemoryWhilePassingOverAGroup)
{
    struct Document
    {
        const RuxXsdSchema* schema;
        std::string text;
        size_t pairs;
    };
    const Document documents[] = {
        {&kOptionalGroupSchema, "<g><c>3</c></g>", 0},
        {&kRepeatedGroupSchema, "<gr><a>1</a><b>2</b><a>3</a><c>4</c></gr>", 2},
    };
    for (const auto& [schema, text, pairs] : documents)
    {
        for (long successes = 0;; ++successes)
        {
            allocator.failAfter(successes);
            void* value = RuxXsdParseBuffer(text.data(), text.size(), schema, allocator.get());
            allocator.failAfter(-1);
            // The successful round leaves just the Grouped record, which is deleted below because
            // it did not come through ParseGrouped.
            EXPECT_EQ(allocator.liveBlocks(), value ? 1u : 0u) << text << " " << successes;
            if (value)
            {
                EXPECT_FALSE(R<Grouped>(value).pair);
                EXPECT_EQ(R<Grouped>(value).pairs.size(), pairs);
                Delete<Grouped>(value, allocator.get());
                break;
            }
            ASSERT_LT(successes, 1000);
        }
    }
}

TEST(RuxXsdParser, StripPrefix)
{
    EXPECT_STREQ(RuxXsdStripPrefix("a:b:c"), "b:c");
    EXPECT_STREQ(RuxXsdStripPrefix("abc"), "abc");
    EXPECT_STREQ(RuxXsdStripPrefix(":x"), "x");
}

// A choice whose first alternative repeats: <list> holds one or more <n> (a vector arm), or one
// <s>, then an optional <end>.
struct ListChoice
{
    int kind = 0;
    std::vector<int32_t> n;
    std::string s;
};
struct List
{
    ListChoice choice;
    std::optional<std::string> end;
};
// The store of n replaces the whole ListChoice with the vector it is given, so it has to run once,
// after the last n. If it ran after each element with a fresh vector, the earlier numbers would be
// lost. The repetition is therefore gathered by addItem: <n>1</n><n>2</n><n>3</n> builds {1, 2,
// 3}, which is then stored with kind 1.
const RuxXsdElementDef kListAlternatives[] = {
    {.kind = kElement,
     .name = "n",
     .minOccurs = 1,
     .maxOccurs = RUX_XSD_UNBOUNDED,
     .type = &RuxXsdTypeInt,
     .new_ = New<std::vector<int32_t>>,
     .store =
         [](void* p, void* o)
     {
         R<ListChoice>(p) = {1, R<std::vector<int32_t>>(o), ""};
         return 1;
     },
     .newItem = New<int32_t>,
     .delete_ = Delete<std::vector<int32_t>>,
     .addItem = [](void* v, void* i)
     { return R<std::vector<int32_t>>(v).push_back(V<int32_t>(i)), 1; },
     .deleteItem = Delete<int32_t>},
    {.kind = kElement,
     .name = "s",
     .minOccurs = 1,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store =
         [](void* p, void* o)
     {
         R<ListChoice>(p) = {2, {}, S(o)};
         return 1;
     },
     .delete_ = DeleteString},
};
// The choice comes before end and occurs at most once. An n after end therefore comes too late,
// although n itself may repeat without limit.
const RuxXsdElementDef kListChildren[] = {
    {.kind = RUX_XSD_KIND_CHOICE,
     .name = "",
     .minOccurs = 1,
     .maxOccurs = 1,
     .childCount = 2,
     .children = kListAlternatives,
     .new_ = New<ListChoice>,
     .store = [](void* p, void* o) { return R<List>(p).choice = R<ListChoice>(o), 1; },
     .delete_ = Delete<ListChoice>},
    {.kind = kElement,
     .name = "end",
     .minOccurs = 0,
     .maxOccurs = 1,
     .type = &RuxXsdTypeString,
     .new_ = NewString,
     .store = [](void* p, void* o) { return R<List>(p).end = S(o), 1; },
     .delete_ = DeleteString},
};
const RuxXsdElementDef kListContent = {.kind = RUX_XSD_KIND_SEQUENCE,
                                       .name = "",
                                       .minOccurs = 1,
                                       .maxOccurs = 1,
                                       .childCount = 2,
                                       .children = kListChildren};
const RuxXsdTypeDef kListType = {.name = "List", .sequenceContent = &kListContent};
const RuxXsdElementDef kListRoot = {.kind = kElement,
                                    .name = "list",
                                    .minOccurs = 1,
                                    .maxOccurs = 1,
                                    .type = &kListType,
                                    .new_ = New<List>,
                                    .delete_ = Delete<List>};
const RuxXsdSchema kListSchema = {&kListRoot};

// Repetition is allowed within the chosen alternative but not across alternatives: n after n is
// added, while s after n and s after s are refused. end closes the choice, so the n behind it is
// refused too.
TEST(XsdRepeatedAlternative, ItsOccurrencesFillTheVectorArm)
{
    const struct
    {
        const char* text;
        const char* error;  // null: read
        int kind;
        std::vector<int32_t> n;
        bool end;
    } rows[] = {
        {"<list><n>1</n></list>", nullptr, 1, {1}, false},
        {"<list><n>1</n><n>2</n><n>3</n><end>e</end></list>", nullptr, 1, {1, 2, 3}, true},
        {"<list><s>x</s><end>e</end></list>", nullptr, 2, {}, true},
        {"<list><s>x</s><s>y</s></list>", "Could not find element s in schema", 0, {}, false},
        {"<list><n>1</n><s>x</s></list>", "Could not find element s in schema", 0, {}, false},
        {"<list><n>1</n><end>e</end><n>2</n></list>",
         "Could not find element n in schema",
         0,
         {},
         false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        // A new allocator for each row, so that a leak is reported under the text that caused it.
        // This test has no fixture and must delete its record itself before the blocks are
        // counted.
        RuxTestAllocator heap;
        RuxXsdParser parser;
        ASSERT_NE(nullptr, RuxXsdParserConstruct(&parser, &kListSchema, heap.get()));
        RuxXsdBufferSource source;
        const std::string text = row.text;
        auto* list = static_cast<List*>(RuxXsdParserSynchronizedParse(
            &parser, RuxXsdBufferSourceConstruct(&source, text.data(), text.size())));
        // Copied before the parser is destructed, as both branches below still use it.
        const std::string error = Str(RuxXsdParserGetError(&parser));
        RuxXsdParserDestruct(&parser);
        if (row.error)
        {
            EXPECT_EQ(nullptr, list);
            EXPECT_EQ(row.error, error);
        }
        else
        {
            ASSERT_NE(nullptr, list) << error;
            EXPECT_EQ(row.kind, list->choice.kind);
            EXPECT_EQ(row.n, list->choice.n);
            EXPECT_EQ(row.end, list->end.has_value());
        }
        if (list)
            Delete<List>(list, heap.get());
        EXPECT_EQ(0u, heap.liveBlocks());
    }
}
}  // namespace
