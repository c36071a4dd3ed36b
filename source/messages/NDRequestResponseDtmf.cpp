#include "NDRequestResponseDtmf.h"

NDRequestResponseDtmf::NDRequestResponseDtmf() : NDRequestResponse(ND_REQUEST_TYPE_DTMF) {}

char NDRequestResponseDtmf::ToneForKeypadButton(int button)
{
    if (button >= 0 && button <= 9)
        return static_cast<char>('0' + button);
    if (button == 10)
        return '#';
    if (button == 11)
        return '*';
    return '\0';
}
