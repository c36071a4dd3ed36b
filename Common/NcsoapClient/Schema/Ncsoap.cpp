// The library is generated from its schema files; this unit only makes sure the umbrella header
// compiles on its own.
#include "Ncsoap.h"
