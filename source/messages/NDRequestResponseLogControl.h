#pragma once
// Operation 0 sets the client's log filter, 1 opens its diagnostic statistics window; any other
// operation (2 by default) does nothing. No answer is sent.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseLogControl : public NDRequestResponse
{
public:
    explicit NDRequestResponseLogControl(int operation = 2);

    int GetOperation() const { return operation; }
    void SetOperation(int value) { operation = value; }
    // Space-separated level keywords, each optionally followed by "@" and a category.
    QString GetLogFilter() const { return logFilter; }
    void SetLogFilter(const QString& value) { logFilter = value; }

private:
    int operation;
    QString logFilter;
};
