// A copy's loop standing still for a real minute (the ctest test lets the
// clocks jump instead): the host in mid-game, or a player right after its
// start-up handshake, over UDP and over TCP. Meanwhile the other copies
// send more than the sockets on the way to the one that stands still hold
// (small TCP socket buffers), but no more than the transports hold behind
// them (a UDP ring is 16 KB, a TCP outbox 64 KB; more would be refused, and
// a relay the host cannot hand on is lost, as for any full transport): over
// TCP what was sent to it stays unacknowledged for the minute (past the
// 30 s a user time-out allowed), over UDP the resends pile up at its
// socket. Afterwards the session must go on with every player and every
// value; the bench prints how many sends were refused meanwhile and how
// long the catch-up took. Over TCP the small receive
// buffer drops what does not fit, and the sender's kernel sends it again
// with its back-off (up to two minutes between tries): the catch-up takes
// about as long as the last back-off step.
// The second stage: 1500 values a copy over UDP, 7000 over TCP (what the
// host hands on to a player that stands still is about 10 KB and 49 KB).
//   scripts/run-i386 build/bench/bench_net [seconds [second-stage values]]
#include "tests/net/net_hold.h"

#include <cstdlib>

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 60;
  int stage2 = argc > 2 ? atoi(argv[2]) : 0;
  int failures = 0;
  for (const auto& c : net_hold::cases) {
    net_hold::plan pl;
    pl.proto = c.proto;
    pl.holder = c.holder;
    pl.skip_ms = 0;
    pl.wait_s = seconds;
    pl.stage2 = stage2 > 0 ? stage2 : c.proto ? 7000 : 1500;
    pl.small_buffers = true;
    net_hold::outcome o = net_hold::run(pl, net_free_port(c.proto ? SOCK_STREAM : SOCK_DGRAM));
    if (o.ok)
      printf("%s for %.0f s: every player and all %d values of each go on; %d sends refused meanwhile, "
             "caught up in %.1f s\n",
             c.what, seconds, pl.total(), o.refused, o.catch_up_s);
    else
      printf("%s for %.0f s: FAILED: %s\n", c.what, seconds, o.why.c_str());
    failures += !o.ok;
  }
  return failures ? 1 : 0;
}
