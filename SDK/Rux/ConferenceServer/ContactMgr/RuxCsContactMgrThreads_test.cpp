#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxCsContactMgr.h"
#include "RuxCsFramedPeer.h"
#include "RuxTimerLoop.h"

// Real threads and the real clock (run under tsan as well): every request that was sent ends
// exactly once, by completion or by timeout, whatever the connection, deletion and stop do.
namespace
{
constexpr RuxTime kMillisecond = 1000000;
using Contact = RuxCsContactMgrContact;

struct Outcomes
{
    std::mutex mutex;
    std::map<uint32_t, int> ends;  // request number -> endings seen
    std::atomic<int> messages{0};

    void End(uint32_t number)
    {
        std::lock_guard lock(mutex);
        ends[number]++;
    }
};

void OnMessage(Contact*, void* userData, RuxCsConnMgrConn*, const uint8_t*, size_t)
{
    static_cast<Outcomes*>(userData)->messages++;
}
void OnTimeout(Contact*, void* userData, uint32_t number, int32_t, void*)
{
    static_cast<Outcomes*>(userData)->End(number);
}
void OnUnbound(RuxCsContactMgr*, void*, RuxCsConnMgrConn*, const uint8_t*, size_t) {}
const RuxCsContactMgrCallbacks kCallbacks = {OnMessage, OnTimeout};

// Four senders on the contact; each completes its previous request while the timer may fire.
void RunSenders(Contact* contact, uint32_t base, Outcomes* outcomes, std::atomic<bool>* stop,
                std::vector<std::thread>* threads, std::mutex* sentMutex,
                std::vector<uint32_t>* sent)
{
    for (uint32_t t = 0; t < 4; ++t)
        threads->emplace_back(
            [=]
            {
                uint32_t previous = 0;
                for (uint32_t k = 1; !stop->load(); ++k)
                {
                    const uint32_t number = base + (t + 1) * 1000000 + k;
                    const std::string message = "request " + std::to_string(number);
                    if (RuxCsContactMgrContactSendRequest(
                            contact, number, 1, nullptr, 20 * kMillisecond,
                            reinterpret_cast<const uint8_t*>(message.data()), message.size()))
                    {
                        std::lock_guard lock(*sentMutex);
                        sent->push_back(number);
                    }
                    if (previous && k % 2 == 0 &&
                        RuxCsContactMgrContactRequestComplete(contact, previous, nullptr, nullptr))
                        outcomes->End(previous);
                    previous = number;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
}

TEST(RuxCsContactMgrThreads, EveryRequestEndsOnceUnderReconnectsDeletesAndStop)
{
    ASSERT_TRUE(RuxCsContactMgrInitialize());
    RuxTimerLoop loop;
    ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "ContactTimers", 0, 1, RuxAllocatorGetDefault()));
    RuxCsFramedPeer peer;
    ASSERT_TRUE(peer.Listen());
    Outcomes outcomes;
    RuxCsContactMgr manager;
    ASSERT_TRUE(RuxCsContactMgrConstruct(&manager, RuxTimerLoopGetTimerManager(&loop), 2, 0,
                                         nullptr, -1, false, &kCallbacks, OnUnbound, &outcomes));
    RuxCsContactMgrStart(&manager);
    RuxString address;
    RuxStringConstructCStr(&address, peer.Address().c_str(), RuxAllocatorGetDefault());
    Contact* contacts[2];
    for (int i = 0; i < 2; ++i)
    {
        RuxString id;
        RuxStringConstructCStr(&id, i == 0 ? "deleted" : "stopped", RuxAllocatorGetDefault());
        contacts[i] = RuxCsContactMgrNewContact(&manager, &id, false, &outcomes);
        RuxStringDestruct(&id);
        ASSERT_NE(contacts[i], nullptr);
        ASSERT_TRUE(
            RuxCsContactMgrConnectToContact(&manager, contacts[i], &address, 0, false, 0, nullptr));
    }
    RuxStringDestruct(&address);

    std::atomic<bool> stop{false};
    std::mutex sentMutex;
    std::vector<uint32_t> sent;
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 2; ++i)
        RunSenders(contacts[i], i * 10000000, &outcomes, &stop, &threads, &sentMutex, &sent);
    std::thread closer(
        [&]
        {
            for (int round = 0; round < 15; ++round)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                const size_t count = peer.Connections();
                if (count > 0)
                    peer.Close(count - 1);
            }
        });
    closer.join();
    EXPECT_TRUE(RuxCsContactMgrDeleteContact(&manager, contacts[0]));  // while timers fire
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RuxCsContactMgrStop(&manager);  // while the senders of the other contact still run
    stop = true;
    for (std::thread& t : threads) t.join();

    std::lock_guard lock(outcomes.mutex);
    EXPECT_GT(sent.size(), 100u);
    for (uint32_t number : sent) EXPECT_EQ(outcomes.ends[number], 1) << number;
    EXPECT_EQ(outcomes.ends.size(), sent.size()) << "nothing ends that was never sent";
    for (Contact* c : contacts) RuxCsContactMgrContactRelease(c);
    RuxCsContactMgrDestruct(&manager);
    RuxTimerLoopDestruct(&loop);
    RuxCsContactMgrUninitialize();
}
}  // namespace
