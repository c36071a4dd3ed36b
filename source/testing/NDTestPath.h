#pragma once
// Where a desktop test finds its files and the programs of the build: the build hands them over
// relative to the build folder (rux_test_paths), resolved here against the build folder of the
// running test program, as an absolute path for the toolkit's file, resource and process classes.

#include <QString>

#include "RuxTestPath.h"

inline QString NDTestPath(const char* fromBuildFolder)
{
    return QString::fromStdString(RuxTestPath(fromBuildFolder));
}
