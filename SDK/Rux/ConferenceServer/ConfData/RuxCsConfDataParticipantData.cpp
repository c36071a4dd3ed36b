#include "RuxCsConfDataParticipantData.h"

#include "internal/RuxCsConfDataTable.h"

namespace
{
namespace core = rux::confdata;
using Entry = RuxCsConfDataParticipantEntry;
using Data = RuxCsConfDataParticipantData;
using Items = RuxCsConfDataParticipantList;

struct Traits
{
    using Data = ::Data;
    using Entry = ::Entry;
    using Items = ::Items;

    struct Change
    {
        const uint32_t* clearance;
        const uint32_t* job;
        const RuxBool* videoBlocked;
        const RuxBool* audioBlocked;
        const RuxBool* shareBlocked;
    };
    struct Item
    {
        uint32_t itemType;
        const RuxString* altId;
        const RuxString* id;  // always null: AltId alone is the key
        const RuxString* participantUri;
        const RuxString* endpointId;
        const RuxString* userId;
        const uint32_t* clientType;
        Change change;
    };

    static constexpr const char* kStem = "Participant";
    static constexpr const char* kNoun = "participant";
    static constexpr const char* kReplaceSeparator = ",,";
    static constexpr bool kAppendFirst = false;
    static constexpr size_t kIndexes = 4;
    static constexpr bool kUnique[kIndexes] = {true, true, true, false};
    static constexpr size_t kByParticipant = 2;
    static constexpr size_t kBySource = 3;
    static constexpr uint32_t kPublishUnknownLevel = RUX_LOG_ERROR;
    static constexpr auto ListRemove = RuxCsConfDataMessageParticipantListRemove;
    static constexpr auto ListSize = RuxCsConfDataMessageParticipantListGetSize;
    static constexpr auto GetTableFull = RuxCsConfDataMessageGetParticipantTableFull;
    static constexpr auto GetTable = RuxCsConfDataMessageGetParticipantTable;
    static constexpr auto AddTable = RuxCsConfDataMessageAddParticipantTable;
    static constexpr auto MoveTable = RuxCsConfDataMessageMoveParticipantTable_;

    static core::Map* Index(Data* d, size_t i)
    {
        core::Map* const indexes[kIndexes] = {&d->byAltId, &d->byEndpoint, &d->byParticipant,
                                              &d->bySource};
        return indexes[i];
    }
    static const RuxString* Id(const Entry*) { return nullptr; }
    static bool KeyGiven(const RuxString* altId, const RuxString*) { return altId != nullptr; }
    static bool MakeKey(core::KeyText* key, const RuxString* altId, const RuxString*)
    {
        key->key = altId;
        return true;
    }
    static const RuxString* IndexKey(const Entry* e, size_t i, const RuxString* primary)
    {
        const bool direct = RuxStringEmpty(&e->focusId);
        switch (i)
        {
            case 0:
                return primary;
            case 1:
                return &e->EndpointId;
            case kByParticipant:
                return direct ? &e->ParticipantUri : nullptr;
            default:
                return direct ? nullptr : &e->focusId;
        }
    }
    static core::Described Describe(const RuxString* altId, const RuxString*)
    {
        core::Described d;
        std::snprintf(d.text, sizeof d.text, "%s", core::OrNull(altId));
        return d;
    }
    static void ResetCounts(Data*) {}
    static void Count(Data*, const Entry*, int) {}

    static void Destroy(Entry* e)
    {
        for (RuxString* s : {&e->AltId, &e->EndpointId, &e->ParticipantUri, &e->UserId, &e->focusId,
                             &e->cascadeId})
            RuxStringDestruct(s);
        core::FreeEntry(e);
    }

    static Entry* Create(Data* d, const RuxString* altId, const RuxString* participantUri,
                         const RuxString* focusId, const RuxString* cascadeId,
                         const RuxString* endpointId, const RuxString* userId, uint32_t clientType,
                         uint32_t clearance, uint32_t job, RuxBool video, RuxBool audio,
                         RuxBool share)
    {
        Entry* e = core::AllocateEntry<Entry>(d->allocator);
        if (!e)
            return nullptr;
        RuxAllocator* a = d->allocator;
        if (!core::CopyInto(&e->AltId, altId, a) ||
            !core::CopyInto(&e->EndpointId, endpointId, a) ||
            !core::CopyInto(&e->ParticipantUri, participantUri, a) ||
            !core::CopyInto(&e->UserId, userId, a) || !core::CopyInto(&e->focusId, focusId, a) ||
            !core::CopyInto(&e->cascadeId, cascadeId, a))
        {
            Destroy(e);
            return nullptr;
        }
        e->ClientType = clientType;
        e->Clearance = clearance;
        e->Job = job;
        e->VideoBlocked = video;
        e->AudioBlocked = audio;
        e->ShareBlocked = share;
        return e;
    }

    static void LogAdded(const Entry* e)
    {
        RUX_CONFDATA_LOG_(RUX_LOG_DEBUG,
                          "RuxCsConfDataParticipantDataAddWithResultList: Participant added: %s, "
                          "%s, %s, %s, %s, %s, %d, %d, %d, %s",
                          RuxStringCStr(&e->AltId), RuxStringCStr(&e->EndpointId),
                          RuxStringCStr(&e->UserId), RuxCsConfDataClientTypeName(e->ClientType),
                          RuxCsConfDataClearanceName(e->Clearance), RuxCsConfDataJobName(e->Job),
                          e->VideoBlocked ? 1 : 0, e->AudioBlocked ? 1 : 0, e->ShareBlocked ? 1 : 0,
                          RuxStringCStr(&e->ParticipantUri));
    }

    static bool AppendAdd(Items* list, const Entry* e)
    {
        return RuxCsConfDataMessageParticipantListAdd(
            list, RUXCSCONFDATAPARSERITEMTYPE_Add, &e->AltId, &e->EndpointId, &e->UserId,
            &e->ClientType, &e->Clearance, &e->Job, &e->VideoBlocked, &e->AudioBlocked,
            &e->ShareBlocked, &e->ParticipantUri);
    }
    static bool AppendRemove(Items* list, const Entry* e)
    {
        return RuxCsConfDataMessageParticipantListAdd(list, RUXCSCONFDATAPARSERITEMTYPE_Remove,
                                                      &e->AltId, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    static bool AppendChange(Items* list, const Entry* e, const Change* c)
    {
        return RuxCsConfDataMessageParticipantListAdd(
            list, RUXCSCONFDATAPARSERITEMTYPE_Change, &e->AltId, nullptr, nullptr, nullptr,
            c->clearance, c->job, c->videoBlocked, c->audioBlocked, c->shareBlocked, nullptr);
    }

    static void Apply(Data*, Entry* e, const Change* c)
    {
        const char* altId = RuxStringCStr(&e->AltId);
        if (c->clearance)
        {
            e->Clearance = *c->clearance;
            RUX_CONFDATA_LOG_(RUX_LOG_DEBUG,
                              "ConfDataParticipantDataChangeWithResultList: Clearance updated: %s "
                              "- %s",
                              altId, RuxCsConfDataClearanceName(e->Clearance));
        }
        if (c->job)
        {
            e->Job = *c->job;
            RUX_CONFDATA_LOG_(RUX_LOG_DEBUG,
                              "ConfDataParticipantDataChangeWithResultList: Job updated: %s - %s",
                              altId, RuxCsConfDataJobName(e->Job));
        }
        const struct
        {
            const RuxBool* given;
            RuxBool* stored;
            const char* name;
        } blocks[] = {{c->videoBlocked, &e->VideoBlocked, "videoBlocked"},
                      {c->audioBlocked, &e->AudioBlocked, "audioBlocked"},
                      {c->shareBlocked, &e->ShareBlocked, "shareBlocked"}};
        for (const auto& b : blocks)
        {
            if (!b.given)
                continue;
            *b.stored = *b.given;
            RUX_CONFDATA_LOG_(RUX_LOG_DEBUG,
                              "ConfDataParticipantDataChangeWithResultList: Participant %s "
                              "updated: %s - %d",
                              b.name, altId, *b.stored ? 1 : 0);
        }
    }

    static bool ReadItem(const Items* list, size_t i, Item* item)
    {
        item->id = nullptr;
        Change& c = item->change;
        return RuxCsConfDataMessageParticipantListGetInfo(
            list, i, &item->itemType, &item->altId, &item->endpointId, &item->userId,
            &item->clientType, &c.clearance, &c.job, &c.videoBlocked, &c.audioBlocked,
            &c.shareBlocked, &item->participantUri);
    }

    static bool AddWithResultList(Data* d, const RuxString* altId, const RuxString* participantUri,
                                  const RuxString* focusId, const RuxString* cascadeId,
                                  const RuxString* endpointId, const RuxString* userId,
                                  const uint32_t* clientType, const uint32_t* clearance,
                                  const uint32_t* job, const RuxBool* videoBlocked,
                                  const RuxBool* audioBlocked, const RuxBool* shareBlocked,
                                  Items* result)
    {
        if (!d || !altId || !participantUri || !endpointId || !clientType || !clearance || !job ||
            !videoBlocked || !audioBlocked || !shareBlocked || !result)
            return false;
        Entry* e =
            Create(d, altId, participantUri, focusId, cascadeId, endpointId, userId, *clientType,
                   *clearance, *job, *videoBlocked, *audioBlocked, *shareBlocked);
        if (!e)
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "RuxCsConfDataParticipantDataAddWithResultList: Error creating "
                              "participant object for: %s.",
                              core::OrNull(altId));
            return false;
        }
        return core::Add<Traits>(d, e, result);
    }

    static bool NotifyAdd(Data* d, const Item* item, const RuxString* focusId,
                          const RuxString* cascadeId, Items* result)
    {
        const Change& c = item->change;
        return AddWithResultList(d, item->altId, item->participantUri, focusId, cascadeId,
                                 item->endpointId, item->userId, item->clientType, c.clearance,
                                 c.job, c.videoBlocked, c.audioBlocked, c.shareBlocked, result);
    }
};

bool ReportUpdate(Items* items, RuxCsConfDataParserMessage* message, bool* changed,
                  const char* operation)
{
    if (RuxVectorSize(items) == 0)
        return true;
    if (!RuxCsConfDataMessageMoveParticipantTable_(message, false, items))
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "RuxCsConfDataParticipantData%s: Error adding participant info to "
                          "resultMessage.",
                          operation);
        return false;
    }
    *changed = true;
    return true;
}
}  // namespace

RuxCsConfDataParticipantData* RuxCsConfDataParticipantDataConstruct(
    RuxCsConfDataParticipantData* table, RuxAllocator* allocator)
{
    return core::Construct<Traits>(table, allocator);
}

void RuxCsConfDataParticipantDataDestruct(RuxCsConfDataParticipantData* table)
{
    core::Destruct<Traits>(table);
}

void RuxCsConfDataParticipantDataClear(RuxCsConfDataParticipantData* table)
{
    core::Clear<Traits>(table);
}

size_t RuxCsConfDataParticipantDataGetSize(const RuxCsConfDataParticipantData* table)
{
    return core::GetSize<Traits>(table);
}

RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataGetFirst(
    RuxCsConfDataParticipantData* table)
{
    return core::GetFirst<Traits>(table);
}

size_t RuxCsConfDataParticipantDataCollect(RuxCsConfDataParticipantData* table,
                                           RuxVector_RuxVoidPtr* out)
{
    return core::Collect<Traits>(table, out);
}

RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataFind(RuxCsConfDataParticipantData* table,
                                                                const RuxString* altId)
{
    return core::FindEntry<Traits>(table, altId, nullptr);
}

RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataFindByEndpoint(
    RuxCsConfDataParticipantData* table, const RuxString* endpointId)
{
    if (!table || !endpointId)
        return nullptr;
    core::Map* index = &table->byEndpoint;
    core::Position p = RuxUnordered_RuxString__RuxVoidPtrFind(index, endpointId);
    if (p.link == RuxUnordered_RuxString__RuxVoidPtrEnd(index).link)
        return nullptr;
    return static_cast<Entry*>(RuxListIteratorValue(p)->second);
}

RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataTake(RuxCsConfDataParticipantData* table,
                                                                const RuxString* altId)
{
    return table ? core::Take<Traits>(table, altId, nullptr) : nullptr;
}

RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataTakeByEndpoint(
    RuxCsConfDataParticipantData* table, const RuxString* endpointId)
{
    return core::TakeUnder<Traits>(table, 1, endpointId);
}

RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataTakeByUri(
    RuxCsConfDataParticipantData* table, const RuxString* participantUri)
{
    return core::TakeUnder<Traits>(table, Traits::kByParticipant, participantUri);
}

void RuxCsConfDataParticipantEntryDestroy(RuxCsConfDataParticipantEntry* entry)
{
    if (entry && !entry->owner)
        Traits::Destroy(entry);
}

size_t RuxCsConfDataParticipantDataGetList(RuxCsConfDataParticipantData* table,
                                           RuxCsConfDataParticipantList* list)
{
    return core::GetList<Traits>(table, list);
}

bool RuxCsConfDataParticipantDataAddWithResultList(
    RuxCsConfDataParticipantData* table, const RuxString* altId, const RuxString* participantUri,
    const RuxString* focusId, const RuxString* cascadeId, const RuxString* endpointId,
    const RuxString* userId, const uint32_t* clientType, const uint32_t* clearance,
    const uint32_t* job, const RuxBool* videoBlocked, const RuxBool* audioBlocked,
    const RuxBool* shareBlocked, RuxCsConfDataParticipantList* result)
{
    return Traits::AddWithResultList(table, altId, participantUri, focusId, cascadeId, endpointId,
                                     userId, clientType, clearance, job, videoBlocked, audioBlocked,
                                     shareBlocked, result);
}

bool RuxCsConfDataParticipantDataRemoveWithResultList(RuxCsConfDataParticipantData* table,
                                                      const RuxString* altId,
                                                      const RuxString* requesterFocusId,
                                                      bool directOnly,
                                                      RuxCsConfDataParticipantList* result)
{
    if (!table || !result)
        return false;
    return core::Remove<Traits>(table, altId, nullptr, nullptr, requesterFocusId, directOnly,
                                result);
}

bool RuxCsConfDataParticipantDataChangeWithResultList(
    RuxCsConfDataParticipantData* table, const RuxString* altId, const uint32_t* clearance,
    const uint32_t* job, const RuxBool* videoBlocked, const RuxBool* audioBlocked,
    const RuxBool* shareBlocked, const RuxString* requesterUri, const RuxString* requesterFocusId,
    bool directOnly, RuxCsConfDataParticipantList* result)
{
    if (!table || !result)
        return false;
    const Traits::Change change{clearance, job, videoBlocked, audioBlocked, shareBlocked};
    return core::Change<Traits>(table, altId, nullptr, &change, requesterUri, requesterFocusId,
                                directOnly, result);
}

bool RuxCsConfDataParticipantDataClearWithResultList(RuxCsConfDataParticipantData* table,
                                                     const RuxString* participantUri,
                                                     const RuxString* focusId,
                                                     RuxCsConfDataParticipantList* result)
{
    if (!table || !result)
        return false;
    return core::ClearWithResultList<Traits>(table, participantUri, focusId, result);
}

bool RuxCsConfDataParticipantDataUpdate(RuxCsConfDataParticipantData* table, uint32_t itemType,
                                        const RuxString* altId, const RuxString* endpointId,
                                        const RuxString* participantUri, const RuxString* userId,
                                        const uint32_t* clientType, const uint32_t* clearance,
                                        const uint32_t* job, const RuxBool* videoBlocked,
                                        const RuxBool* audioBlocked, const RuxBool* shareBlocked,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!table || !resultMessage || !changed)
        return false;
    core::ResultList<Traits> result;
    if (!result.ok)
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "RuxCsConfDataParticipantDataUpdate: Error constructing result list.");
        return false;
    }
    const char* name = core::OrNull(altId);
    switch (itemType)
    {
        case RUXCSCONFDATAPARSERITEMTYPE_Add:
            RUX_CONFDATA_LOG_(RUX_LOG_INFO,
                              "RuxCsConfDataParticipantDataUpdate: Adding participant %s to table.",
                              name);
            if (!Traits::AddWithResultList(table, altId, participantUri, nullptr, nullptr,
                                           endpointId, userId, clientType, clearance, job,
                                           videoBlocked, audioBlocked, shareBlocked, &result.items))
                RUX_CONFDATA_LOG_(
                    RUX_LOG_WARNING,
                    "RuxCsConfDataParticipantDataUpdate: Could not add participant %s "
                    "to table, skipping.",
                    name);
            break;
        case RUXCSCONFDATAPARSERITEMTYPE_Remove:
            RUX_CONFDATA_LOG_(RUX_LOG_INFO,
                              "RuxCsConfDataParticipantDataUpdate: Removing participant %s from "
                              "table.",
                              name);
            if (!core::Remove<Traits>(table, altId, nullptr, nullptr, nullptr, true, &result.items))
                RUX_CONFDATA_LOG_(
                    RUX_LOG_WARNING,
                    "RuxCsConfDataParticipantDataUpdate: Could not remove participant "
                    "%s from table, skipping.",
                    name);
            break;
        case RUXCSCONFDATAPARSERITEMTYPE_Change:
        {
            RUX_CONFDATA_LOG_(
                RUX_LOG_INFO,
                "RuxCsConfDataParticipantDataUpdate: Updating participant %s in table.", name);
            const Traits::Change change{clearance, job, videoBlocked, audioBlocked, shareBlocked};
            if (!core::Change<Traits>(table, altId, nullptr, &change, nullptr, nullptr, true,
                                      &result.items))
                RUX_CONFDATA_LOG_(
                    RUX_LOG_WARNING,
                    "RuxCsConfDataParticipantDataUpdate: Could not change participant "
                    "%s information in table, skipping.",
                    name);
            break;
        }
        default:
            RUX_CONFDATA_LOG_(
                RUX_LOG_ERROR,
                "RuxCsConfDataParticipantDataUpdate: Unknown item type in participant "
                "%s information, skipping.",
                name);
            break;
    }
    return ReportUpdate(&result.items, resultMessage, changed, "Update");
}

bool RuxCsConfDataParticipantDataChangeAllDirect(
    RuxCsConfDataParticipantData* table, const RuxBool* videoBlocked, const RuxBool* audioBlocked,
    const RuxBool* shareBlocked, RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!table || !resultMessage || !changed)
        return false;
    core::ResultList<Traits> result;
    if (!result.ok)
    {
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "RuxCsConfDataParticipantDataChangeAllDirect: Error constructing result "
                          "list.");
        return false;
    }
    RuxVector_RuxVoidPtr direct;
    const bool built = RuxVector_RuxVoidPtrConstructDefault(&direct, table->allocator) &&
                       RuxVector_RuxVoidPtrReserve(
                           &direct, RuxUnordered_RuxString__RuxVoidPtrSize(&table->byParticipant));
    if (!built)
    {
        RuxVector_RuxVoidPtrDestruct(&direct);
        RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                          "RuxCsConfDataParticipantDataChangeAllDirect: Error constructing "
                          "directList.");
        return false;
    }
    core::ForEachIn<Traits>(table, Traits::kByParticipant,
                            [&](Entry* e)
                            {
                                RuxVoidPtr p = e;
                                RuxVector_RuxVoidPtrPushBack(&direct, &p);
                            });
    for (RuxVoidPtr* p = direct.begin; p != direct.end; ++p)
    {
        auto* e = static_cast<Entry*>(*p);
        Traits::Change change{nullptr, nullptr, nullptr, nullptr, nullptr};
        const struct
        {
            const RuxBool* wanted;
            RuxBool* stored;
            const RuxBool** noted;
        } blocks[] = {{videoBlocked, &e->VideoBlocked, &change.videoBlocked},
                      {audioBlocked, &e->AudioBlocked, &change.audioBlocked},
                      {shareBlocked, &e->ShareBlocked, &change.shareBlocked}};
        bool any = false;
        for (const auto& b : blocks)
        {
            if (!b.wanted || *b.stored == *b.wanted)
                continue;
            *b.stored = *b.wanted;
            *b.noted = b.wanted;
            any = true;
        }
        if (any && !Traits::AppendChange(&result.items, e, &change))
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "RuxCsConfDataParticipantDataChangeAllDirect: Error adding "
                              "participant to result list: %s",
                              RuxStringCStr(&e->AltId));
    }
    RuxVector_RuxVoidPtrDestruct(&direct);
    return ReportUpdate(&result.items, resultMessage, changed, "ChangeAllDirect");
}

bool RuxCsConfDataParticipantDataRecvdNotify(RuxCsConfDataParticipantData* table,
                                             const RuxCsConfDataParserMessage* message,
                                             const RuxString* focusId, const RuxString* cascadeId,
                                             RuxCsConfDataParserMessage* resultMessage,
                                             bool* changed)
{
    return core::RecvdNotify<Traits>(table, message, focusId, cascadeId, resultMessage, changed);
}

bool RuxCsConfDataParticipantDataRecvdPublish(RuxCsConfDataParticipantData* table,
                                              const RuxCsConfDataParserMessage* message)
{
    return table && message;
}

bool RuxCsConfDataParticipantDataEndpointAdded(RuxCsConfDataParticipantData* table,
                                               RuxCsConfDataParserMessage* resultMessage)
{
    return core::EndpointAdded<Traits>(table, resultMessage);
}

bool RuxCsConfDataParticipantDataEndpointLeft(RuxCsConfDataParticipantData* table,
                                              const RuxString* participantUri,
                                              RuxCsConfDataParserMessage* resultMessage,
                                              bool* changed)
{
    return core::EndpointLeft<Traits>(table, participantUri, resultMessage, changed);
}

bool RuxCsConfDataParticipantDataCascadeAdded(RuxCsConfDataParticipantData* table,
                                              const RuxString* cascadeId,
                                              RuxCsConfDataParserMessage* resultMessage)
{
    return core::CascadeAdded<Traits>(table, cascadeId, resultMessage);
}

bool RuxCsConfDataParticipantDataCascadeLeft(RuxCsConfDataParticipantData* table,
                                             const RuxString* focusId,
                                             RuxCsConfDataParserMessage* resultMessage,
                                             bool* changed)
{
    return core::CascadeLeft<Traits>(table, focusId, resultMessage, changed);
}
