#pragma once
// Test support of the recording, room-access, lecture and conference-wide operations: a fixture
// whose prefix on the stand-in serves the portal's services with their table answers, records as
// the request thread creates them, the expected envelope files, and the values of a sent
// envelope as Python's xml.etree reads them.

#include <cstring>
#include <string>
#include <vector>

#include "AppNcsoapTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestPath.h"

namespace opstest
{
inline const std::string kEnvelopes = RuxTestPath(NCSOAP_ENVELOPES_DIR);
inline const char* const kUserV11 = "v1_1/NabroPortalUserService";

// Cleared, transport result 0, status 200, result code 1001.
template <typename Record>
Record Created()
{
    Record r;
    std::memset(&r, 0, sizeof r);
    r.head.httpStatus = 200;
    r.resultCode = 1001;
    return r;
}

template <size_t N>
void Set(char (&field)[N], const std::string& text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

inline std::string Expected(const std::string& file)
{
    return ReadFileText(kEnvelopes + "/" + file);
}

// A portal answer holding one member.
inline std::string Member(const std::string& name, const std::string& inner)
{
    return PortalEnvelope("<ns:" + name + ">" + inner + "</ns:" + name + ">");
}

struct Outcome
{
    uint32_t result;
    int32_t resultCode;
    uint32_t pluginResult;
    uint32_t httpStatus;
};

template <typename Record>
Outcome Of(uint32_t result, const Record& r)
{
    return {result, r.resultCode, r.head.pluginResult, r.head.httpStatus};
}

inline size_t CountAnyLevel(const LogCapture& capture, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        n += capture.CountContaining(level, text);
    return n;
}

// "name=text" for every element below the Body's request element that has no child, in
// document order, one per line; the names without namespace.
inline std::string EtreeValues(const std::string& document)
{
    static int counter = 0;
    const std::string base = testing::TempDir() + "/opsetree-" + std::to_string(getpid()) + "-" +
                             std::to_string(++counter);
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "body = E.parse(sys.argv[1]).getroot().find("
        "'{http://schemas.xmlsoap.org/soap/envelope/}Body')\n"
        "for e in list(body)[0].iter():\n"
        "    if e is not list(body)[0] and len(e) == 0:\n"
        "        sys.stdout.buffer.write((e.tag.split('}')[-1] + '=' + (e.text or ''))"
        ".encode('utf-8') + b'\\n')\n";
    for (const auto& [path, text] : {std::pair{base + ".py", script}, {base + ".xml", document}})
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return "(cannot write " + path + ")";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    if (RunProgram({"/usr/bin/python3", base + ".py", base + ".xml"}, base + ".out") != 0)
        return "(python failed: " + ReadFileText(base + ".out") + ")";
    return ReadFileText(base + ".out");
}

class OperationsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
        ASSERT_TRUE(standin_.Portal(prefix_));
        address_ =
            "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + "/services/";
    }
    AppNcsoapContext Context(const char* service = kUserV11)
    {
        AppNcsoapContext c;
        StandinContext(&c, address_, service);
        return c;
    }
    std::string Path(const std::string& service = kUserV11) const
    {
        return prefix_ + "/services/" + service;
    }
    void Script(const char* action, const std::vector<StandinAnswer>& answers,
                const std::string& service = kUserV11)
    {
        ASSERT_TRUE(standin_.Script(Path(service), action, answers));
    }
    // The last request sent to the service; an empty one when none arrived.
    StandinRequest Last(const std::string& service = kUserV11)
    {
        const auto requests = standin_.Requests(Path(service));
        return requests.empty() ? StandinRequest{} : requests.back();
    }
    // The sent envelope against its file, its action, xmllint and xml.etree's values.
    void ExpectSent(const StandinRequest& sent, const std::string& action, const std::string& file,
                    const std::string& values)
    {
        const std::string expected = Expected(file);
        ASSERT_FALSE(expected.empty()) << file;
        EXPECT_EQ(sent.body, expected) << file;
        EXPECT_EQ(sent.Header("SOAPAction"), "\"" + action + "\"");
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, sent.body, &lint), 0) << lint;
        EXPECT_EQ(EtreeValues(sent.body), values) << file;
    }
    PortalStandin standin_{kStandinDir};
    std::string prefix_;
    std::string address_;
};
}  // namespace opstest
