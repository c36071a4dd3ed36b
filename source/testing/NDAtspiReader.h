#pragma once
// Test support: what the accessibility bus tells of this test program, read by pyatspi in a
// child process (the distribution's python3) while the calling thread's event loop keeps
// answering the bus. Needs the suite's own session bus (suites ending in "AtspiX11").

#include <QStringList>

// Whether each line also tells if the object is on screen.
enum class NDAtspiShowing
{
    Left,
    Appended,
};

// One line per accessible object of this process, depth first: "role|name|text", or
// "role|name|text|showing" (showing 1 or 0) with NDAtspiShowing::Appended; line breaks of the
// name and the text written as "\n". A single line "<reader did not end>" when the reader hung.
QStringList NDAtspiReadOwnTree(NDAtspiShowing showing = NDAtspiShowing::Left);
