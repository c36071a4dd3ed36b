#pragma once
// A conference's far side for a participant under test: the CMCP focus (cltest::Focus) on a SCIP
// stack of its own listening on 127.0.0.1, and the router stand-in its capabilities lead to. The
// caller brings the loop's timers and the transports (a test program's own, or the framework's).
//
// Threads: the stack and the stand-in's connections run on the timer manager's loop; the focus
// notes what it hears under its own lock.

#include <gtest/gtest.h>

#include <string>

#include "RuxClientRouterStandIn.h"
#include "RuxClientScipFocus.h"
#include "RuxScipSignalingStack.h"
#include "RuxSignalingStack.h"
#include "RuxUri.h"

namespace cltest
{
inline std::string UriText(const RuxUri* uri)
{
    char text[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
    RuxUriPrint(uri, text, sizeof text);
    return text;
}

// A started stack listening on 127.0.0.1 of transport (named transportName in the URI) as user;
// *built once it must be destructed.
inline bool ListenScip(RuxScipSignalingStack* stack, RuxTimerManager* timers,
                       RuxTransport* transport, const char* transportName, const char* user,
                       bool* built)
{
    if (!RuxScipSignalingStackConstruct(stack, timers, RuxAllocatorGetDefault()))
        return false;
    *built = true;
    RuxTransportAddress any;
    RuxTransportAddressConstructFromString(&any, transport, "127.0.0.1:0", 11);
    RuxUri uri;
    const std::string text = std::string("scip:") + user + "@127.0.0.1;transport=" + transportName;
    RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
    const bool listening = RuxScipSignalingStackAddListener(stack, &uri, &any);
    RuxUriDestruct(&uri);
    RuxTransportAddressDestruct(&any);
    return listening && RuxScipSignalingStackStart(stack);
}

// The stack's URI on transportName with the port it listens on; "" when it has none.
inline std::string ScipStackUri(RuxScipSignalingStack* stack, const char* transportName = "UDP")
{
    RuxVector_RuxUri uris;
    RuxVector_RuxUriConstructDefault(&uris, RuxAllocatorGetDefault());
    RuxSignalingStackGetLocalUris(RuxScipSignalingStackGetSignalingStack(stack), &uris);
    const std::string wanted = std::string("transport=") + transportName;
    std::string text;
    for (size_t i = 0; text.empty() && i < RuxVector_RuxUriSize(&uris); ++i)
    {
        const std::string candidate = UriText(RuxVector_RuxUriAtConst(&uris, i));
        if (candidate.find(wanted) != std::string::npos)
            text = candidate;
    }
    RuxVector_RuxUriDestruct(&uris);
    return text;
}

// The focus stack (user "conf") on signaling, the stand-in's media on media with pictures of
// width x height. Set the focus's fields (parties, selected, selfUri, onRequest) before a
// participant joins; check ok() after construction.
class ConferenceRig
{
public:
    ConferenceRig(RuxTimerManager* timers, RuxTransport* signaling, const char* transportName,
                  RuxTransport* media, uint32_t width, uint32_t height, bool references = true)
        : transportName_(transportName)
    {
        router = new RouterStandIn(timers, media, width, height, 25, references);
        focus = new Focus;
        focus->router = router;
        if (!router->ok() || !ListenScip(&stack, timers, signaling, transportName, "conf", &built_))
            return;
        RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&stack),
                                         &focus->peers.base, nullptr);
        RuxCmcpSignalingStackSetCallback(&stack.cmcp, &focus->members.base);
        RuxCmcpSignalingStackSetSubscriptionHandler(&stack.cmcp, &focus->subscriptions);
        ok_ = true;
    }
    ~ConferenceRig()
    {
        if (built_)
        {
            RuxCmcpSignalingStackSetCallback(&stack.cmcp, nullptr);
            RuxCmcpSignalingStackSetSubscriptionHandler(&stack.cmcp, nullptr);
            RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&stack),
                                             nullptr, nullptr);
        }
        focus->Release();
        if (built_)
            RuxScipSignalingStackDestruct(&stack);
        delete router;
        delete focus;
    }
    ConferenceRig(const ConferenceRig&) = delete;
    ConferenceRig& operator=(const ConferenceRig&) = delete;

    bool ok() const { return ok_; }
    // The focus's URI, for a participant's join.
    std::string Uri() { return ScipStackUri(&stack, transportName_); }

    RouterStandIn* router = nullptr;
    Focus* focus = nullptr;
    RuxScipSignalingStack stack;

private:
    const char* transportName_;
    bool built_ = false;
    bool ok_ = false;
};
}  // namespace cltest
