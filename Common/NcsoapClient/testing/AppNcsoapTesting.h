#pragma once
// Test support of the portal exchange's tests: the module over the real curl stack, contexts that
// point at the portal stand-in, envelopes typed from the portal's message tables, and xmllint.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "AppNcsoapClient.h"
#include "PortalStandin.h"
#include "RuxChildProcess.h"
#include "RuxOs.h"
#include "RuxTestPath.h"

inline const std::string kStandinDir = RuxTestPath(PORTAL_STANDIN_DIR);
inline const std::string kProxiesDir = RuxTestPath(PORTAL_WEB_PROXY_PEERS_DIR);
inline const std::string kPki = RuxTestPath(PORTAL_TEST_PKI_DIR);

// The module over the curl stack, once per test program.
inline bool UseCurlModule()
{
    static const bool ok = []
    {
        EXPECT_TRUE(RuxOsInitialize());
        return AppNcsoapClientInitialize();
    }();
    return ok;
}

// The test's own path prefix on the stand-in, "/<suite>.<test>.<pid>": the stand-in outlives the
// test program (one fixture for a whole CTest run, and for a repeat of the entry), so the process
// keeps what another run of the same test recorded there apart from its own.
inline std::string TestPathPrefix()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("/") + info->test_suite_name() + "." + info->name() + "." +
           std::to_string(getpid());
}

// A context for a portal address "<scheme>127.0.0.1:<port><base>/" and a service path, with the
// test CA.
inline void StandinContext(AppNcsoapContext* context, const std::string& address,
                           const char* servicePath, const char* userName = "",
                           const char* password = "")
{
    AppNcsoapContextConstruct(context, RuxAllocatorGetDefault(), address.c_str(), servicePath,
                              userName, password, nullptr, nullptr, nullptr, nullptr, 1);
    AppNcsoapContextSetCaFile(context, (kPki + "/ca.pem").c_str());
}

// A SOAP 1.1 envelope around a body as the portal answers.
inline std::string PortalEnvelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:ns=\"http://portal.nabro.example/user\"><soapenv:Body>" +
           body + "</soapenv:Body></soapenv:Envelope>";
}

// A SOAP fault with a detail member (none when empty).
inline std::string PortalFault(const std::string& faultString, const std::string& detailMember)
{
    std::string fault = "<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>" +
                        faultString + "</faultstring>";
    if (!detailMember.empty())
        fault += "<detail><ns:" + detailMember + "><ns:ErrorMessage>" + faultString +
                 "</ns:ErrorMessage></ns:" + detailMember + "></detail>";
    return PortalEnvelope(fault + "</soapenv:Fault>");
}

// Runs xmllint with the arguments on a document; its output (stdout and stderr) into output.
inline int Xmllint(const std::vector<std::string>& arguments, const std::string& document,
                   std::string* output)
{
    static int counter = 0;
    const std::string base = testing::TempDir() + "/xmllint-" + std::to_string(getpid()) + "-" +
                             std::to_string(++counter);
    {
        FILE* f = std::fopen((base + ".xml").c_str(), "wb");
        if (!f)
            return -1;
        std::fwrite(document.data(), 1, document.size(), f);
        std::fclose(f);
    }
    std::vector<std::string> argv = {"xmllint"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(base + ".xml");
    const int rc = RunProgram(argv, base + ".out");
    if (output)
        *output = ReadFileText(base + ".out");
    return rc;
}
