/*
 * Tests connections, their components and their master keys for copying, assigning, comparing and
 * wiping, with attention to who owns each allocation. MakeConnection builds the fully populated
 * sample that the copy, address comparison and failure tests start from, and HasKey checks that
 * the sample's key survived. Most tests run on a counting test heap: they destruct what they built
 * and then expect no live blocks, so the destruct calls are part of what is tested. The failure
 * tests make one allocation at a time fail, and the last allocator here searches freed blocks for
 * key bytes.
 */
#include "RuxConnection.h"

#include <gtest/gtest.h>

#include <cstring>

#include "RuxSignalingTesting.h"

namespace
{
// The salt and key share no 8-byte run, and HasKey and the snooping allocator both compare against
// these arrays. New values should stay distinctive, because an all-equal or very common pattern
// could turn up in a freed block by chance.
const uint8_t kSalt[14] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0,
                           0x0F, 0xE1, 0x1E, 0xD2, 0x2D, 0xB4, 0x4B};
const uint8_t kKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                          0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF1, 0xF2};

// A transport with just enough set up for addresses to refer to it. The transport points at the
// table inside the same object, so a copy of this struct would still point into the original. Keep
// the object in place and alive for as long as addresses built on it are in use.
struct TestTransport
{
    RuxTransportPlugIn table;
    RuxTransport transport;
    TestTransport()
    {
        // Everything but the protocol name and the flags is null, so the tests can only use this
        // transport to describe addresses, not to carry traffic.
        RuxTransportPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, "UDP", RUX_FALSE, RUX_TRUE,
                                    RUX_TRUE);
        transport.plugIn = &table;
    }
};

// A candidate address with a foundation, so that copying it allocates.
void MakeAddress(RuxTransportAddress* t, RuxTransport* transport, const char* text, int32_t type,
                 RuxAllocator* allocator)
{
    // The fatal ASSERT macros of GoogleTest return from the current function, which is why this
    // helper and MakeConnection return void and hand their result back through a pointer.
    RuxSocketAddress s;
    ASSERT_NE(RuxSocketAddressConstructFromCStr(&s, text), nullptr);
    ASSERT_NE(RuxTransportAddressConstructFromSocketAddress(t, transport, &s), nullptr);
    // Type 0 means the setter is not called at all, which gives the "type absent" case an address
    // that never had a candidate type.
    if (type)
        RuxTransportAddressSetType(t, type);
    ASSERT_TRUE(RuxTransportAddressSetFoundationCStr(t, "1", allocator));
}

// A secure audio connection as the application builds it: RTP and RTCP components over one
// address list, AVPF, media, feedback messages, header extensions, credentials and a master key.
void MakeConnection(RuxConnection* c, RuxTransport* transport, RuxAllocator* allocator)
{
    RuxConnectionConstruct(c, 7, RUX_SOURCETYPE_AUDIO, RUX_CONNECTIONPROFILE_AVPF, allocator);
    RuxVector_RuxTransportAddress addresses;
    RuxVector_RuxTransportAddressConstructDefault(&addresses, allocator);
    RuxTransportAddress a;
    MakeAddress(&a, transport, "10.0.0.1:5000", RUX_TRANSPORT_ADDRESS_TYPE_HOST, allocator);
    ASSERT_TRUE(RuxVector_RuxTransportAddressPushBack(&addresses, &a));
    // The list holds its own copy after the push, so the local one is destructed at once. The same
    // build, add, destruct pattern repeats for every part below; leaving out one destruct would
    // show up as a live block at the end of the tests.
    RuxTransportAddressDestruct(&a);
    for (int32_t type : {RUX_COMPONENTTYPE_RTP, RUX_COMPONENTTYPE_RTCP})
    {
        RuxComponent component;
        ASSERT_NE(RuxComponentConstruct(&component, type, &addresses, allocator), nullptr);
        ASSERT_TRUE(RuxComponentSetEncryptionCStr(&component, "AES", "CM", 128));
        ASSERT_TRUE(RuxComponentSetAuthenticationCStr(&component, "SHA-1", "HMAC", 160, 80));
        ASSERT_TRUE(RuxConnectionAddComponent(c, &component));
        RuxComponentDestruct(&component);
    }
    // Both components have been built from the list by now and keep their own addresses, so the
    // list can go before the connection is used.
    RuxVector_RuxTransportAddressDestruct(&addresses);

    RuxVector_RuxMedia media;
    RuxVector_RuxMediaConstructDefault(&media, allocator);
    RuxMedia m;
    ASSERT_NE(RuxMediaConstruct(&m, 99, "SPEEX", allocator), nullptr);
    RuxMediaSetClockRate(&m, 32000);
    ASSERT_TRUE(RuxVector_RuxMediaPushBack(&media, &m));
    RuxMediaDestruct(&m);
    ASSERT_TRUE(RuxConnectionSetMediaList(c, &media));
    RuxVector_RuxMediaDestruct(&media);

    RuxVector_RuxFeedbackMessage messages;
    RuxVector_RuxFeedbackMessageConstructDefault(&messages, allocator);
    RuxFeedbackMessage f;
    ASSERT_NE(RuxFeedbackMessageConstruct(&f, "abafb", allocator), nullptr);
    ASSERT_TRUE(RuxVector_RuxFeedbackMessagePushBack(&messages, &f));
    RuxFeedbackMessageDestruct(&f);
    ASSERT_TRUE(RuxConnectionSetFeedbackMessages(c, &messages));
    RuxVector_RuxFeedbackMessageDestruct(&messages);

    RuxVector_RuxExtensionHeader headers;
    RuxVector_RuxExtensionHeaderConstructDefault(&headers, allocator);
    RuxExtensionHeader h;
    ASSERT_NE(RuxExtensionHeaderConstruct(&h, "urn:x", 8, allocator), nullptr);
    ASSERT_TRUE(RuxVector_RuxExtensionHeaderPushBack(&headers, &h));
    RuxExtensionHeaderDestruct(&h);
    ASSERT_TRUE(RuxConnectionSetExtensionHeaders(c, &headers));
    RuxVector_RuxExtensionHeaderDestruct(&headers);

    ASSERT_TRUE(RuxConnectionSetUsername(c, "user"));
    ASSERT_TRUE(RuxConnectionSetPassword(c, "secret-password"));
    // Keys are nested two deep: the master key is copied into the key set and the key set into the
    // connection. Both locals are destructed afterwards, which leaves the connection as the sole
    // holder of its key bytes.
    RuxSrtpKeys keys;
    RuxSrtpKeysConstruct(&keys, allocator);
    RuxMasterKey k;
    ASSERT_NE(RuxMasterKeyConstruct(&k, kSalt, sizeof kSalt, kKey, sizeof kKey, allocator),
              nullptr);
    ASSERT_TRUE(RuxMasterKeySetMki(&k, "1", 4));
    ASSERT_TRUE(RuxSrtpKeysAddMasterKey(&keys, &k));
    RuxMasterKeyDestruct(&k);
    ASSERT_TRUE(RuxConnectionSetSrtpKeys(c, &keys));
    RuxSrtpKeysDestruct(&keys);
}

// True when the connection holds exactly one master key whose key and salt match the constants. A
// connection without keys gives false rather than a crash.
bool HasKey(const RuxConnection* c)
{
    const RuxSrtpKeys* keys = RuxConnectionGetSrtpKeys(c);
    if (!keys || RuxSrtpKeysGetCount(keys) != 1)
        return false;
    const RuxMasterKey* k = RuxSrtpKeysGetMasterKey(keys, 0);
    // Each length is checked before its memcmp, so a shorter stored key or salt ends the chain
    // instead of being read past its end.
    return RuxMasterKeyGetKeyLength(k) == sizeof kKey &&
           std::memcmp(RuxMasterKeyGetKey(k), kKey, sizeof kKey) == 0 &&
           RuxMasterKeyGetSaltLength(k) == sizeof kSalt &&
           std::memcmp(RuxMasterKeyGetSalt(k), kSalt, sizeof kSalt) == 0;
}

TEST(Connection, CopyOwnsItsKeysAndEqualsItsSource)
{
    TestTransport t;
    RuxTestAllocator heap;
    RuxConnection source, copy;
    MakeConnection(&source, &t.transport, heap.get());
    ASSERT_NE(RuxConnectionConstructCopy(&copy, &source), nullptr);
    EXPECT_TRUE(RuxConnectionEqual(&source, &source));
    EXPECT_TRUE(RuxConnectionEqual(&copy, &source));
    // Different addresses show that the copy has a key set of its own and does not share the
    // source's.
    EXPECT_NE(RuxConnectionGetSrtpKeys(&copy), RuxConnectionGetSrtpKeys(&source));
    // The source goes first on purpose: whatever is read from the copy after this point cannot
    // come from memory the source still owns.
    RuxConnectionDestruct(&source);
    EXPECT_TRUE(HasKey(&copy));
    EXPECT_STREQ(RuxConnectionGetPassword(&copy), "secret-password");
    RuxComponent* rtcp = RuxConnectionGetComponentByType(&copy, RUX_COMPONENTTYPE_RTCP);
    ASSERT_NE(rtcp, nullptr);
    EXPECT_STREQ(RuxComponentGetEncryptionModeCStr(rtcp), "CM");
    RuxConnectionDestruct(&copy);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    // Zero live blocks alone would not reveal a block returned wrongly, so the bad frees are
    // counted separately.
    EXPECT_EQ(heap.badFrees(), 0u);
}

// Each case copies the base, replaces only the first RTP address of the copy and compares. The
// RTCP component and everything else stay equal, so the outcome depends on that single address.
// The first row writes back an equal address and must still compare equal, which shows that the
// replacement itself causes no difference.
TEST(Connection, EqualityComparesAddressesMemberByMember)
{
    // The IPv4-mapped IPv6 row names the same host and port as the base, yet counts as different
    // because the address family differs.
    const struct
    {
        const char* address;
        int32_t type;
        bool equal;
    } cases[] = {
        {"10.0.0.1:5000", RUX_TRANSPORT_ADDRESS_TYPE_HOST, true},
        {"10.0.0.1:5001", RUX_TRANSPORT_ADDRESS_TYPE_HOST, false},           // port
        {"10.0.0.2:5000", RUX_TRANSPORT_ADDRESS_TYPE_HOST, false},           // address
        {"[::ffff:10.0.0.1]:5000", RUX_TRANSPORT_ADDRESS_TYPE_HOST, false},  // family
        {"10.0.0.1:5000", RUX_TRANSPORT_ADDRESS_TYPE_SRFLX, false},          // candidate type
        {"10.0.0.1:5000", 0, false},                                         // type absent
    };
    TestTransport t;
    RuxTestAllocator heap;
    RuxConnection base;
    MakeConnection(&base, &t.transport, heap.get());
    for (const auto& c : cases)
    {
        RuxConnection other;
        ASSERT_NE(RuxConnectionConstructCopy(&other, &base), nullptr);
        RuxComponent* rtp = RuxConnectionGetComponentByType(&other, RUX_COMPONENTTYPE_RTP);
        RuxTransportAddress a;
        MakeAddress(&a, &t.transport, c.address, c.type, heap.get());
        // Assigning through the returned pointer changes the address inside the copy's component,
        // not a temporary.
        ASSERT_TRUE(RuxTransportAddressAssign(RuxComponentGetFirstAddress(rtp), &a));
        RuxTransportAddressDestruct(&a);
        EXPECT_EQ(RuxConnectionEqual(&base, &other), c.equal) << c.address << " " << c.type;
        RuxConnectionDestruct(&other);
    }
    RuxConnectionDestruct(&base);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Two otherwise bare connections differ first in profile alone (1 against 2) and are unequal. The
// second is then rebuilt with profile 1 and given a key that the first lacks, and they are equal.
// Code that must notice a key change therefore has to compare the keys itself.
TEST(Connection, EqualityLooksAtProfileButNotAtKeys)
{
    RuxTestAllocator heap;
    RuxConnection a, b;
    RuxConnectionConstruct(&a, 1, RUX_SOURCETYPE_VIDEO, 1, heap.get());
    RuxConnectionConstruct(&b, 1, RUX_SOURCETYPE_VIDEO, 2, heap.get());
    EXPECT_FALSE(RuxConnectionEqual(&a, &b));
    // The object is destructed before it is constructed again, since constructing over a live one
    // would lose what it owns.
    RuxConnectionDestruct(&b);
    RuxConnectionConstruct(&b, 1, RUX_SOURCETYPE_VIDEO, 1, heap.get());
    RuxSrtpKeys keys;
    RuxSrtpKeysConstruct(&keys, heap.get());
    RuxMasterKey k;
    ASSERT_NE(RuxMasterKeyConstruct(&k, kSalt, sizeof kSalt, kKey, sizeof kKey, heap.get()),
              nullptr);
    ASSERT_TRUE(RuxSrtpKeysAddMasterKey(&keys, &k));
    ASSERT_TRUE(RuxConnectionSetSrtpKeys(&b, &keys));
    EXPECT_TRUE(RuxConnectionEqual(&a, &b));
    // Master keys: equal salts and different keys are unequal.
    RuxMasterKey other;
    // The salt array doubles as the key here, so the keys differ in length (14 against 16 bytes)
    // as well as in content, while the salts are identical.
    ASSERT_NE(RuxMasterKeyConstruct(&other, kSalt, sizeof kSalt, kSalt, sizeof kSalt, heap.get()),
              nullptr);
    EXPECT_FALSE(RuxMasterKeyEqual(&k, &other));
    RuxMasterKeyDestruct(&other);
    RuxMasterKeyDestruct(&k);
    RuxSrtpKeysDestruct(&keys);
    RuxConnectionDestruct(&b);
    RuxConnectionDestruct(&a);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// A getter returns null until its setter has run, which keeps "never set" apart from "set to
// something empty". An empty user name gives a non-null pointer to "", while the untouched
// password stays null.
TEST(Connection, OptionalMembersShowOnlyOnceSet)
{
    RuxTestAllocator heap;
    RuxConnection c;
    RuxConnectionConstruct(&c, 1, RUX_SOURCETYPE_VIDEO, 2, heap.get());
    EXPECT_EQ(RuxConnectionGetUsername(&c), nullptr);
    ASSERT_TRUE(RuxConnectionSetUsername(&c, ""));
    ASSERT_NE(RuxConnectionGetUsername(&c), nullptr);
    EXPECT_STREQ(RuxConnectionGetUsername(&c), "");
    EXPECT_EQ(RuxConnectionGetPassword(&c), nullptr);

    RuxMedia m;
    ASSERT_NE(RuxMediaConstruct(&m, 96, "H264", heap.get()), nullptr);
    // The push goes straight into the member and bypasses the setter. The getter still returns
    // null, so visibility depends on the setter having been called and not on the list having
    // elements.
    ASSERT_TRUE(RuxVector_RuxMediaPushBack(&c.mediaList, &m));  // held, but not shown
    RuxMediaDestruct(&m);
    EXPECT_EQ(RuxConnectionGetMediaList(&c), nullptr);
    RuxVector_RuxMedia none;
    RuxVector_RuxMediaConstructDefault(&none, heap.get());
    // Setting an empty list does two things: it makes the list visible and replaces the H264 entry
    // held so far, hence a size of 0 and not 1.
    ASSERT_TRUE(RuxConnectionSetMediaList(&c, &none));
    ASSERT_NE(RuxConnectionGetMediaList(&c), nullptr);
    EXPECT_EQ(RuxVector_RuxMediaSize(RuxConnectionGetMediaList(&c)), 0u);

    EXPECT_EQ(RuxConnectionGetComponentByType(&c, RUX_COMPONENTTYPE_RTP), nullptr);
    // Adds two components of the same type. Duplicates are accepted, and the lookup by type
    // returns the one added first.
    for (int i = 0; i < 2; ++i)
    {
        RuxComponent component;
        RuxComponentConstruct(&component, RUX_COMPONENTTYPE_RTP, nullptr, heap.get());
        RuxComponentSetEncryptionCStr(&component, i ? "second" : "first", nullptr, 0);
        ASSERT_TRUE(RuxConnectionAddComponent(&c, &component));
        RuxComponentDestruct(&component);
    }
    EXPECT_STREQ(RuxComponentGetEncryptionMethodCStr(
                     RuxConnectionGetComponentByType(&c, RUX_COMPONENTTYPE_RTP)),
                 "first");
    RuxConnectionDestruct(&c);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Connection, ProfileMapsToTheRtpProfile)
{
    // Only profile 2 maps to 2. Everything else falls back to 1, including the out-of-range values
    // 3 and -1.
    const struct
    {
        int32_t profile, rtp;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {-1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(RuxConnectionProfileToRtpProfile(c.profile), c.rtp) << c.profile;
}

// A null mode means different things in the two setters. For encryption it leaves the mode as it
// was: "CM" survives the change to 256 bits, and a component that never had a mode still reports
// null. For authentication it is stored as an empty string, so the getter returns non-null.
TEST(Component, DescriptionsKeepModesAsDocumented)
{
    RuxTestAllocator heap;
    RuxComponent c;
    RuxComponentConstruct(&c, RUX_COMPONENTTYPE_RTP, nullptr, heap.get());
    EXPECT_EQ(RuxComponentGetEncryptionMode(&c), nullptr);
    ASSERT_TRUE(RuxComponentSetEncryptionCStr(&c, "AES", "CM", 128));
    ASSERT_TRUE(RuxComponentSetEncryptionCStr(&c, "AES", nullptr, 256));
    EXPECT_STREQ(RuxComponentGetEncryptionModeCStr(&c), "CM");
    EXPECT_EQ(RuxComponentGetEncryptionKeyLength(&c), 256u);
    RuxComponent plain;
    RuxComponentConstruct(&plain, RUX_COMPONENTTYPE_RTP, nullptr, heap.get());
    ASSERT_TRUE(RuxComponentSetEncryptionCStr(&plain, "AES", nullptr, 128));
    ASSERT_TRUE(RuxComponentSetAuthenticationCStr(&plain, "SHA-1", nullptr, 160, 80));
    EXPECT_EQ(RuxComponentGetEncryptionMode(&plain), nullptr);
    ASSERT_NE(RuxComponentGetAuthenticationMode(&plain), nullptr);
    EXPECT_STREQ(RuxComponentGetAuthenticationModeCStr(&plain), "");
    EXPECT_EQ(RuxComponentGetAuthenticationTagLength(&plain), 80u);
    // A failed change leaves the earlier description.
    heap.failOnce(1);
    EXPECT_FALSE(RuxComponentSetEncryptionCStr(&c, "NULL", "F8", 1));
    EXPECT_STREQ(RuxComponentGetEncryptionMethodCStr(&c), "AES");
    EXPECT_EQ(RuxComponentGetEncryptionKeyLength(&c), 256u);
    RuxComponentDestruct(&plain);
    RuxComponentDestruct(&c);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Assigning across allocators: the descriptions the target owned go back to its old allocator and
// the new ones come from the allocator it keeps.
TEST(Component, AssignAcrossAllocatorsFreesEveryRecordWhereItCameFrom)
{
    RuxTestAllocator mine, theirs;
    RuxComponent target, source;
    RuxComponentConstruct(&target, RUX_COMPONENTTYPE_RTP, nullptr, mine.get());
    ASSERT_TRUE(RuxComponentSetEncryptionCStr(&target, "AES", "CM", 128));
    RuxComponentConstruct(&source, RUX_COMPONENTTYPE_RTCP, nullptr, theirs.get());
    ASSERT_TRUE(RuxComponentSetEncryptionCStr(&source, "AES", "CM", 256));
    ASSERT_NE(RuxComponentAssign(&target, &source), nullptr);
    // The target is still alive and holds a description, yet its first allocator has nothing
    // outstanding. The new record therefore lives in the other allocator, which from here on has
    // to outlive the target.
    EXPECT_EQ(mine.liveBlocks(), 0u);
    EXPECT_EQ(RuxComponentGetEncryptionKeyLength(&target), 256u);
    RuxComponentDestruct(&target);
    RuxComponentDestruct(&source);
    EXPECT_EQ(mine.badFrees() + theirs.badFrees(), 0u);
    EXPECT_EQ(theirs.liveBlocks(), 0u);
}

TEST(Connection, CopyUnderAllocationFailureLeavesNothingBehind)
{
    TestTransport t;
    RuxTestAllocator heap;
    RuxConnection source;
    MakeConnection(&source, &t.transport, heap.get());
    // The baseline is what the source alone occupies. Every attempt, failed or not, has to return
    // to exactly this number.
    const size_t live = heap.liveBlocks();
    // The callback makes one copy attempt and reports whether it succeeded: false for an attempt
    // that hit the injected failure, true for a complete copy.
    const int failures =
        SweepAllocationFailures(heap,
                                [&]
                                {
                                    RuxConnection copy;
                                    if (!RuxConnectionConstructCopy(&copy, &source))
                                    {
                                        // No destruct call comes before this check, so the failing
                                        // constructor itself must have released all the parts it
                                        // had already copied.
                                        EXPECT_EQ(heap.liveBlocks(), live);
                                        return false;
                                    }
                                    EXPECT_TRUE(RuxConnectionEqual(&copy, &source));
                                    EXPECT_TRUE(HasKey(&copy));
                                    RuxConnectionDestruct(&copy);
                                    EXPECT_EQ(heap.liveBlocks(), live);
                                    return true;
                                });
    // Guards the test itself: if the copy needed few allocations or failures were not injected,
    // the checks above would hardly run and still pass.
    EXPECT_GE(failures, 20);
    RuxConnectionDestruct(&source);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}

// Unlike a copy, an assignment starts with a target that already owns things. Each round builds a
// target with its own user name, keys and component, lets one allocation of the assignment fail,
// and checks that both the old and the partly assigned contents are gone.
TEST(Connection, AssignUnderAllocationFailureReleasesTheTarget)
{
    TestTransport t;
    RuxTestAllocator heap;
    RuxConnection source;
    MakeConnection(&source, &t.transport, heap.get());
    RuxTransportAddress extra;
    MakeAddress(&extra, &t.transport, "10.0.0.9:7000", RUX_TRANSPORT_ADDRESS_TYPE_RELAY,
                heap.get());
    // After this, one source component has two addresses and the other has one, so the component
    // lists are no longer alike.
    ASSERT_TRUE(RuxComponentAddAddress(RuxConnectionGetComponentByType(&source, 0), &extra));
    RuxTransportAddressDestruct(&extra);
    const size_t live = heap.liveBlocks();
    // The k-th allocation of the assignment fails, k = 1, 2, ... until it succeeds.
    int k = 1;
    for (;; ++k)
    {
        // The target is built afresh in each round because a failed assignment leaves nothing in
        // it to start from.
        RuxConnection target;
        RuxConnectionConstruct(&target, 9, RUX_SOURCETYPE_VIDEO, 1, heap.get());
        ASSERT_TRUE(RuxConnectionSetUsername(&target, "someone else"));
        ASSERT_TRUE(RuxConnectionSetSrtpKeys(&target, RuxConnectionGetSrtpKeys(&source)));
        RuxComponent one;
        RuxComponentConstruct(&one, RUX_COMPONENTTYPE_RTP, nullptr, heap.get());
        ASSERT_TRUE(RuxComponentSetAuthenticationCStr(&one, "SHA-1", "HMAC", 160, 32));
        ASSERT_TRUE(RuxConnectionAddComponent(&target, &one));
        RuxComponentDestruct(&one);
        // Armed only after the target is complete, so that k counts the allocations of the
        // assignment and not those of the setup.
        heap.failOnce(k);
        const bool ok = RuxConnectionAssign(&target, &source) != nullptr;
        // When k is larger than the number of allocations made, the failure is still pending. This
        // moves it out of reach so that it cannot strike later code.
        heap.failOnce(-1000000);
        if (ok)
        {
            EXPECT_TRUE(RuxConnectionEqual(&target, &source));
            EXPECT_TRUE(HasKey(&target));
        }
        // A failed assignment released the target; destructing it again is harmless.
        RuxConnectionDestruct(&target);
        // Checked in every round and labelled with k, so a leak points to the allocation whose
        // failure caused it.
        EXPECT_EQ(heap.liveBlocks(), live) << "k = " << k;
        if (ok)
            break;
    }
    // The loop leaves k at the first round that succeeded, so k = 10 would mean nine failed rounds
    // before it. The bound keeps the test from passing without real failures.
    EXPECT_GE(k, 10);
    RuxConnectionDestruct(&source);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}

// An allocator that, when a block comes back, looks for the key or salt bytes in it.
struct KeySnoopingAllocator
{
    RuxAllocator allocator;
    // Counts blocks, not matches: a block holding both key and salt adds one.
    int blocksWithKeyMaterial = 0;

    KeySnoopingAllocator()
    {
        // Passes this object as the allocator's state, from which Deallocate finds its counter.
        // The object must therefore stay where it was constructed.
        RuxAllocatorConstruct(&allocator, &Allocate, &Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    // malloc(0) may return null, which a caller could take for a failed allocation, so at least
    // one byte is requested.
    static void* Allocate(RuxAllocator*, size_t size) { return std::malloc(size ? size : 1); }
    static bool Holds(const uint8_t* block, size_t size, const uint8_t* pattern, size_t length)
    {
        // Written as a sum because size - length would wrap around for a block shorter than the
        // pattern. With 16 bytes and a pattern of 8, i runs from 0 to 8; with 3 bytes the loop
        // body never runs.
        for (size_t i = 0; i + length <= size; ++i)
            if (std::memcmp(block + i, pattern, length) == 0)
                return true;
        return false;
    }
    static void Deallocate(RuxAllocator* a, void* block, size_t size)
    {
        auto* self = static_cast<KeySnoopingAllocator*>(a->state);
        const auto* bytes = static_cast<const uint8_t*>(block);
        // The first 8 bytes are enough for a match, so a block whose tail was overwritten but
        // whose start was not is still counted. The search has to come before the free, after
        // which the bytes may not be read.
        if (Holds(bytes, size, kKey, 8) || Holds(bytes, size, kSalt, 8))
            ++self->blocksWithKeyMaterial;
        std::free(block);
    }
};

// The plain string comes first as a control: it must be counted once, or the zero expected at the
// end would prove nothing. The counter is then reset, and key sets, copies, replacements and a
// connection go through the same allocator.
TEST(MasterKey, KeyMaterialIsWipedBeforeItsMemoryIsFreed)
{
    KeySnoopingAllocator snoop;
    // The snooping allocator sees key bytes in a plain string it frees.
    RuxString plain;
    RuxStringConstructCStrLen(&plain, reinterpret_cast<const char*>(kKey), sizeof kKey,
                              &snoop.allocator);
    RuxStringDestruct(&plain);
    ASSERT_EQ(snoop.blocksWithKeyMaterial, 1);
    snoop.blocksWithKeyMaterial = 0;

    RuxSrtpKeys keys;
    RuxSrtpKeysConstruct(&keys, &snoop.allocator);
    RuxMasterKey k;
    ASSERT_NE(RuxMasterKeyConstruct(&k, kSalt, sizeof kSalt, kKey, sizeof kKey, &snoop.allocator),
              nullptr);
    for (int i = 0; i < 5; ++i)  // the key list moves its storage while growing
        ASSERT_TRUE(RuxSrtpKeysAddMasterKey(&keys, &k));
    RuxMasterKey other;
    ASSERT_NE(RuxMasterKeyConstructCopy(&other, &k), nullptr);
    // The replacements are 3 and 2 bytes long, too short to match an 8-byte pattern. A count could
    // therefore come only from the full key or salt they displace.
    ASSERT_TRUE(RuxMasterKeySetKey(&other, kSalt, 3));  // replaced bytes
    ASSERT_TRUE(RuxMasterKeySetSalt(&other, kKey, 2));
    ASSERT_NE(RuxMasterKeyAssign(&other, &k), nullptr);
    EXPECT_EQ(RuxMasterKeyGetSaltLength(&other), 14u);
    RuxConnection c;
    RuxConnectionConstruct(&c, 1, RUX_SOURCETYPE_AUDIO, 2, &snoop.allocator);
    ASSERT_TRUE(RuxConnectionSetSrtpKeys(&c, &keys));
    // The second call replaces keys the connection already holds, which covers the release of the
    // earlier set.
    ASSERT_TRUE(RuxConnectionSetSrtpKeys(&c, &keys));
    RuxConnectionDestruct(&c);
    RuxMasterKeyDestruct(&other);
    RuxMasterKeyDestruct(&k);
    RuxSrtpKeysDestruct(&keys);
    // Read only after everything has been destructed, so that the final frees are included.
    EXPECT_EQ(snoop.blocksWithKeyMaterial, 0);
}

// GoogleTest runs suites whose names end in DeathTest before the others. Each pattern expects the
// failed condition "(c)" and the reporting file name. The comma right after "RuxConnection" in the
// last one keeps it from matching the name ending in "Inline".
TEST(ConnectionDeathTest, CheckedOperationsReportTheirFile)
{
    EXPECT_DEATH(RuxConnectionGetId(nullptr),
                 "\\(c\\).*file SDK/Rux/Signaling/RuxConnectionInline,");
    EXPECT_DEATH(RuxComponentGetAddressList(nullptr),
                 "\\(c\\).*file SDK/Rux/Signaling/RuxComponentInline,");
    EXPECT_DEATH(RuxConnectionGetComponentByType(nullptr, 0),
                 "\\(c\\).*file SDK/Rux/Signaling/RuxConnection, ");
}
}  // namespace
