#pragma once
// One DTMF tone for the conference: '0' to '9', '*' or '#'.

#include "NDRequestResponse.h"

class NDRequestResponseDtmf : public NDRequestResponse
{
public:
    NDRequestResponseDtmf();

    char GetTone() const { return tone; }
    void SetTone(char value) { tone = value; }

    // The tone of a keypad button: 0 to 9 the digits, 10 '#', 11 '*'; '\0' for any other button.
    static char ToneForKeypadButton(int button);

private:
    char tone = 0;
};
