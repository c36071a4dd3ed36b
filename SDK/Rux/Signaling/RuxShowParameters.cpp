/*
 * Implements a plain record of ten optional wishes and a separate width-and-height pair. In the
 * record, one presence word carries a bit per member, and the setters, clearers and testers are
 * thin wrappers that pair a bit with its field. Equality and merging instead walk one table that
 * ties each bit to its one or two fields, so a new member needs a bit, a table row and its
 * wrappers. The getters do not look at the bits, so a caller to whom absence matters asks the
 * matching Has function first.
 */
#include "RuxShowParameters.h"

namespace
{
// Bits of RuxShowParameters::presence, each distinct so that one member can change without
// touching another. A window size has one bit for both dimensions, so width and height are present
// or absent together.
enum : uint32_t
{
    kPreference = 1u << 0,
    kWindowSize = 1u << 1,
    kFramesPerSec = 1u << 2,
    kPixelRate = 1u << 3,
    kBandwidth = 1u << 4,
    kMinWindowSize = 1u << 5,
    kMinFramesPerSec = 1u << 6,
    kMinPixelRate = 1u << 7,
    kMinBandwidth = 1u << 8,
    kTemporalSpatialTradeoff = 1u << 9,
};

// Pointer to a field of the record, so that one loop or helper can work on different fields
// through p->*field.
typedef uint32_t RuxShowParameters::*Field;

// One optional member: its presence bit and its one or two values.
struct Member
{
    uint32_t bit;
    // The width in the two window rows, whose second field is the height.
    Field first;
    Field second;  // null for single-valued members
};

// In the order in which Merge folds them.
constexpr Member kMembers[] = {
    {kPreference, &RuxShowParameters::preference, nullptr},
    {kWindowSize, &RuxShowParameters::windowWidth, &RuxShowParameters::windowHeight},
    {kFramesPerSec, &RuxShowParameters::framesPerSec, nullptr},
    {kPixelRate, &RuxShowParameters::pixelRate, nullptr},
    {kBandwidth, &RuxShowParameters::bandwidth, nullptr},
    {kTemporalSpatialTradeoff, &RuxShowParameters::temporalSpatialTradeoff, nullptr},
    {kMinWindowSize, &RuxShowParameters::minWindowWidth, &RuxShowParameters::minWindowHeight},
    {kMinFramesPerSec, &RuxShowParameters::minFramesPerSec, nullptr},
    {kMinPixelRate, &RuxShowParameters::minPixelRate, nullptr},
    {kMinBandwidth, &RuxShowParameters::minBandwidth, nullptr},
};

bool Has(const RuxShowParameters* p, uint32_t bit)
{
    return (p->presence & bit) != 0;
}

// A value of 0 counts as present too: setting the bandwidth to 0 differs from leaving it out, both
// for Equal and for IsEmpty.
void Set(RuxShowParameters* p, uint32_t bit, Field field, uint32_t value)
{
    p->*field = value;
    p->presence |= bit;
}

// With bits 0 and 2 set (presence 5), clearing kFramesPerSec (4) leaves 1; the mask keeps the
// other members.
void Clear(RuxShowParameters* p, uint32_t bit)
{
    p->presence &= ~bit;
}

uint32_t Larger(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}
}  // namespace

// Whatever p held before is overwritten without being read, so raw storage will do.
RuxShowParameters* RuxShowParametersConstruct(RuxShowParameters* p, RuxAllocator*)
{
    *p = RuxShowParameters{};
    return p;
}
// A plain struct copy is complete because the fields are all integers; leftover values of absent
// members travel along.
RuxShowParameters* RuxShowParametersConstructCopy(RuxShowParameters* p,
                                                  const RuxShowParameters* other)
{
    *p = *other;
    return p;
}
RuxShowParameters* RuxShowParametersAssign(RuxShowParameters* p, const RuxShowParameters* other)
{
    *p = *other;
    return p;
}
void RuxShowParametersDestruct(RuxShowParameters*) {}
// Cannot fail, so the answer is a constant true; swapping a record with itself leaves it
// unchanged.
bool RuxShowParametersSwap(RuxShowParameters* a, RuxShowParameters* b)
{
    const RuxShowParameters t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxShowParametersEqual(const RuxShowParameters* a, const RuxShowParameters* b)
{
    // Past this test both records have the same members present, so the loop needs to look only at
    // the bits of a.
    if (a->presence != b->presence)
        return false;
    for (const Member& m : kMembers)
    {
        // An absent member may hold a leftover from before it was cleared; comparing it would tell
        // apart records that mean the same.
        if (!Has(a, m.bit))
            continue;
        // m.second must be tested before it is applied, since reading through a null member
        // pointer is undefined.
        if (a->*m.first != b->*m.first || (m.second && a->*m.second != b->*m.second))
            return false;
    }
    return true;
}

// Under this order no record comes before another, so a sort sees all of them as equivalent, even
// those that Equal tells apart.
bool RuxShowParametersLess(const RuxShowParameters*, const RuxShowParameters*)
{
    return false;
}

// Goes by presence alone: a record whose members were all cleared is empty even with values left
// in its fields.
bool RuxShowParametersIsEmpty(const RuxShowParameters* p)
{
    return p->presence == 0;
}

bool RuxShowParametersHasPreference(const RuxShowParameters* p)
{
    return Has(p, kPreference);
}
bool RuxShowParametersHasWindowSize(const RuxShowParameters* p)
{
    return Has(p, kWindowSize);
}
bool RuxShowParametersHasFramesPerSec(const RuxShowParameters* p)
{
    return Has(p, kFramesPerSec);
}
bool RuxShowParametersHasPixelRate(const RuxShowParameters* p)
{
    return Has(p, kPixelRate);
}
bool RuxShowParametersHasBandwidth(const RuxShowParameters* p)
{
    return Has(p, kBandwidth);
}
bool RuxShowParametersHasMinWindowSize(const RuxShowParameters* p)
{
    return Has(p, kMinWindowSize);
}
bool RuxShowParametersHasMinFramesPerSec(const RuxShowParameters* p)
{
    return Has(p, kMinFramesPerSec);
}
bool RuxShowParametersHasMinPixelRate(const RuxShowParameters* p)
{
    return Has(p, kMinPixelRate);
}
bool RuxShowParametersHasMinBandwidth(const RuxShowParameters* p)
{
    return Has(p, kMinBandwidth);
}
bool RuxShowParametersHasTemporalSpatialTradeoff(const RuxShowParameters* p)
{
    return Has(p, kTemporalSpatialTradeoff);
}

// Reads the field without testing its bit, so a 0 can mean never set as well as set to 0;
// RuxShowParametersHasPreference tells the two apart. The other getters work the same way.
uint32_t RuxShowParametersGetPreference(const RuxShowParameters* p)
{
    return p->preference;
}
uint32_t RuxShowParametersGetWindowWidth(const RuxShowParameters* p)
{
    return p->windowWidth;
}
uint32_t RuxShowParametersGetWindowHeight(const RuxShowParameters* p)
{
    return p->windowHeight;
}
uint32_t RuxShowParametersGetFramesPerSec(const RuxShowParameters* p)
{
    return p->framesPerSec;
}
uint32_t RuxShowParametersGetPixelRate(const RuxShowParameters* p)
{
    return p->pixelRate;
}
uint32_t RuxShowParametersGetBandwidth(const RuxShowParameters* p)
{
    return p->bandwidth;
}
uint32_t RuxShowParametersGetMinWindowWidth(const RuxShowParameters* p)
{
    return p->minWindowWidth;
}
uint32_t RuxShowParametersGetMinWindowHeight(const RuxShowParameters* p)
{
    return p->minWindowHeight;
}
uint32_t RuxShowParametersGetMinFramesPerSec(const RuxShowParameters* p)
{
    return p->minFramesPerSec;
}
uint32_t RuxShowParametersGetMinPixelRate(const RuxShowParameters* p)
{
    return p->minPixelRate;
}
uint32_t RuxShowParametersGetMinBandwidth(const RuxShowParameters* p)
{
    return p->minBandwidth;
}
uint32_t RuxShowParametersGetTemporalSpatialTradeoff(const RuxShowParameters* p)
{
    return p->temporalSpatialTradeoff;
}

void RuxShowParametersSetPreference(RuxShowParameters* p, uint32_t preference)
{
    Set(p, kPreference, &RuxShowParameters::preference, preference);
}
void RuxShowParametersSetWindowSize(RuxShowParameters* p, uint32_t width, uint32_t height)
{
    // Set stores a single field, so the height is written here and the next call stores the width
    // and marks the pair present.
    p->windowHeight = height;
    Set(p, kWindowSize, &RuxShowParameters::windowWidth, width);
}
void RuxShowParametersSetFramesPerSec(RuxShowParameters* p, uint32_t framesPerSec)
{
    Set(p, kFramesPerSec, &RuxShowParameters::framesPerSec, framesPerSec);
}
void RuxShowParametersSetPixelRate(RuxShowParameters* p, uint32_t pixelRate)
{
    Set(p, kPixelRate, &RuxShowParameters::pixelRate, pixelRate);
}
void RuxShowParametersSetBandwidth(RuxShowParameters* p, uint32_t bandwidth)
{
    Set(p, kBandwidth, &RuxShowParameters::bandwidth, bandwidth);
}
void RuxShowParametersSetMinWindowSize(RuxShowParameters* p, uint32_t width, uint32_t height)
{
    // Split as in RuxShowParametersSetWindowSize. The minimum is stored as given, without a
    // comparison with the wanted size.
    p->minWindowHeight = height;
    Set(p, kMinWindowSize, &RuxShowParameters::minWindowWidth, width);
}
void RuxShowParametersSetMinFramesPerSec(RuxShowParameters* p, uint32_t framesPerSec)
{
    Set(p, kMinFramesPerSec, &RuxShowParameters::minFramesPerSec, framesPerSec);
}
void RuxShowParametersSetMinPixelRate(RuxShowParameters* p, uint32_t pixelRate)
{
    Set(p, kMinPixelRate, &RuxShowParameters::minPixelRate, pixelRate);
}
void RuxShowParametersSetMinBandwidth(RuxShowParameters* p, uint32_t bandwidth)
{
    Set(p, kMinBandwidth, &RuxShowParameters::minBandwidth, bandwidth);
}
void RuxShowParametersSetTemporalSpatialTradeoff(RuxShowParameters* p, uint32_t tradeoff)
{
    Set(p, kTemporalSpatialTradeoff, &RuxShowParameters::temporalSpatialTradeoff, tradeoff);
}

void RuxShowParametersClearPreference(RuxShowParameters* p)
{
    Clear(p, kPreference);
}
// Drops both dimensions at once, since they share a bit.
void RuxShowParametersClearWindowSize(RuxShowParameters* p)
{
    Clear(p, kWindowSize);
}
void RuxShowParametersClearFramesPerSec(RuxShowParameters* p)
{
    Clear(p, kFramesPerSec);
}
void RuxShowParametersClearPixelRate(RuxShowParameters* p)
{
    Clear(p, kPixelRate);
}
void RuxShowParametersClearBandwidth(RuxShowParameters* p)
{
    Clear(p, kBandwidth);
}
void RuxShowParametersClearMinWindowSize(RuxShowParameters* p)
{
    Clear(p, kMinWindowSize);
}
void RuxShowParametersClearMinFramesPerSec(RuxShowParameters* p)
{
    Clear(p, kMinFramesPerSec);
}
void RuxShowParametersClearMinPixelRate(RuxShowParameters* p)
{
    Clear(p, kMinPixelRate);
}
void RuxShowParametersClearMinBandwidth(RuxShowParameters* p)
{
    Clear(p, kMinBandwidth);
}
void RuxShowParametersClearTemporalSpatialTradeoff(RuxShowParameters* p)
{
    Clear(p, kTemporalSpatialTradeoff);
}

// Folds other into target and leaves other as it was; members that only target has stay untouched.
// With bandwidth 300 in target, and bandwidth 200 and pixel rate 9000 in other, target ends with
// 300 and 9000. Lower bounds are folded with the larger value too, so the merged minimum satisfies
// both sides.
void RuxShowParametersMerge(RuxShowParameters* target, const RuxShowParameters* other)
{
    for (const Member& m : kMembers)
    {
        if (!Has(other, m.bit))
            continue;
        // Must be read before the bit is set below. It keeps a leftover in target out of the
        // comparison: if target had a frame rate of 60 that was cleared and other has 15, the
        // result is 15, not 60.
        const bool both = Has(target, m.bit);
        target->*m.first = both ? Larger(target->*m.first, other->*m.first) : other->*m.first;
        if (m.second)
            target->*m.second =
                both ? Larger(target->*m.second, other->*m.second) : other->*m.second;
        // Changes nothing when both had the member; otherwise it makes the value just copied
        // count.
        target->presence |= m.bit;
    }
}

RuxSize* RuxSizeConstruct(RuxSize* s, uint32_t width, uint32_t height, RuxAllocator*)
{
    s->width = width;
    s->height = height;
    return s;
}
RuxSize* RuxSizeConstructCopy(RuxSize* s, const RuxSize* other)
{
    *s = *other;
    return s;
}
RuxSize* RuxSizeAssign(RuxSize* s, const RuxSize* other)
{
    *s = *other;
    return s;
}
void RuxSizeDestruct(RuxSize*) {}
bool RuxSizeSwap(RuxSize* a, RuxSize* b)
{
    const RuxSize t = *a;
    *a = *b;
    *b = t;
    return true;
}
uint32_t RuxSizeGetWidth(const RuxSize* s)
{
    return s->width;
}
uint32_t RuxSizeGetHeight(const RuxSize* s)
{
    return s->height;
}
// Any width is taken, 0 included, so the answer is always true; the height setter does the same.
bool RuxSizeSetWidth(RuxSize* s, uint32_t width)
{
    s->width = width;
    return true;
}
bool RuxSizeSetHeight(RuxSize* s, uint32_t height)
{
    s->height = height;
    return true;
}
bool RuxSizeEqual(const RuxSize* a, const RuxSize* b)
{
    return a->width == b->width && a->height == b->height;
}
// Sizes of equal area are not less either way, though RuxSizeEqual may still tell them apart:
// 640x360 and 480x480 both come to 230400.
bool RuxSizeLess(const RuxSize* a, const RuxSize* b)
{
    // Areas are unsigned 32-bit products; they wrap for sizes beyond any screen.
    return a->width * a->height < b->width * b->height;
}
// The result can differ from both inputs: 640x360 and 480x480 give 640x480.
RuxSize* RuxSizeMax(RuxSize* target, const RuxSize* other)
{
    target->width = Larger(target->width, other->width);
    target->height = Larger(target->height, other->height);
    return target;
}
RuxSize* RuxSizeMin(RuxSize* target, const RuxSize* other)
{
    target->width = target->width < other->width ? target->width : other->width;
    target->height = target->height < other->height ? target->height : other->height;
    return target;
}
// Both dimensions must be 0: 640x0 has no area but is not zero here.
bool RuxSizeIsZero(const RuxSize* s)
{
    return s->width == 0 && s->height == 0;
}
