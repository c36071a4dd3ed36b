#pragma once
// Contact operations the contact manager calls; not for users.

#include "RuxCsContactMgr.h"

// One reference (the table's). Null on failure.
RuxCsContactMgrContact* RuxCsContactMgrContactCreate(RuxCsContactMgr* owner, const RuxString* id,
                                                     bool secure, void* userData);
// Marks deleted, drops connection, reconnection and queue, reports every outstanding request as
// timed out and closes the gate. False when already deleted.
bool RuxCsContactMgrContactDelete(RuxCsContactMgrContact* contact);
// Events of the contact's connections.
void RuxCsContactMgrContactConnConnected(RuxCsContactMgrContact* contact,
                                         RuxCsConnMgrConn* connection);
bool RuxCsContactMgrContactConnClosed(RuxCsContactMgrContact* contact,
                                      RuxCsConnMgrConn* connection);
bool RuxCsContactMgrContactRecvMsg(RuxCsContactMgrContact* contact, RuxCsConnMgrConn* connection,
                                   const uint8_t* bytes, size_t length);
