#pragma once
// The ProtocolStack module's reference-counted initialisation: Utils, Os, Transport and Xml, then
// the log categories "RuxProtocolStack", "RuxProtocolStackStats" and "RuxProtocolStackRtt".

bool RuxProtocolStackInitialize(void);
void RuxProtocolStackUninitialize(void);
