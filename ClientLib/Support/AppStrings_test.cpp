// The string tables over string files that python3 writes (str.encode('utf-16-le')): the empty
// case, line ends and separator runs, the master table following the language and restored at
// destruction, files that are refused, and every allocation failure.

#include "AppStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppSupportTestFiles.h"
#include "RuxChildProcess.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"

namespace
{
using appsupport::ReadAll;
using appsupport::TempDir;
using appsupport::WriteAll;

std::u16string Text(const AppStringsChar* text)
{
    return std::u16string(text);
}

class AppStringsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_FALSE(dir_.Path().empty());
    }
    void TearDown() override { RuxOsUninitialize(); }

    // Pairs of file name and text; the texts hold Python escapes (\u00fc, \r, \n), decoded and
    // encoded by one python3 run.
    void WriteStrings(const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::vector<std::string> argv = {
            "python3", "-c",
            "import sys\n"
            "a = sys.argv[1:]\n"
            "for name, text in zip(a[0::2], a[1::2]):\n"
            "    open(name, 'wb').write("
            "text.encode('ascii').decode('unicode_escape').encode('utf-16-le'))\n"};
        for (const auto& [name, text] : files)
        {
            argv.push_back(dir_.Path() + name);
            argv.push_back(text);
        }
        ASSERT_EQ(0, RunProgram(argv, dir_.Path() + "python.out"))
            << ReadAll(dir_.Path() + "python.out");
    }
    AppStringsFiles Describe(std::vector<const char*>& names)
    {
        AppStringsFiles d{};
        d.masterTable = master_;
        d.masterCount = 4;  // three strings
        d.fileNames = names.data();
        d.languageCount = static_cast<uint32_t>(names.size());
        d.directory = dir_.Path().c_str();
        d.loadedMask = 0xFFFFFFFF;
        return d;
    }

    TempDir dir_;
    const AppStringsChar* originals_[4] = {u"Yes", u"No", u"Cancel", nullptr};
    const AppStringsChar* master_[4] = {originals_[0], originals_[1], originals_[2], nullptr};
};

TEST_F(AppStringsTest, NullDescription)
{
    LogCapture capture("warning");
    AppStrings strings;
    ASSERT_NE(nullptr, AppStringsConstruct(&strings, nullptr, RuxAllocatorGetDefault()));
    EXPECT_EQ(0u, AppStringsGetLanguageCount(&strings));
    EXPECT_EQ(-1, AppStringsGetCurrentLanguage(&strings));
    for (uint32_t index : {0u, 1u, 100u, UINT32_MAX})
        EXPECT_EQ(u"", Text(AppStringsGetString(index)));
    for (uint32_t language : {0u, 1u, 7u})
        EXPECT_FALSE(AppStringsSetCurrentLanguage(&strings, language));
    EXPECT_EQ(3u, capture.Count(RUX_LOG_WARNING, "Table for language is empty!"));
    AppStringsDestruct(&strings);
}

TEST_F(AppStringsTest, LanguagesLineEndsAndTheMasterTable)
{
    // fr: runs of separators count once; the last text has no separator; units above ASCII.
    WriteStrings({{"en.str", "Yes\\nNo\\nCancel\\n"},
                  {"de.str", "Ja\\r\\nNein\\r\\nAbbrechen\\r\\n"},
                  {"de_lf.str", "Ja\\nNein\\nAbbrechen\\n"},
                  {"fr.str", "\\u00c0 oui\\r\\n\\r\\n\\nNon\\r\\rAnnuler \\u20ac"}});
    std::vector<const char*> names = {"en.str", "de.str", "de_lf.str", "fr.str"};
    AppStringsFiles d = Describe(names);
    RuxTestAllocator allocator;
    LogCapture capture("warning");
    AppStrings strings;
    ASSERT_NE(nullptr, AppStringsConstruct(&strings, &d, allocator.get()));
    EXPECT_EQ(0xFu, d.loadedMask);
    EXPECT_EQ(4u, AppStringsGetLanguageCount(&strings));
    EXPECT_EQ(0u, capture.CountLevel(RUX_LOG_WARNING));
    // Nothing changes before a language is set.
    EXPECT_EQ(originals_[1], master_[1]);
    EXPECT_EQ(u"No", Text(AppStringsGetString(1)));

    const std::vector<std::vector<std::u16string>> expected = {
        {u"Yes", u"No", u"Cancel"},
        {u"Ja", u"Nein", u"Abbrechen"},
        {u"Ja", u"Nein", u"Abbrechen"},
        {u"\u00c0 oui", u"Non", u"Annuler \u20ac"},
    };
    for (uint32_t language : {1u, 3u, 2u, 0u})
    {
        SCOPED_TRACE(language);
        ASSERT_TRUE(AppStringsSetCurrentLanguage(&strings, language));
        EXPECT_EQ(static_cast<int32_t>(language), AppStringsGetCurrentLanguage(&strings));
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(expected[language][i], Text(master_[i]));
            EXPECT_EQ(master_[i], AppStringsGetString(i));
        }
        EXPECT_EQ(nullptr, master_[3]);
        EXPECT_EQ(u"", Text(AppStringsGetString(3)));
        EXPECT_EQ(u"", Text(AppStringsGetString(4)));
    }
    // An index equal to the language count falls back to language 0.
    ASSERT_TRUE(AppStringsSetCurrentLanguage(&strings, 1));
    EXPECT_TRUE(AppStringsSetCurrentLanguage(&strings, 4));
    EXPECT_EQ(0, AppStringsGetCurrentLanguage(&strings));
    EXPECT_EQ(u"Yes", Text(master_[0]));
    EXPECT_EQ(1u, capture.Count(RUX_LOG_WARNING,
                                "Language index 4 invalid, only 4 languages supported. Setting to "
                                "default (English)!"));

    // Destruction points the master table back at the caller's own texts.
    ASSERT_TRUE(AppStringsSetCurrentLanguage(&strings, 1));
    AppStringsDestruct(&strings);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(originals_[i], master_[i]);
    EXPECT_EQ(u"", Text(AppStringsGetString(0)));
    EXPECT_EQ(0u, allocator.liveBlocks());
    EXPECT_EQ(0u, allocator.badFrees());
}

TEST_F(AppStringsTest, RefusedFiles)
{
    WriteStrings({{"en.str", "Yes\\nNo\\nCancel"}, {"short.str", "Oui\\nNon\\n"}});
    WriteAll(dir_.Path() + "odd.str", std::string("Y\0e\0s", 5));
    std::vector<const char*> names = {"en.str", "odd.str", "short.str", "missing.str"};
    AppStringsFiles d = Describe(names);
    LogCapture capture("warning");
    AppStrings strings;
    ASSERT_NE(nullptr, AppStringsConstruct(&strings, &d, RuxAllocatorGetDefault()));
    // The file of too few texts was read completely; the odd and the missing one were not.
    EXPECT_EQ(0x5u, d.loadedMask);
    const std::string odd = dir_.Path() + "odd.str";
    EXPECT_EQ(1u, capture.Count(RUX_LOG_WARNING, "length of file " + odd + " incorrrect!"));
    EXPECT_EQ(1u,
              capture.Count(RUX_LOG_WARNING,
                            "Table 2 with 2 entries does not match master table with 3 entries!"));
    const std::string missing = dir_.Path() + "missing.str";
    EXPECT_EQ(1u, capture.Count(RUX_LOG_WARNING, "fopen() returned error for file " + missing +
                                                     "! with error No such file or directory"));
    for (uint32_t language : {1u, 2u, 3u})
    {
        SCOPED_TRACE(language);
        EXPECT_FALSE(AppStringsSetCurrentLanguage(&strings, language));
        EXPECT_EQ(1u,
                  capture.Count(RUX_LOG_WARNING, "Table for language index " +
                                                     std::to_string(language) + " unavailable!"));
        EXPECT_EQ(originals_[0], master_[0]);
    }
    EXPECT_TRUE(AppStringsSetCurrentLanguage(&strings, 0));
    AppStringsDestruct(&strings);
}

TEST_F(AppStringsTest, EveryAllocationFailure)
{
    WriteStrings({{"en.str", "Yes\\nNo\\nCancel\\n"}, {"de.str", "Ja\\nNein\\nAbbrechen\\n"}});
    std::vector<const char*> names = {"en.str", "de.str"};
    LogCapture capture("error");
    bool succeeded = false;
    for (long k = 1; !succeeded && k < 100; ++k)
    {
        SCOPED_TRACE(k);
        RuxTestAllocator allocator;
        allocator.failOnce(k);
        AppStringsFiles d = Describe(names);
        AppStrings strings;
        if (AppStringsConstruct(&strings, &d, allocator.get()) == nullptr)
        {
            EXPECT_EQ(0u, allocator.liveBlocks());
            continue;
        }
        // Past the last allocation: the construction is whole.
        succeeded = true;
        EXPECT_TRUE(AppStringsSetCurrentLanguage(&strings, 1));
        EXPECT_EQ(u"Nein", Text(AppStringsGetString(1)));
        AppStringsDestruct(&strings);
        EXPECT_EQ(0u, allocator.liveBlocks());
        EXPECT_EQ(0u, allocator.badFrees());
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(capture.Count(RUX_LOG_ERROR, "RuxAllocatorAllocate() returned error!"), 0u);
    EXPECT_GT(capture.Count(RUX_LOG_ERROR, "PrepareStringTables() returned error!"), 0u);
    EXPECT_GT(capture.Count(RUX_LOG_ERROR, "ReadStringFiles() returned error!"), 0u);
}
}  // namespace
