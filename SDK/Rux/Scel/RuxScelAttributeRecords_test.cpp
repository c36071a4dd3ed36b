// Attribute records built on their own: placed into a default record, they give the record that
// the record's own constructor with the same required values gives.

#include "RuxScelAttributeRecords.h"

#include <gtest/gtest.h>

#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"

namespace
{
TEST(RuxScelAttributeRecordsTest, PlacedRecordsEqualThoseOfTheRecordConstructors)
{
    RuxTestAllocator heap;
    RuxAllocator* a = heap.get();

    RuxScelConnection built, placed;
    ASSERT_NE(nullptr, RuxScelConnectionConstructCStr(&built, 4, "video", RUXSCELPROFILE_AVP, a));
    RuxScelConnectionConstructDefault(&placed, a);
    RuxScelConnectionAttributesDestruct(&placed.attributes_);
    ASSERT_NE(nullptr, RuxScelConnectionAttributesConstruct(&placed.attributes_, 4, "video",
                                                            RUXSCELPROFILE_AVP, a));
    EXPECT_TRUE(RuxScelConnectionEqual(&built, &placed));
    EXPECT_EQ(nullptr, RuxScelConnectionGetUnparsedAttr(&placed));
    RuxScelConnectionDestruct(&placed);
    RuxScelConnectionDestruct(&built);

    RuxScelComponent component, placedComponent;
    ASSERT_NE(nullptr, RuxScelComponentConstructCStr(&component, "RTCP", a));
    RuxScelComponentConstructDefault(&placedComponent, a);
    RuxScelComponentAttributesDestruct(&placedComponent.attributes_);
    ASSERT_NE(nullptr,
              RuxScelComponentAttributesConstruct(&placedComponent.attributes_, "RTCP", a));
    EXPECT_TRUE(RuxScelComponentEqual(&component, &placedComponent));
    RuxScelComponentDestruct(&placedComponent);
    RuxScelComponentDestruct(&component);

    // All optional: a constructed record holds no attribute, whatever the storage held before.
    RuxScelAddressAttributes_ address;
    address.presence_ = ~0u;
    ASSERT_EQ(&address, RuxScelAddressAttributesConstruct(&address, a));
    EXPECT_EQ(0u, address.presence_);
    RuxScelRtpExtensionHeaderAttributes_ header;
    header.presence_ = ~0u;
    ASSERT_EQ(&header, RuxScelRtpExtensionHeaderAttributesConstructDefault(&header, a));
    EXPECT_EQ(0u, header.presence_);

    // A type that cannot be copied leaves nothing behind.
    RuxScelConnectionAttributes_ failed;
    heap.failOnce(1);
    EXPECT_EQ(nullptr,
              RuxScelConnectionAttributesConstruct(&failed, 1, "audio", RUXSCELPROFILE_AVPF, a));
    EXPECT_EQ(0u, heap.liveBlocks());
}
}  // namespace
