#pragma once
// Shared by the Xml module's tests: initialises the module once for the test program, and records
// tokenizer events as one readable line.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "RuxAllocator.h"
#include "RuxXml.h"
#include "RuxXmlParser.h"

namespace rux::xmltest
{
class XmlEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxXmlInitialize()); }
    void TearDown() override { RuxXmlUninitialize(); }
};

inline const bool g_environmentRegistered =
    (::testing::AddGlobalTestEnvironment(new XmlEnvironment), true);

// xmllint's verdict on a document against a schema file: its exit status, and what it printed.
inline int ValidateAgainstSchema(const std::string& xml, const std::string& schemaFile,
                                 std::string* printed)
{
    const std::string path = ::testing::TempDir() + "ruxxsd_" + std::to_string(getpid()) + ".xml";
    std::ofstream(path) << xml;
    const std::string command = "xmllint --noout --schema " + schemaFile + " " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 256> buffer;
    while (pipe && fgets(buffer.data(), buffer.size(), pipe)) *printed += buffer.data();
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(path.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Str(const RuxString* s)
{
    return std::string(RuxStringData(s), RuxStringLength(s));
}

// Events as S(name) start, T(name) end of start tag, E(name) end, A(name=value), C(text),
// M(comment), P(target|data).
struct EventLog
{
    std::string events;
    bool dropEmptyText = false;
};

inline EventLog* LogOf(RuxXmlParser* p)
{
    return static_cast<EventLog*>(RuxXmlParserGetUserData(p));
}

inline void InstallRecorder(RuxXmlParser* p)
{
    RuxXmlParserSetStartElemHandler(p,
                                    [](RuxXmlParser* x, const RuxString* n)
                                    {
                                        LogOf(x)->events += "S(" + Str(n) + ")";
                                        return true;
                                    });
    RuxXmlParserSetEndOfStartElemHandler(p,
                                         [](RuxXmlParser* x, const RuxString* n)
                                         {
                                             LogOf(x)->events += "T(" + Str(n) + ")";
                                             return true;
                                         });
    RuxXmlParserSetEndElemHandler(p,
                                  [](RuxXmlParser* x, const RuxString* n)
                                  {
                                      LogOf(x)->events += "E(" + Str(n) + ")";
                                      return true;
                                  });
    RuxXmlParserSetAttrHandler(p,
                               [](RuxXmlParser* x, const RuxString* n, const RuxString* v)
                               {
                                   LogOf(x)->events += "A(" + Str(n) + "=" + Str(v) + ")";
                                   return true;
                               });
    RuxXmlParserSetCharHandler(p,
                               [](RuxXmlParser* x, const RuxString* t)
                               {
                                   if (!(LogOf(x)->dropEmptyText && RuxStringEmpty(t)))
                                       LogOf(x)->events += "C(" + Str(t) + ")";
                                   return true;
                               });
    RuxXmlParserSetCommentHandler(p,
                                  [](RuxXmlParser* x, const RuxString* t)
                                  {
                                      LogOf(x)->events += "M(" + Str(t) + ")";
                                      return true;
                                  });
    RuxXmlParserSetPIHandler(p,
                             [](RuxXmlParser* x, const RuxString* t, const RuxString* d)
                             {
                                 LogOf(x)->events += "P(" + Str(t) + "|" + Str(d) + ")";
                                 return true;
                             });
}
}  // namespace rux::xmltest
