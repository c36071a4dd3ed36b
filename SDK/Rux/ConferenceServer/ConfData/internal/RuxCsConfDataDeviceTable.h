/*
 * Supplies the device-specific steps that the shared table core calls through its trait parameter,
 * for a Def that adds names, flags and list operations. A received Add goes from ReadItem through
 * NotifyAdd to AddWithResultList, which checks the texts, builds an entry with Create and hands it
 * to the core's Add; that links it by way of MakeKey and IndexKey. A Change ends in Apply, a
 * removal in Count with -1 and Destroy. Flags, counts and index membership are derived from an
 * entry's texts, so code that sets a text has to keep the derived value in step.
 */
#pragma once
// The trait of the two device tables, cameras and recorders: keyed by AltId and a device id, with
// five descriptive texts, the direct entries under their ParticipantUri and the relayed ones
// under their focusId. Def names the table's record, entry, message operations and stems; a Def
// with kHasFlags keeps status flags and the recording and webcasting counts.

#include "internal/RuxCsConfDataTable.h"

namespace rux::confdata
{
template <typename Def>
struct DeviceTraits : Def
{
    using Data = typename Def::Data;
    using Entry = typename Def::Entry;
    using Items = typename Def::Items;

    struct Change
    {
        // The order of the five is shared with kMembers, kMemberWords, ListAdd and ListGetInfo.
        // Slot 4, the status, is also read by its number in Create and Apply to work out the
        // flags.
        const RuxString* members[5];  // name, type, control, source, status; null when not given
    };
    struct Item
    {
        uint32_t itemType;
        const RuxString* altId;
        const RuxString* id;
        const RuxString* participantUri;
        Change change;
    };

    static constexpr size_t kIndexes = 3;
    // Only the key index refuses a taken key. One participant can have several devices and one
    // focus can relay many, so the other two indexes accept equal keys.
    static constexpr bool kUnique[kIndexes] = {true, false, false};
    static constexpr size_t kByParticipant = 1;
    static constexpr size_t kBySource = 2;
    static constexpr const char* kReplaceSeparator = ",";
    static constexpr const char* kMemberWords[5] = {"name", "type", "control", "source", "status"};

    static Map* Index(Data* d, size_t i)
    {
        Map* const indexes[kIndexes] = {&d->byKey, &d->byParticipant, &d->bySource};
        return indexes[i];
    }
    static const RuxString* Id(const Entry* e) { return &(e->*Def::kId); }
    static bool KeyGiven(const RuxString* altId, const RuxString* id) { return altId && id; }

    // The length of AltId leads the key: with "%s-%s" alone, ("a-b", "c") and ("a", "b-c") would
    // share "a-b-c", and one participant's Add would replace another's camera.
    static bool MakeKey(KeyText* key, const RuxString* altId, const RuxString* id)
    {
        // 24 bytes hold the 20 digits of the largest 64-bit length, the colon and the terminator.
        // ("a-b", "c") gives "3:a-b-c" and ("a", "b-c") gives "1:a-b-c"; the digits end at the
        // first colon, so two different pairs never give the same text.
        char prefix[24];
        const int p = std::snprintf(prefix, sizeof prefix, "%zu:", RuxStringLength(altId));
        const size_t a = RuxStringLength(altId);
        const size_t b = RuxStringLength(id);
        // No terminator is counted or written, so readers have to go by the view's length. For
        // "cam" and "7" this is 2 + 3 + 1 + 1 = 7 bytes, "3:cam-7".
        const size_t n = static_cast<size_t>(p) + a + 1 + b;
        char* text = key->Reserve(n);
        if (!text)
            return false;
        std::memcpy(text, prefix, static_cast<size_t>(p));
        std::memcpy(text + p, RuxStringData(altId), a);
        text[p + a] = '-';
        std::memcpy(text + p + a + 1, RuxStringData(id), b);
        key->view = View(text, n, key->allocator);
        key->key = &key->view;
        return true;
    }

    static const RuxString* IndexKey(const Entry* e, size_t i, const RuxString* primary)
    {
        // An empty focusId marks a direct entry. Each entry belongs to the key index and to
        // exactly one of the other two, so a walk over both of those meets it once.
        const bool direct = RuxStringEmpty(&e->focusId);
        if (i == 0)
            return primary;
        if (i == kByParticipant)
            return direct ? &e->ParticipantUri : nullptr;
        return direct ? nullptr : &e->focusId;
    }

    static Described Describe(const RuxString* altId, const RuxString* id)
    {
        Described d;
        std::snprintf(d.text, sizeof d.text, "%s, %s", OrNull(altId), OrNull(id));
        return d;
    }

    static void ResetCounts(Data* d)
    {
        if constexpr (Def::kHasFlags)
        {
            d->recordingCount = 0;
            d->webcastingCount = 0;
        }
    }
    static void Count(Data* d, const Entry* e, int sign)
    {
        if constexpr (Def::kHasFlags)
        {
            // The cast turns -1 into 2^64 - 1 and unsigned addition wraps, so a count of 3 becomes
            // 2. That works as long as an entry is counted out with the same flags it was counted
            // in with.
            if (e->statusFlags & Def::kRecordingFlag)
                d->recordingCount += static_cast<uint64_t>(static_cast<int64_t>(sign));
            if (e->statusFlags & Def::kWebcastingFlag)
                d->webcastingCount += static_cast<uint64_t>(static_cast<int64_t>(sign));
        }
        else
        {
            (void)d, (void)e, (void)sign;
        }
    }

    // Also runs on an entry that Create filled only in part: texts not reached yet are still
    // zeroed by AllocateEntry. Index links and counts are not touched here, so the caller deals
    // with both.
    static void Destroy(Entry* e)
    {
        RuxStringDestruct(&e->AltId);
        RuxStringDestruct(&e->ParticipantUri);
        RuxStringDestruct(&e->focusId);
        RuxStringDestruct(&e->cascadeId);
        RuxStringDestruct(Mutable(e));
        for (auto member : Def::kMembers) RuxStringDestruct(&(e->*member));
        FreeEntry(e);
    }
    static RuxString* Mutable(Entry* e) { return &(e->*Def::kId); }

    // Copies every text; null when memory runs out.
    static Entry* Create(Data* d, const RuxString* altId, const RuxString* participantUri,
                         const RuxString* focusId, const RuxString* cascadeId, const RuxString* id,
                         const RuxString* const members[5])
    {
        Entry* e = AllocateEntry<Entry>(d->allocator);
        if (!e)
            return nullptr;
        RuxAllocator* a = d->allocator;
        // A null focusId or cascadeId becomes an empty text in CopyInto, and the empty focusId is
        // what makes IndexKey treat the entry as direct. The chain stops at the first failed copy.
        bool ok = CopyInto(&e->AltId, altId, a) &&
                  CopyInto(&e->ParticipantUri, participantUri, a) &&
                  CopyInto(&e->focusId, focusId, a) && CopyInto(&e->cascadeId, cascadeId, a) &&
                  CopyInto(Mutable(e), id, a);
        for (size_t k = 0; ok && k < 5; ++k) ok = CopyInto(&(e->*Def::kMembers[k]), members[k], a);
        if (!ok)
        {
            Destroy(e);
            return nullptr;
        }
        // The flags have to be set before the entry reaches Add, which counts it by them.
        if constexpr (Def::kHasFlags)
            e->statusFlags = Def::FlagsOf(&(e->*Def::kMembers[4]));
        return e;
    }

    static void LogAdded(const Entry* e)
    {
        RUX_CONFDATA_LOG_(
            RUX_LOG_DEBUG,
            "RuxCsConfData%sDataAddWithResultList: %s added: %s, %s, %s, %s, %s, %s, "
            "%s, %s",
            Def::kStem, Def::kStem, RuxStringCStr(&e->AltId), RuxStringCStr(Id(e)),
            RuxStringCStr(&(e->*Def::kMembers[0])), RuxStringCStr(&(e->*Def::kMembers[1])),
            RuxStringCStr(&(e->*Def::kMembers[2])), RuxStringCStr(&(e->*Def::kMembers[3])),
            RuxStringCStr(&(e->*Def::kMembers[4])), RuxStringCStr(&e->ParticipantUri));
    }

    static bool AppendAdd(Items* list, const Entry* e)
    {
        return Def::ListAdd(list, RUXCSCONFDATAPARSERITEMTYPE_Add, &e->AltId, Id(e),
                            &(e->*Def::kMembers[0]), &(e->*Def::kMembers[1]),
                            &(e->*Def::kMembers[2]), &(e->*Def::kMembers[3]),
                            &(e->*Def::kMembers[4]), &e->ParticipantUri);
    }
    static bool AppendRemove(Items* list, const Entry* e)
    {
        return Def::ListAdd(list, RUXCSCONFDATAPARSERITEMTYPE_Remove, &e->AltId, Id(e), nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    static bool AppendChange(Items* list, const Entry* e, const Change* c)
    {
        // Passes on the texts of the change, not those of the entry, so a member that was not
        // given stays null in the result too.
        return Def::ListAdd(list, RUXCSCONFDATAPARSERITEMTYPE_Change, &e->AltId, Id(e),
                            c->members[0], c->members[1], c->members[2], c->members[3],
                            c->members[4], nullptr);
    }

    // Assigns the given members in order; a failed assignment is logged and the rest go on. A
    // new status moves the entry's flags in the counts only once it is stored.
    static void Apply(Data* d, Entry* e, const Change* c)
    {
        for (size_t k = 0; k < 5; ++k)
        {
            if (!c->members[k])
                continue;
            RuxString* member = &(e->*Def::kMembers[k]);
            if (!RuxStringAssign(member, c->members[k]))
            {
                RUX_CONFDATA_LOG_(RUX_LOG_WARNING,
                                  "ConfData%sDataChangeWithResultList: %s %s failed to update: %s.",
                                  Def::kStem, Def::kStem, kMemberWords[k],
                                  Describe(&e->AltId, Id(e)).c_str());
                continue;
            }
            RUX_CONFDATA_LOG_(RUX_LOG_DEBUG,
                              "ConfData%sDataChangeWithResultList: %s %s updated: %s - %s",
                              Def::kStem, Def::kStem, kMemberWords[k],
                              Describe(&e->AltId, Id(e)).c_str(), RuxStringCStr(member));
            if constexpr (Def::kHasFlags)
            {
                if (k == 4)
                {
                    // Takes the entry out under its old flags and puts it back under the new ones.
                    // When a recording device stops, the first call lowers recordingCount by 1 and
                    // the second adds nothing to it. Setting statusFlags before the first call
                    // would subtract the wrong flags.
                    Count(d, e, -1);
                    e->statusFlags = Def::FlagsOf(member);
                    Count(d, e, +1);
                }
            }
        }
    }

    static bool ReadItem(const Items* list, size_t i, Item* item)
    {
        const RuxString** m = item->change.members;
        return Def::ListGetInfo(list, i, &item->itemType, &item->altId, &item->id, &m[0], &m[1],
                                &m[2], &m[3], &m[4], &item->participantUri);
    }

    static bool NotifyAdd(Data* d, const Item* item, const RuxString* focusId,
                          const RuxString* cascadeId, Items* result)
    {
        return AddWithResultList(d, item->altId, item->participantUri, focusId, cascadeId, item->id,
                                 item->change.members, result);
    }

    static bool AddWithResultList(Data* d, const RuxString* altId, const RuxString* participantUri,
                                  const RuxString* focusId, const RuxString* cascadeId,
                                  const RuxString* id, const RuxString* const members[5],
                                  Items* result)
    {
        // focusId and cascadeId are left out of the test, because null is valid for them and means
        // a direct entry. The five members must all be there: null stands for "not given" in a
        // Change, but an Add has no earlier text to keep.
        if (!d || !altId || !participantUri || !id || !result)
            return false;
        for (size_t k = 0; k < 5; ++k)
            if (!members[k])
                return false;
        Entry* e = Create(d, altId, participantUri, focusId, cascadeId, id, members);
        if (!e)
        {
            RUX_CONFDATA_LOG_(RUX_LOG_ERROR,
                              "RuxCsConfData%sDataAddWithResultList: Error creating %s object for: "
                              "%s.",
                              Def::kStem, Def::kNoun, Describe(altId, id).c_str());
            return false;
        }
        return Add<DeviceTraits>(d, e, result);
    }
};
}  // namespace rux::confdata
