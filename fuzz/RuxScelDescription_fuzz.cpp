// Fuzzes the session description a peer sends inside session commands, and its translation into
// the signaling model and back. The whole input is the description's text. For each input that
// parses:
//  - the record is written (compact and long, without and with the namespace) and read back, and
//    what was read back must write the same text again;
//  - it is translated to the model through a transport manager that knows only in-memory "UDP"
//    and "TCP" transports (numeric addresses, no name lookup, no socket); a payload type above 127
//    must refuse the translation, and a failure must have one of the causes the translation names
//    (unknown connection or source type, component type other than "RTP" / "RTCP/AVPF", key text
//    that is not base64). A model that was built must hold every item of the description, in
//    order, except the candidate addresses that cannot be read, and exactly those;
//  - the model is translated back to a description, which must succeed (its addresses all print),
//    must write a text that reads back, and translates to a second model that equals the first in
//    every member the translations carry, the documented normalisations aside.
// Any break aborts. AddressSanitizer and UBSan check memory and arithmetic; everything built is
// destroyed again, so leaks show too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RuxMallocAllocator.h"
#include "RuxMemoryTransport.h"
#include "RuxScelTestDocument.h"
#include "RuxScelTranslation.h"
#include "RuxTextHelpers.h"
#include "RuxTransport.h"
#include "RuxTransportManager.h"
#include "RuxXml.h"

namespace
{
// A broken invariant names itself before the run stops.
void Broken(int line, const char* condition)
{
    // The message goes to stderr, which is unbuffered, so it is out before abort(), which need not
    // flush stdio streams.
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
// An expression rather than a block, so it can stand as the whole body of a for or if. Unlike
// assert() it is not removed by NDEBUG: the condition is evaluated exactly once in each build,
// which is why construct and register calls may sit inside it. #condition prints the text as
// written at the call.
#define RUX_SCEL_CHECK(condition) ((condition) ? (void)0 : Broken(__LINE__, #condition))

// Counts the items between begin and end. A null vector counts as empty, so a loop over an absent
// list runs zero times and needs no test of its own. It also means that equal counts do not prove
// equal presence; where that matters the callers compare the pointers or the model's flags as
// well.
template <typename T>
size_t Count(const T* vector)
{
    return vector ? static_cast<size_t>(vector->end - vector->begin) : 0;
}

// Copies by length, so NUL bytes inside the text survive and take part in comparisons. Null and
// empty both come out as "", so use SameText where an absent text must differ from an empty one.
std::string Text(const RuxString* s)
{
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : std::string();
}

// A received text with a NUL byte inside is refused: the model would get it cut short.
bool Cut(const RuxString* s)
{
    return s && std::memchr(RuxStringData(s), '\0', RuxStringLength(s)) != nullptr;
}

// Presence is compared first: null against an empty string is false here, although Text gives ""
// for both.
bool SameText(const RuxString* a, const RuxString* b)
{
    return (a == nullptr) == (b == nullptr) && Text(a) == Text(b);
}

// The transports a received address may name. Only in memory: the text of a value must be a
// numeric socket address, nothing is ever resolved or sent.
struct Transports
{
    Transports() : udp(&network, "UDP", false), tcp(&network, "TCP", true)
    {
        // The manager has to be constructed before a transport can be registered with it.
        RUX_SCEL_CHECK(RuxTransportManagerConstruct(&manager, RuxAllocatorGetDefault()) != nullptr);
        RUX_SCEL_CHECK(RuxTransportManagerRegisterTransport(&manager, udp.get()));
        RUX_SCEL_CHECK(RuxTransportManagerRegisterTransport(&manager, tcp.get()));
    }
    // Members are initialised in declaration order, so network must stay above udp and tcp, whose
    // constructors take its address.
    RuxMemoryNetwork network;
    RuxMemoryTransport udp;
    RuxMemoryTransport tcp;
    RuxTransportManager manager;
};

Transports* Net()
{
    // Built at the first call and kept for the life of the process, because models hold pointers
    // to these transports. The static pointer keeps the object reachable, so a leak check does not
    // report it. With one shared manager, SameAddress can compare the transports of two models by
    // pointer.
    static Transports* transports = new Transports;
    return transports;
}

// ---- Text round trip ----

std::string Write(const RuxScelCapabilities* c, bool withNamespace, bool compact)
{
    // The text is copied into a std::string before the output is destructed, so callers own the
    // result and have nothing to release.
    RuxString output;
    RuxStringConstructDefault(&output, RuxAllocatorGetDefault());
    RUX_SCEL_CHECK(RuxScelCapabilitiesWriteDocument(c, withNamespace, compact, &output));
    std::string text(RuxStringData(&output), RuxStringLength(&output));
    RuxStringDestruct(&output);
    return text;
}

// The reader drops list items that came without content but keeps their list present, and the
// writer writes an empty list as nothing: from the first writing on, the text is a fixed point.
void WriteAndReadBack(const RuxScelCapabilities* c, bool withNamespace, bool compact)
{
    // The input is not compared with the first writing, because parsing may already have
    // normalised it. The first writing is the reference, and the second must use the same two
    // flags or the texts would differ for that reason alone.
    const std::string text = Write(c, withNamespace, compact);
    RuxScelCapabilities* again =
        RuxScelCapabilitiesParseBuffer(text.data(), text.size(), RuxAllocatorGetDefault());
    RUX_SCEL_CHECK(again != nullptr);
    RUX_SCEL_CHECK(Write(again, withNamespace, compact) == text);
    // The parser returns a record that is released with Destroy; records built in place, such as
    // the one in BackAndForth, are released with Destruct.
    RuxScelCapabilitiesDestroy(again);
}

// ---- What the description asks of the model ----

bool DecodesAsBase64(const char* text, std::vector<uint8_t>* bytes)
{
    // Each started group of four characters gets room for three bytes, plus one spare byte. Five
    // characters give (5 + 3) / 4 * 3 + 1 = 7 bytes, four give 4, and an empty text still gives 1,
    // so data() points at real storage.
    bytes->assign((std::strlen(text) + 3) / 4 * 3 + 1, 0);
    size_t length = 0;
    if (!RuxBase64Decode(text, bytes->data(), &length))
        return false;
    // Shrinks the buffer to the decoded length, so that size() can be compared with the length in
    // the model. When decoding fails the vector keeps its zero filling, so its content means
    // something only after true.
    bytes->resize(length);
    return true;
}

// A candidate address is kept exactly when its transport is one of the manager's, its value is a
// socket address (or empty: no address at all) and every candidate attribute given is readable.
bool Readable(const RuxScelAddress* a, RuxSocketAddress* value)
{
    // This runs before the C string accessors below are used, since a C string ends at its first
    // NUL and the rest would go unnoticed. For the foundation it is the only test: any text
    // without a NUL byte is accepted.
    for (const RuxString* s :
         {RuxScelAddressGetTransport(a), RuxScelAddressGetValue(a), RuxScelAddressGetFoundation(a),
          RuxScelAddressGetType(a), RuxScelAddressGetRelated(a)})
        if (Cut(s))
            return false;
    const char* transport = RuxScelAddressGetTransportCStr(a);
    if (!transport || !RuxTransportManagerGetTransport(&Net()->manager, transport))
        return false;
    // An empty text skips the parsing and leaves *value as the caller set it, so the caller has to
    // clear it beforehand. The address can still be readable in that case.
    const RuxString* text = RuxScelAddressGetValue(a);
    if (RuxStringLength(text) > 0 &&
        !RuxSocketAddressConstructFromString(value, RuxStringData(text), RuxStringLength(text)))
        return false;
    // Receives the converted type and connection mode, but only the success of each conversion is
    // used.
    int32_t number;
    if (const char* type = RuxScelAddressGetTypeCStr(a))
    {
        if (!RuxTransportAddressTypeFromString(type, &number))
            return false;
    }
    if (const char* related = RuxScelAddressGetRelatedCStr(a))
    {
        // Parsed only to learn whether the text is an address, then released at once; the caller
        // gets just the main value.
        RuxSocketAddress s;
        if (!RuxSocketAddressConstructFromCStr(&s, related))
            return false;
        RuxSocketAddressDestruct(&s);
    }
    const RuxScelConnectionMode* mode = RuxScelAddressGetConnectionMode(a);
    // A missing mode is accepted; one that is given must have a counterpart in the model.
    return !mode || RuxScelConnectionModeToGeneric(*mode, &number);
}

// Compares one description address with the model address it became. The value argument is what
// Readable parsed from the same text, so it may be used only when that text was not empty; the
// check on kept sees to this.
void CheckAddress(const RuxScelAddress* s, const RuxSocketAddress* value,
                  const RuxTransportAddress* m)
{
    RUX_SCEL_CHECK(std::string(RuxTransportGetType(RuxTransportAddressGetTransport(m))) ==
                   std::string(RuxScelAddressGetTransportCStr(s)));
    const RuxSocketAddress* kept = RuxTransportAddressGetAddress(m);
    // An empty value text must give a model address without a socket address, not one filled with
    // zeros.
    RUX_SCEL_CHECK((RuxStringLength(RuxScelAddressGetValue(s)) > 0) == (kept != nullptr));
    // The scope takes part here because both sides were read from the same text. SameAddress
    // leaves it out, since the text in between is printed without it.
    RUX_SCEL_CHECK(!kept || RuxSocketAddressEqualWithScope(kept, value));
    RUX_SCEL_CHECK(SameText(RuxScelAddressGetFoundation(s), RuxTransportAddressGetFoundation(m)));
    const RuxUint* priority = RuxScelAddressGetPriority(s);
    const uint32_t* keptPriority = RuxTransportAddressGetPriority(m);
    RUX_SCEL_CHECK((priority == nullptr) == (keptPriority == nullptr) &&
                   (!priority || *priority == *keptPriority));
    // For type, related address and connection mode only presence is compared. Readable has
    // already shown that the texts convert, and SameAddress later compares the converted values
    // between the two models.
    RUX_SCEL_CHECK((RuxScelAddressGetType(s) == nullptr) ==
                   (RuxTransportAddressGetType(m) == nullptr));
    RUX_SCEL_CHECK((RuxScelAddressGetRelated(s) == nullptr) ==
                   (RuxTransportAddressGetRelatedAddress(m) == nullptr));
    RUX_SCEL_CHECK((RuxScelAddressGetConnectionMode(s) == nullptr) ==
                   (RuxTransportAddressGetConnectionMode(m) == nullptr));
    const RuxBool* isDefault = RuxScelAddressGetDefaultAddr(s);
    // A missing default flag counts as false, the same as a flag that is given as false.
    RUX_SCEL_CHECK(RuxTransportAddressIsDefault(m) == (isDefault && *isDefault));
}

void CheckComponent(const RuxScelComponent* s, const RuxComponent* m)
{
    const std::string type = RuxScelComponentGetTypeCStr(s);
    // Every model type other than RTP is expected to come from "RTCP/AVPF", so a third component
    // type would need its own case here and in RefusalExpected.
    RUX_SCEL_CHECK(type == (RuxComponentGetType(m) == RUX_COMPONENTTYPE_RTP ? "RTP" : "RTCP/AVPF"));
    // Presence only; method, mode and lengths are compared between the two models in
    // SameConnection.
    RUX_SCEL_CHECK((RuxScelComponentGetEncryption(s) == nullptr) == (m->encryption == nullptr));
    RUX_SCEL_CHECK((RuxScelComponentGetAuthentication(s) == nullptr) ==
                   (m->authentication == nullptr));
    // Addresses in order, the unreadable ones left out.
    const RuxVector_RuxScelAddress* given = RuxScelComponentGetAddress(s);
    // i walks the description and next walks the model, moving only for readable addresses. With
    // three addresses of which the second is unreadable, i = 0 is checked against model item 0, i
    // = 1 is skipped, i = 2 is checked against item 1, and next ends at 2.
    size_t next = 0;
    for (size_t i = 0; i < Count(given); ++i)
    {
        const RuxScelAddress* a = given->begin + i;
        RuxSocketAddress value;
        // Readable does not write the value for an empty text, so it must start in a known state.
        std::memset(&value, 0, sizeof value);
        if (!Readable(a, &value))
            continue;
        // Tested before the item is touched: a readable address that the model dropped stops the
        // run here instead of reading past the end.
        RUX_SCEL_CHECK(next < Count(&m->addresses));
        CheckAddress(a, &value, m->addresses.begin + next++);
    }
    // Catches the opposite case, a model that kept an address the description gives in unreadable
    // form.
    RUX_SCEL_CHECK(next == Count(&m->addresses));
}

void CheckProperties(const RuxVector_RuxScelProperty* s, const RuxVector_RuxProperty* m)
{
    // The counts must agree before the loop, which indexes both lists with the same i. Names and
    // values go through Text, so an absent one matches an empty one.
    RUX_SCEL_CHECK(Count(s) == Count(m));
    for (size_t i = 0; i < Count(s); ++i)
    {
        RUX_SCEL_CHECK(Text(RuxScelPropertyGetName(s->begin + i)) == Text(&m->begin[i].name));
        RUX_SCEL_CHECK(Text(RuxScelPropertyGetValue(s->begin + i)) == Text(&m->begin[i].value));
    }
}

void CheckFeedbackMessages(const RuxVector_RuxScelFeedbackMessage* s,
                           const RuxVector_RuxFeedbackMessage* m)
{
    RUX_SCEL_CHECK(Count(s) == Count(m));
    for (size_t i = 0; i < Count(s); ++i)
    {
        RUX_SCEL_CHECK(Text(RuxScelFeedbackMessageGetName(s->begin + i)) ==
                       Text(&m->begin[i].name));
        const RuxVector_RuxScelProperty* attributes =
            RuxScelFeedbackMessageGetAttributes(s->begin + i);
        // A missing attribute list must give an empty parameter list in the model.
        RUX_SCEL_CHECK(Count(attributes) == Count(&m->begin[i].params));
        if (attributes)
            CheckProperties(attributes, &m->begin[i].params);
    }
}

void CheckMedia(const RuxScelMedia* s, const RuxMedia* m)
{
    // The cast makes both sides unsigned, so a negative payload type in the model would become a
    // very large number and not match a small id.
    RUX_SCEL_CHECK(*RuxScelMediaGetId(s) == static_cast<RuxUint>(RuxMediaGetPayloadType(m)));
    RUX_SCEL_CHECK(Text(RuxScelMediaGetName(s)) == Text(RuxMediaGetName(m)));
    const RuxInt* clockRate = RuxScelMediaGetClockRate(s);
    // The description's clock rate is signed and the model's is unsigned. A negative rate is
    // expected to wrap: -1 becomes 4294967295. A missing rate becomes 0.
    RUX_SCEL_CHECK(RuxMediaGetClockRate(m) == (clockRate ? static_cast<uint32_t>(*clockRate) : 0));
    const RuxUint* channels = RuxScelMediaGetChannels(s);
    // A missing channel count means one channel, while a given 0 stays 0. SameConnection has to
    // allow for that 0 later.
    RUX_SCEL_CHECK(RuxMediaGetChannels(m) == (channels ? *channels : 1));
    const RuxUint* apt = RuxScelMediaGetApt(s);
    RUX_SCEL_CHECK(RuxMediaHasAssociatedPayloadType(m) == (apt != nullptr));
    RUX_SCEL_CHECK(!apt || static_cast<RuxUint>(RuxMediaGetAssociatedPayloadType(m)) == *apt);
    const RuxVector_RuxUint* bindings = RuxScelMediaGetBindings(s);
    const RuxUintVector* kept = RuxMediaGetBindings(m);
    // Absent and empty bindings count the same here; SameConnection is stricter and also compares
    // presence between the two models.
    RUX_SCEL_CHECK(Count(bindings) == Count(kept));
    for (size_t i = 0; i < Count(bindings); ++i)
        RUX_SCEL_CHECK(bindings->begin[i] == kept->begin[i]);
    CheckFeedbackMessages(RuxScelMediaGetFeedbackMessages(s), RuxMediaGetFeedbackMessagesConst(m));
    CheckProperties(RuxScelMediaGetProperties(s), &m->properties);
}

void CheckKey(const RuxScelMasterKey* s, const RuxMasterKey* m)
{
    std::vector<uint8_t> salt, key;
    // The expected bytes are decoded here from the description's text, so a key that was
    // shortened, padded or swapped with the salt in the model shows up as a difference in length
    // or content.
    RUX_SCEL_CHECK(DecodesAsBase64(RuxScelMasterKeyGetSaltCStr(s), &salt));
    RUX_SCEL_CHECK(DecodesAsBase64(RuxScelMasterKeyGetKeyCStr(s), &key));
    RUX_SCEL_CHECK(RuxMasterKeyGetSaltLength(m) == salt.size() &&
                   std::memcmp(RuxMasterKeyGetSalt(m), salt.data(), salt.size()) == 0);
    RUX_SCEL_CHECK(RuxMasterKeyGetKeyLength(m) == key.size() &&
                   std::memcmp(RuxMasterKeyGetKey(m), key.data(), key.size()) == 0);
    const RuxScelMasterKeyMki* mki = RuxScelMasterKeyGetMki(s);
    // Equal presence is settled first, so the next check can read both identifiers as soon as mki
    // is not null.
    RUX_SCEL_CHECK((mki == nullptr) == (RuxMasterKeyGetMki(m) == nullptr));
    RUX_SCEL_CHECK(!mki || (Text(RuxScelMasterKeyMkiGetMki(mki)) == Text(RuxMasterKeyGetMki(m)) &&
                            *RuxScelMasterKeyMkiGetLength(mki) == RuxMasterKeyGetMkiLength(m)));
    // The model has no absent state for these three numbers: a missing lifetime, derivation rate
    // or replay window is 0 there.
    const auto valueOr0 = [](const RuxUint* v) { return v ? *v : 0u; };
    RUX_SCEL_CHECK(RuxMasterKeyGetLifetime(m) == valueOr0(RuxScelMasterKeyGetLifeTime(s)));
    RUX_SCEL_CHECK(RuxMasterKeyGetKeyDerivationRate(m) ==
                   valueOr0(RuxScelMasterKeyGetKeyDerivationRate(s)));
    RUX_SCEL_CHECK(RuxMasterKeyGetReplayWindowSize(m) ==
                   valueOr0(RuxScelMasterKeyGetReplayWindowSize(s)));
}

void CheckConnection(const RuxScelConnection* s, const RuxConnection* m)
{
    RuxSourceType type;
    // The order matters: type is read only after the conversion succeeded and has set it.
    RUX_SCEL_CHECK(RuxSourceTypeFromCStr(RuxScelConnectionGetTypeCStr(s), &type) &&
                   type == RuxConnectionGetSourceType(m));
    RUX_SCEL_CHECK(*RuxScelConnectionGetId(s) == RuxConnectionGetId(m));
    // The model keeps the user name by value beside a presence flag. Turning that pair into a
    // pointer or null lets SameText tell a missing name from an empty one; the password is handled
    // the same way.
    RUX_SCEL_CHECK(
        SameText(RuxScelConnectionGetUsername(s), m->usernamePresent ? &m->username : nullptr));
    RUX_SCEL_CHECK(
        SameText(RuxScelConnectionGetPassword(s), m->passwordPresent ? &m->password : nullptr));

    const RuxScelSrtp* srtp = RuxScelConnectionGetSrtp(s);
    // An SRTP element without any keys must still give a key object, one whose count is 0.
    RUX_SCEL_CHECK((srtp == nullptr) == (m->srtpKeys == nullptr));
    if (srtp)
    {
        const RuxVector_RuxScelMasterKey* keys = RuxScelSrtpGetKeys(srtp);
        RUX_SCEL_CHECK(Count(keys) == RuxSrtpKeysGetCount(m->srtpKeys));
        for (size_t i = 0; i < Count(keys); ++i)
            CheckKey(keys->begin + i, RuxSrtpKeysGetMasterKey(m->srtpKeys, i));
    }
    const RuxVector_RuxScelComponent* components = RuxScelConnectionGetComponent(s);
    RUX_SCEL_CHECK(Count(components) == Count(&m->components));
    for (size_t i = 0; i < Count(components); ++i)
        CheckComponent(components->begin + i, m->components.begin + i);

    const RuxVector_RuxScelMedia* media = RuxScelConnectionGetReceiveMedia(s);
    // Presence and count are checked separately, because an empty list that was given must stay
    // distinguishable from a missing one. The feedback messages and extension headers below follow
    // the same rule.
    RUX_SCEL_CHECK((media != nullptr) == m->mediaListPresent);
    RUX_SCEL_CHECK(Count(media) == Count(&m->mediaList));
    for (size_t i = 0; i < Count(media); ++i) CheckMedia(media->begin + i, m->mediaList.begin + i);

    const RuxVector_RuxScelFeedbackMessage* messages = RuxScelConnectionGetFeedbackMessages(s);
    RUX_SCEL_CHECK((messages != nullptr) == m->feedbackMessagesPresent);
    CheckFeedbackMessages(messages, &m->feedbackMessages);

    const RuxVector_RuxScelRtpExtensionHeader* headers = RuxScelConnectionGetExtHeaders(s);
    RUX_SCEL_CHECK((headers != nullptr) == m->extensionHeadersPresent);
    RUX_SCEL_CHECK(Count(headers) == Count(&m->extensionHeaders));
    for (size_t i = 0; i < Count(headers); ++i)
    {
        const RuxScelRtpExtensionHeader* h = headers->begin + i;
        const RuxExtensionHeader* kept = m->extensionHeaders.begin + i;
        RUX_SCEL_CHECK(Text(RuxScelRtpExtensionHeaderGetUri(h)) == Text(&kept->uri));
        RUX_SCEL_CHECK(*RuxScelRtpExtensionHeaderGetId(h) == kept->id);
        // A given direction is held only to the range of the enumeration; its exact value is not
        // compared with the text. Only a missing direction has a fixed result, INACTIVE.
        RUX_SCEL_CHECK(kept->direction <= RUX_EXTENSIONHEADERDIRECTION_SENDONLY);
        if (!RuxScelRtpExtensionHeaderGetDirection(h))
            RUX_SCEL_CHECK(kept->direction == RUX_EXTENSIONHEADERDIRECTION_INACTIVE);
    }
}

void CheckSource(const RuxScelSource* s, const RuxSource* m)
{
    RuxSourceType type;
    RUX_SCEL_CHECK(RuxSourceTypeFromCStr(RuxScelSourceGetTypeCStr(s), &type) &&
                   type == RuxSourceGetType(m));
    RUX_SCEL_CHECK(*RuxScelSourceGetId(s) == RuxSourceGetId(m));
    RUX_SCEL_CHECK(Text(RuxScelSourceGetName(s)) == Text(RuxSourceGetName(m)));
    const RuxBool* enabled = RuxScelSourceGetEnabled(s);
    // A missing enabled flag means disabled.
    RUX_SCEL_CHECK(RuxSourceIsEnabled(m) == (enabled && *enabled));
    const RuxUint* secondary = RuxScelSourceGetSecondaryId(s);
    RUX_SCEL_CHECK(RuxSourceHasSecondaryId(m) == (secondary != nullptr));
    RUX_SCEL_CHECK(!secondary || *secondary == RuxSourceGetSecondaryId(m));
    CheckProperties(RuxScelSourceGetProperties(s), &m->properties);
}

// Everything the description holds is in the model, in order.
void CheckTranslated(const RuxScelCapabilities* s, const RuxCapabilities* m)
{
    // This is required of each translated model, whatever the description contains.
    RUX_SCEL_CHECK(RuxCapabilitiesGetShowByDefault(m));
    const RuxVector_RuxScelConnection* connections = RuxScelCapabilitiesGetConnections(s);
    RUX_SCEL_CHECK((connections != nullptr) == m->hasConnections);
    RUX_SCEL_CHECK(Count(connections) == Count(&m->connections));
    for (size_t i = 0; i < Count(connections); ++i)
        CheckConnection(connections->begin + i, m->connections.begin + i);

    const RuxVector_RuxScelSource* sources = RuxScelCapabilitiesGetSources(s);
    // Unlike the connections above, the source list must be marked present even when the
    // description has none; it is then simply empty.
    RUX_SCEL_CHECK(m->hasSources && Count(sources) == Count(&m->sources));
    for (size_t i = 0; i < Count(sources); ++i)
        CheckSource(sources->begin + i, m->sources.begin + i);

    const RuxScelExtension* extension = RuxScelCapabilitiesGetExtensions(s);
    RUX_SCEL_CHECK((extension != nullptr) == m->hasStringList);
    // Collects the expected strings in order. An item without a body adds nothing, so three items
    // of which the second has no body must give two strings in the model. An extension with no
    // usable item gives a list that is present but empty, the case CheckSecondModel treats
    // specially.
    std::vector<std::string> ids;
    if (extension)
    {
        const RuxVector_RuxScelCategory* items = RuxScelExtensionGetItems(extension);
        for (size_t i = 0; i < Count(items); ++i)
            if (const RuxScelBody* body = RuxScelCategoryGetBody(items->begin + i))
                ids.push_back(Text(RuxScelBodyGetId(body)));
    }
    RUX_SCEL_CHECK(ids.size() == Count(&m->stringList));
    for (size_t i = 0; i < ids.size(); ++i) RUX_SCEL_CHECK(ids[i] == Text(m->stringList.begin + i));

    const RuxUint* bandwidth = RuxScelCapabilitiesGetBandwidth(s);
    RUX_SCEL_CHECK(RuxCapabilitiesGetBandwidth(m) == (bandwidth ? *bandwidth : 0));
}

// The causes for which the translation may refuse the whole description: a type text outside its
// table, key text that is not base64, a text with a NUL byte, a payload type above 127.
bool UnknownSourceType(const RuxString* text)
{
    RuxSourceType type;
    // The NUL test comes first: as a C string, a known type name followed by a NUL byte and more
    // text would look like the plain name and pass.
    return Cut(text) || !RuxSourceTypeFromCStr(RuxStringCStr(text), &type);
}

bool CutProperty(const RuxVector_RuxScelProperty* properties)
{
    // A missing list leaves this false. One NUL byte in any name or value is enough to make it
    // true.
    bool cut = false;
    for (size_t i = 0; i < Count(properties); ++i)
        cut |= Cut(RuxScelPropertyGetName(properties->begin + i)) ||
               Cut(RuxScelPropertyGetValue(properties->begin + i));
    return cut;
}

bool CutFeedbackMessage(const RuxVector_RuxScelFeedbackMessage* messages)
{
    bool cut = false;
    for (size_t i = 0; i < Count(messages); ++i)
        cut |= Cut(RuxScelFeedbackMessageGetName(messages->begin + i)) ||
               CutProperty(RuxScelFeedbackMessageGetAttributes(messages->begin + i));
    return cut;
}

bool BadKey(const RuxScelMasterKey* key)
{
    // Scratch space; only the success of the decoding counts. The NUL tests stand before it
    // because the decoder is given C strings, which would hide whatever follows a NUL byte.
    std::vector<uint8_t> bytes;
    const RuxScelMasterKeyMki* mki = RuxScelMasterKeyGetMki(key);
    return Cut(RuxScelMasterKeyGetSalt(key)) || Cut(RuxScelMasterKeyGetKey(key)) ||
           (mki && Cut(RuxScelMasterKeyMkiGetMki(mki))) ||
           !DecodesAsBase64(RuxScelMasterKeyGetSaltCStr(key), &bytes) ||
           !DecodesAsBase64(RuxScelMasterKeyGetKeyCStr(key), &bytes);
}

// Collects the causes that entitle the translation to fail. The result is a permission; the
// payload type flag is stronger, as the caller then demands failure. That flag is only ever set
// here, so the caller must start it as false. A new cause of refusal in the translation must be
// added here, or inputs that meet it abort the run.
bool RefusalExpected(const RuxScelCapabilities* s, bool* payloadTypeAbove127)
{
    // The scan does not stop at the first cause: a payload type above 127 in a later connection
    // has to be found even when an earlier source already justifies a refusal.
    bool refused = false;
    const RuxVector_RuxScelSource* sources = RuxScelCapabilitiesGetSources(s);
    for (size_t i = 0; i < Count(sources); ++i)
        refused |= UnknownSourceType(RuxScelSourceGetType(sources->begin + i)) ||
                   Cut(RuxScelSourceGetName(sources->begin + i)) ||
                   CutProperty(RuxScelSourceGetProperties(sources->begin + i));
    if (const RuxScelExtension* extension = RuxScelCapabilitiesGetExtensions(s))
    {
        const RuxVector_RuxScelCategory* items = RuxScelExtensionGetItems(extension);
        for (size_t i = 0; i < Count(items); ++i)
            if (const RuxScelBody* body = RuxScelCategoryGetBody(items->begin + i))
                refused |= Cut(RuxScelBodyGetId(body));
    }
    const RuxVector_RuxScelConnection* connections = RuxScelCapabilitiesGetConnections(s);
    for (size_t i = 0; i < Count(connections); ++i)
    {
        const RuxScelConnection* c = connections->begin + i;
        refused |= UnknownSourceType(RuxScelConnectionGetType(c)) ||
                   Cut(RuxScelConnectionGetUsername(c)) || Cut(RuxScelConnectionGetPassword(c)) ||
                   CutFeedbackMessage(RuxScelConnectionGetFeedbackMessages(c));
        // Only the component type can justify a refusal. Candidate addresses are not examined,
        // because an unreadable one is dropped from the model and the rest of the description is
        // still translated.
        const RuxVector_RuxScelComponent* components = RuxScelConnectionGetComponent(c);
        for (size_t j = 0; j < Count(components); ++j)
        {
            const RuxString* type = RuxScelComponentGetType(components->begin + j);
            // Text keeps NUL bytes and the comparison covers the full length, so "RTP" followed by
            // a NUL byte differs from "RTP" and needs no separate test.
            refused |= Text(type) != "RTP" && Text(type) != "RTCP/AVPF";
        }
        if (const RuxScelSrtp* srtp = RuxScelConnectionGetSrtp(c))
        {
            const RuxVector_RuxScelMasterKey* keys = RuxScelSrtpGetKeys(srtp);
            for (size_t j = 0; j < Count(keys); ++j) refused |= BadKey(keys->begin + j);
        }
        const RuxVector_RuxScelMedia* media = RuxScelConnectionGetReceiveMedia(c);
        // An id of 127 is still allowed; 128 sets the flag. The flag stays set whatever the later
        // media hold.
        for (size_t j = 0; j < Count(media); ++j)
        {
            *payloadTypeAbove127 |= *RuxScelMediaGetId(media->begin + j) > 127;
            refused |= Cut(RuxScelMediaGetName(media->begin + j)) ||
                       CutFeedbackMessage(RuxScelMediaGetFeedbackMessages(media->begin + j)) ||
                       CutProperty(RuxScelMediaGetProperties(media->begin + j));
        }
        const RuxVector_RuxScelRtpExtensionHeader* headers = RuxScelConnectionGetExtHeaders(c);
        for (size_t j = 0; j < Count(headers); ++j)
            refused |= Cut(RuxScelRtpExtensionHeaderGetUri(headers->begin + j));
    }
    return refused || *payloadTypeAbove127;
}

// ---- Model -> description -> model ----

// The value and the related address are printed without a scope: an interface index means
// nothing to the peer.
void SameAddress(const RuxTransportAddress* a, const RuxTransportAddress* b)
{
    // Compared by pointer: both models take their transports from the one manager that Net()
    // returns, so the same transport is the same object.
    RUX_SCEL_CHECK(RuxTransportAddressGetTransport(a) == RuxTransportAddressGetTransport(b));
    const RuxSocketAddress* sa = RuxTransportAddressGetAddress(a);
    const RuxSocketAddress* sb = RuxTransportAddressGetAddress(b);
    // The pattern for each optional member here: presence must agree first, and only then are both
    // pointers read.
    RUX_SCEL_CHECK((sa == nullptr) == (sb == nullptr) && (!sa || RuxSocketAddressEqual(sa, sb)));
    RUX_SCEL_CHECK(
        SameText(RuxTransportAddressGetFoundation(a), RuxTransportAddressGetFoundation(b)));
    const uint32_t* pa = RuxTransportAddressGetPriority(a);
    const uint32_t* pb = RuxTransportAddressGetPriority(b);
    RUX_SCEL_CHECK((pa == nullptr) == (pb == nullptr) && (!pa || *pa == *pb));
    const int32_t* ta = RuxTransportAddressGetType(a);
    const int32_t* tb = RuxTransportAddressGetType(b);
    RUX_SCEL_CHECK((ta == nullptr) == (tb == nullptr) && (!ta || *ta == *tb));
    const RuxSocketAddress* ra = RuxTransportAddressGetRelatedAddress(a);
    const RuxSocketAddress* rb = RuxTransportAddressGetRelatedAddress(b);
    RUX_SCEL_CHECK((ra == nullptr) == (rb == nullptr) && (!ra || RuxSocketAddressEqual(ra, rb)));
    const int32_t* ma = RuxTransportAddressGetConnectionMode(a);
    const int32_t* mb = RuxTransportAddressGetConnectionMode(b);
    RUX_SCEL_CHECK((ma == nullptr) == (mb == nullptr) && (!ma || *ma == *mb));
    RUX_SCEL_CHECK(RuxTransportAddressIsDefault(a) == RuxTransportAddressIsDefault(b));
}

void SameProperties(const RuxVector_RuxProperty* a, const RuxVector_RuxProperty* b)
{
    RUX_SCEL_CHECK(Count(a) == Count(b));
    // The equal counts checked above keep the index valid in the second list.
    for (size_t i = 0; i < Count(a); ++i)
        RUX_SCEL_CHECK(RuxPropertyEqual(a->begin + i, b->begin + i));
}

void SameFeedbackMessages(const RuxVector_RuxFeedbackMessage* a,
                          const RuxVector_RuxFeedbackMessage* b)
{
    RUX_SCEL_CHECK(Count(a) == Count(b));
    for (size_t i = 0; i < Count(a); ++i)
    {
        RUX_SCEL_CHECK(Text(&a->begin[i].name) == Text(&b->begin[i].name));
        SameProperties(&a->begin[i].params, &b->begin[i].params);
    }
}

void SameConnection(const RuxConnection* a, const RuxConnection* b)
{
    // Ids, types, profiles, flags, credentials, headers and media as the model compares them.
    // Channels are written only above 1, so a count of 0 comes back as the default 1.
    RUX_SCEL_CHECK(Count(&a->mediaList) == Count(&b->mediaList));
    // The media are compared one by one before the connections as a whole, so a difference is
    // reported for the member that broke and the 0 to 1 change in channels can be let through by
    // itself.
    for (size_t i = 0; i < Count(&a->mediaList); ++i)
    {
        const RuxMedia* ma = a->mediaList.begin + i;
        const RuxMedia* mb = b->mediaList.begin + i;
        RUX_SCEL_CHECK(RuxMediaGetPayloadType(ma) == RuxMediaGetPayloadType(mb));
        RUX_SCEL_CHECK(Text(RuxMediaGetName(ma)) == Text(RuxMediaGetName(mb)));
        RUX_SCEL_CHECK(RuxMediaGetClockRate(ma) == RuxMediaGetClockRate(mb));
        // Only this direction is allowed: 0 in the first model may be 1 in the second, but 1 may
        // not turn into 0, nor 0 into 2.
        RUX_SCEL_CHECK(RuxMediaGetChannels(ma) == RuxMediaGetChannels(mb) ||
                       (RuxMediaGetChannels(ma) == 0 && RuxMediaGetChannels(mb) == 1));
        RUX_SCEL_CHECK(RuxMediaHasAssociatedPayloadType(ma) ==
                       RuxMediaHasAssociatedPayloadType(mb));
        RUX_SCEL_CHECK(!RuxMediaHasAssociatedPayloadType(ma) ||
                       RuxMediaGetAssociatedPayloadType(ma) ==
                           RuxMediaGetAssociatedPayloadType(mb));
        const RuxUintVector* ba = RuxMediaGetBindings(ma);
        const RuxUintVector* bb = RuxMediaGetBindings(mb);
        RUX_SCEL_CHECK((ba == nullptr) == (bb == nullptr) && Count(ba) == Count(bb));
        for (size_t j = 0; j < Count(ba); ++j) RUX_SCEL_CHECK(ba->begin[j] == bb->begin[j]);
        SameFeedbackMessages(RuxMediaGetFeedbackMessagesConst(ma),
                             RuxMediaGetFeedbackMessagesConst(mb));
        SameProperties(&ma->properties, &mb->properties);
    }
    // The comparison of whole connections would trip over the permitted channel change, so it runs
    // against a copy of b. Where a has 0 channels the copy is set to 0 as well: channels {0, 2} in
    // a and {1, 2} in b become {0, 2} in the copy. b itself stays untouched.
    RuxConnection copy;
    RUX_SCEL_CHECK(RuxConnectionConstructCopy(&copy, b) != nullptr);
    // Indexing a with the copy's count relies on the media counts having been found equal at the
    // top.
    for (size_t i = 0; i < Count(&copy.mediaList); ++i)
        if (RuxMediaGetChannels(a->mediaList.begin + i) == 0)
            RuxMediaSetChannels(copy.mediaList.begin + i, 0);
    RUX_SCEL_CHECK(RuxConnectionEqual(a, &copy));
    RuxConnectionDestruct(&copy);
    SameFeedbackMessages(&a->feedbackMessages, &b->feedbackMessages);

    // What the model's comparison leaves out: keys, descriptions and candidate attributes.
    RUX_SCEL_CHECK((a->srtpKeys == nullptr) == (b->srtpKeys == nullptr));
    if (a->srtpKeys)
    {
        RUX_SCEL_CHECK(RuxSrtpKeysGetCount(a->srtpKeys) == RuxSrtpKeysGetCount(b->srtpKeys));
        for (size_t i = 0; i < RuxSrtpKeysGetCount(a->srtpKeys); ++i)
        {
            const RuxMasterKey* ka = RuxSrtpKeysGetMasterKey(a->srtpKeys, i);
            const RuxMasterKey* kb = RuxSrtpKeysGetMasterKey(b->srtpKeys, i);
            RUX_SCEL_CHECK(RuxMasterKeyEqual(ka, kb));
            RUX_SCEL_CHECK(SameText(RuxMasterKeyGetMki(ka), RuxMasterKeyGetMki(kb)) &&
                           RuxMasterKeyGetMkiLength(ka) == RuxMasterKeyGetMkiLength(kb));
            RUX_SCEL_CHECK(
                RuxMasterKeyGetLifetime(ka) == RuxMasterKeyGetLifetime(kb) &&
                RuxMasterKeyGetKeyDerivationRate(ka) == RuxMasterKeyGetKeyDerivationRate(kb) &&
                RuxMasterKeyGetReplayWindowSize(ka) == RuxMasterKeyGetReplayWindowSize(kb));
        }
    }
    for (size_t i = 0; i < Count(&a->components); ++i)
    {
        const RuxComponent* ca = a->components.begin + i;
        const RuxComponent* cb = b->components.begin + i;
        RUX_SCEL_CHECK((ca->encryption == nullptr) == (cb->encryption == nullptr));
        if (ca->encryption)
        {
            // Methods are compared as plain text, where absent equals empty; for the mode,
            // presence has to agree too.
            RUX_SCEL_CHECK(Text(RuxEncryptionGetMethod(ca->encryption)) ==
                           Text(RuxEncryptionGetMethod(cb->encryption)));
            RUX_SCEL_CHECK(SameText(RuxEncryptionGetMode(ca->encryption),
                                    RuxEncryptionGetMode(cb->encryption)));
            RUX_SCEL_CHECK(RuxEncryptionGetKeyLength(ca->encryption) ==
                           RuxEncryptionGetKeyLength(cb->encryption));
        }
        RUX_SCEL_CHECK((ca->authentication == nullptr) == (cb->authentication == nullptr));
        if (ca->authentication)
        {
            const RuxAuthentication* aa = ca->authentication;
            const RuxAuthentication* ab = cb->authentication;
            RUX_SCEL_CHECK(Text(RuxAuthenticationGetMethod(aa)) ==
                           Text(RuxAuthenticationGetMethod(ab)));
            // The mode text is read only when both flags say it is present.
            RUX_SCEL_CHECK(aa->modePresent == ab->modePresent &&
                           (!aa->modePresent || Text(RuxAuthenticationGetMode(aa)) ==
                                                    Text(RuxAuthenticationGetMode(ab))));
            RUX_SCEL_CHECK(RuxAuthenticationGetKeyLength(aa) == RuxAuthenticationGetKeyLength(ab) &&
                           RuxAuthenticationGetTagLength(aa) == RuxAuthenticationGetTagLength(ab));
        }
        for (size_t j = 0; j < Count(&ca->addresses); ++j)
            SameAddress(ca->addresses.begin + j, cb->addresses.begin + j);
    }
}

// The second model against the first: equal in every member the translations carry. An empty
// capability string list writes no extension, so it comes back absent.
void CheckSecondModel(const RuxCapabilities* first, const RuxCapabilities* second)
{
    RUX_SCEL_CHECK(
        first->bandwidth == second->bandwidth && first->showByDefault == second->showByDefault &&
        first->hasSources == second->hasSources && first->hasConnections == second->hasConnections);
    // If the first model has a list that is present but holds no strings, the second must have
    // none. This is why the flag is compared with the count and not with the first model's flag;
    // the strings themselves must still be equal.
    RUX_SCEL_CHECK(second->hasStringList == (Count(&first->stringList) > 0));
    RUX_SCEL_CHECK(RuxVector_RuxStringEqual(&first->stringList, &second->stringList));
    RUX_SCEL_CHECK(RuxVector_RuxSourceEqual(&first->sources, &second->sources));
    RUX_SCEL_CHECK(Count(&first->connections) == Count(&second->connections));
    for (size_t i = 0; i < Count(&first->connections); ++i)
        SameConnection(first->connections.begin + i, second->connections.begin + i);
}

// Takes a model built from a description back to a description and on to a second model. The text
// of the new description is checked on its own, by reading it and writing it again.
void BackAndForth(const RuxCapabilities* first)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxScelCapabilities description;
    // Every address of the in-memory transports prints, so nothing here may fail.
    RUX_SCEL_CHECK(RuxScelCapabilitiesConstructFromGeneric(&description, first, allocator) !=
                   nullptr);
    const std::string text = Write(&description, false, true);
    RuxScelCapabilities* read = RuxScelCapabilitiesParseBuffer(text.data(), text.size(), allocator);
    RUX_SCEL_CHECK(read != nullptr);
    RUX_SCEL_CHECK(Write(read, false, true) == text);
    RuxScelCapabilitiesDestroy(read);

    // The second model is built from the description record itself, not from the one read back
    // from text, so a difference found below comes from the two translations and not from the
    // writer or parser.
    RuxCapabilities second;
    // This must be the same manager that served the first model, or the transport pointers
    // compared in SameAddress would differ.
    RUX_SCEL_CHECK(RuxCapabilitiesConstructFromScel(&second, &description, &Net()->manager,
                                                    allocator) != nullptr);
    CheckSecondModel(first, &second);
    RuxCapabilitiesDestruct(&second);
    RuxScelCapabilitiesDestruct(&description);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process, at the first input; later inputs reuse the result. The && stops at
    // the first step that fails.
    static const bool initialized =
        RuxXmlInitialize() && RuxScelInitialize() && RuxTransportInitialize();
    RUX_SCEL_CHECK(initialized);
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    // The input has no terminating NUL, so its size is passed along with it.
    RuxScelCapabilities* description =
        RuxScelCapabilitiesParseBuffer(reinterpret_cast<const char*>(data), size, allocator);
    // Input that does not parse is an ordinary result and ends the run without a failure; there is
    // no record to release yet.
    if (!description)
        return 0;
    // The text checks run for each description that parses, including those the translation will
    // refuse.
    WriteAndReadBack(description, false, true);
    WriteAndReadBack(description, false, false);
    WriteAndReadBack(description, true, true);

    // Must start as false, because RefusalExpected sets it but does not clear it.
    bool payloadTypeAbove127 = false;
    const bool refusable = RefusalExpected(description, &payloadTypeAbove127);
    // Plain storage until the translation succeeds, so it is checked and destructed only in the
    // branch below.
    RuxCapabilities model;
    const bool translated = RuxCapabilitiesConstructFromScel(&model, description, &Net()->manager,
                                                             allocator) != nullptr;
    // A failure needs a cause, but a cause does not force a failure here. If an unknown type or
    // bad key text were translated all the same, CheckTranslated would stop the run, since it
    // converts those texts again and demands success.
    RUX_SCEL_CHECK(translated || refusable);
    // A payload type of 200 sets both flags, so the only accepted outcome is a refusal.
    RUX_SCEL_CHECK(!translated || !payloadTypeAbove127);
    if (translated)
    {
        // The first model is compared with its description before it serves as the reference for
        // the way back.
        CheckTranslated(description, &model);
        BackAndForth(&model);
        RuxCapabilitiesDestruct(&model);
    }
    // Released last, because CheckTranslated still reads the description while the model exists.
    RuxScelCapabilitiesDestroy(description);
    return 0;
}
