#pragma once
// Kept for its request type only: a language change travels as the controller's signal.

#include "NDRequestResponse.h"

class NDRequestResponseLanguageChanged : public NDRequestResponse
{
public:
    NDRequestResponseLanguageChanged();

private:
    [[maybe_unused]] int language = 0;
};
