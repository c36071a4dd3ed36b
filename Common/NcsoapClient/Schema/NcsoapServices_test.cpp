// The envelope frame every portal request template writes: line 2 per service, the versioned user
// service, and whole envelopes checked by xmllint, namespaces included.

#include "NcsoapServices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

TEST(NcsoapServicesTest, EnvelopeStartLinePerService)
{
    // Typed from the service table: prefix, host and path.
    const std::pair<const char*, const char*> expected[] = {
        {"v1", "http://portal.nabro.example/user/v1_1"},
        {"user", "http://portal.nabro.example/user"},
        {"gues", "http://portal.nabro.example/guest"},
        {"gen", "http://portal.nabro.example/general"},
        {"des", "http://ws.nabro.example/desktop"},
        {"cac", "http://ws.nabro.example/cac"},
        {"lic", "http://ws.nabro.example/license"},
    };
    ASSERT_EQ(7u, kNcsoapServiceCount);
    RuxTestAllocator allocator;
    RuxString out;
    RuxStringConstructDefault(&out, allocator.get());
    for (size_t i = 0; i < kNcsoapServiceCount; ++i)
    {
        const auto& [prefix, uri] = expected[i];
        SCOPED_TRACE(prefix);
        EXPECT_STREQ(prefix, kNcsoapServices[i].prefix);
        EXPECT_STREQ(uri, NcsoapServiceNamespace(prefix));
        RuxStringClear(&out);
        ASSERT_EQ(&out,
                  NcsoapAppendEnvelopeStartLine(&out, prefix, NcsoapServiceNamespace(prefix)));
        EXPECT_EQ(
            std::string("<soapenv:Envelope "
                        "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:") +
                prefix + "=\"" + uri + "\">\n",
            Str(&out));
    }
    // The user service with the version a template appends is the versioned service.
    EXPECT_EQ(std::string(NcsoapServiceNamespace("v1")),
              std::string(NcsoapServiceNamespace("user")) + "/" + "v1_1");
    EXPECT_EQ(nullptr, NcsoapServiceNamespace("USER"));
    EXPECT_EQ(nullptr, NcsoapServiceNamespace(nullptr));
    EXPECT_EQ(nullptr, NcsoapAppendEnvelopeStartLine(&out, "", "urn:x"));
    EXPECT_EQ(nullptr, NcsoapAppendEnvelopeStartLine(&out, "v1", nullptr));
    EXPECT_STREQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", NCSOAP_XML_DECLARATION);
    RuxStringDestruct(&out);
    EXPECT_EQ(0u, allocator.liveBlocks());
}

TEST(NcsoapServicesTest, EnvelopesAreWellFormed)
{
    RuxTestAllocator allocator;
    std::vector<std::string> paths;
    std::string command = "xmllint --noout";
    for (const NcsoapService& service : kNcsoapServices)
    {
        for (const bool header : {false, true})
        {
            RuxString out;
            RuxStringConstructCStr(&out, NCSOAP_XML_DECLARATION "\n", allocator.get());
            ASSERT_NE(nullptr,
                      NcsoapAppendEnvelopeStartLine(&out, service.prefix, service.namespaceUri));
            const std::string p = service.prefix;
            const std::string text = Str(&out) + (header ? "<soapenv:Header/>\n" : "") +
                                     "<soapenv:Body>\n  <" + p + ":LogOutRequest>\n    <" + p +
                                     ":k>a&amp;b</" + p + ":k>\n  </" + p +
                                     ":LogOutRequest>\n</soapenv:Body>\n</soapenv:Envelope>\n";
            RuxStringDestruct(&out);
            paths.push_back(::testing::TempDir() + "ncsoapsvc_" + std::to_string(getpid()) + "_" +
                            std::to_string(paths.size()) + ".xml");
            std::ofstream(paths.back()) << text;
            command += " " + paths.back();
        }
    }
    std::string printed;
    const int status = rux::xmltest::RunCapturing(command, &printed);
    for (const std::string& path : paths) std::remove(path.c_str());
    // A namespace error is printed without failing the run.
    EXPECT_EQ(0, status) << printed;
    EXPECT_EQ("", printed);
    EXPECT_EQ(0u, allocator.liveBlocks());
}
}  // namespace
