#pragma once
// Opens a device's own set-up dialog: device 0, the camera, is the only one served. Never
// answered. Beside it the numeric input validator of the room details window.

#include <QValidator>

#include "NDRequestResponse.h"

class NDRequestResponseDeviceSetup : public NDRequestResponse
{
public:
    NDRequestResponseDeviceSetup();

    int GetDevice() const { return device; }
    void SetDevice(int value) { device = value; }

private:
    int device = 0;
};

// Keeps only the decimal digits (any script's) of an input of at most 10 characters: the empty
// input and every cleaned input are Acceptable, a longer one Invalid; never Intermediate.
class NDIntValidator : public QValidator
{
    Q_OBJECT

public:
    explicit NDIntValidator(QObject* parent);

    State validate(QString& input, int& position) const override;
};
