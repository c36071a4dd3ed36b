// Leak-check settings of the integration program (its tests start real renderers, capturers and
// screen managers, each on display connections of its own).

// libXext's generic-event support, which every extension's first record on a display registers
// with (XextAddDisplay), keeps its records in a list it creates on its first use
// (XextCreateExtension) without a lock. When two threads make the process's first extension call
// at once, as the screen manager's and a renderer's threads may on a busy machine, one of the two
// lists is lost with the record in it; no code of ours holds either. Every display connection of
// ours is closed, and one lost would still be reported through XOpenDisplay, which these entries
// do not match.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:XextCreateExtension\nleak:XextAddDisplay\n";
}
