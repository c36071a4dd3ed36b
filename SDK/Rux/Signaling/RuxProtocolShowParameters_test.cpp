// Show parameters to their protocol element and back: each member lands under its own element
// name (checked through the element's compact form), and the way back restores the model.

#include "RuxProtocolShowParameters.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

TEST(RuxProtocolShowParametersTest, ConvertsMemberByMeaningAndBack)
{
    RuxTestAllocator heap;
    const struct
    {
        const char* what;
        void (*fill)(RuxShowParameters*);
        const char* compact;
    } rows[] = {
        {"nothing present", [](RuxShowParameters*) {}, "<p></p>"},
        {"preference and window size",
         [](RuxShowParameters* p)
         {
             RuxShowParametersSetPreference(p, 5);
             RuxShowParametersSetWindowSize(p, 1280, 720);
         },
         "<p><ws><w>1280</w><h>720</h></ws><pref>5</pref></p>"},
        {"every member, distinct values",
         [](RuxShowParameters* p)
         {
             RuxShowParametersSetPreference(p, 1);
             RuxShowParametersSetWindowSize(p, 2, 3);
             RuxShowParametersSetFramesPerSec(p, 4);
             RuxShowParametersSetPixelRate(p, 5);
             RuxShowParametersSetBandwidth(p, 6);
             RuxShowParametersSetMinWindowSize(p, 7, 8);
             RuxShowParametersSetMinFramesPerSec(p, 9);
             RuxShowParametersSetMinPixelRate(p, 10);
             RuxShowParametersSetMinBandwidth(p, 11);
             RuxShowParametersSetTemporalSpatialTradeoff(p, 12);
         },
         "<p><ws><w>2</w><h>3</h></ws><fps>4</fps><pr>5</pr><pref>1</pref><bw>6</bw>"
         "<mws><w>7</w><h>8</h></mws><mfps>9</mfps><mpr>10</mpr><mbw>11</mbw><tsto>12</tsto></p>"},
        {"a cleared member stays absent though its value remains",
         [](RuxShowParameters* p)
         {
             RuxShowParametersSetBandwidth(p, 300);
             RuxShowParametersClearBandwidth(p);
             RuxShowParametersSetMinPixelRate(p, 0);
         },
         "<p><mpr>0</mpr></p>"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RuxShowParameters model;
        RuxShowParametersConstruct(&model, heap.get());
        row.fill(&model);

        RuxProtocolShowParameters protocol;
        ASSERT_NE(nullptr, RuxProtocolShowParametersConstructFromShowParameters(&protocol, &model,
                                                                                heap.get()));
        RuxString out;
        RuxStringConstructDefault(&out, heap.get());
        ASSERT_TRUE(RuxProtocolShowParametersWrite(&protocol, "p", nullptr, nullptr, true, &out));
        EXPECT_EQ(row.compact, Str(&out));

        RuxShowParameters back;
        ASSERT_EQ(&back, RuxShowParametersConstructFromProtocol(&back, &protocol, heap.get()));
        EXPECT_TRUE(RuxShowParametersEqual(&back, &model));

        RuxStringDestruct(&out);
        RuxProtocolShowParametersDestruct(&protocol);
    }
    EXPECT_EQ(0u, heap.liveBlocks());
}

TEST(RuxProtocolShowParametersTest, KeptUnknownContentDoesNotSurviveTheModel)
{
    RuxTestAllocator heap;
    RuxProtocolShowParameters protocol;
    RuxProtocolShowParametersConstructDefault(&protocol, heap.get());
    RuxProtocolShowParametersSetFramesPerSec(&protocol, 30);
    RuxProtocolShowParametersSetUnparsedAttrCStr(&protocol, "u");
    RuxVector_RuxString unparsed;
    RuxVector_RuxStringConstructDefault(&unparsed, heap.get());
    RuxString extra;
    RuxStringConstructCStr(&extra, "<x>1</x>", heap.get());
    ASSERT_TRUE(RuxVector_RuxStringPushBack(&unparsed, &extra));
    ASSERT_NE(nullptr, RuxProtocolShowParametersSetUnparsed(&protocol, &unparsed));

    RuxShowParameters model;
    RuxShowParametersConstructFromProtocol(&model, &protocol, heap.get());
    RuxProtocolShowParameters again;
    ASSERT_NE(nullptr,
              RuxProtocolShowParametersConstructFromShowParameters(&again, &model, heap.get()));
    RuxString out;
    RuxStringConstructDefault(&out, heap.get());
    ASSERT_TRUE(RuxProtocolShowParametersWrite(&again, "p", nullptr, nullptr, true, &out));
    EXPECT_EQ("<p><fps>30</fps></p>", Str(&out));

    RuxStringDestruct(&out);
    RuxProtocolShowParametersDestruct(&again);
    RuxStringDestruct(&extra);
    RuxVector_RuxStringDestruct(&unparsed);
    RuxProtocolShowParametersDestruct(&protocol);
    EXPECT_EQ(0u, heap.liveBlocks());
}
}  // namespace
