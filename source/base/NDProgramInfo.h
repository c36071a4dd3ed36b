#pragma once
// What every part of the program may ask about the program itself: its version and build tag, the
// day it was built, and the audio-only option of its command line. The application object fills
// in the option; the version and the day are compiled in.

#include <QString>

// True when an argument after the program name is exactly "-novideo" or "-AudioOnly". Written
// once while the application object is built, before any other thread exists.
extern bool NDAudioOnlyMode;

// "3.6.3.017" and "TAG_ND_3_6_3_017".
QString NDVersionString();
QString NDBuildTag();
// The day the program was built, "MM/DD/YYYY" (UTC), written by the build.
QString NDBuildDate();
