/*
 * Converts a source between its package record and its model record, one function for each
 * direction. From the package, the type text is translated first, then FillSource carries over the
 * optional members, and a failure there undoes the whole target. Towards the package, the record
 * is built with its name, and CopyProperties translates the property list into a temporary vector.
 * The directions differ on failure: an uncopied property refuses a model source but merely leaves
 * a package source without properties.
 */
#include "RuxPackageSourceConversion.h"

#include "RuxScelTranslation.h"

namespace
{
// On false the target may be partly filled and stays constructed; the caller destructs it. Members
// absent in the package keep the state the constructor gave them.
bool FillSource(RuxSource* target, const RuxPartPkgSource* source)
{
    if (const char* name = RuxPartPkgSourceGetNameCStr(source))
    {
        if (!RuxSourceSetNameCStr(target, name))
            return false;
    }
    if (const RuxBool* enabled = RuxPartPkgSourceGetEnabled(source))
        RuxSourceSetEnabled(target, *enabled);
    if (const RuxUint* secondaryId = RuxPartPkgSourceGetSecondaryId(source))
        RuxSourceSetSecondaryId(target, *secondaryId);
    const RuxVector_RuxScelProperty* properties = RuxPartPkgSourceGetProperties(source);
    if (!properties)
        return true;
    if (!RuxVectorReserve(&target->properties, RuxVectorSize(properties)))
        return false;
    for (const RuxScelProperty* item = properties->begin; item != properties->end; ++item)
    {
        RuxProperty property;
        if (!RuxPropertyConstructFromScel(&property, item, target->allocator))
            return false;
        const bool added = RuxSourceAddProperty(target, &property);
        // Destructed before added is looked at, so the temporary is released on both paths.
        RuxPropertyDestruct(&property);
        if (!added)
            return false;
    }
    return true;
}

// The model's properties as package properties; false when they cannot all be built.
bool CopyProperties(const RuxSource* source, RuxVector_RuxScelProperty* list,
                    RuxAllocator* allocator)
{
    RuxVector_RuxProperty properties;
    RuxVectorConstructDefault(&properties, allocator);
    // ok gathers the outcome of the steps and the loop stops at the first failure, so the
    // temporary vector is destructed on a single way out.
    bool ok = RuxSourceGetProperties(source, &properties) &&
              RuxVectorReserve(list, RuxVectorSize(&properties));
    for (const RuxProperty* item = properties.begin; ok && item != properties.end; ++item)
    {
        RuxScelProperty property;
        ok = RuxScelPropertyConstructFromGeneric(&property, item, allocator) != nullptr;
        if (!ok)
            break;
        ok = RuxVectorPushBack(list, &property);
        RuxScelPropertyDestruct(&property);
    }
    RuxVectorDestruct(&properties);
    return ok;
}
}  // namespace

RuxSource* RuxSourceConstructFromPartPkg(RuxSource* target, const RuxPartPkgSource* source,
                                         RuxAllocator* allocator)
{
    RuxSourceType type;
    // An unknown type text ends here before construction, so null means the target must not be
    // destructed.
    if (!target || !source || !RuxSourceTypeFromCStr(RuxPartPkgSourceGetTypeCStr(source), &type) ||
        !RuxSourceConstruct(target, type, *RuxPartPkgSourceGetId(source), allocator))
        return nullptr;
    if (!FillSource(target, source))
    {
        RuxSourceDestruct(target);
        return nullptr;
    }
    return target;
}

RuxPartPkgSource* RuxPartPkgSourceConstructFromSource(RuxPartPkgSource* target,
                                                      const RuxSource* source,
                                                      RuxAllocator* allocator)
{
    if (!target || !source ||
        !RuxPartPkgSourceConstructCStr(target, RuxSourceGetId(source), RuxSourceGetTypeCStr(source),
                                       allocator))
        return nullptr;
    // Written always, so that every source carries a name attribute.
    if (!RuxPartPkgSourceSetNameCStr(target, RuxSourceGetNameCStr(source)))
    {
        RuxPartPkgSourceDestruct(target);
        return nullptr;
    }
    // Absence reads back as disabled, so a disabled source loses nothing.
    if (RuxSourceIsEnabled(source))
        RuxPartPkgSourceSetEnabled(target, true);
    if (RuxSourceHasSecondaryId(source))
        RuxPartPkgSourceSetSecondaryId(target, RuxSourceGetSecondaryId(source));
    RuxVector_RuxScelProperty properties;
    RuxVectorConstructDefault(&properties, allocator);
    // When the copy fails, even halfway, the partly filled list is not attached; the record is
    // still returned.
    if (CopyProperties(source, &properties, allocator))
        RuxPartPkgSourceSetProperties(target, &properties);
    RuxVectorDestruct(&properties);
    return target;
}
