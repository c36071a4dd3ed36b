#pragma once
// The exception that stops the desktop program at start-up. Thrown by value and caught by
// reference on the GUI thread, by the start-up code (kind 2 when another copy of the program
// answers, kind 0 when the desktop offers no tray area) and by the client bridge's constructor
// (kind 2 when the client library does not start). The catch ends the program; the texts are
// kept for the start-up code to print.

#include <QString>
#include <utility>

enum NDGUIExceptionKind
{
    ND_GUI_EXCEPTION_NO_TRAY = 0,
    ND_GUI_EXCEPTION_CANNOT_START = 2,
};

struct NDGUIException
{
    // Copies the four values; the second code is 3 in every use.
    NDGUIException(int kind, int secondCode, QString message, QString advice)
        : kind(kind), secondCode(secondCode), message(std::move(message)), advice(std::move(advice))
    {
    }

    int kind;
    int secondCode;
    QString message;
    QString advice;
};
