#include "HttpStack.h"

#include <cstring>

HttpStack* HttpStackGetBase(void* pluginStack)
{
    return static_cast<HttpStack*>(pluginStack);
}

HttpSession* HttpStackCreateSession(HttpStack* stack, const RuxString* url, RuxAllocator* allocator)
{
    return stack->operations->createSession(stack, url, allocator);
}

bool HttpSessionSendRequest(HttpSession* session, HttpRequest* request, HttpProperties* properties,
                            HttpResponse* response)
{
    return session->operations->sendRequest(session, request, properties, response);
}

HttpRequest* HttpRequestConstruct(HttpRequest* request, RuxAllocator* allocator)
{
    return RuxStringConstructDefault(&request->body, allocator) ? request : nullptr;
}

void HttpRequestDestruct(HttpRequest* request)
{
    RuxStringDestruct(&request->body);
}

bool HttpRequestSetBody(HttpRequest* request, const RuxString* body)
{
    return RuxStringAssign(&request->body, body) != nullptr;
}

const char* HttpRequestGetBody(const HttpRequest* request)
{
    return RuxStringCStr(&request->body);
}

HttpResponse* HttpResponseConstruct(HttpResponse* response, RuxAllocator* allocator)
{
    RuxStringConstructDefault(&response->body, allocator);
    RuxStringConstructDefault(&response->redirectUrl, allocator);
    response->statusCode = 0;
    response->result = 0;
    return response;
}

void HttpResponseDestruct(HttpResponse* response)
{
    RuxStringDestruct(&response->body);
    RuxStringDestruct(&response->redirectUrl);
}

int32_t HttpResponseGetStatusCode(const HttpResponse* response)
{
    return response->statusCode;
}

void HttpResponseSetStatusCode(HttpResponse* response, int32_t statusCode)
{
    response->statusCode = statusCode;
}

int32_t HttpResponseGetResult(const HttpResponse* response)
{
    return response->result;
}

void HttpResponseSetResult(HttpResponse* response, int32_t result)
{
    response->result = result;
}

bool HttpResponseAppendBody(HttpResponse* response, const void* bytes, size_t count)
{
    return RuxStringAppendCStrLen(&response->body, static_cast<const char*>(bytes), count) !=
           nullptr;
}

const RuxString* HttpResponseGetBody(const HttpResponse* response)
{
    return &response->body;
}

bool HttpResponseSetRedirectUrl(HttpResponse* response, const char* url)
{
    return RuxStringAssignCStr(&response->redirectUrl, url ? url : "") != nullptr;
}

const RuxString* HttpResponseGetRedirectUrl(const HttpResponse* response)
{
    return &response->redirectUrl;
}

HttpProperties* HttpPropertiesConstruct(HttpProperties* properties, RuxAllocator* allocator)
{
    if (!RuxUnordered_RuxString__RuxPropertyConstruct(&properties->map, RuxStringHash, 0, allocator,
                                                      allocator))
        return nullptr;
    properties->progressCallback = nullptr;
    properties->progressData = nullptr;
    properties->downloadFile = nullptr;
    return properties;
}

void HttpPropertiesDestruct(HttpProperties* properties)
{
    RuxUnordered_RuxString__RuxPropertyClear(&properties->map);
    RuxUnordered_RuxString__RuxPropertyDestruct(&properties->map);
}

bool HttpPropertiesSet(HttpProperties* properties, const char* key, const char* value)
{
    if (!key || !value)
        return false;
    RuxAllocator* allocator = properties->map.elements.allocator;
    RuxPair_RuxString__RuxProperty pair;
    if (!RuxStringConstructCStr(&pair.first, key, allocator))
        return false;
    if (!RuxPropertyConstructCStr(&pair.second, key, value, allocator))
    {
        RuxStringDestruct(&pair.first);
        return false;
    }
    const bool inserted =
        RuxUnordered_RuxString__RuxPropertyInsert(&properties->map, &pair).inserted;
    RuxPropertyDestruct(&pair.second);
    RuxStringDestruct(&pair.first);
    return inserted;
}

const char* HttpPropertiesGet(HttpProperties* properties, const char* key)
{
    if (!key)
        return nullptr;
    // A borrowed view of the key (no allocation): the map's find only hashes and compares it.
    const size_t length = std::strlen(key);
    RuxString k{nullptr, const_cast<char*>(key), length, length};
    auto it = RuxUnordered_RuxString__RuxPropertyFind(&properties->map, &k);
    if (it.link == &properties->map.elements)
        return nullptr;
    return RuxPropertyGetValueCStr(&RuxListIteratorValue(it)->second);
}
