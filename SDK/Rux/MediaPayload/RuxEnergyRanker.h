#pragma once
// A small ranking of the loudest audio sources of a conference: rank 1 is the loudest, up to the
// maximum rank (3); every other source is unranked (-1). Each source owns a candidate whose
// smoothed energy each new level updates; the update re-ranks it and tells whether its rank
// changed. Overtaking a ranked candidate needs more than 1.5 times its energy, so ranks do not
// flicker between sources of about equal loudness.
//
// Updates may come from several threads: each holds the candidate's mutex and inside it the
// ranker's (order: candidate, then ranker). Rank, energy, level and last update are atomics, so
// the ranker can read and degrade other candidates and the accessors read without a lock.

#include <atomic>

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxTime.h"

struct RuxEnergyRankerCandidate;

struct RuxEnergyRanker
{
    RuxMutex mutex;
    RuxAllocator* allocator;
    // Ranked candidates only, highest rank number first, rank 1 last.
    RuxEnergyRankerCandidate* first;
    RuxEnergyRankerCandidate* last;
    uint32_t maxRank;
};

struct RuxEnergyRankerCandidate
{
    RuxAllocator* allocator;
    RuxEnergyRanker* ranker;  // null when detached
    std::atomic<int32_t> rank;
    std::atomic<bool> movedUp;
    std::atomic<uint64_t> energy;
    std::atomic<int8_t> level;  // dBFS
    std::atomic<RuxTime> lastUpdate;
    // Place in the ranker's list; listed is false while unlisted. Guarded by the ranker's mutex.
    bool listed;
    RuxEnergyRankerCandidate* previous;
    RuxEnergyRankerCandidate* next;
    RuxString name;
    RuxMutex mutex;
};

RuxEnergyRanker* RuxEnergyRankerConstruct(RuxEnergyRanker* ranker, RuxAllocator* allocator);
// An empty ranker with the other's allocator and maximum rank.
RuxEnergyRanker* RuxEnergyRankerConstructCopy(RuxEnergyRanker* ranker,
                                              const RuxEnergyRanker* other);
// Detaches every listed candidate.
void RuxEnergyRankerDestruct(RuxEnergyRanker* ranker);
void RuxEnergyRankerSetMaxRank(RuxEnergyRanker* ranker, uint32_t maxRank);
uint32_t RuxEnergyRankerGetMaxRank(const RuxEnergyRanker* ranker);
void RuxEnergyRankerUpdateCandidate(RuxEnergyRanker* ranker, RuxEnergyRankerCandidate* candidate);
// Candidates ranked above it move up and get the moved-up flag; its own rank is left.
bool RuxEnergyRankerRemoveCandidate(RuxEnergyRanker* ranker, RuxEnergyRankerCandidate* candidate);

RuxEnergyRankerCandidate* RuxEnergyRankerCandidateConstruct(RuxEnergyRankerCandidate* candidate,
                                                            RuxEnergyRanker* ranker,
                                                            RuxAllocator* allocator);
// Copies ranker, energy, level, last update, rank and name; the copy is never listed.
RuxEnergyRankerCandidate* RuxEnergyRankerCandidateConstructCopy(
    RuxEnergyRankerCandidate* candidate, const RuxEnergyRankerCandidate* other);
RuxEnergyRankerCandidate* RuxEnergyRankerCandidateAssign(RuxEnergyRankerCandidate* candidate,
                                                         const RuxEnergyRankerCandidate* other);
void RuxEnergyRankerCandidateDestruct(RuxEnergyRankerCandidate* candidate);
bool RuxEnergyRankerCandidateSetName(RuxEnergyRankerCandidate* candidate, const char* text);
// Leaves the old ranker's list; unranked and unlisted in the new one.
bool RuxEnergyRankerCandidateSetRanker(RuxEnergyRankerCandidate* candidate,
                                       RuxEnergyRanker* ranker);
// A new level in dBFS; changed tells whether the rank changed.
bool RuxEnergyRankerCandidateUpdate(RuxEnergyRankerCandidate* candidate, int8_t level,
                                    bool* changed);
int32_t RuxEnergyRankerCandidateGetRank(const RuxEnergyRankerCandidate* candidate);
int8_t RuxEnergyRankerCandidateGetLevel(const RuxEnergyRankerCandidate* candidate);
uint64_t RuxEnergyRankerCandidateGetEnergy(const RuxEnergyRankerCandidate* candidate);
RuxTime RuxEnergyRankerCandidateGetLastUpdate(const RuxEnergyRankerCandidate* candidate);
void RuxEnergyRankerCandidateSetRank(RuxEnergyRankerCandidate* candidate, int32_t rank);
void RuxEnergyRankerCandidateSetMovedUp(RuxEnergyRankerCandidate* candidate, bool movedUp);
void RuxEnergyRankerCandidateSetEnergy(RuxEnergyRankerCandidate* candidate, uint64_t energy);
// Linear energy of a table index 0..95: 10^(index / 10) rounded.
uint32_t RuxEnergyRankerTableEntry(uint32_t index);
