#pragma once
// The portal's SOAP vocabulary: records, descriptors and writers generated from the schema files
// beside this header. The request side is NcsoapRequests.xsd, the response side
// NcsoapResponses.xsd; the two share no type. NcsoapServices.h holds the frame and the service
// namespaces of the envelopes the request templates write.

#include "NcsoapRequests.h"
#include "NcsoapResponses.h"
#include "NcsoapServices.h"
