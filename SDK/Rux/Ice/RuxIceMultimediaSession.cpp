/*
 * Runs the parts of ICE that several media streams share: one set of local credentials, one pacing
 * timer, and gathering or checking started on all streams as a single blocking operation. Streams
 * occupy slots and raise wishes for ticks; the first wish arms the timer, each tick serves one
 * stream in turn, and withdrawing the last wish stops it. A blocking operation gives each stream
 * it starts a share of a reference-counted tracker, whose semaphore wakes the caller on the last
 * report or at the deadline. The session's mutex guards slots and wishes; it is released before a
 * stream's tick runs and before the timer is stopped, because stopping waits for a tick that takes
 * the same mutex.
 */
#include "RuxIceMultimediaSession.h"

#include <cstring>
#include <new>

#include "RuxAssert.h"
#include "RuxIceMediaStreamChecking.h"
#include "RuxIceMediaStreamInternal.h"
#include "RuxRandomBytes.h"

using namespace rux::ice;

namespace
{
// Random bits behind each credential. At 6 bits a character, 24 bits give a 4-character fragment
// and 128 bits give a 22-character password.
constexpr uint32_t kUfragBits = 24;
// Also the upper limit that ConstructRandomIceString accepts, since its buffers are sized from it;
// a longer credential has to raise this value.
constexpr uint32_t kPasswordBits = 128;
constexpr uint16_t kDefaultStunPort = 3478;
constexpr int32_t kFamilyV4 = 2;
constexpr int32_t kFamilyV6 = 10;

// On failure the target keeps its old value, which RuxIceMultimediaSessionRegenerateCredentials
// relies on. The bytes are copied in host order; as all 64 bits are random, the order makes no
// difference.
bool DrawTieBreaker(uint64_t* tieBreaker)
{
    uint8_t bytes[8];
    if (!RuxRandomGetBytes(bytes, sizeof bytes))
        return false;
    std::memcpy(tieBreaker, bytes, sizeof bytes);
    return true;
}

// The two flags together make one wish: a stream that wants both kinds of tick still counts once
// in streamTimerACount.
bool StreamWantsTicks(const RuxIceMediaStream* stream)
{
    return stream->wantAddressGatheringTimer || stream->wantConnectivityCheckingTimer;
}

// The caller holds the mutex and must expect null, which marks the slot of a removed stream.
RuxIceMediaStream* SlotAt(RuxIceMultimediaSession* session, uint64_t index)
{
    return *RuxVector_RuxIceMediaStreamPtrAt(&session->mediaStreams, index);
}

// Arms a single expiry; RunPacingTick arms the following one. A failed start is only logged, and a
// later change of wishes tries again, because ChangeTimerA then finds nothing pending while the
// count is above 0.
void StartPacingTimer(RuxIceMultimediaSession* session)
{
    if (!RuxTimerStart(&session->timerA, session->timerAInterval))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error resetting ICE session interval timer");
}

// Under the mutex: counts the stream's change of wish and arms the timer for a first wish. Answers
// whether no stream wants ticks any more.
bool ChangeTimerA(RuxIceMultimediaSession* session, bool wantedBefore, bool wantsNow)
{
    // An unchanged wish answers false even when the count is 0, so the caller stops the timer only
    // on the change that took the count from 1 to 0.
    if (wantedBefore == wantsNow)
        return false;
    if (wantsNow)
    {
        // Holds because a registered stream is counted at most once, so before a new wish at least
        // one registered stream is still uncounted.
        RUX_ASSERT(session->streamTimerACount < session->streamCount);
        ++session->streamTimerACount;
    }
    else
    {
        RUX_ASSERT(session->streamTimerACount > 0);
        --session->streamTimerACount;
    }
    // A pending expiry is left alone, so a second stream's wish does not start the running
    // interval over.
    if (session->streamTimerACount != 0 && !RuxTimerPending(&session->timerA))
        StartPacingTimer(session);
    return session->streamTimerACount == 0;
}

// Without the mutex: stops the pacing timer, waiting for a tick running on another thread (from
// inside the tick it does not wait). A wish that arrived meanwhile would find its start undone,
// so the timer is armed again when some stream wants ticks by now.
void StopPacingTimer(RuxIceMultimediaSession* session)
{
    // Holding the mutex here would deadlock: the tick being waited for takes it at its start and
    // again after the stream's step.
    RuxTimerStop(&session->timerA);
    const RuxMutexGuard lock(&session->mutex);
    if (session->streamTimerACount != 0 && !RuxTimerPending(&session->timerA))
        StartPacingTimer(session);
}

// Changes one of the two flags through a member pointer, so that both kinds of wish share the same
// counting. If gathering goes from true to false while checking is still true, the stream wants
// ticks before and after, the count stays as it is and the timer runs on. The stop comes after the
// unlock, as StopPacingTimer requires.
void SetStreamWants(RuxIceMultimediaSession* session, RuxIceMediaStream* stream,
                    bool RuxIceMediaStream::*flag, bool wants)
{
    RuxMutexGuard lock(&session->mutex);
    if (stream->*flag == wants)
        return;
    const bool wantedBefore = StreamWantsTicks(stream);
    stream->*flag = wants;
    const bool noneWants = ChangeTimerA(session, wantedBefore, StreamWantsTicks(stream));
    lock.Unlock();
    if (noneWants)
        StopPacingTimer(session);
}

// Under the mutex: the next stream (round robin from streamTimerAIdx) that wants a tick.
RuxIceMediaStream* NextStreamWantingTick(RuxIceMultimediaSession* session)
{
    const uint64_t size = RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams);
    // The index points one past the slot served last, so it can equal the size. With 3 slots,
    // serving slot 2 leaves 3, which wraps to 0 here.
    if (session->streamTimerAIdx >= size)
        session->streamTimerAIdx = 0;
    uint64_t i = session->streamTimerAIdx;
    bool cycled = false;
    RuxIceMediaStream* stream = nullptr;
    for (;;)
    {
        // Coming back to the starting slot after a wrap would mean that no stream wants a tick.
        // The caller has checked under the same lock that streamTimerACount is not 0, so the
        // search has to end at a match before that.
        RUX_ASSERT(!cycled || i != session->streamTimerAIdx);
        stream = SlotAt(session, i);
        if (stream && StreamWantsTicks(stream))
            break;
        if (++i == size)
        {
            i = 0;
            cycled = true;
        }
    }
    RUX_ASSERT(stream != NULL);
    RUX_ASSERT(stream->wantAddressGatheringTimer || stream->wantConnectivityCheckingTimer);
    // Stepping past the served slot is what makes the turns fair: if only slots 0 and 2 of 3 want
    // ticks, they are served 0, 2, 0, 2.
    session->streamTimerAIdx = i + 1;
    return stream;
}

// One tick for the next stream that wants it, run with the mutex released; the timer goes on while
// some stream still wants ticks.
void RunPacingTick(RuxIceMultimediaSession* session)
{
    RuxMutexGuard lock(&session->mutex);
    // The last wish may have been withdrawn while this expiry was already on its way. Going on
    // would trip the assertions of NextStreamWantingTick.
    if (session->streamTimerACount == 0)
        return;
    const uint64_t streamVectorSize = RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams);
    RUX_ASSERT(session->streamTimerACount <= session->streamCount);
    RUX_ASSERT(session->streamCount <= streamVectorSize);
    RuxIceMediaStream* stream = NextStreamWantingTick(session);
    // Decided while the mutex is held. Gathering goes first: a stream with both wishes gets no
    // checking step until its gathering wish is withdrawn.
    const bool gathering = stream->wantAddressGatheringTimer;
    lock.Unlock();

    if (gathering)
        RuxIceMediaStreamDoGatheringTimer(stream);
    else
        RuxIceMediaStreamDoCheckingTimer(stream);

    lock.Lock();
    // The count is read afresh, since the step may have changed the wishes. Because the timer is
    // armed after the step, the interval runs from the end of one step to the next tick, and a
    // slow step delays the following ones instead of piling them up.
    if (session->streamTimerACount != 0)
        StartPacingTimer(session);
}

// Only a successful Enter is paired with a Leave, so a refused entry returns at once and touches
// nothing else of the session.
void IceSessionTimerExpiry(RuxTimer*, void* userData)
{
    auto* session = static_cast<RuxIceMultimediaSession*>(userData);
    if (!RuxCallbackGuardEnterCallback(&session->cbGuard))
        return;
    RunPacingTick(session);
    RuxCallbackGuardLeaveCallback(&session->cbGuard);
}

// Resolves the STUN server for one family into host; true when it gave at least one address.
bool ResolveStunServer(RuxIceMultimediaSession* session, RuxHost* host, const char* hostName,
                       uint16_t port, int32_t family)
{
    // Host is left constructed only when the answer is true; after false the caller has nothing to
    // destruct.
    const bool v4 = family == kFamilyV4;
    if (!RuxHostConstruct(host, hostName, port, family, session->allocator))
    {
        if (v4)
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Name resolution of STUN server %s:%d for IPv4 failed.", hostName, port);
        else
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Name resolution of STUN server [%s]:%d for IPv6 failed.", hostName, port);
        return false;
    }
    if (RuxHostGetNumAddresses(host) == 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Name resolution of STUN server %s:%d for %s returned no addresses.", hostName,
                port, v4 ? "IPv4" : "IPv6");
        // The name resolved but gave no address. The host has to go here, because the caller's
        // flag for this family will be false and the session's destructor then passes over it.
        RuxHostDestruct(host);
        return false;
    }
    return true;
}
}  // namespace

// ---- Credentials ----

namespace rux::ice
{
// Writes n characters of 6 bits each, taking the bits of each byte from the highest down. The
// input must hold (6 * n - 1) / 8 + 1 bytes, and no terminating zero is written.
void IceCharsFromBits(const uint8_t* bytes, size_t n, char* out)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < n; ++i)
    {
        const size_t bit = 6 * i;
        const size_t shift = bit % 8;
        // A character reaches into the next byte only when it starts in the byte's last 5 bits.
        const uint32_t next = shift > 2 ? bytes[bit / 8 + 1] : 0;
        const uint32_t window = (static_cast<uint32_t>(bytes[bit / 8]) << 8) | next;
        // The window holds 16 bits and the wanted 6 start at position shift, so 10 - shift bits
        // remain to their right. For i = 1, bit is 6 and shift is 6: moving right by 4 leaves the
        // last 2 bits of byte 0 followed by the first 4 of byte 1.
        out[i] = kAlphabet[(window >> (10 - shift)) & 0x3F];
    }
}

// Rounds up to whole characters, so the text carries at least the requested number of bits. For 24
// bits, n is 4 and k is 3 bytes; for 128 bits, n is 22 and k is 17 bytes, of whose 136 bits 132
// are used. False leaves no string to destruct.
bool ConstructRandomIceString(RuxString* out, uint32_t bits, RuxAllocator* allocator)
{
    RUX_ASSERT(bits >= 1 && bits <= kPasswordBits);
    const size_t n = (bits - 1) / 6 + 1;
    const size_t k = (6 * n - 1) / 8 + 1;
    // Sized for the largest request: 17 bytes here and 17 * 8 / 6 + 1 = 23 characters for the
    // text, of which at most 22 are filled. The text has no terminator, so its length is passed on
    // explicitly.
    uint8_t bytes[(6 * ((kPasswordBits - 1) / 6 + 1) - 1) / 8 + 1];
    char text[sizeof bytes * 8 / 6 + 1];
    if (!RuxRandomGetBytes(bytes, k))
        return false;
    IceCharsFromBits(bytes, n, text);
    const bool made = RuxStringConstructCStrLen(out, text, n, allocator) != nullptr;
    std::memset(bytes, 0, sizeof bytes);
    std::memset(text, 0, sizeof text);
    return made;
}
}  // namespace rux::ice

// ---- Construction ----

RuxIceMultimediaSession* RuxIceMultimediaSessionConstruct(RuxIceMultimediaSession* session,
                                                          RuxTimerManager* timerManager,
                                                          RuxAllocator* allocator)
{
    // Null means that construction failed and everything built so far has been undone, so the
    // destructor must not be called on such a session.
    if (!RuxMutexConstruct(&session->mutex))
        return nullptr;
    if (!RuxCallbackGuardConstruct(&session->cbGuard, allocator))
    {
        RuxMutexDestruct(&session->mutex);
        return nullptr;
    }
    RuxTimerConstruct(&session->timerA, IceSessionTimerExpiry, session, timerManager);
    RuxVector_RuxIceMediaStreamPtrConstructDefault(&session->mediaStreams, allocator);
    RuxIceConfigurationConstruct(&session->configuration, allocator);
    bool made = ConstructRandomIceString(&session->localUfrag, kUfragBits, allocator);
    // Each failing step destructs the strings made before it; the common block below then undoes
    // the members that exist in every one of these cases.
    if (made && !ConstructRandomIceString(&session->localPassword, kPasswordBits, allocator))
    {
        RuxStringDestruct(&session->localUfrag);
        made = false;
    }
    if (made && !DrawTieBreaker(&session->tieBreaker))
    {
        RuxStringDestruct(&session->localPassword);
        RuxStringDestruct(&session->localUfrag);
        made = false;
    }
    if (!made)
    {
        RuxIceConfigurationDestruct(&session->configuration);
        RuxVector_RuxIceMediaStreamPtrDestruct(&session->mediaStreams);
        RuxTimerDestruct(&session->timerA);
        RuxCallbackGuardDestruct(&session->cbGuard);
        RuxMutexDestruct(&session->mutex);
        return nullptr;
    }
    session->timerManager = timerManager;
    session->allocator = allocator;
    // The interval belongs to the session, not to a stream. With 3 streams wanting ticks, each
    // gets one about every 60 ms, plus the time the steps take.
    session->timerAInterval = RuxTimeFromMilliseconds(20);
    session->keepaliveInterval = RuxTimeFromSeconds(15);
    session->closeUnselectedDelay = RuxTimeFromSeconds(10);
    // Counts the occupied slots, while the vector's size also includes emptied ones. The order
    // streamTimerACount <= streamCount <= vector size holds throughout, and RunPacingTick asserts
    // it.
    session->streamCount = 0;
    session->streamTimerACount = 0;
    session->streamTimerAIdx = 0;
    session->remotePeerReflexiveCount = 0;
    session->haveV4StunServer = false;
    session->haveV6StunServer = false;
    session->offerer = false;
    // Until RuxIceMultimediaSessionSetOfferer is called the role is unknown, and
    // RuxIceMediaStreamSetRemoteIceState answers false.
    session->haveOfferer = false;
    return session;
}

void RuxIceMultimediaSessionDestruct(RuxIceMultimediaSession* session)
{
    // Comes before any teardown, since a tick works on the slot vector, the mutex and the timer
    // that go below.
    RuxCallbackGuardStop(&session->cbGuard);
    // The hosts are constructed only when resolution succeeded, so the flags decide whether there
    // is anything to destruct.
    if (session->haveV4StunServer)
        RuxHostDestruct(&session->v4StunServer);
    if (session->haveV6StunServer)
        RuxHostDestruct(&session->v6StunServer);
    session->haveV4StunServer = false;
    session->haveV6StunServer = false;
    RuxStringDestruct(&session->localPassword);
    RuxStringDestruct(&session->localUfrag);
    RuxIceConfigurationDestruct(&session->configuration);
    // Frees the slots only; the streams they point to are not destructed here.
    RuxVector_RuxIceMediaStreamPtrDestruct(&session->mediaStreams);
    RuxTimerDestruct(&session->timerA);
    RuxCallbackGuardDestruct(&session->cbGuard);
    RuxMutexDestruct(&session->mutex);
}

// Builds the new texts aside and swaps them in at the end, so a failure at any step leaves the old
// credentials in use.
bool RuxIceMultimediaSessionRegenerateCredentials(RuxIceMultimediaSession* session)
{
    RuxString ufrag;
    RuxString password;
    if (!ConstructRandomIceString(&ufrag, kUfragBits, session->allocator))
        return false;
    if (!ConstructRandomIceString(&password, kPasswordBits, session->allocator))
    {
        RuxStringDestruct(&ufrag);
        return false;
    }
    // Drawn after both strings because it writes straight into the session: once it has succeeded,
    // no later step can fail and leave a new tie-breaker beside old texts.
    if (!DrawTieBreaker(&session->tieBreaker))
    {
        RuxStringDestruct(&password);
        RuxStringDestruct(&ufrag);
        return false;
    }
    RuxStringSwap(&session->localUfrag, &ufrag);
    RuxStringSwap(&session->localPassword, &password);
    // After the swaps the local strings hold the old credentials, so these calls free the old
    // texts, not the new ones.
    RuxStringDestruct(&password);
    RuxStringDestruct(&ufrag);
    // The role has to be given again after new credentials; until then the streams refuse a remote
    // ICE state.
    session->haveOfferer = false;
    return true;
}

bool RuxIceMultimediaSessionSetStunServer(RuxIceMultimediaSession* session, const char* hostName,
                                          uint16_t port)
{
    const RuxMutexGuard lock(&session->mutex);
    // Once either family has resolved, the server is fixed for the session's lifetime. When both
    // failed, the flags are still false and the call may be repeated.
    if (session->haveV4StunServer || session->haveV6StunServer)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Set stun server called when stun server already set");
        return false;
    }
    if (port == 0)
        port = kDefaultStunPort;
    // Each family is resolved on its own, and the IPv6 attempt runs whether or not IPv4 succeeded.
    // One of them is enough for success.
    session->haveV4StunServer =
        ResolveStunServer(session, &session->v4StunServer, hostName, port, kFamilyV4);
    session->haveV6StunServer =
        ResolveStunServer(session, &session->v6StunServer, hostName, port, kFamilyV6);
    return session->haveV4StunServer || session->haveV6StunServer;
}

bool RuxIceMultimediaSessionSetOfferer(RuxIceMultimediaSession* session, bool offerer)
{
    const RuxMutexGuard lock(&session->mutex);
    session->offerer = offerer;
    session->haveOfferer = true;
    return true;
}

// Takes effect when the timer is next armed; an expiry already pending keeps the interval it was
// started with.
bool RuxIceMultimediaSessionSetPacingInterval(RuxIceMultimediaSession* session, RuxTime interval)
{
    const RuxMutexGuard lock(&session->mutex);
    session->timerAInterval = interval;
    return true;
}

bool RuxIceMultimediaSessionSetKeepaliveInterval(RuxIceMultimediaSession* session, RuxTime interval)
{
    const RuxMutexGuard lock(&session->mutex);
    session->keepaliveInterval = interval;
    return true;
}

bool RuxIceMultimediaSessionSetCloseUnselectedDelay(RuxIceMultimediaSession* session, RuxTime delay)
{
    const RuxMutexGuard lock(&session->mutex);
    session->closeUnselectedDelay = delay;
    return true;
}

bool RuxIceMultimediaSessionSetConfiguration(RuxIceMultimediaSession* session,
                                             const RuxIceConfiguration* configuration)
{
    const RuxMutexGuard lock(&session->mutex);
    return RuxIceConfigurationAssign(&session->configuration, configuration) != nullptr;
}

RuxAllocator* RuxIceMultimediaSessionGetAllocator(RuxIceMultimediaSession* session)
{
    return session->allocator;
}

// ---- Streams ----

bool RuxIceMultimediaSessionAddMediaStream(RuxIceMultimediaSession* session,
                                           RuxIceMediaStream* stream)
{
    const RuxMutexGuard lock(&session->mutex);
    stream->session = session;
    // Read before the push, so it is the index of the slot about to be filled. Emptied slots are
    // not reused: with 2 slots of which one is null, the new stream gets index 2.
    stream->streamIdx = RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams);
    const bool added = RuxVector_RuxIceMediaStreamPtrPushBack(&session->mediaStreams, &stream);
    if (added)
        ++session->streamCount;
    return added;
}

void RuxIceMultimediaSessionRemoveMediaStream(RuxIceMultimediaSession* session,
                                              RuxIceMediaStream* stream)
{
    RuxMutexGuard lock(&session->mutex);
    // The slot is emptied and not erased. Erasing would shift later streams and make their
    // streamIdx point at the wrong slot.
    RuxIceMediaStreamPtr* slot =
        RuxVector_RuxIceMediaStreamPtrAt(&session->mediaStreams, stream->streamIdx);
    RUX_ICE_ASSERT_TEXT(*slot == stream,
                        "*RuxVectorAt(RuxIceMediaStreamPtr)(&session->mediaStreams, "
                        "stream->streamIdx) == stream");
    RUX_ASSERT(session->streamCount > 0);
    *slot = nullptr;
    // streamTimerACount is not lowered here, so the stream must have withdrawn both wishes before
    // its removal. A wish left counted would make a later tick search for a stream that is no
    // longer there.
    --session->streamCount;
    lock.Unlock();
    // A tick on another thread may have picked this stream just before; it must be over before the
    // stream's memory goes.
    StopPacingTimer(session);
}

void RuxIceMultimediaSessionSetStreamWantsGatheringTimer(RuxIceMultimediaSession* session,
                                                         RuxIceMediaStream* stream, bool wants)
{
    SetStreamWants(session, stream, &RuxIceMediaStream::wantAddressGatheringTimer, wants);
}

void RuxIceMultimediaSessionSetStreamWantsCheckingTimer(RuxIceMultimediaSession* session,
                                                        RuxIceMediaStream* stream, bool wants)
{
    SetStreamWants(session, stream, &RuxIceMediaStream::wantConnectivityCheckingTimer, wants);
}

// The flag is changed under the mutex because the foundation functions read it from other streams'
// calls. While it is false, this stream takes no part in the foundation rules of the others.
void RuxIceMultimediaSessionSetStreamCheckingStarted(RuxIceMultimediaSession* session,
                                                     RuxIceMediaStream* stream, bool value)
{
    const RuxMutexGuard lock(&session->mutex);
    stream->checkingStarted = value;
}

// Gives the same local address the same index in every stream and component. Without a match the
// answer is one above the highest index seen, or 0 when there are no host candidates: indexes 0
// and 2 in use give 3, and the gap at 1 is not filled.
bool RuxIceMultimediaSessionGetAddressIndex(RuxIceMultimediaSession* session,
                                            const RuxTransportAddress* address, uint64_t* index)
{
    const RuxSocketAddress* socketAddress = RuxTransportAddressGetAddress(address);
    const RuxTransport* transport = RuxTransportAddressGetTransport(address);
    uint64_t next = 0;
    const RuxMutexGuard lock(&session->mutex);
    const uint64_t slots = RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams);
    for (uint64_t slot = 0; slot < slots; ++slot)
    {
        RuxIceMediaStream* s = SlotAt(session, slot);
        if (!s)
            continue;
        for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(s); ++c)
        {
            RuxIceLocalCandidateList* list = RuxIceMediaStreamGetLocalCandidateList(s, c);
            for (auto it = RuxList_RuxIceLocalCandidateBegin(&list->candidates);
                 !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(&list->candidates));
                 RuxListIteratorIncrement(&it))
            {
                const RuxIceLocalCandidate* cand = RuxListIteratorValue(it);
                // The index is read from u.host, which belongs to Host candidates, so other types
                // are passed over before it is touched.
                if (RuxIceLocalCandidateGetType(cand) != RUX_TRANSPORT_ADDRESS_TYPE_Host)
                    continue;
                const RuxSocketAddress* candAddress = RuxTransportAddressGetAddress(&cand->address);
                // Ports take no part, so two sockets on the same IP address and transport share an
                // index. The scope does, because the same link-local IPv6 address can exist on
                // several interfaces. A null address matches nothing.
                if (socketAddress && candAddress &&
                    TransportsMatch(RuxTransportAddressGetTransport(&cand->address), transport) &&
                    RuxIpAddressEqual(RuxSocketAddressGetIpAddress(candAddress),
                                      RuxSocketAddressGetIpAddress(socketAddress)) &&
                    RuxSocketAddressGetScope(candAddress) ==
                        RuxSocketAddressGetScope(socketAddress))
                {
                    *index = cand->u.host.addressIndex;
                    return true;
                }
                if (cand->u.host.addressIndex >= next)
                    next = cand->u.host.addressIndex + 1;
            }
        }
    }
    *index = next;
    return true;
}

// ---- Session-wide operations ----

namespace
{
// Lives on the stack of AwaitReports and only borrows its pointers, so the deadline timer has to
// be destructed before that function returns.
struct DeadlineContext
{
    RuxIceMultimediaSession* session;
    const SessionWideSteps* steps;
    SessionTracker* tracker;
};

// Visits the slots one at a time: the step itself takes the session's mutex and calls the user
// with it released.
void ForEachStream(RuxIceMultimediaSession* session, bool (*step)(RuxIceMediaStream*))
{
    for (uint64_t slot = 0;; ++slot)
    {
        RuxMutexGuard lock(&session->mutex);
        // The size is read again in each round, since streams may be added while the mutex is
        // released. Slots do not move, so the index still means the same place afterwards.
        if (slot >= RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams))
            return;
        RuxIceMediaStream* s = SlotAt(session, slot);
        lock.Unlock();
        if (s)
            step(s);
    }
}

// At the deadline every stream is made to end, and the wait ends as well, also for a stream that
// cannot report any more (stopped or destructed meanwhile).
void SessionWideDeadline(RuxTimer*, void* userData)
{
    auto* context = static_cast<DeadlineContext*>(userData);
    ForEachStream(context->session, context->steps->atDeadline);
    // This may come on top of the release by the last report. AwaitReports acquires only once and
    // judges by the counts, so a surplus release does no harm and goes away with the tracker.
    RuxSemaphoreRelease(&context->tracker->semaphore);
}

SessionTracker* NewTracker(RuxAllocator* allocator)
{
    auto* tracker =
        static_cast<SessionTracker*>(RuxAllocatorAllocate(allocator, sizeof(SessionTracker)));
    if (!tracker)
        return nullptr;
    if (!RuxPlainMutexConstruct(&tracker->mutex))
    {
        RuxAllocatorDeallocate(allocator, tracker, sizeof(SessionTracker));
        return nullptr;
    }
    if (!RuxSemaphoreConstruct(&tracker->semaphore, 0))
    {
        RuxPlainMutexDestruct(&tracker->mutex);
        RuxAllocatorDeallocate(allocator, tracker, sizeof(SessionTracker));
        return nullptr;
    }
    tracker->expected = 0;
    tracker->count = 0;
    // Starts as true and is only ever cleared, so one failed report decides the result whatever
    // the others say.
    tracker->success = true;
    tracker->starting = nullptr;
    tracker->startingReported = false;
    // The allocator hands out raw memory, so the atomic's lifetime is begun by placement new. The
    // 1 is the operation's own reference, given back by TrackerReference.
    new (&tracker->references) std::atomic<uint64_t>(1);
    tracker->allocator = allocator;
    return tracker;
}

bool StartingReported(SessionTracker* tracker)
{
    const RuxPlainMutexGuard lock(&tracker->mutex);
    return tracker->startingReported;
}

// The caller must not touch the tracker afterwards, since it may be gone. The acquire-release
// order lets the thread that destroys it see everything the other holders wrote before they let
// go.
void ReleaseTracker(SessionTracker* tracker)
{
    if (tracker->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    RuxSemaphoreDestruct(&tracker->semaphore);
    RuxPlainMutexDestruct(&tracker->mutex);
    RuxAllocatorDeallocate(tracker->allocator, tracker, sizeof(SessionTracker));
}

bool StartGathering(RuxIceMediaStream* s, SessionTracker* tracker)
{
    auto report = [](RuxIceMediaStream* stream, bool complete, bool allValid, void* userData)
    {
        // Only the final report counts; the tracker may be gone before an earlier one arrives.
        if (complete)
            SessionTrackerReport(static_cast<SessionTracker*>(userData), stream, allValid);
    };
    return RuxIceMediaStreamStartAddressGathering(s, report, tracker);
}

// The stored user data also tells whose report is pending: it equals the operation's tracker only
// when the start stored that tracker, and not when the stream is busy for another caller.
void* PendingGatheringReport(RuxIceMediaStream* s)
{
    return s->gatheringDoneUserData;
}

// Called under the session's mutex. The share that the dropped report would have released must
// then be returned by the caller, as RollBackStarts does.
void DropGatheringReport(RuxIceMediaStream* s)
{
    s->gatheringDoneCallback = nullptr;
    s->gatheringDoneUserData = nullptr;
}

// Gathering ends in the same way on a rollback and at the deadline: it is stopped.
const SessionWideSteps kGatheringSteps = {StartGathering, RuxIceMediaStreamStopAddressGathering,
                                          RuxIceMediaStreamStopAddressGathering,
                                          PendingGatheringReport, DropGatheringReport};

bool StartChecking(RuxIceMediaStream* s, SessionTracker* tracker)
{
    auto report = [](RuxIceMediaStream* stream, bool success, void* userData)
    { SessionTrackerReport(static_cast<SessionTracker*>(userData), stream, success); };
    return RuxIceMediaStreamStartConnectivityChecking(s, report, tracker);
}

void* PendingCheckingReport(RuxIceMediaStream* s)
{
    return s->checkingDoneUserData;
}

void DropCheckingReport(RuxIceMediaStream* s)
{
    s->checkingDoneCallback = nullptr;
    s->checkingDoneUserData = nullptr;
}

// Here the two endings differ. A rollback aborts the checks, while the deadline forces nomination,
// so that pairs already confirmed can still make the operation succeed.
const SessionWideSteps kCheckingSteps = {StartChecking, RuxIceMediaStreamStopConnectivityChecking,
                                         RuxIceMediaStreamForceNomination, PendingCheckingReport,
                                         DropCheckingReport};
}  // namespace

namespace
{
// The operation's own reference to its tracker; every started stream holds a share of its own
// until its final report.
class TrackerReference
{
public:
    // The allocation may fail, which leaves a null pointer. RunSessionWideOperation checks get()
    // before any share is taken, because TakeShare and ReturnShare do not.
    explicit TrackerReference(RuxAllocator* allocator) : tracker_(NewTracker(allocator)) {}
    ~TrackerReference()
    {
        if (tracker_)
            ReleaseTracker(tracker_);
    }
    // A copy would release the same reference a second time in its destructor.
    TrackerReference(const TrackerReference&) = delete;
    TrackerReference& operator=(const TrackerReference&) = delete;

    SessionTracker* get() const { return tracker_; }
    // A stream's share, taken before its start: it may report inside the start.
    void TakeShare() { tracker_->references.fetch_add(1, std::memory_order_relaxed); }
    // The share of a stream that will not report. Never the last reference: this one is held.
    void ReturnShare() { ReleaseTracker(tracker_); }

private:
    SessionTracker* tracker_;
};

// Remembers which streams were started, so that a later refusal can roll them back, and frees its
// storage on every return path. It does not own the streams.
class StreamPtrVector
{
public:
    explicit StreamPtrVector(RuxAllocator* allocator)
    {
        RuxVector_RuxIceMediaStreamPtrConstructDefault(&v_, allocator);
    }
    ~StreamPtrVector() { RuxVector_RuxIceMediaStreamPtrDestruct(&v_); }
    StreamPtrVector(const StreamPtrVector&) = delete;
    StreamPtrVector& operator=(const StreamPtrVector&) = delete;

    bool PushBack(RuxIceMediaStream* s) { return RuxVector_RuxIceMediaStreamPtrPushBack(&v_, &s); }
    template <typename F>
    void ForEach(F f) const
    {
        for (const RuxIceMediaStreamPtr* it = RuxVectorBeginConst(&v_);
             it != RuxVectorEndConst(&v_); ++it)
            f(*it);
    }

private:
    RuxVector_RuxIceMediaStreamPtr v_;
};

struct StartOutcome
{
    bool none;                   // no stream was registered
    RuxIceMediaStream* refused;  // the stream whose start failed (or could not be recorded)
    bool refusedHoldsReport;     // it stored its report to the tracker before it refused
};

// Starts every registered stream under the mutex, until one refuses.
StartOutcome StartStreams(RuxIceMultimediaSession* session, const SessionWideSteps& steps,
                          TrackerReference& tracker, StreamPtrVector* started)
{
    SessionTracker* t = tracker.get();
    const RuxMutexGuard lock(&session->mutex);
    StartOutcome outcome{session->streamCount == 0, nullptr, false};
    // Set before the first start, because a stream may report inside its start and the report
    // compares its count with this number. No share has been handed out yet, so the tracker's
    // mutex is not needed. The session's mutex, held throughout, keeps the number in step with the
    // slots walked below.
    t->expected = session->streamCount;
    const uint64_t slots = RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams);
    for (uint64_t slot = 0; slot < slots && !outcome.refused && !outcome.none; ++slot)
    {
        RuxIceMediaStream* s = SlotAt(session, slot);
        if (!s)
            continue;
        tracker.TakeShare();
        {
            const RuxPlainMutexGuard trackerLock(&t->mutex);
            t->starting = s;
        }
        // A stream that started but could not be recorded is treated like one that refused. It is
        // missing from the started list, so if its report is still pending, RollBackStarts reaches
        // it through outcome.refused.
        if (!steps.start(s, t) || !started->PushBack(s))
            outcome.refused = s;
    }
    // Still under the mutex, so no other thread can be consuming the refused stream's report: a
    // stream that refused because it was busy with something of its own never stored it.
    outcome.refusedHoldsReport = outcome.refused && steps.pendingReport(outcome.refused) == t;
    if (outcome.refused && !outcome.refusedHoldsReport && !StartingReported(t))
        tracker.ReturnShare();
    return outcome;
}

// Undoes the starts with the mutex released: stopping reports to the user and may wait for a tick.
void RollBackStarts(RuxIceMultimediaSession* session, const SessionWideSteps& steps,
                    TrackerReference& tracker, const StreamPtrVector& started,
                    const StartOutcome& outcome)
{
    // Reports caused by stopping still go to the tracker, which lives on through the operation's
    // own reference although nobody waits on its semaphore any more.
    started.ForEach([&](RuxIceMediaStream* s) { steps.rollBack(s); });
    if (!outcome.refusedHoldsReport)
        return;
    // A start that refused after it had stored its report to the tracker went half way: what it
    // began is stopped, and a report it can no longer make is taken back.
    steps.rollBack(outcome.refused);
    // The test and the drop happen under one hold of the mutex. The stream therefore either takes
    // its report and releases the share itself, or loses the report here and has the share
    // returned below, but not both.
    RuxMutexGuard lock(&session->mutex);
    const bool unreported = steps.pendingReport(outcome.refused) == tracker.get();
    if (unreported)
        steps.dropReport(outcome.refused);
    lock.Unlock();
    if (unreported)
        tracker.ReturnShare();
}

// Waits for every stream's final report, or the deadline (RUX_TIME_INFINITE: none).
bool AwaitReports(RuxIceMultimediaSession* session, RuxTime timeout, const SessionWideSteps& steps,
                  SessionTracker* tracker)
{
    DeadlineContext context{session, &steps, tracker};
    const bool withDeadline = timeout != RUX_TIME_INFINITE;
    RuxTimer deadline{};
    if (withDeadline)
    {
        RuxTimerConstruct(&deadline, SessionWideDeadline, &context, session->timerManager);
        if (!RuxTimerStart(&deadline, timeout))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not start timer");
            // Without a timer nothing would bound the wait, so the deadline is carried out at once
            // on this thread. It releases the semaphore, and the acquire below returns.
            SessionWideDeadline(&deadline, &context);
        }
    }
    RuxSemaphoreAcquire(&tracker->semaphore);
    bool result = false;
    {
        const RuxPlainMutexGuard lock(&tracker->mutex);
        // The count matters as well as the success flag. If 2 of 3 streams reported success before
        // the deadline and the third stayed silent, success is still true, but 2 < 3 makes the
        // result false.
        result = tracker->success && tracker->count >= tracker->expected;
    }
    // The deadline callback may still be running on its thread: it must end before the context.
    if (withDeadline)
        RuxTimerDestruct(&deadline);
    return result;
}
}  // namespace

namespace rux::ice
{
// Consumes the reporting stream's share, so it must run exactly once for each share. That share
// keeps the tracker alive between the unlock and the semaphore's release, even if the operation
// has already returned at its deadline; this is why ReleaseTracker comes last.
void SessionTrackerReport(SessionTracker* tracker, RuxIceMediaStream* stream, bool ok)
{
    RuxPlainMutexGuard lock(&tracker->mutex);
    if (!ok)
        tracker->success = false;
    if (stream == tracker->starting)
        tracker->startingReported = true;
    // Failures count too, so the caller is not woken early: with 3 streams and a failure first, it
    // still waits for the other two. Counting under the lock lets just one report see itself as
    // the last.
    const bool last = ++tracker->count == tracker->expected;
    lock.Unlock();
    if (last)
        RuxSemaphoreRelease(&tracker->semaphore);
    ReleaseTracker(tracker);
}

bool RunSessionWideOperation(RuxIceMultimediaSession* session, RuxTime timeout,
                             const SessionWideSteps& steps)
{
    // The operation blocks its thread until all reports or the deadline arrive. The caller must
    // not hold the session's mutex, because the ticks that carry the streams forward take it.
    TrackerReference tracker(session->allocator);
    if (!tracker.get())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not construct tracker");
        return false;
    }
    StreamPtrVector started(session->allocator);
    const StartOutcome outcome = StartStreams(session, steps, tracker, &started);
    if (outcome.refused)
    {
        RollBackStarts(session, steps, tracker, started, outcome);
        return false;
    }
    // Without a stream there would be no report to release the semaphore, so an empty session
    // fails at once instead of waiting.
    return outcome.none ? false : AwaitReports(session, timeout, steps, tracker.get());
}
}  // namespace rux::ice

bool RuxIceMultimediaSessionDoAddressGathering(RuxIceMultimediaSession* session, RuxTime timeout)
{
    return RunSessionWideOperation(session, timeout, kGatheringSteps);
}

bool RuxIceMultimediaSessionDoConnectivityChecking(RuxIceMultimediaSession* session,
                                                   RuxTime timeout)
{
    return RunSessionWideOperation(session, timeout, kCheckingSteps);
}

// ---- Foundations across streams ----

bool RuxIceMultimediaSessionStreamIsFirstWithCheckFoundation(RuxIceMultimediaSession* session,
                                                             RuxIceMediaStream* stream,
                                                             const char* localFoundation,
                                                             const char* remoteFoundation)
{
    RUX_ASSERT(stream->session == session);
    const RuxMutexGuard lock(&session->mutex);
    const uint64_t slots = RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams);
    for (uint64_t slot = 0; slot < slots; ++slot)
    {
        RuxIceMediaStream* other = SlotAt(session, slot);
        if (!other)
            continue;
        // Slot order decides who is first. With A, B and C in slots 0 to 2, a question from B
        // looks only at A: if A has started checking and holds the same pair of foundations, the
        // answer is false, otherwise true. C is not consulted.
        if (other == stream)
            return true;
        if (other->checkingStarted &&
            RuxIceMediaStreamHasCheckFoundation(other, localFoundation, remoteFoundation))
            return false;
    }
    // Reached only when the asking stream is not in the slots and no started stream holds the
    // pair.
    return false;
}

void RuxIceMultimediaSessionUnfreezeCheckFoundation(RuxIceMultimediaSession* session,
                                                    RuxIceMediaStream* stream,
                                                    const char* localFoundation,
                                                    const char* remoteFoundation)
{
    const RuxMutexGuard lock(&session->mutex);
    const uint64_t slots = RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams);
    for (uint64_t slot = 0; slot < slots; ++slot)
    {
        RuxIceMediaStream* other = SlotAt(session, slot);
        // Slots before and after the caller's are both visited. The caller's own pairs are left to
        // the caller, and a stream that has not started checking is passed over.
        if (other && other != stream && other->checkingStarted)
            RuxIceMediaStreamUnfreezeCheckFoundation(other, localFoundation, remoteFoundation);
    }
}

namespace
{
// A selected pair as the diagnostics print it; null foundation: the pair does not take part.
struct SelectedPairText
{
    const RuxIceMediaStream* stream;
    uint64_t componentNum;
    // The foundations and the transport name are borrowed from the pair's candidates, so they may
    // be used only while the session's mutex is held. The two address texts are copies.
    const char* localFoundation;
    const char* remoteFoundation;
    const char* transport;
    char local[256];
    char remote[256];
};

// The output is filled only when the answer is true. Besides a missing selection, a remote address
// without a foundation is left out: only an ICE peer's candidates have to carry one, and there
// would be nothing to compare.
bool DescribeSelectedPair(RuxIceMediaStream* s, uint64_t componentNum, SelectedPairText* out)
{
    const RuxIceCandidatePair* pair = RuxIceMediaStreamGetComponent(s, componentNum)->selected;
    if (!pair)
        return false;
    const RuxString* remoteFoundation =
        RuxTransportAddressGetFoundation(&pair->remoteCandidate->address);
    if (!remoteFoundation)
        return false;
    out->stream = s;
    out->componentNum = componentNum;
    out->localFoundation = RuxIceLocalCandidateGetFoundation(pair->localCandidate);
    out->remoteFoundation = RuxStringCStr(remoteFoundation);
    out->transport =
        RuxTransportGetType(RuxTransportAddressGetTransport(&pair->localCandidate->address));
    RuxTransportAddressToString(&pair->localCandidate->address, out->local, sizeof out->local);
    RuxTransportAddressToString(&pair->remoteCandidate->address, out->remote, sizeof out->remote);
    return true;
}

// Foundations of the peer's candidates that it never signalled ("*") carry no meaning across
// pairs.
bool FoundationsMatch(const SelectedPairText& a, const SelectedPairText& b)
{
    if (std::strcmp(a.localFoundation, b.localFoundation) != 0)
        return false;
    // With equal local foundations, "*1" and "*2" count as a match. "*1" and "7" fall through to
    // the comparison and do not.
    if (a.remoteFoundation[0] == '*' && b.remoteFoundation[0] == '*')
        return true;
    return std::strcmp(a.remoteFoundation, b.remoteFoundation) == 0;
}

void WarnMismatch(RuxIceMultimediaSession* session, const SelectedPairText& a,
                  const SelectedPairText& b)
{
    RUX_LOG(RUX_LOG_WARNING, Category(),
            "ICE multimedia session %p stream %lu (%p) component %lu selected candidate pair "
            "%s/%s (%s %s -> %s) does not match stream %lu (%p) component %lu selected candidate "
            "pair %s/%s (%s %s -> %s).",
            static_cast<void*>(session), static_cast<unsigned long>(a.stream->streamIdx),
            static_cast<const void*>(a.stream), static_cast<unsigned long>(a.componentNum),
            a.localFoundation, a.remoteFoundation, a.transport, a.local, a.remote,
            static_cast<unsigned long>(b.stream->streamIdx), static_cast<const void*>(b.stream),
            static_cast<unsigned long>(b.componentNum), b.localFoundation, b.remoteFoundation,
            b.transport, b.local, b.remote);
}
}  // namespace

void RuxIceMultimediaSessionCompareSelectedFoundations(RuxIceMultimediaSession* session,
                                                       RuxIceMediaStream* stream)
{
    // The warnings are the sole result of the walk below, so it is skipped when they would not be
    // logged.
    if (!RuxLogIsEnabled(RUX_LOG_WARNING, Category()))
        return;
    const RuxMutexGuard lock(&session->mutex);
    const uint64_t slots = RuxVector_RuxIceMediaStreamPtrSize(&session->mediaStreams);
    for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(stream); ++c)
    {
        SelectedPairText mine;
        if (!DescribeSelectedPair(stream, c, &mine))
            continue;
        for (uint64_t slot = 0; slot < slots; ++slot)
        {
            RuxIceMediaStream* other = SlotAt(session, slot);
            if (!other)
                continue;
            for (uint64_t d = 1; d <= RuxIceMediaStreamGetComponents(other); ++d)
            {
                SelectedPairText theirs;
                // Only the very same component is left out, so the stream's other components are
                // compared as well. A mismatch between components 1 and 2 of this stream is
                // therefore logged twice, once from each side.
                if ((other == stream && d == c) || !DescribeSelectedPair(other, d, &theirs))
                    continue;
                if (!FoundationsMatch(mine, theirs))
                    WarnMismatch(session, mine, theirs);
            }
        }
    }
}
