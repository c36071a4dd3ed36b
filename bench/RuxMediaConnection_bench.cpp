// RTP packets per second through a pair of media connections on loopback, next to a pair of bare
// RTP sessions and a plain UDP socket loop: 1200-byte packets on the wire, no crypto, a sending
// thread and the socket/timer loop thread receiving, at most kWindow packets in flight. The media
// connection run sends with RuxMediaConnectionSendRtp, which adds the TFRC and session-sequence
// elements (16 bytes of extension, taken from the payload so the datagrams stay 1200 bytes), and
// receives as a media client session does: count, "#PKT", the extension block through the
// handler table, the receive bit rate and the ABA receive path. The ratio to the bare sessions is
// the cost of the media connection's own per-packet work.
//
// Run on one core, interleaved:
//   taskset -c 2 build/bench/bench/RuxMediaConnection_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true
#include "RuxMediaConnectionPairBench.h"
