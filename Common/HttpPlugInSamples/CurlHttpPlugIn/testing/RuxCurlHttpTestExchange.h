#pragma once
// Test support of the libcurl plug-in's tests: one exchange with its objects, run through the
// public entry or one attempt through the internal one, and the test peers' ports.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "PortalStandin.h"
#include "RuxCurlHttpInternal.h"
#include "RuxOs.h"
#include "RuxTestPath.h"

inline RuxCurlHttpStack* CurlTestStack()
{
    static RuxCurlHttpStack* stack = []
    {
        EXPECT_TRUE(RuxOsInitialize());
        return RuxCurlHttpStackCreate(RuxAllocatorGetDefault());
    }();
    return stack;
}

struct CurlExchange
{
    std::vector<std::pair<std::string, std::string>> properties;
    std::string body;
    HttpProgressCallback progress = nullptr;
    void* progressData = nullptr;
    FILE* downloadFile = nullptr;

    // Outcome.
    bool ok = false;
    int status = -1;
    int result = -1;
    std::string responseBody;
    std::string redirectUrl;
    bool retry = false;

    CurlExchange& Set(const std::string& key, const std::string& value)
    {
        properties.emplace_back(key, value);
        return *this;
    }

    // attemptMethod 0: the public exchange with its retry; otherwise one attempt with that proxy
    // method and the limits given.
    bool Run(const std::string& url, unsigned long attemptMethod = 0,
             const RuxCurlHttpLimits& limits = kRuxCurlHttpDefaultLimits)
    {
        RuxAllocator* a = RuxAllocatorGetDefault();
        HttpRequest request;
        HttpResponse response;
        HttpProperties props;
        HttpRequestConstruct(&request, a);
        HttpResponseConstruct(&response, a);
        HttpPropertiesConstruct(&props, a);
        RuxString text;
        RuxStringConstructCStrLen(&text, body.data(), body.size(), a);
        HttpRequestSetBody(&request, &text);
        RuxStringDestruct(&text);
        for (const auto& [k, v] : properties) HttpPropertiesSet(&props, k.c_str(), v.c_str());
        props.progressCallback = progress;
        props.progressData = progressData;
        props.downloadFile = downloadFile;
        RuxString u;
        RuxStringConstructCStr(&u, url.c_str(), a);
        HttpStack* stack = HttpStackGetBase(CurlTestStack());
        HttpSession* session = HttpStackCreateSession(stack, &u, a);
        RuxStringDestruct(&u);
        if (!session)
            return ok = false;
        if (attemptMethod == 0)
            ok = HttpSessionSendRequest(session, &request, &props, &response);
        else
            ok = RuxCurlHttpSessionSendRequest_(session, &request, &props, &response, attemptMethod,
                                                &retry, &limits);
        RuxCurlHttpSessionDelete(session);
        status = HttpResponseGetStatusCode(&response);
        result = HttpResponseGetResult(&response);
        const RuxString* b = HttpResponseGetBody(&response);
        responseBody.assign(b->buffer ? b->buffer : "", b->length);
        redirectUrl = RuxStringCStr(HttpResponseGetRedirectUrl(&response));
        HttpPropertiesDestruct(&props);
        HttpResponseDestruct(&response);
        HttpRequestDestruct(&request);
        return ok;
    }
};

inline const std::string kStandinDir = RuxTestPath(PORTAL_STANDIN_DIR);
inline const std::string kProxiesDir = RuxTestPath(PORTAL_WEB_PROXY_PEERS_DIR);
inline const std::string kPki = RuxTestPath(PORTAL_TEST_PKI_DIR);
