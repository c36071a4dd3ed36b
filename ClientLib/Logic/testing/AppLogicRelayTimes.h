#pragma once
// What the two-party router needs to send a receiver's bandwidth feedback back to a sender.
//
// A receiver's feedback echoes the send time written on the packet it answers (the TFRC element,
// the monotonic clock in microseconds, 32 bits), and the sender takes its own clock's now minus
// that echo minus the receiver's hold as the round trip, the time its loss events and feedback
// intervals go by. Behind the router the packets a receiver gets carry the router's send times,
// so the echo is in the router's clock: passed on as it came, it would give the sender a round
// trip of another clock (on another machine any number, or none). The router keeps, for each
// sender, its own send times of the sender's packets it passed on beside the sender's, and
// translates the echo into the sender's clock.
//
// Not thread-safe: the router guards it with its own lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace cltest
{
class RelayTimes
{
public:
    // About three seconds of a sender's video at 640x360, many times the longest a receiver
    // holds an echo (its feedback is due within half a second of the packet it answers).
    static constexpr size_t kKept = 512;

    // A packet the sender sent at senderTime (its own clock) went out to the receivers between
    // the router's times from and to (the router's send time it carries lies between them).
    void Forwarded(int sender, uint32_t senderTime, uint32_t from, uint32_t to)
    {
        Ring& r = rings_[sender];
        if (r.kept.size() < kKept)
            r.kept.push_back({senderTime, from, to});
        else
            r.kept[r.next] = {senderTime, from, to};
        r.next = (r.next + 1) % kKept;
    }
    // The router's echoed send time in the sender's clock: the sender's time of the latest of its
    // packets that went out at or before the echo, plus the router's time between that packet
    // and the echo (a packet of another source, audio or another sender's, went out then). None
    // when no kept packet of the sender went out before the echo.
    std::optional<uint32_t> SenderTime(int sender, uint32_t echoed) const
    {
        const auto found = rings_.find(sender);
        if (found == rings_.end())
            return std::nullopt;
        const Ring& r = found->second;
        const size_t n = r.kept.size();
        std::optional<uint32_t> out;
        // Times are compared by their difference, so that the 32-bit wrap (every 71 minutes of
        // the clock) changes nothing; newest first.
        for (size_t i = 0; i < n && !out; ++i)
        {
            const Entry& e = r.kept[(r.next + n - 1 - i) % n];
            if (static_cast<int32_t>(echoed - e.from) < 0)
                continue;
            out = static_cast<int32_t>(echoed - e.to) <= 0 ? e.senderTime
                                                           : e.senderTime + (echoed - e.to);
        }
        return out;
    }
    // A sender that left: what it sent no longer answers anything.
    void Forget(int sender) { rings_.erase(sender); }

private:
    struct Entry
    {
        uint32_t senderTime;
        uint32_t from;
        uint32_t to;
    };
    struct Ring
    {
        std::vector<Entry> kept;
        size_t next = 0;
    };
    std::map<int, Ring> rings_;
};
}  // namespace cltest
