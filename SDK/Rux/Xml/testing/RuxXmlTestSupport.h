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
#include <vector>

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

// Runs a shell command, appends what it printed (both streams) and answers its exit status, -1
// when it could not run or did not exit.
inline int RunCapturing(const std::string& command, std::string* printed)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        printed->append(buffer.data(), n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// xmllint's verdict on a document against a schema file: its exit status, and what it printed.
inline int ValidateAgainstSchema(const std::string& xml, const std::string& schemaFile,
                                 std::string* printed)
{
    const std::string path = ::testing::TempDir() + "ruxxsd_" + std::to_string(getpid()) + ".xml";
    std::ofstream(path) << xml;
    const int status = RunCapturing("xmllint --noout --schema " + schemaFile + " " + path, printed);
    std::remove(path.c_str());
    return status;
}

// xmllint's verdict on one of several documents checked together.
struct SchemaVerdict
{
    bool valid = false;   // xmllint said "<file> validates"
    std::string printed;  // what it printed about that document
};

// Several documents against one schema in a single xmllint run: the schema is compiled once
// instead of once per document. xmllint names the file on each of its lines; a line that names
// none (a parser error's context) belongs to the file named before it. A document xmllint says
// nothing about (xmllint missing, say) is not valid.
inline std::vector<SchemaVerdict> ValidateAllAgainstSchema(const std::vector<std::string>& xmls,
                                                           const std::string& schemaFile)
{
    std::vector<SchemaVerdict> verdicts(xmls.size());
    if (xmls.empty())
        return verdicts;
    const std::string stem = ::testing::TempDir() + "ruxxsd_" + std::to_string(getpid()) + "_";
    std::vector<std::string> paths;
    std::string command = "xmllint --noout --schema " + schemaFile;
    for (size_t i = 0; i < xmls.size(); ++i)
    {
        paths.push_back(stem + std::to_string(i) + ".xml");
        std::ofstream(paths.back()) << xmls[i];
        command += " " + paths.back();
    }
    std::string output;
    RunCapturing(command, &output);
    for (const std::string& path : paths) std::remove(path.c_str());

    size_t current = xmls.size();  // none yet
    for (size_t at = 0; at < output.size();)
    {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        for (size_t i = 0; i < paths.size(); ++i)
        {
            const std::string& path = paths[i];
            if (line.compare(0, path.size(), path) == 0 && line.size() > path.size() &&
                (line[path.size()] == ':' || line[path.size()] == ' '))
            {
                current = i;
                if (line.compare(path.size(), std::string::npos, " validates") == 0)
                    verdicts[i].valid = true;
                break;
            }
        }
        if (current < verdicts.size())
            verdicts[current].printed += line + "\n";
    }
    return verdicts;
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
