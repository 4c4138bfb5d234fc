// The start-up handshake over TCP on 127.0.0.1, the peer played by the test
// with plain sockets: the host tells each player its number and epoch; a
// joiner takes the host's count, number and epoch only when they are in
// range, and never waits without limit.
#include "net/net_local.h"
#include "tests/net/net_session.h"
#include "builtins/builtins.h"
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "tests/test_files.h"

namespace {

std::string last_title;
int titles_shown;


// Connects once the host thread listens (a loaded machine may start it late;
// the bound only catches a host that never listens).
int connect_to(int port) {
  double give_up = plat_seconds() + 60.0;
  while (plat_seconds() < give_up) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(s, (sockaddr*)&a, sizeof a) == 0) return s;
    close(s);
    usleep(20000);
  }
  return -1;
}

int read_exact(int s, uint8_t* b, int n) {
  int got = 0;
  while (got < n) {
    ssize_t r = recv(s, b + got, (size_t)(n - got), 0);
    if (r <= 0) return got;
    got += (int)r;
  }
  return got;
}

struct Handshake : ::testing::Test {
  void SetUp() override {
    net_title_hook = [](const char* t) { last_title = t; titles_shown++; };
    app_settings_defaults(&app_settings, 1, 0);
    app_settings.netproto = 1;  // TCP
    net_startup_timeout_ms = 20000;
    int none[1];
    plat_message_box_script(none, 0);
    display_state.xres = 800;
    display_state.yres = 600;
    display_state.window_x = display_state.window_y = PLAT_WINDOW_CENTRE;
    titles_shown = 0;
  }
  void TearDown() override {
    net_disconnect(0);
    net_title_hook = nullptr;
    net_startup_timeout_ms = 300000;
  }
};

TEST_F(Handshake, HostTellsEachPlayerItsNumber) {
  int port = net_free_port(SOCK_STREAM);
  std::string addr = ":" + std::to_string(port);
  int result = -2;
  std::thread host([&] { result = net_startup_handshake(1, 3, addr.c_str()); });
  int p1 = connect_to(port);
  ASSERT_GE(p1, 0);
  usleep(100000);
  int p2 = connect_to(port);
  ASSERT_GE(p2, 0);
  uint8_t m1[4], m2[4];
  ASSERT_EQ(read_exact(p1, m1, 4), 4);
  ASSERT_EQ(read_exact(p2, m2, 4), 4);
  host.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m1[0], 0xF0);
  EXPECT_EQ(m1[1], 3);
  EXPECT_EQ(m2[1], 3);
  EXPECT_EQ(m1[2] + m2[2], 3);  // numbers 1 and 2, in the order accepted
  EXPECT_EQ(m1[3], m2[3]);
  EXPECT_EQ(net_transport.player_count, 3);
  EXPECT_EQ(net_transport.own_number, 0);
  EXPECT_EQ(net_players_value, 3.0);
  EXPECT_EQ(titles_shown, 1);
  EXPECT_EQ(last_title, std::string(app_title) + " (Hosting TCP:" + std::to_string(port) + ")");
  close(p1);
  close(p2);
}

bool console_says(const std::string& path, const char* what) {
  double give_up = plat_seconds() + 60.0;
  while (plat_seconds() < give_up) {
    if (test_read_text(path).find(what) != std::string::npos) return true;
    plat_sleep_ms(5);
  }
  return false;
}

// /host:4: A connects, B connects and then ends its connection (reset by
// SO_LINGER 0, or closed), then C connects. The host starts the session
// with everybody it counted; its first frames find B gone and go on as
// with any leaving player: C takes B's number, A and C are told and
// recompile.
TEST_F(Handshake, AJoinerThatResetsOrClosesDuringStartUpIsAPlayerWhoLeft) {
  for (bool reset : {true, false}) {
    int port = net_free_port(SOCK_STREAM);
    std::string addr = ":" + std::to_string(port);
    std::string path = std::string(getenv("QP_TEST_TMP") ? getenv("QP_TEST_TMP") : "/tmp") + "/startup_reset." +
                       std::to_string(getpid());
    fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    int result = -2;
    std::thread host([&] { result = net_startup_handshake(1, 4, addr.c_str()); });
    int a = connect_to(port);
    bool two = console_says(path, "2 players");
    int b = connect_to(port);
    bool three = console_says(path, "3 players");
    if (reset) {
      linger l = {1, 0};
      setsockopt(b, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(b);
    plat_sleep_ms(50);  // B's end reaches the host before C comes (it would anyway later)
    int c = connect_to(port);
    host.join();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    const char* how = reset ? "reset" : "closed";
    ASSERT_TRUE(two && three) << how << ": " << test_read_text(path);
    EXPECT_EQ(result, 0) << how << ": " << test_read_text(path);
    EXPECT_EQ(plat_message_box_count(), 0) << how;
    // The first frames.
    for (int i = 0; i < 2000 && net_transport.player_count != 3; i++) {
      net_frame_step();
      plat_sleep_ms(1);
    }
    EXPECT_EQ(net_transport.player_count, 3) << how;
    uint8_t ma[8], mc[8];
    ASSERT_EQ(read_exact(a, ma, 8), 8) << how;
    ASSERT_EQ(read_exact(c, mc, 8), 8) << how;
    EXPECT_EQ(std::string((char*)ma, 3), std::string("\xF0\x04\x01", 3)) << how;
    EXPECT_EQ(std::string((char*)mc, 3), std::string("\xF0\x04\x03", 3)) << how;
    // Renumbered: A stays 1, C takes B's 2; both in the new epoch.
    EXPECT_EQ(std::string((char*)ma + 4, 3), std::string("\xF0\x03\x01", 3)) << how;
    EXPECT_EQ(std::string((char*)mc + 4, 3), std::string("\xF0\x03\x02", 3)) << how;
    EXPECT_EQ(ma[7], (uint8_t)(ma[3] + 1)) << how;
    EXPECT_EQ(mc[7], ma[7]) << how;
    net_disconnect(0);
    close(a);
    close(c);
  }
}

// The joiner's side: the test is the host and sends `msg`.
int join_with(const std::vector<uint8_t>& msg, int* own, int* count) {
  int port = net_free_port(SOCK_STREAM);
  int ls = net_listen_loopback(port);
  EXPECT_GE(ls, 0);
  if (ls < 0) return -3;
  std::string addr = "127.0.0.1:" + std::to_string(port);
  int result = -2;
  std::thread joiner([&] { result = net_startup_handshake(0, 0, addr.c_str()); });
  int s = accept(ls, nullptr, nullptr);
  if (!msg.empty()) send(s, msg.data(), msg.size(), 0);
  joiner.join();
  *own = net_transport.own_number;
  *count = net_transport.player_count;
  close(s);
  close(ls);
  return result;
}

TEST_F(Handshake, JoinerTakesCountAndNumberAndTilesItsWindow) {
  int own, count;
  EXPECT_EQ(join_with({0xF0, 4, 3, 9}, &own, &count), 0);
  EXPECT_EQ(own, 3);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(net_me_value, 3.0);
  EXPECT_EQ(host_vars.net_me, 3.0);
  EXPECT_EQ(host_vars.net_players, 4.0);
  EXPECT_EQ(net_own_epoch, 9);
  EXPECT_EQ(display_state.xres, 640);
  EXPECT_EQ(display_state.yres, 480);
  int sw = 640, sh;
  if (plat_screen_size(&sw, &sh) != 0) sw = 640;
  int columns = sw / 640 < 1 ? 1 : sw / 640;
  EXPECT_EQ(display_state.window_x, (3 % columns) * 640 - 4);
  EXPECT_EQ(display_state.window_y, (3 / columns) * 500 - 4);
  EXPECT_NE(last_title.find("(Joined 127.0.0.1:TCP:"), std::string::npos);
}

TEST(Tiling, PlayerWindowsInAGrid) {
  int x, y;
  net_tile_position(3, 1920, &x, &y);  // three columns
  EXPECT_EQ(x, -4);
  EXPECT_EQ(y, 496);
  net_tile_position(2, 1920, &x, &y);
  EXPECT_EQ(x, 1276);
  EXPECT_EQ(y, -4);
  net_tile_position(1, 500, &x, &y);  // narrower than one window: one column
  EXPECT_EQ(x, -4);
  EXPECT_EQ(y, 496);
}

TEST_F(Handshake, JoinerRefusesOutOfRangeBytes) {
  int own, count;
  struct { std::vector<uint8_t> msg; } cases[] = {
    {{0xF0, 40, 2, 0}},   // more players than there can be
    {{0xF0, 1, 0, 0}},    // a session of one
    {{0xF0, 3, 3, 0}},    // number past the count
    {{0xF0, 3, 0, 0}},    // number 0 is the host's
    {{0xF0, 255, 200, 0}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(join_with(c.msg, &own, &count), -1) << (int)c.msg[1] << " " << (int)c.msg[2];
    EXPECT_EQ(own, 0);
    EXPECT_EQ(count, 1);
  }
  EXPECT_GE(plat_message_box_count(), 5);
  EXPECT_STREQ(plat_message_box_text(0), "bad start-up message from the host");
}

TEST_F(Handshake, JoinerWaitIsBounded) {
  net_startup_timeout_ms = 500;
  int own, count;
  double t0 = plat_seconds();
  EXPECT_EQ(join_with({}, &own, &count), -1);  // the host says nothing
  EXPECT_LT(plat_seconds() - t0, 10.0);
  EXPECT_STREQ(plat_message_box_text(plat_message_box_count() - 1), "the host did not start the session in time");
}

TEST_F(Handshake, HostWaitIsBounded) {
  net_startup_timeout_ms = 500;
  std::string addr = ":" + std::to_string(net_free_port(SOCK_STREAM));
  EXPECT_EQ(net_startup_handshake(1, 2, addr.c_str()), -1);  // nobody comes
  EXPECT_EQ(net_transport.sockets[0], -1);
}

TEST_F(Handshake, OpenFailureShowsNetOpenFailed) {
  // The UDP port is taken: the host cannot bind it.
  app_settings.netproto = 0;
  int port = net_free_port(SOCK_STREAM);
  int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  ASSERT_EQ(bind(taken, (sockaddr*)&a, sizeof a), 0);
  std::string addr = ":" + std::to_string(port);
  EXPECT_EQ(net_startup_handshake(1, 2, addr.c_str()), -1);
  EXPECT_STREQ(plat_message_box_text(plat_message_box_count() - 1), "net_open failed");
  EXPECT_STREQ(net_transport.error, "bind failed (port already in use?)");
  close(taken);
}

}  // namespace
