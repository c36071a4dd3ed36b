#pragma once
// The bridge's notice of the conference manager connection: 0 lost, 1 being re-established,
// 2 re-established.

#include "NDRequestResponse.h"

class NDRequestResponseBackendConnectivityStatusChange : public NDRequestResponse
{
public:
    NDRequestResponseBackendConnectivityStatusChange();

    int GetStatus() const { return connectivity; }
    // Only 0, 1 and 2 are kept; another value reads as 0, connectivity lost.
    void SetStatus(int value) { connectivity = (value >= 0 && value <= 2) ? value : 0; }

private:
    int connectivity = 0;
};
