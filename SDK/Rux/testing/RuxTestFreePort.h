#pragma once
// A port for a test to hand to another socket or process that binds it later.
//
// A port the kernel handed out for bind(0) and took back lies in its ephemeral range (from
// /proc/sys/net/ipv4/ip_local_port_range, usually 32768-60999): any other socket's next bind(0)
// or outgoing connection may take it before the intended owner binds it, and a readiness probe
// then talks to a stranger. The ports chosen here lie below that range, where only explicit
// binds go, in a band of their own:
//   10000-19999  the desktop's bridge tests (NDBridgeHostFreePort)
//   20000-23999  the web-proxy peers (SDK/Rux/ConferenceServer/testing/webproxy-peers.sh)
//   24000-32767  this function
// Each process starts its search at an offset of its own (from its pid) and moves on after every
// answer, so test programs running at once rarely try the same port, and two calls without a bind
// between them get different ports. A test that only needs a port nobody listens on uses it too.

#include <cstdint>

inline constexpr uint16_t kRuxTestFreePortFirst = 24000;
inline constexpr uint16_t kRuxTestFreePortLast = 32767;

// A port in the band on which TCP and UDP, IPv4 and IPv6, are all free right now (the wildcard
// addresses are tried, so a socket on any local address holds its port); 0 when none is.
uint16_t RuxTestFreePort();

// Whether TCP and UDP on the port are all free right now, as RuxTestFreePort checks.
bool RuxTestPortIsFree(uint16_t port);
