/*
 * Builds, copies and releases the attribute records of a participant package's source and of a
 * mesh package's root. In both records presence_ holds one bit for each optional attribute, and
 * that bit decides whether an optional text is released. ConstructCopy sets a text's bit only once
 * the text exists, so Destruct can also clean up after a copy that stopped halfway. Assign is put
 * together from ConstructCopy and Destruct.
 */
#include "RuxPackageAttributeRecords.h"

namespace
{
// Presence bits of the source's optional attributes, in declaration order.
constexpr uint32_t kSecondaryId = 0x1u;
constexpr uint32_t kName = 0x2u;
constexpr uint32_t kLabel = 0x4u;
constexpr uint32_t kUnparsedAttr = 0x8u;
constexpr uint32_t kTexts[] = {kName, kLabel, kUnparsedAttr};

// Meant for the bits in kTexts: a bit that is neither kName nor kLabel ends at unparsedAttr. The
// template serves const and non-const records alike.
template <typename Attributes>
auto* OptionalText(Attributes* attributes, uint32_t bit)
{
    return bit == kName    ? &attributes->name
           : bit == kLabel ? &attributes->label
                           : &attributes->unparsedAttr;
}
}  // namespace

RuxPartPkgSourceAttributes_* RuxPartPkgSourceAttributesConstruct(
    RuxPartPkgSourceAttributes_* attributes, RuxUint id, const char* type, RuxAllocator* allocator)
{
    // The type copy is the one step that can fail and runs first, so null leaves nothing to
    // release.
    if (!attributes || !type || !RuxStringConstructCStr(&attributes->type, type, allocator))
        return nullptr;
    attributes->id = id;
    attributes->presence_ = 0;
    return attributes;
}

RuxPartPkgSourceAttributes_* RuxPartPkgSourceAttributesConstructDefault(
    RuxPartPkgSourceAttributes_* attributes, RuxAllocator* allocator)
{
    return RuxPartPkgSourceAttributesConstruct(attributes, 0, "", allocator);
}

RuxPartPkgSourceAttributes_* RuxPartPkgSourceAttributesConstructCopy(
    RuxPartPkgSourceAttributes_* attributes, const RuxPartPkgSourceAttributes_* source)
{
    if (!attributes || !source || !RuxStringConstructCopy(&attributes->type, &source->type))
        return nullptr;
    attributes->id = source->id;
    attributes->secondaryId = source->secondaryId;
    // Starts with the secondary id's bit alone. For a source with 0x7 the value goes from 0x1 to
    // 0x3 after the name and 0x7 after the label; if the label fails, Destruct sees 0x3 and leaves
    // the unbuilt label alone.
    attributes->presence_ = source->presence_ & kSecondaryId;
    for (const uint32_t bit : kTexts)
    {
        if (!(source->presence_ & bit))
            continue;
        if (!RuxStringConstructCopy(OptionalText(attributes, bit), OptionalText(source, bit)))
        {
            RuxPartPkgSourceAttributesDestruct(attributes);
            return nullptr;
        }
        attributes->presence_ |= bit;
    }
    return attributes;
}

RuxPartPkgSourceAttributes_* RuxPartPkgSourceAttributesAssign(
    RuxPartPkgSourceAttributes_* attributes, const RuxPartPkgSourceAttributes_* source)
{
    if (!attributes || !source)
        return nullptr;
    // Needs no memory, so assigning a record to itself cannot fail.
    if (attributes == source)
        return attributes;
    // Built aside first, so that a failed copy leaves the target as it was.
    RuxPartPkgSourceAttributes_ copy;
    if (!RuxPartPkgSourceAttributesConstructCopy(&copy, source))
        return nullptr;
    // The old strings go before the overwrite, which would lose them. The target then owns copy's
    // strings, so copy is not destructed.
    RuxPartPkgSourceAttributesDestruct(attributes);
    *attributes = copy;
    return attributes;
}

// Needs a non-null, constructed record. The type is gone afterwards, so the record must be
// constructed again before further use.
void RuxPartPkgSourceAttributesDestruct(RuxPartPkgSourceAttributes_* attributes)
{
    RuxStringDestruct(&attributes->type);
    for (const uint32_t bit : kTexts)
        RuxXsdDestructOptional(OptionalText(attributes, bit), attributes->presence_, bit);
    attributes->presence_ = 0;
}

// Allocates nothing, so null comes back only for a null record.
RuxMeshPkgMeshPackageAttributes_* RuxMeshPkgMeshPackageAttributesConstruct(
    RuxMeshPkgMeshPackageAttributes_* attributes, RuxMeshPkgMeshPackageStatus status, RuxAllocator*)
{
    if (!attributes)
        return nullptr;
    attributes->version = 0;
    attributes->seqNo = 0;
    attributes->status = status;
    attributes->presence_ = 0;
    return attributes;
}

void RuxMeshPkgMeshPackageAttributesDestruct(RuxMeshPkgMeshPackageAttributes_* attributes)
{
    // unparsedAttr is the last of the four attributes.
    RuxXsdDestructOptional(&attributes->unparsedAttr, attributes->presence_, 0x4u);
    attributes->presence_ = 0;
}
