#include "NDRequestResponseDeviceSetup.h"

NDRequestResponseDeviceSetup::NDRequestResponseDeviceSetup()
    : NDRequestResponse(ND_REQUEST_TYPE_DEVICE_SETUP)
{
}

NDIntValidator::NDIntValidator(QObject* parent) : QValidator(parent) {}

QValidator::State NDIntValidator::validate(QString& input, int& /*position*/) const
{
    if (input.isEmpty())
        return Acceptable;
    if (input.size() > 10)
        return Invalid;
    QString digits;
    digits.reserve(input.size());
    for (const QChar character : input)
        if (character.category() == QChar::Number_DecimalDigit)
            digits.append(character);
    input = digits;
    return Acceptable;
}
