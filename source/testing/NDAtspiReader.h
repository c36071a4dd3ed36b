#pragma once
// Test support: what the accessibility bus tells of this test program or of a program it started,
// read by pyatspi in a child process (the distribution's python3) while the calling thread's event
// loop keeps answering the bus. Needs the suite's own session bus (suites ending in "AtspiX11").

#include <QRect>
#include <QString>
#include <QStringList>
#include <vector>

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

// One accessible object as the accessibility bus tells it.
struct NDAtspiObject
{
    QString role;
    QString name;
    QString description;  // a widget's tool tip where it has no description of its own
    QString text;
    bool showing = false;
    QRect extents;  // on the desktop; empty where the object has no place
};

// The accessible objects of the process (a program the test started, or this one), depth first;
// below the application, an object that is not showing is listed without its subtree. Tabs of the
// name, the description and the text read as spaces, their line breaks as "\n". Empty while the
// process is not on the bus (another process is looked for 5 s, this one 20 s) or when the reader
// hung.
std::vector<NDAtspiObject> NDAtspiReadProcess(qint64 pid);
