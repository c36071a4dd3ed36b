#pragma once
// The number of participant video streams the client currently shows.

#include "NDRequestResponse.h"

class NDRequestResponseVisibleStreams : public NDRequestResponse
{
public:
    explicit NDRequestResponseVisibleStreams(int count);

    int GetCount() const { return count; }
    void SetCount(int value) { count = value; }

private:
    int count;
};
