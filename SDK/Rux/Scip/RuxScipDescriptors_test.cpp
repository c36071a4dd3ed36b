// The descriptor census of the two documents: every element descriptor with callbacks and every
// attribute setter reachable from the two roots, counted by what the parser builds through them.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "RuxScip.h"

namespace
{
bool IsText(const RuxXsdTypeDef* t)
{
    return t == &RuxXsdTypeString || t == &RuxXsdTypeNormalizedString || t == &RuxXsdTypeAnyUri ||
           t == &RuxXsdTypeAnyType || t == &RuxXsdTypeNmToken || t == &RuxXsdTypeDuration;
}
bool IsNumber(const RuxXsdTypeDef* t)
{
    return t == &RuxXsdTypeInt || t == &RuxXsdTypeUint;
}
bool IsRecord(const RuxXsdTypeDef* t)
{
    return t && (t->sequenceContent || t->choiceContent || t->extensionBase || t->attributeCount);
}

class Census
{
public:
    void Root(const RuxXsdElementDef* root)
    {
        roots_.insert(root);
        Element(root);
    }
    std::map<std::string, int> elements;
    std::map<std::string, int> attributes;

private:
    std::string KindOf(const RuxXsdElementDef* e) const
    {
        const bool repeated = e->addItem != nullptr;
        switch (e->kind)
        {
            case RUX_XSD_KIND_CHOICE:
                return repeated ? "repeated choice" : "choice";
            case RUX_XSD_KIND_EXTENSION:
                return IsRecord(e->type) ? "extension base, complex" : "extension base, simple";
            case RUX_XSD_KIND_GROUP:
                return "optional group";
            default:
                break;
        }
        if (roots_.count(e))
            return "root record";
        if (e->raw)
            return repeated ? "kept-unparsed vector" : "kept-unparsed alternative";
        const RuxXsdTypeDef* t = e->type;
        if (repeated)
            return IsRecord(t) ? "repeated record"
                   : IsText(t) ? "repeated string"
                               : "repeated number";
        if (IsRecord(t))
            return "single record";
        if (IsText(t))
            return "single string";
        if (IsNumber(t))
            return "single number";
        if (t == &RuxXsdTypeBoolean)
            return "single boolean";
        return "single restricted or enumeration";
    }
    // The attributes of a base type reached through an extension base are never looked up: the
    // derived type's own table carries the inherited ones.
    void Type(const RuxXsdTypeDef* t, bool carriesAttributes)
    {
        if (!t)
            return;
        for (uint32_t i = 0; carriesAttributes && i < t->attributeCount; ++i)
            Attribute(&t->attributes[i]);
        if (!types_.insert(t).second)
            return;
        if (t->extensionBase)
            Element(t->extensionBase);
        if (const RuxXsdElementDef* content = RuxXsdTypeGetContent(t))
            Element(content);
    }
    void Attribute(const RuxXsdAttrDef* a)
    {
        if (!a->set || !attrs_.insert(a).second)
            return;
        ++attributes[a->use == RUX_XSD_USE_UNPARSED  ? "catch-all"
                     : IsText(a->type)               ? "string"
                     : IsNumber(a->type)             ? "number"
                     : a->type == &RuxXsdTypeBoolean ? "boolean"
                                                     : "enumeration"];
    }
    void Element(const RuxXsdElementDef* e)
    {
        if (!elements_.insert(e).second)
            return;
        if (e->new_)
            ++elements[KindOf(e)];
        for (uint32_t i = 0; i < e->childCount; ++i) Element(&e->children[i]);
        Type(RuxXsdElementResolve(e)->type, e->kind != RUX_XSD_KIND_EXTENSION);
    }
    std::set<const void*> roots_, elements_, types_, attrs_;
};

// Every descriptor that builds something is counted once, by kind. Where a count differs from
// the reference census of these documents, the comment says why; the differences without a
// reason given lie in the session-description tree (its records carry a few more members and
// catch-all attributes than that census knows of).
TEST(RuxScipDescriptorsTest, Census)
{
    Census census;
    census.Root(RuxScipCommandsGetSchema()->root);
    census.Root(RuxScipRepliesGetSchema()->root);
    const std::map<std::string, int> elements = {
        {"single string", 41},  // reference: 40
        // keyDerivationRate restricts an unsigned integer and is read as one (reference: 31).
        {"single number", 34},
        {"single boolean", 4},
        // Only the presence basic; keyDerivationRate is counted as a number (reference: 2).
        {"single restricted or enumeration", 1},
        {"single record", 35},  // reference: 34
        {"root record", 2},
        {"choice", 3},
        {"repeated choice", 1},
        {"extension base, complex", 2},
        // The authentication information is simple content too (reference: 2).
        {"extension base, simple", 3},
        {"optional group", 1},
        {"repeated record", 20},
        {"repeated string", 3},
        {"repeated number", 1},
        {"kept-unparsed vector", 34},
        {"kept-unparsed alternative", 3},
    };
    const std::map<std::string, int> attributes = {
        {"catch-all", 35},  // reference: 33
        {"string", 21},     // reference: 20
        {"number", 11},     // reference: 9
        {"boolean", 4},    {"enumeration", 3},
    };
    EXPECT_EQ(elements, census.elements);
    EXPECT_EQ(attributes, census.attributes);
}
}  // namespace
