/*
 * Implements the list as function templates over a ring of links, in which the record itself
 * closes the ring, so inserting or removing at either end needs no special case. Insertions first
 * build their nodes as a detached chain and link it in only once every copy has succeeded; a
 * failed insertion thus leaves the list as it was. Erasing unlinks a node before freeing it, and
 * clearing, popping and destructing all go through that path. A list has to be constructed before
 * any other call, and nodes may move between lists only if both use the same allocator. The macros
 * at the end give each element type its own list type and named operations.
 */
#pragma once
// List scheme: a circular doubly linked list whose head is a sentinel inside the list record
// (prev = last node, next = first node; both the record itself when empty). Nodes come one by one
// from the list's allocator. Positions stay valid until their node is erased; splicing and
// swapping relink nodes and never copy values.
//
//   RUX_LIST_INSTANCE(RuxVoidPtr);  // RuxList_RuxVoidPtr, RuxList_RuxVoidPtrPushBack, ...
//
// A list record holds the address of its own head, so it must not be copied bit for bit: use
// ConstructCopy, Assign or Swap.

#include "RuxContainer.h"

// The part that nodes and the list record have in common. It carries no value, which lets the
// record take part in the ring without holding an element.
struct RuxListLink
{
    RuxListLink* prev;
    RuxListLink* next;
};

// Deriving from the link lets a link pointer be cast back to its node. That cast is valid only for
// real nodes, never for the list's head.
template <typename T>
struct RuxListNodeT : RuxListLink
{
    T value;
};

// Instance takes no storage. It keeps list types of different instances apart and names the
// instance in container checks.
template <typename T, typename Instance>
struct RuxListT : RuxListLink
{
    typedef T Value;
    typedef Instance InstanceTag;
    // Source of every node in this list, and the place they are returned to. It must therefore
    // stay the same while nodes exist, or change together with them as in Swap.
    RuxAllocator* allocator;
};

// A list position; the end position is the list's head.
template <typename T>
struct RuxListIteratorT
{
    RuxListLink* link;  // null only for a failed insertion
};

// The position must refer to an element: the end position is the list record, which has no value
// behind its links. The const is stripped because nodes are always allocated as nodes of the plain
// type, also when reached through a const position.
template <typename T>
inline T* RuxListIteratorValue(RuxListIteratorT<T> it)
{
    return &static_cast<RuxListNodeT<std::remove_const_t<T>>*>(it.link)->value;
}
// Stepping wraps around the ring: after the last element comes the end position, and one step
// further is the first element again.
template <typename T>
inline RuxListIteratorT<T> RuxListIteratorNext(RuxListIteratorT<T> it)
{
    return {it.link->next};
}
// From the end position this gives the last element; from the first element it gives the end
// position.
template <typename T>
inline RuxListIteratorT<T> RuxListIteratorPrev(RuxListIteratorT<T> it)
{
    return {it.link->prev};
}
template <typename T>
inline void RuxListIteratorIncrement(RuxListIteratorT<T>* it)
{
    it->link = it->link->next;
}
template <typename T>
inline void RuxListIteratorDecrement(RuxListIteratorT<T>* it)
{
    it->link = it->link->prev;
}
// Compares identity, not values. The end positions of two lists differ, because each is its own
// list's head.
template <typename T>
inline bool RuxListIteratorEqual(RuxListIteratorT<T> a, RuxListIteratorT<T> b)
{
    return a.link == b.link;
}
template <typename T>
inline bool RuxListIteratorIsNull(RuxListIteratorT<T> it)
{
    return it.link == nullptr;
}

namespace rux::detail
{
// Links the chain first..last, whose inner links are already set, in front of pos. The old
// pos->prev is needed twice, so it is overwritten last. With head and A in the ring, adding X
// before head sets X.prev = A, X.next = head, A.next = X, head.prev = X. In an empty ring
// pos->prev is pos itself, and the same four writes produce a ring of two.
inline void LinkBefore(RuxListLink* pos, RuxListLink* first, RuxListLink* last)
{
    first->prev = pos->prev;
    last->next = pos;
    pos->prev->next = first;
    pos->prev = last;
}

// Closes the gap around first..last, both inclusive. The chain keeps its inner links and its stale
// outer ones, so it can be passed straight to LinkBefore.
inline void Unlink(RuxListLink* first, RuxListLink* last)
{
    first->prev->next = last->next;
    last->next->prev = first->prev;
}

// Answers a node whose value is built but whose links are not set; the caller has to link it
// before anything follows them. Null means that either the allocation or the copying failed, with
// nothing kept.
template <typename T, typename I>
RuxListNodeT<T>* ListNewNode(RuxListT<T, I>* list, const T* value)
{
    auto* node = static_cast<RuxListNodeT<T>*>(
        RuxAllocatorAllocate(list->allocator, sizeof(RuxListNodeT<T>)));
    if (!node)
        return nullptr;
    if (!RuxValueOps<T>::ConstructCopy(&node->value, value))
    {
        // Only the memory goes back: the value was not constructed, so it must not be destructed.
        RuxAllocatorDeallocate(list->allocator, node, sizeof(RuxListNodeT<T>));
        return nullptr;
    }
    return node;
}

// Does not touch the neighbours, so the node must already be out of the ring, and its next link
// must be read beforehand if it is still needed.
template <typename T, typename I>
void ListFreeNode(RuxListT<T, I>* list, RuxListLink* link)
{
    auto* node = static_cast<RuxListNodeT<T>*>(link);
    RuxValueOps<T>::Destruct(&node->value);
    RuxAllocatorDeallocate(list->allocator, node, sizeof(RuxListNodeT<T>));
}

// Builds a detached chain of copies; null (nothing left allocated) on failure or when empty.
template <typename T, typename I, typename Next>
bool ListMakeChain(RuxListT<T, I>* list, size_t n, Next next, RuxListLink** first,
                   RuxListLink** last)
{
    *first = *last = nullptr;
    // Calls next exactly once per node, in order. For n = 0 the result is true with null ends, so
    // callers test the result for failure and first for emptiness.
    for (size_t i = 0; i < n; ++i)
    {
        RuxListNodeT<T>* node = ListNewNode(list, next());
        if (!node)
        {
            for (RuxListLink* link = *first; link;)
            {
                // The last node's next link has not been set yet, so the walk recognises the end
                // by address instead of reading it. The successor is fetched before the node is
                // freed.
                RuxListLink* following = link == *last ? nullptr : link->next;
                ListFreeNode(list, link);
                link = following;
            }
            *first = *last = nullptr;
            return false;
        }
        // Only links between chain nodes are set here. The first node's prev and the last node's
        // next stay unset until LinkBefore fills them.
        if (*last)
        {
            (*last)->next = node;
            node->prev = *last;
        }
        else
        {
            *first = node;
        }
        *last = node;
    }
    return true;
}
}  // namespace rux::detail

template <typename T, typename I>
RuxListT<T, I>* RuxListConstructDefault(RuxListT<T, I>* list, RuxAllocator* allocator)
{
    // An empty list is a ring of one, with both links pointing at the record. This is why the
    // record may not be moved by copying its bytes.
    list->prev = list->next = list;
    list->allocator = allocator;
    return list;
}

// For an empty list this is the head, and so equal to the end position.
template <typename T, typename I>
RuxListIteratorT<T> RuxListBegin(RuxListT<T, I>* list)
{
    return {list->next};
}
template <typename T, typename I>
RuxListIteratorT<T> RuxListEnd(RuxListT<T, I>* list)
{
    return {list};
}
template <typename T, typename I>
RuxListIteratorT<const T> RuxListBeginConst(const RuxListT<T, I>* list)
{
    return {list->next};
}
template <typename T, typename I>
RuxListIteratorT<const T> RuxListEndConst(const RuxListT<T, I>* list)
{
    // Positions store a non-const link, so the const has to go; the const element type of the
    // position is what keeps values read-only.
    return {const_cast<RuxListT<T, I>*>(list)};
}
// Takes constant time, unlike comparing Size with 0, which visits every node.
template <typename T, typename I>
bool RuxListEmpty(const RuxListT<T, I>* list)
{
    return list->next == list;
}
// Walks the list.
template <typename T, typename I>
size_t RuxListSize(const RuxListT<T, I>* list)
{
    size_t n = 0;
    for (const RuxListLink* link = list->next; link != list; link = link->next) ++n;
    return n;
}
template <typename T, typename I>
size_t RuxListMaxSize(const RuxListT<T, I>*)
{
    return SIZE_MAX;
}
// Bytes requested from the allocator for each element: the value, its two links and any padding.
template <typename T, typename I>
size_t RuxListNodeSize(const RuxListT<T, I>*)
{
    return sizeof(RuxListNodeT<T>);
}
template <typename T, typename I>
RuxAllocator* RuxListGetAllocator(const RuxListT<T, I>* list)
{
    return list->allocator;
}
// The list must not be empty, since Begin would then be the head, which holds no element. The same
// goes for Back.
template <typename T, typename I>
T* RuxListFront(RuxListT<T, I>* list)
{
    return RuxListIteratorValue(RuxListBegin(list));
}
template <typename T, typename I>
T* RuxListBack(RuxListT<T, I>* list)
{
    return RuxListIteratorValue(RuxListIteratorT<T>{list->prev});
}

// Inserts a copy before pos and answers its position; the end position as pos appends. The copy is
// finished before any link changes, so value may point at an element of this same list. On failure
// the answer holds a null link and the list is unchanged.
template <typename T, typename I>
RuxListIteratorT<T> RuxListInsert(RuxListT<T, I>* list, RuxListIteratorT<T> pos,
                                  const rux::detail::Exactly<T>* value)
{
    RuxListNodeT<T>* node = rux::detail::ListNewNode(list, value);
    if (!node)
        return {nullptr};
    rux::detail::LinkBefore(pos.link, node, node);
    return {node};
}

// Inserts n copies of one value, all or none. Zero copies count as success.
template <typename T, typename I>
bool RuxListInsertN(RuxListT<T, I>* list, RuxListIteratorT<T> pos, size_t n,
                    const rux::detail::Exactly<T>* value)
{
    RuxListLink *first, *last;
    if (!rux::detail::ListMakeChain(
            list, n, [value] { return value; }, &first, &last))
        return false;
    if (first)
        rux::detail::LinkBefore(pos.link, first, last);
    return true;
}

// Inserts copies of [first, last), positions of any list of the same element type.
template <typename T, typename I>
bool RuxListInsertRange(RuxListT<T, I>* list, RuxListIteratorT<T> pos, RuxListIteratorT<T> first,
                        RuxListIteratorT<T> last)
{
    // Counted up front, while the chain is still detached, so a range taken from this very list is
    // copied once and does not grow as it is read. last must be reachable from first, or the walk
    // does not end at it.
    size_t n = 0;
    for (RuxListLink* link = first.link; link != last.link; link = link->next) ++n;
    RuxListLink* cursor = first.link;
    // Hands out the current element and steps on. After the final call the cursor equals last,
    // which is never read as a value.
    auto next = [&cursor]
    {
        const T* value = RuxListIteratorValue(RuxListIteratorT<T>{cursor});
        cursor = cursor->next;
        return value;
    };
    RuxListLink *chainFirst, *chainLast;
    if (!rux::detail::ListMakeChain(list, n, next, &chainFirst, &chainLast))
        return false;
    if (chainFirst)
        rux::detail::LinkBefore(pos.link, chainFirst, chainLast);
    return true;
}

template <typename T, typename I>
bool RuxListPushBack(RuxListT<T, I>* list, const rux::detail::Exactly<T>* value)
{
    return !RuxListIteratorIsNull(RuxListInsert(list, RuxListEnd(list), value));
}
// On an empty list Begin is the head, so this inserts before the head just as PushBack does.
template <typename T, typename I>
bool RuxListPushFront(RuxListT<T, I>* list, const rux::detail::Exactly<T>* value)
{
    return !RuxListIteratorIsNull(RuxListInsert(list, RuxListBegin(list), value));
}

// Answers the position after the erased one.
template <typename T, typename I>
RuxListIteratorT<T> RuxListErase(RuxListT<T, I>* list, RuxListIteratorT<T> pos)
{
    // Read before the node is freed. pos must be an element: the end position is the list record,
    // which did not come from the allocator.
    RuxListLink* next = pos.link->next;
    rux::detail::Unlink(pos.link, pos.link);
    rux::detail::ListFreeNode(list, pos.link);
    return {next};
}

// last itself is not erased, so it remains a valid stop mark throughout and may be the end
// position.
template <typename T, typename I>
RuxListIteratorT<T> RuxListEraseRange(RuxListT<T, I>* list, RuxListIteratorT<T> first,
                                      RuxListIteratorT<T> last)
{
    while (first.link != last.link) first = RuxListErase(list, first);
    return last;
}

// Needs a non-empty list; otherwise Begin is the head and Erase would free the record. PopBack has
// the same condition.
template <typename T, typename I>
void RuxListPopFront(RuxListT<T, I>* list)
{
    RuxListErase(list, RuxListBegin(list));
}
template <typename T, typename I>
void RuxListPopBack(RuxListT<T, I>* list)
{
    RuxListErase(list, RuxListIteratorT<T>{list->prev});
}

// Leaves the head linked to itself with the allocator kept, so the list can be filled again.
template <typename T, typename I>
void RuxListClear(RuxListT<T, I>* list)
{
    RuxListEraseRange(list, RuxListBegin(list), RuxListEnd(list));
}

// Frees the nodes only; the memory of the record stays with the caller.
template <typename T, typename I>
void RuxListDestruct(RuxListT<T, I>* list)
{
    RuxListClear(list);
}

// A null answer means the copies could not be made. The record is then still a valid empty list,
// because the default construction came first and a failed insertion changes nothing.
template <typename T, typename I>
RuxListT<T, I>* RuxListConstructN(RuxListT<T, I>* list, size_t n,
                                  const rux::detail::Exactly<T>* value, RuxAllocator* allocator)
{
    RuxListConstructDefault(list, allocator);
    return RuxListInsertN(list, RuxListEnd(list), n, value) ? list : nullptr;
}

template <typename T, typename I>
RuxListT<T, I>* RuxListConstructRange(RuxListT<T, I>* list, RuxListIteratorT<T> first,
                                      RuxListIteratorT<T> last, RuxAllocator* allocator)
{
    RuxListConstructDefault(list, allocator);
    return RuxListInsertRange(list, RuxListEnd(list), first, last) ? list : nullptr;
}

// The copy shares the source's allocator. The cast only serves the position type; the source's
// nodes are merely read.
template <typename T, typename I>
RuxListT<T, I>* RuxListConstructCopy(RuxListT<T, I>* list, const RuxListT<T, I>* other)
{
    auto* source = const_cast<RuxListT<T, I>*>(other);
    return RuxListConstructRange(list, RuxListBegin(source), RuxListEnd(source), other->allocator);
}

// Assigns over the common length, then erases the surplus or appends the rest.
template <typename T, typename I>
RuxListT<T, I>* RuxListAssign(RuxListT<T, I>* list, const RuxListT<T, I>* other)
{
    if (list == other)
        return list;
    auto* source = const_cast<RuxListT<T, I>*>(other);
    RuxListIteratorT<T> out = RuxListBegin(list);
    RuxListIteratorT<T> in = RuxListBegin(source);
    for (; out.link != list && in.link != source;
         out = RuxListIteratorNext(out), in = RuxListIteratorNext(in))
        if (!RuxValueOps<T>::Assign(RuxListIteratorValue(out), RuxListIteratorValue(in)))
            return nullptr;
    if (out.link != list)
        RuxListEraseRange(list, out, RuxListEnd(list));
    else if (!RuxListInsertRange(list, RuxListEnd(list), in, RuxListEnd(source)))
        return nullptr;
    return list;
}

// The outer nodes of each ring point at their own head, so exchanging the two records is not
// enough: those nodes must be pointed at the other head. Positions of elements stay valid and now
// belong to the other list.
template <typename T, typename I>
bool RuxListSwap(RuxListT<T, I>* a, RuxListT<T, I>* b)
{
    if (a == b)
        return true;
    // All four ends and both empty flags are taken before the first write, since the code below
    // overwrites the links they come from.
    RuxListLink* aFirst = a->next;
    RuxListLink* aLast = a->prev;
    const bool aEmpty = aFirst == a;
    RuxListLink* bFirst = b->next;
    RuxListLink* bLast = b->prev;
    const bool bEmpty = bFirst == b;
    // An empty list's ends are its own head, so taking them over would tie a to the record of b.
    // The empty case links a to itself instead.
    if (bEmpty)
    {
        a->prev = a->next = a;
    }
    else
    {
        a->next = bFirst;
        a->prev = bLast;
        bFirst->prev = bLast->next = a;
    }
    if (aEmpty)
    {
        b->prev = b->next = b;
    }
    else
    {
        b->next = aFirst;
        b->prev = aLast;
        aFirst->prev = aLast->next = b;
    }
    // The allocators move along with the nodes, so each node is still freed by the allocator that
    // supplied it.
    RuxAllocator* allocator = a->allocator;
    a->allocator = b->allocator;
    b->allocator = allocator;
    return true;
}

template <typename T, typename I>
bool RuxListEqual(const RuxListT<T, I>* a, const RuxListT<T, I>* b)
{
    const RuxListLink* x = a->next;
    const RuxListLink* y = b->next;
    for (; x != a && y != b; x = x->next, y = y->next)
        if (!RuxValueOps<T>::Equal(&static_cast<const RuxListNodeT<T>*>(x)->value,
                                   &static_cast<const RuxListNodeT<T>*>(y)->value))
            return false;
    // Both walks must have reached their heads together; if one list is longer, this is false. Two
    // empty lists are equal.
    return x == a && y == b;
}

// Lexicographic; a proper prefix is less.
template <typename T, typename I>
bool RuxListLess(const RuxListT<T, I>* a, const RuxListT<T, I>* b)
{
    const RuxListLink* x = a->next;
    const RuxListLink* y = b->next;
    for (; x != a && y != b; x = x->next, y = y->next)
    {
        const T* u = &static_cast<const RuxListNodeT<T>*>(x)->value;
        const T* v = &static_cast<const RuxListNodeT<T>*>(y)->value;
        // Asks in both directions, so the elements need only Less: when neither is less they count
        // as equal and the next pair decides.
        if (RuxValueOps<T>::Less(u, v))
            return true;
        if (RuxValueOps<T>::Less(v, u))
            return false;
    }
    // Reached when no pair differed. 1, 2 is less than 1, 2, 3 because only the first walk has
    // ended; equal lists give false.
    return x == a && y != b;
}

template <typename T, typename I>
bool RuxListResize(RuxListT<T, I>* list, size_t n, const rux::detail::Exactly<T>* value)
{
    size_t size = 0;
    RuxListLink* link = list->next;
    // Stops after n elements, leaving link on the first surplus node or on the head. From 5
    // elements to 3, size is 3 and link is the fourth node, so two are erased. From 2 to 5 the
    // walk ends at size 2 and three copies are appended. If those copies fail, the list keeps its
    // old length.
    for (; link != list && size < n; link = link->next) ++size;
    if (size == n)
    {
        RuxListEraseRange(list, RuxListIteratorT<T>{link}, RuxListEnd(list));
        return true;
    }
    return RuxListInsertN(list, RuxListEnd(list), n - size, value);
}

// Moves the nodes [first, last) of source before pos, relinking only.
template <typename T, typename I>
void RuxListSplice(RuxListT<T, I>* list, RuxListIteratorT<T> pos, RuxListT<T, I>* source,
                   RuxListIteratorT<T> first, RuxListIteratorT<T> last)
{
    RuxListT<T, I>* l_ = list;
    RuxListT<T, I>* src_ = source;
    // The nodes will later be freed through the receiving list's allocator, so both lists must
    // have the same one.
    RUX_CONTAINER_CHECK(I, "Splice", l_->allocator == src_->allocator,
                        "l_->allocator == src_->allocator");
    // Nothing to do for an empty range, or when the range already ends right before pos. Otherwise
    // pos must not lie within the range, because its links would be cut out along with it.
    if (first.link == last.link || pos.link == last.link)
        return;
    // last is exclusive, so the chain ends one node earlier. This is read before Unlink, which
    // changes last's prev link.
    RuxListLink* lastNode = last.link->prev;
    rux::detail::Unlink(first.link, lastNode);
    rux::detail::LinkBefore(pos.link, first.link, lastNode);
}

// Moves the one node it before pos; nothing when pos is it or the node after it.
template <typename T, typename I>
void RuxListSplice(RuxListT<T, I>* list, RuxListIteratorT<T> pos, RuxListT<T, I>* source,
                   RuxListIteratorT<T> it)
{
    RuxListT<T, I>* l_ = list;
    RuxListT<T, I>* src_ = source;
    RUX_CONTAINER_CHECK(I, "Splice", l_->allocator == src_->allocator,
                        "l_->allocator == src_->allocator");
    // With pos equal to the node, LinkBefore would tie the node to itself after it had left the
    // ring. With pos right behind it, the node is already in place.
    if (pos.link == it.link || pos.link == it.link->next)
        return;
    rux::detail::Unlink(it.link, it.link);
    rux::detail::LinkBefore(pos.link, it.link, it.link);
}

// Lets a list be an element of another container that works through RuxValueOps, such as a list of
// lists. A copied element list takes the allocator of its source, not that of the outer container.
template <typename T, typename I>
struct RuxValueOps<RuxListT<T, I>>
{
    typedef RuxListT<T, I> L;
    static L* ConstructCopy(L* d, const L* s) { return RuxListConstructCopy(d, s); }
    static L* Assign(L* d, const L* s) { return RuxListAssign(d, s); }
    static void Destruct(L* e) { RuxListDestruct(e); }
    static bool Equal(const L* a, const L* b) { return RuxListEqual(a, b); }
    static bool Less(const L* a, const L* b) { return RuxListLess(a, b); }
    static bool Swap(L* a, L* b) { return RuxListSwap(a, b); }
};

// Defines a constant function pointer under the instance's name, such as
// RuxList_RuxVoidPtrPushBack. This needs a single function per name, so Splice with its two
// overloads is written out as two inline functions in the declaring macro.
#define RUX_LIST_OPERATION_(L, T, I, name) inline constexpr auto L##name = &RuxList##name<T, I>

// Declares the list type, its iterator and the named operations of one list instance.
#define RUX_LIST_DECLARE_(L, T, I)                                                \
    typedef RuxListT<T, I> L;                                                     \
    typedef RuxListIteratorT<T> L##Iterator;                                      \
    typedef RuxListIteratorT<const T> L##ConstIterator;                           \
    RUX_LIST_OPERATION_(L, T, I, ConstructDefault);                               \
    RUX_LIST_OPERATION_(L, T, I, ConstructN);                                     \
    RUX_LIST_OPERATION_(L, T, I, ConstructRange);                                 \
    RUX_LIST_OPERATION_(L, T, I, ConstructCopy);                                  \
    RUX_LIST_OPERATION_(L, T, I, Destruct);                                       \
    RUX_LIST_OPERATION_(L, T, I, Assign);                                         \
    RUX_LIST_OPERATION_(L, T, I, Swap);                                           \
    RUX_LIST_OPERATION_(L, T, I, Equal);                                          \
    RUX_LIST_OPERATION_(L, T, I, Less);                                           \
    RUX_LIST_OPERATION_(L, T, I, Size);                                           \
    RUX_LIST_OPERATION_(L, T, I, MaxSize);                                        \
    RUX_LIST_OPERATION_(L, T, I, Empty);                                          \
    RUX_LIST_OPERATION_(L, T, I, Front);                                          \
    RUX_LIST_OPERATION_(L, T, I, Back);                                           \
    RUX_LIST_OPERATION_(L, T, I, Begin);                                          \
    RUX_LIST_OPERATION_(L, T, I, End);                                            \
    RUX_LIST_OPERATION_(L, T, I, BeginConst);                                     \
    RUX_LIST_OPERATION_(L, T, I, EndConst);                                       \
    RUX_LIST_OPERATION_(L, T, I, Insert);                                         \
    RUX_LIST_OPERATION_(L, T, I, InsertN);                                        \
    RUX_LIST_OPERATION_(L, T, I, InsertRange);                                    \
    RUX_LIST_OPERATION_(L, T, I, Erase);                                          \
    RUX_LIST_OPERATION_(L, T, I, EraseRange);                                     \
    RUX_LIST_OPERATION_(L, T, I, Clear);                                          \
    RUX_LIST_OPERATION_(L, T, I, Resize);                                         \
    RUX_LIST_OPERATION_(L, T, I, PushFront);                                      \
    RUX_LIST_OPERATION_(L, T, I, PushBack);                                       \
    RUX_LIST_OPERATION_(L, T, I, PopFront);                                       \
    RUX_LIST_OPERATION_(L, T, I, PopBack);                                        \
    RUX_LIST_OPERATION_(L, T, I, NodeSize);                                       \
    RUX_LIST_OPERATION_(L, T, I, GetAllocator);                                   \
    inline void L##Splice(L* list, L##Iterator pos, L* source, L##Iterator first, \
                          L##Iterator last)                                       \
    {                                                                             \
        RuxListSplice(list, pos, source, first, last);                            \
    }                                                                             \
    inline void L##Splice(L* list, L##Iterator pos, L* source, L##Iterator it)    \
    {                                                                             \
        RuxListSplice(list, pos, source, it);                                     \
    }

// Declares RuxList_<T> and its named operations. Use once per element type, in the header of the
// module that declares T.
#define RUX_LIST_INSTANCE(T)                                           \
    RUX_CONTAINER_INSTANCE_TAG(RuxList_##T##_Instance, "RuxList_" #T); \
    RUX_LIST_DECLARE_(RuxList_##T, T, RuxList_##T##_Instance) static_assert(true)
