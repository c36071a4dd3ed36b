#pragma once
// The portal's SOAP vocabulary: records, descriptors and writers generated from the schema files
// beside this header. The request side is NcsoapRequests.xsd, the response side
// NcsoapResponses.xsd; the two share no type.

#include "NcsoapRequests.h"
#include "NcsoapResponses.h"
