// Two copies of the network layer in two processes on 127.0.0.1 (the test
// forks): the start-up handshake, then both send a fixed count of numbered
// values as fast as the transport takes them (bounded in time too), over
// UDP and over TCP; each receives every value of the other exactly once and
// in order.
#include "tests/net/net_fixture.h"
#include "settings/settings.h"

#include <cstdio>

namespace {

struct load_result {
  int sent = 0, received = 0, ordered = 1, finished = 0;
  double seconds = 0;
};

// One side: sends 0, 1, 2 ... to the other player, then -1 (all sent); on
// the other's -1 answers -2 (all received). Ends when both are seen, or on
// the other's disconnect after its -1: the first to finish disconnects, and a
// disconnect drops what the other had not decoded yet (its -2 among it).
load_result run_side(bool host, int proto, int port, double send_seconds, int max_count) {
  load_result r;
  app_settings.netproto = (uint16_t)proto;
  std::string a = (host ? ":" : "127.0.0.1:") + std::to_string(port);
  if (net_startup_handshake(host ? 1 : 0, 2, a.c_str()) != 0) return r;
  if (!host) net_before_compile();  // reports the host's epoch: its values count from now on
  int other = host ? 1 : 0;
  double t0 = plat_seconds(), end = t0 + send_seconds, limit = t0 + send_seconds + 60;
  bool sent_end = false, got_end = false, got_ack = false, sent_ack = false;
  while (plat_seconds() < limit && !(got_end && got_ack && sent_ack)) {
    if (!sent_end) {
      if (plat_seconds() < end && r.sent < max_count) {
        for (int k = 0; k < 64 && r.sent < max_count; k++) {
          if (net_send(other, r.sent) != 1) break;  // the transport is full: again later
          r.sent++;
        }
      } else if (net_send(other, -1) == 1) {
        sent_end = true;
      }
    }
    if (got_end && !sent_ack && net_send(other, -2) == 1) sent_ack = true;
    net_frame_step();
    double f, v;
    while (net_recv(&f, &v) == 1) {
      if (f != other) r.ordered = 0;
      if (v == -1) got_end = true;
      else if (v == -2) got_ack = true;
      else if (got_end || v != r.received) r.ordered = 0;
      else r.received++;
    }
    if (host ? net_transport.player_count < 2 : !net_connected()) break;
    plat_sleep_ms(1);
  }
  r.seconds = plat_seconds() - t0;
  bool left = host ? net_transport.player_count < 2 : !net_connected();
  r.finished = got_end && sent_ack && (got_ack || left);
  net_disconnect(0);
  return r;
}

void load(int proto, double seconds, int max_count) {
  int port = net_free_port(proto == 1 ? SOCK_STREAM : SOCK_DGRAM);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    net_reset();
    load_result r = run_side(false, proto, port, seconds, max_count);
    ssize_t w = write(p[1], &r, sizeof r);
    _exit(w == (ssize_t)sizeof r ? 0 : 1);
  }
  close(p[1]);
  load_result host = run_side(true, proto, port, seconds, max_count);
  load_result joined;
  ssize_t got = read(p[0], &joined, sizeof joined);
  close(p[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, (ssize_t)sizeof joined);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(host.finished);
  EXPECT_TRUE(joined.finished);
  EXPECT_TRUE(host.ordered);
  EXPECT_TRUE(joined.ordered);
  EXPECT_EQ(host.received, joined.sent);
  EXPECT_EQ(joined.received, host.sent);
  EXPECT_EQ(host.sent, max_count);
  EXPECT_EQ(joined.sent, max_count);
  printf("%s: %d and %d values in %.1f s (%.0f per second each way)\n", proto == 1 ? "TCP" : "UDP", host.sent,
         joined.sent, host.seconds, (host.sent + joined.sent) / 2.0 / (host.seconds > 0 ? host.seconds : 1));
}

struct Load : NetTest {};

// The count, not a time, sizes the run: a loaded machine only takes longer.
TEST_F(Load, UdpDeliversEveryValueOnceAndInOrder) { load(0, 120.0, 5000); }
TEST_F(Load, TcpDeliversEveryValueOnceAndInOrder) { load(1, 120.0, 5000); }

}  // namespace
