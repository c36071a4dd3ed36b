/*
 * Builds, reads and edits conference data messages on top of the generated parser records,
 * allocating with the module's allocator. The camera, recorder, participant and router tables
 * share one set of templates, and a small traits struct per table tells them which generated types
 * and calls to use. A sender fills a list entry by entry, then adds or moves that list into a
 * message as a table and encodes the message to XML. A receiver parses the XML, fetches the list
 * from the message and reads its entries by index. A message takes at most one table of each kind
 * through these functions.
 */
#include "RuxCsConfDataMessage.h"

#include <cstring>
#include <type_traits>

#include "RuxCsConfData.h"
#include "internal/RuxCsConfDataInternal.h"

namespace
{
// Everything built here uses this one allocator. MoveTable depends on that: it compares a list's
// allocator with this one to decide whether storage can change hands.
RuxAllocator* Allocator()
{
    return RuxCsConfDataAllocator_();
}

// Joins the operation and the step that stopped it, for example "ConfDataMessageAddCameraTable
// failed - ConfDataParserCameraListTypeSetCameras failed." Both names come from string constants,
// so nothing is built or freed for the log.
void LogStep(const char* operation, const char* step)
{
    RUX_LOG(RUX_LOG_ERROR, RuxCsConfDataGetLogCategory(), "%s failed - %s failed.", operation,
            step);
}

// Treats null and empty alike. It is used where an empty text must not be written as if it were a
// value, and where an empty required text means that it is absent.
bool Given(const RuxString* s)
{
    return s && RuxStringLength(s) > 0;
}

// ---- Participant texts ----

const char* const kClientTypes[] = {"None", "Guest", "Recorder", "Legacy", "Control"};
// The position of a name is its numeric value, here 0 to 3. Moving or inserting a name therefore
// changes the text written for the numbers after it, and how received text is read.
const char* const kClearances[] = {"None", "Owner", "Admin", "Moderator"};
const char* const kJobs[] = {"None", "Lecturer"};
// The values the readers point at: constants, so the pointers outlive any list.
const uint32_t kValues[] = {0, 1, 2, 3, 4};

// Turns a number into the word stored in a document. N is deduced from the array, so the bound
// follows the name table: with kJobs, 1 gives "Lecturer" and 2 gives "Unknown".
template <size_t N>
const char* NameOf(const char* const (&names)[N], uint32_t value)
{
    return value < N ? names[value] : "Unknown";
}

// The reverse of NameOf, but answering a pointer so that "not given" (null) stays distinct from
// the value 0. The result points into kValues, which must therefore have at least as many elements
// as the longest name table: the five client types use it fully, and a sixth name needs a sixth
// value.
template <size_t N>
const uint32_t* ValueOf(const char* const (&names)[N], const RuxString* text)
{
    if (!text)
        return nullptr;
    // The comparison is exact, including case: "Recorder" stops at index 2 and gives a pointer to
    // 2, while "recorder" matches nothing.
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(RuxStringCStr(text), names[i]) == 0)
            return &kValues[i];
    // Text that is present but not in the table reads as 0, the same as "None". The word "Unknown"
    // written by NameOf also ends here, so an out-of-range number does not survive a round trip.
    return &kValues[0];
}

// ---- The four tables: what differs between them ----

struct CameraTable
{
    using Entry = RuxCsConfDataParserCameraType;
    using List = RuxCsConfDataParserCameraListType;
    using Table = RuxCsConfDataParserCameraTableType;
    using Items = RuxCsConfDataCameraList;
    // A whole log line, printed by GetTable as it stands. The names below it are fragments that
    // AddTable passes to LogStep, so they carry neither "failed" nor a full stop.
    static constexpr const char* kGetText =
        "ConfDataMessageGetCameraTable failed - no camera table in message.";
    static constexpr const char* kAddName = "ConfDataMessageAddCameraTable";
    static constexpr const char* kListCtor =
        "ConfDataParserCameraListTypeConstructDefaultInternal_";
    static constexpr const char* kListSet = "ConfDataParserCameraListTypeSetCameras";
    static constexpr const char* kTableCtor = "ConfDataParserCameraTableTypeConstruct";
    static constexpr const char* kMessageSet = "ConfDataParserMessageSetCameraTable";
    // Null when the message has no camera table. The templates use this both to fetch the table
    // and to test for its presence before adding one.
    static Table* Get(const RuxCsConfDataParserMessage* m)
    {
        return RuxCsConfDataParserMessageGetCameraTable(m);
    }
    static Table* Set(RuxCsConfDataParserMessage* m, const Table* t)
    {
        return RuxCsConfDataParserMessageSetCameraTable(m, t);
    }
    static List* ListCtor(List* l, RuxAllocator* a)
    {
        return RuxCsConfDataParserCameraListTypeConstructDefaultInternal_(l, a);
    }
    // Answers null on failure. AddTable tests the result only for that and does not use the
    // pointer.
    static Items* ListSet(List* l, const Items* items)
    {
        return RuxCsConfDataParserCameraListTypeSetCameras(l, items);
    }
    static void ListDtor(List* l) { RuxCsConfDataParserCameraListTypeDestruct(l); }
    static Table* TableCtor(Table* t, bool full, const List* l, RuxAllocator* a)
    {
        return RuxCsConfDataParserCameraTableTypeConstruct(t, full, l, a);
    }
    static void TableDtor(Table* t) { RuxCsConfDataParserCameraTableTypeDestruct(t); }
    // Gives the address of the list inside the table, not a copy. GetTable hands this address to
    // callers, and MoveTable exchanges the storage behind it.
    static const Items* ItemsOf(const Table* t) { return &t->Updates.Cameras; }
};

// The recorder counterpart of CameraTable. The member names must match those of the other traits
// structs, because the shared templates refer to them by name; a missing one shows up as a compile
// error when a template is used with this type.
struct RecorderTable
{
    using Entry = RuxCsConfDataParserRecorderType;
    using List = RuxCsConfDataParserRecorderListType;
    using Table = RuxCsConfDataParserRecorderTableType;
    using Items = RuxCsConfDataRecorderList;
    static constexpr const char* kGetText =
        "ConfDataMessageGetRecorderTable failed - no recorder table in message.";
    static constexpr const char* kAddName = "ConfDataMessageAddRecorderTable";
    static constexpr const char* kListCtor =
        "ConfDataParserRecorderListTypeConstructDefaultInternal_";
    static constexpr const char* kListSet = "ConfDataParserRecorderListTypeSetRecorders";
    static constexpr const char* kTableCtor = "ConfDataParserRecorderTableTypeConstruct";
    static constexpr const char* kMessageSet = "ConfDataParserMessageSetRecorderTable";
    static Table* Get(const RuxCsConfDataParserMessage* m)
    {
        return RuxCsConfDataParserMessageGetRecorderTable(m);
    }
    static Table* Set(RuxCsConfDataParserMessage* m, const Table* t)
    {
        return RuxCsConfDataParserMessageSetRecorderTable(m, t);
    }
    static List* ListCtor(List* l, RuxAllocator* a)
    {
        return RuxCsConfDataParserRecorderListTypeConstructDefaultInternal_(l, a);
    }
    static Items* ListSet(List* l, const Items* items)
    {
        return RuxCsConfDataParserRecorderListTypeSetRecorders(l, items);
    }
    static void ListDtor(List* l) { RuxCsConfDataParserRecorderListTypeDestruct(l); }
    static Table* TableCtor(Table* t, bool full, const List* l, RuxAllocator* a)
    {
        return RuxCsConfDataParserRecorderTableTypeConstruct(t, full, l, a);
    }
    static void TableDtor(Table* t) { RuxCsConfDataParserRecorderTableTypeDestruct(t); }
    // The element list has its own name in each generated table (Recorders here, Cameras above),
    // which is why the templates go through this function.
    static const Items* ItemsOf(const Table* t) { return &t->Updates.Recorders; }
};

// Binds the shared templates to the participant records. Only whole lists and tables are handled
// through it; the conversion between numbers and words for single entries is done in the
// participant functions below.
struct ParticipantTable
{
    using Entry = RuxCsConfDataParserParticipantType;
    using List = RuxCsConfDataParserParticipantListType;
    using Table = RuxCsConfDataParserParticipantTableType;
    using Items = RuxCsConfDataParticipantList;
    static constexpr const char* kGetText =
        "ConfDataMessageGetParticipantTable failed - no participant table in message.";
    static constexpr const char* kAddName = "ConfDataMessageAddParticipantTable";
    static constexpr const char* kListCtor =
        "ConfDataParserParticipantListTypeConstructDefaultInternal_";
    static constexpr const char* kListSet = "ConfDataParserParticipantListTypeSetParticipants";
    static constexpr const char* kTableCtor = "ConfDataParserParticipantTableTypeConstruct";
    static constexpr const char* kMessageSet = "ConfDataParserMessageSetParticipantTable";
    static Table* Get(const RuxCsConfDataParserMessage* m)
    {
        return RuxCsConfDataParserMessageGetParticipantTable(m);
    }
    static Table* Set(RuxCsConfDataParserMessage* m, const Table* t)
    {
        return RuxCsConfDataParserMessageSetParticipantTable(m, t);
    }
    static List* ListCtor(List* l, RuxAllocator* a)
    {
        return RuxCsConfDataParserParticipantListTypeConstructDefaultInternal_(l, a);
    }
    static Items* ListSet(List* l, const Items* items)
    {
        return RuxCsConfDataParserParticipantListTypeSetParticipants(l, items);
    }
    static void ListDtor(List* l) { RuxCsConfDataParserParticipantListTypeDestruct(l); }
    static Table* TableCtor(Table* t, bool full, const List* l, RuxAllocator* a)
    {
        return RuxCsConfDataParserParticipantTableTypeConstruct(t, full, l, a);
    }
    static void TableDtor(Table* t) { RuxCsConfDataParserParticipantTableTypeDestruct(t); }
    static const Items* ItemsOf(const Table* t) { return &t->Updates.Participants; }
};

// Binds the shared templates to the router records. The requests held in a router entry play no
// part here: the list functions for routers read and write them.
struct RouterTable
{
    using Entry = RuxCsConfDataParserRouterType;
    using List = RuxCsConfDataParserRouterListType;
    using Table = RuxCsConfDataParserRouterTableType;
    using Items = RuxCsConfDataRouterList;
    static constexpr const char* kGetText =
        "ConfDataMessageGetRouterTable failed - no router table in message.";
    static constexpr const char* kAddName = "ConfDataMessageAddRouterTable";
    static constexpr const char* kListCtor =
        "ConfDataParserRouterListTypeConstructDefaultInternal_";
    static constexpr const char* kListSet = "ConfDataParserRouterListTypeSetRouters";
    static constexpr const char* kTableCtor = "ConfDataParserRouterTableTypeConstruct";
    static constexpr const char* kMessageSet = "ConfDataParserMessageSetRouterTable";
    static Table* Get(const RuxCsConfDataParserMessage* m)
    {
        return RuxCsConfDataParserMessageGetRouterTable(m);
    }
    static Table* Set(RuxCsConfDataParserMessage* m, const Table* t)
    {
        return RuxCsConfDataParserMessageSetRouterTable(m, t);
    }
    static List* ListCtor(List* l, RuxAllocator* a)
    {
        return RuxCsConfDataParserRouterListTypeConstructDefaultInternal_(l, a);
    }
    static Items* ListSet(List* l, const Items* items)
    {
        return RuxCsConfDataParserRouterListTypeSetRouters(l, items);
    }
    static void ListDtor(List* l) { RuxCsConfDataParserRouterListTypeDestruct(l); }
    static Table* TableCtor(Table* t, bool full, const List* l, RuxAllocator* a)
    {
        return RuxCsConfDataParserRouterTableTypeConstruct(t, full, l, a);
    }
    static void TableDtor(Table* t) { RuxCsConfDataParserRouterTableTypeDestruct(t); }
    static const Items* ItemsOf(const Table* t) { return &t->Updates.Routers; }
};

// ---- The operations every table shares ----

template <typename T>
size_t ListSize(const typename T::Items* list)
{
    return list ? RuxVectorSize(list) : 0;
}

// Removes one entry and keeps the others in order. An index outside the list, which includes every
// index of an empty list, gives false and changes nothing. With three entries, index 2 takes the
// short path and index 0 goes through the erase.
template <typename T>
bool ListRemove(typename T::Items* list, size_t index)
{
    if (!list || index >= RuxVectorSize(list))
        return false;
    // Dropping the last entry cannot fail; an erase elsewhere rebuilds the storage and may.
    if (index + 1 == RuxVectorSize(list))
    {
        RuxVectorPopBack(list);
        return true;
    }
    return RuxVectorErase(list, RuxVectorAt(list, index)) != nullptr;
}

// The bounds check behind the GetInfo functions. The entry stays owned by the list, so the pointer
// holds only until the list is changed: growing or erasing may put the entries into other storage.
template <typename T>
const typename T::Entry* EntryAt(const typename T::Items* list, size_t index)
{
    return list && index < RuxVectorSize(list) ? RuxVectorAtConst(list, index) : nullptr;
}

// Moves a built entry into the list, or releases it when there is no room. The generated records
// hold no pointer into themselves (texts and vectors point at their own blocks), so a record may
// change places bit for bit; the list then owns its blocks and nothing is copied.
template <typename T, typename Destroy>
bool Append(typename T::Items* list, typename T::Entry* entry, Destroy destroy)
{
    // The bitwise move below is defined only for such types. If a generated record gained a
    // destructor or a copy constructor of its own, the build would stop here instead of two owners
    // sharing the same blocks.
    static_assert(std::is_trivially_copyable_v<typename T::Entry>);
    const size_t size = RuxVectorSize(list);
    // Grows by doubling, starting at two: a list filled one entry at a time goes through
    // capacities 2, 4, 8 and so on, which keeps the number of reallocations small.
    if (size == RuxVectorCapacity(list) && !RuxVectorReserve(list, size ? 2 * size : 2))
    {
        // The entry is consumed on both outcomes. Callers therefore return the result of Append
        // directly and must not destruct the entry themselves, since that would release its blocks
        // twice.
        destroy(entry);
        return false;
    }
    // Writes into the reserved slot just past the last entry. The slot counts as part of the list
    // only once end has moved, so the copy has to come first.
    std::memcpy(static_cast<void*>(list->end), entry, sizeof *entry);
    ++list->end;
    return true;
}

// Answers whether the table is there and, if wanted, whether it is a full one. Unlike GetTable it
// logs nothing when the table is missing, so it suits a caller that is only probing. *full is left
// alone when the answer is false.
template <typename T>
bool GetTableFull(const RuxCsConfDataParserMessage* message, bool* full)
{
    const typename T::Table* table = message ? T::Get(message) : nullptr;
    if (!table)
        return false;
    if (full)
        *full = table->Full;
    return true;
}

// Lends out the list inside the message. The caller must not destruct it, and it is valid only as
// long as the message keeps that table. A missing table is logged as an error, while a null
// argument is refused silently.
template <typename T>
bool GetTable(const RuxCsConfDataParserMessage* message, const typename T::Items** list)
{
    if (!message || !list)
        return false;
    const typename T::Table* table = T::Get(message);
    if (!table)
    {
        RUX_LOG(RUX_LOG_ERROR, RuxCsConfDataGetLogCategory(), "%s", T::kGetText);
        return false;
    }
    *list = T::ItemsOf(table);
    return true;
}

// Builds the table in three stages: an empty list record takes the items, a table record takes the
// list, and the message takes the table. The caller's items are only read and stay the caller's.
// Each temporary is released as soon as the next stage has used it, on success and on failure.
template <typename T>
bool AddTable(RuxCsConfDataParserMessage* message, bool full, const typename T::Items* items)
{
    // A table that is already present is not replaced or merged. The call gives false without a
    // log line, and the message keeps what it had.
    if (!message || !items || T::Get(message))
        return false;
    typename T::List list;
    if (!T::ListCtor(&list, Allocator()))
    {
        LogStep(T::kAddName, T::kListCtor);
        return false;
    }
    if (!T::ListSet(&list, items))
    {
        // From here on the list record is built, so each way out has to destruct it. The return
        // above must not, because there its construction failed.
        T::ListDtor(&list);
        LogStep(T::kAddName, T::kListSet);
        return false;
    }
    typename T::Table table;
    const bool built = T::TableCtor(&table, full, &list, Allocator()) != nullptr;
    // The outcome is kept in a flag so that the list is released once for both cases, before the
    // failure branch is taken.
    T::ListDtor(&list);
    if (!built)
    {
        LogStep(T::kAddName, T::kTableCtor);
        return false;
    }
    const bool set = T::Set(message, &table) != nullptr;
    // Released whether or not the message accepted it: the message has to hold its own table by
    // now, and this local one is finished either way.
    T::TableDtor(&table);
    if (!set)
        LogStep(T::kAddName, T::kMessageSet);
    return set;
}

// Adds the table with an empty list, then hands the entries over: nothing is copied.
template <typename T>
bool MoveTable(RuxCsConfDataParserMessage* message, bool full, typename T::Items* items)
{
    // These tests come first because the next line reads the allocator of items, and because a
    // refused call must leave the caller's entries where they are.
    if (!message || !items || T::Get(message))
        return false;
    // Storage can change hands only between lists of the same allocator; otherwise the message
    // would later release blocks through an allocator that did not provide them. With a different
    // allocator the items go through AddTable, and the caller's list keeps its entries.
    if (RuxVectorGetAllocator(items) != Allocator())
        return AddTable<T>(message, full, items);
    typename T::Items empty;
    RuxVectorConstructDefault(&empty, Allocator());
    // The message gets a complete table with the right Full flag and no entries, so the steps that
    // can fail for lack of memory are done before the caller's list is touched.
    const bool added = AddTable<T>(message, full, &empty);
    RuxVectorDestruct(&empty);
    if (!added)
        return false;
    // Get cannot give null here, since AddTable has just succeeded. The cast only removes the
    // const that the read accessors add; the message itself was passed as changeable.
    typename T::Items* inside = const_cast<typename T::Items*>(T::ItemsOf(T::Get(message)));
    // The exchange leaves the empty list with the caller, who still has to destruct the list but
    // no longer owns the entries.
    return RuxVectorSwap(inside, items);
}

// The optional text of an entry, or null; an optional output may be null.
void Put(const RuxString** output, const RuxString* value)
{
    if (output)
        *output = value;
}

// A required text is present when it is not empty: a document that lacks it reads it empty.
const RuxString* Required(const RuxString* value)
{
    return Given(value) ? value : nullptr;
}

// Unlike Put, this needs a non-null output. The participant reader tests clientType, clearance and
// job before it gets here.
void PutValue(const uint32_t** output, const uint32_t* value)
{
    *output = value;
}
}  // namespace

// The answer is a string constant, so it needs no release and stays valid. For example 2 gives
// "Recorder" and 5, one past the table, gives "Unknown".
const char* RuxCsConfDataClientTypeName(uint32_t value)
{
    return NameOf(kClientTypes, value);
}

const char* RuxCsConfDataClearanceName(uint32_t value)
{
    return NameOf(kClearances, value);
}

const char* RuxCsConfDataJobName(uint32_t value)
{
    return NameOf(kJobs, value);
}

// ---- Messages ----

RuxCsConfDataParserMessage* RuxCsConfDataMessageConstruct(RuxCsConfDataParserMessage* message,
                                                          uint32_t messageId, uint32_t type)
{
    if (!message)
        return nullptr;
    // The version text is the module's own and not the caller's choice. The type is cast without a
    // range check, so the caller must pass a number of the message type enumeration.
    return RuxCsConfDataParserMessageConstructWithString_(
        message, RuxCsConfDataGetVersionString(), messageId,
        static_cast<RuxCsConfDataParserMessageTypes>(type), Allocator());
}

RuxCsConfDataParserMessage* RuxCsConfDataMessageCreateFromXml(const char* text, size_t length)
{
    // Empty input is turned away before the parser sees it, so null covers both "nothing to parse"
    // and a parser that gave no message.
    if (!text || length == 0)
        return nullptr;
    return RuxCsConfDataParserMessageCreateFromXml(text, length, Allocator());
}

// Builds the string itself, so out must be unbuilt storage; a string that already holds text would
// lose its block. On success the caller destructs it. On null nothing is left built and the caller
// must not destruct it.
RuxString* RuxCsConfDataMessageEncodeToXml(RuxString* out,
                                           const RuxCsConfDataParserMessage* message)
{
    if (!out || !message)
        return nullptr;
    if (!RuxStringConstructDefault(out, Allocator()))
    {
        RUX_LOG(RUX_LOG_ERROR, RuxCsConfDataGetLogCategory(),
                "ConfDataMessageEncodeToXml failed - StringConstructDefault failed.");
        return nullptr;
    }
    if (!RuxCsConfDataParserMessageEncodeRoot(message, true, false, out))
    {
        // The encoder may have written part of the document before it failed. Releasing the string
        // here keeps the rule that null leaves nothing to clean up.
        RuxStringDestruct(out);
        RUX_LOG(RUX_LOG_ERROR, RuxCsConfDataGetLogCategory(),
                "ConfDataMessageEncodeToXml failed - ConfDataParserMessageEncodeRoot failed.");
        return nullptr;
    }
    return out;
}

const RuxString* RuxCsConfDataMessageGetVersion(const RuxCsConfDataParserMessage* message)
{
    return message ? RuxCsConfDataParserMessageGetVersionWithString_(message) : nullptr;
}

// The value 0 stands for a null message as well as for a message whose id is 0, so a caller that
// must tell them apart has to test the pointer first.
uint32_t RuxCsConfDataMessageGetMessageId(const RuxCsConfDataParserMessage* message)
{
    return message ? message->MessageId : 0;
}

uint32_t RuxCsConfDataMessageGetType(const RuxCsConfDataParserMessage* message)
{
    return message ? static_cast<uint32_t>(message->MessageType) : 0u;
}

// Can succeed once per message: when subscription info is already there the call gives false and
// the earlier flag stays as it was.
bool RuxCsConfDataMessageSubAddActivate(RuxCsConfDataParserMessage* message, bool activate)
{
    if (!message || RuxCsConfDataParserMessageGetSubInfo(message))
        return false;
    RuxCsConfDataParserSubInfoType info;
    if (!RuxCsConfDataParserSubInfoTypeConstruct(&info, activate, Allocator()))
    {
        LogStep("ConfDataMessageSubAddActivate", "ConfDataParserSubInfoTypeConstruct");
        return false;
    }
    const bool set = RuxCsConfDataParserMessageSetSubInfo(message, &info) != nullptr;
    // The local record is released on both outcomes before the result is examined, so neither path
    // can forget it.
    RuxCsConfDataParserSubInfoTypeDestruct(&info);
    if (!set)
        LogStep("ConfDataMessageSubAddActivate", "ConfDataParserMessageSetSubInfo");
    return set;
}

// The return value says whether the message has the info, and the flag itself goes to *activate. A
// message that carries Activate = false gives true and writes false, so the two must not be
// confused.
bool RuxCsConfDataMessageSubGetActivate(const RuxCsConfDataParserMessage* message, bool* activate)
{
    const RuxCsConfDataParserSubInfoType* info =
        message ? RuxCsConfDataParserMessageGetSubInfo(message) : nullptr;
    if (!info)
        return false;
    if (activate)
        *activate = info->Activate;
    return true;
}

// ---- Cameras ----

size_t RuxCsConfDataMessageCameraListGetSize(const RuxCsConfDataCameraList* list)
{
    return ListSize<CameraTable>(list);
}

// Reads one entry without copying: the texts remain owned by the list. A bad index or a missing
// required output gives false with no output written. An entry with an empty altId or cameraId
// also gives false, but after the outputs were filled, with null for the empty one. Optional
// outputs may be passed as null to skip them.
bool RuxCsConfDataMessageCameraListGetInfo(
    const RuxCsConfDataCameraList* list, size_t index, uint32_t* itemType, const RuxString** altId,
    const RuxString** cameraId, const RuxString** cameraName, const RuxString** cameraType,
    const RuxString** cameraControl, const RuxString** cameraSource, const RuxString** cameraStatus,
    const RuxString** participantUri)
{
    const RuxCsConfDataParserCameraType* e = EntryAt<CameraTable>(list, index);
    if (!e || !itemType || !altId || !cameraId)
        return false;
    *itemType = e->InfoType;
    *altId = Required(&e->AltId);
    *cameraId = Required(&e->CameraId);
    // An optional text that the entry lacks overwrites the caller's variable with null, so a
    // variable reused over several entries does not carry a value over from the previous one.
    Put(cameraName, RuxCsConfDataParserCameraTypeGetCameraNameWithString_(e));
    Put(cameraType, RuxCsConfDataParserCameraTypeGetCameraTypeWithString_(e));
    Put(cameraControl, RuxCsConfDataParserCameraTypeGetCameraControlWithString_(e));
    Put(cameraSource, RuxCsConfDataParserCameraTypeGetCameraSourceWithString_(e));
    Put(cameraStatus, RuxCsConfDataParserCameraTypeGetCameraStatusWithString_(e));
    Put(participantUri, RuxCsConfDataParserCameraTypeGetParticipantUriWithString_(e));
    return *altId && *cameraId;
}

// Builds the entry in a local record, then moves it to the end of the list, so a failure at any
// step leaves the list's entries as they were. For the descriptive texts null means "leave out"
// while an empty text is stored, which lets a Change item set a member to empty. For
// participantUri both null and empty mean "leave out".
bool RuxCsConfDataMessageCameraListAdd(RuxCsConfDataCameraList* list, uint32_t itemType,
                                       const RuxString* altId, const RuxString* cameraId,
                                       const RuxString* cameraName, const RuxString* cameraType,
                                       const RuxString* cameraControl,
                                       const RuxString* cameraSource, const RuxString* cameraStatus,
                                       const RuxString* participantUri)
{
    if (!list || !altId || !cameraId)
        return false;
    RuxCsConfDataParserCameraType e;
    if (!RuxCsConfDataParserCameraTypeConstructWithString_(
            &e, static_cast<RuxCsConfDataParserItemType>(itemType), altId, cameraId, Allocator()))
        return false;
    // The chain stops at the first setter that fails. The destructor below then releases whatever
    // the earlier setters had stored.
    const bool ok =
        (!cameraName || RuxCsConfDataParserCameraTypeSetCameraNameWithString_(&e, cameraName)) &&
        (!cameraType || RuxCsConfDataParserCameraTypeSetCameraTypeWithString_(&e, cameraType)) &&
        (!cameraControl ||
         RuxCsConfDataParserCameraTypeSetCameraControlWithString_(&e, cameraControl)) &&
        (!cameraSource ||
         RuxCsConfDataParserCameraTypeSetCameraSourceWithString_(&e, cameraSource)) &&
        (!cameraStatus ||
         RuxCsConfDataParserCameraTypeSetCameraStatusWithString_(&e, cameraStatus)) &&
        (!Given(participantUri) ||
         RuxCsConfDataParserCameraTypeSetParticipantUriWithString_(&e, participantUri));
    if (!ok)
    {
        RuxCsConfDataParserCameraTypeDestruct(&e);
        return false;
    }
    return Append<CameraTable>(list, &e, RuxCsConfDataParserCameraTypeDestruct);
}

// Later entries move down by one. To remove indexes 1 and 2 of four entries, remove 2 first, or
// remove index 1 twice; going from the back also rebuilds less.
bool RuxCsConfDataMessageCameraListRemove(RuxCsConfDataCameraList* list, size_t index)
{
    return ListRemove<CameraTable>(list, index);
}

bool RuxCsConfDataMessageGetCameraTableFull(const RuxCsConfDataParserMessage* message, bool* full)
{
    return GetTableFull<CameraTable>(message, full);
}

bool RuxCsConfDataMessageGetCameraTable(const RuxCsConfDataParserMessage* message,
                                        const RuxCsConfDataCameraList** list)
{
    return GetTable<CameraTable>(message, list);
}

bool RuxCsConfDataMessageAddCameraTable(RuxCsConfDataParserMessage* message, bool full,
                                        const RuxCsConfDataCameraList* list)
{
    return AddTable<CameraTable>(message, full, list);
}

// Meant for a list the caller has finished with: on success the entries normally leave it without
// being copied. The caller still destructs the list itself in every case.
bool RuxCsConfDataMessageMoveCameraTable_(RuxCsConfDataParserMessage* message, bool full,
                                          RuxCsConfDataCameraList* list)
{
    return MoveTable<CameraTable>(message, full, list);
}

// ---- Recorders ----

size_t RuxCsConfDataMessageRecorderListGetSize(const RuxCsConfDataRecorderList* list)
{
    return ListSize<RecorderTable>(list);
}

// Follows the camera reader's rules. altId and recorderId point into the entry itself, so adding
// to the list or removing from it may invalidate them; take what is needed before changing the
// list.
bool RuxCsConfDataMessageRecorderListGetInfo(
    const RuxCsConfDataRecorderList* list, size_t index, uint32_t* itemType,
    const RuxString** altId, const RuxString** recorderId, const RuxString** recorderName,
    const RuxString** recorderType, const RuxString** recorderControl,
    const RuxString** recorderSource, const RuxString** recorderStatus,
    const RuxString** participantUri)
{
    const RuxCsConfDataParserRecorderType* e = EntryAt<RecorderTable>(list, index);
    if (!e || !itemType || !altId || !recorderId)
        return false;
    *itemType = e->InfoType;
    *altId = Required(&e->AltId);
    *recorderId = Required(&e->RecorderId);
    Put(recorderName, RuxCsConfDataParserRecorderTypeGetRecorderNameWithString_(e));
    Put(recorderType, RuxCsConfDataParserRecorderTypeGetRecorderTypeWithString_(e));
    Put(recorderControl, RuxCsConfDataParserRecorderTypeGetRecorderControlWithString_(e));
    Put(recorderSource, RuxCsConfDataParserRecorderTypeGetRecorderSourceWithString_(e));
    Put(recorderStatus, RuxCsConfDataParserRecorderTypeGetRecorderStatusWithString_(e));
    Put(participantUri, RuxCsConfDataParserRecorderTypeGetParticipantUriWithString_(e));
    return *altId && *recorderId;
}

// The item type is cast without a check, so the caller must pass a number of the item type
// enumeration. A null list, altId or recorderId is refused before anything is built.
bool RuxCsConfDataMessageRecorderListAdd(
    RuxCsConfDataRecorderList* list, uint32_t itemType, const RuxString* altId,
    const RuxString* recorderId, const RuxString* recorderName, const RuxString* recorderType,
    const RuxString* recorderControl, const RuxString* recorderSource,
    const RuxString* recorderStatus, const RuxString* participantUri)
{
    if (!list || !altId || !recorderId)
        return false;
    RuxCsConfDataParserRecorderType e;
    if (!RuxCsConfDataParserRecorderTypeConstructWithString_(
            &e, static_cast<RuxCsConfDataParserItemType>(itemType), altId, recorderId, Allocator()))
        return false;
    const bool ok =
        (!recorderName ||
         RuxCsConfDataParserRecorderTypeSetRecorderNameWithString_(&e, recorderName)) &&
        (!recorderType ||
         RuxCsConfDataParserRecorderTypeSetRecorderTypeWithString_(&e, recorderType)) &&
        (!recorderControl ||
         RuxCsConfDataParserRecorderTypeSetRecorderControlWithString_(&e, recorderControl)) &&
        (!recorderSource ||
         RuxCsConfDataParserRecorderTypeSetRecorderSourceWithString_(&e, recorderSource)) &&
        (!recorderStatus ||
         RuxCsConfDataParserRecorderTypeSetRecorderStatusWithString_(&e, recorderStatus)) &&
        (!Given(participantUri) ||
         RuxCsConfDataParserRecorderTypeSetParticipantUriWithString_(&e, participantUri));
    if (!ok)
    {
        RuxCsConfDataParserRecorderTypeDestruct(&e);
        return false;
    }
    // The local record must not be used after this line: its blocks belong to the list now, or
    // have already been released.
    return Append<RecorderTable>(list, &e, RuxCsConfDataParserRecorderTypeDestruct);
}

bool RuxCsConfDataMessageRecorderListRemove(RuxCsConfDataRecorderList* list, size_t index)
{
    return ListRemove<RecorderTable>(list, index);
}

bool RuxCsConfDataMessageGetRecorderTableFull(const RuxCsConfDataParserMessage* message, bool* full)
{
    return GetTableFull<RecorderTable>(message, full);
}

bool RuxCsConfDataMessageGetRecorderTable(const RuxCsConfDataParserMessage* message,
                                          const RuxCsConfDataRecorderList** list)
{
    return GetTable<RecorderTable>(message, list);
}

// Copies the list into the message, which leaves the caller free to add the same list to several
// messages.
bool RuxCsConfDataMessageAddRecorderTable(RuxCsConfDataParserMessage* message, bool full,
                                          const RuxCsConfDataRecorderList* list)
{
    return AddTable<RecorderTable>(message, full, list);
}

bool RuxCsConfDataMessageMoveRecorderTable_(RuxCsConfDataParserMessage* message, bool full,
                                            RuxCsConfDataRecorderList* list)
{
    return MoveTable<RecorderTable>(message, full, list);
}

// ---- Participants ----

size_t RuxCsConfDataMessageParticipantListGetSize(const RuxCsConfDataParticipantList* list)
{
    return ListSize<ParticipantTable>(list);
}

// Besides the texts this gives numbers and flags by pointer, where null means that the entry has
// none. clientType, clearance and job are required outputs although their values may be absent;
// the other optional outputs may be null. Only a missing altId makes an entry that exists
// unreadable.
bool RuxCsConfDataMessageParticipantListGetInfo(
    const RuxCsConfDataParticipantList* list, size_t index, uint32_t* itemType,
    const RuxString** altId, const RuxString** endpointId, const RuxString** userId,
    const uint32_t** clientType, const uint32_t** clearance, const uint32_t** job,
    const RuxBool** videoBlocked, const RuxBool** audioBlocked, const RuxBool** shareBlocked,
    const RuxString** participantUri)
{
    const RuxCsConfDataParserParticipantType* e = EntryAt<ParticipantTable>(list, index);
    if (!e || !itemType || !altId || !clientType || !clearance || !job)
        return false;
    *itemType = e->InfoType;
    *altId = Required(&e->AltId);
    Put(endpointId, RuxCsConfDataParserParticipantTypeGetEndpointIdWithString_(e));
    Put(userId, RuxCsConfDataParserParticipantTypeGetUserIdWithString_(e));
    // The document holds words and the caller gets numbers: "Legacy" comes back as a pointer to 3.
    // These pointers lead to constants, so unlike the texts they remain valid after the list is
    // gone.
    PutValue(clientType,
             ValueOf(kClientTypes, RuxCsConfDataParserParticipantTypeGetClientTypeWithString_(e)));
    PutValue(clearance,
             ValueOf(kClearances, RuxCsConfDataParserParticipantTypeGetClearanceWithString_(e)));
    PutValue(job, ValueOf(kJobs, RuxCsConfDataParserParticipantTypeGetJobWithString_(e)));
    if (videoBlocked)
        *videoBlocked = RuxCsConfDataParserParticipantTypeGetVideoBlocked(e);
    if (audioBlocked)
        *audioBlocked = RuxCsConfDataParserParticipantTypeGetAudioBlocked(e);
    if (shareBlocked)
        *shareBlocked = RuxCsConfDataParserParticipantTypeGetShareBlocked(e);
    Put(participantUri, RuxCsConfDataParserParticipantTypeGetParticipantUriWithString_(e));
    return *altId != nullptr;
}

// The numbers are passed by pointer so that null can mean "not given", and are stored as words: a
// clearance of 2 is written as "Admin", and 4 or more as "Unknown". An empty endpointId or
// participantUri is left out, whereas an empty userId is stored.
bool RuxCsConfDataMessageParticipantListAdd(
    RuxCsConfDataParticipantList* list, uint32_t itemType, const RuxString* altId,
    const RuxString* endpointId, const RuxString* userId, const uint32_t* clientType,
    const uint32_t* clearance, const uint32_t* job, const RuxBool* videoBlocked,
    const RuxBool* audioBlocked, const RuxBool* shareBlocked, const RuxString* participantUri)
{
    if (!list || !altId)
        return false;
    RuxCsConfDataParserParticipantType e;
    if (!RuxCsConfDataParserParticipantTypeConstructWithString_(
            &e, static_cast<RuxCsConfDataParserItemType>(itemType), altId, Allocator()))
        return false;
    bool ok = (!Given(endpointId) ||
               RuxCsConfDataParserParticipantTypeSetEndpointIdWithString_(&e, endpointId)) &&
              (!userId || RuxCsConfDataParserParticipantTypeSetUserIdWithString_(&e, userId)) &&
              (!clientType || RuxCsConfDataParserParticipantTypeSetClientType(
                                  &e, NameOf(kClientTypes, *clientType))) &&
              (!clearance || RuxCsConfDataParserParticipantTypeSetClearance(
                                 &e, NameOf(kClearances, *clearance))) &&
              (!job || RuxCsConfDataParserParticipantTypeSetJob(&e, NameOf(kJobs, *job))) &&
              (!Given(participantUri) ||
               RuxCsConfDataParserParticipantTypeSetParticipantUriWithString_(&e, participantUri));
    if (ok)
    {
        // Plain values: their setters cannot fail.
        if (videoBlocked)
            RuxCsConfDataParserParticipantTypeSetVideoBlocked(&e, *videoBlocked);
        if (audioBlocked)
            RuxCsConfDataParserParticipantTypeSetAudioBlocked(&e, *audioBlocked);
        if (shareBlocked)
            RuxCsConfDataParserParticipantTypeSetShareBlocked(&e, *shareBlocked);
    }
    // Reached with ok false when a setter in the chain failed. The blocked flags were then
    // skipped, and the destructor releases the texts already set.
    if (!ok)
    {
        RuxCsConfDataParserParticipantTypeDestruct(&e);
        return false;
    }
    return Append<ParticipantTable>(list, &e, RuxCsConfDataParserParticipantTypeDestruct);
}

bool RuxCsConfDataMessageParticipantListRemove(RuxCsConfDataParticipantList* list, size_t index)
{
    return ListRemove<ParticipantTable>(list, index);
}

bool RuxCsConfDataMessageGetParticipantTableFull(const RuxCsConfDataParserMessage* message,
                                                 bool* full)
{
    return GetTableFull<ParticipantTable>(message, full);
}

// Gives the message's own list, to be read by index with the participant reader. A caller that
// does not know whether the table exists should ask GetParticipantTableFull first, which avoids
// the error log.
bool RuxCsConfDataMessageGetParticipantTable(const RuxCsConfDataParserMessage* message,
                                             const RuxCsConfDataParticipantList** list)
{
    return GetTable<ParticipantTable>(message, list);
}

bool RuxCsConfDataMessageAddParticipantTable(RuxCsConfDataParserMessage* message, bool full,
                                             const RuxCsConfDataParticipantList* list)
{
    return AddTable<ParticipantTable>(message, full, list);
}

bool RuxCsConfDataMessageMoveParticipantTable_(RuxCsConfDataParserMessage* message, bool full,
                                               RuxCsConfDataParticipantList* list)
{
    return MoveTable<ParticipantTable>(message, full, list);
}

// ---- Routers ----

namespace
{
using OnJoinGetter =
    RuxCsConfDataParserOnJoinRequestType* (*)(const RuxCsConfDataParserRouterType*);
using OnJoinSetter =
    RuxCsConfDataParserOnJoinRequestType* (*)(RuxCsConfDataParserRouterType*,
                                              const RuxCsConfDataParserOnJoinRequestType*);

// The order is video block, audio block, share block, video off, audio off. The setter table below
// and the local arrays in the two router functions use the same order, and a loop index ties them
// together. Changing one alone would put a request under the wrong name without any compile error.
const OnJoinGetter kOnJoinGetters[] = {RuxCsConfDataParserRouterTypeGetVideoBlockOnJoin,
                                       RuxCsConfDataParserRouterTypeGetAudioBlockOnJoin,
                                       RuxCsConfDataParserRouterTypeGetShareBlockOnJoin,
                                       RuxCsConfDataParserRouterTypeGetVideoOffOnJoin,
                                       RuxCsConfDataParserRouterTypeGetAudioOffOnJoin};
const OnJoinSetter kOnJoinSetters[] = {RuxCsConfDataParserRouterTypeSetVideoBlockOnJoin,
                                       RuxCsConfDataParserRouterTypeSetAudioBlockOnJoin,
                                       RuxCsConfDataParserRouterTypeSetShareBlockOnJoin,
                                       RuxCsConfDataParserRouterTypeSetVideoOffOnJoin,
                                       RuxCsConfDataParserRouterTypeSetAudioOffOnJoin};
}  // namespace

size_t RuxCsConfDataMessageRouterListGetSize(const RuxCsConfDataRouterList* list)
{
    return ListSize<RouterTable>(list);
}

// Walks the five on-join requests by index instead of repeating the same code for each.
// Indications and ages are separate optional outputs, and both become null when the entry lacks
// that request. The pointers lead into the entry's request records, so they last no longer than
// the entry.
bool RuxCsConfDataMessageRouterListGetInfo(
    const RuxCsConfDataRouterList* list, size_t index, uint32_t* itemType,
    const RuxString** routerId, const RuxCsConfDataParserOnJoinType** videoBlockIndication,
    const int64_t** videoBlockAge, const RuxCsConfDataParserOnJoinType** audioBlockIndication,
    const int64_t** audioBlockAge, const RuxCsConfDataParserOnJoinType** shareBlockIndication,
    const int64_t** shareBlockAge, const RuxCsConfDataParserOnJoinType** videoOffIndication,
    const int64_t** videoOffAge, const RuxCsConfDataParserOnJoinType** audioOffIndication,
    const int64_t** audioOffAge)
{
    const RuxCsConfDataParserRouterType* e = EntryAt<RouterTable>(list, index);
    if (!e || !itemType || !routerId)
        return false;
    *itemType = e->InfoType;
    *routerId = Required(&e->RouterId);
    const RuxCsConfDataParserOnJoinType** indications[] = {
        videoBlockIndication, audioBlockIndication, shareBlockIndication, videoOffIndication,
        audioOffIndication};
    const int64_t** ages[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge,
                              audioOffAge};
    // At index 1, for example, the getter reads the audio block request, and its two members go to
    // audioBlockIndication and audioBlockAge.
    for (size_t i = 0; i < std::size(kOnJoinGetters); ++i)
    {
        const RuxCsConfDataParserOnJoinRequestType* request = kOnJoinGetters[i](e);
        if (indications[i])
            *indications[i] = request ? &request->Indication : nullptr;
        if (ages[i])
            *ages[i] = request ? &request->Age : nullptr;
    }
    return *routerId != nullptr;
}

// The indication decides whether a request is stored at all: an age without an indication is
// ignored. An indication without an age is stored with age 0, so the reader later gives a pointer
// to 0 for it and not null.
bool RuxCsConfDataMessageRouterListAdd(
    RuxCsConfDataRouterList* list, uint32_t itemType, const RuxString* routerId,
    const uint32_t* videoBlockIndication, const int64_t* videoBlockAge,
    const uint32_t* audioBlockIndication, const int64_t* audioBlockAge,
    const uint32_t* shareBlockIndication, const int64_t* shareBlockAge,
    const uint32_t* videoOffIndication, const int64_t* videoOffAge,
    const uint32_t* audioOffIndication, const int64_t* audioOffAge)
{
    if (!list || !routerId)
        return false;
    RuxCsConfDataParserRouterType e;
    if (!RuxCsConfDataParserRouterTypeConstructWithString_(
            &e, static_cast<RuxCsConfDataParserItemType>(itemType), routerId, Allocator()))
        return false;
    const uint32_t* indications[] = {videoBlockIndication, audioBlockIndication,
                                     shareBlockIndication, videoOffIndication, audioOffIndication};
    const int64_t* ages[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    for (size_t i = 0; i < std::size(kOnJoinSetters); ++i)
    {
        if (!indications[i])
            continue;
        RuxCsConfDataParserOnJoinRequestType request;
        RuxCsConfDataParserOnJoinRequestTypeConstruct(
            &request, static_cast<RuxCsConfDataParserOnJoinType>(*indications[i]),
            ages[i] ? *ages[i] : 0, Allocator());
        const bool set = kOnJoinSetters[i](&e, &request) != nullptr;
        // Released in each round, before the result is tested, so a failed setter does not leave
        // the local request behind.
        RuxCsConfDataParserOnJoinRequestTypeDestruct(&request);
        if (!set)
        {
            // Requests stored in earlier rounds go with the entry. The list has not been touched
            // yet, so the caller sees it unchanged.
            RuxCsConfDataParserRouterTypeDestruct(&e);
            return false;
        }
    }
    return Append<RouterTable>(list, &e, RuxCsConfDataParserRouterTypeDestruct);
}

bool RuxCsConfDataMessageRouterListRemove(RuxCsConfDataRouterList* list, size_t index)
{
    return ListRemove<RouterTable>(list, index);
}

bool RuxCsConfDataMessageGetRouterTableFull(const RuxCsConfDataParserMessage* message, bool* full)
{
    return GetTableFull<RouterTable>(message, full);
}

bool RuxCsConfDataMessageGetRouterTable(const RuxCsConfDataParserMessage* message,
                                        const RuxCsConfDataRouterList** list)
{
    return GetTable<RouterTable>(message, list);
}

// An empty list is accepted and gives a table without entries, which differs from having no table:
// with full set, it states that there are no routers. A null list is refused.
bool RuxCsConfDataMessageAddRouterTable(RuxCsConfDataParserMessage* message, bool full,
                                        const RuxCsConfDataRouterList* list)
{
    return AddTable<RouterTable>(message, full, list);
}
