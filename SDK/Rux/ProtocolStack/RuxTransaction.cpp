/*
 * Each transaction is a state machine for one request, either sent by this side or received from
 * the peer and answered. Public calls report events such as queued, sent, failed, acked or timed
 * out; under the transaction's lock an event only changes the state and notes in an After record
 * what remains to be done. Once the lock is released, Run carries that out: callback, timer
 * release, resend, then leaving the manager's table. Requests are resent by timer until their
 * deadline, while responses are resent when the peer repeats its request and are kept for the
 * response keep time. An event that does not fit the current state is logged and changes nothing,
 * except that a shutdown finishes the transaction from whatever state it is in.
 */
#include "RuxTransaction.h"

#include "RuxLog.h"
#include "RuxTransactionManager.h"

namespace
{
#define LOGCAT RuxProtocolStackGetLogCategory()

constexpr RuxTime kMillisecond = 1000000;

int MsOf(RuxTime t)
{
    // RuxTime counts nanoseconds here; the division truncates, so 2,750,000 becomes 2 ms.
    return static_cast<int>(t / kMillisecond);
}

// What an event leaves to do once the lock is released, in this order.
struct After
{
    // The public call the event came from, for the log: inside the event's lambda __func__ names
    // only the lambda's call operator.
    const char* operation = "";
    bool callCallback = false;
    const RuxResponse* response = nullptr;
    RuxTransactionCallback callback = nullptr;
    void* callbackData = nullptr;
    // A timer taken off the transaction but not yet destructed. There is room for one, so an event
    // may detach at most one live timer.
    RuxTimer* detachedTimer = nullptr;
    bool send = false;
    enum
    {
        STAY,
        REMOVE,
        CLEAR
    } leave = STAY;
    // Absolute time handed to the manager with CLEAR; unused for the other two.
    RuxTime keepUntil = 0;
};

void Unexpected(RuxTransaction* t, const char* operation)
{
    // Only logs; the state, timer and callback stay as they were.
    RUX_LOG(RUX_LOG_WARNING, LOGCAT, "Unexpected state %d in %s. ID=%u. Mgr=%p",
            static_cast<int>(t->state), operation, t->id, static_cast<void*>(t->manager));
}

void DetachTimer(RuxTransaction* t, After& after)
{
    // The check keeps an earlier detach: calling this again when no timer is left must not
    // overwrite the one already noted with null.
    if (t->timer)
        after.detachedTimer = t->timer;
    t->timer = nullptr;
}

// Replaces the current timer by one at the absolute instant; the old one is stopped after the lock.
void NewTimer(RuxTransaction* t, RuxTime at, After& after)
{
    // The old timer is not destructed here because its callback, RuxTransactionProcessTimer, takes
    // the lock held now; stopping it under the lock could wait for a callback that itself waits
    // for the lock.
    DetachTimer(t, after);
    RuxAllocator* allocator = t->manager->allocator;
    auto* timer = static_cast<RuxTimer*>(RuxAllocatorAllocate(allocator, sizeof(RuxTimer)));
    if (!timer)
        return;  // the transaction then ends only through its other events or the manager's stop
    RuxTimerConstruct(timer, RuxTransactionProcessTimer, t, t->manager->timerManager);
    t->timer = timer;
    // Started only after t->timer is set, since the callback compares the two and would otherwise
    // take a timer that fires at once for a stale one.
    RuxTimerStartAbsolute(timer, at);
}

void FreeTimer(RuxTransaction* t, RuxTimer* timer)
{
    RuxTimerDestruct(timer);
    RuxAllocatorDeallocate(t->manager->allocator, timer, sizeof(RuxTimer));
}

// Moves the callback out of the transaction into the After record, so that it runs outside the
// lock and at most once. A null response tells the callback that the request ended without an
// answer.
void Complete(RuxTransaction* t, const RuxResponse* response, After& after)
{
    after.callCallback = true;
    after.response = response;
    after.callback = t->callback;
    after.callbackData = t->callbackData;
    t->callback = nullptr;
}

// The state changes at once but the transaction leaves the table only in Run, after the callback.
// Events that arrive in between find it finished and do nothing more than log, or settle a pending
// hand-over.
void Finish(RuxTransaction* t, After& after)
{
    t->state = RUX_TRANSACTION_FINISHED;
    after.leave = After::REMOVE;
}

// An acked response need not be resent, but the transaction stays known until the keep time is
// over. The end counts from creation, not from the ack: created at 10 s with a keep time of 30 s
// gives 40 s, whether the ack came at 11 s or at 25 s.
void KeepAsAcked(RuxTransaction* t, After& after)
{
    t->state = RUX_TRANSACTION_RESPONSE_ACKED;
    after.leave = After::CLEAR;
    after.keepUntil = t->created + t->manager->parameters->responseKeepTime;
}

// In state 12: whether this is the sender's report on a request that the manager's shutdown ended
// while it was being handed over. A report that it went out or waits (queued, sent, waiting for the
// connection) means the sender was given the transaction, so the callback tells it of the
// shutdown; a failed hand-over means the sender was refused and learns it from its own call.
bool HandOverAfterShutdown(RuxTransaction* t, bool handedOver, After& after)
{
    if (t->state != RUX_TRANSACTION_FINISHED || !t->endedBeforeHandOver)
        return false;
    // Cleared so that only the first report after the shutdown settles the callback; a later one
    // is treated as any event on a finished transaction.
    t->endedBeforeHandOver = false;
    if (handedOver)
        Complete(t, nullptr, after);
    else
        t->callback = nullptr;
    return true;
}

// Runs what the event decided, outside the lock. The caller holds a reference that outlives this.
void Run(RuxTransaction* t, After& after)
{
    // The callback comes before the removal from the table, and is null when none was set or when
    // an earlier event took it.
    if (after.callCallback && after.callback)
        after.callback(t, after.response, after.callbackData);
    if (after.detachedTimer)
        FreeTimer(t, after.detachedTimer);
    if (after.send)
        RuxTransactionManagerSend(t->manager, t);
    // Last, because removal ends the manager's hold on the transaction; the caller's own reference
    // still keeps t valid.
    if (after.leave == After::REMOVE)
        RuxTransactionManagerRemoveTransaction(t->manager, t);
    else if (after.leave == After::CLEAR)
        RuxTransactionManagerClearResponse(t->manager, t, after.keepUntil);
}

// Every event runs under a reference of its own so that leaving the table cannot free the
// transaction before the event is done with it.
template <typename Decide>
void Event(RuxTransaction* t, Decide decide, const char* operation = __builtin_FUNCTION())
{
    After after;
    // The default argument of operation is evaluated where Event is called, so it names the public
    // function. Calling Event from another helper would put that helper's name in the log.
    after.operation = operation;
    {
        RuxMutexGuard guard(&t->lock);
        // Counted directly because the lock is already held. A return inside decide leaves only
        // the lambda, so Run and the matching release below still happen.
        ++t->references;
        decide(after);
    }
    Run(t, after);
    RuxTransactionRemoveReference(t);
}
}  // namespace

RuxTransaction* RuxTransactionConstruct(RuxTransaction* t, RuxTransactionId id, bool request,
                                        RuxTransactionManager* manager)
{
    if (!RuxMutexConstruct(&t->lock))
        return nullptr;
    if (!RuxStringConstructDefault(&t->text, manager->allocator) ||
        !RuxStringReserve(&t->text, 255))
    {
        RuxMutexDestruct(&t->lock);
        return nullptr;
    }
    t->id = id;
    t->request = request;
    // A request starts before its first send; the other kind is created for a request that has
    // arrived from the peer and is waiting to be given to the application.
    t->state = request ? RUX_TRANSACTION_REQUEST_CREATED : RUX_TRANSACTION_RESPONSE_RECEIVED;
    // The first reference belongs to whoever constructs the transaction.
    t->references = 1;
    t->timer = nullptr;
    t->manager = manager;
    // Kept apart from the manager pointer so that the last release can free the memory without
    // touching the manager.
    t->allocator = manager->allocator;
    t->created = RuxTimeGetCurrentMonotonicTime();
    t->sendCount = 0;
    t->callback = nullptr;
    t->callbackData = nullptr;
    t->firstSend = 0;
    // Set by a shutdown that finds the request still being handed over; see
    // RuxTransactionOnManagerShutdown.
    t->endedBeforeHandOver = false;
    return t;
}

void RuxTransactionAddReference(RuxTransaction* t)
{
    RuxMutexGuard guard(&t->lock);
    ++t->references;
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Transaction %u: refs = %d", t->id, t->references);
}

// Whoever drops the last reference frees the transaction, so the caller must not touch it
// afterwards unless it holds another.
void RuxTransactionRemoveReference(RuxTransaction* t)
{
    int32_t left;
    {
        RuxMutexGuard guard(&t->lock);
        // The new count is copied under the lock. After the unlock another holder may free the
        // transaction, so a thread that did not reach 0 must not read it again.
        left = --t->references;
        RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Transaction %u: refs = %d", t->id, left);
    }
    if (left != 0)
        return;
    // Read before the members are destructed, as it is needed to free the very memory it is stored
    // in. The guard's scope has ended by now, so the mutex is not destructed while locked.
    RuxAllocator* allocator = t->allocator;
    RuxStringDestruct(&t->text);
    RuxMutexDestruct(&t->lock);
    RuxAllocatorDeallocate(allocator, t, sizeof(RuxTransaction));
}

RuxTransactionId RuxTransactionGetId(const RuxTransaction* t)
{
    return t->id;
}

bool RuxTransactionIsRequest(const RuxTransaction* t)
{
    return t->request;
}

uint32_t RuxTransactionGetState(RuxTransaction* t)
{
    RuxMutexGuard guard(&t->lock);
    return t->state;
}

// Has to be called before the request can end: Complete takes the callback and its data as they
// stand at that moment.
void RuxTransactionSetCallback(RuxTransaction* t, RuxTransactionCallback callback, void* userData)
{
    RuxMutexGuard guard(&t->lock);
    t->callback = callback;
    t->callbackData = userData;
}

void RuxTransactionIgnore(RuxTransaction* t)
{
    Event(t,
          [&](After& after)
          {
              // Ignoring is possible only while the application has the request. If the
              // application timeout has already finished it, the call does nothing and logs
              // nothing.
              if (t->state != RUX_TRANSACTION_RESPONSE_IN_APPLICATION)
                  return;
              RuxTransactionManagerRequestIgnored(t->manager);
              DetachTimer(t, after);
              Finish(t, after);
          });
}

// True tells the caller to give the request to the application, which happens only for its first
// arrival. A repeat that comes after the response was sent suggests that the response got lost, so
// it is sent again without asking the application.
bool RuxTransactionOnRcvdRequest(RuxTransaction* t)
{
    bool give = false;
    Event(t,
          [&](After& after)
          {
              switch (t->state)
              {
                  case RUX_TRANSACTION_RESPONSE_RECEIVED:
                      // Limits how long the application may take. Without an answer or an ignore
                      // by then, the timer finishes the transaction as unanswered.
                      NewTimer(t,
                               RuxTimeGetCurrentMonotonicTime() +
                                   t->manager->parameters->applicationTimeout,
                               after);
                      RuxTransactionManagerRequestReceived(t->manager);
                      t->state = RUX_TRANSACTION_RESPONSE_IN_APPLICATION;
                      give = true;
                      break;
                  case RUX_TRANSACTION_RESPONSE_SENT:
                      t->state = RUX_TRANSACTION_RESPONSE_DUE;
                      after.send = true;
                      break;
                  default:
                      Unexpected(t, after.operation);
              }
          });
    return give;
}

// Ends the request and passes the response to the callback. The result says whether the caller
// should acknowledge it, which is false for a response that no longer fits, such as a duplicate.
bool RuxTransactionOnRcvdResponse(RuxTransaction* t, const RuxResponse* response)
{
    bool ack = false;
    Event(t,
          [&](After& after)
          {
              const RuxTime now = RuxTimeGetCurrentMonotonicTime();
              const RuxProtocolStackParameters* p = t->manager->parameters;
              switch (t->state)
              {
                  case RUX_TRANSACTION_REQUEST_CREATED:
                      // The response overtook the bookkeeping of the first send.
                      RuxTransactionManagerRequestSent(t->manager, 1);
                      RuxTransactionManagerResponseReceived(t->manager, true, 0);
                      break;
                  case RUX_TRANSACTION_REQUEST_WAIT_CONNECT:
                  case RUX_TRANSACTION_REQUEST_QUEUED:
                  case RUX_TRANSACTION_REQUEST_SENT:
                  case RUX_TRANSACTION_REQUEST_DUE:
                  {
                      const RuxTime elapsed = now - t->firstSend;
                      // Tells the manager whether the request went out exactly once. After a
                      // resend it cannot be known which copy the response answers, so the time
                      // since the first send is no clear measure of one round trip.
                      RuxTransactionManagerResponseReceived(t->manager, t->sendCount == 1, elapsed);
                      if (elapsed > p->slowResponseThreshold)
                      {
                          RuxTransactionStatistics s;
                          RuxTransactionManagerGetStatistics(t->manager, &s);
                          RUX_LOG(RUX_LOG_WARNING, LOGCAT,
                                  "Request %u: Response took %d ms. Requests sent/ok/failed = "
                                  "%u/%u/%u. Avg "
                                  "response time = %d ms. Deviation = %d ms.",
                                  t->id, MsOf(elapsed), s.requestsSent, s.responsesReceived,
                                  s.requestSendFailures, MsOf(s.roundTripAverage),
                                  MsOf(s.roundTripDeviation));
                      }
                      // Stops the pending retransmission or timeout. The created state above needs
                      // no such step, as it has no timer yet.
                      DetachTimer(t, after);
                      break;
                  }
                  default:
                      Unexpected(t, after.operation);
                      // Leaves ack false and the callback untouched, so a second response neither
                      // completes the request again nor gets acknowledged.
                      return;
              }
              Finish(t, after);
              Complete(t, response, after);
              // An ack spares a peer from repeating its response; with retransmissions switched
              // off there is nothing to spare.
              ack = p->maxRetransmissions != 0;
          });
    return ack;
}

void RuxTransactionOnRcvdResponseAck(RuxTransaction* t)
{
    Event(t,
          [&](After& after)
          {
              switch (t->state)
              {
                  // Waiting, queued and due are accepted besides sent, because the ack may answer
                  // an earlier copy while another one is on its way out.
                  case RUX_TRANSACTION_RESPONSE_WAIT_CONNECT:
                  case RUX_TRANSACTION_RESPONSE_QUEUED:
                  case RUX_TRANSACTION_RESPONSE_SENT:
                  case RUX_TRANSACTION_RESPONSE_DUE:
                      RuxTransactionManagerResponseAcked(t->manager);
                      DetachTimer(t, after);
                      KeepAsAcked(t, after);
                      break;
                  default:
                      Unexpected(t, after.operation);
              }
          });
}

void RuxTransactionQueued(RuxTransaction* t)
{
    Event(t,
          [&](After& after)
          {
              if (HandOverAfterShutdown(t, true, after))
                  return;
              const RuxProtocolStackParameters* p = t->manager->parameters;
              switch (t->state)
              {
                  // A request has no timer while it is queued: a created one never had one, and a
                  // due one has seen its timer fire or be detached. It moves on through the
                  // sender's reports, a response or the shutdown.
                  case RUX_TRANSACTION_REQUEST_CREATED:
                  case RUX_TRANSACTION_REQUEST_DUE:
                      t->state = RUX_TRANSACTION_REQUEST_QUEUED;
                      break;
                  case RUX_TRANSACTION_RESPONSE_IN_APPLICATION:
                      // The application has answered, so its timeout ends here. The keep timer
                      // takes over, counted from creation; with a keep time of 0 there is none,
                      // and the response is finished as soon as it is sent.
                      DetachTimer(t, after);
                      if (p->responseKeepTime > 0)
                          NewTimer(t, t->created + p->responseKeepTime, after);
                      t->state = RUX_TRANSACTION_RESPONSE_QUEUED;
                      break;
                  // A resend leaves the keep timer running, so repeated requests cannot extend the
                  // life of a response.
                  case RUX_TRANSACTION_RESPONSE_DUE:
                      t->state = RUX_TRANSACTION_RESPONSE_QUEUED;
                      break;
                  default:
                      Unexpected(t, after.operation);
              }
          });
}

// NewTimer detaches the previous timer into `after`; a second detach in the same event would lose
// the first one, so callers that detach explicitly do it only when no timer replaced it.
void RuxTransactionSent(RuxTransaction* t)
{
    Event(t,
          [&](After& after)
          {
              if (HandOverAfterShutdown(t, true, after))
                  return;
              const RuxTime now = RuxTimeGetCurrentMonotonicTime();
              const RuxProtocolStackParameters* p = t->manager->parameters;
              switch (t->state)
              {
                  case RUX_TRANSACTION_REQUEST_CREATED:
                  case RUX_TRANSACTION_REQUEST_QUEUED:
                  case RUX_TRANSACTION_REQUEST_DUE:
                  {
                      ++t->sendCount;
                      // The first send is the base for both the response time and the
                      // retransmission window, so later sends must not move it.
                      if (t->sendCount == 1)
                          t->firstSend = now;
                      RuxTransactionManagerRequestSent(t->manager, t->sendCount);
                      const RuxTime deadline = t->created + p->requestTimeout;
                      RuxTime next = deadline;
                      // With maxRetransmissions at 2, sends 1 and 2 schedule another try, while
                      // send 3 (3 < 3 is false) waits for the deadline. At 0 the single send waits
                      // for the deadline right away.
                      if (t->sendCount < p->maxRetransmissions + 1)
                      {
                          next = now + RuxTransactionManagerGetRetransTimeout(t->manager,
                                                                              t->sendCount == 1);
                          // No resend is planned past the window or the deadline. Take a request
                          // created at 0 s with a 60 s timeout, first sent at 1 s, with a 40 s
                          // window: a send at 38 s with a 5 s retransmission timeout would give 43
                          // s, beyond 41 s, so the timer is set to 60 s instead.
                          if (next > t->firstSend + p->retransmissionWindow || next > deadline)
                              next = deadline;
                      }
                      RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Send %u of request %u. Next timeout at %d ms",
                              t->sendCount, t->id, MsOf(next - t->created));
                      NewTimer(t, next, after);
                      t->state = RUX_TRANSACTION_REQUEST_SENT;
                      break;
                  }
                  case RUX_TRANSACTION_RESPONSE_IN_APPLICATION:
                  case RUX_TRANSACTION_RESPONSE_QUEUED:
                  case RUX_TRANSACTION_RESPONSE_DUE:
                      ++t->sendCount;
                      RuxTransactionManagerResponseSent(t->manager, t->sendCount);
                      // A response is kept only while a repeated request may still be answered
                      // from it. Created at 100 s with a keep time of 30 s, it stays when sent at
                      // 110 s but is finished at once when sent at 131 s or when the keep time is
                      // 0.
                      if (p->responseKeepTime > 0 && now < t->created + p->responseKeepTime)
                      {
                          // Sent directly, without having been queued, it still runs the
                          // application timer, which has to be replaced. The queued and due states
                          // already run the keep timer.
                          if (t->state == RUX_TRANSACTION_RESPONSE_IN_APPLICATION)
                              NewTimer(t, t->created + p->responseKeepTime, after);
                          t->state = RUX_TRANSACTION_RESPONSE_SENT;
                      }
                      else
                      {
                          DetachTimer(t, after);
                          Finish(t, after);
                      }
                      break;
                  default:
                      Unexpected(t, after.operation);
              }
          });
}

void RuxTransactionSendFailed(RuxTransaction* t)
{
    Event(t,
          [&](After& after)
          {
              if (HandOverAfterShutdown(t, false, after))
                  return;
              switch (t->state)
              {
                  // There is no callback on the response side, so a failed send is only counted
                  // and the transaction finished.
                  case RUX_TRANSACTION_RESPONSE_IN_APPLICATION:
                  case RUX_TRANSACTION_RESPONSE_QUEUED:
                  case RUX_TRANSACTION_RESPONSE_DUE:
                      DetachTimer(t, after);
                      Finish(t, after);
                      RuxTransactionManagerResponseSendFailed(t->manager);
                      break;
                  // These requests were already accepted from the sender, so the failure has to
                  // reach it through the callback.
                  case RUX_TRANSACTION_REQUEST_QUEUED:
                  case RUX_TRANSACTION_REQUEST_DUE:
                      DetachTimer(t, after);
                      Finish(t, after);
                      RuxTransactionManagerRequestSendFailed(t->manager);
                      Complete(t, nullptr, after);
                      break;
                  case RUX_TRANSACTION_REQUEST_CREATED:
                      // The sender learns this failure from its own send call.
                      Finish(t, after);
                      RuxTransactionManagerRequestSendFailed(t->manager);
                      break;
                  default:
                      Unexpected(t, after.operation);
              }
          });
}

void RuxTransactionSendAcked(RuxTransaction* t, bool success)
{
    Event(t,
          [&](After& after)
          {
              switch (t->state)
              {
                  case RUX_TRANSACTION_REQUEST_QUEUED:
                  case RUX_TRANSACTION_REQUEST_SENT:
                  case RUX_TRANSACTION_REQUEST_DUE:
                      // Delivery alone does not end a request: it still waits for its response,
                      // and its timer goes on running.
                      if (success)
                          return;
                      DetachTimer(t, after);
                      Finish(t, after);
                      Complete(t, nullptr, after);
                      RuxTransactionManagerRequestSendFailed(t->manager);
                      break;
                  case RUX_TRANSACTION_RESPONSE_QUEUED:
                  case RUX_TRANSACTION_RESPONSE_SENT:
                  case RUX_TRANSACTION_RESPONSE_DUE:
                      RuxTransactionManagerResponseAcked(t->manager);
                      DetachTimer(t, after);
                      KeepAsAcked(t, after);
                      break;
                  // The report may arrive after a response, a timeout or the shutdown has ended
                  // the transaction, so this is expected and not logged.
                  case RUX_TRANSACTION_FINISHED:
                      break;
                  default:
                      Unexpected(t, after.operation);
              }
          });
}

void RuxTransactionWaitConnected(RuxTransaction* t)
{
    Event(t,
          [&](After& after)
          {
              if (HandOverAfterShutdown(t, true, after))
                  return;
              const RuxProtocolStackParameters* p = t->manager->parameters;
              switch (t->state)
              {
                  case RUX_TRANSACTION_REQUEST_CREATED:
                  case RUX_TRANSACTION_REQUEST_DUE:
                      // Nothing is sent while the connection is being made, so one timer at the
                      // full deadline is enough. It also covers a connect result that never
                      // arrives.
                      NewTimer(t, t->created + p->requestTimeout, after);
                      t->state = RUX_TRANSACTION_REQUEST_WAIT_CONNECT;
                      break;
                  case RUX_TRANSACTION_RESPONSE_IN_APPLICATION:
                      DetachTimer(t, after);
                      if (p->responseKeepTime > 0)
                          NewTimer(t, t->created + p->responseKeepTime, after);
                      t->state = RUX_TRANSACTION_RESPONSE_WAIT_CONNECT;
                      break;
                  case RUX_TRANSACTION_RESPONSE_DUE:
                      t->state = RUX_TRANSACTION_RESPONSE_WAIT_CONNECT;
                      break;
                  default:
                      Unexpected(t, after.operation);
              }
          });
}

void RuxTransactionOnConnectComplete(RuxTransaction* t, bool success)
{
    Event(t,
          [&](After& after)
          {
              switch (t->state)
              {
                  case RUX_TRANSACTION_REQUEST_WAIT_CONNECT:
                      // The connect deadline is no longer needed. On success the request is due
                      // without a timer until the report of the send sets the next one.
                      DetachTimer(t, after);
                      [[fallthrough]];
                  // The connect result may overtake the report that the request waits for it, so
                  // the created state is handled the same way, only without a timer to detach.
                  case RUX_TRANSACTION_REQUEST_CREATED:
                      if (success)
                      {
                          t->state = RUX_TRANSACTION_REQUEST_DUE;
                          after.send = true;
                          break;
                      }
                      Finish(t, after);
                      Complete(t, nullptr, after);
                      break;
                  // On failure a response with a keep time stays in this state until its keep
                  // timer ends it; without a keep time there is no such timer, so it has to finish
                  // here.
                  case RUX_TRANSACTION_RESPONSE_WAIT_CONNECT:
                      if (success)
                      {
                          t->state = RUX_TRANSACTION_RESPONSE_DUE;
                          after.send = true;
                      }
                      else if (t->manager->parameters->responseKeepTime == 0)
                          Finish(t, after);
                      break;
                  default:
                      Unexpected(t, after.operation);
              }
          });
}

void RuxTransactionOnManagerShutdown(RuxTransaction* t)
{
    Event(t,
          [&](After& after)
          {
              // Saved because the state is overwritten below, while the last check needs the one
              // found on entry.
              const uint32_t state = t->state;
              // The range test depends on the numeric order of the states: the request states that
              // still owe their sender an outcome must lie between these two, so a new state has
              // to be inserted with this in mind.
              if (state >= RUX_TRANSACTION_REQUEST_WAIT_CONNECT &&
                  state <= RUX_TRANSACTION_REQUEST_DUE)
                  Complete(t, nullptr, after);
              else if (state == RUX_TRANSACTION_REQUEST_CREATED)
                  // Its sender is still handing it to a packet: that report comes after this one
                  // and settles the callback. Finished silently, a request whose sender is then
                  // told that it was taken would never complete.
                  t->endedBeforeHandOver = true;
              else
                  Unexpected(t, after.operation);
              DetachTimer(t, after);
              t->state = RUX_TRANSACTION_FINISHED;
              // A transaction that was already finished is taken out of the table by the event
              // that finished it, so a second removal is not requested.
              if (state != RUX_TRANSACTION_FINISHED)
                  after.leave = After::REMOVE;
          });
}

// Does not use Event, because it must first find out under the lock whether the timer that fired
// is still the current one.
void RuxTransactionProcessTimer(RuxTimer* timer, void* data)
{
    auto* t = static_cast<RuxTransaction*>(data);
    After after;
    {
        RuxMutexGuard guard(&t->lock);
        // Another event detached or replaced this timer between its firing and the lock. That
        // event frees it, so nothing may be done with it here.
        if (t->timer != timer)
            return;
        // The timer is done with once this callback returns: it is freed here, not by a detach.
        t->timer = nullptr;
        ++t->references;
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        switch (t->state)
        {
            case RUX_TRANSACTION_REQUEST_WAIT_CONNECT:
                RUX_LOG(RUX_LOG_INFO, LOGCAT, "Connect failed for request %u", t->id);
                Finish(t, after);
                Complete(t, nullptr, after);
                break;
            case RUX_TRANSACTION_REQUEST_SENT:
                // The clock alone decides between resending and giving up, since
                // RuxTransactionSent sets the timer to the deadline once no further try is
                // allowed. With a 60 s timeout, firing at 12 s resends and firing at 60 s ends the
                // request.
                if (now < t->created + t->manager->parameters->requestTimeout)
                {
                    t->state = RUX_TRANSACTION_REQUEST_DUE;
                    after.send = true;
                    break;
                }
                RUX_LOG(RUX_LOG_INFO, LOGCAT, "No response received for request %u", t->id);
                RuxTransactionManagerRequestTimedOut(t->manager);
                Finish(t, after);
                Complete(t, nullptr, after);
                break;
            case RUX_TRANSACTION_RESPONSE_IN_APPLICATION:
                RuxTransactionManagerRequestUnanswered(t->manager);
                RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Application did not respond to request %u", t->id);
                // No callback is involved; an answer the application gives later finds the
                // transaction finished.
                Finish(t, after);
                break;
            case RUX_TRANSACTION_RESPONSE_WAIT_CONNECT:
            case RUX_TRANSACTION_RESPONSE_QUEUED:
            case RUX_TRANSACTION_RESPONSE_SENT:
            case RUX_TRANSACTION_RESPONSE_DUE:
                // A response that never went out, for instance because the connection was not
                // made, is not counted as one that missed its ack.
                if (t->sendCount != 0)
                    RuxTransactionManagerResponseTimedOut(t->manager);
                Finish(t, after);
                break;
            default:
                Unexpected(t, __func__);
        }
    }
    // The fired timer was cleared from t->timer above, so Run cannot free it a second time through
    // detachedTimer.
    FreeTimer(t, timer);
    Run(t, after);
    RuxTransactionRemoveReference(t);
}
