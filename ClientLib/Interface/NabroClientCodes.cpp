#include "NabroClientCodes.h"

#define NABRO_CLIENT_CODES_SIZE_CASE(name, value, size) \
    case value:                                         \
        return size;
#define NABRO_CLIENT_CODES_NAME_CASE(name, value, ...) \
    case value:                                        \
        return #name;

uint32_t NabroClientRecordSize(uint32_t request)
{
    switch (request)
    {
        NABRO_CLIENT_REQUEST_LIST(NABRO_CLIENT_CODES_SIZE_CASE)
    }
    return 0;
}

const char* NabroClientRequestToCStr(uint32_t request)
{
    switch (request)
    {
        NABRO_CLIENT_REQUEST_LIST(NABRO_CLIENT_CODES_NAME_CASE)
    }
    return "";
}

const char* NabroClientInEventToCStr(uint32_t inEvent)
{
    switch (inEvent)
    {
        NABRO_CLIENT_IN_EVENT_LIST(NABRO_CLIENT_CODES_NAME_CASE)
    }
    return "";
}

const char* NabroClientPrivateInEventToCStr(uint32_t privateInEvent)
{
    switch (privateInEvent)
    {
        NABRO_CLIENT_PRIVATE_IN_EVENT_LIST(NABRO_CLIENT_CODES_NAME_CASE)
    }
    return "";
}

const char* NabroClientPrivateRequestToCStr(uint32_t privateRequest)
{
    switch (privateRequest)
    {
        NABRO_CLIENT_PRIVATE_REQUEST_LIST(NABRO_CLIENT_CODES_NAME_CASE)
    }
    return "";
}

const char* NabroClientOutEventToCStr(uint32_t outEvent)
{
    switch (outEvent)
    {
        NABRO_CLIENT_OUT_EVENT_LIST(NABRO_CLIENT_CODES_NAME_CASE)
    }
    return "";
}

const char* NabroClientPrivateOutEventToCStr(uint32_t privateOutEvent)
{
    switch (privateOutEvent)
    {
        NABRO_CLIENT_PRIVATE_OUT_EVENT_LIST(NABRO_CLIENT_CODES_NAME_CASE)
    }
    return "";
}
