/*
 * Ranks candidates by smoothed energy in an intrusive list that runs from the weakest ranked one
 * at first to rank 1 at last. RuxEnergyRankerCandidateUpdate folds a new level into the
 * candidate's energy, then RuxEnergyRankerUpdateCandidate walks the list towards last to see whom
 * it overtakes. An unlisted candidate normally has rank -1. The candidate's mutex is taken before
 * the ranker's, and that order must hold everywhere. Energy, rank and update time are atomic
 * because a walk reads and changes other candidates without their mutexes.
 */
#include "RuxEnergyRanker.h"

#include <cmath>

#include "RuxLog.h"
#include "RuxMediaPayload.h"

namespace
{
constexpr uint64_t kMinEnergy = 20;
constexpr RuxTime kStale = 2000000000;  // 2 s
constexpr int kTableSize = 96;

// Built on first use; the language makes that initialization thread-safe.
const uint32_t* Table()
{
    static const struct Holder
    {
        uint32_t values[kTableSize];
        Holder()
        {
            // Each step of 10 multiplies the value by ten: entry 0 is 1, entry 30 is 1000. Entry
            // 95 is about 3.16e9, which still fits 32 bits.
            for (int i = 0; i < kTableSize; ++i)
                values[i] = static_cast<uint32_t>(std::llround(std::pow(10.0, i / 10.0)));
        }
    } holder;
    return holder.values;
}

const char* NameOf(const RuxEnergyRankerCandidate* c)
{
    return RuxStringCStr(&c->name);
}

// List operations; the ranker's mutex is held.
void Unlink(RuxEnergyRanker* r, RuxEnergyRankerCandidate* c)
{
    (c->previous ? c->previous->next : r->first) = c->next;
    (c->next ? c->next->previous : r->last) = c->previous;
    c->previous = c->next = nullptr;
    c->listed = false;
}

// A null position appends at last, the place of rank 1. The caller sets the rank.
void InsertBefore(RuxEnergyRanker* r, RuxEnergyRankerCandidate* c, RuxEnergyRankerCandidate* at)
{
    c->next = at;
    c->previous = at ? at->previous : r->last;
    (c->previous ? c->previous->next : r->first) = c;
    (at ? at->previous : r->last) = c;
    c->listed = true;
}

void Detach(RuxEnergyRankerCandidate* c)
{
    c->ranker = nullptr;
    c->listed = false;
    c->previous = c->next = nullptr;
    c->rank.store(-1);
}

// The links and the listed flag are left out: a node copied with them would claim a place its
// neighbours do not point to.
void CopyValues(RuxEnergyRankerCandidate* c, const RuxEnergyRankerCandidate* other)
{
    c->ranker = other->ranker;
    c->energy.store(other->energy.load());
    c->level.store(other->level.load());
    c->lastUpdate.store(other->lastUpdate.load());
    c->rank.store(other->rank.load());
}
}  // namespace

uint32_t RuxEnergyRankerTableEntry(uint32_t index)
{
    return Table()[index < kTableSize ? index : kTableSize - 1];
}

RuxEnergyRanker* RuxEnergyRankerConstruct(RuxEnergyRanker* r, RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&r->mutex))
        return nullptr;
    r->allocator = allocator;
    r->first = r->last = nullptr;
    r->maxRank = 3;
    return r;
}

// Takes over the allocator and the limit only. Candidates are linked into one list at a time, so
// the copy starts empty.
RuxEnergyRanker* RuxEnergyRankerConstructCopy(RuxEnergyRanker* r, const RuxEnergyRanker* other)
{
    if (!RuxEnergyRankerConstruct(r, other->allocator))
        return nullptr;
    r->maxRank = other->maxRank;
    return r;
}

// Candidates are not owned, only detached. An unlisted candidate is not reached and keeps its
// pointer, so the ranker must outlive it or be replaced in it first. The inner scope releases the
// mutex before it is destroyed.
void RuxEnergyRankerDestruct(RuxEnergyRanker* r)
{
    {
        RuxMutexGuard guard(&r->mutex);
        for (RuxEnergyRankerCandidate* c = r->first; c;)
        {
            // Detach clears the links, so the next node is read first.
            RuxEnergyRankerCandidate* next = c->next;
            Detach(c);
            c = next;
        }
        r->first = r->last = nullptr;
    }
    RuxMutexDestruct(&r->mutex);
}

// Does not trim the list: entries beyond a lowered limit stay until a later walk overtakes them.
void RuxEnergyRankerSetMaxRank(RuxEnergyRanker* r, uint32_t maxRank)
{
    RuxMutexGuard guard(&r->mutex);
    r->maxRank = maxRank;
}

uint32_t RuxEnergyRankerGetMaxRank(const RuxEnergyRanker* r)
{
    return r->maxRank;
}

void RuxEnergyRankerUpdateCandidate(RuxEnergyRanker* r, RuxEnergyRankerCandidate* c)
{
    // Rank 1 has nobody left to overtake. A candidate that is too quiet keeps the place it has,
    // since its own update never moves it down; others have to pass it.
    if (c->energy.load() < kMinEnergy || c->rank.load() == 1)
        return;
    RuxMutexGuard guard(&r->mutex);
    const RuxTime cUpdate = c->lastUpdate.load();
    // A listed candidate starts from the neighbour just above it, a new one from the weakest.
    RuxEnergyRankerCandidate* p = c->listed ? c->next : r->first;
    while (p)
    {
        // The candidate's own update time serves as the present. Zero energy lets it pass the
        // stale one, because its own share in the comparison below is at least 20 / 3 * 2 = 12.
        if (cUpdate - p->lastUpdate.load() > kStale)
        {
            RUX_LOG(RUX_LOG_INFO, RuxEnergyRankerGetLogCategory(),
                    "Degrading Energy due to timeout for candidate %s in ranker %p with energy %d "
                    "and rank %d",
                    NameOf(p), static_cast<void*>(p->ranker), static_cast<int>(p->level.load()),
                    p->rank.load());
            p->energy.store(0);
        }
        // The rank just below p: the candidate takes it if stopped here, and p takes it if
        // overtaken.
        const int32_t i = p->rank.load() + 1;
        // Overtaking needs roughly one and a half times p's energy, so that near equals do not
        // keep swapping: with 300 the candidate passes a p of 200 but not one of 201.
        if (p->energy.load() > (c->energy.load() / 3) * 2)
        {
            // With the list full, a candidate that cannot pass the weakest entry stays out.
            if (!c->listed && static_cast<uint32_t>(i) <= r->maxRank)
            {
                c->rank.store(i);
                InsertBefore(r, c, p);
            }
            return;
        }
        if (c->listed)
        {
            // Unlinked only once it is sure to move. The same p is then examined again, now with
            // the candidate out of the list, and inherits its old rank.
            Unlink(r, c);
            continue;
        }
        RuxEnergyRankerCandidate* next = p->next;
        // Overtaken at the last allowed rank, p drops out: with a limit of 3, rank 3 would become
        // 4.
        if (static_cast<uint32_t>(i) > r->maxRank)
        {
            Unlink(r, p);
            p->rank.store(-1);
        }
        else
        {
            p->rank.store(i);
        }
        p = next;
    }
    // Still listed here only if it already stood at the end of the list, with no neighbour to
    // compare.
    if (c->listed)
        Unlink(r, c);
    c->rank.store(1);
    InsertBefore(r, c, nullptr);
}

bool RuxEnergyRankerRemoveCandidate(RuxEnergyRanker* r, RuxEnergyRankerCandidate* c)
{
    RUX_LOG(RUX_LOG_DEBUG, RuxEnergyRankerGetLogCategory(),
            "Removing candidate %s in ranker %p with energy %d and rank %d", NameOf(c),
            static_cast<void*>(r), static_cast<int>(c->energy.load()), c->rank.load());
    RuxMutexGuard guard(&r->mutex);
    if (!c->listed)
        return true;
    // Everyone weaker than the removed candidate moves up by one: with ranks 3, 2, 1, removing
    // rank 1 turns 3 and 2 into 2 and 1. The flag lets each of them report this in its own next
    // update.
    int32_t counter = r->first->rank.load() - 1;
    for (RuxEnergyRankerCandidate* p = r->first; p != c; p = p->next, --counter)
    {
        p->rank.store(counter);
        p->movedUp.store(true);
    }
    Unlink(r, c);
    return true;
}

RuxEnergyRankerCandidate* RuxEnergyRankerCandidateConstruct(RuxEnergyRankerCandidate* c,
                                                            RuxEnergyRanker* ranker,
                                                            RuxAllocator* allocator)
{
    c->allocator = allocator;
    if (!RuxMutexConstruct(&c->mutex))
        return nullptr;
    if (!RuxStringConstructDefault(&c->name, allocator))
    {
        RuxMutexDestruct(&c->mutex);
        return nullptr;
    }
    c->ranker = ranker;
    c->rank.store(-1);
    c->movedUp.store(false);
    c->energy.store(0);
    c->level.store(-96);
    // Starting from now keeps a new candidate from counting as stale.
    c->lastUpdate.store(RuxTimeGetCurrentMonotonicTime());
    c->listed = false;
    c->previous = c->next = nullptr;
    return c;
}

RuxEnergyRankerCandidate* RuxEnergyRankerCandidateConstructCopy(
    RuxEnergyRankerCandidate* c, const RuxEnergyRankerCandidate* other)
{
    if (!RuxEnergyRankerCandidateConstruct(c, other->ranker, other->allocator))
        return nullptr;
    if (!RuxStringAssign(&c->name, &other->name))
    {
        RuxEnergyRankerCandidateDestruct(c);
        return nullptr;
    }
    CopyValues(c, other);
    return c;
}

RuxEnergyRankerCandidate* RuxEnergyRankerCandidateAssign(RuxEnergyRankerCandidate* c,
                                                         const RuxEnergyRankerCandidate* other)
{
    if (c == other)
        return c;
    RuxMutexGuard guard(&c->mutex);
    // Has to happen before CopyValues replaces the ranker pointer, or the old list would keep a
    // node that points elsewhere. If the name then cannot be copied, the candidate stays unlisted.
    if (c->ranker && c->listed)
        RuxEnergyRankerRemoveCandidate(c->ranker, c);
    if (!RuxStringAssign(&c->name, &other->name))
        return nullptr;
    CopyValues(c, other);
    return c;
}

void RuxEnergyRankerCandidateDestruct(RuxEnergyRankerCandidate* c)
{
    {
        // The scope ends the guard before the mutex is destroyed.
        RuxMutexGuard guard(&c->mutex);
        if (c->ranker)
            RuxEnergyRankerRemoveCandidate(c->ranker, c);
    }
    RuxStringDestruct(&c->name);
    RuxMutexDestruct(&c->mutex);
}

bool RuxEnergyRankerCandidateSetName(RuxEnergyRankerCandidate* c, const char* text)
{
    RuxMutexGuard guard(&c->mutex);
    return RuxStringAssignCStr(&c->name, text) != nullptr;
}

bool RuxEnergyRankerCandidateSetRanker(RuxEnergyRankerCandidate* c, RuxEnergyRanker* ranker)
{
    RuxMutexGuard guard(&c->mutex);
    if (c->ranker)
        RuxEnergyRankerRemoveCandidate(c->ranker, c);
    c->ranker = ranker;
    // Removal leaves the old rank in place; a leftover 1 would make the new ranker's update return
    // at once.
    c->rank.store(-1);
    return true;
}

bool RuxEnergyRankerCandidateUpdate(RuxEnergyRankerCandidate* c, int8_t level, bool* changed)
{
    RuxMutexGuard guard(&c->mutex);
    *changed = false;
    c->level.store(level);
    // Maps -96 to entry 0 and -1 to entry 95; levels outside that range use the nearest end.
    int index = level + 96;
    index = index < 0 ? 0 : (index > kTableSize - 1 ? kTableSize - 1 : index);
    // Nine tenths old, one tenth new: energy 1000 and level -56 (entry 40, 10000) give 900 + 1000
    // = 1900. Dividing first drops remainders, so small energies fall to 0.
    c->energy.store(c->energy.load() / 10 * 9 + Table()[index] / 10);
    c->lastUpdate.store(RuxTimeGetCurrentMonotonicTime());
    if (c->ranker)
    {
        // Read within this call, so a rise caused by an earlier removal does not show as a
        // difference; movedUp carries that news instead.
        const int32_t before = c->rank.load();
        RuxEnergyRankerUpdateCandidate(c->ranker, c);
        const int32_t after = c->rank.load();
        if (after != before)
        {
            *changed = true;
            RUX_LOG(RUX_LOG_INFO, RuxEnergyRankerGetLogCategory(),
                    "Updating candidate %s in ranker %p from rank %d to %d with energy "
                    "%llu(liear average) %d(dBFS) ",
                    NameOf(c), static_cast<void*>(c->ranker), before, after,
                    static_cast<unsigned long long>(c->energy.load()), static_cast<int>(level));
        }
        else if (c->movedUp.exchange(false))
        {
            *changed = true;
            RUX_LOG(RUX_LOG_INFO, RuxEnergyRankerGetLogCategory(),
                    "Updating candidate %s in ranker %p and rank %d due to removal of a higher "
                    "ranked candidate ",
                    NameOf(c), static_cast<void*>(c->ranker), after);
        }
    }
    RUX_LOG(RUX_LOG_DEBUG, RuxEnergyRankerGetLogCategory(),
            "Updating energy for candidate %s in ranker %p rank %d with energy %llu(liear average) "
            "%d(dBFS) ",
            NameOf(c), static_cast<void*>(c->ranker), c->rank.load(),
            static_cast<unsigned long long>(c->energy.load()), static_cast<int>(level));
    return true;
}

int32_t RuxEnergyRankerCandidateGetRank(const RuxEnergyRankerCandidate* c)
{
    return c->rank.load();
}
// The last level as passed in, neither limited to the table's range nor averaged.
int8_t RuxEnergyRankerCandidateGetLevel(const RuxEnergyRankerCandidate* c)
{
    return c->level.load();
}
uint64_t RuxEnergyRankerCandidateGetEnergy(const RuxEnergyRankerCandidate* c)
{
    return c->energy.load();
}
RuxTime RuxEnergyRankerCandidateGetLastUpdate(const RuxEnergyRankerCandidate* c)
{
    return c->lastUpdate.load();
}
// Stores the number without moving the candidate in the list, though later walks derive
// neighbouring ranks from it.
void RuxEnergyRankerCandidateSetRank(RuxEnergyRankerCandidate* c, int32_t rank)
{
    c->rank.store(rank);
}
void RuxEnergyRankerCandidateSetMovedUp(RuxEnergyRankerCandidate* c, bool movedUp)
{
    c->movedUp.store(movedUp);
}
void RuxEnergyRankerCandidateSetEnergy(RuxEnergyRankerCandidate* c, uint64_t energy)
{
    c->energy.store(energy);
}
