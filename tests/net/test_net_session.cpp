// Sessions of several processes on 127.0.0.1, each running the real network
// layer over the real transport (the test forks them): a slow reader next to
// a fast one, a copy whose loop stands still for a minute and the session
// going on afterwards.
#include "tests/net/net_fixture.h"
#include "tests/net/net_hold.h"

net_hook_log hook_log;

namespace {

using namespace net_session;

// The host and two players, each a host(proto, port, cmd, report) or
// player(...) of the scenario, on a free port; "" or why not.
template <class H, class P>
std::string start_three(cast& s, int proto, int ready, H host, P player) {
  int port = net_free_port(proto ? SOCK_STREAM : SOCK_DGRAM);
  return cast_start(
      s, 3, proto, port, ready, [&](int cmd, int report) { return host(proto, port, cmd, report); },
      [&](int, int cmd, int report) { return player(proto, port, cmd, report); });
}

// ---- a slow reader next to a fast one ----------------------------------------------

// The host sends numbers 0, 1, 2 ... to NET_ALL as fast as the fast player
// takes them (it reports how far it got; the host stays at most WINDOW
// ahead). The slow player reads nothing at first, so its connection fills
// and the host's sends are refused for it. Once 50 were refused it starts
// reading, and the host goes on until 2000 values in a row reached both.
// Then each player gets -1 (the end).
namespace slow {

enum { FAST = 1, SLOW, READ, QUIT };
enum { READY = 101, RELEASE, DONE, RESULT, FAILED };
enum { WINDOW = 1000, REFUSALS = 50, STREAK = 2000 };

int host(int proto, int port, int cmd, int report) {
  if (!join(true, proto, port, 3)) return put(report, FAILED), 2;
  put(report, READY, 0);
  word w;
  if (!command_while_framing(cmd, &w, 300) || w.kind != FAST) return 3;
  int fast = w.a, slow = 3 - w.a;
  // Small socket buffers for the slow player, so that its connection fills
  // after less data (the outbox behind them keeps its size).
  int small = 4096;
  if (proto == 1) setsockopt(net_transport.sockets[slow], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  int sent = 0, refused = 0, progress = 0, streak = 0;
  bool released = false;
  double give_up = plat_seconds() + 300;
  while (!(released && streak >= STREAK) && plat_seconds() < give_up) {
    frame();
    double f, v;
    while (net_recv(&f, &v) == 1)
      if ((int)f == fast) progress = (int)v;
    for (int k = 0; k < 64 && sent - progress < WINDOW; k++) {
      if (net_send(NET_ALL, sent++) == 1) streak++;
      else refused++, streak = 0;
    }
    if (!released && refused >= REFUSALS) {
      put(report, RELEASE);
      released = true;
    }
    if (get(cmd, &w, 0) && w.kind == QUIT) return 4;
  }
  for (int k = 1; k < 3; k++)
    while (net_send(k, -1) != 1) {
      frame();
      plat_sleep_ms(1);
    }
  put(report, DONE, sent, refused);
  // The last bytes leave while the copy runs.
  while (!get(cmd, &w, 0.001) || w.kind != QUIT) frame();
  return 0;
}

// A player: told its part after the handshake (the slow one is player 1,
// the first the host sends to). The fast one reads all along and reports
// every 100 values; the slow one reads nothing until told to.
int player(int proto, int port, int cmd, int report) {
  if (!join(false, proto, port, 3)) return put(report, FAILED), 2;
  put(report, READY, net_transport.own_number);
  compile_flag = 1;  // the first compile: the epoch report
  word w;
  if (!command_while_framing(cmd, &w, 300)) return 3;
  bool fast = w.kind == FAST;
  if (!fast) {
    int small = 4096;
    if (proto == 1) setsockopt(net_transport.sockets[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!get(cmd, &w, 300) || w.kind != READ) return 3;
  }
  int count = 0, last = -1, ordered = 1;
  bool ended = false;
  while (!ended) {
    frame();
    double f, v;
    bool any = false;
    while (!ended && net_recv(&f, &v) == 1) {
      any = true;
      if (f != 0) ordered = 0;
      if (v == -1) {
        ended = true;
        break;
      }
      // The fast player must see every value; the slow one an increasing run.
      if (fast ? v != count : v <= last) ordered = 0;
      last = (int)v;
      if (++count % 100 == 0 && fast) net_send(0, count);
    }
    if (!any) plat_sleep_ms(1);
    if (get(cmd, &w, 0) && w.kind == QUIT) return 4;
  }
  put(report, RESULT, count, ordered);
  put(report, RESULT, last, 0);
  while (!get(cmd, &w, 0.001) || w.kind != QUIT) frame();
  return 0;
}

struct result {
  int sent = -1, refused = -1;
  int fast_count = -1, fast_ordered = 0, slow_count = -1, slow_ordered = 0, slow_last = -2;
  std::string why;
};

result run(int proto) {
  result r;
  cast s;
  auto end = [&](const char* why) {
    cast_end(s, QUIT, 10);
    if (why) r.why = why;
    return r;
  };
  r.why = start_three(s, proto, READY, host, player);
  if (!r.why.empty()) return end(nullptr);
  // c[1] becomes the fast player 2, c[2] the slow player 1.
  child *fast = &s.c[1], *slow = &s.c[2];
  if (s.own[1] == 1) std::swap(fast, slow);
  word w;
  put(s.c[0].cmd, FAST, s.own[fast - s.c]);
  put(fast->cmd, FAST);
  put(slow->cmd, SLOW);
  if (!expect(s.c[0], RELEASE, &w, 300)) return end("the slow player's connection never filled");
  put(slow->cmd, READ);
  if (!expect(s.c[0], DONE, &w, 300)) return end("the host did not finish");
  r.sent = w.a;
  r.refused = w.b;
  if (!expect(*fast, RESULT, &w, 300)) return end("the fast player did not finish");
  r.fast_count = w.a, r.fast_ordered = w.b;
  get(fast->report, &w, 10);
  if (!expect(*slow, RESULT, &w, 300)) return end("the slow player did not finish");
  r.slow_count = w.a, r.slow_ordered = w.b;
  if (get(slow->report, &w, 10)) r.slow_last = w.a;
  return end(nullptr);
}

}  // namespace slow

// A slow player costs the others nothing: the fast one gets every value to
// NET_ALL in order; the slow one loses exactly the values whose sends were
// refused (each refusal is reported to the sender), keeps the order, and
// once it reads again gets the last ones too.
TEST(Session, ASlowReaderCostsAFastOneNothing) {
  for (int proto : {0, 1}) {
    slow::result r = slow::run(proto);
    const char* name = proto ? "TCP" : "UDP";
    EXPECT_EQ(r.why, "") << name;
    EXPECT_GE(r.refused, (int)slow::REFUSALS) << name;
    EXPECT_EQ(r.fast_count, r.sent) << name;
    EXPECT_EQ(r.fast_ordered, 1) << name;
    EXPECT_EQ(r.slow_ordered, 1) << name;
    EXPECT_EQ(r.slow_count, r.sent - r.refused) << name;
    EXPECT_EQ(r.slow_last, r.sent - 1) << name;
    printf("%s: %d values, %d refused for the slow player\n", name, r.sent, r.refused);
  }
}

// ---- a player lost mid-frame -------------------------------------------------------------

// The host's script sends run-tagged values (run * 1000000 + n) to NET_ALL
// and reads them back. Its own net_recv finds that player 1 left (the pump
// runs inside it), which asks for a recompile in the middle of the frame;
// the script goes on sending for the rest of its frame. Then the frame ends
// with the recompile, and run 2 begins. No value of run 1 may reach run 2:
// neither the host's own nor, at the player who stays, after the host's
// session message told it to recompile.
//
// The parent orders the events the scenario is about instead of leaving
// them to the speed of the copies: the player leaves once the host's
// script runs (so the script's own pump finds it, not a frame before); the
// host's frame ends once the staying player has recompiled for its new
// number (so that and the host's recompile are two session messages, not
// one read in a single pump); and every copy stays in the session until
// the parent has all results (a copy that ended would close its
// connection, and the others would count a player leaving).
namespace midframe {

enum { GO = 1, LEAVE, STAY, ON, END, QUIT };
enum { READY = 101, RUNNING, DETECTED, RENUMBERED, PROGRESS, RESULT, FAILED };
const int TAG = 1000000, AFTER = 20;

int host(int proto, int port, int cmd, int report) {
  if (!join(true, proto, port, 3)) return put(report, FAILED), 2;
  put(report, READY, 0);
  word w;
  if (!command_while_framing(cmd, &w, 300)) return 3;
  double give_up = plat_seconds() + 300;
  // Run 1: one long frame of the script, which is all net_recv and
  // net_send: the frame's own pump does not run. It lasts at least AFTER
  // sends after the loss, and until the parent says ON.
  int run = 1, seq = 0, leaks = 0, after = 0, received = 0;
  bool detected = false, on = false;
  auto script = [&] {
    double f, v;
    while (net_recv(&f, &v) == 1)
      if (f == 0) {
        if ((int)(v / TAG) != run) leaks++;
        else if (run == 2) received++;
      }
    net_send(NET_ALL, run * TAG + seq++);
  };
  put(report, RUNNING);
  while (after < AFTER || !on) {
    script();
    if (!detected && compile_flag) {
      detected = true;
      put(report, DETECTED, net_transport.player_count);
    }
    if (detected) after++;
    if (get(cmd, &w, 0)) {
      if (w.kind != ON) return 4;
      on = true;
    }
    if (plat_seconds() > give_up) return 4;
    plat_sleep_ms(1);
  }
  // The frame ends: the recompile; run 2 plays frame by frame.
  frame();
  run = 2;
  seq = 0;
  for (;;) {
    frame();
    script();
    if (get(cmd, &w, 0) && (w.kind == END || w.kind == QUIT)) break;
    plat_sleep_ms(1);
  }
  put(report, RESULT, leaks, received);
  put(report, RESULT, compiles, net_transport.player_count);
  if (w.kind == END) wait_for_command(cmd, QUIT, 60);
  return 0;
}

// A player: told after the handshake whether it leaves (on LEAVE it says
// goodbye) or stays and watches the host's runs. The one that stays reports
// when it has recompiled for the host's session message after the loss.
int player(int proto, int port, int cmd, int report) {
  if (!join(false, proto, port, 3)) return put(report, FAILED), 2;
  put(report, READY, net_transport.own_number);
  compile_flag = 1;
  word w;
  if (!command_while_framing(cmd, &w, 300)) return 3;
  double give_up = plat_seconds() + 300;
  if (w.kind == LEAVE) {
    net_disconnect(0);
    return 0;
  }
  int leaks = 0, run2 = 0;
  bool renumbered = false, told = false;
  for (;;) {
    frame();
    if (compiles >= 2 && !renumbered) {
      put(report, RENUMBERED, compiles);
      renumbered = true;
    }
    double f, v;
    while (net_recv(&f, &v) == 1) {
      int tag = (int)(v / TAG);
      // Run 1 ends for this copy at the host's first session message after
      // the start-up (its second compile).
      if (f == 0 && tag == 1 && compiles >= 2) leaks++;
      if (f == 0 && tag == 2) run2++;
    }
    if (run2 >= 100 && !told) {
      put(report, PROGRESS);
      told = true;
    }
    if (get(cmd, &w, 0) && (w.kind == END || w.kind == QUIT)) break;
    if (plat_seconds() > give_up) return 4;
    plat_sleep_ms(1);
  }
  put(report, RESULT, leaks, run2);
  put(report, RESULT, compiles, net_transport.own_number * 100 + net_transport.player_count);
  if (w.kind == END) wait_for_command(cmd, QUIT, 60);
  return 0;
}

struct result {
  int host_leaks = -1, host_run2 = -1, host_compiles = -1, host_count = -1;
  int leaks = -1, run2 = -1, compiles = -1, numbers = -1;
  std::string why;
};

result run(int proto) {
  result r;
  cast s;
  auto end = [&](const char* why) {
    cast_end(s, QUIT, 10);
    if (why) r.why = why;
    return r;
  };
  r.why = start_three(s, proto, READY, host, player);
  if (!r.why.empty()) return end(nullptr);
  // Player 1 leaves; player 2 stays (and becomes player 1).
  child& host_copy = s.c[0];
  child& leaver = s.own[1] == 1 ? s.c[1] : s.c[2];
  child& stayer = s.own[1] == 1 ? s.c[2] : s.c[1];
  word w;
  put(host_copy.cmd, GO);
  if (!expect(host_copy, RUNNING, &w, 300)) return end("the host's script did not start");
  put(stayer.cmd, STAY);
  put(leaver.cmd, LEAVE);
  if (!expect(host_copy, DETECTED, &w, 300)) return end("the host's script did not find the lost player");
  if (w.a != 2) return end("the host did not drop the player");
  if (!expect(stayer, RENUMBERED, &w, 300)) return end("the staying player did not recompile for its new number");
  put(host_copy.cmd, ON);
  if (!expect(stayer, PROGRESS, &w, 300)) return end("the staying player got no values of run 2");
  put(host_copy.cmd, END);
  put(stayer.cmd, END);
  if (!expect(host_copy, RESULT, &w, 60)) return end("no result from the host");
  r.host_leaks = w.a, r.host_run2 = w.b;
  if (get(host_copy.report, &w, 10)) r.host_compiles = w.a, r.host_count = w.b;
  if (!expect(stayer, RESULT, &w, 60)) return end("no result from the player");
  r.leaks = w.a, r.run2 = w.b;
  if (get(stayer.report, &w, 10)) r.compiles = w.a, r.numbers = w.b;
  return end(nullptr);
}

}  // namespace midframe

TEST(Session, NoValueOfTheOldRunReachesTheNewOneWhenAScriptFindsALostPlayer) {
  for (int proto : {0, 1}) {
    midframe::result r = midframe::run(proto);
    const char* name = proto ? "TCP" : "UDP";
    EXPECT_EQ(r.why, "") << name;
    EXPECT_EQ(r.host_leaks, 0) << name;
    EXPECT_GT(r.host_run2, 0) << name;
    EXPECT_EQ(r.host_compiles, 1) << name;
    EXPECT_EQ(r.host_count, 2) << name;
    EXPECT_EQ(r.leaks, 0) << name;
    EXPECT_GE(r.run2, 100) << name;
    EXPECT_EQ(r.compiles, 3) << name;  // the start-up's, the lost player's, the host's recompile
    EXPECT_EQ(r.numbers, 1 * 100 + 2) << name;
  }
}

// ---- a loop that stands still -------------------------------------------------------

// A minute without the loop (the clocks jump; nobody waits for it; the real
// minute is bench_net's).
TEST(Session, AfterALoopStoodStillForAMinuteEveryPlayerAndEveryValueGoOn) {
  for (const auto& c : net_hold::cases) {
    net_hold::plan pl;
    pl.proto = c.proto;
    pl.holder = c.holder;
    net_hold::outcome o = net_hold::run(pl, net_free_port(c.proto ? SOCK_STREAM : SOCK_DGRAM));
    EXPECT_TRUE(o.ok) << c.what << " for a minute: " << o.why;
  }
}

}  // namespace
