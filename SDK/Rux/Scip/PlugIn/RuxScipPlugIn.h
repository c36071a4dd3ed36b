#pragma once
// The SCIP plug-in's reference-counted initialisation: Utils, Os, the SCIP documents, the CMCP
// plug-in and the protocol stack, then the log categories "RuxScipSignaling" and
// "RuxScipSessionDialog".

bool RuxScipPlugInInitialize(void);
void RuxScipPlugInUninitialize(void);
