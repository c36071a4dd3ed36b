/*
 * Exercises transport addresses through stub plug-in tables, so that each optional slot can be
 * present or null and both the slot path and the built-in path get run. The helpers at the top
 * supply the slots, and MakeTable binds them into a table that a local transport points to.
 * Addresses are then built on that transport, changed, copied and destructed by hand. Ownership is
 * checked by counting: a test allocator tracks foundation blocks, and a transport with counters
 * tracks plug-in data. The last test expects the process to end, so its calls run in death-test
 * children.
 */
#include "RuxTransportAddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RuxStdCLib.h"
#include "RuxTestAllocator.h"
#include "RuxTransportTesting.h"

namespace
{
// A plug-in that attaches an int to its addresses and counts what it copies and frees.
struct DataTransport
{
    // Must stay the first member: the slots receive a RuxTransport pointer, and Data() casts it
    // back to the enclosing struct.
    RuxTransport base;
    int copies = 0;
    int frees = 0;
    // Makes CopyData refuse, to drive the failure path of copy construction.
    bool failCopy = false;
};

// Valid only for a transport that is the base of a DataTransport. CopyData and FreeData rely on
// this, so they must not be put in the table of a bare RuxTransport.
DataTransport* Data(RuxTransport* t)
{
    return reinterpret_cast<DataTransport*>(t);
}

// The failure test comes before the count and the allocation, so a refused copy leaves nothing to
// free and leaves the counter unchanged. On success the new int is handed to the destination
// through the ordinary setter, which also makes the data present there.
bool CopyData(RuxTransport* t, RuxTransportAddress* destination, const RuxTransportAddress*,
              void* sourceData)
{
    if (Data(t)->failCopy)
        return false;
    ++Data(t)->copies;
    return RuxTransportAddressSetPlugInData(destination, new int(*static_cast<int*>(sourceData)));
}

// Data attached under this slot must come from new int, because it is released here with delete.
// The count rises once per block, which lets tests detect both leaks and double frees.
void FreeData(RuxTransport* t, RuxTransportAddress*, void* data)
{
    ++Data(t)->frees;
    delete static_cast<int*>(data);
}

// Ignores the address, so the output can only have come from this slot. The result is the full
// text length, 6, even when the buffer is smaller.
size_t PrintTagged(RuxTransport*, const RuxTransportAddress*, char* buffer, size_t size)
{
    return RuxSNPrintf(buffer, size, "tagged");
}

// Success is answered with the address itself and failure with null. No socket address is set on
// success, so an address built here still has none. The length is tested before the first
// character is read.
RuxTransportAddress* FromStringUpper(RuxTransport*, RuxTransportAddress* t, const char* text,
                                     size_t length)
{
    return length > 0 && text[0] == 'X' ? t : nullptr;
}

// Arguments left null make the address code fall back to its own behaviour. The table comes back
// by value while a transport keeps a pointer to it, so callers store it in a local that outlives
// the transport.
RuxTransportPlugIn MakeTable(RuxTransportCopyPlugInDataFunction copy,
                             RuxTransportFreePlugInDataFunction free,
                             RuxTransportAddressToStringFunction print = nullptr,
                             RuxTransportAddressFromStringFunction fromString = nullptr)
{
    RuxTransportPlugIn table;
    RuxTransportPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, nullptr, fromString,
                                copy, free, print, "T", RUX_FALSE, RUX_TRUE, RUX_TRUE);
    return table;
}

TEST(TransportAddress, NewAddressIsValidWithTheFullPortRangeAndNothingElse)
{
    const RuxTransportPlugIn table = MakeTable(nullptr, nullptr);
    RuxTransport transport{&table};
    RuxTransportAddress t;
    ASSERT_NE(RuxTransportAddressConstructDefault(&t, &transport), nullptr);
    EXPECT_EQ(RuxTransportAddressGetTransport(&t), &transport);
    EXPECT_STREQ(RuxTransportAddressStateGetString(RuxTransportAddressGetState(&t)), "valid");
    EXPECT_EQ(RuxTransportAddressGetMinPort(&t), 0);
    EXPECT_EQ(RuxTransportAddressGetMaxPort(&t), 65535);
    EXPECT_EQ(RuxTransportAddressGetAddress(&t), nullptr);
    EXPECT_EQ(RuxTransportAddressGetConnectionMode(&t), nullptr);
    EXPECT_EQ(RuxTransportAddressGetFoundation(&t), nullptr);
    EXPECT_EQ(RuxTransportAddressGetPriority(&t), nullptr);
    EXPECT_EQ(RuxTransportAddressGetType(&t), nullptr);
    EXPECT_EQ(RuxTransportAddressGetRelatedAddress(&t), nullptr);
    EXPECT_EQ(RuxTransportAddressGetPlugInData(&t), nullptr);
    EXPECT_FALSE(RuxTransportAddressIsDefault(&t));
    // Filled beforehand so that the check for an empty string proves the terminator was written,
    // even though the answer is 0.
    char text[8] = "junk";
    EXPECT_EQ(RuxTransportAddressToString(&t, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    RuxTransportAddressDestruct(&t);
}

TEST(TransportAddress, OptionalMembersAreSetReadAndCleared)
{
    const RuxTransportPlugIn table = MakeTable(nullptr, nullptr);
    RuxTransport transport{&table};
    RuxTestAllocator heap;
    RuxTransportAddress t;
    RuxTransportAddressConstructBase(&t, &transport);
    RuxSocketAddress s;
    RuxSocketAddressConstructFromCStr(&s, "10.0.0.1:5000");

    EXPECT_TRUE(RuxTransportAddressSetAddress(&t, &s));
    EXPECT_TRUE(RuxTransportAddressSetRelatedAddress(&t, &s));
    EXPECT_TRUE(RuxTransportAddressSetConnectionMode(&t, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO));
    EXPECT_TRUE(RuxTransportAddressSetPriority(&t, 0x7e0000ff));
    EXPECT_TRUE(RuxTransportAddressSetType(&t, RUX_TRANSPORT_ADDRESS_TYPE_SRFLX));
    ASSERT_TRUE(RuxTransportAddressSetFoundationCStr(&t, "1", heap.get()));
    // The second call uses the same allocator, so it takes the path that assigns into the present
    // foundation; the first call built a new one.
    ASSERT_TRUE(RuxTransportAddressSetFoundationCStr(&t, "abc", heap.get()));
    RuxTransportAddressSetMinPort(&t, 10000);
    RuxTransportAddressSetMaxPort(&t, 20000);
    RuxTransportAddressSetState(&t, RUX_TRANSPORT_ADDRESS_STATE_PENDING);

    EXPECT_TRUE(RuxSocketAddressEqual(RuxTransportAddressGetAddress(&t), &s));
    EXPECT_TRUE(RuxSocketAddressEqual(RuxTransportAddressGetRelatedAddress(&t), &s));
    EXPECT_EQ(*RuxTransportAddressGetConnectionMode(&t), 3);
    EXPECT_EQ(*RuxTransportAddressGetPriority(&t), 0x7e0000ffu);
    EXPECT_EQ(*RuxTransportAddressGetType(&t), 2);
    EXPECT_STREQ(RuxStringCStr(RuxTransportAddressGetFoundation(&t)), "abc");
    EXPECT_EQ(RuxTransportAddressGetMinPort(&t), 10000);
    EXPECT_EQ(RuxTransportAddressGetMaxPort(&t), 20000);
    char text[32];
    // Eight characters of host, a colon and four digits make 13; the terminator is not counted.
    EXPECT_EQ(RuxTransportAddressToString(&t, text, sizeof text), 13u);
    EXPECT_STREQ(text, "10.0.0.1:5000");

    // A copy owns its own foundation.
    RuxTransportAddress copy;
    ASSERT_NE(RuxTransportAddressConstructCopy(&copy, &t), nullptr);
    // Cleared in the source before the copy is read: if the two shared one buffer, the copy would
    // now see released text.
    RuxTransportAddressClearFoundation(&t);
    EXPECT_STREQ(RuxStringCStr(RuxTransportAddressGetFoundation(&copy)), "abc");
    EXPECT_EQ(RuxTransportAddressGetState(&copy), RUX_TRANSPORT_ADDRESS_STATE_PENDING);
    EXPECT_EQ(RuxTransportAddressGetMaxPort(&copy), 20000);
    EXPECT_EQ(*RuxTransportAddressGetPriority(&copy), 0x7e0000ffu);

    for (RuxTransportAddress* a : {&t, &copy})
    {
        RuxTransportAddressClearAddress(a);
        RuxTransportAddressClearRelatedAddress(a);
        RuxTransportAddressClearConnectionMode(a);
        RuxTransportAddressClearPriority(a);
        RuxTransportAddressClearType(a);
        // For the first address the foundation is already absent, so this also shows that clearing
        // twice is harmless; badFrees() below would report a second release.
        RuxTransportAddressClearFoundation(a);
        EXPECT_EQ(RuxTransportAddressGetAddress(a), nullptr);
        EXPECT_EQ(RuxTransportAddressGetRelatedAddress(a), nullptr);
        EXPECT_EQ(RuxTransportAddressGetConnectionMode(a), nullptr);
        EXPECT_EQ(RuxTransportAddressGetPriority(a), nullptr);
        EXPECT_EQ(RuxTransportAddressGetType(a), nullptr);
        EXPECT_EQ(RuxTransportAddressGetFoundation(a), nullptr);
        RuxTransportAddressDestruct(a);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}

TEST(TransportAddress, FoundationThatCannotBeBuiltIsAbsent)
{
    const RuxTransportPlugIn table = MakeTable(nullptr, nullptr);
    RuxTransport transport{&table};
    RuxTestAllocator heap, other;
    RuxTransportAddress t;
    RuxTransportAddressConstructBase(&t, &transport);
    ASSERT_TRUE(RuxTransportAddressSetFoundationCStr(&t, "keep", heap.get()));
    // Makes the very first allocation from this allocator fail. Since it differs from the one
    // behind the present foundation, the setter cannot assign in place and has to build a new
    // string.
    other.failAfter(0);
    EXPECT_FALSE(RuxTransportAddressSetFoundationCStr(&t, "new", other.get()));
    // The old text is given up before the new one is built, so a failure leaves no foundation
    // instead of keeping "keep". Its block is already back in the first heap before the address is
    // destructed.
    EXPECT_EQ(RuxTransportAddressGetFoundation(&t), nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    RuxTransportAddressDestruct(&t);
}

TEST(TransportAddress, PlugInDataIsCopiedAndFreedOnlyThroughTheSlots)
{
    RuxTransportPlugIn table = MakeTable(CopyData, FreeData);
    DataTransport transport;
    RuxTransportConstructBase(&transport.base, &table);

    RuxTransportAddress t, copy;
    RuxTransportAddressConstructBase(&t, &transport.base);
    RuxTransportAddressSetPlugInData(&t, new int(7));
    ASSERT_NE(RuxTransportAddressConstructCopy(&copy, &t), nullptr);
    ASSERT_NE(RuxTransportAddressGetPlugInData(&copy), nullptr);
    // Different pointers with equal values show that the slot made a second block, which each
    // address can then free on its own.
    EXPECT_NE(RuxTransportAddressGetPlugInData(&copy), RuxTransportAddressGetPlugInData(&t));
    EXPECT_EQ(*static_cast<int*>(RuxTransportAddressGetPlugInData(&copy)), 7);
    EXPECT_EQ(transport.copies, 1);

    // Replacing data frees the old data first.
    RuxTransportAddressSetPlugInData(&copy, new int(8));
    EXPECT_EQ(transport.frees, 1);
    // Assignment destructs the target before copying, so without the self check the source data
    // would be freed before it was read. The unchanged count shows that nothing was released.
    EXPECT_EQ(RuxTransportAddressAssign(&copy, &copy), &copy);
    EXPECT_EQ(transport.frees, 1);
    ASSERT_NE(RuxTransportAddressAssign(&copy, &t), nullptr);
    // The second free is the 8 held by the target; the 7 is then copied anew from the source.
    EXPECT_EQ(transport.frees, 2);
    EXPECT_EQ(*static_cast<int*>(RuxTransportAddressGetPlugInData(&copy)), 7);

    transport.failCopy = true;
    RuxTransportAddress failed;
    // Gives the source a second owned member, so the failing copy concerns more than the plug-in
    // data.
    RuxTransportAddressSetFoundationCStr(&t, "f", RuxAllocatorGetDefault());
    EXPECT_EQ(RuxTransportAddressConstructCopy(&failed, &t), nullptr);

    RuxTransportAddressDestruct(&copy);
    RuxTransportAddressDestruct(&t);
    // Two frees came from the replacement and the assignment, and two more from these destructs.
    // The failed copy adds none, and it needs no destruct because a null result leaves it empty.
    EXPECT_EQ(transport.frees, 4);
}

TEST(TransportAddress, WithoutACopySlotTheCopyHoldsNoPlugInData)
{
    // Only a free slot: sharing the pointer would free it twice.
    RuxTransportPlugIn table = MakeTable(nullptr, FreeData);
    DataTransport transport;
    RuxTransportConstructBase(&transport.base, &table);
    RuxTransportAddress t, copy;
    RuxTransportAddressConstructBase(&t, &transport.base);
    RuxTransportAddressSetPlugInData(&t, new int(1));
    // A missing copy slot is not a failure: the copy succeeds and merely lacks the data.
    ASSERT_NE(RuxTransportAddressConstructCopy(&copy, &t), nullptr);
    EXPECT_EQ(RuxTransportAddressGetPlugInData(&copy), nullptr);
    RuxTransportAddressDestruct(&copy);
    RuxTransportAddressDestruct(&t);
    EXPECT_EQ(transport.frees, 1);
}

TEST(TransportAddress, ConstructionFromTextUsesTheSlotOrTheSocketAddressRules)
{
    const RuxTransportPlugIn plain = MakeTable(nullptr, nullptr);
    RuxTransport transport{&plain};
    RuxTransportAddress t;
    ASSERT_NE(RuxTransportAddressConstructFromString(&t, &transport, "", 0), nullptr);
    EXPECT_EQ(RuxTransportAddressGetAddress(&t), nullptr);
    RuxTransportAddressDestruct(&t);
    const char text[] = "[::1]:3478";
    ASSERT_NE(RuxTransportAddressConstructFromString(&t, &transport, text, sizeof text - 1),
              nullptr);
    EXPECT_EQ(RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&t)), 3478);
    RuxTransportAddressDestruct(&t);
    // A host name is not a socket address, so the text is refused. Failed constructions leave
    // nothing to release, which is why the same storage is reused without a destruct.
    EXPECT_EQ(RuxTransportAddressConstructFromString(&t, &transport, "host.example:1", 14),
              nullptr);
    // Length 6 covers only "[::1]:", with no port. The buffer goes on with valid digits, so code
    // that read past the given length would wrongly succeed.
    EXPECT_EQ(RuxTransportAddressConstructFromString(&t, &transport, text, 6), nullptr);

    const RuxTransportPlugIn custom = MakeTable(nullptr, nullptr, PrintTagged, FromStringUpper);
    RuxTransport tagged{&custom};
    // This text is a valid socket address, yet it is refused: when the slot exists its answer is
    // final and the built-in parsing is not tried.
    EXPECT_EQ(RuxTransportAddressConstructFromString(&t, &tagged, "1.2.3.4:5", 9), nullptr);
    ASSERT_NE(RuxTransportAddressConstructFromString(&t, &tagged, "X", 1), nullptr);
    char out[4];
    // The answer is the full length, 6, while four bytes hold "tag" and the terminator.
    EXPECT_EQ(RuxTransportAddressToString(&t, out, sizeof out), 6u);
    EXPECT_STREQ(out, "tag");
    RuxTransportAddressDestruct(&t);

    RuxSocketAddress s;
    RuxSocketAddressConstructFromCStr(&s, "1.2.3.4:5");
    ASSERT_NE(RuxTransportAddressConstructFromSocketAddress(&t, &transport, &s), nullptr);
    EXPECT_TRUE(RuxSocketAddressEqual(RuxTransportAddressGetAddress(&t), &s));
    RuxTransportAddressDestruct(&t);
}

TEST(TransportAddress, DefaultOfAList)
{
    const RuxTransportPlugIn table = MakeTable(nullptr, nullptr);
    RuxTransport transport{&table};
    RuxVector_RuxTransportAddress list;
    RuxVector_RuxTransportAddressConstructDefault(&list, RuxAllocatorGetDefault());
    EXPECT_EQ(RuxTransportAddressListGetDefault(&list), nullptr);
    RuxTransportAddress a;
    RuxTransportAddressConstructBase(&a, &transport);
    for (uint16_t port = 1; port <= 3; ++port)
    {
        // The minimum port serves as a label here, so an element can be recognised after it has
        // been copied into the list.
        RuxTransportAddressSetMinPort(&a, port);
        ASSERT_TRUE(RuxVector_RuxTransportAddressPushBack(&list, &a));
    }
    EXPECT_EQ(RuxTransportAddressListGetDefault(&list), RuxVector_RuxTransportAddressAt(&list, 0));
    RuxTransportAddressSetDefault(RuxVector_RuxTransportAddressAt(&list, 1), RUX_TRUE);
    RuxTransportAddressSetDefault(RuxVector_RuxTransportAddressAt(&list, 2), RUX_TRUE);
    // The elements at indexes 1 and 2 are both marked and carry ports 2 and 3; the earlier one
    // wins, hence 2.
    EXPECT_EQ(RuxTransportAddressGetMinPort(RuxTransportAddressListGetDefault(&list)), 2);
    RuxVector_RuxTransportAddressResize(&list, 1, &a);
    EXPECT_EQ(RuxTransportAddressListGetDefault(&list), RuxVector_RuxTransportAddressAt(&list, 0));
    RuxVector_RuxTransportAddressDestruct(&list);
    RuxTransportAddressDestruct(&a);
}

TEST(TransportAddress, Names)
{
    // Zero is no candidate type, so the first comparison also proves that the value was written.
    int32_t value = 0;
    EXPECT_TRUE(RuxTransportAddressTypeFromString("HOST", &value));
    EXPECT_EQ(value, RUX_TRANSPORT_ADDRESS_TYPE_HOST);
    EXPECT_TRUE(RuxTransportAddressTypeFromString("Relay", &value));
    EXPECT_EQ(value, RUX_TRANSPORT_ADDRESS_TYPE_RELAY);
    // A known name followed by more text must not match, so the whole text has to be compared and
    // not just a prefix.
    EXPECT_FALSE(RuxTransportAddressTypeFromString("hostx", &value));
    EXPECT_TRUE(RuxTransportAddressConnectionModeFromString("PASS", &value));
    EXPECT_EQ(value, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE);
    EXPECT_FALSE(RuxTransportAddressConnectionModeFromString("", &value));
    // Plain numbers are used here to pin the values behind the names, not only the enumerators.
    EXPECT_STREQ(RuxTransportAddressTypeGetString(3), "prflx");
    EXPECT_STREQ(RuxTransportAddressConnectionModeGetString(1), "act");
    EXPECT_STREQ(RuxTransportAddressStateGetString(4), "duplicate");
}

TEST(TransportAddressDeathTest, UndefinedOperationsEndTheProgram)
{
    // This style runs the test binary afresh for each death test instead of continuing in a forked
    // copy, which is more reliable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const RuxTransportPlugIn table = MakeTable(nullptr, nullptr);
    RuxTransport transport{&table};
    RuxTransportAddress a;
    RuxTransportAddressConstructBase(&a, &transport);
    // The value 5 is one above the last type, and 0 below is one under the first state. The
    // pattern expects the failed expression, followed by text containing the source file's name.
    EXPECT_DEATH(RuxTransportAddressTypeGetString(5), "RUX_FALSE.*RuxTransportAddress");
    EXPECT_DEATH(RuxTransportAddressStateGetString(0), "RUX_FALSE");
    EXPECT_DEATH(RuxTransportAddressEqual(&a, &a), "RUX_FALSE.*RuxTransportAddressInline");
    EXPECT_DEATH(RuxTransportAddressLess(&a, &a), "RUX_FALSE.*RuxTransportAddressInline");
}
}  // namespace
