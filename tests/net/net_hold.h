// A session of three copies (the host and two players, one process each,
// the real transport on 127.0.0.1) in which one copy's loop stands still
// while the others go on: the host in mid-game, or a player right after its
// start-up handshake (its start-up takes long). Every copy sends numbered
// values to NET_ALL in three stages; the copy that stands still misses the
// second, and sends it afterwards. A send the transport refuses is tried
// again later (as a careful script does), so every value is sent once: a
// player sends to NET_ALL (through the host), the host to each copy
// (itself included) on its own, since a refusal by one player would leave
// the others' copies of a NET_ALL value sent.
// Afterwards the session must go on with every player and every value:
// each copy receives every value of every sender once and in order, and
// nobody leaves, is renumbered or recompiles.
//
// `skip_ms` is how long the loop stood still for the clocks: the test has
// every copy's clock jump by it (the others' while the holder is silent,
// the holder's as it runs again) instead of waiting; the bench waits
// `wait_s` seconds for real (skip 0), with a second stage large enough to
// fill every buffer on the way to the copy that stands still.
#pragma once
#include "net/net_local.h"
#include "tests/net/net_session.h"

namespace net_hold {

using namespace net_session;

enum { HOLD = 1, RESUME, SKIP, SEND_UPTO, QUIT };
enum { READY = 101, HOLDING, SENT, DONE, INFO, FAILED };
enum { PLAYERS = 3 };

struct plan {
  int proto = 0;
  int holder = 0;        // 0 the host in mid-game, 1 a player right after its handshake
  int skip_ms = 60000;   // the clocks' jump
  double wait_s = 0;     // the real wait
  int stage = 50;        // values of the first and the third stage
  int stage2 = 50;       // values of the second stage
  bool small_buffers = false;  // TCP: socket buffers of 4096 bytes, so the streams fill sooner
  int total() const { return 2 * stage + stage2; }
};

inline void shrink_buffers(int s) {
  int small = 4096;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// One copy: joins, then plays as its commands say; see above.
inline int copy(bool host, bool hold_at_start, const plan& pl, int port, int cmd, int report) {
  if (!join(host, pl.proto, port, PLAYERS)) return put(report, FAILED), 2;
  const int own = net_transport.own_number;
  if (pl.proto == 1 && pl.small_buffers)
    for (int k = host ? 1 : 0; k < (host ? PLAYERS : 1); k++) shrink_buffers(net_transport.sockets[k]);
  put(report, READY, own, net_transport.player_count);
  // A client's first frame compiles (the start-up asks for it): its epoch
  // report makes its values count at the host.
  if (!host) compile_flag = 1;
  int next[NET_MAX_PLAYERS] = {0};
  int allowed = 0, ordered = 1, refused = 0;
  int sent[PLAYERS] = {0};  // per target on the host; a player uses sent[0] for NET_ALL
  bool done = false;
  // false for QUIT.
  auto obey = [&](const word& w) {
    if (w.kind == HOLD) {
      // The loop stands still: no frame, no send, no receive.
      put(report, HOLDING);
      word r = {};
      while (get(cmd, &r, 600) && r.kind != RESUME) {}
      net_clock_skip_ms += r.a;
    }
    if (w.kind == SKIP) net_clock_skip_ms += w.a;
    if (w.kind == SEND_UPTO) allowed = w.a;
    return w.kind != QUIT;
  };
  // A copy whose start-up takes long stands still right after its
  // handshake.
  word w = {HOLD, 0, 0};
  if (hold_at_start && !obey(w)) return 0;
  for (;;) {
    while (get(cmd, &w, 0))
      if (!obey(w)) return 0;
    frame();
    double f, v;
    while (net_recv(&f, &v) == 1) {
      int s = (int)f;
      if (s < 0 || s >= PLAYERS || v != next[s]) ordered = 0;
      else next[s]++;
    }
    // A few values a frame; a refused one is sent again in a later frame.
    bool had_all = true;
    for (int t = 0; t < (host ? PLAYERS : 1); t++) {
      had_all = had_all && sent[t] == allowed;
      for (int k = 0; k < 16 && sent[t] < allowed; k++) {
        if (net_send(host ? t : NET_ALL, sent[t]) != 1) {
          refused++;
          break;
        }
        sent[t]++;
      }
    }
    bool has_all = true;
    for (int t = 0; t < (host ? PLAYERS : 1); t++) has_all = has_all && sent[t] == allowed;
    if (has_all && !had_all) put(report, SENT, allowed);
    bool all = true;
    for (int s = 0; s < PLAYERS; s++) all = all && next[s] == pl.total();
    if (all && !done) {
      // Everything arrived: in order, from the same players, nobody left or
      // was renumbered, and no compile beyond a client's first one.
      int same = net_transport.player_count == PLAYERS && net_transport.own_number == own &&
                 compiles == (host ? 0 : 1);
      put(report, DONE, ordered && same, refused);
      put(report, INFO, net_transport.player_count * 100 + compiles, own);
      done = true;
    }
    plat_sleep_ms(1);
  }
}

struct outcome {
  bool ok = false;
  std::string why;
  int refused = 0;          // sends refused (and sent again later), all copies
  double catch_up_s = 0;    // from the holder's resumption to the last copy's DONE
};

// Runs the plan on `port`.
inline outcome run(const plan& pl, int port) {
  outcome o;
  cast s;
  child* c = s.c;
  const int h = pl.holder == 0 ? 0 : 1;
  auto fail = [&](const std::string& why) {
    cast_end(s, QUIT, 5);
    o.why = why;
    return o;
  };
  std::string why = cast_start(
      s, PLAYERS, pl.proto, port, READY, [&](int cmd, int report) { return copy(true, false, pl, port, cmd, report); },
      [&](int k, int cmd, int report) { return copy(false, pl.holder && k == h, pl, port, cmd, report); });
  if (!why.empty()) return fail(why);
  auto name = [&](int k) { return "copy " + std::to_string(k) + " (player " + std::to_string(s.own[k]) + ")"; };
  word w;
  // The next report other than SENT.
  auto next_report = [&](int k, double timeout_s) {
    while (get(c[k].report, &w, timeout_s))
      if (w.kind != SENT) return true;
    return false;
  };
  if (pl.holder == 0) {
    // The first stage with everybody, then the host stands still.
    for (int k = 0; k < PLAYERS; k++) put(c[k].cmd, SEND_UPTO, pl.stage);
    for (int k = 0; k < PLAYERS; k++)
      if (!expect(c[k], SENT, &w, 120) || w.a != pl.stage) return fail(name(k) + " could not send the first stage");
    put(c[h].cmd, HOLD);
  }
  if (!next_report(h, 120) || w.kind != HOLDING) return fail("the holder did not stand still");
  // The others go on: their time passes, they send the first two stages.
  for (int k = 0; k < PLAYERS; k++)
    if (k != h) {
      put(c[k].cmd, SKIP, pl.skip_ms);
      put(c[k].cmd, SEND_UPTO, pl.stage + pl.stage2);
    }
  if (pl.wait_s > 0) {
    plat_sleep_ms((int)(pl.wait_s * 1000));
  } else {
    for (int k = 0; k < PLAYERS; k++)
      if (k != h) {
        do {
          if (!expect(c[k], SENT, &w, 120)) return fail(name(k) + " could not send while the holder stood still");
        } while (w.a != pl.stage + pl.stage2);
      }
  }
  double resumed = plat_seconds();
  put(c[h].cmd, RESUME, pl.skip_ms);
  for (int k = 0; k < PLAYERS; k++) put(c[k].cmd, SEND_UPTO, pl.total());
  for (int k = 0; k < PLAYERS; k++) {
    if (!next_report(k, 600) || w.kind != DONE) return fail(name(k) + " did not receive everything");
    bool good = w.a;
    o.refused += w.b;
    if (!next_report(k, 10) || w.kind != INFO) return fail(name(k) + " said nothing more");
    if (!good)
      return fail(name(k) + ": values out of order, a player lost, renumbered or a recompile (count*100+compiles " +
                  std::to_string(w.a) + ", number " + std::to_string(w.b) + ")");
  }
  o.catch_up_s = plat_seconds() - resumed;
  if (!cast_end(s, QUIT, 30)) return o.why = "a copy did not end well", o;
  o.ok = true;
  return o;
}

// The cases of the test and the bench.
struct hold_case {
  int proto, holder;
  const char* what;
};
inline const hold_case cases[] = {
    {0, 0, "UDP, the host stands still"},
    {0, 1, "UDP, a player's start-up stands still"},
    {1, 0, "TCP, the host stands still"},
    {1, 1, "TCP, a player's start-up stands still"},
};

}  // namespace net_hold
