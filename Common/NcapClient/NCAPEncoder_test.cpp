// The message builders: one table of every builder with the documents typed by hand, each
// written document checked against the schema file by xmllint, the numbering setters, and
// allocation failures swept over every builder.

#include "NCAPEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AppNcapTestSupport.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"

namespace
{
using appncaptest::Document;
using appncaptest::Read;
using appncaptest::Write;

// Read by the schema check alone; the other tests don't need the schema file.
const std::string kSchema = RuxTestPath(NCAP_SCHEMA_DIR) + "/NCAP20.xsd";

// Builds into storage from the allocator; answers the builder's result.
using Build = std::function<NCAP20Message*(NCAP20Message*, RuxAllocator*)>;

// One row of the table, used by both the document test and the allocation sweep, so a builder
// added to the table is covered by both.
struct BuilderCase
{
    // Only the pointer is kept, so a name must be a string literal or otherwise outlive the row.
    const char* name;
    Build build;
    // The whole written document as Document wraps it, compared character by character. Element
    // order and the absence of optional elements are therefore checked too.
    std::string expected;
};

NCAP20Message* Response(NCAP20Message* m, uint32_t id, int32_t code, const char* text,
                        RuxAllocator* a)
{
    return NCAPEncoderResponseConstruct(m, id, code, text, a);
}

// Joins the two steps of a BindUser answer into one Build. If the second step fails, the message
// from the first is already constructed in the caller's storage and must be undone here, since the
// sweep then frees only the raw block and expects nothing else to be live. Destruct is used and
// not Delete because the storage belongs to the caller.
NCAP20Message* BindUserAnswer(NCAP20Message* m, RuxAllocator* a)
{
    if (!NCAPEncoderResponseConstruct(m, 7, 1, nullptr, a))
        return nullptr;
    if (NCAPEncoderSetBindUserChallengeResponse(m, "9d41e80b", a))
        return m;
    NCAP20MessageDestruct(m);
    return nullptr;
}

// Builds a new table on each call, always in the same order, so an index into one result names the
// same case in another.
std::vector<BuilderCase> Cases()
{
    const std::string ok = "<ResponseCode>OK</ResponseCode>";
    const std::string error = "<ResponseCode>Error</ResponseCode>";
    return {
        {"response code 1 without text",
         [](NCAP20Message* m, RuxAllocator* a) { return Response(m, 7, 1, nullptr, a); },
         Document("<Response><RequestID>7</RequestID>" + ok +
                  "<ReasonCode></ReasonCode></Response>")},
        {"response code 0",
         [](NCAP20Message* m, RuxAllocator* a) { return Response(m, 8, 0, nullptr, a); },
         Document("<Response><RequestID>8</RequestID>" + error +
                  "<ReasonCode></ReasonCode></Response>")},
        {"response code 5",
         [](NCAP20Message* m, RuxAllocator* a) { return Response(m, 9, 5, nullptr, a); },
         Document("<Response><RequestID>9</RequestID>" + error +
                  "<ReasonCode></ReasonCode></Response>")},
        {"response code 2 with text",
         [](NCAP20Message* m, RuxAllocator* a) { return Response(m, 10, 2, "busy & away", a); },
         Document("<Response><RequestID>10</RequestID>" + error +
                  "<ReasonCode>None</ReasonCode><ReasonText>busy &amp; away</ReasonText>"
                  "</Response>")},
        {"response code 3",
         [](NCAP20Message* m, RuxAllocator* a) { return Response(m, 11, 3, nullptr, a); },
         Document("<Response><RequestID>11</RequestID>" + error +
                  "<ReasonCode>Unauthorized</ReasonCode></Response>")},
        {"response code 4",
         [](NCAP20Message* m, RuxAllocator* a) { return Response(m, 12, 4, nullptr, a); },
         Document("<Response><RequestID>12</RequestID>" + error +
                  "<ReasonCode>Invalid state</ReasonCode></Response>")},
        {"BindUser answer with its challenge response", BindUserAnswer,
         Document("<Response><RequestID>7</RequestID>" + ok +
                  "<ReasonCode></ReasonCode><BindUser><ChallengeResponse>9d41e80b"
                  "</ChallengeResponse></BindUser></Response>")},
        {"PublishCapabilities with one camera",
         [](NCAP20Message* m, RuxAllocator* a)
         { return NCAPEncoderPublishCapabilitiesRequestConstruct(m, "NabroRoom Camera", a); },
         Document("<Request><RequestID>0</RequestID><PublishCapabilities>"
                  "<ControllableCameraCapability><ControllableCamera><CameraIdentifier>"
                  "NabroRoom Camera</CameraIdentifier></ControllableCamera>"
                  "</ControllableCameraCapability></PublishCapabilities></Request>")},
        {"EventSubscribe code 0",
         [](NCAP20Message* m, RuxAllocator* a)
         { return NCAPEncoderEventSubscribeRequestConstruct(m, 0, true, a); },
         Document("<Request><RequestID>0</RequestID><EventSubscribe><EventType>"
                  "FeccEndpointUpdate</EventType><Subscribe>true</Subscribe></EventSubscribe>"
                  "</Request>")},
        {"EventSubscribe code 1, unsubscribing",
         [](NCAP20Message* m, RuxAllocator* a)
         { return NCAPEncoderEventSubscribeRequestConstruct(m, 1, false, a); },
         Document("<Request><RequestID>0</RequestID><EventSubscribe><EventType>"
                  "ConferenceInfoUpdate</EventType><Subscribe>false</Subscribe></EventSubscribe>"
                  "</Request>")},
        {"RemoteControl without command id and data",
         [](NCAP20Message* m, RuxAllocator* a)
         {
             // With both optional texts null, the expected document holds neither element, not
             // even an empty one.
             return NCAPEncoderRemoteControlIndicationConstruct(
                 m, "sip:alice@example.org", "sip:bob@example.org", NCAP20CAMERACONTROLTYPE_ZoomIn,
                 nullptr, nullptr, a);
         },
         Document("<Indication><SourceUri>sip:alice@example.org</SourceUri><DestinationUri>"
                  "sip:bob@example.org</DestinationUri><IndicationID>0</IndicationID>"
                  "<RemoteControl><CameraCommand><CameraContol>ZoomIn</CameraContol>"
                  "</CameraCommand></RemoteControl></Indication>")},
        {"RemoteControl with command id and data",
         [](NCAP20Message* m, RuxAllocator* a)
         {
             // The same indication with both texts given. The id must come before the data in the
             // written command.
             return NCAPEncoderRemoteControlIndicationConstruct(
                 m, "sip:alice@example.org", "sip:bob@example.org",
                 NCAP20CAMERACONTROLTYPE_ViscaCommand, "cam1", "81 01 06 01", a);
         },
         Document("<Indication><SourceUri>sip:alice@example.org</SourceUri><DestinationUri>"
                  "sip:bob@example.org</DestinationUri><IndicationID>0</IndicationID>"
                  "<RemoteControl><CameraCommand><CameraContol>ViscaCommand</CameraContol>"
                  "<CameraCommandId>cam1</CameraCommandId><CameraCommandData>81 01 06 01"
                  "</CameraCommandData></CameraCommand></RemoteControl></Indication>")},
        {"extension carrying its text unchanged",
         [](NCAP20Message* m, RuxAllocator* a)
         {
             // The ampersand is already escaped in the input and must not be escaped a second
             // time. The prefix is declared on the element itself, which keeps the text complete
             // on its own.
             return NCAPEncoderExtensionMessageConstruct(
                 m, "<x:Chat xmlns:x=\"urn:example:chat\" to=\"all\">hi &amp; bye</x:Chat>", a);
         },
         Document("<Extension><x:Chat xmlns:x=\"urn:example:chat\" to=\"all\">hi &amp; bye"
                  "</x:Chat></Extension>")},
    };
}

// Gives each test its own allocator, through which all storage and builds go, so the counts
// checked at the end belong to that test alone.
class NcapEncoderTest : public ::testing::Test
{
protected:
    // Runs after a fatal assertion in the test body as well, so a test that stops early can report
    // live blocks in addition to its real failure.
    void TearDown() override
    {
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }

    // Uses the same allocator as the builders, so that NCAP20MessageDelete can release the block.
    // The block itself counts as live until then.
    NCAP20Message* Storage()
    {
        return static_cast<NCAP20Message*>(
            RuxAllocatorAllocate(allocator_.get(), sizeof(NCAP20Message)));
    }
    // Releases the raw block and destructs nothing, so it is only for storage in which no message
    // is constructed. A built message goes through NCAP20MessageDelete.
    void FreeStorage(NCAP20Message* m)
    {
        RuxAllocatorDeallocate(allocator_.get(), m, sizeof(NCAP20Message));
    }

    RuxTestAllocator allocator_;
};

TEST_F(NcapEncoderTest, EveryBuilderWritesItsDocumentAndTheSchemaAcceptsIt)
{
    std::vector<std::string> written;
    for (const BuilderCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        NCAP20Message* storage = Storage();
        // Has to be fatal, because the write and the delete below need a constructed message.
        ASSERT_EQ(c.build(storage, allocator_.get()), storage);
        written.push_back(Write(storage));
        EXPECT_EQ(written.back(), c.expected);
        NCAP20MessageDelete(storage);
    }
    // Validates all documents in one call after the loop. Verdict i belongs to document i, and
    // through the fixed table order to case i.
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(written, kSchema);
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_TRUE(verdicts[i].valid) << Cases()[i].name << ": " << verdicts[i].printed;
}

// Works in two passes per case: a successful build counts the allocations, then the build is
// repeated once for each of them with just that one failing.
TEST_F(NcapEncoderTest, EveryBuilderAnswersNullAndKeepsNothingWhenAnyAllocationFails)
{
    size_t swept = 0;
    for (const BuilderCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        // Allocations of one successful build, the storage excluded (a response without texts
        // needs none).
        NCAP20Message* storage = Storage();
        // The sizes list grows by one entry per allocation, so the difference of two readings is
        // the count. With 12 entries before and 17 after, needed is 5 and the sweep fails
        // allocations 1 to 5.
        const size_t before = allocator_.sizes().size();
        ASSERT_TRUE(c.build(storage, allocator_.get()));
        const size_t needed = allocator_.sizes().size() - before;
        NCAP20MessageDelete(storage);
        swept += needed;
        for (size_t k = 1; k <= needed; ++k)
        {
            // Allocated before the failure is armed; otherwise the first failure would hit the
            // storage and not the builder.
            storage = Storage();
            allocator_.failOnce(static_cast<long>(k));
            NCAP20Message* built = c.build(storage, allocator_.get());
            // Disarms a failure that was not reached, so it can't strike a later allocation.
            allocator_.failOnce(0);
            EXPECT_EQ(built, nullptr) << "failure " << k << " of " << needed;
            // Reached only when a build succeeded despite the failure. Destructing the message
            // keeps that one defect from also showing up as a leak.
            if (built)
                NCAP20MessageDestruct(built);
            FreeStorage(storage);
            // Checked after each failure and not just in TearDown, so a leak is reported with the
            // allocation that caused it.
            EXPECT_EQ(allocator_.liveBlocks(), 0u) << "failure " << k;
        }
    }
    // Guards the sweep itself: if the counting broke and needed were 0 everywhere, the inner loop
    // would never run and the test would pass without checking anything.
    EXPECT_GT(swept, 50u);
}

TEST_F(NcapEncoderTest, RefusalsOfTheBuildersAndSetters)
{
    LogCapture log("debug@AppNcap");
    NCAP20Message* request = Storage();
    ASSERT_TRUE(NCAPEncoderEventSubscribeRequestConstruct(request, 0, true, allocator_.get()));
    NCAP20Message* indication = Storage();
    ASSERT_TRUE(NCAPEncoderRemoteControlIndicationConstruct(
        indication, "a", "b", NCAP20CAMERACONTROLTYPE_PanLeft, nullptr, nullptr, allocator_.get()));

    // A challenge response belongs to a response only, and refusing it is not an error.
    EXPECT_FALSE(NCAPEncoderSetBindUserChallengeResponse(request, "x", allocator_.get()));
    // Counts from the start of the capture, so it also shows that the two successful builds above
    // logged no error.
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);

    // Fresh requests and indications carry id 0; each setter numbers its own kind only.
    EXPECT_EQ(*NCAP20RequestMessageGetRequestID(NCAP20MessageGetRequest(request)), 0u);
    EXPECT_EQ(*NCAP20IndicationMessageGetIndicationID(NCAP20MessageGetIndication(indication)), 0u);
    EXPECT_FALSE(NCAPEncoderSetRequestID(indication, 5));
    EXPECT_FALSE(NCAPEncoderSetIndicationID(request, 5));
    // The two ids differ, so a setter that stored into the wrong message would show in the
    // readings below.
    EXPECT_TRUE(NCAPEncoderSetRequestID(request, 41));
    EXPECT_TRUE(NCAPEncoderSetIndicationID(indication, 42));
    EXPECT_EQ(*NCAP20RequestMessageGetRequestID(NCAP20MessageGetRequest(request)), 41u);
    EXPECT_EQ(*NCAP20IndicationMessageGetIndicationID(NCAP20MessageGetIndication(indication)), 42u);

    // Event code 2 names no event.
    NCAP20Message* storage = Storage();
    EXPECT_EQ(NCAPEncoderEventSubscribeRequestConstruct(storage, 2, true, allocator_.get()),
              nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Unknown event requested to subscribe"), 1u);
    // The refused build left no message in the storage, so the raw block is freed, while the two
    // built messages below are deleted.
    FreeStorage(storage);

    NCAP20MessageDelete(request);
    NCAP20MessageDelete(indication);
}
}  // namespace
