// Machine facts: the model from canned kernel-log output, its cut to the buffer, output without a
// DMI line, a real dmesg run, and the operating-system family code.

#include "AppMachine.h"

#include <gtest/gtest.h>

#include <string>

TEST(AppMachine, ModelFromCannedOutput)
{
    struct Row
    {
        const char* why;
        std::string output;
        size_t size;
        bool ok;
        std::string model;
    };
    const std::string longLine = "[ 0.0] DMI: " + std::string(200, 'm') + ", BIOS 1.0";
    const Row rows[] = {
        {"up to the comma",
         "[    0.000000] Linux version 6.1\n[    0.000000] DMI: Some Maker Model X1, BIOS 1.0\n",
         64, true, "Some Maker Model X1"},
        {"cut at size - 1", "[ 0.0] DMI: Some Maker Model X1, BIOS 1.0\n", 8, true, "Some Ma"},
        {"the portal's size", "[ 0.0] DMI: Some Maker Model X1 Carbon Gen 9, BIOS\n", 24, true,
         "Some Maker Model X1 Car"},
        {"no comma: the rest of the piece with its line end", "[ 0.0] DMI: Board 7\n", 64, true,
         "Board 7\n"},
        {"the first DMI line", "DMI: First, a\nDMI: Second, b\n", 64, true, "First"},
        {"a long line is read in pieces of 127", longLine + "\n", 300, true,
         std::string(127 - std::string("[ 0.0] DMI: ").size(), 'm')},
        {"no DMI line", "[ 0.0] Linux version 6.1\n[ 0.1] DMI not present or invalid.\n", 64, false,
         ""},
        {"no output", "", 64, false, ""},
    };
    const std::string file = ::testing::TempDir() + "appmachine_output.txt";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.why);
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(row.output.data(), 1, row.output.size(), f);
        fclose(f);
        char text[300];
        memset(text, 'z', sizeof(text));
        EXPECT_EQ(AppGetMachineModelFromCommand_(("cat '" + file + "'").c_str(), text, row.size),
                  row.ok);
        if (row.ok)
        {
            EXPECT_EQ(std::string(text), row.model);
        }
    }
    remove(file.c_str());
    char text[4];
    EXPECT_FALSE(
        AppGetMachineModelFromCommand_("cat /nonexistent 2>/dev/null", text, sizeof(text)));
    EXPECT_FALSE(AppGetMachineModelFromCommand_("echo 'DMI: x, y'", text, 0));
}

TEST(AppMachine, RealDmesgAndOsFamily)
{
    char text[24];
    if (AppGetMachineModel(text, sizeof(text)))
    {
        EXPECT_LT(strlen(text), sizeof(text));
    }
    EXPECT_EQ(AppGetOsFamily(), 9u);
}
