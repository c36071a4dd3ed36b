/*
 * Applies router changes that arrive in notifications or from local commands to the router table,
 * and reports them in a result message. The entry points build a temporary result list, hand it to
 * the add, remove, change and clear operations, which update the table and append matching items,
 * and then attach the list to resultMessage. When a router joins or a cascade is added, the table
 * is read out instead and sent as a Full table. A focusId marks the source an entry was relayed
 * from, and an empty one marks a local router. *changed is set to true but never to false, so the
 * caller must initialise it.
 */
#include "RuxCsConfDataRouterData.h"

#include "RuxCsConfData.h"
#include "RuxLog.h"
#include "RuxTime.h"
#include "internal/RuxCsConfDataInternal.h"

#define ROUTER_LOG_(level, ...) RUX_LOG((level), RuxCsConfDataGetLogCategory(), __VA_ARGS__)

namespace
{
using Entry = RuxCsConfDataRouterEntry;
using Table = RuxCsConfDataRouterTable;
using List = RuxCsConfDataRouterList;

// Lets a null string be passed to a %s log format; RuxCsConfDataRouterDataUpdate logs routerId
// before the operation has checked it.
const char* Text(const RuxString* s)
{
    return s ? RuxStringCStr(s) : "NULL";
}

// An empty result list with the message layer's allocator, destroyed with the object.
struct ResultList
{
    // ok records whether the vector was built. Callers must test it before using v, and the
    // destructor relies on it to leave an unbuilt vector alone.
    ResultList() { ok = RuxVector_RuxCsConfDataParserRouterTypeConstructDefault(&v, Allocator()); }
    ~ResultList()
    {
        if (ok)
            RuxVector_RuxCsConfDataParserRouterTypeDestruct(&v);
    }
    // A copy would hold the same vector storage and both destructors would release it, so copying
    // is ruled out.
    ResultList(const ResultList&) = delete;
    ResultList& operator=(const ResultList&) = delete;
    static RuxAllocator* Allocator() { return RuxCsConfDataAllocator_(); }
    List v;
    bool ok;
};

// The ownership rule of remove and change: the requester's focusId equals the entry's, and a
// request without one reaches only the local router.
enum class Owner
{
    // The two refusals are kept apart so that the callers can log them differently; both make the
    // request fail.
    kOk,
    kWrongFocus,
    kNullFocus,
};

// For an entry relayed from focus "A", a request with "A" gives kOk, one with "B" gives
// kWrongFocus and one with null gives kNullFocus. For a local entry, whose focusId is empty, null
// gives kOk and "B" gives kWrongFocus.
Owner CheckOwner(const Entry* e, const RuxString* focusId)
{
    if (!focusId)
        return RuxStringEmpty(&e->focusId) ? Owner::kOk : Owner::kNullFocus;
    return RuxStringEqual(&e->focusId, focusId) ? Owner::kOk : Owner::kWrongFocus;
}

// A Remove item carries just the router id; the ten nulls are the five indication and age pairs
// that Add and Change items fill in.
bool AppendRemove(List* result, const RuxString* routerId)
{
    return RuxCsConfDataMessageRouterListAdd(result, RUXCSCONFDATAPARSERITEMTYPE_Remove, routerId,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr);
}

// Undoes the latest append when the table step after it fails. The size check matters because n is
// unsigned, and n - 1 on an empty list would wrap to a huge index.
void DropLast(List* result)
{
    const size_t n = RuxCsConfDataMessageRouterListGetSize(result);
    if (n)
        RuxCsConfDataMessageRouterListRemove(result, n - 1);
}

// Relinks an entry that a failed replacement had taken out; destroys it when even that fails.
void Restore(Table* table, Entry* old)
{
    // Takes over old: afterwards it is either linked again or destroyed, so the caller must not
    // use it. The conflicting entry has to be out of the table before this call, since no
    // replacement is asked for here.
    if (!RuxCsConfDataRouterTableLink(table, old, nullptr))
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "RuxCsConfDataRouterDataAddWithResultList: Error undoing replaced router: %s, "
                    "old router lost.",
                    RuxStringCStr(&old->routerId));
        RuxCsConfDataRouterEntryDestroy(old);
    }
}

// A list read from a message or the table, as a Full router table.
bool PutFull(RuxCsConfDataParserMessage* resultMessage, const char* operation, bool cascade,
             Table* table, const RuxString* cascadeId)
{
    ResultList list;
    if (!list.ok)
    {
        ROUTER_LOG_(RUX_LOG_ERROR, "%s: Error constructing result list.", operation);
        return false;
    }
    // The cascade form makes two calls that append to the same list, first the local routers and
    // then the relayed ones selected with cascadeId. The other form takes the whole table and does
    // not read cascadeId, which is why EndpointAdded can pass null.
    if (cascade)
    {
        RuxCsConfDataRouterTableGetLocalList(table, &list.v);
        RuxCsConfDataRouterTableGetRelayedList(table, cascadeId, &list.v);
    }
    else
    {
        RuxCsConfDataRouterTableGetList(table, &list.v);
    }
    // The true argument marks the table as Full. There is no size check, so an empty table is sent
    // as well and tells the receiver that there are no routers.
    if (!RuxCsConfDataMessageAddRouterTable(resultMessage, true, &list.v))
    {
        ROUTER_LOG_(RUX_LOG_ERROR, "%s: Error adding router info to resultMessage.", operation);
        return false;
    }
    return true;
}
}  // namespace

// Gives a new endpoint the complete router state. The table is just read, so there is no changed
// flag to report.
bool RuxCsConfDataRouterDataEndpointAdded(RuxCsConfDataRouterTable* table,
                                          RuxCsConfDataParserMessage* resultMessage)
{
    if (!table || !resultMessage)
        return false;
    return PutFull(resultMessage, "ConfDataRouterDataEndpointAdded", false, table, nullptr);
}

// Has nothing to remove: router entries are created with a routerId, focusId and cascadeId and no
// participant, so a leaving endpoint owns none. The second parameter is left unnamed because it is
// not read.
bool RuxCsConfDataRouterDataEndpointLeft(RuxCsConfDataRouterTable* table, const RuxString*)
{
    return table != nullptr;
}

// Unlike the endpoint case, cascadeId is required, because it selects which relayed routers go
// into the Full table.
bool RuxCsConfDataRouterDataCascadeAdded(RuxCsConfDataRouterTable* table,
                                         const RuxString* cascadeId,
                                         RuxCsConfDataParserMessage* resultMessage)
{
    if (!table || !cascadeId || !resultMessage)
        return false;
    return PutFull(resultMessage, "ConfDataRouterDataCascadeAdded", true, table, cascadeId);
}

// Drops the routers relayed from focusId and reports them as Remove items in an update, not a Full
// table, so routers of other sources are unaffected at the receiver.
bool RuxCsConfDataRouterDataCascadeLeft(RuxCsConfDataRouterTable* table, const RuxString* focusId,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!table || !focusId || !resultMessage || !changed)
        return false;
    ResultList list;
    if (!list.ok)
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "ConfDataRouterDataCascadeLeft: Error constructing result list.");
        return false;
    }
    // The entries are gone from the table once this succeeds. A later failure to fill the message
    // returns false but does not bring them back.
    if (!RuxCsConfDataRouterDataClearWithResultList(table, focusId, &list.v))
    {
        ROUTER_LOG_(RUX_LOG_ERROR, "ConfDataRouterDataCascadeLeft: Error clearing router data.");
        return false;
    }
    // The departed cascade had no routers here, which counts as success; resultMessage and
    // *changed stay as they were.
    if (RuxCsConfDataMessageRouterListGetSize(&list.v) == 0)
        return true;
    if (!RuxCsConfDataMessageAddRouterTable(resultMessage, false, &list.v))
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "ConfDataRouterDataCascadeLeft: Error adding router info to resultMessage.");
        return false;
    }
    *changed = true;
    return true;
}

// Handles a notification in three stages: clear what a full table replaces, apply the items one by
// one, then report everything collected in a single router table.
bool RuxCsConfDataRouterDataRecvdNotify(RuxCsConfDataRouterTable* table,
                                        const RuxCsConfDataParserMessage* message,
                                        const RuxString* focusId, const RuxString* cascadeId,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!table || !message || !resultMessage || !changed)
        return false;
    bool full = false;
    // A message without a router table is normal, so this is success and not an error. Once the
    // flag could be read, failing to get the list below is an error.
    if (!RuxCsConfDataMessageGetRouterTableFull(message, &full))
        return true;
    const List* updates = nullptr;
    if (!RuxCsConfDataMessageGetRouterTable(message, &updates) || !updates)
    {
        ROUTER_LOG_(
            RUX_LOG_ERROR,
            "ConfDataRouterDataRecvdNotify: Error getting router information from message.");
        return false;
    }
    ResultList list;
    if (!list.ok)
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "ConfDataRouterDataRecvdNotify: Error constructing result list.");
        return false;
    }
    // Remembers that the whole table was wiped. It later decides both whether an empty list is
    // still reported and whether the result is marked Full.
    bool cleared = false;
    if (full)
    {
        // Without a focusId everything goes, local routers included, with no Remove items, because
        // the Full result replaces the receiver's table anyway. With a focusId just that source is
        // cleared and its Remove items come first. If the source had r1 and r2 and the message
        // adds r2 and r3, the list holds removals of r1 and r2, then additions of r2 and r3.
        if (!focusId)
        {
            RuxCsConfDataRouterTableClear(table);
            cleared = true;
        }
        else if (!RuxCsConfDataRouterDataClearWithResultList(table, focusId, &list.v))
        {
            ROUTER_LOG_(RUX_LOG_ERROR,
                        "ConfDataRouterDataRecvdNotify: Error removing exsting routers with "
                        "specified focusId, aborting update.");
            return false;
        }
    }
    const size_t n = RuxCsConfDataMessageRouterListGetSize(updates);
    ROUTER_LOG_(RUX_LOG_INFO,
                "ConfDataRouterDataRecvdNotify: Updating %lu routers in table (fullUpdate = %d).",
                static_cast<unsigned long>(n), full ? 1 : 0);
    // Items are applied in message order and a bad one is logged and skipped, so one broken router
    // does not block the rest. The function can therefore return true although some items were
    // refused.
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t itemType = 0;
        const RuxString* routerId = nullptr;
        // Both arrays start out null, so a kind that the item does not supply can be told apart
        // from one whose value is 0.
        const RuxCsConfDataParserOnJoinType* indications[RUX_CS_CONFDATA_ROUTER_KINDS] = {};
        const int64_t* ages[RUX_CS_CONFDATA_ROUTER_KINDS] = {};
        if (!RuxCsConfDataMessageRouterListGetInfo(
                updates, i, &itemType, &routerId, &indications[0], &ages[0], &indications[1],
                &ages[1], &indications[2], &ages[2], &indications[3], &ages[3], &indications[4],
                &ages[4]))
        {
            ROUTER_LOG_(RUX_LOG_ERROR,
                        "ConfDataRouterDataRecvdNotify: Error getting router %lu information from "
                        "added list, skipping.",
                        static_cast<unsigned long>(i));
            continue;
        }
        // The operations take plain values: copies of the message's enumerations.
        uint32_t values[RUX_CS_CONFDATA_ROUTER_KINDS];
        const uint32_t* given[RUX_CS_CONFDATA_ROUTER_KINDS];
        for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
        {
            // The 0 is a filler for an absent kind and is not read, because given[k] is then null.
            // That null makes a Change leave the kind alone and makes an Add fail.
            values[k] = indications[k] ? static_cast<uint32_t>(*indications[k]) : 0;
            given[k] = indications[k] ? &values[k] : nullptr;
        }
        switch (itemType)
        {
            case RUXCSCONFDATAPARSERITEMTYPE_Add:
                // An Add needs all five indications and their ages; an item lacking one is refused
                // and skipped. focusId and cascadeId are stored with the entry and record where it
                // came from.
                if (!RuxCsConfDataRouterDataAddWithResultList(
                        table, routerId, focusId, cascadeId, given[0], ages[0], given[1], ages[1],
                        given[2], ages[2], given[3], ages[3], given[4], ages[4], &list.v))
                    ROUTER_LOG_(RUX_LOG_WARNING,
                                "ConfDataRouterDataRecvdNotify: Could not add router %lu to table, "
                                "skipping.",
                                static_cast<unsigned long>(i));
                break;
            case RUXCSCONFDATAPARSERITEMTYPE_Remove:
                // focusId is the requester here, so a source can remove its own routers but gets
                // false for those of another source.
                if (!RuxCsConfDataRouterDataRemoveWithResultList(table, routerId, focusId, &list.v))
                    ROUTER_LOG_(RUX_LOG_WARNING,
                                "ConfDataRouterDataRecvdNotify: Could not remove router %lu from "
                                "table, skipping.",
                                static_cast<unsigned long>(i));
                break;
            case RUXCSCONFDATAPARSERITEMTYPE_Change:
                // Kinds with a null indication keep their current value. focusId is used for the
                // ownership check alone; a Change does not move the router to another source.
                if (!RuxCsConfDataRouterDataChangeWithResultList(
                        table, routerId, given[0], ages[0], given[1], ages[1], given[2], ages[2],
                        given[3], ages[3], given[4], ages[4], focusId, &list.v))
                    ROUTER_LOG_(RUX_LOG_WARNING,
                                "ConfDataRouterDataRecvdNotify: Could not change router %lu "
                                "information in table, skipping.",
                                static_cast<unsigned long>(i));
                break;
            default:
                ROUTER_LOG_(RUX_LOG_ERROR,
                            "ConfDataRouterDataRecvdNotify: Unknown item type in router %lu "
                            "information, skipping.",
                            static_cast<unsigned long>(i));
                break;
        }
    }
    // After a wipe even an empty list must be reported: a full notification with no routers and no
    // focusId has emptied the table, and receivers learn of it through an empty Full table.
    // Otherwise an empty list means that there is nothing to tell.
    if (!cleared && RuxCsConfDataMessageRouterListGetSize(&list.v) == 0)
        return true;
    // The flag is cleared, not full: a full table for one focusId goes out as an update, since
    // marking it Full would stand for the whole table.
    if (!RuxCsConfDataMessageAddRouterTable(resultMessage, cleared, &list.v))
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "ConfDataRouterDataRecvdNotify: Error adding router info to resultMessage.");
        return false;
    }
    *changed = true;
    return true;
}

// Router data in a Publish is neither read nor applied; the call just checks that its arguments
// are present.
bool RuxCsConfDataRouterDataRecvdPublish(RuxCsConfDataRouterTable* table,
                                         const RuxCsConfDataParserMessage* message)
{
    return table && message;
}

// Applies one change to a local router. A refused operation or an unknown item type is logged and
// still returns true with *changed untouched, so the caller must look at *changed to learn whether
// something was reported.
bool RuxCsConfDataRouterDataUpdate(RuxCsConfDataRouterTable* table, uint32_t itemType,
                                   const RuxString* routerId, const uint32_t* videoBlockOnJoin,
                                   const uint32_t* audioBlockOnJoin,
                                   const uint32_t* shareBlockOnJoin, const uint32_t* videoOffOnJoin,
                                   const uint32_t* audioOffOnJoin,
                                   RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!table || !resultMessage || !changed)
        return false;
    ResultList list;
    if (!list.ok)
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "RuxCsConfDataRouterDataUpdate: Error constructing result list.");
        return false;
    }
    // One shared age for all five kinds: a value set here is new at the moment of the call, so its
    // age is 0.
    const int64_t zero = 0;
    const char* id = Text(routerId);
    switch (itemType)
    {
        case RUXCSCONFDATAPARSERITEMTYPE_Add:
            ROUTER_LOG_(RUX_LOG_INFO, "RuxCsConfDataRouterDataUpdate: Adding router %s to table.",
                        id);
            // The null focusId and cascadeId make this a local router, which is what lets a later
            // Remove or Change without a focusId reach it.
            if (!RuxCsConfDataRouterDataAddWithResultList(
                    table, routerId, nullptr, nullptr, videoBlockOnJoin, &zero, audioBlockOnJoin,
                    &zero, shareBlockOnJoin, &zero, videoOffOnJoin, &zero, audioOffOnJoin, &zero,
                    &list.v))
                ROUTER_LOG_(RUX_LOG_WARNING,
                            "RuxCsConfDataRouterDataUpdate: Could not add router %s to table, "
                            "skipping.",
                            id);
            break;
        case RUXCSCONFDATAPARSERITEMTYPE_Remove:
            ROUTER_LOG_(RUX_LOG_INFO,
                        "RuxCsConfDataRouterDataUpdate: Removing router %s from table.", id);
            // With a null focusId, CheckOwner refuses a router relayed from another source, so
            // local commands cannot remove it.
            if (!RuxCsConfDataRouterDataRemoveWithResultList(table, routerId, nullptr, &list.v))
                ROUTER_LOG_(RUX_LOG_WARNING,
                            "RuxCsConfDataRouterDataUpdate: Could not remove router %s from table, "
                            "skipping.",
                            id);
            break;
        case RUXCSCONFDATAPARSERITEMTYPE_Change:
            ROUTER_LOG_(RUX_LOG_INFO, "RuxCsConfDataRouterDataUpdate: Updating router %s in table.",
                        id);
            // An age is passed for every kind, but the update loop skips a kind whose indication
            // is null, so a partial change stays partial.
            if (!RuxCsConfDataRouterDataChangeWithResultList(
                    table, routerId, videoBlockOnJoin, &zero, audioBlockOnJoin, &zero,
                    shareBlockOnJoin, &zero, videoOffOnJoin, &zero, audioOffOnJoin, &zero, nullptr,
                    &list.v))
                ROUTER_LOG_(RUX_LOG_WARNING,
                            "RuxCsConfDataRouterDataUpdate: Could not change router %s information "
                            "in table, skipping.",
                            id);
            break;
        default:
            ROUTER_LOG_(
                RUX_LOG_ERROR,
                "RuxCsConfDataRouterDataUpdate: Unknown item type in router %s information, "
                "skipping.",
                id);
            break;
    }
    // The list is empty after a refused operation and also after removing a router that was not
    // there; neither produces a message.
    if (RuxCsConfDataMessageRouterListGetSize(&list.v) == 0)
        return true;
    if (!RuxCsConfDataMessageAddRouterTable(resultMessage, false, &list.v))
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "RuxCsConfDataRouterDataUpdate: Error adding router info to resultMessage.");
        return false;
    }
    *changed = true;
    return true;
}

// Adds a router or replaces the one with the same id, as one unit: the new entry is created and
// linked, then the Add item is appended, and a failure at a later step undoes the earlier ones.
bool RuxCsConfDataRouterDataAddWithResultList(
    RuxCsConfDataRouterTable* table, const RuxString* routerId, const RuxString* focusId,
    const RuxString* cascadeId, const uint32_t* videoBlockIndication, const int64_t* videoBlockAge,
    const uint32_t* audioBlockIndication, const int64_t* audioBlockAge,
    const uint32_t* shareBlockIndication, const int64_t* shareBlockAge,
    const uint32_t* videoOffIndication, const int64_t* videoOffAge,
    const uint32_t* audioOffIndication, const int64_t* audioOffAge, RuxCsConfDataRouterList* result)
{
    // The position in these arrays is the kind index: 0 video block, 1 audio block, 2 share block,
    // 3 video off, 4 audio off. The order has to match the arrays in RecvdNotify and
    // ChangeWithResultList.
    const uint32_t* given[] = {videoBlockIndication, audioBlockIndication, shareBlockIndication,
                               videoOffIndication, audioOffIndication};
    const int64_t* givenAges[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge,
                                  audioOffAge};
    if (!table || !routerId || !result)
        return false;
    // An Add describes the router completely, so one missing indication or age rejects it before
    // anything is created.
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
        if (!given[k] || !givenAges[k])
            return false;
    // The clock is read once so that all five kinds share one arrival time, and it is monotonic so
    // that changes to the wall clock do not disturb the ages.
    const int64_t now = RuxTimeGetCurrentMonotonicTime();
    int32_t indications[RUX_CS_CONFDATA_ROUTER_KINDS];
    int64_t ages[RUX_CS_CONFDATA_ROUTER_KINDS];
    int64_t arrivals[RUX_CS_CONFDATA_ROUTER_KINDS];
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
    {
        indications[k] = static_cast<int32_t>(*given[k]);
        ages[k] = *givenAges[k];
        arrivals[k] = now;
    }
    const char* id = RuxStringCStr(routerId);
    Entry* e = RuxCsConfDataRouterEntryCreate(routerId, focusId, cascadeId, indications, ages,
                                              arrivals, table->allocator);
    if (!e)
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "RuxCsConfDataRouterDataAddWithResultList: Error creating router object for: "
                    "%s.",
                    id);
        return false;
    }
    Entry* replaced = nullptr;
    // Link can fail in two ways. With replaced set, the id is already taken and replaced is the
    // entry holding it; with replaced still null, the link itself failed and the add is given up.
    if (!RuxCsConfDataRouterTableLink(table, e, &replaced))
    {
        if (!replaced)
        {
            ROUTER_LOG_(RUX_LOG_ERROR,
                        "RuxCsConfDataRouterDataAddWithResultList: Error adding router: %s.", id);
            RuxCsConfDataRouterEntryDestroy(e);
            return false;
        }
        ROUTER_LOG_(RUX_LOG_INFO,
                    "RuxCsConfDataRouterDataAddWithResultList: Router already exists, replacing: "
                    "%s.",
                    id);
        // The old entry must leave the table before the new one can take its id. It is kept alive,
        // not destroyed, because the steps below may have to put it back.
        if (!RuxCsConfDataRouterTableUnlink(table, replaced))
        {
            ROUTER_LOG_(RUX_LOG_ERROR,
                        "RuxCsConfDataRouterDataAddWithResultList: Error removing conflicting "
                        "router from table: %s",
                        id);
            // The new entry was not linked, so it can be destroyed directly. The old one is not
            // destroyed here, as it has not been taken out.
            RuxCsConfDataRouterEntryDestroy(e);
            return false;
        }
        if (!RuxCsConfDataRouterTableLink(table, e, nullptr))
        {
            ROUTER_LOG_(RUX_LOG_ERROR,
                        "RuxCsConfDataRouterDataAddWithResultList: Error replacing router: %s, "
                        "restoring old info",
                        id);
            // At this point the table holds neither entry: the old one goes back in, and the new
            // one, still unlinked, is destroyed.
            Restore(table, replaced);
            RuxCsConfDataRouterEntryDestroy(e);
            return false;
        }
    }
    // A replacement is reported as a single Add with no Remove before it, so a receiver has to
    // treat an Add for a known id as a replacement.
    if (RuxCsConfDataMessageRouterListAdd(
            result, RUXCSCONFDATAPARSERITEMTYPE_Add, routerId, given[0], givenAges[0], given[1],
            givenAges[1], given[2], givenAges[2], given[3], givenAges[3], given[4], givenAges[4]))
    {
        // Only now is the old entry no longer needed for an undo.
        if (replaced)
            RuxCsConfDataRouterEntryDestroy(replaced);
        ROUTER_LOG_(RUX_LOG_DEBUG,
                    "RuxCsConfDataRouterDataAddWithResultList: Router added: %s at %lld", id,
                    static_cast<long long>(now));
        return true;
    }
    ROUTER_LOG_(RUX_LOG_ERROR,
                "RuxCsConfDataRouterDataAddWithResultList: Error adding router to result list: %s",
                id);
    // The order matters: the new entry is unlinked before it is destroyed, so the table keeps no
    // pointer to it, and its id must be free before Restore links the old entry again.
    if (!RuxCsConfDataRouterTableUnlink(table, e))
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "RuxCsConfDataRouterDataAddWithResultList: Error undoing router add: %s", id);
    RuxCsConfDataRouterEntryDestroy(e);
    if (replaced)
        Restore(table, replaced);
    return false;
}

// Removes one router if the requester owns it. Removing twice is harmless: the second call finds
// nothing, returns true and appends no item.
bool RuxCsConfDataRouterDataRemoveWithResultList(RuxCsConfDataRouterTable* table,
                                                 const RuxString* routerId,
                                                 const RuxString* focusId,
                                                 RuxCsConfDataRouterList* result)
{
    if (!table || !result)
        return false;
    Entry* e = RuxCsConfDataRouterTableFind(table, routerId);
    if (!e)
    {
        // A miss has two meanings: without an id the request is invalid and fails, while with an
        // id the router is simply already gone.
        if (!routerId)
        {
            ROUTER_LOG_(RUX_LOG_ERROR,
                        "ConfDataRouterDataRemoveWithResultList: Router can not be removed due to "
                        "invalid information.");
            return false;
        }
        ROUTER_LOG_(RUX_LOG_DEBUG,
                    "ConfDataRouterDataRemoveWithResultList: Router already doesn't exist: %s.",
                    RuxStringCStr(routerId));
        return true;
    }
    const char* id = RuxStringCStr(routerId);
    switch (CheckOwner(e, focusId))
    {
        case Owner::kWrongFocus:
            ROUTER_LOG_(RUX_LOG_WARNING,
                        "ConfDataRouterDataRemoveWithResultList: Router remove request from wrong "
                        "focusId: %s.",
                        id);
            return false;
        case Owner::kNullFocus:
            ROUTER_LOG_(RUX_LOG_WARNING,
                        "ConfDataRouterDataRemoveWithResultList: Router remove request with NULL "
                        "focusId: %s.",
                        id);
            return false;
        case Owner::kOk:
            break;
    }
    // The item is appended before the table is touched, so a failure here needs no undo. An
    // appended item is easy to take back, whereas a destroyed entry is not.
    if (!AppendRemove(result, routerId))
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "ConfDataRouterDataRemoveWithResultList: Error adding router remove to result "
                    "list: %s",
                    id);
        return false;
    }
    if (!RuxCsConfDataRouterTableUnlink(table, e))
    {
        ROUTER_LOG_(RUX_LOG_ERROR,
                    "ConfDataRouterDataRemoveWithResultList: Error removing router: %s", id);
        // Takes back just the item appended above; items from earlier operations in the same list
        // stay.
        DropLast(result);
        return false;
    }
    // id points into the caller's routerId and not into the entry, so the log line after this may
    // still use it. routerId must therefore not be the entry's own string.
    RuxCsConfDataRouterEntryDestroy(e);
    ROUTER_LOG_(RUX_LOG_DEBUG, "ConfDataRouterDataRemoveWithResultList: Router removed: %s", id);
    return true;
}

// Updates the given kinds of an existing router and leaves those with a null indication as they
// are. Unlike a Remove, a Change for an absent router returns false, because there is nothing to
// apply it to.
bool RuxCsConfDataRouterDataChangeWithResultList(
    RuxCsConfDataRouterTable* table, const RuxString* routerId,
    const uint32_t* videoBlockIndication, const int64_t* videoBlockAge,
    const uint32_t* audioBlockIndication, const int64_t* audioBlockAge,
    const uint32_t* shareBlockIndication, const int64_t* shareBlockAge,
    const uint32_t* videoOffIndication, const int64_t* videoOffAge,
    const uint32_t* audioOffIndication, const int64_t* audioOffAge, const RuxString* focusId,
    RuxCsConfDataRouterList* result)
{
    if (!table || !result)
        return false;
    Entry* e = RuxCsConfDataRouterTableFind(table, routerId);
    if (!e)
    {
        if (!routerId)
            ROUTER_LOG_(
                RUX_LOG_ERROR,
                "ConfDataRouterDataChangeWithResultList: Router info can not be changed due "
                "to invalid information.");
        else
            ROUTER_LOG_(RUX_LOG_DEBUG,
                        "ConfDataRouterDataChangeWithResultList: Router info can not be changed "
                        "because it doesn't exist: %s.",
                        RuxStringCStr(routerId));
        return false;
    }
    const char* id = RuxStringCStr(routerId);
    switch (CheckOwner(e, focusId))
    {
        case Owner::kWrongFocus:
            ROUTER_LOG_(RUX_LOG_WARNING,
                        "ConfDataRouterDataChangeWithResultList: Router change request from wrong "
                        "focusId: %s.",
                        id);
            return false;
        case Owner::kNullFocus:
            ROUTER_LOG_(RUX_LOG_WARNING,
                        "ConfDataRouterDataChangeWithResultList: Router change request with NULL "
                        "focusId: %s.",
                        id);
            return false;
        case Owner::kOk:
            break;
    }
    // Appending first means that a failure leaves the entry unchanged. The item passes on the
    // caller's pointers, nulls included, so it describes the change and not the router's full
    // state.
    if (!RuxCsConfDataMessageRouterListAdd(
            result, RUXCSCONFDATAPARSERITEMTYPE_Change, routerId, videoBlockIndication,
            videoBlockAge, audioBlockIndication, audioBlockAge, shareBlockIndication, shareBlockAge,
            videoOffIndication, videoOffAge, audioOffIndication, audioOffAge))
    {
        ROUTER_LOG_(
            RUX_LOG_ERROR,
            "ConfDataRouterDataChangeWithResultList: Error adding router to result list: %s", id);
        return false;
    }
    const uint32_t* given[] = {videoBlockIndication, audioBlockIndication, shareBlockIndication,
                               videoOffIndication, audioOffIndication};
    const int64_t* ages[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    const int64_t now = RuxTimeGetCurrentMonotonicTime();
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
    {
        // If just audioBlockIndication is given, k = 1 is the one index processed; the other four
        // keep their value, age and arrival time.
        if (!given[k])
            continue;
        const char* kind = RuxCsConfDataRouterOnJoinKindName(k);
        // A missing age counts as 0 here, whereas an Add refuses it.
        RuxCsConfDataRouterEntrySetOnJoin(e, k, static_cast<int32_t>(*given[k]),
                                          ages[k] ? *ages[k] : 0, now);
        // The table is updated after the entry holds its new value. A failure is logged and the
        // loop goes on: the entry keeps the new value, the item stays in the list and the function
        // still returns true.
        if (!RuxCsConfDataRouterTableUpdateOnJoin(table, e, k))
            ROUTER_LOG_(RUX_LOG_ERROR,
                        "ConfDataRouterDataChangeWithResultList: RuxCsConfDataRouterTableUpdate%s "
                        "failed, %s may be incorrect",
                        kind, kind);
        ROUTER_LOG_(RUX_LOG_DEBUG,
                    "ConfDataRouterDataChangeWithResultList: Router %s updated: %s to %d at %lld",
                    kind, id, static_cast<int>(*given[k]), static_cast<long long>(now));
    }
    return true;
}

// Removes the routers of one source and appends a Remove item for each. A focusId without routers
// is success with nothing appended.
bool RuxCsConfDataRouterDataClearWithResultList(RuxCsConfDataRouterTable* table,
                                                const RuxString* focusId,
                                                RuxCsConfDataRouterList* result)
{
    if (!table || !focusId || !result)
        return false;
    // Built before entries are taken, so that running out of memory here leaves the table as it
    // was.
    RuxVector_RuxVoidPtr taken;
    if (!RuxVector_RuxVoidPtrConstructDefault(&taken, table->allocator))
        return false;
    // The taken entries are out of the table and belong to this function, which must destroy each
    // of them.
    const size_t count = RuxCsConfDataRouterTableTakeByFocusId(table, focusId, &taken);
    for (size_t i = 0; i < count; ++i)
    {
        auto* e = static_cast<Entry*>(*RuxVector_RuxVoidPtrAt(&taken, i));
        const char* id = RuxStringCStr(&e->routerId);
        // The entry has already left the table, so a failed append is logged and the entry is
        // still destroyed below.
        if (!AppendRemove(result, &e->routerId))
            ROUTER_LOG_(RUX_LOG_ERROR,
                        "ConfDataRouterDataClearWithResultList: Error adding router remove to "
                        "result list: %s",
                        id);
        // Logged before the destroy because id points into the entry's own routerId.
        ROUTER_LOG_(RUX_LOG_DEBUG, "ConfDataRouterDataClearWithResultList: Router removed: %s", id);
        RuxCsConfDataRouterEntryDestroy(e);
    }
    // Releases the array of pointers; the entries themselves were destroyed in the loop.
    RuxVector_RuxVoidPtrDestruct(&taken);
    return true;
}
