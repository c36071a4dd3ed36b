/*
 * Copies, assigns, swaps, compares and reads one record. The only step that can fail is copying
 * the nested show parameters, so copy and assign both do it first and write the plain fields only
 * once it has succeeded. Destruction passes to the show parameters alone, since id, on and
 * allocator need no release.
 */
#include "RuxGenerationParameters.h"

RuxGenerationParameters* RuxGenerationParametersConstructCopy(RuxGenerationParameters* p,
                                                              const RuxGenerationParameters* other)
{
    if (!RuxShowParametersConstructCopy(&p->showParameters, &other->showParameters))
        return nullptr;
    p->id = other->id;
    p->on = other->on;
    p->allocator = other->allocator;
    return p;
}

RuxGenerationParameters* RuxGenerationParametersAssign(RuxGenerationParameters* p,
                                                       const RuxGenerationParameters* other)
{
    // On failure id, on and allocator still hold the values they had before the call.
    if (!RuxShowParametersAssign(&p->showParameters, &other->showParameters))
        return nullptr;
    p->id = other->id;
    p->on = other->on;
    p->allocator = other->allocator;
    return p;
}

void RuxGenerationParametersDestruct(RuxGenerationParameters* p)
{
    RuxShowParametersDestruct(&p->showParameters);
}

bool RuxGenerationParametersSwap(RuxGenerationParameters* a, RuxGenerationParameters* b)
{
    // The struct copies hand over whatever the show parameters hold, without allocating. Do not
    // destruct t: its contents live on in b.
    const RuxGenerationParameters t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxGenerationParametersEqual(const RuxGenerationParameters* a,
                                  const RuxGenerationParameters* b)
{
    // The allocator is left out, so records from different allocators can be equal.
    return RuxShowParametersEqual(&a->showParameters, &b->showParameters) && a->id == b->id &&
           a->on == b->on;
}

uint32_t RuxGenerationParametersGetId(const RuxGenerationParameters* p)
{
    return p->id;
}
bool RuxGenerationParametersGetOn(const RuxGenerationParameters* p)
{
    return p->on;
}
void RuxGenerationParametersSetOn(RuxGenerationParameters* p, bool on)
{
    p->on = on;
}
RuxShowParameters* RuxGenerationParametersGetShowParameters(RuxGenerationParameters* p)
{
    // This points into p, so changes made through it change p.
    return &p->showParameters;
}
bool RuxGenerationParametersSetShowParameters(RuxGenerationParameters* p,
                                              const RuxShowParameters* showParameters)
{
    return RuxShowParametersAssign(&p->showParameters, showParameters) != nullptr;
}
RuxAllocator* RuxGenerationParametersGetAllocator(const RuxGenerationParameters* p)
{
    return p->allocator;
}
