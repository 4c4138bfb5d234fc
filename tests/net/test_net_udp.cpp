// The reliable stream over UDP against the independent Python peer on
// 127.0.0.1: the program hosts, the peer joins and checks the wire. Hello
// and answer, damaged and junk datagrams, duplicated, reordered and lost
// datagrams with bytes at the escape positions, a bogus acknowledgement, a
// reader that falls behind, a flooding peer, a silent peer, the close mark.
#include "tests/net/net_fixture.h"
#include "settings/settings.h"

#include <cstdio>
#include "tests/test_files.h"

namespace {

void spit_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (f) fclose(f);
}

struct Udp : NetTest {
  int port = 0;
  int open_host() {
    port = net_free_port(SOCK_DGRAM);
    std::string a = ":" + std::to_string(port);
    return net_open_for_test(a.c_str());
  }
  static int net_open_for_test(const char* a) {
    for (int i = 0; i < NET_MAX_PLAYERS; i++) net_transport.sockets[i] = -1;
    int h = udp_open(a);
    net_transport.sockets[0] = h;
    return h;
  }
};

// Takes new peers and reads each into its own buffer while the peer runs.
struct reader {
  std::vector<int> handles;
  std::vector<std::string> data;
  std::vector<int> ended;
  bool reading = true;
  void step() {
    net_transport_t& t = net_transport;
    int h = t.ops.accept();
    if (h >= 0) {
      handles.push_back(h);
      data.emplace_back();
      ended.push_back(0);
    }
    if (!reading) {
      t.ops.poll();
      return;
    }
    for (size_t i = 0; i < handles.size(); i++) {
      char b[1024];
      int n;
      while ((n = t.ops.receive(handles[i], b, sizeof b)) > 0) data[i].append(b, (size_t)n);
      if (n < 0) ended[i] = 1;
    }
  }
};

TEST_F(Udp, HelloIsAnsweredWithTwoPlayersAndThe240MessageUntilAcknowledged) {
  port = net_free_port(SOCK_DGRAM);
  app_settings.netproto = 0;  // UDP
  python_peer peer;
  peer.start("udp_hello", port);
  // The host's console: "2 players" once the peer's hello is in.
  std::string console_path = net_temp_path("console");
  fflush(stdout);
  int saved = dup(1);
  int fd = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  std::string a = ":" + std::to_string(port);
  int r = net_startup_handshake(1, 2, a.c_str());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  ASSERT_EQ(r, 0);
  std::string console = test_read_text(console_path);
  EXPECT_NE(console.find("QUIXPLOT: waiting for slaves to connect..\n"), std::string::npos) << console;
  EXPECT_NE(console.find("2 players\n"), std::string::npos) << console;
  ASSERT_FALSE(hook_log.titles.empty());
  EXPECT_NE(hook_log.titles.back().find(" (Hosting UDP:" + std::to_string(port) + ")"), std::string::npos);
  EXPECT_EQ(net_transport.player_count, 2);
  EXPECT_EQ(peer.run_while([] { net_transport.ops.poll(); }), 0) << peer.output;
}

TEST_F(Udp, JunkAndDamagedHellosTakeNoSlot) {
  ASSERT_GE(open_host(), 0);
  python_peer peer;
  peer.start("udp_junk", port);
  reader rd;
  EXPECT_EQ(peer.run_while([&] { rd.step(); }), 0) << peer.output;
  // Exactly the two real hellos made peers.
  EXPECT_EQ(rd.handles.size(), 2u);
}

TEST_F(Udp, DuplicatedReorderedAndLostDatagramsDeliverEachByteOnceInOrder) {
  ASSERT_GE(open_host(), 0);
  std::string path = net_temp_path("udp_stream");
  python_peer peer;
  peer.start("udp_stream", port, path);
  reader rd;
  bool answered = false;
  std::string answer;
  for (int k = 0; k < 8; k++)
    for (int b = 0; b < 256; b++) answer.push_back((char)b);
  int code = peer.run_while([&] {
    rd.step();
    if (!answered && !rd.data.empty() && rd.data[0].size() >= 3000) {
      EXPECT_EQ(net_transport.ops.send(rd.handles[0], answer.data(), (int)answer.size()), 1);
      answered = true;
    }
  });
  EXPECT_EQ(code, 0) << peer.output;
  ASSERT_EQ(rd.data.size(), 1u);
  EXPECT_EQ(rd.data[0], test_read_text(path));
  EXPECT_EQ(rd.data[0].size(), 3000u);
}

TEST_F(Udp, AnAcknowledgementOfBytesNeverSentIsIgnored) {
  ASSERT_GE(open_host(), 0);
  python_peer peer;
  peer.start("udp_bogus_ack", port);
  reader rd;
  bool sent = false;
  int code = peer.run_while([&] {
    rd.step();
    if (!sent && !rd.handles.empty()) sent = net_transport.ops.send(rd.handles[0], "0123456789", 10) == 1;
  });
  EXPECT_EQ(code, 0) << peer.output;
  EXPECT_TRUE(sent);
}

TEST_F(Udp, AReaderThatFallsBehindLosesNothing) {
  ASSERT_GE(open_host(), 0);
  std::string path = net_temp_path("udp_ring");
  python_peer peer;
  peer.start("udp_ring", port, path);
  reader rd;
  rd.reading = false;
  double start = plat_seconds();
  int code = peer.run_while([&] {
    // A second without reading: the peer sends far more than a ring holds.
    if (!rd.reading && plat_seconds() - start > 1.0 && !rd.handles.empty()) rd.reading = true;
    rd.step();
  });
  EXPECT_EQ(code, 0) << peer.output;
  ASSERT_EQ(rd.data.size(), 1u);
  EXPECT_EQ(rd.data[0].size(), 40000u);
  EXPECT_TRUE(rd.data[0] == test_read_text(path));
}

TEST_F(Udp, AFloodingPeerIsDropped) {
  net_udp_flood_limit = 100;
  ASSERT_GE(open_host(), 0);
  python_peer peer;
  peer.start("udp_flood", port);
  reader rd;
  EXPECT_EQ(peer.run_while([&] { rd.step(); }), 0) << peer.output;
  ASSERT_EQ(rd.handles.size(), 2u);
  EXPECT_EQ(rd.ended[0], 1);  // the flooder reads as gone
  EXPECT_EQ(rd.ended[1], 0);
}

// Datagrams that piled up while the host's loop stood still are no flood,
// however many arrive in the first poll afterwards.
TEST_F(Udp, WhatPiledUpWhileTheHostStoodStillIsNoFlood) {
  net_udp_flood_limit = 100;
  ASSERT_GE(open_host(), 0);
  std::string path = net_temp_path("udp_backlog");
  unlink(path.c_str());
  python_peer peer;
  peer.start("udp_backlog", port, path);
  reader rd;
  bool standing = false, resumed = false;
  int code = peer.run_while([&] {
    if (!standing && peer.output.find("joined") != std::string::npos) {
      standing = true;  // from now on nothing polls the host
      spit_file(path);
    }
    if (standing && !resumed && peer.output.find("piled up") != std::string::npos) {
      net_clock_skip_ms += 60000;
      resumed = true;
    }
    if (!standing || resumed) rd.step();
  });
  unlink(path.c_str());
  EXPECT_EQ(code, 0) << peer.output;
  ASSERT_EQ(rd.handles.size(), 1u);
  EXPECT_EQ(rd.data[0], "after the stall");
  EXPECT_EQ(rd.ended[0], 0);
}

// A silent player is never dropped: the host's clock jumps a minute while
// the player says nothing, and afterwards it is still player 1.
TEST_F(Udp, ASilentPlayerStaysAndGoesOnWhereItStood) {
  ASSERT_GE(open_host(), 0);
  python_peer peer;
  peer.start("udp_silent", port);
  bool announced = false, jumped = false;
  int least = NET_MAX_PLAYERS;
  int code = peer.run_while([&] {
    net_frame_step();
    if (!announced && net_transport.player_count == 3) {
      net_before_compile();  // the host's recompile tells everybody their numbers
      announced = true;
    }
    if (announced && net_transport.player_count < least) least = net_transport.player_count;
    if (!jumped && peer.output.find("silent now") != std::string::npos) {
      net_clock_skip_ms += 60000;
      jumped = true;
    }
    double f, v;
    while (net_recv(&f, &v) == 1) {}
  });
  EXPECT_EQ(code, 0) << peer.output;
  EXPECT_TRUE(jumped);
  EXPECT_EQ(least, 3);
  EXPECT_EQ(net_transport.player_count, 3);
}

TEST_F(Udp, NothingIsDeliveredAfterTheCloseMark) {
  ASSERT_GE(open_host(), 0);
  python_peer peer;
  peer.start("udp_close_mark", port);
  reader rd;
  EXPECT_EQ(peer.run_while([&] { rd.step(); }), 0) << peer.output;
  ASSERT_EQ(rd.data.size(), 1u);
  EXPECT_EQ(rd.data[0], "abc");
  EXPECT_EQ(rd.ended[0], 1);
}

// A join by another address of this machine: asked at 127.0.0.2, the host
// answers from 127.0.0.1. The joiner takes the answer of its own session
// from the port it asked, and no decoy.
TEST_F(Udp, AJoinByAnotherAddressOfTheMachineTakesTheHostsAnswers) {
  port = net_free_port(SOCK_DGRAM);
  app_settings.netproto = 0;
  python_peer peer;
  peer.start("udp_host_elsewhere", port);
  std::string a = "127.0.0.2:" + std::to_string(port);
  int r = net_startup_handshake(0, 0, a.c_str());
  EXPECT_EQ(r, 0);
  EXPECT_EQ(net_transport.own_number, 1);
  EXPECT_EQ(net_transport.player_count, 2);
  EXPECT_EQ(net_own_epoch, 5);
  ASSERT_FALSE(hook_log.titles.empty());
  EXPECT_NE(hook_log.titles.back().find("(Joined 127.0.0.2:UDP:"), std::string::npos) << hook_log.titles.back();
  if (r == 0) net_before_compile();  // the epoch report
  EXPECT_EQ(peer.run_while([] { net_transport.ops.poll(); }), 0) << peer.output;
}

}  // namespace
