// The TCP transport on 127.0.0.1 with plain sockets as the other side:
// accepted sockets never block, a listening port can be taken again at once,
// a closed peer never raises SIGPIPE and reads as gone, a peer that takes
// nothing makes sends refuse at once and whole and goes on where it stood,
// the join's retry and its messages, the simulated lag, and the address
// parser.
#include "tests/net/net_fixture.h"

#include <atomic>
#include <csignal>
#include <netinet/tcp.h>
#include <thread>

namespace {

int connect_to(int port) {
  for (int i = 0; i < 6000; i++) {  // up to a minute on a loaded machine
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(s, (sockaddr*)&a, sizeof a) == 0) return s;
    close(s);
    usleep(10000);
  }
  return -1;
}

struct Tcp : NetTest {
  int port = 0;
  int open_host() {
    port = net_free_port(SOCK_STREAM);
    std::string a = ":" + std::to_string(port);
    for (int i = 0; i < NET_MAX_PLAYERS; i++) net_transport.sockets[i] = -1;
    return tcp_open(a.c_str());
  }
  // Waits for the host to accept a connection.
  int accept_one() {
    for (int i = 0; i < 2000; i++) {
      int h = net_transport.ops.accept();
      if (h >= 0) return h;
      plat_sleep_ms(2);
    }
    return -1;
  }
};

TEST_F(Tcp, AnAcceptedSocketNeverBlocks) {
  ASSERT_GE(open_host(), 0);
  int c = connect_to(port);
  ASSERT_GE(c, 0);
  int h = accept_one();
  ASSERT_GE(h, 0);
  EXPECT_TRUE(fcntl(h, F_GETFL) & O_NONBLOCK);
  char b[16];
  double t0 = plat_seconds();
  EXPECT_EQ(net_transport.ops.receive(h, b, sizeof b), 0);  // nothing waiting: at once
  EXPECT_LT(plat_seconds() - t0, 1.0);
  EXPECT_EQ(send(c, "hi", 2, 0), 2);
  int n = 0;
  for (int i = 0; i < 1000 && n == 0; i++) {
    n = net_transport.ops.receive(h, b, sizeof b);
    if (!n) plat_sleep_ms(2);
  }
  EXPECT_EQ(n, 2);
  net_transport.ops.close(h);
  close(c);
}

TEST_F(Tcp, TheListeningPortCanBeTakenAgainAtOnce) {
  ASSERT_GE(open_host(), 0);
  int c = connect_to(port);
  int h = accept_one();
  ASSERT_GE(h, 0);
  net_transport.ops.close(h);  // the host closes first: its side waits in TIME_WAIT
  plat_sleep_ms(50);
  close(c);
  net_transport.ops.cleanup();
  std::string a = ":" + std::to_string(port);
  int again = tcp_open(a.c_str());
  EXPECT_GE(again, 0) << net_transport.error;
}

TEST_F(Tcp, SendingToAClosedPeerNeverRaisesSigpipe) {
  signal(SIGPIPE, SIG_DFL);  // a signal would end this test program
  ASSERT_GE(open_host(), 0);
  int c = connect_to(port);
  int h = accept_one();
  ASSERT_GE(h, 0);
  close(c);
  plat_sleep_ms(50);
  int refused = 0;
  char block[4096] = {0};
  for (int i = 0; i < 100 && !refused; i++) {
    if (!net_transport.ops.send(h, block, sizeof block)) refused = 1;
    plat_sleep_ms(2);
  }
  EXPECT_EQ(refused, 1);
  char b[4];
  EXPECT_EQ(net_transport.ops.receive(h, b, 4), -1);  // and reads as gone
  net_transport.ops.close(h);
}

// A peer that reads nothing: once its socket and the connection's outbox
// are full, sends are refused at once, each message whole (none goes out in
// part), and the peer stays: once it reads, it gets every accepted message
// in order, and sends go through again.
TEST_F(Tcp, APeerThatTakesNothingIsRefusedAtOnceAndGoesOnWhereItStood) {
  ASSERT_GE(open_host(), 0);
  int c = connect_to(port);
  int h = accept_one();
  ASSERT_GE(h, 0);
  // Seven-byte messages carrying their number, so a partial one would shift
  // every later one.
  auto message = [](uint32_t i, char* m) {
    memcpy(m, &i, 4);
    m[4] = 'a', m[5] = (char)(i * 7), m[6] = 'z';
  };
  std::vector<uint32_t> accepted;
  int refusals = 0;
  double t0 = plat_seconds();
  for (uint32_t i = 0; refusals < 100 && i < 20000000; i++) {
    char m[7];
    message(i, m);
    if (net_transport.ops.send(h, m, 7)) accepted.push_back(i);
    else refusals++;
  }
  EXPECT_EQ(refusals, 100);
  EXPECT_LT(plat_seconds() - t0, 60.0);  // no send waited for the reader
  ASSERT_FALSE(accepted.empty());
  // More than the outbox holds is refused whole, however empty it were.
  std::string huge(1 << 17, 'x');
  EXPECT_EQ(net_transport.ops.send(h, huge.data(), (int)huge.size()), 0);
  char b[4];
  EXPECT_EQ(net_transport.ops.receive(h, b, 4), 0);  // still connected
  // The reader wakes up: every accepted message, whole and in order, while
  // the host's outbox drains as it polls.
  std::string got;
  size_t want = accepted.size() * 7;
  double give_up = plat_seconds() + 120;
  while (got.size() < want && plat_seconds() < give_up) {
    char r[65536];
    ssize_t n = recv(c, r, sizeof r, MSG_DONTWAIT);
    if (n > 0) got.append(r, (size_t)n);
    else plat_sleep_ms(1);
    net_transport.ops.poll();
  }
  ASSERT_EQ(got.size(), want);
  bool same = true;
  for (size_t k = 0; k < accepted.size() && same; k++) {
    char m[7];
    message(accepted[k], m);
    same = memcmp(got.data() + k * 7, m, 7) == 0;
  }
  EXPECT_TRUE(same);
  // And it goes on.
  EXPECT_EQ(net_transport.ops.send(h, "end", 3), 1);
  std::string tail;
  while (tail.size() < 3 && plat_seconds() < give_up) {
    char r[16];
    ssize_t n = recv(c, r, sizeof r, MSG_DONTWAIT);
    if (n > 0) tail.append(r, (size_t)n);
    else plat_sleep_ms(1);
  }
  EXPECT_EQ(tail, "end");
  net_transport.ops.close(h);
  close(c);
}

TEST_F(Tcp, JoinRetriesWhileRefusedThenReportsServerNotResponding) {
  port = net_free_port(SOCK_STREAM);
  std::string a = "127.0.0.1:" + std::to_string(port);
  double t0 = plat_seconds();
  EXPECT_EQ(tcp_open(a.c_str()), -1);
  EXPECT_GE(plat_seconds() - t0, 1.9);
  EXPECT_STREQ(net_transport.error, "Server not responding");
  // A host that starts listening within the 2000 ms is reached.
  std::atomic<int> listener{-1};
  std::thread late([&] {
    plat_sleep_ms(500);
    listener = net_listen_loopback(port);
  });
  int h = tcp_open(a.c_str());
  late.join();
  EXPECT_GE(h, 0) << net_transport.error;
  EXPECT_EQ(ntohl(net_transport.remote_address), 0x7F000001u);
  EXPECT_EQ(ntohs(net_transport.remote_port), port);
  if (h >= 0) close(h);
  close(listener);
}

TEST_F(Tcp, OpenFailuresSayWhy) {
  EXPECT_EQ(tcp_open("255.255.255.255:5000"), -1);
  EXPECT_STREQ(net_transport.error, "invalid remote host");
  ASSERT_GE(open_host(), 0);
  int first = net_transport.sockets[0];
  std::string a = ":" + std::to_string(port);
  EXPECT_EQ(tcp_open(a.c_str()), -1);  // the port is taken by the first host
  EXPECT_EQ(std::string(net_transport.error).substr(0, 11), "bind error:");
  close(first);
  net_transport.sockets[0] = -1;
}

TEST_F(Tcp, UnderSimulatedLagBytesArriveNoSoonerThanTheLag) {
  ASSERT_EQ(net_simlag_alloc(100), 0);
  ASSERT_GE(open_host(), 0);
  int c = connect_to(port);
  int h = accept_one();
  ASSERT_GE(h, 0);
  net_transport.sockets[1] = h;
  double t0 = plat_seconds();
  ASSERT_EQ(send(c, "abc", 3, 0), 3);
  std::string got;
  double first = 0;
  while (got.size() < 3 && plat_seconds() - t0 < 20) {
    char b[8];
    int n = net_transport.ops.receive(h, b, sizeof b);
    if (n > 0) {
      if (got.empty()) first = plat_seconds();
      got.append(b, (size_t)n);
    }
    plat_sleep_ms(1);
  }
  EXPECT_EQ(got, "abc");
  EXPECT_GE(first - t0, 0.099);
  close(c);
  net_transport.ops.close(h);
  net_transport.sockets[1] = -1;
  net_simlag_free();
}

TEST(Address, Parser) {
  struct { const char* text; uint32_t addr0; int port0; uint32_t addr; int port; } cases[] = {
      {"", 7, 9, 7, 9},                        // nothing changes
      {":5000", 7, 9, 7, 5000},                // only a port
      {"127.0.0.1:6000", 0, 9, 0x7F000001u, 6000},
      {"localhost", 0, 9, 0x7F000001u, 9},
      {"1.2.3.4", 0, 9, 0x01020304u, 9},
      {"1.2.3.4:0", 0, 9, 0x01020304u, 0},     // 0 is stored; callers keep their default
      {":70000", 7, 9, 7, 0},                  // no such port
      {"255.255.255.255:1", 0, 9, 0xFFFFFFFFu, 1},
  };
  for (auto& c : cases) {
    uint32_t a = c.addr0;
    int p = c.port0;
    net_parse_address(c.text, &a, &p);
    EXPECT_EQ(a, c.addr) << c.text;
    EXPECT_EQ(p, c.port) << c.text;
  }
}

}  // namespace

namespace {

// The message layer over TCP against the Python peer: the program hosts.
struct TcpPeer : NetTest {
  int port = 0;
  void SetUp() override {
    NetTest::SetUp();
    port = net_free_port(SOCK_STREAM);
    std::string a = ":" + std::to_string(port);
    for (int i = 0; i < NET_MAX_PLAYERS; i++) net_transport.sockets[i] = -1;
    net_transport.sockets[0] = tcp_open(a.c_str());
    ASSERT_GE(net_transport.sockets[0], 0);
  }
};

TEST_F(TcpPeer, TheNumberEncodingTableTravelsByteForByte) {
  const double table[] = {5, 15, 16, -17, 2047, 2048, 65535, 65536, 16777216, 0.5, 1099511627776.0, 0.1};
  python_peer peer;
  peer.start("tcp_codec", port);
  bool sent = false;
  std::vector<std::pair<int, double>> got;
  int code = peer.run_while([&] {
    net_frame_step();
    if (!sent && net_transport.player_count == 2) {
      net_before_compile();  // tells the player its number and the epoch
      for (double v : table) EXPECT_EQ(net_send(1, v), 1);
      sent = true;
    }
    double f, v;
    while (net_recv(&f, &v) == 1) got.push_back({(int)f, v});
  });
  EXPECT_EQ(code, 0) << peer.output;
  // What the peer sent before reporting the epoch (99) is dropped; its
  // encodings decode exactly; a value to all others reaches the host.
  ASSERT_EQ(got.size(), 13u);
  for (size_t i = 0; i < 12; i++) {
    EXPECT_EQ(got[i].first, 1);
    EXPECT_EQ(got[i].second, table[i]) << i;
  }
  EXPECT_EQ(got[12].second, -5);
}

TEST_F(TcpPeer, ADroppedConnectionRenumbersTheOthers) {
  python_peer peer;
  peer.start("tcp_dead", port);
  bool announced = false;
  int most = 1;
  int code = peer.run_while([&] {
    net_frame_step();
    if (net_transport.player_count > most) most = net_transport.player_count;
    if (!announced && net_transport.player_count == 3) {
      net_before_compile();
      announced = true;
    }
  });
  EXPECT_EQ(code, 0) << peer.output;
  EXPECT_EQ(most, 3);
  EXPECT_GE(hook_log.exclusive_requests, 1);  // and once more when the last one leaves
}

}  // namespace
