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

// What a read tells beyond "role|name|text" and how far it walks.
struct NDAtspiReadOptions
{
    // Appends "|showing" (1 or 0).
    bool showing = false;
    // Appends "|enabled|x,y": the enabled state (1 or 0) and the object's top left corner on the
    // desktop ("-,-" where the object has no place).
    bool enabledAndPlace = false;
    // Below the application's windows, an object that is not showing is listed but its subtree
    // is not walked, so the pages a tabbed or stacked form does not show stay out of the read.
    bool prunedAtHidden = false;
};

// One line per accessible object of this process, depth first: "role|name|text", followed by
// what the options append; line breaks of the name and the text written as "\n". A single line
// "<reader did not end>" when the reader hung.
QStringList NDAtspiReadOwnTree(const NDAtspiReadOptions& options);
QStringList NDAtspiReadOwnTree(NDAtspiShowing showing = NDAtspiShowing::Left);
