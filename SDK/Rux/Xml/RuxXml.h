#pragma once
// The Xml module: the tokenizer, the schema descriptors, the schema-driven parser and the XML
// writing primitives. Initialisation is counted; the first call initialises the runtime modules it
// needs and registers the log categories "RuxXmlParser" and "RuxXsdParser".

#include "RuxLog.h"

bool RuxXmlInitialize(void);
void RuxXmlUninitialize(void);

// The category "RuxXmlParser" ("XML Parser"); -1 before initialisation.
RuxLogCategory RuxXmlGetLogCategory(void);
