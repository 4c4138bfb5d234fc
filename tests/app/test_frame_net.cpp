// The recompile step and the network built-ins through the real frame, the
// real code window's compile request, the real graph pool and a compiled
// "()" program, under QUIX and under Zemscript. The other copies of the
// session are plain TCP sockets on 127.0.0.1 played by the test, byte by
// byte, so the test decides what arrives when.
//
// Stopping the pool lets the old program run to its end with its loops
// broken: the code after its refresh() runs once more. What it takes and
// sends then must stay out of the new run: a client's old program must not
// take the host's first values of the new session, and a host's old program
// must not send anything after the session message of a lost player.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ide/ide.h"
#include "net/net_local.h"
#include "tests/app/frame_fixture.h"
#include "tests/net/net_session.h"

namespace {

// One message as a peer sees it: its bytes, and the value of a value message.
struct message {
  std::vector<uint8_t> bytes;
  double value = 0;
  bool is_value() const { return bytes[0] < NET_MSG_VALUE_END; }
};

// A plain socket standing for another copy: what it received so far,
// split into messages by their first byte.
struct peer {
  int fd = -1;
  std::vector<uint8_t> pending;
  std::vector<message> got;

  void close_it() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  bool put(const std::vector<uint8_t>& b) {
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == (ssize_t)b.size();
  }
  // Takes what has arrived, waiting at most ms for the first byte.
  void take(int ms) {
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      uint8_t b[4096];
      ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n <= 0) break;
      pending.insert(pending.end(), b, b + n);
      ms = 0;
    }
    for (;;) {
      if (pending.empty()) return;
      size_t need = net_value_length[pending[0]];
      if (need == 0) need = 1;
      if (pending.size() < need) return;
      message m;
      m.bytes.assign(pending.begin(), pending.begin() + (long)need);
      if (m.is_value()) m.value = net_decode_value(m.bytes.data());
      pending.erase(pending.begin(), pending.begin() + (long)need);
      got.push_back(m);
    }
  }
  // The indices of the messages with this first byte.
  std::vector<size_t> find(int code) const {
    std::vector<size_t> at;
    for (size_t i = 0; i < got.size(); i++)
      if (got[i].bytes[0] == code) at.push_back(i);
    return at;
  }
  // The values between messages first and last (exclusive; last -1: to the end).
  std::vector<double> values_between(size_t first, long last) const {
    std::vector<double> v;
    size_t end = last < 0 ? got.size() : (size_t)last;
    for (size_t i = first + 1; i < end; i++)
      if (got[i].is_value()) v.push_back(got[i].value);
    return v;
  }
};

uint8_t value_byte(int v) { return (uint8_t)(v + 16); }  // -16..15 take one byte

// The scripts in both compilers' words: the code after refresh() is what
// the stopped program runs once more. A client sends every value it
// receives back to the host; a host sends 7 to everybody every frame.
struct compiler_case {
  int compiler;
  const char* name;
  const char* echo;
};
const compiler_case compilers[] = {
    {0, "QUIX", "() { f = 0; v = 0; while (1) { refresh(); while (net_recv(f, v)) net_send(0, v); } }"},
    {1, "Zemscript", "() { static f, v; while (1) { refresh(); while (net_recv(f, v)) net_send(0, v); } }"},
};
const char* const beat = "() { while (1) { refresh(); net_send(NET_ALL, 7); } }";

struct NetFrame : FrameTest {
  display_state_t saved_display = {};
  // The other copies of the session; `peers` those whose bytes the frames take.
  peer copies[2];
  std::vector<peer*> peers;

  // A new session's copies.
  void fresh_copies() {
    for (peer& p : copies) {
      p.close_it();
      p = peer();
    }
    peers.clear();
  }

  // The four network built-ins join the host table, as at start-up; the
  // next Zemscript compile declares them.
  static void SetUpTestSuite() {
    FrameTest::SetUpTestSuite();
    net_init();
    host_table_init(cpu_feature_flags);
    zems_declare_pending = 1;
  }

  void SetUp() override {
    FrameTest::SetUp();
    saved_display = display_state;
    // The real code window and its compile request: the network layer
    // sets it and reads it through the application's hooks.
    frame_ide.compile_request = code_window_compile_request;
    // A slice ends when the program reaches its refresh(): the frames of
    // these tests always leave it parked there, however slow the machine.
    app_settings.timeoutms = 120000;
    net_startup_timeout_ms = 120000;
    app_settings.netproto = 1;
  }
  void TearDown() override {
    graph_pool_stop();
    app_free_program();
    net_disconnect(0);
    fresh_copies();
    code_window_free_all();
    display_state = saved_display;
    menu_select_compiler(0);
    FrameTest::TearDown();
  }

  // Frames until done() holds, the peers taking what arrives in between;
  // false after two minutes.
  template <class F>
  bool frames_until(F done) {
    double until = plat_seconds() + 120;
    while (!done()) {
      if (plat_seconds() > until) return false;
      app_run_frame();
      for (peer* p : peers) p->take(1);
    }
    return true;
  }
  // The program runs and its last slice ended at its refresh().
  bool running() { return active_program.entry && graph_pool.frame_count > 0 && graph_pool.last_wait_result == 0; }

  // The script in a new code window, compiled by the next frame.
  void start_script(const compiler_case& c, const char* text) {
    menu_select_compiler(c.compiler);
    code_window_free_all();
    ASSERT_NE(code_window_create_first(text), nullptr);
    app_run_frame();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
    ASSERT_EQ(active_program.compiler, c.compiler);
  }
};

// A client: the host's session message asks for the recompile, and the
// host's first values of the new session follow it at once. The recompile
// step stops the old program, which runs its net_recv once more: it must
// take nothing, and the new program must get every value, the first one
// included.
TEST_F(NetFrame, TheOldProgramOfAClientTakesNoneOfTheNewSessionsValues) {
  for (const compiler_case& c : compilers) {
    SCOPED_TRACE(c.name);
    int port = net_free_port(SOCK_STREAM);
    int listener = net_listen_loopback(port);
    ASSERT_GE(listener, 0);
    fresh_copies();
    peer& host = copies[0];
    peers = {&host};
    // The host's side of the start-up: session 3, this copy is player 1 of 2.
    std::thread hello([&] {
      pollfd p = {listener, POLLIN, 0};
      if (poll(&p, 1, 120000) != 1) return;
      host.fd = accept(listener, nullptr, nullptr);
      host.put({NET_MSG_SESSION, 2, 1, 3});
    });
    std::string address = "127.0.0.1:" + std::to_string(port);
    int joined = net_startup_handshake(0, 0, address.c_str());
    hello.join();
    close(listener);
    display_state = saved_display;  // the start-up places the window for a shared screen
    ASSERT_EQ(joined, 0);
    ASSERT_EQ(net_transport.own_number, 1);

    start_script(c, c.echo);
    if (HasFatalFailure()) return;
    // The first compile reports session 3; the program runs.
    ASSERT_TRUE(frames_until([&] { return host.find(NET_MSG_EPOCH).size() == 1 && running(); }));
    // Session 4, and right behind it the new session's first values 1, 2, 3.
    ASSERT_TRUE(host.put({NET_MSG_SESSION, 2, 1, 4, value_byte(1), value_byte(2), value_byte(3)}));
    // The recompile reports session 4; then one more value, so that the
    // test knows when the new program has taken everything before it.
    ASSERT_TRUE(frames_until([&] { return host.find(NET_MSG_EPOCH).size() == 2; }));
    ASSERT_TRUE(host.put({value_byte(9)}));
    ASSERT_TRUE(frames_until([&] {
      std::vector<double> v = host.values_between(host.find(NET_MSG_EPOCH)[1], -1);
      return !v.empty() && v.back() == 9;
    }));
    std::vector<size_t> epochs = host.find(NET_MSG_EPOCH);
    EXPECT_EQ(host.got[epochs[0]].bytes[1], 3);
    EXPECT_EQ(host.got[epochs[1]].bytes[1], 4);
    // What the old program echoed, and what the new one did.
    EXPECT_EQ(host.values_between(epochs[0], (long)epochs[1]), std::vector<double>{});
    EXPECT_EQ(host.values_between(epochs[1], -1), (std::vector<double>{1, 2, 3, 9}));

    graph_pool_stop();
    app_free_program();
    net_disconnect(0);
  }
}

// A host: a player leaves, and the host tells the player who stays its new
// number at once (a session message), then recompiles and tells it again.
// The old program, stopped by the recompile, runs its net_send once more:
// nothing may reach the staying player between the two session messages,
// or that player's program of the first would take a value of the host's
// old program.
TEST_F(NetFrame, TheOldProgramOfAHostSendsNothingAfterALostPlayersSessionMessage) {
  for (const compiler_case& c : compilers) {
    SCOPED_TRACE(c.name);
    int port = net_free_port(SOCK_STREAM);
    fresh_copies();
    peer &one = copies[0], &two = copies[1];
    peers = {&one, &two};
    // Two players join once the host listens.
    std::thread join([&] {
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons((uint16_t)port);
      double until = plat_seconds() + 120;
      for (peer* p : {&one, &two}) {
        while (p->fd < 0 && plat_seconds() < until) {
          int s = socket(AF_INET, SOCK_STREAM, 0);
          if (connect(s, (sockaddr*)&a, sizeof a) == 0) {
            p->fd = s;
          } else {
            close(s);
            plat_sleep_ms(5);
          }
        }
      }
    });
    std::string address = ":" + std::to_string(port);
    int hosted = net_startup_handshake(1, 3, address.c_str());
    join.join();
    display_state = saved_display;
    ASSERT_EQ(hosted, 0);
    ASSERT_GE(one.fd, 0);
    ASSERT_GE(two.fd, 0);

    start_script(c, beat);
    if (HasFatalFailure()) return;
    // Both players got the compile's session message, and the program's 7
    // after it.
    ASSERT_TRUE(frames_until([&] {
      for (peer* p : {&one, &two}) {
        std::vector<size_t> s = p->find(NET_MSG_SESSION);
        if (s.size() < 2 || p->values_between(s.back(), -1).empty()) return false;
      }
      return running();
    }));
    size_t before = one.find(NET_MSG_SESSION).size();
    // Player two says goodbye and goes.
    ASSERT_TRUE(two.put({NET_MSG_BYE}));
    two.close_it();
    peers = {&one};
    // The lost player's session message, the recompile's, and the new
    // program's 7 after them.
    ASSERT_TRUE(frames_until([&] {
      std::vector<size_t> s = one.find(NET_MSG_SESSION);
      return s.size() >= before + 2 && !one.values_between(s[before + 1], -1).empty();
    }));
    std::vector<size_t> s = one.find(NET_MSG_SESSION);
    const message &lost = one.got[s[before]], &compiled = one.got[s[before + 1]];
    EXPECT_EQ(lost.bytes[1], 2);
    EXPECT_EQ(lost.bytes[2], 1);
    EXPECT_EQ(compiled.bytes[1], 2);
    EXPECT_EQ(compiled.bytes[3], (uint8_t)(lost.bytes[3] + 1));
    EXPECT_EQ(one.values_between(s[before], (long)s[before + 1]), std::vector<double>{});
    EXPECT_EQ(one.values_between(s[before + 1], -1)[0], 7);

    graph_pool_stop();
    app_free_program();
    net_disconnect(0);
  }
}

}  // namespace
