#include "RuxScelTranslation.h"

#include <cstring>

#include "RuxAssert.h"
#include "RuxTextHelpers.h"

namespace
{
// Addresses and related addresses are printed into buffers of this size; a longer text drops the
// address.
constexpr size_t kAddressTextSize = 256;

constexpr const char* kComponentTypes[] = {"RTP", "RTCP/AVPF"};

// The list pattern: room for every item first, then each item translated into a temporary, a copy
// appended, the temporary destructed. False as soon as an item or an append fails; the target then
// holds the items appended so far.
template <typename Target, typename Instance, typename Source, typename Translate>
bool TranslateList(RuxVectorT<Target, Instance>* target, const Source* begin, const Source* end,
                   Translate translate)
{
    if (!RuxVectorReserve(target, RuxVectorSize(target) + static_cast<size_t>(end - begin)))
        return false;
    for (const Source* item = begin; item != end; ++item)
    {
        Target temporary;
        if (!translate(&temporary, item))
            return false;
        const bool appended = RuxVectorPushBack(target, &temporary);
        RuxValueOps<Target>::Destruct(&temporary);
        if (!appended)
            return false;
    }
    return true;
}

template <typename Target, typename Instance, typename SourceVector, typename Translate>
bool TranslateList(RuxVectorT<Target, Instance>* target, const SourceVector* source,
                   Translate translate)
{
    return TranslateList(target, source->begin, source->end, translate);
}

// Builds a description list in a vector of its own and hands it to the record's setter (which
// copies it).
template <typename Item, typename Instance, typename SourceVector, typename Translate, typename Set>
bool SetTranslatedList(const SourceVector* source, RuxAllocator* allocator, Translate translate,
                       Set set)
{
    RuxVectorT<Item, Instance> list;
    RuxVectorConstructDefault(&list, allocator);
    const bool ok = TranslateList(&list, source, translate) && set(&list) != nullptr;
    RuxVectorDestruct(&list);
    return ok;
}

// Raw key bytes or their base64 text: from the allocator, wiped before they go back.
class SecretBuffer
{
public:
    SecretBuffer(RuxAllocator* allocator, size_t size)
        : allocator_(allocator),
          size_(size ? size : 1),
          bytes_(static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, size_)))
    {
    }
    ~SecretBuffer()
    {
        if (!bytes_)
            return;
        volatile uint8_t* p = bytes_;
        for (size_t i = 0; i < size_; ++i) p[i] = 0;
        RuxAllocatorDeallocate(allocator_, bytes_, size_);
    }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    uint8_t* bytes() { return bytes_; }
    char* text() { return reinterpret_cast<char*>(bytes_); }

private:
    RuxAllocator* allocator_;
    size_t size_;
    uint8_t* bytes_;
};

// Decodes base64 text into a buffer of three bytes per started group of four characters; false
// for text that is not valid base64.
bool DecodeBase64(const char* text, SecretBuffer* buffer, size_t* length)
{
    return buffer->bytes() && RuxBase64Decode(text, buffer->bytes(), length);
}

size_t DecodedCapacity(const char* text)
{
    return (std::strlen(text) + 3) / 4 * 3;
}

// Received text reaches the model, and the description written back, as C strings: a NUL byte
// inside would cut it short unseen (a shorter password, a key decoded from its first half), so
// such a text counts as unreadable. The text, or null when it is absent or holds a NUL byte.
const char* WholeText(const RuxString* text)
{
    if (!text || std::memchr(RuxStringData(text), '\0', RuxStringLength(text)))
        return nullptr;
    return RuxStringCStr(text);
}

template <typename Record>
Record* AllocateRecord(RuxAllocator* allocator)
{
    return static_cast<Record*>(RuxAllocatorAllocate(allocator, sizeof(Record)));
}

template <typename Record>
void FreeRecord(RuxAllocator* allocator, Record* record)
{
    RuxAllocatorDeallocate(allocator, record, sizeof(Record));
}

// ---- Capabilities ----

bool FillCapabilities(RuxCapabilities* c, const RuxScelCapabilities* source,
                      RuxTransportManager* manager, RuxAllocator* allocator)
{
    if (const RuxVector_RuxScelConnection* connections = RuxScelCapabilitiesGetConnections(source))
    {
        if (!TranslateList(&c->connections, connections,
                           [&](RuxConnection* t, const RuxScelConnection* s)
                           { return RuxConnectionConstructFromScel(t, s, manager, allocator); }))
            return false;
        c->hasConnections = true;
    }
    if (const RuxVector_RuxScelSource* sources = RuxScelCapabilitiesGetSources(source))
    {
        if (!TranslateList(&c->sources, sources,
                           [&](RuxSource* t, const RuxScelSource* s)
                           { return RuxSourceConstructFromScel(t, s, allocator); }))
            return false;
    }
    c->hasSources = true;
    if (const RuxScelExtension* extensions = RuxScelCapabilitiesGetExtensions(source))
    {
        const RuxVector_RuxScelCategory* items = RuxScelExtensionGetItems(extensions);
        for (const RuxScelCategory* item = items->begin; item != items->end; ++item)
        {
            // Commands, algorithms and kept elements carry no capability string.
            const RuxScelBody* body = RuxScelCategoryGetBody(item);
            if (!body)
                continue;
            const char* id = WholeText(RuxScelBodyGetId(body));
            if (!id || !RuxStringVectorAddCStr(&c->stringList, id, false))
                return false;
        }
        c->hasStringList = true;
    }
    if (const RuxUint* bandwidth = RuxScelCapabilitiesGetBandwidth(source))
        c->bandwidth = *bandwidth;
    return true;
}

bool FillScelCapabilities(RuxScelCapabilities* target, const RuxCapabilities* source,
                          RuxAllocator* allocator)
{
    if (const RuxVector_RuxConnection* connections = RuxCapabilitiesGetConnections(source))
    {
        if (!SetTranslatedList<RuxScelConnection, RuxVector_RuxScelConnection_Instance>(
                connections, allocator,
                [&](RuxScelConnection* t, const RuxConnection* s)
                { return RuxScelConnectionConstructFromGeneric(t, s, allocator); },
                [&](const RuxVector_RuxScelConnection* l)
                { return RuxScelCapabilitiesSetConnections(target, l); }))
            return false;
    }
    if (const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(source))
    {
        if (!SetTranslatedList<RuxScelSource, RuxVector_RuxScelSource_Instance>(
                sources, allocator,
                [&](RuxScelSource* t, const RuxSource* s)
                { return RuxScelSourceConstructFromGeneric(t, s, allocator); },
                [&](const RuxVector_RuxScelSource* l)
                { return RuxScelCapabilitiesSetSources(target, l); }))
            return false;
    }
    const RuxStringVector* strings = RuxCapabilitiesGetStringList(source);
    if (strings && strings->begin != strings->end)
    {
        // An extension needs at least one item, so an empty list writes none.
        RuxVector_RuxScelCategory items;
        RuxVectorConstructDefault(&items, allocator);
        const bool built = TranslateList(
            &items, strings,
            [&](RuxScelCategory* t, const RuxString* s)
            {
                RuxScelBody body;
                if (!RuxScelBodyConstructCStr(&body, "info", RuxStringCStr(s), allocator))
                    return false;
                const bool ok = RuxScelCategoryConstructBody(t, &body, allocator) != nullptr;
                RuxScelBodyDestruct(&body);
                return ok;
            });
        RuxScelExtension extension;
        bool set = false;
        if (built &&
            RuxScelExtensionConstruct(&extension, items.begin, RuxVectorSize(&items), allocator))
        {
            set = RuxScelCapabilitiesSetExtensions(target, &extension) != nullptr;
            RuxScelExtensionDestruct(&extension);
        }
        RuxVectorDestruct(&items);
        if (!set)
            return false;
    }
    return RuxScelCapabilitiesSetBandwidth(target, RuxCapabilitiesGetBandwidth(source)) != nullptr;
}

// ---- Connections ----

bool FillConnection(RuxConnection* c, const RuxScelConnection* source, RuxTransportManager* manager,
                    RuxAllocator* allocator)
{
    if (const RuxScelSrtp* srtp = RuxScelConnectionGetSrtp(source))
    {
        RuxSrtpKeys* keys = AllocateRecord<RuxSrtpKeys>(allocator);
        if (!keys)
            return false;
        if (!RuxMasterKeyListConstructFromScel(keys, srtp, allocator))
        {
            FreeRecord(allocator, keys);
            return false;
        }
        c->srtpKeys = keys;
    }
    if (const RuxVector_RuxScelComponent* components = RuxScelConnectionGetComponent(source))
    {
        if (!TranslateList(&c->components, components,
                           [&](RuxComponent* t, const RuxScelComponent* s)
                           { return RuxComponentConstructFromScel(t, s, manager, allocator); }))
            return false;
    }
    if (const RuxVector_RuxScelMedia* media = RuxScelConnectionGetReceiveMedia(source))
    {
        RuxVector_RuxMedia list;
        if (!RuxMediaListConstructFromScel(&list, media, allocator))
            return false;
        RuxVectorSwap(&c->mediaList, &list);
        RuxVectorDestruct(&list);
        c->mediaListPresent = true;
    }
    if (const RuxVector_RuxScelFeedbackMessage* messages =
            RuxScelConnectionGetFeedbackMessages(source))
    {
        c->feedbackMessagesPresent = true;
        if (!TranslateList(&c->feedbackMessages, messages,
                           [&](RuxFeedbackMessage* t, const RuxScelFeedbackMessage* s)
                           { return RuxFeedbackMessageConstructFromScel(t, s, allocator); }))
            return false;
    }
    if (const RuxVector_RuxScelRtpExtensionHeader* headers = RuxScelConnectionGetExtHeaders(source))
    {
        c->extensionHeadersPresent = true;
        c->extensionHeadersEnabled = true;
        if (!TranslateList(&c->extensionHeaders, headers,
                           [&](RuxExtensionHeader* t, const RuxScelRtpExtensionHeader* s)
                           { return RuxExtensionHeaderConstructFromScel(t, s, allocator); }))
            return false;
    }
    if (const RuxString* username = RuxScelConnectionGetUsername(source))
    {
        if (!WholeText(username) || !RuxConnectionSetUsername(c, RuxStringCStr(username)))
            return false;
    }
    if (const RuxString* password = RuxScelConnectionGetPassword(source))
    {
        if (!WholeText(password) || !RuxConnectionSetPassword(c, RuxStringCStr(password)))
            return false;
    }
    return true;
}

bool FillScelConnection(RuxScelConnection* target, const RuxConnection* source,
                        RuxAllocator* allocator)
{
    if (source->srtpKeys)
    {
        RuxScelSrtp srtp;
        if (!RuxScelSrtpConstructFromGeneric(&srtp, source->srtpKeys, allocator))
            return false;
        const bool set = RuxScelConnectionSetSrtp(target, &srtp) != nullptr;
        RuxScelSrtpDestruct(&srtp);
        if (!set)
            return false;
    }
    if (!SetTranslatedList<RuxScelComponent, RuxVector_RuxScelComponent_Instance>(
            &source->components, allocator,
            [&](RuxScelComponent* t, const RuxComponent* s)
            { return RuxScelComponentConstructFromGeneric(t, s, allocator); },
            [&](const RuxVector_RuxScelComponent* l)
            { return RuxScelConnectionSetComponent(target, l); }))
        return false;
    if (source->mediaListPresent)
    {
        RuxVector_RuxScelMedia media;
        RuxVectorConstructDefault(&media, allocator);
        const bool set =
            RuxScelMediaListConstructFromGeneric(&source->mediaList, &media, allocator) &&
            RuxScelConnectionSetReceiveMedia(target, &media);
        RuxVectorDestruct(&media);
        if (!set)
            return false;
    }
    if (source->feedbackMessagesPresent &&
        !SetTranslatedList<RuxScelFeedbackMessage, RuxVector_RuxScelFeedbackMessage_Instance>(
            &source->feedbackMessages, allocator,
            [&](RuxScelFeedbackMessage* t, const RuxFeedbackMessage* s)
            { return RuxScelFeedbackMessageConstructFromGeneric(t, s, allocator); },
            [&](const RuxVector_RuxScelFeedbackMessage* l)
            { return RuxScelConnectionSetFeedbackMessages(target, l); }))
        return false;
    if (source->extensionHeadersPresent &&
        !SetTranslatedList<RuxScelRtpExtensionHeader, RuxVector_RuxScelRtpExtensionHeader_Instance>(
            &source->extensionHeaders, allocator,
            [&](RuxScelRtpExtensionHeader* t, const RuxExtensionHeader* s)
            { return RuxScelRtpExtensionHeaderConstructFromGeneric(t, s, allocator); },
            [&](const RuxVector_RuxScelRtpExtensionHeader* l)
            { return RuxScelConnectionSetExtHeaders(target, l); }))
        return false;
    if (const char* username = RuxConnectionGetUsername(source))
    {
        if (!RuxScelConnectionSetUsernameCStr(target, username))
            return false;
    }
    if (const char* password = RuxConnectionGetPassword(source))
    {
        if (!RuxScelConnectionSetPasswordCStr(target, password))
            return false;
    }
    return true;
}

// ---- Components and addresses ----

// An address that cannot be read or described is dropped from its component; running out of
// memory fails the whole translation instead, so that no candidate is lost silently.
enum class Outcome
{
    kDone,
    kUnreadable,
    kNoMemory,
};

Outcome ApplyCandidate(RuxTransportAddress* target, const RuxScelAddress* source,
                       RuxAllocator* allocator)
{
    if (const RuxString* foundation = RuxScelAddressGetFoundation(source))
    {
        if (!WholeText(foundation))
            return Outcome::kUnreadable;
        if (!RuxTransportAddressSetFoundationCStr(target, RuxStringCStr(foundation), allocator))
            return Outcome::kNoMemory;
    }
    if (const RuxUint* priority = RuxScelAddressGetPriority(source))
        RuxTransportAddressSetPriority(target, *priority);
    if (const RuxString* text = RuxScelAddressGetType(source))
    {
        int32_t type;
        if (!WholeText(text) || !RuxTransportAddressTypeFromString(RuxStringCStr(text), &type))
            return Outcome::kUnreadable;
        RuxTransportAddressSetType(target, type);
    }
    if (const RuxString* text = RuxScelAddressGetRelated(source))
    {
        RuxSocketAddress related;
        if (!WholeText(text) || !RuxSocketAddressConstructFromCStr(&related, RuxStringCStr(text)))
            return Outcome::kUnreadable;
        RuxTransportAddressSetRelatedAddress(target, &related);
        RuxSocketAddressDestruct(&related);
    }
    if (const RuxScelConnectionMode* mode = RuxScelAddressGetConnectionMode(source))
    {
        int32_t generic;
        if (!RuxScelConnectionModeToGeneric(*mode, &generic))
            return Outcome::kUnreadable;
        RuxTransportAddressSetConnectionMode(target, generic);
    }
    if (const RuxBool* isDefault = RuxScelAddressGetDefaultAddr(source))
        RuxTransportAddressSetDefault(target, *isDefault);
    return Outcome::kDone;
}

Outcome ToTransportAddress(RuxTransportAddress* target, const RuxScelAddress* source,
                           RuxTransportManager* manager, RuxAllocator* allocator)
{
    const char* name = WholeText(RuxScelAddressGetTransport(source));
    const RuxString* value = RuxScelAddressGetValue(source);
    RUX_ASSERT(value);
    if (!name || !manager || !WholeText(value))
        return Outcome::kUnreadable;
    RuxTransport* transport = RuxTransportManagerGetTransport(manager, name);
    if (!transport || !RuxTransportAddressConstructFromString(
                          target, transport, RuxStringCStr(value), RuxStringLength(value)))
        return Outcome::kUnreadable;
    const Outcome outcome = ApplyCandidate(target, source, allocator);
    if (outcome != Outcome::kDone)
        RuxTransportAddressDestruct(target);
    return outcome;
}

Outcome FillScelAddress(RuxScelAddress* target, const RuxTransportAddress* source)
{
    const RuxTransport* transport = RuxTransportAddressGetTransport(source);
    if (!transport)
        return Outcome::kUnreadable;
    if (!RuxScelAddressSetTransportCStr(target, RuxTransportGetType(transport)))
        return Outcome::kNoMemory;
    if (const RuxString* foundation = RuxTransportAddressGetFoundation(source))
    {
        if (!RuxScelAddressSetFoundationCStr(target, RuxStringCStr(foundation)))
            return Outcome::kNoMemory;
    }
    if (const uint32_t* priority = RuxTransportAddressGetPriority(source))
        RuxScelAddressSetPriority(target, *priority);
    if (const int32_t* type = RuxTransportAddressGetType(source))
    {
        // The name table ends the program for a value outside it.
        if (*type < RUX_TRANSPORT_ADDRESS_TYPE_HOST || *type > RUX_TRANSPORT_ADDRESS_TYPE_RELAY)
            return Outcome::kUnreadable;
        if (!RuxScelAddressSetTypeCStr(target, RuxTransportAddressTypeGetString(*type)))
            return Outcome::kNoMemory;
    }
    if (const RuxSocketAddress* related = RuxTransportAddressGetRelatedAddress(source))
    {
        char text[kAddressTextSize];
        if (RuxSocketAddressAsStr(related, text, sizeof text) >= sizeof text)
            return Outcome::kUnreadable;
        if (!RuxScelAddressSetRelatedCStr(target, text))
            return Outcome::kNoMemory;
    }
    if (const int32_t* generic = RuxTransportAddressGetConnectionMode(source))
    {
        RuxScelConnectionMode mode;
        if (!RuxScelConnectionModeFromGeneric(*generic, &mode))
            return Outcome::kUnreadable;
        RuxScelAddressSetConnectionMode(target, mode);
    }
    if (RuxTransportAddressIsDefault(source))
        RuxScelAddressSetDefaultAddr(target, true);
    return Outcome::kDone;
}

Outcome FromTransportAddress(RuxScelAddress* target, const RuxTransportAddress* source,
                             RuxAllocator* allocator)
{
    char value[kAddressTextSize];
    if (!source || RuxTransportAddressToString(source, value, sizeof value) >= sizeof value)
        return Outcome::kUnreadable;
    if (!RuxScelAddressConstructCStr(target, value, allocator))
        return Outcome::kNoMemory;
    const Outcome outcome = FillScelAddress(target, source);
    if (outcome != Outcome::kDone)
        RuxScelAddressDestruct(target);
    return outcome;
}

template <typename Description, typename ScelDescription, typename Translate>
bool AddDescription(Description** slot, const ScelDescription* source, RuxAllocator* allocator,
                    Translate translate)
{
    if (!source)
        return true;
    Description* description = AllocateRecord<Description>(allocator);
    if (!description)
        return false;
    if (!translate(description, source, allocator))
    {
        FreeRecord(allocator, description);
        return false;
    }
    *slot = description;
    return true;
}

bool FillComponent(RuxComponent* c, const RuxScelComponent* source, RuxTransportManager* manager,
                   RuxAllocator* allocator)
{
    if (!AddDescription(&c->authentication, RuxScelComponentGetAuthentication(source), allocator,
                        RuxComponentAuthenticationConstructFromScel) ||
        !AddDescription(&c->encryption, RuxScelComponentGetEncryption(source), allocator,
                        RuxComponentEncryptionConstructFromScel))
        return false;
    const RuxVector_RuxScelAddress* addresses = RuxScelComponentGetAddress(source);
    if (!addresses)
        return true;
    if (!RuxVectorReserve(&c->addresses, RuxVectorSize(addresses)))
        return false;
    for (const RuxScelAddress* item = addresses->begin; item != addresses->end; ++item)
    {
        // An address that cannot be read is left out; the others still make the component.
        RuxTransportAddress address;
        const Outcome outcome = ToTransportAddress(&address, item, manager, allocator);
        if (outcome == Outcome::kNoMemory)
            return false;
        if (outcome == Outcome::kUnreadable)
            continue;
        const bool appended = RuxVectorPushBack(&c->addresses, &address);
        RuxTransportAddressDestruct(&address);
        if (!appended)
            return false;
    }
    return true;
}

bool FillScelComponent(RuxScelComponent* target, const RuxComponent* source,
                       RuxAllocator* allocator)
{
    if (source->authentication)
    {
        RuxScelAuthentication authentication;
        if (!RuxScelAuthenticationConstructFromGeneric(&authentication, source->authentication,
                                                       allocator))
            return false;
        const bool set = RuxScelComponentSetAuthentication(target, &authentication) != nullptr;
        RuxScelAuthenticationDestruct(&authentication);
        if (!set)
            return false;
    }
    if (source->encryption)
    {
        RuxScelEncryption encryption;
        if (!RuxScelEncryptionConstructFromGeneric(&encryption, source->encryption, allocator))
            return false;
        const bool set = RuxScelComponentSetEncryption(target, &encryption) != nullptr;
        RuxScelEncryptionDestruct(&encryption);
        if (!set)
            return false;
    }
    RuxVector_RuxScelAddress addresses;
    RuxVectorConstructDefault(&addresses, allocator);
    bool ok = RuxVectorReserve(&addresses, RuxVectorSize(&source->addresses));
    for (const RuxTransportAddress* item = source->addresses.begin;
         ok && item != source->addresses.end; ++item)
    {
        // An address without a description text is left out.
        RuxScelAddress address;
        const Outcome outcome = FromTransportAddress(&address, item, allocator);
        ok = outcome != Outcome::kNoMemory;
        if (outcome != Outcome::kDone)
            continue;
        ok = RuxVectorPushBack(&addresses, &address);
        RuxScelAddressDestruct(&address);
    }
    ok = ok && RuxScelComponentSetAddress(target, &addresses) != nullptr;
    RuxVectorDestruct(&addresses);
    return ok;
}

// ---- Media ----

bool FillMedia(RuxMedia* m, const RuxScelMedia* source, RuxAllocator* allocator)
{
    if (const RuxVector_RuxUint* bindings = RuxScelMediaGetBindings(source))
    {
        if (!RuxMediaSetBindings(m, bindings))
            return false;
    }
    if (const RuxVector_RuxScelFeedbackMessage* messages = RuxScelMediaGetFeedbackMessages(source))
    {
        if (!TranslateList(&m->feedbackMessages, messages,
                           [&](RuxFeedbackMessage* t, const RuxScelFeedbackMessage* s)
                           { return RuxFeedbackMessageConstructFromScel(t, s, allocator); }))
            return false;
    }
    if (const RuxVector_RuxScelProperty* properties = RuxScelMediaGetProperties(source))
    {
        if (!TranslateList(&m->properties, properties,
                           [&](RuxProperty* t, const RuxScelProperty* s)
                           { return RuxPropertyConstructFromScel(t, s, nullptr); }))
            return false;
    }
    if (const RuxInt* clockRate = RuxScelMediaGetClockRate(source))
        RuxMediaSetClockRate(m, static_cast<uint32_t>(*clockRate));
    if (const RuxUint* channels = RuxScelMediaGetChannels(source))
        RuxMediaSetChannels(m, *channels);
    if (const RuxUint* apt = RuxScelMediaGetApt(source))
        RuxMediaSetAssociatedPayloadType(m, static_cast<int32_t>(*apt));
    return true;
}

bool FillScelMedia(RuxScelMedia* target, const RuxMedia* source, RuxAllocator* allocator)
{
    if (const RuxUintVector* bindings = RuxMediaGetBindings(source))
    {
        if (!RuxScelMediaSetBindings(target, bindings))
            return false;
    }
    if (!SetTranslatedList<RuxScelFeedbackMessage, RuxVector_RuxScelFeedbackMessage_Instance>(
            RuxMediaGetFeedbackMessagesConst(source), allocator,
            [&](RuxScelFeedbackMessage* t, const RuxFeedbackMessage* s)
            { return RuxScelFeedbackMessageConstructFromGeneric(t, s, allocator); },
            [&](const RuxVector_RuxScelFeedbackMessage* l)
            { return RuxScelMediaSetFeedbackMessages(target, l); }))
        return false;
    RuxVector_RuxProperty properties;
    RuxVectorConstructDefault(&properties, allocator);
    const bool set = RuxMediaGetProperties(source, &properties) &&
                     SetTranslatedList<RuxScelProperty, RuxVector_RuxScelProperty_Instance>(
                         &properties, allocator,
                         [&](RuxScelProperty* t, const RuxProperty* s)
                         { return RuxScelPropertyConstructFromGeneric(t, s, allocator); },
                         [&](const RuxVector_RuxScelProperty* l)
                         { return RuxScelMediaSetProperties(target, l); });
    RuxVectorDestruct(&properties);
    if (!set)
        return false;
    if (const uint32_t clockRate = RuxMediaGetClockRate(source))
        RuxScelMediaSetClockRate(target, static_cast<RuxInt>(clockRate));
    if (RuxMediaGetChannels(source) > 1)
        RuxScelMediaSetChannels(target, RuxMediaGetChannels(source));
    if (RuxMediaHasAssociatedPayloadType(source))
        RuxScelMediaSetApt(target, static_cast<RuxUint>(RuxMediaGetAssociatedPayloadType(source)));
    return true;
}

// ---- Sources ----

bool FillSource(RuxSource* s, const RuxScelSource* source)
{
    if (const RuxString* name = RuxScelSourceGetName(source))
    {
        if (!WholeText(name) || !RuxSourceSetNameCStr(s, RuxStringCStr(name)))
            return false;
    }
    if (const RuxBool* enabled = RuxScelSourceGetEnabled(source))
        RuxSourceSetEnabled(s, *enabled);
    if (const RuxUint* secondaryId = RuxScelSourceGetSecondaryId(source))
        RuxSourceSetSecondaryId(s, *secondaryId);
    const RuxVector_RuxScelProperty* properties = RuxScelSourceGetProperties(source);
    return !properties || TranslateList(&s->properties, properties,
                                        [&](RuxProperty* t, const RuxScelProperty* p)
                                        { return RuxPropertyConstructFromScel(t, p, nullptr); });
}

bool FillScelSource(RuxScelSource* target, const RuxSource* source, RuxAllocator* allocator)
{
    if (!RuxScelSourceSetNameCStr(target, RuxSourceGetNameCStr(source)))
        return false;
    if (RuxSourceIsEnabled(source))
        RuxScelSourceSetEnabled(target, true);
    if (RuxSourceHasSecondaryId(source))
        RuxScelSourceSetSecondaryId(target, RuxSourceGetSecondaryId(source));
    RuxVector_RuxProperty properties;
    RuxVectorConstructDefault(&properties, allocator);
    const bool set = RuxSourceGetProperties(source, &properties) &&
                     SetTranslatedList<RuxScelProperty, RuxVector_RuxScelProperty_Instance>(
                         &properties, allocator,
                         [&](RuxScelProperty* t, const RuxProperty* p)
                         { return RuxScelPropertyConstructFromGeneric(t, p, allocator); },
                         [&](const RuxVector_RuxScelProperty* l)
                         { return RuxScelSourceSetProperties(target, l); });
    RuxVectorDestruct(&properties);
    return set;
}

// ---- Keys ----

bool FillMasterKey(RuxMasterKey* k, const RuxScelMasterKey* source)
{
    if (const RuxScelMasterKeyMki* mki = RuxScelMasterKeyGetMki(source))
    {
        const char* text = WholeText(RuxScelMasterKeyMkiGetMki(mki));
        if (!text || !RuxMasterKeySetMki(k, text, *RuxScelMasterKeyMkiGetLength(mki)))
            return false;
    }
    if (const RuxUint* rate = RuxScelMasterKeyGetKeyDerivationRate(source))
        RuxMasterKeySetKeyDerivationRate(k, *rate);
    if (const RuxUint* window = RuxScelMasterKeyGetReplayWindowSize(source))
        RuxMasterKeySetReplayWindowSize(k, *window);
    if (const RuxUint* lifetime = RuxScelMasterKeyGetLifeTime(source))
        RuxMasterKeySetLifetime(k, *lifetime);
    return true;
}

bool FillScelMasterKey(RuxScelMasterKey* target, const RuxMasterKey* source,
                       RuxAllocator* allocator)
{
    if (const RuxString* mki = RuxMasterKeyGetMki(source))
    {
        RuxScelMasterKeyMki group;
        if (!RuxScelMasterKeyMkiConstructCStr(&group, RuxStringCStr(mki),
                                              RuxMasterKeyGetMkiLength(source), allocator))
            return false;
        const bool set = RuxScelMasterKeySetMki(target, &group) != nullptr;
        RuxScelMasterKeyMkiDestruct(&group);
        if (!set)
            return false;
    }
    if (const uint32_t lifetime = RuxMasterKeyGetLifetime(source))
        RuxScelMasterKeySetLifeTime(target, lifetime);
    if (const uint32_t rate = RuxMasterKeyGetKeyDerivationRate(source))
        RuxScelMasterKeySetKeyDerivationRate(target, rate);
    if (const uint32_t window = RuxMasterKeyGetReplayWindowSize(source))
        RuxScelMasterKeySetReplayWindowSize(target, window);
    return true;
}
}  // namespace

// ---- Fixed mappings ----

int32_t RuxScelProfileToGeneric(RuxScelProfile profile)
{
    return profile == RUXSCELPROFILE_AVPF ? RUX_CONNECTIONPROFILE_AVPF : RUX_CONNECTIONPROFILE_AVP;
}

RuxScelProfile RuxScelProfileFromGeneric(int32_t profile)
{
    return profile == RUX_CONNECTIONPROFILE_AVPF ? RUXSCELPROFILE_AVPF : RUXSCELPROFILE_AVP;
}

bool RuxScelConnectionModeToGeneric(RuxScelConnectionMode mode, int32_t* generic)
{
    switch (mode)
    {
        case RUXSCELCONNECTIONMODE_Passive:
            *generic = RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE;
            return true;
        case RUXSCELCONNECTIONMODE_Active:
            *generic = RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE;
            return true;
        case RUXSCELCONNECTIONMODE_Simultaneous_Open:
            *generic = RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO;
            return true;
    }
    return false;
}

bool RuxScelConnectionModeFromGeneric(int32_t generic, RuxScelConnectionMode* mode)
{
    switch (generic)
    {
        case RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE:
            *mode = RUXSCELCONNECTIONMODE_Passive;
            return true;
        case RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE:
            *mode = RUXSCELCONNECTIONMODE_Active;
            return true;
        case RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO:
            *mode = RUXSCELCONNECTIONMODE_Simultaneous_Open;
            return true;
        default:
            return false;
    }
}

uint32_t RuxScelDirectionToGeneric(RuxScelDirection direction)
{
    return direction <= RUXSCELDIRECTION_sendonly ? static_cast<uint32_t>(direction)
                                                  : uint32_t{RUX_EXTENSIONHEADERDIRECTION_SENDRECV};
}

RuxScelDirection RuxScelDirectionFromGeneric(uint32_t direction)
{
    return direction <= RUX_EXTENSIONHEADERDIRECTION_SENDONLY
               ? static_cast<RuxScelDirection>(direction)
               : RUXSCELDIRECTION_sendrecv;
}

// ---- Capabilities ----

RuxCapabilities* RuxCapabilitiesConstructFromScel(RuxCapabilities* target,
                                                  const RuxScelCapabilities* source,
                                                  RuxTransportManager* manager,
                                                  RuxAllocator* allocator)
{
    if (!target || !source || !RuxCapabilitiesConstruct(target, allocator))
        return nullptr;
    if (!FillCapabilities(target, source, manager, allocator))
    {
        RuxCapabilitiesDestruct(target);
        return nullptr;
    }
    // A described far end sends show requests: it does not want everything shown by default.
    RuxCapabilitiesSetShowByDefault(target, false);
    return target;
}

RuxScelCapabilities* RuxScelCapabilitiesConstructFromGeneric(RuxScelCapabilities* target,
                                                             const RuxCapabilities* source,
                                                             RuxAllocator* allocator)
{
    if (!source || !RuxScelCapabilitiesConstruct(target, allocator))
        return nullptr;
    if (!FillScelCapabilities(target, source, allocator))
    {
        RuxScelCapabilitiesDestruct(target);
        return nullptr;
    }
    return target;
}

// ---- Connections and components ----

RuxConnection* RuxConnectionConstructFromScel(RuxConnection* target,
                                              const RuxScelConnection* source,
                                              RuxTransportManager* manager, RuxAllocator* allocator)
{
    RuxSourceType type;
    const char* text = source ? WholeText(RuxScelConnectionGetType(source)) : nullptr;
    if (!target || !text || !RuxSourceTypeFromCStr(text, &type))
        return nullptr;
    if (!RuxConnectionConstruct(target, *RuxScelConnectionGetId(source), type,
                                RuxScelProfileToGeneric(*RuxScelConnectionGetProfile(source)),
                                allocator))
        return nullptr;
    if (!FillConnection(target, source, manager, allocator))
    {
        RuxConnectionDestruct(target);
        return nullptr;
    }
    return target;
}

RuxScelConnection* RuxScelConnectionConstructFromGeneric(RuxScelConnection* target,
                                                         const RuxConnection* source,
                                                         RuxAllocator* allocator)
{
    if (!source || !RuxScelConnectionConstructCStr(
                       target, RuxConnectionGetId(source), RuxConnectionGetSourceTypeCStr(source),
                       RuxScelProfileFromGeneric(RuxConnectionGetProfile(source)), allocator))
        return nullptr;
    if (!FillScelConnection(target, source, allocator))
    {
        RuxScelConnectionDestruct(target);
        return nullptr;
    }
    return target;
}

RuxComponent* RuxComponentConstructFromScel(RuxComponent* target, const RuxScelComponent* source,
                                            RuxTransportManager* manager, RuxAllocator* allocator)
{
    RUX_ASSERT(target);
    target->authentication = nullptr;
    target->encryption = nullptr;
    target->allocator = allocator;
    const char* text = WholeText(RuxScelComponentGetType(source));
    int32_t type = 0;
    while (text && type < 2 && std::strcmp(text, kComponentTypes[type]) != 0) ++type;
    if (!text || type == 2 || !RuxComponentConstruct(target, type, nullptr, allocator))
        return nullptr;
    if (!FillComponent(target, source, manager, allocator))
    {
        RuxComponentDestruct(target);
        return nullptr;
    }
    return target;
}

RuxScelComponent* RuxScelComponentConstructFromGeneric(RuxScelComponent* target,
                                                       const RuxComponent* source,
                                                       RuxAllocator* allocator)
{
    RUX_ASSERT(source);
    const int32_t type = RuxComponentGetType(source);
    if (type < 0 || type > 1 ||
        !RuxScelComponentConstructCStr(target, kComponentTypes[type], allocator))
        return nullptr;
    if (!FillScelComponent(target, source, allocator))
    {
        RuxScelComponentDestruct(target);
        return nullptr;
    }
    return target;
}

bool RuxScelTranslateToTransportAddress(RuxTransportAddress* target, const RuxScelAddress* source,
                                        RuxTransportManager* manager, RuxAllocator* allocator)
{
    return ToTransportAddress(target, source, manager, allocator) == Outcome::kDone;
}

bool RuxScelTranslateFromTransportAddress(RuxScelAddress* target, const RuxTransportAddress* source,
                                          RuxAllocator* allocator)
{
    return FromTransportAddress(target, source, allocator) == Outcome::kDone;
}

RuxEncryption* RuxComponentEncryptionConstructFromScel(RuxEncryption* target,
                                                       const RuxScelEncryption* source,
                                                       RuxAllocator* allocator)
{
    if (!source || !RuxEncryptionConstruct(target, RuxScelEncryptionGetMethod(source), allocator))
        return nullptr;
    const RuxString* mode = RuxScelEncryptionGetMode(source);
    if (mode && !RuxEncryptionSetMode(target, mode))
    {
        RuxEncryptionDestruct(target);
        return nullptr;
    }
    if (const RuxUint* keyLength = RuxScelEncryptionGetKeyLength(source))
        RuxEncryptionSetKeyLength(target, *keyLength);
    return target;
}

RuxScelEncryption* RuxScelEncryptionConstructFromGeneric(RuxScelEncryption* target,
                                                         const RuxEncryption* source,
                                                         RuxAllocator* allocator)
{
    if (!source || !RuxScelEncryptionConstruct(target, RuxEncryptionGetMethod(source), allocator))
        return nullptr;
    const RuxString* mode = RuxEncryptionGetMode(source);
    if (mode && !RuxScelEncryptionSetMode(target, mode))
    {
        RuxScelEncryptionDestruct(target);
        return nullptr;
    }
    if (const uint32_t keyLength = RuxEncryptionGetKeyLength(source))
        RuxScelEncryptionSetKeyLength(target, keyLength);
    return target;
}

RuxAuthentication* RuxComponentAuthenticationConstructFromScel(RuxAuthentication* target,
                                                               const RuxScelAuthentication* source,
                                                               RuxAllocator* allocator)
{
    if (!source ||
        !RuxAuthenticationConstruct(target, RuxScelAuthenticationGetMethod(source), allocator))
        return nullptr;
    const RuxString* mode = RuxScelAuthenticationGetMode(source);
    if (mode && !RuxAuthenticationSetMode(target, mode))
    {
        RuxAuthenticationDestruct(target);
        return nullptr;
    }
    if (const RuxUint* keyLength = RuxScelAuthenticationGetKeyLength(source))
        RuxAuthenticationSetKeyLength(target, *keyLength);
    if (const RuxUint* tagLength = RuxScelAuthenticationGetTagLength(source))
        RuxAuthenticationSetTagLength(target, *tagLength);
    return target;
}

RuxScelAuthentication* RuxScelAuthenticationConstructFromGeneric(RuxScelAuthentication* target,
                                                                 const RuxAuthentication* source,
                                                                 RuxAllocator* allocator)
{
    if (!source ||
        !RuxScelAuthenticationConstruct(target, RuxAuthenticationGetMethod(source), allocator))
        return nullptr;
    if (source->modePresent &&
        !RuxScelAuthenticationSetMode(target, RuxAuthenticationGetMode(source)))
    {
        RuxScelAuthenticationDestruct(target);
        return nullptr;
    }
    if (const uint32_t keyLength = RuxAuthenticationGetKeyLength(source))
        RuxScelAuthenticationSetKeyLength(target, keyLength);
    if (const uint32_t tagLength = RuxAuthenticationGetTagLength(source))
        RuxScelAuthenticationSetTagLength(target, tagLength);
    return target;
}

// ---- SRTP keys ----

RuxSrtpKeys* RuxMasterKeyListConstructFromScel(RuxSrtpKeys* target, const RuxScelSrtp* source,
                                               RuxAllocator* allocator)
{
    if (!source || !RuxSrtpKeysConstruct(target, allocator))
        return nullptr;
    const RuxVector_RuxScelMasterKey* keys = RuxScelSrtpGetKeys(source);
    if (keys && !TranslateList(&target->masterKeys, keys,
                               [&](RuxMasterKey* t, const RuxScelMasterKey* s)
                               { return RuxMasterKeyConstructFromScel(t, s, allocator); }))
    {
        RuxSrtpKeysDestruct(target);
        return nullptr;
    }
    return target;
}

RuxScelSrtp* RuxScelSrtpConstructFromGeneric(RuxScelSrtp* target, const RuxSrtpKeys* source,
                                             RuxAllocator* allocator)
{
    if (!source || !RuxScelSrtpConstruct(target, allocator))
        return nullptr;
    if (!SetTranslatedList<RuxScelMasterKey, RuxVector_RuxScelMasterKey_Instance>(
            RuxSrtpKeysGetMasterKeys(source), allocator,
            [&](RuxScelMasterKey* t, const RuxMasterKey* s)
            { return RuxScelMasterKeyConstructFromGeneric(t, s, allocator); },
            [&](const RuxVector_RuxScelMasterKey* l) { return RuxScelSrtpSetKeys(target, l); }))
    {
        RuxScelSrtpDestruct(target);
        return nullptr;
    }
    return target;
}

RuxMasterKey* RuxMasterKeyConstructFromScel(RuxMasterKey* target, const RuxScelMasterKey* source,
                                            RuxAllocator* allocator)
{
    if (!source)
        return nullptr;
    const char* saltText = WholeText(RuxScelMasterKeyGetSalt(source));
    const char* keyText = WholeText(RuxScelMasterKeyGetKey(source));
    if (!saltText || !keyText)
        return nullptr;
    SecretBuffer salt(allocator, DecodedCapacity(saltText));
    SecretBuffer key(allocator, DecodedCapacity(keyText));
    size_t saltLength = 0;
    size_t keyLength = 0;
    if (!DecodeBase64(saltText, &salt, &saltLength) || !DecodeBase64(keyText, &key, &keyLength) ||
        !RuxMasterKeyConstruct(target, salt.bytes(), saltLength, key.bytes(), keyLength, allocator))
        return nullptr;
    if (!FillMasterKey(target, source))
    {
        RuxMasterKeyDestruct(target);
        return nullptr;
    }
    return target;
}

RuxScelMasterKey* RuxScelMasterKeyConstructFromGeneric(RuxScelMasterKey* target,
                                                       const RuxMasterKey* source,
                                                       RuxAllocator* allocator)
{
    if (!source)
        return nullptr;
    const uint64_t saltLength = RuxMasterKeyGetSaltLength(source);
    const uint64_t keyLength = RuxMasterKeyGetKeyLength(source);
    SecretBuffer salt(allocator, RUX_BASE64_ENCODED_SIZE(saltLength));
    SecretBuffer key(allocator, RUX_BASE64_ENCODED_SIZE(keyLength));
    if (!salt.bytes() || !key.bytes())
        return nullptr;
    RuxBase64Encode(RuxMasterKeyGetSalt(source), saltLength, salt.text());
    RuxBase64Encode(RuxMasterKeyGetKey(source), keyLength, key.text());
    if (!RuxScelMasterKeyConstructCStr(target, salt.text(), key.text(), allocator))
        return nullptr;
    if (!FillScelMasterKey(target, source, allocator))
    {
        RuxScelMasterKeyDestruct(target);
        return nullptr;
    }
    return target;
}

// ---- Media ----

RuxVector_RuxMedia* RuxMediaListConstructFromScel(RuxVector_RuxMedia* target,
                                                  const RuxVector_RuxScelMedia* source,
                                                  RuxAllocator* allocator)
{
    if (!target || !source)
        return nullptr;
    RuxVectorConstructDefault(target, allocator);
    if (!TranslateList(target, source,
                       [&](RuxMedia* t, const RuxScelMedia* s)
                       { return RuxMediaConstructFromScel(t, s, allocator); }))
    {
        RuxVectorDestruct(target);
        return nullptr;
    }
    return target;
}

bool RuxScelMediaListConstructFromGeneric(const RuxVector_RuxMedia* source,
                                          RuxVector_RuxScelMedia* target, RuxAllocator* allocator)
{
    if (!source || !target)
        return false;
    if (!TranslateList(target, source,
                       [&](RuxScelMedia* t, const RuxMedia* s)
                       { return RuxScelMediaConstructFromGeneric(t, s, allocator); }))
    {
        RuxVectorClear(target);
        return false;
    }
    return true;
}

RuxMedia* RuxMediaConstructFromScel(RuxMedia* target, const RuxScelMedia* source,
                                    RuxAllocator* allocator)
{
    RUX_ASSERT(target);
    // Payload types are 7 bits on the wire; a larger number from a peer is refused here, before
    // anything downstream can take it for a valid one.
    const RuxUint payloadType = *RuxScelMediaGetId(source);
    const char* name = WholeText(RuxScelMediaGetName(source));
    if (payloadType > 127 || !name ||
        !RuxMediaConstruct(target, static_cast<int32_t>(payloadType), name, allocator))
        return nullptr;
    if (!FillMedia(target, source, allocator))
    {
        RuxMediaDestruct(target);
        return nullptr;
    }
    return target;
}

RuxScelMedia* RuxScelMediaConstructFromGeneric(RuxScelMedia* target, const RuxMedia* m,
                                               RuxAllocator* allocator)
{
    RUX_ASSERT(RuxMediaGetPayloadType(m) < 128);
    if (!RuxScelMediaConstructCStr(target, static_cast<RuxUint>(RuxMediaGetPayloadType(m)),
                                   RuxMediaGetNameCStr(m), allocator))
        return nullptr;
    if (!FillScelMedia(target, m, allocator))
    {
        RuxScelMediaDestruct(target);
        return nullptr;
    }
    return target;
}

RuxFeedbackMessage* RuxFeedbackMessageConstructFromScel(RuxFeedbackMessage* target,
                                                        const RuxScelFeedbackMessage* source,
                                                        RuxAllocator* allocator)
{
    const char* name = source ? WholeText(RuxScelFeedbackMessageGetName(source)) : nullptr;
    if (!name || !RuxFeedbackMessageConstruct(target, name, allocator))
        return nullptr;
    const RuxVector_RuxScelProperty* attributes = RuxScelFeedbackMessageGetAttributes(source);
    if (attributes && !TranslateList(&target->params, attributes,
                                     [](RuxProperty* t, const RuxScelProperty* s)
                                     { return RuxPropertyConstructFromScel(t, s, nullptr); }))
    {
        RuxFeedbackMessageDestruct(target);
        return nullptr;
    }
    return target;
}

RuxScelFeedbackMessage* RuxScelFeedbackMessageConstructFromGeneric(RuxScelFeedbackMessage* target,
                                                                   const RuxFeedbackMessage* source,
                                                                   RuxAllocator* allocator)
{
    if (!source || !RuxScelFeedbackMessageConstructCStr(
                       target, RuxFeedbackMessageGetNameCStr(source), allocator))
        return nullptr;
    if (!SetTranslatedList<RuxScelProperty, RuxVector_RuxScelProperty_Instance>(
            &source->params, allocator,
            [&](RuxScelProperty* t, const RuxProperty* p)
            { return RuxScelPropertyConstructFromGeneric(t, p, allocator); },
            [&](const RuxVector_RuxScelProperty* l)
            { return RuxScelFeedbackMessageSetAttributes(target, l); }))
    {
        RuxScelFeedbackMessageDestruct(target);
        return nullptr;
    }
    return target;
}

RuxExtensionHeader* RuxExtensionHeaderConstructFromScel(RuxExtensionHeader* target,
                                                        const RuxScelRtpExtensionHeader* source,
                                                        RuxAllocator* allocator)
{
    const char* uri = source ? WholeText(RuxScelRtpExtensionHeaderGetUri(source)) : nullptr;
    if (!uri || !RuxExtensionHeaderConstruct(target, uri, *RuxScelRtpExtensionHeaderGetId(source),
                                             allocator))
        return nullptr;
    if (const RuxScelDirection* direction = RuxScelRtpExtensionHeaderGetDirection(source))
        RuxExtensionHeaderSetDirection(target, RuxScelDirectionToGeneric(*direction));
    return target;
}

RuxScelRtpExtensionHeader* RuxScelRtpExtensionHeaderConstructFromGeneric(
    RuxScelRtpExtensionHeader* target, const RuxExtensionHeader* source, RuxAllocator* allocator)
{
    if (!source ||
        !RuxScelRtpExtensionHeaderConstructCStr(target, RuxExtensionHeaderGetUriCStr(source),
                                                RuxExtensionHeaderGetId(source), allocator))
        return nullptr;
    RuxScelRtpExtensionHeaderSetDirection(
        target, RuxScelDirectionFromGeneric(RuxExtensionHeaderGetDirection(source)));
    return target;
}

// ---- Sources and properties ----

RuxSource* RuxSourceConstructFromScel(RuxSource* target, const RuxScelSource* source,
                                      RuxAllocator* allocator)
{
    RuxSourceType type;
    const char* text = source ? WholeText(RuxScelSourceGetType(source)) : nullptr;
    if (!target || !text || !RuxSourceTypeFromCStr(text, &type) ||
        !RuxSourceConstruct(target, type, *RuxScelSourceGetId(source), allocator))
        return nullptr;
    if (!FillSource(target, source))
    {
        RuxSourceDestruct(target);
        return nullptr;
    }
    return target;
}

RuxScelSource* RuxScelSourceConstructFromGeneric(RuxScelSource* target, const RuxSource* source,
                                                 RuxAllocator* allocator)
{
    if (!source || !RuxScelSourceConstructCStr(target, RuxSourceGetId(source),
                                               RuxSourceGetTypeCStr(source), allocator))
        return nullptr;
    if (!FillScelSource(target, source, allocator))
    {
        RuxScelSourceDestruct(target);
        return nullptr;
    }
    return target;
}

RuxProperty* RuxPropertyConstructFromScel(RuxProperty* target, const RuxScelProperty* source,
                                          RuxAllocator*)
{
    // Kept whole here, but written back and read downstream as C strings.
    if (!target || !source || !WholeText(RuxScelPropertyGetName(source)) ||
        !WholeText(RuxScelPropertyGetValue(source)))
        return nullptr;
    return RuxPropertyConstruct(target, RuxScelPropertyGetName(source),
                                RuxScelPropertyGetValue(source));
}

RuxScelProperty* RuxScelPropertyConstructFromGeneric(RuxScelProperty* target,
                                                     const RuxProperty* source,
                                                     RuxAllocator* allocator)
{
    if (!source)
        return nullptr;
    return RuxScelPropertyConstructCStr(target, RuxPropertyGetNameCStr(source),
                                        RuxPropertyGetValueCStr(source), allocator);
}
