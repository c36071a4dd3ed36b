// The binding is generated whole from NCAP20.xsd; this file gives the module its library.
#include "NCAPParser.h"
