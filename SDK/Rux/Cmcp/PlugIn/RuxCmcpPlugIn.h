#pragma once
// The CMCP plug-in's reference-counted initialisation: Utils, Os, the CMCP documents and the
// protocol stack, then the log categories "RuxCmcpSignaling" and "RuxCmcpServerSubscriber".

bool RuxCmcpPlugInInitialize(void);
void RuxCmcpPlugInUninitialize(void);
