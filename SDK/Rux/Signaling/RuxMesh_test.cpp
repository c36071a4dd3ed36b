#include "RuxMesh.h"

#include <gtest/gtest.h>

#include "RuxSignalingTesting.h"
#include "RuxStringVector.h"

namespace
{
// A member "focus-<n>" reached at one URI, named "Focus <n>".
void MakeMember(RuxMeshMember* member, int n, RuxAllocator* allocator)
{
    const std::string id = "focus-" + std::to_string(n);
    const std::string uri = "scip:focus" + std::to_string(n) + "@10.0.0." + std::to_string(n);
    const std::string name = "Focus " + std::to_string(n);
    RuxString idString, nameString;
    RuxStringConstructCStr(&idString, id.c_str(), allocator);
    RuxStringConstructCStr(&nameString, name.c_str(), allocator);
    RuxStringVector uris;
    RuxStringVectorConstruct(&uris, allocator);
    RuxStringVectorAddCStr(&uris, uri.c_str(), false);
    EXPECT_NE(RuxMeshMemberConstruct(member, &idString, &uris, &nameString, allocator), nullptr);
    RuxStringVectorDestruct(&uris);
    RuxStringDestruct(&nameString);
    RuxStringDestruct(&idString);
}

// A mesh "mesh-1" with a gateway, two members and one removed identifier.
void MakeFullMesh(RuxMesh* mesh, RuxAllocator* allocator)
{
    ASSERT_NE(RuxMeshConstructCStr(mesh, "mesh-1", allocator), nullptr);
    ASSERT_TRUE(RuxMeshSetGateway(mesh, "gw.example"));
    RuxVector_RuxMeshMember members;
    RuxVector_RuxMeshMemberConstructDefault(&members, allocator);
    for (int n = 1; n <= 2; ++n)
    {
        RuxMeshMember member;
        MakeMember(&member, n, allocator);
        ASSERT_TRUE(RuxVector_RuxMeshMemberPushBack(&members, &member));
        RuxMeshMemberDestruct(&member);
    }
    RuxStringVector removed;
    RuxStringVectorConstruct(&removed, allocator);
    RuxStringVectorAddCStr(&removed, "focus-9", false);
    ASSERT_TRUE(RuxMeshSetMembers(mesh, &members, &removed));
    RuxStringVectorDestruct(&removed);
    RuxVector_RuxMeshMemberDestruct(&members);
}

TEST(Mesh, OptionalPartsAreAbsentUntilSetAndAgainWhenCleared)
{
    RuxTestAllocator heap;
    RuxMesh mesh;
    ASSERT_NE(RuxMeshConstructCStr(&mesh, "mesh-1", heap.get()), nullptr);
    EXPECT_STREQ(RuxMeshGetMeshIdCStr(&mesh), "mesh-1");
    EXPECT_EQ(RuxMeshGetGateway(&mesh), nullptr);
    EXPECT_EQ(RuxMeshGetMembers(&mesh), nullptr);
    EXPECT_EQ(RuxMeshGetRemovedMemberIds(&mesh), nullptr);

    ASSERT_TRUE(RuxMeshSetGateway(&mesh, "gw.example"));
    EXPECT_STREQ(RuxMeshGetGatewayCStr(&mesh), "gw.example");
    ASSERT_TRUE(RuxMeshSetGateway(&mesh, nullptr));
    EXPECT_EQ(RuxMeshGetGateway(&mesh), nullptr);
    EXPECT_EQ(RuxMeshGetGatewayCStr(&mesh), nullptr);

    RuxVector_RuxMeshMember none;
    RuxVector_RuxMeshMemberConstructDefault(&none, heap.get());
    ASSERT_TRUE(RuxMeshSetMembers(&mesh, &none, nullptr));
    ASSERT_NE(RuxMeshGetMembers(&mesh), nullptr);  // present though empty
    EXPECT_EQ(RuxMeshGetRemovedMemberIds(&mesh), nullptr);
    ASSERT_TRUE(RuxMeshSetMembers(&mesh, nullptr, nullptr));
    EXPECT_EQ(RuxMeshGetMembers(&mesh), nullptr);
    RuxVector_RuxMeshMemberDestruct(&none);
    RuxMeshDestruct(&mesh);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Mesh, EqualityLooksAtPresenceAndPresentPartsOnly)
{
    RuxTestAllocator heap, otherHeap;
    RuxMesh base;
    ASSERT_NE(RuxMeshConstructCStr(&base, "mesh-1", heap.get()), nullptr);
    RuxVector_RuxMeshMember none;
    RuxVector_RuxMeshMemberConstructDefault(&none, heap.get());

    const struct
    {
        const char* what;
        void (*change)(RuxMesh* mesh, const RuxVector_RuxMeshMember* none);
        bool equal;
    } cases[] = {
        {"unchanged copy", [](RuxMesh*, const RuxVector_RuxMeshMember*) {}, true},
        {"present but empty member list",
         [](RuxMesh* m, const RuxVector_RuxMeshMember* n) { RuxMeshSetMembers(m, n, nullptr); },
         false},
        {"another sequence",
         [](RuxMesh* m, const RuxVector_RuxMeshMember*) { RuxMeshIncrementSequence(m); }, true},
        {"a gateway",
         [](RuxMesh* m, const RuxVector_RuxMeshMember*) { RuxMeshSetGateway(m, "gw"); }, false},
        {"a gateway set and cleared",
         [](RuxMesh* m, const RuxVector_RuxMeshMember*)
         {
             RuxMeshSetGateway(m, "gw");
             RuxMeshSetGateway(m, nullptr);
         },
         true},
        {"another identifier",
         [](RuxMesh* m, const RuxVector_RuxMeshMember*) { RuxStringAssignCStr(&m->meshId, "x"); },
         false},
    };
    for (const auto& c : cases)
    {
        RuxMesh changed;
        ASSERT_NE(RuxMeshConstructCopy(&changed, &base), nullptr);
        c.change(&changed, &none);
        EXPECT_EQ(RuxMeshEqual(&changed, &base), c.equal) << c.what;
        EXPECT_EQ(RuxMeshEqual(&base, &changed), c.equal) << c.what;
        RuxMeshDestruct(&changed);
    }

    RuxMesh elsewhere;
    ASSERT_NE(RuxMeshConstructCStr(&elsewhere, "mesh-1", otherHeap.get()), nullptr);
    EXPECT_FALSE(RuxMeshEqual(&elsewhere, &base)) << "another allocator";
    RuxMeshDestruct(&elsewhere);
    RuxVector_RuxMeshMemberDestruct(&none);
    RuxMeshDestruct(&base);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Mesh, SequenceCountsUpAndTravelsWithCopies)
{
    RuxTestAllocator heap;
    RuxMesh mesh;
    ASSERT_NE(RuxMeshConstructCStr(&mesh, "m", heap.get()), nullptr);
    EXPECT_EQ(RuxMeshIncrementSequence(&mesh), 1u);
    EXPECT_EQ(RuxMeshIncrementSequence(&mesh), 2u);
    RuxMesh copy;
    ASSERT_NE(RuxMeshConstructCopy(&copy, &mesh), nullptr);
    EXPECT_EQ(copy.sequence, 2u);
    RuxMeshDestruct(&copy);
    RuxMeshDestruct(&mesh);
}

TEST(Mesh, AssignTakesOnlyPresentPartsAndKeepsTheRest)
{
    RuxTestAllocator heap;
    RuxMesh full, bare;
    MakeFullMesh(&full, heap.get());
    ASSERT_NE(RuxMeshConstructCStr(&bare, "mesh-2", heap.get()), nullptr);
    ASSERT_NE(RuxMeshAssign(&full, &bare), nullptr);
    EXPECT_TRUE(RuxMeshEqual(&full, &bare));
    EXPECT_EQ(RuxMeshGetMembers(&full), nullptr);
    // The absent parts keep their old values, ready to be marked present again.
    EXPECT_EQ(RuxVector_RuxMeshMemberSize(&full.members), 2u);
    EXPECT_STREQ(RuxStringCStr(&full.gateway), "gw.example");
    RuxMeshDestruct(&bare);
    RuxMeshDestruct(&full);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Mesh, CopyUnderAllocationFailureLeavesNothingBehind)
{
    RuxTestAllocator heap;
    RuxMesh full;
    MakeFullMesh(&full, heap.get());
    const size_t live = heap.liveBlocks();
    const int failures = SweepAllocationFailures(heap,
                                                 [&]
                                                 {
                                                     RuxMesh copy;
                                                     if (!RuxMeshConstructCopy(&copy, &full))
                                                     {
                                                         EXPECT_EQ(heap.liveBlocks(), live);
                                                         return false;
                                                     }
                                                     EXPECT_TRUE(RuxMeshEqual(&copy, &full));
                                                     RuxMeshDestruct(&copy);
                                                     return true;
                                                 });
    EXPECT_GE(failures, 5);
    RuxMeshDestruct(&full);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}

TEST(MeshMember, UrisAreNullWhenNoneWereGivenAndEqualityIsByteWise)
{
    RuxTestAllocator heap;
    RuxString id;
    RuxStringConstructCStr(&id, "focus-1", heap.get());
    RuxMeshMember bare, full, other;
    ASSERT_NE(RuxMeshMemberConstruct(&bare, &id, nullptr, nullptr, heap.get()), nullptr);
    EXPECT_EQ(RuxMeshMemberGetUris(&bare), nullptr);
    EXPECT_STREQ(RuxMeshMemberGetNameCStr(&bare), "");
    EXPECT_STREQ(RuxMeshMemberGetIdCStr(&bare), "focus-1");
    MakeMember(&full, 1, heap.get());
    ASSERT_NE(RuxMeshMemberGetUris(&full), nullptr);
    EXPECT_FALSE(RuxMeshMemberEqual(&bare, &full));
    ASSERT_NE(RuxMeshMemberConstructCopy(&other, &full), nullptr);
    EXPECT_TRUE(RuxMeshMemberEqual(&other, &full));
    RuxString name;
    RuxStringConstructCStr(&name, "focus 1", heap.get());  // differs in letter case
    ASSERT_TRUE(RuxMeshMemberSetName(&other, &name));
    EXPECT_FALSE(RuxMeshMemberEqual(&other, &full));
    RuxStringDestruct(&name);
    RuxMeshMemberDestruct(&other);
    RuxMeshMemberDestruct(&full);
    RuxMeshMemberDestruct(&bare);
    RuxStringDestruct(&id);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(MeshDeathTest, MisuseIsReportedWithTheCheckedExpression)
{
    RuxMesh mesh;
    RuxMeshConstructCStr(&mesh, "m", RuxAllocatorGetDefault());
    EXPECT_DEATH(RuxMeshLess(&mesh, &mesh), "RUX_FALSE");
    EXPECT_DEATH(RuxMeshGetGateway(nullptr), "m.*RuxMeshGetGateway");
    EXPECT_DEATH(RuxMeshMemberGetUris(nullptr), "mm.*RuxMeshMemberGetUris");
    RuxMeshDestruct(&mesh);
}
}  // namespace
