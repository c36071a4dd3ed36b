#include "NDRequestResponseGetEchoAndGainInfo.h"

NDRequestResponseGetEchoAndGainInfo::NDRequestResponseGetEchoAndGainInfo()
    : NDRequestResponse(ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO)
{
}
