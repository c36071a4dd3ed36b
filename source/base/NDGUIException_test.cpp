// The start-up exception keeps its four values through a throw by value and a catch by reference.

#include "NDGUIException.h"

#include <gtest/gtest.h>

namespace
{
TEST(NDGUIException, KeepsKindSecondCodeMessageAndAdvice)
{
    struct Row
    {
        int kind;
        int secondCode;
        const char* message;
        const char* advice;
    };
    const Row rows[] = {
        // The client bridge when the client library does not start.
        {2, 3, "Unable to start NabroDesktop, most likely because it's already running.",
         "If this is not the case, please contact your software vendor."},
        // The start-up code when the desktop has no tray.
        {0, 3, "No Tray Area Available", ""},
    };
    for (const Row& row : rows)
    {
        try
        {
            throw NDGUIException(row.kind, row.secondCode, QString::fromUtf8(row.message),
                                 QString::fromUtf8(row.advice));
        }
        catch (const NDGUIException& caught)
        {
            EXPECT_EQ(row.kind, caught.kind);
            EXPECT_EQ(row.secondCode, caught.secondCode);
            EXPECT_EQ(QString::fromUtf8(row.message), caught.message);
            EXPECT_EQ(QString::fromUtf8(row.advice), caught.advice);
            continue;
        }
        ADD_FAILURE() << "not caught: " << row.message;
    }
    EXPECT_EQ(0, ND_GUI_EXCEPTION_NO_TRAY);
    EXPECT_EQ(2, ND_GUI_EXCEPTION_CANNOT_START);
}
}  // namespace
