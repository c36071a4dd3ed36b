// Vector, list, deque, pair and unordered map schemes, checked against the standard library's
// containers as models and with an allocator that records and refuses requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "RuxBasicContainers.h"
#include "RuxDeque.h"
#include "RuxStringVector.h"
#include "RuxTestAllocator.h"
#include "RuxUintVector.h"
#include "RuxUnorderedStringVoidPtrMap.h"

// The two deque instances are generated in this file, so both element kinds can be tested: plain
// integers, and strings whose copies can fail through the allocator.
RUX_DEQUE_INSTANCE(RuxString);
RUX_DEQUE_INSTANCE(RuxInt);

// An element with only copy and assign (its Swap goes through a copy), whose copies allocate: it
// lets a test fail any single copy through the allocator.
struct RuxBoxedInt
{
    // Copies made from this element take their block from this allocator and carry it along, and
    // Destruct gives the block back to it. An element that only borrows its int, as the pool in
    // the copy failure test does, must never be destructed.
    RuxAllocator* allocator;
    int* value;
};
// Allocates before it writes to d, so a refused request returns null and leaves d untouched, with
// nothing in it to destruct.
RuxBoxedInt* RuxBoxedIntConstructCopy(RuxBoxedInt* d, const RuxBoxedInt* s)
{
    auto* value = static_cast<int*>(RuxAllocatorAllocate(s->allocator, sizeof(int)));
    if (!value)
        return nullptr;
    *value = *s->value;
    d->allocator = s->allocator;
    d->value = value;
    return d;
}
void RuxBoxedIntDestruct(RuxBoxedInt* e)
{
    // The size must be the one used in the allocation, because the test allocator counts a block
    // returned with another size as a bad free.
    RuxAllocatorDeallocate(e->allocator, e->value, sizeof(int));
}
RuxBoxedInt* RuxBoxedIntAssign(RuxBoxedInt* d, const RuxBoxedInt* s)
{
    // The copy is complete before d gives up its own block. A failed copy therefore leaves d with
    // its old value, and assigning an element to itself works because the value is read before it
    // is released.
    RuxBoxedInt copy;
    if (!RuxBoxedIntConstructCopy(&copy, s))
        return nullptr;
    RuxBoxedIntDestruct(d);
    *d = copy;
    return d;
}
// Compares the integers and not the pointers, so a copy equals its source although each has its
// own block.
bool RuxBoxedIntEqual(const RuxBoxedInt* a, const RuxBoxedInt* b)
{
    return *a->value == *b->value;
}
bool RuxBoxedIntLess(const RuxBoxedInt* a, const RuxBoxedInt* b)
{
    return *a->value < *b->value;
}
RUX_VALUE_OPS_COPY_SWAP(RuxBoxedInt);
// This instance works only through the element operations above, so every element copy it makes is
// a request that the test allocator can refuse.
RUX_VECTOR_INSTANCE(RuxBoxedInt);

namespace
{
class RuxContainersTest : public ::testing::Test
{
protected:
    // Runs after each test body. The containers and strings are plain structs released by explicit
    // Destruct calls, so a test must destruct all it built from the heap before it ends. An ASSERT
    // that returns early skips those calls and can add a second failure here.
    void TearDown() override
    {
        EXPECT_EQ(0u, heap.liveBlocks()) << "a block was not given back";
        EXPECT_EQ(0u, heap.badFrees()) << "a block came back with the wrong size";
    }
    // Turns the recorded request sizes from bytes into elements. The result has meaning only if
    // the recorded requests were all for arrays of that element: with a four-byte element,
    // requests of 8, 16 and 32 bytes give 2, 4 and 8.
    std::vector<size_t> elementCounts(size_t elementSize) const
    {
        std::vector<size_t> result;
        for (size_t size : heap.sizes()) result.push_back(size / elementSize);
        return result;
    }
    // The caller owns the returned string and must destruct it. Call this before arming a failure
    // on the heap, since the string is built from the same allocator as the containers under test.
    RuxString str(const char* text)
    {
        RuxString s;
        RuxStringConstructCStr(&s, text, heap.get());
        return s;
    }
    // Copies the text out by pointer and length, so the result does not depend on a terminator and
    // stays valid after the vector is changed or destructed.
    static std::vector<std::string> contents(const RuxVector_RuxString* v)
    {
        std::vector<std::string> result;
        for (const RuxString* s = v->begin; s != v->end; ++s)
            result.emplace_back(RuxStringData(s), RuxStringLength(s));
        return result;
    }

    // The fixture is built anew for each test, so the counters and the request record start empty
    // and one test cannot disturb another.
    RuxTestAllocator heap;
};

TEST_F(RuxContainersTest, VectorGrowthFollowsTheRules)
{
    RuxVector_RuxInt v;
    RuxVector_RuxIntConstructDefault(&v, heap.get());
    std::vector<size_t> capacities;
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(RuxVector_RuxIntPushBack(&v, &i));
        capacities.push_back(RuxVector_RuxIntCapacity(&v));
    }
    // The first push makes room for two and later growth doubles: pushes 1 and 2 fit in 2 slots,
    // push 3 moves to 4 and push 5 moves to 8. Five pushes therefore make three requests.
    EXPECT_EQ((std::vector<size_t>{2, 2, 4, 4, 8}), capacities);
    EXPECT_EQ((std::vector<size_t>{2, 4, 8}), elementCounts(sizeof(RuxInt)));
    // Dropping the earlier requests lets the next check show that Reserve asks for nothing when
    // the capacity of 8 already covers the 3 wanted.
    heap.clearRecord();
    ASSERT_TRUE(RuxVector_RuxIntReserve(&v, 3));
    EXPECT_TRUE(heap.sizes().empty());

    const RuxInt seven = 7;
    ASSERT_TRUE(RuxVector_RuxIntResize(&v, 10, &seven));  // room for 10 + 5
    EXPECT_EQ(15u, RuxVector_RuxIntCapacity(&v));
    // The vector now holds 0 to 4 followed by five sevens, so the last element is the fill value
    // and index 4 still has its old value.
    EXPECT_EQ(7, *RuxVector_RuxIntBack(&v));
    EXPECT_EQ(4, *RuxVector_RuxIntAt(&v, 4));

    // InsertN beyond the capacity: max(2 x capacity, new size).
    ASSERT_TRUE(RuxVector_RuxIntInsertN(&v, v.begin, 6, &seven));
    // The size goes from 10 to 16, which exceeds the 15 slots. Twice the capacity is 30 and beats
    // 16.
    EXPECT_EQ(30u, RuxVector_RuxIntCapacity(&v));
    ASSERT_TRUE(RuxVector_RuxIntInsertN(&v, v.end, 50, &seven));
    // Here the new size wins: 16 + 50 = 66 is more than twice the capacity, 60.
    EXPECT_EQ(66u, RuxVector_RuxIntCapacity(&v));
    // The limit is a byte count that fits 32 bits, divided by the element size, whatever the width
    // of size_t. A four-byte element would give 1073741823.
    EXPECT_EQ(4294967295u / sizeof(RuxInt), RuxVector_RuxIntMaxSize(&v));
    RuxVector_RuxIntDestruct(&v);

    RuxVector_RuxInt w;
    RuxVector_RuxIntConstructDefault(&w, heap.get());
    ASSERT_TRUE(RuxVector_RuxIntInsertN(&w, w.begin, 3, &seven));  // no storage: 2 x count
    EXPECT_EQ(6u, RuxVector_RuxIntCapacity(&w));
    RuxVector_RuxIntDestruct(&w);
}

// Growing from one of the vector's own elements: the copies are taken before the old storage goes.
TEST_F(RuxContainersTest, VectorGrowsFromItsOwnElement)
{
    // One growing operation whose source lies inside the vector it changes, with the contents
    // expected afterwards. The lambdas capture nothing, so they convert to the plain function
    // pointer.
    struct Case
    {
        const char* name;
        bool (*grow)(RuxVector_RuxString* v);
        std::vector<std::string> expected;
    };
    // Each vector starts as a, b, c. Insert shows the danger well: the source is index 2, but once
    // the elements have shifted right by one, index 2 holds b, so a late read would insert b in
    // place of c. InsertRange places a, b, c after the first a, which splits the very range it
    // copies.
    const Case cases[] = {
        {"Resize",
         [](RuxVector_RuxString* v) { return RuxVector_RuxStringResize(v, 6, v->begin); },
         {"a", "b", "c", "a", "a", "a"}},
        {"PushBack",
         [](RuxVector_RuxString* v) { return RuxVector_RuxStringPushBack(v, v->begin); },
         {"a", "b", "c", "a"}},
        {"Insert",
         [](RuxVector_RuxString* v)
         { return RuxVector_RuxStringInsert(v, v->begin, v->begin + 2) != nullptr; },
         {"c", "a", "b", "c"}},
        {"InsertN",
         [](RuxVector_RuxString* v)
         { return RuxVector_RuxStringInsertN(v, v->end, 3, v->begin + 1); },
         {"a", "b", "c", "b", "b", "b"}},
        {"InsertRange",
         [](RuxVector_RuxString* v)
         { return RuxVector_RuxStringInsertRange(v, v->begin + 1, v->begin, v->end); },
         {"a", "a", "b", "c", "b", "c"}},
    };
    for (const Case& c : cases)
    {
        RuxVector_RuxString v;
        RuxVector_RuxStringConstructDefault(&v, heap.get());
        for (const char* text : {"a", "b", "c"}) RuxStringVectorAddCStr(&v, text, false);
        // PushBack and Insert still have one free slot here. Resize to 6, InsertN of 3 and
        // InsertRange of 3 need six slots, so they must take new storage while their source lies
        // in the old one.
        ASSERT_EQ(4u, RuxVector_RuxStringCapacity(&v));  // not full, but too small to grow in place
        EXPECT_TRUE(c.grow(&v)) << c.name;
        EXPECT_EQ(c.expected, contents(&v)) << c.name;
        RuxVector_RuxStringDestruct(&v);
    }

    RuxVector_RuxInt ints;
    RuxVector_RuxIntConstructDefault(&ints, heap.get());
    for (RuxInt i : {5, 6, 7}) ASSERT_TRUE(RuxVector_RuxIntPushBack(&ints, &i));
    // The fill value is the vector's own first element, 5. Growing from 3 to 10 passes the
    // capacity of 4, so seven copies of that 5 must be right although its storage is replaced.
    ASSERT_TRUE(RuxVector_RuxIntResize(&ints, 10, ints.begin));
    EXPECT_EQ((std::vector<RuxInt>{5, 6, 7, 5, 5, 5, 5, 5, 5, 5}),
              std::vector<RuxInt>(ints.begin, ints.end));
    RuxVector_RuxIntDestruct(&ints);
}

// True where the call to RuxVectorSort is well formed. A requires expression sees only the
// declaration and its constraints, so an element type must be turned away there and not by an
// error inside the function body.
template <typename T>
concept Sortable = requires(T* p)
{
    RuxVectorSort(p, p);
};

// Every single copy of an operation fails in turn, on a full vector and on one with room: each
// operation either succeeds with the model's result or answers failure with the vector as it was.
TEST_F(RuxContainersTest, VectorOfCopySwapElementsFailsWhole)
{
    // A sort cannot undo its swaps, so it is not offered where a swap may fail.
    static_assert(Sortable<RuxInt> && Sortable<RuxString> && !Sortable<RuxBoxedInt>);
    // A vector's own swap counts as one that may fail, since swapping vectors with different
    // allocators needs new storage, as VectorSwapAcrossAllocators shows.
    static_assert(rux::detail::SwapMayFail<RuxVector_RuxString>);
    typedef std::vector<int> Values;
    // An edit starts from 1, 2, 3, 4 and reports success as a bool. On success the vector must
    // hold the expected values, and on failure the four it started with.
    struct Case
    {
        const char* name;
        bool (*edit)(RuxVector_RuxBoxedInt* v, const RuxBoxedInt* pool);  // pool: 0, 5, 7, 8, 9
        Values expected;
    };
    const Case cases[] = {
        {"PushBack",
         [](auto* v, auto* pool) { return RuxVector_RuxBoxedIntPushBack(v, &pool[1]); },
         {1, 2, 3, 4, 5}},
        {"Insert",
         [](auto* v, auto* pool)
         { return RuxVector_RuxBoxedIntInsert(v, v->begin, &pool[0]) != nullptr; },
         {0, 1, 2, 3, 4}},
        {"InsertN",
         [](auto* v, auto* pool)
         { return RuxVector_RuxBoxedIntInsertN(v, v->begin + 1, 2, &pool[4]); },
         {1, 9, 9, 2, 3, 4}},
        {"InsertRange",
         [](auto* v, auto* pool)
         { return RuxVector_RuxBoxedIntInsertRange(v, v->begin + 2, &pool[2], &pool[4]); },
         {1, 2, 7, 8, 3, 4}},
        {"Erase",
         [](auto* v, auto*)
         {
             // The returned position is part of the result: after an erase it must be the place
             // where the next element now stands. Null means that the erase failed.
             const RuxBoxedInt* at = RuxVector_RuxBoxedIntErase(v, v->begin);
             return at && at == v->begin;
         },
         {2, 3, 4}},
        {"EraseRange",
         [](auto* v, auto*)
         {
             const RuxBoxedInt* at = RuxVector_RuxBoxedIntEraseRange(v, v->begin + 1, v->begin + 3);
             return at && at == v->begin + 1;
         },
         {1, 4}},
        {"Reserve",
         [](auto* v, auto*) { return RuxVector_RuxBoxedIntReserve(v, 16); },
         {1, 2, 3, 4}},
        {"Resize",
         [](auto* v, auto* pool) { return RuxVector_RuxBoxedIntResize(v, 6, &pool[0]); },
         {1, 2, 3, 4, 0, 0}},
    };
    // The pool elements borrow these integers and are never destructed. They still name the heap
    // as their allocator, because a copy allocates through its source, and that is how the copies
    // inside an edit become requests that can be refused.
    int poolValues[] = {0, 5, 7, 8, 9};
    RuxBoxedInt pool[5];
    for (int i = 0; i < 5; ++i) pool[i] = {heap.get(), &poolValues[i]};
    const auto values = [](const RuxVector_RuxBoxedInt* v)
    {
        Values result;
        for (const RuxBoxedInt* e = v->begin; e != v->end; ++e) result.push_back(*e->value);
        return result;
    };

    for (const Case& c : cases)
    {
        // A capacity of 4 makes the vector full, so adding an element needs new storage. With 8
        // the largest result, six elements, fits in place.
        for (size_t capacity : {4, 8})
        {
            bool failedOnce = false;
            // Each round builds a fresh vector and refuses the k-th request of the edit. The loop
            // ends at the first round in which the edit makes fewer than k requests. An edit that
            // needs three requests can fail in rounds 1 to 3, runs undisturbed in round 4, and
            // ends there.
            for (long k = 1;; ++k)
            {
                RuxVector_RuxBoxedInt v;
                RuxVector_RuxBoxedIntConstructDefault(&v, heap.get());
                ASSERT_TRUE(RuxVector_RuxBoxedIntReserve(&v, capacity));
                for (int i = 1; i <= 4; ++i)
                {
                    const RuxBoxedInt e{heap.get(), &i};
                    ASSERT_TRUE(RuxVector_RuxBoxedIntPushBack(&v, &e));
                }
                // The setup above has already made requests, so the edit's own are counted from
                // here. The failure is armed only now, so that it cannot hit the setup.
                const size_t attempts = heap.sizes().size();
                heap.failOnce(k);
                const bool done = c.edit(&v, pool);
                // True if the edit got as far as its k-th request. This relies on the record
                // holding refused requests too; otherwise an edit stopped at request k would show
                // only k - 1.
                const bool injected = heap.sizes().size() - attempts >= static_cast<size_t>(k);
                // Disarms a failure that the edit did not reach, which would otherwise strike the
                // setup of the next round.
                heap.failOnce(0);
                const std::string where = std::string(c.name) + " capacity " +
                                          std::to_string(capacity) + " k " + std::to_string(k);
                // Success is accepted even when a request was refused, provided the result is
                // complete. An operation may cope with a refusal, but it may not report success
                // with a partial result.
                if (done)
                {
                    EXPECT_EQ(c.expected, values(&v)) << where;
                }
                else
                {
                    // Without a refused request the edit has no reason to fail. The capacity is
                    // compared as well as the values, so a failed edit may not keep larger storage
                    // either.
                    EXPECT_TRUE(injected) << where;
                    EXPECT_EQ((Values{1, 2, 3, 4}), values(&v)) << where;
                    EXPECT_EQ(capacity, RuxVector_RuxBoxedIntCapacity(&v)) << where;
                    failedOnce = true;
                }
                // Destructing in every round lets the block count in TearDown cover the failed
                // edits too: copies that a failed edit forgot to give back would stay live.
                RuxVector_RuxBoxedIntDestruct(&v);
                if (!injected)
                {
                    EXPECT_TRUE(done) << where;
                    break;
                }
            }
            // Guards against an empty test: if no request was ever refused with effect, the
            // failure checks above never ran for this operation and capacity.
            EXPECT_TRUE(failedOnce) << c.name << " capacity " << capacity;
        }
    }
}

// Random edits of a vector of strings against std::vector, including sources inside the vector.
TEST_F(RuxContainersTest, VectorEditsMatchAModel)
{
    // The fixed seed gives the same sequence of edits in every run, so a reported step number can
    // be reproduced.
    std::mt19937 random(11);
    RuxVector_RuxString v;
    RuxVector_RuxStringConstructDefault(&v, heap.get());
    std::vector<std::string> model;
    for (int step = 0; step < 2000; ++step)
    {
        const size_t size = model.size();
        // The position runs from 0 to size inclusive. Size itself means the end, which is valid
        // for an insert but not for erasing one element, hence the extra test in that case.
        const size_t pos = random() % (size + 1);
        RuxString s = str(std::to_string(step).c_str());
        switch (random() % 8)
        {
            case 0:
            case 1:
                ASSERT_TRUE(RuxVector_RuxStringPushBack(&v, &s));
                model.push_back(std::to_string(step));
                break;
            case 2:
                ASSERT_NE(nullptr, RuxVector_RuxStringInsert(&v, v.begin + pos, &s));
                model.insert(model.begin() + pos, std::to_string(step));
                break;
            case 3:
                if (size > 0)
                {
                    // The element inserted is one of the vector's own.
                    const size_t from = random() % size;
                    // The source moves or loses its storage during the insert, yet the result must
                    // be the same as inserting a copy taken beforehand, which is what the model
                    // does.
                    ASSERT_NE(nullptr,
                              RuxVector_RuxStringInsert(&v, v.begin + pos, v.begin + from));
                    model.insert(model.begin() + pos, std::string(model[from]));
                }
                break;
            case 4:
                if (size > 0)
                {
                    const size_t from = random() % size;
                    // The count runs from 0 to size - from, so the range may be empty and may
                    // reach the end of the vector.
                    const size_t n = random() % (size - from + 1);
                    // The position may lie before, inside or after the source range, so the
                    // elements to copy may be shifted in part.
                    ASSERT_TRUE(RuxVector_RuxStringInsertRange(&v, v.begin + pos, v.begin + from,
                                                               v.begin + from + n));
                    // The model needs a separate chunk because std::vector does not allow a range
                    // insert from its own elements.
                    const std::vector<std::string> chunk(model.begin() + from,
                                                         model.begin() + from + n);
                    model.insert(model.begin() + pos, chunk.begin(), chunk.end());
                }
                break;
            case 5:
                if (pos < size)
                {
                    EXPECT_EQ(v.begin + pos, RuxVector_RuxStringErase(&v, v.begin + pos));
                    model.erase(model.begin() + pos);
                }
                break;
            case 6:
            {
                // Gives 0 to 3 elements, cut to what is left after the position. At the end, or
                // when 0 is drawn, the range is empty and the vector must stay as it is.
                const size_t n = std::min<size_t>(random() % 4, size - pos);
                RuxVector_RuxStringEraseRange(&v, v.begin + pos, v.begin + pos + n);
                model.erase(model.begin() + pos, model.begin() + pos + n);
                break;
            }
            default:
                if (size > 30)
                {
                    // The vector is longer than 30 here, so this only shrinks it and the fill
                    // value is not used. It also keeps the vector from growing without bound.
                    RuxVector_RuxStringResize(&v, 10, &s);
                    model.resize(10);
                }
        }
        RuxStringDestruct(&s);
        // The full comparison after each edit names the first step that went wrong.
        ASSERT_EQ(model, contents(&v)) << "step " << step;
    }
    RuxVector_RuxStringDestruct(&v);
}

TEST_F(RuxContainersTest, VectorFailuresLeaveTheVectorAsItWas)
{
    RuxVector_RuxString v;
    RuxVector_RuxStringConstructDefault(&v, heap.get());
    RuxString a = str("alpha"), b = str("beta");
    ASSERT_TRUE(RuxVector_RuxStringPushBack(&v, &a));
    // The two pushes fill the first storage of two slots, so the next push or insert needs a new
    // block.
    ASSERT_TRUE(RuxVector_RuxStringPushBack(&v, &b));

    heap.failAfter(0);  // storage and element copies all fail
    EXPECT_FALSE(RuxVector_RuxStringPushBack(&v, &a));
    EXPECT_EQ(nullptr, RuxVector_RuxStringInsert(&v, v.begin, &a));
    EXPECT_FALSE(RuxVector_RuxStringReserve(&v, 10));
    heap.failAfter(-1);
    ASSERT_TRUE(RuxVector_RuxStringReserve(&v, 10));
    // After the Reserve, three more elements fit in ten slots, so the only requests are the string
    // copies. Two succeed and must be given back, and beta must stand at index 1 again.
    heap.failAfter(2);  // room in place, the third string copy fails
    EXPECT_FALSE(RuxVector_RuxStringInsertN(&v, v.begin + 1, 3, &a));
    heap.failAfter(-1);
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), contents(&v));

    // Left uninitialised on purpose. The failed copy construction must release its storage and its
    // one finished string itself, because the test constructs into the same struct again without a
    // Destruct between.
    RuxVector_RuxString copy;
    heap.failAfter(2);  // storage and one string
    EXPECT_EQ(nullptr, RuxVector_RuxStringConstructCopy(&copy, &v));
    heap.failAfter(-1);
    ASSERT_NE(nullptr, RuxVector_RuxStringConstructCopy(&copy, &v));
    EXPECT_TRUE(RuxVector_RuxStringEqual(&copy, &v));
    // The copy gets room for the two elements and does not take over the source's capacity of ten.
    EXPECT_EQ(2u, RuxVector_RuxStringCapacity(&copy));
    RuxVector_RuxStringPopBack(&copy);
    EXPECT_FALSE(RuxVector_RuxStringEqual(&copy, &v));
    EXPECT_TRUE(RuxVector_RuxStringLess(&copy, &v));  // a proper prefix is less
    // The copy holds only alpha after the PopBack, so the assignment has to add an element as well
    // as match the existing one.
    ASSERT_NE(nullptr, RuxVector_RuxStringAssign(&copy, &v));
    EXPECT_TRUE(RuxVector_RuxStringEqual(&copy, &v));

    RuxStringDestruct(&a);
    RuxStringDestruct(&b);
    RuxVector_RuxStringDestruct(&copy);
    RuxVector_RuxStringDestruct(&v);
}

// Each vector must keep its own allocator through a swap, because its blocks go back to the
// allocator it names. The contents change places while the allocators stay, so the storage
// pointers cannot simply be exchanged.
TEST_F(RuxContainersTest, VectorSwapAcrossAllocators)
{
    RuxTestAllocator other;
    RuxVector_RuxString x, y;
    RuxVector_RuxStringConstructDefault(&x, heap.get());
    RuxVector_RuxStringConstructDefault(&y, other.get());
    for (const char* text : {"1", "2", "3"})
    {
        RuxString s = str(text);
        RuxVector_RuxStringPushBack(&x, &s);
        RuxStringDestruct(&s);
    }
    RuxString s = str("9");
    RuxVector_RuxStringPushBack(&y, &s);
    RuxStringDestruct(&s);

    ASSERT_TRUE(RuxVector_RuxStringSwap(&x, &y));
    EXPECT_EQ((std::vector<std::string>{"9"}), contents(&x));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), contents(&y));
    EXPECT_EQ(heap.get(), x.allocator);
    EXPECT_EQ(other.get(), y.allocator);

    heap.failAfter(0);
    // The swap would bring three strings into x, which holds one. The refusal must leave both
    // vectors as they were, not just the one that failed.
    EXPECT_FALSE(RuxVector_RuxStringSwap(&x, &y));  // x needs new storage from its allocator
    EXPECT_EQ((std::vector<std::string>{"9"}), contents(&x));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), contents(&y));
    heap.failAfter(-1);
    RuxVector_RuxStringDestruct(&x);
    RuxVector_RuxStringDestruct(&y);
    // TearDown looks only at the fixture's heap, so the balance of the second allocator is checked
    // here, after both vectors are gone.
    EXPECT_EQ(0u, other.liveBlocks());
    EXPECT_EQ(0u, other.badFrees());
}

TEST_F(RuxContainersTest, SortMatchesStdSort)
{
    std::mt19937 random(3);
    // The lengths include an empty range and a single element, where there is nothing to move, as
    // well as ranges long enough for the sort to divide its work.
    for (size_t n : {0, 1, 2, 3, 10, 257, 1000})
    {
        std::vector<RuxInt> values(n);
        // The remainder is 0 to 49 and is made signed before 25 is subtracted, which gives -25 to
        // 24. With at most 50 different values, the lengths 257 and 1000 are certain to have
        // duplicates.
        for (auto& value : values)
            value = static_cast<RuxInt>(random() % 50) - 25;  // many duplicates, negatives
        std::vector<RuxInt> expected = values;
        std::sort(expected.begin(), expected.end());
        RuxVector_RuxIntSort(values.data(), values.data() + n);
        EXPECT_EQ(expected, values) << n;
        RuxVector_RuxIntSort(values.data(), values.data() + n);  // already sorted input
        EXPECT_EQ(expected, values) << n;
    }
    RuxVector_RuxString v;
    RuxVector_RuxStringConstructDefault(&v, heap.get());
    for (const char* text : {"b", "ab", "a", "", "ba"}) RuxStringVectorAddCStr(&v, text, false);
    RuxVector_RuxStringSort(v.begin, v.end);
    // A string sorts after each of its own prefixes, so the empty string comes first and ab stands
    // between a and b.
    EXPECT_EQ((std::vector<std::string>{"", "a", "ab", "b", "ba"}), contents(&v));
    RuxVector_RuxStringDestruct(&v);
}

TEST_F(RuxContainersTest, DequeGrowsAtTheThirtySecondElement)
{
    RuxDeque_RuxInt d;
    RuxDeque_RuxIntConstruct(&d, heap.get());
    std::deque<RuxInt> model;
    // Even numbers go to the back and odd ones to the front, so the deque ends as 29, 27, down to
    // 1, then 0, 2, up to 30: 31 elements.
    for (RuxInt i = 0; i < 31; ++i)
    {
        // Alternate ends so the ring wraps.
        ASSERT_TRUE(i % 2 ? RuxDeque_RuxIntPushFront(&d, &i) : RuxDeque_RuxIntPushBack(&d, &i));
        i % 2 ? model.push_front(i) : model.push_back(i);
    }
    // All 31 elements fit in the single first block of 32 slots.
    EXPECT_EQ((std::vector<size_t>{32}), elementCounts(sizeof(RuxInt)));
    // The 32nd element, itself taken from inside the deque, makes it move to 64 slots.
    ASSERT_TRUE(RuxDeque_RuxIntPushBack(&d, RuxDeque_RuxIntAt(&d, 3)));
    // Index 3 holds 23, after 29, 27 and 25. The pushed element must be 23 too, although it lies
    // in the storage that this push replaces.
    model.push_back(model[3]);
    EXPECT_EQ((std::vector<size_t>{32, 64}), elementCounts(sizeof(RuxInt)));
    ASSERT_EQ(model.size(), RuxDeque_RuxIntSize(&d));
    for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(model[i], *RuxDeque_RuxIntAt(&d, i)) << i;
    EXPECT_EQ(model.front(), *RuxDeque_RuxIntFront(&d));
    EXPECT_EQ(model.back(), *RuxDeque_RuxIntBack(&d));
    RuxDeque_RuxIntPopFront(&d);
    RuxDeque_RuxIntPopBack(&d);
    EXPECT_EQ(30u, RuxDeque_RuxIntSize(&d));
    RuxDeque_RuxIntClear(&d);
    EXPECT_TRUE(RuxDeque_RuxIntEmpty(&d));
    RuxDeque_RuxIntDestruct(&d);
}

TEST_F(RuxContainersTest, DequeOfStringsSurvivesAFailedMove)
{
    RuxDeque_RuxString d;
    RuxDeque_RuxStringConstruct(&d, heap.get());
    // Fills the deque to 31 elements, the most it holds before a push has to move everything to a
    // larger block.
    for (int i = 0; i < 31; ++i)
    {
        RuxString s = str(std::to_string(i).c_str());
        ASSERT_TRUE(RuxDeque_RuxStringPushBack(&d, &s));
        RuxStringDestruct(&s);
    }
    RuxString s = str("x");
    heap.failAfter(5);  // the new storage and four copies, then the fifth copy fails
    EXPECT_FALSE(RuxDeque_RuxStringPushBack(&d, &s));
    heap.failAfter(-1);
    ASSERT_EQ(31u, RuxDeque_RuxStringSize(&d));
    // Every element is read back, because a move that gave up its old strings before all copies
    // were made would have lost some of them.
    for (int i = 0; i < 31; ++i)
        EXPECT_TRUE(RuxStringEqualCStr(RuxDeque_RuxStringAt(&d, i), std::to_string(i).c_str()));
    RuxStringDestruct(&s);
    RuxDeque_RuxStringDestruct(&d);
}

size_t listSize(RuxList_RuxVoidPtr* list)
{
    return RuxList_RuxVoidPtrSize(list);
}

// Follows the links from begin until it meets this list's own end. After a splice or swap, the
// walk therefore also shows that the nodes are joined to the list they now belong to.
std::vector<RuxVoidPtr> listContents(RuxList_RuxVoidPtr* list)
{
    std::vector<RuxVoidPtr> result;
    for (auto it = RuxList_RuxVoidPtrBegin(list);
         !RuxListIteratorEqual(it, RuxList_RuxVoidPtrEnd(list)); RuxListIteratorIncrement(&it))
        result.push_back(*RuxListIteratorValue(it));
    return result;
}

// Makes a distinct pointer value out of a number. The containers under test only store and compare
// these pointers, so they must never be dereferenced.
RuxVoidPtr ptr(uintptr_t n)
{
    return reinterpret_cast<RuxVoidPtr>(n);
}

TEST_F(RuxContainersTest, ListSpliceSwapAndAssign)
{
    RuxList_RuxVoidPtr a, b;
    RuxList_RuxVoidPtrConstructDefault(&a, heap.get());
    RuxList_RuxVoidPtrConstructDefault(&b, heap.get());
    for (uintptr_t i = 1; i <= 4; ++i)
    {
        RuxVoidPtr p = ptr(i), q = ptr(10 * i);
        ASSERT_TRUE(RuxList_RuxVoidPtrPushBack(&a, &p));
        ASSERT_TRUE(RuxList_RuxVoidPtrPushBack(&b, &q));
    }
    heap.clearRecord();
    // Move 20, 30 of b before 2 of a: relinking only, nothing allocated.
    auto first = RuxListIteratorNext(RuxList_RuxVoidPtrBegin(&b));
    // The range is half open: first is 20 and last is 40, so 20 and 30 move and 40 stays in b.
    auto last = RuxListIteratorNext(RuxListIteratorNext(first));
    RuxList_RuxVoidPtrSplice(&a, RuxListIteratorNext(RuxList_RuxVoidPtrBegin(&a)), &b, first, last);
    EXPECT_EQ((std::vector<RuxVoidPtr>{ptr(1), ptr(20), ptr(30), ptr(2), ptr(3), ptr(4)}),
              listContents(&a));
    EXPECT_EQ((std::vector<RuxVoidPtr>{ptr(10), ptr(40)}), listContents(&b));
    // One-element splice: no change when pos is the element or the one after it.
    auto two =
        RuxListIteratorNext(RuxListIteratorNext(RuxListIteratorNext(RuxList_RuxVoidPtrBegin(&a))));
    // The list is now 1, 20, 30, 2, 3, 4 and two names its fourth element. Splicing an element
    // before itself or before its successor asks for the place it already has.
    RuxList_RuxVoidPtrSplice(&a, two, &a, two);
    RuxList_RuxVoidPtrSplice(&a, RuxListIteratorNext(two), &a, two);
    EXPECT_EQ(6u, listSize(&a));
    // This splice does move the element: 2 goes from fourth place to the front.
    RuxList_RuxVoidPtrSplice(&a, RuxList_RuxVoidPtrBegin(&a), &a, two);
    EXPECT_EQ((std::vector<RuxVoidPtr>{ptr(2), ptr(1), ptr(20), ptr(30), ptr(3), ptr(4)}),
              listContents(&a));
    // The record was cleared before the first splice, so this covers all four of them.
    EXPECT_TRUE(heap.sizes().empty());

    RuxList_RuxVoidPtr empty;
    RuxList_RuxVoidPtrConstructDefault(&empty, heap.get());
    // One side is empty, so the swap must leave b with a valid empty list and give both nodes to
    // the other one.
    ASSERT_TRUE(RuxList_RuxVoidPtrSwap(&b, &empty));
    EXPECT_TRUE(RuxList_RuxVoidPtrEmpty(&b));
    EXPECT_EQ((std::vector<RuxVoidPtr>{ptr(10), ptr(40)}), listContents(&empty));
    EXPECT_TRUE(RuxList_RuxVoidPtrLess(&empty, &a) == false);  // 10 > 2

    // The target holds 10 and 40 and the source six elements, so two values are overwritten and
    // four nodes are added.
    ASSERT_NE(nullptr, RuxList_RuxVoidPtrAssign(&empty, &a));  // appends the rest
    EXPECT_TRUE(RuxList_RuxVoidPtrEqual(&empty, &a));
    RuxList_RuxVoidPtrPopFront(&a);
    RuxList_RuxVoidPtrPopBack(&a);
    // After the two pops the source is 1, 20, 30, 3, so the target, which still has six elements,
    // must drop two.
    ASSERT_NE(nullptr, RuxList_RuxVoidPtrAssign(&empty, &a));  // erases the surplus
    EXPECT_EQ(listContents(&a), listContents(&empty));
    // A node is two links and the stored pointer, three pointers in all.
    EXPECT_EQ(sizeof(void*) * 3, RuxList_RuxVoidPtrNodeSize(&a));

    RuxVoidPtr p = ptr(5);
    // Two nodes can be allocated and the third is refused. Both must be given back, so the list
    // still has four elements.
    heap.failAfter(2);
    EXPECT_FALSE(
        RuxList_RuxVoidPtrInsertN(&a, RuxList_RuxVoidPtrEnd(&a), 3, &p));  // all or nothing
    heap.failAfter(-1);
    EXPECT_EQ(4u, listSize(&a));
    // Growing from 4 to 6 appends two copies of the given value. Shrinking to 1 afterwards ignores
    // the value and erases from the back, which leaves the first element.
    ASSERT_TRUE(RuxList_RuxVoidPtrResize(&a, 6, &p));
    EXPECT_EQ(ptr(5), *RuxList_RuxVoidPtrBack(&a));
    ASSERT_TRUE(RuxList_RuxVoidPtrResize(&a, 1, &p));
    EXPECT_EQ((std::vector<RuxVoidPtr>{ptr(1)}), listContents(&a));

    for (RuxList_RuxVoidPtr* list : {&a, &b, &empty}) RuxList_RuxVoidPtrDestruct(list);
}

// Checks the map's invariants: sizes, contiguous buckets with correct counts and first positions,
// and equal keys adjacent.
void checkMapInvariants(RuxUnorderedStringVoidPtrMap* map)
{
    // A failed ASSERT returns only from this function, and the calling test goes on. ASSERT macros
    // also need a function that returns void, which is why nothing is returned.
    const size_t buckets = RuxUnordered_RuxString__RuxVoidPtrBucketCount(map);
    std::vector<size_t> seen(buckets, 0);
    size_t total = 0;
    // No bucket index can have this value, since each is below the bucket count, so the first
    // element always counts as entering a new bucket.
    size_t previous = SIZE_MAX;
    for (auto it = RuxUnordered_RuxString__RuxVoidPtrBegin(map);
         !RuxUnorderedMapIteratorEqual(it, RuxUnordered_RuxString__RuxVoidPtrEnd(map));
         it = RuxUnorderedMapIteratorNext(it), ++total)
    {
        // The hash is computed afresh and not read from the map, so the check holds only for maps
        // constructed with RuxStringHash.
        const size_t bucket = RuxStringHash(&RuxUnorderedMapIteratorContentOf(it)->first) % buckets;
        if (bucket != previous)
        {
            // Entering a bucket that already has elements means its run was broken. Elements in
            // the buckets 1, 1, 0, 1 would fail at the fourth.
            ASSERT_EQ(0u, seen[bucket]) << "bucket " << bucket << " is not contiguous";
            // The first element met in a run must be the very one that the bucket records as its
            // start.
            ASSERT_EQ(it.link, map->buckets.begin[bucket].first.link);
        }
        ++seen[bucket];
        previous = bucket;
    }
    ASSERT_EQ(total, RuxUnordered_RuxString__RuxVoidPtrSize(map));
    for (size_t b = 0; b < buckets; ++b)
    {
        // Together with the size check above, this shows that the stored counts match what the
        // walk found in each bucket.
        ASSERT_EQ(seen[b], map->buckets.begin[b].count);
        if (seen[b] == 0)
        {
            // An empty bucket points at the list's end, which lies inside the map struct itself.
            // Copying or swapping a map must therefore set these links to the new owner.
            ASSERT_EQ(&map->elements, map->buckets.begin[b].first.link);
        }
    }
}

TEST_F(RuxContainersTest, MapBucketCountsFollowThePrimeTable)
{
    RuxUnorderedStringVoidPtrMap map;
    ASSERT_TRUE(RuxUnordered_RuxString__RuxVoidPtrConstruct(&map, RuxStringHash, 0, heap.get(),
                                                            heap.get()));
    // Holds the count before any insert, then one entry after each of the 20 inserts, so entry n
    // belongs to n elements.
    std::vector<size_t> counts{RuxUnordered_RuxString__RuxVoidPtrBucketCount(&map)};
    for (int i = 0; i < 20; ++i)
    {
        RuxPair_RuxString__RuxVoidPtr pair{str(std::to_string(i).c_str()), ptr(i)};
        ASSERT_TRUE(RuxUnordered_RuxString__RuxVoidPtrInsert(&map, &pair).inserted);
        // The map keeps its own copy of the key, so the test's string must be released right after
        // the insert.
        RuxStringDestruct(&pair.first);
        counts.push_back(RuxUnordered_RuxString__RuxVoidPtrBucketCount(&map));
        checkMapInvariants(&map);
    }
    // The count steps up when the elements would outnumber the buckets: the third element brings
    // 3, the fourth 7, the eighth 17 and the eighteenth 31.
    EXPECT_EQ((std::vector<size_t>{2,  2,  2,  3,  7,  7,  7,  7,  17, 17, 17,
                                   17, 17, 17, 17, 17, 17, 17, 31, 31, 31}),
              counts);
    RuxUnordered_RuxString__RuxVoidPtrDestruct(&map);

    ASSERT_TRUE(RuxUnordered_RuxString__RuxVoidPtrConstruct(&map, RuxStringHash, 10, heap.get(),
                                                            heap.get()));
    // A requested count is raised to the next one in the table, so asking for 10 gives 17.
    EXPECT_EQ(17u, RuxUnordered_RuxString__RuxVoidPtrBucketCount(&map));
    RuxUnordered_RuxString__RuxVoidPtrDestruct(&map);
}

TEST_F(RuxContainersTest, MapUniqueAndEqualKeys)
{
    RuxUnorderedStringVoidPtrMap map;
    RuxUnordered_RuxString__RuxVoidPtrConstruct(&map, RuxStringHash, 0, heap.get(), heap.get());
    RuxPair_RuxString__RuxVoidPtr one{str("key"), ptr(1)}, two{str("key"), ptr(2)},
        other{str("other"), ptr(3)};

    auto first = RuxUnordered_RuxString__RuxVoidPtrInsert(&map, &one);
    ASSERT_TRUE(first.inserted);
    // The unique insert finds the key already present. It reports the position of the existing
    // pair and leaves its value at 1, and the second pair is not stored.
    auto again = RuxUnordered_RuxString__RuxVoidPtrInsert(&map, &two);
    EXPECT_FALSE(again.inserted);
    EXPECT_TRUE(RuxUnorderedMapIteratorEqual(first.position, again.position));
    EXPECT_EQ(ptr(1), RuxUnorderedMapIteratorContentOf(again.position)->second);

    ASSERT_FALSE(
        RuxListIteratorIsNull(RuxUnordered_RuxString__RuxVoidPtrInsertEqual(&map, &other)));
    // Unlike the insert above, this one accepts a key that is present and adds a second pair
    // beside the first.
    auto equal = RuxUnordered_RuxString__RuxVoidPtrInsertEqual(&map, &two);
    ASSERT_FALSE(RuxListIteratorIsNull(equal));
    EXPECT_EQ(2u, RuxUnordered_RuxString__RuxVoidPtrCount(&map, &one.first));
    auto range = RuxUnordered_RuxString__RuxVoidPtrEqualRange(&map, &one.first);
    EXPECT_TRUE(RuxUnorderedMapIteratorEqual(range.first, equal));  // before the first equal key
    EXPECT_TRUE(RuxUnorderedMapIteratorEqual(RuxListIteratorNext(range.first), first.position));
    checkMapInvariants(&map);

    // The return value is the number of pairs removed, here both with this key, while the pair
    // with the other key remains.
    EXPECT_EQ(2u, RuxUnordered_RuxString__RuxVoidPtrEraseKey(&map, &one.first));
    EXPECT_EQ(0u, RuxUnordered_RuxString__RuxVoidPtrCount(&map, &one.first));
    EXPECT_TRUE(
        RuxUnorderedMapIteratorEqual(RuxUnordered_RuxString__RuxVoidPtrFind(&map, &one.first),
                                     RuxUnordered_RuxString__RuxVoidPtrEnd(&map)));
    checkMapInvariants(&map);

    // Erasing the only element of a bucket points the bucket at the list's end.
    auto it = RuxUnordered_RuxString__RuxVoidPtrFind(&map, &other.first);
    // The bucket is worked out before the erase, from the test's own copy of the key, as the map's
    // copy is gone afterwards.
    const size_t bucket =
        RuxStringHash(&other.first) % RuxUnordered_RuxString__RuxVoidPtrBucketCount(&map);
    RuxUnordered_RuxString__RuxVoidPtrErase(&map, it);
    EXPECT_EQ(&map.elements, map.buckets.begin[bucket].first.link);
    EXPECT_TRUE(RuxUnordered_RuxString__RuxVoidPtrEmpty(&map));

    for (auto* pair : {&one, &two, &other}) RuxStringDestruct(&pair->first);
    RuxUnordered_RuxString__RuxVoidPtrDestruct(&map);
}

// Random inserts and erases against std::multimap, with copies, assignment, swap and failures.
TEST_F(RuxContainersTest, MapOperationsMatchAModel)
{
    std::mt19937 random(5);
    RuxUnorderedStringVoidPtrMap map;
    RuxUnordered_RuxString__RuxVoidPtrConstruct(&map, RuxStringHash, 0, heap.get(), heap.get());
    // A multimap is needed because InsertEqual stores repeated keys.
    std::multimap<std::string, uintptr_t> model;
    // Compares contents without regard to order. The map walks by bucket and puts a new equal key
    // before the old ones, while std::multimap puts it after them, so both sides are sorted by key
    // and then value.
    auto same = [&](RuxUnorderedStringVoidPtrMap* m)
    {
        std::multimap<std::string, uintptr_t> seen;
        for (auto it = RuxUnordered_RuxString__RuxVoidPtrBegin(m);
             !RuxUnorderedMapIteratorEqual(it, RuxUnordered_RuxString__RuxVoidPtrEnd(m));
             it = RuxUnorderedMapIteratorNext(it))
        {
            const auto* pair = RuxUnorderedMapIteratorContentOf(it);
            seen.emplace(RuxStringCStr(&pair->first), reinterpret_cast<uintptr_t>(pair->second));
        }
        std::vector<std::pair<std::string, uintptr_t>> a(seen.begin(), seen.end()),
            b(model.begin(), model.end());
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a == b;
    };
    for (int step = 0; step < 1500; ++step)
    {
        // Only 200 different keys over 1500 steps, so repeated inserts, erases of several equal
        // keys and lookups that find something all occur often.
        const std::string key = "k" + std::to_string(random() % 200);
        RuxPair_RuxString__RuxVoidPtr pair{str(key.c_str()), ptr(step)};
        switch (random() % 5)
        {
            case 0:
            case 1:
            {
                auto result = RuxUnordered_RuxString__RuxVoidPtrInsert(&map, &pair);
                // The unique insert must succeed exactly when the model has no pair with this key.
                ASSERT_EQ(model.count(key) == 0, result.inserted);
                if (result.inserted)
                    model.emplace(key, step);
                break;
            }
            case 2:
                ASSERT_FALSE(RuxListIteratorIsNull(
                    RuxUnordered_RuxString__RuxVoidPtrInsertEqual(&map, &pair)));
                model.emplace(key, step);
                break;
            case 3:
                ASSERT_EQ(model.erase(key),
                          RuxUnordered_RuxString__RuxVoidPtrEraseKey(&map, &pair.first));
                break;
            default:
            {
                // Find may return any one of several equal keys, so the test reads which pair it
                // got and removes that same pair from the model.
                auto it = RuxUnordered_RuxString__RuxVoidPtrFind(&map, &pair.first);
                if (!RuxUnorderedMapIteratorEqual(it, RuxUnordered_RuxString__RuxVoidPtrEnd(&map)))
                {
                    // Read before the erase, which releases the element. Each step stores its own
                    // number as the value, so the value picks out one pair among equal keys.
                    const uintptr_t value =
                        reinterpret_cast<uintptr_t>(RuxUnorderedMapIteratorContentOf(it)->second);
                    RuxUnordered_RuxString__RuxVoidPtrErase(&map, it);
                    auto range = model.equal_range(key);
                    model.erase(std::find_if(range.first, range.second,
                                             [&](auto& e) { return e.second == value; }));
                }
            }
        }
        RuxStringDestruct(&pair.first);
        ASSERT_EQ(model.size(), RuxUnordered_RuxString__RuxVoidPtrSize(&map));
        // The size is compared after every step, but the walk over the whole map only at every
        // fiftieth.
        if (step % 50 == 0)
        {
            checkMapInvariants(&map);
            ASSERT_TRUE(same(&map));
        }
    }
    checkMapInvariants(&map);

    RuxUnorderedStringVoidPtrMap copy;
    ASSERT_TRUE(RuxUnordered_RuxString__RuxVoidPtrConstructCopy(&copy, &map));
    checkMapInvariants(&copy);
    EXPECT_TRUE(same(&copy));

    RuxUnorderedStringVoidPtrMap assigned;
    RuxUnordered_RuxString__RuxVoidPtrConstruct(&assigned, RuxStringHash, 0, heap.get(),
                                                heap.get());
    RuxPair_RuxString__RuxVoidPtr stray{str("stray"), nullptr};
    RuxUnordered_RuxString__RuxVoidPtrInsert(&assigned, &stray);
    RuxStringDestruct(&stray.first);
    // Lets ten requests succeed, so the assignment fails partway through copying a much larger
    // map. What was copied must be given back, and the stray pair must still be there.
    heap.failAfter(10);
    EXPECT_EQ(nullptr, RuxUnordered_RuxString__RuxVoidPtrAssign(&assigned, &map));
    heap.failAfter(-1);
    EXPECT_EQ(1u, RuxUnordered_RuxString__RuxVoidPtrSize(&assigned));  // unchanged
    checkMapInvariants(&assigned);
    ASSERT_TRUE(RuxUnordered_RuxString__RuxVoidPtrAssign(&assigned, &map));
    checkMapInvariants(&assigned);
    EXPECT_TRUE(same(&assigned));

    RuxUnordered_RuxString__RuxVoidPtrClear(&copy);
    checkMapInvariants(&copy);
    // One side is empty and the other full. The invariant checks after it show that the empty
    // buckets of each map point at that map's own end and not at the other's.
    ASSERT_TRUE(RuxUnordered_RuxString__RuxVoidPtrSwap(&copy, &map));
    checkMapInvariants(&copy);
    checkMapInvariants(&map);
    EXPECT_TRUE(RuxUnordered_RuxString__RuxVoidPtrEmpty(&map));
    EXPECT_TRUE(same(&copy));

    RuxTestAllocator other;
    RuxUnorderedStringVoidPtrMap foreign;
    RuxUnordered_RuxString__RuxVoidPtrConstruct(&foreign, RuxStringHash, 0, other.get(),
                                                other.get());
    // A map does not swap with one that uses another allocator and answers false. This differs
    // from the vector, which copies the elements across.
    EXPECT_FALSE(RuxUnordered_RuxString__RuxVoidPtrSwap(&foreign, &map));

    size_t smallest, largest;
    RuxUnordered_RuxString__RuxVoidPtrBucketStatistics(&copy, &smallest, &largest);
    // How the keys spread depends on the hash, so only the order of the two numbers is checked.
    EXPECT_LE(smallest, largest);
    for (auto* m : {&map, &copy, &assigned, &foreign})
        RuxUnordered_RuxString__RuxVoidPtrDestruct(m);
}

TEST_F(RuxContainersTest, RehashFailureKeepsTheMapWorking)
{
    RuxUnordered_RuxUint__RuxVoidPtr map;
    RuxUnordered_RuxUint__RuxVoidPtrConstruct(&map, RuxUintHash, 0, heap.get(), heap.get());
    // Two keys bring the map to its two buckets, so the next insert is the one that wants a larger
    // table.
    for (RuxUint key = 0; key < 2; ++key)
    {
        RuxPair_RuxUint__RuxVoidPtr pair{key, nullptr};
        RuxUnordered_RuxUint__RuxVoidPtrInsert(&map, &pair);
    }
    heap.failOnce(1);  // the bucket vector of the rehash fails, the node succeeds
    RuxPair_RuxUint__RuxVoidPtr pair{7, ptr(7)};
    ASSERT_TRUE(RuxUnordered_RuxUint__RuxVoidPtrInsert(&map, &pair).inserted);
    // The insert succeeded without the larger table: three elements share two buckets, and the new
    // key must still be found by walking its bucket.
    EXPECT_EQ(2u, RuxUnordered_RuxUint__RuxVoidPtrBucketCount(&map));
    EXPECT_EQ(3u, RuxUnordered_RuxUint__RuxVoidPtrSize(&map));
    const RuxUint seven = 7;
    EXPECT_EQ(ptr(7),
              RuxUnorderedMapIteratorContentOf(RuxUnordered_RuxUint__RuxVoidPtrFind(&map, &seven))
                  ->second);
    RuxUnordered_RuxUint__RuxVoidPtrDestruct(&map);
}

TEST_F(RuxContainersTest, StringAndUintVectors)
{
    RuxStringVector v;
    RuxStringVectorConstruct(&v, heap.get());
    // The last argument asks for a unique add, which leaves the vector alone if the text is
    // present. With false the text is added in any case.
    ASSERT_TRUE(RuxStringVectorAddCStr(&v, "a", true));
    ASSERT_TRUE(RuxStringVectorAddCStr(&v, "b", true));
    ASSERT_TRUE(RuxStringVectorAddCStr(&v, "a", true));  // present: succeeds without adding
    ASSERT_TRUE(RuxStringVectorAddCStr(&v, "a", false));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "a"}), contents(&v));
    EXPECT_TRUE(RuxStringVectorContainsCStr(&v, "b"));
    EXPECT_TRUE(RuxStringVectorRemoveCStr(&v, "a"));  // only the first
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), contents(&v));
    RuxString c = str("c");
    // Removing something that is absent answers false and changes nothing.
    EXPECT_FALSE(RuxStringVectorRemove(&v, &c));
    EXPECT_FALSE(RuxStringVectorContains(&v, &c));
    ASSERT_TRUE(RuxStringVectorAdd(&v, &c, true));
    EXPECT_STREQ("c", RuxStringCStr(RuxStringVectorBack(&v)));
    RuxStringDestruct(&c);
    RuxStringVectorDestruct(&v);

    RuxUintVector u;
    RuxVector_RuxUintConstructDefault(&u, heap.get());
    ASSERT_TRUE(RuxUintVectorAdd(&u, 5, true));
    ASSERT_TRUE(RuxUintVectorAdd(&u, 5, true));
    ASSERT_TRUE(RuxUintVectorAdd(&u, 6, false));
    // The second unique add of 5 reports success without adding, so only 5 and 6 are stored.
    EXPECT_EQ(2u, RuxVector_RuxUintSize(&u));
    EXPECT_TRUE(RuxUintVectorRemove(&u, 5));
    EXPECT_FALSE(RuxUintVectorContains(&u, 5));
    EXPECT_FALSE(RuxUintVectorRemove(&u, 5));
    RuxVector_RuxUintDestruct(&u);

    RuxUint16Vector u16;
    RuxVector_RuxUint16ConstructDefault(&u16, heap.get());
    // Uses the largest 16-bit value, so a narrowing or sign error in the add or the remove would
    // show.
    ASSERT_TRUE(RuxUint16VectorAdd(&u16, 65535, true));
    EXPECT_TRUE(RuxUint16VectorRemove(&u16, 65535));
    RuxVector_RuxUint16Destruct(&u16);
}

// Precondition failures name the instance's operation and the module that declared it.
TEST_F(RuxContainersTest, AssertionReportsNameTheInstance)
{
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork, so everything before each death check must be repeatable. What the child does
    // to its memory does not reach the counts in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RuxVector_RuxString v;
    RuxVector_RuxStringConstructDefault(&v, heap.get());
    // The vector is empty, so begin + 1 lies past its end. The value is null, so the position must
    // be checked before the value is read. The path names the module that declared the string
    // vector, not this test.
    EXPECT_DEATH(RuxVector_RuxStringInsert(&v, v.begin + 1, nullptr),
                 "Assertion failed: \\(\\(pos >= x->begin\\) && \\(pos <= x->end\\)\\), function "
                 "RuxVector_RuxStringInsert, file SDK/Rux/Utils/RuxString, line [0-9]+\\.");
    // Erase is stricter than Insert: the end is a valid place to insert at but has no element to
    // erase. In an empty vector begin is already the end.
    EXPECT_DEATH(RuxVector_RuxStringErase(&v, v.begin),
                 "\\(\\(pos >= x->begin\\) && \\(pos < x->end\\)\\), function "
                 "RuxVector_RuxStringErase, file "
                 "SDK/Rux/Utils/RuxString,");
    // The range runs backwards, from 8 to 4, and its pointers are made up. The target and the
    // allocator are null, so the check must come before any of them is used.
    EXPECT_DEATH(RuxVector_RuxIntConstructRange(nullptr, reinterpret_cast<RuxInt*>(8),
                                                reinterpret_cast<RuxInt*>(4), nullptr),
                 "\\(first <= last\\), function RuxVector_RuxIntConstructRange, file "
                 "SDK/Rux/Utils/RuxBasicContainers,");

    RuxTestAllocator other;
    RuxList_RuxVoidPtr a, b;
    RuxList_RuxVoidPtrConstructDefault(&a, heap.get());
    RuxList_RuxVoidPtrConstructDefault(&b, other.get());
    // A splice hands over the nodes themselves, and the receiving list would later return them to
    // its own allocator. Both lists must therefore share one.
    EXPECT_DEATH(RuxList_RuxVoidPtrSplice(&a, RuxList_RuxVoidPtrEnd(&a), &b,
                                          RuxList_RuxVoidPtrBegin(&b), RuxList_RuxVoidPtrEnd(&b)),
                 "\\(l_->allocator == src_->allocator\\), function RuxList_RuxVoidPtrSplice, file "
                 "SDK/Rux/Utils/RuxBasicContainers,");

    RuxUnorderedStringVoidPtrMap map;
    RuxUnordered_RuxString__RuxVoidPtrConstruct(&map, RuxStringHash, 0, heap.get(), heap.get());
    // An empty map has no element to erase, so the size check stops the call before the end
    // position is treated as one.
    EXPECT_DEATH(
        RuxUnordered_RuxString__RuxVoidPtrErase(&map, RuxUnordered_RuxString__RuxVoidPtrEnd(&map)),
        "\\(x->size != 0\\), function RuxUnordered_RuxString__RuxVoidPtrErase, file "
        "SDK/Rux/Utils/RuxUnorderedStringVoidPtrMap,");
    // Needed even though nothing was inserted, since the map has buckets from its construction on.
    RuxUnordered_RuxString__RuxVoidPtrDestruct(&map);

    // This is an ordinary function and not a container instance, yet its report has the same form,
    // with its own name and module path.
    EXPECT_DEATH(RuxStringVectorRemoveCStr(&v, nullptr),
                 "\\(v && s\\), function RuxStringVectorRemoveCStr, file "
                 "SDK/Rux/Utils/RuxStringVector,");
}
}  // namespace
