#pragma once
// Test support of the user operations' tests: cleared records, generated texts, the fixed
// pieces of the request templates, entities typed from the portal's Entity table and a fixture
// that scripts one answer per service path on the portal stand-in.

#include <cstring>
#include <string>
#include <vector>

#include "AppNcsoapTesting.h"
#include "RuxLogCapture.h"

namespace usertest
{
inline RuxAllocator* A()
{
    return RuxAllocatorGetDefault();
}

inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
inline const std::string kUser =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:user=\"http://portal.nabro.example/user\">\n";
inline const std::string kUserV11 =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:user=\"http://portal.nabro.example/user/v1_1\">\n";
inline const std::string kGuest =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:gues=\"http://portal.nabro.example/guest\">\n";
inline const std::string kBody = "<soapenv:Body>\n";
inline const std::string kClose = "</soapenv:Body>\n</soapenv:Envelope>\n";

template <typename Record>
Record Cleared()
{
    Record r;
    std::memset(&r, 0, sizeof r);
    r.head.httpStatus = 200;
    if constexpr (requires { r.resultCode; })
        r.resultCode = 1001;
    return r;
}

template <typename Generate>
std::string Generated(Generate generate)
{
    RuxString out;
    RuxStringConstructDefault(&out, A());
    std::string text = generate(&out) ? RuxStringCStr(&out) : "(generator failed)";
    RuxStringDestruct(&out);
    return text;
}

// One schema Entity with the required elements and what extra adds.
inline std::string Entity(const std::string& id, const std::string& extra = "")
{
    return "<ns:Entity><entityID>" + id +
           "</entityID><EntityType>Member</EntityType>"
           "<displayName>Name " +
           id + "</displayName><extension>" + id + "</extension><description></description>" +
           extra + "</ns:Entity>";
}

inline std::string Entities(int n, const std::string& prefix = "e")
{
    std::string out;
    for (int i = 0; i < n; ++i) out += Entity(prefix + std::to_string(i));
    return out;
}

inline size_t CountAnyLevel(const LogCapture& capture, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        n += capture.CountContaining(level, text);
    return n;
}

// The text xmllint reads at an XPath, without its closing line feed.
inline std::string XPathValue(const std::string& document, const std::string& xpath)
{
    std::string value;
    if (Xmllint({"--xpath", xpath}, document, &value) != 0)
        return "(xmllint failed: " + value + ")";
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

class StandinTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        address_ = "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + TestPathPrefix() +
                   "/services/";
    }
    // Scripts one answer on a service path of its own and points the context at it.
    void Prepare(AppNcsoapContext* context, const std::string& service, const char* action,
                 int status, const std::string& body)
    {
        ASSERT_TRUE(
            standin_.Script(Path(service), action, {StandinAnswer().Status(status).Body(body)}));
        StandinContext(context, address_, service.c_str());
    }
    std::string Path(const std::string& service) const
    {
        return TestPathPrefix() + "/services/" + service;
    }
    PortalStandin standin_{kStandinDir};
    std::string address_;
};
}  // namespace usertest
