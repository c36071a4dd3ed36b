#pragma once
// The NCAP20 binding: records, selections, enumerations, parser descriptors and writers generated
// from NCAP20.xsd beside this header, with the document entry points NCAP20GetSchema,
// NCAP20MessageCreateFromXml, NCAP20MessageCreateFromXmlBuffer, NCAP20MessageDelete and
// NCAP20MessageEncodeRoot.

#include "NCAP20.h"
