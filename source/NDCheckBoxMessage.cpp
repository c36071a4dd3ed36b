#include "NDCheckBoxMessage.h"

NDCheckBoxMessage::NDCheckBoxMessage(NDCheckBoxMessageDefs::Operation operation, const QString&,
                                     const QString&)
    : QDialog(nullptr), operation(operation)
{
}

NDCheckBoxMessage::~NDCheckBoxMessage() = default;
