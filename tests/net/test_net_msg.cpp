// The message layer over an in-memory transport (handles are mailboxes): the
// number encoding, routing not connected, on a client and on the host,
// relaying, epochs, the control messages and renumbering.
#include "tests/net/net_fixture.h"
#include "builtins/builtins.h"
#include "settings/settings.h"
#include "quix/quix.h"

#include <cmath>
#include <cstring>
#include <deque>

net_hook_log hook_log;

namespace {

// Handle h is the connection to one peer: what the layer sends to it and
// what the test has it receive.
struct mailbox {
  std::string sent, inbox;
  bool gone = false, closed = false;
  bool full = false;  // refuses what is sent to it, and stays
};
mailbox box[NET_MAX_PLAYERS];
std::deque<int> waiting;  // handles accept hands out
int cleanups;

int fake_send(int h, const void* b, int n) {
  if (h < 0 || h >= NET_MAX_PLAYERS || box[h].gone || box[h].full) return 0;
  box[h].sent.append((const char*)b, (size_t)n);
  return 1;
}
int fake_recv(int h, void* b, int n) {
  mailbox& m = box[h];
  if (m.inbox.empty()) return m.gone ? -1 : 0;
  int k = std::min(n, (int)m.inbox.size());
  memcpy(b, m.inbox.data(), (size_t)k);
  m.inbox.erase(0, (size_t)k);
  return k;
}
int fake_accept(void) {
  if (waiting.empty()) return -1;
  int h = waiting.front();
  waiting.pop_front();
  return h;
}
void fake_close(int h) {
  if (h >= 0 && h < NET_MAX_PLAYERS) box[h].closed = true;
}
void fake_cleanup(void) { cleanups++; }

std::string bytes(std::initializer_list<int> l) {
  std::string s;
  for (int b : l) s.push_back((char)b);
  return s;
}
std::string hex(const std::string& s) {
  std::string o;
  char t[4];
  for (unsigned char c : s) {
    snprintf(t, sizeof t, "%02x", c);
    o += t;
  }
  return o;
}

struct Msg : NetTest {
  void SetUp() override {
    NetTest::SetUp();
    for (auto& m : box) m = mailbox();
    waiting.clear();
    cleanups = 0;
    net_transport_t& t = net_transport;
    t.ops.send = fake_send;
    t.ops.receive = fake_recv;
    t.ops.accept = fake_accept;
    t.ops.close = fake_close;
    t.ops.cleanup = fake_cleanup;
    t.ops.poll = nullptr;
  }
  void TearDown() override {
    for (int i = 0; i < NET_MAX_PLAYERS; i++) net_transport.sockets[i] = -1;
    net_transport.is_host = 0;
    net_reset();
  }
  // Player `own` of `count`, handle 0 the host connection.
  void client(int own, int count, int epoch = 7) {
    net_transport.sockets[0] = 0;
    net_transport.is_host = 0;
    net_set_numbers(own, count);
    net_own_epoch = (uint8_t)epoch;
  }
  // The host of `count` players, player k on handle k, all in the current epoch.
  void host(int count) {
    net_transport.sockets[0] = 15;  // the listening handle
    net_transport.is_host = 1;
    for (int k = 1; k < count; k++) net_transport.sockets[k] = k;
    net_set_numbers(0, count);
    for (int k = 0; k < count; k++) net_epoch[k] = 3;
  }
  // Everything deliverable now, as "from:value" pairs.
  std::string received() {
    std::string o;
    double f, v;
    while (net_recv(&f, &v) == 1) o += std::to_string((int)f) + ":" + std::to_string(v).substr(0, 5) + " ";
    return o;
  }
};

TEST(Encoding, TableOfLengthsAndBytes) {
  struct { double v; const char* wire; } cases[] = {
      {5, "15"}, {15, "1f"}, {-16, "00"}, {16, "2810"}, {-17, "27ef"}, {2047, "2fff"}, {-2048, "2000"},
      {2048, "310008"}, {65535, "31ffff"}, {-65536, "300000"}, {65536, "33000001"}, {16777215, "33ffffff"},
      {-16777216, "32000000"}, {16777216, "3400000001"}, {-2147483648.0, "3400000080"},
      {0.5, "350000e03f"}, {1099511627776.0, "3500007042"}, {0.1, "369a9999999999b93f"},
  };
  for (auto& c : cases) {
    uint8_t m[9];
    int n = net_encode_value(c.v, m);
    EXPECT_EQ(hex(std::string((char*)m, (size_t)n)), c.wire) << c.v;
    EXPECT_EQ(net_value_length[m[0]], n) << c.v;
    EXPECT_EQ(net_decode_value(m), c.v);
  }
  // The codes that are no value or control message take one byte and are ignored.
  for (int c : {55, 100, 222, 243, 254}) EXPECT_EQ(net_value_length[c], 0) << c;
  for (int c = 223; c <= 239; c++) EXPECT_EQ(net_value_length[c], 1) << c;
  EXPECT_EQ(net_value_length[240], 4);
  EXPECT_EQ(net_value_length[241], 1);
  EXPECT_EQ(net_value_length[242], 2);
  EXPECT_EQ(net_value_length[255], 1);
}

TEST_F(Msg, NotConnected) {
  EXPECT_EQ(net_send(0, 7), 2);
  EXPECT_EQ(net_send(NET_ALL, 5), 2);
  EXPECT_EQ(net_send(NET_ALLELSE, 6), 2);  // nobody else: nothing logged
  EXPECT_EQ(net_send(NET_ALL + NET_NOSYNC, 8), 2);
  EXPECT_EQ(net_send(1, 9), 0);  // no such player
  EXPECT_EQ(net_send(-3, 9), 0);
  EXPECT_EQ(received(), "0:7.000 0:5.000 0:8.000 ");
  double f = 5, v = 5;
  EXPECT_EQ(net_recv(&f, &v), 0);
  EXPECT_EQ(f, -1);
  EXPECT_EQ(v, 0);
}

TEST_F(Msg, ClientRoutesThroughTheHost) {
  struct { double to; const char* wire; const char* local; } cases[] = {
      {NET_ALL, "df15", ""},                       // synchronised: comes back through the host
      {NET_ALL + NET_NOSYNC, "e015", "1:5.000 "},  // unsynchronised: at once for itself
      {NET_ALLELSE, "e015", ""},
      {NET_ALLELSE + NET_NOSYNC, "e015", ""},
      {0, "15", ""},                               // to the host: the bare value
      {2, "e215", ""},                             // to another client, through the host
      {1, "e115", ""},                             // to itself, synchronised
      {1 + NET_NOSYNC, "", "1:5.000 "},            // to itself, unsynchronised
  };
  for (auto& c : cases) {
    client(1, 3);
    box[0].sent.clear();
    EXPECT_EQ(net_send(c.to, 5), 1) << c.to;
    EXPECT_EQ(hex(box[0].sent), c.wire) << c.to;
    EXPECT_EQ(received(), c.local) << c.to;
  }
  EXPECT_EQ(net_send(3, 5), 0);  // only 3 players
}

TEST_F(Msg, ClientDecodesWhatTheHostRelays) {
  client(1, 3);
  box[0].inbox = bytes({21, 0xE2, 22, 0xE1, 23, 0xDF, 9});  // host: 5; from 2: 6; from itself: 7; a stray prefix
  EXPECT_EQ(received(), "0:5.000 2:6.000 1:7.000 0:-7.00 ");
}

TEST_F(Msg, HostSendsBareValues) {
  struct { double to; const char* to1; const char* to2; const char* local; } cases[] = {
      {NET_ALL, "15", "15", "0:5.000 "},
      {NET_ALLELSE, "15", "15", ""},
      {2, "", "15", ""},
      {0, "", "", "0:5.000 "},
      {NET_ALL + NET_NOSYNC, "15", "15", "0:5.000 "},
  };
  for (auto& c : cases) {
    host(3);
    box[1].sent.clear();
    box[2].sent.clear();
    EXPECT_EQ(net_send(c.to, 5), 1) << c.to;
    EXPECT_EQ(hex(box[1].sent), c.to1) << c.to;
    EXPECT_EQ(hex(box[2].sent), c.to2) << c.to;
    EXPECT_EQ(received(), c.local) << c.to;
  }
  // A player that refuses costs the others nothing; the refusal is reported.
  for (int refusing = 1; refusing <= 2; refusing++) {
    host(3);
    box[1] = box[2] = mailbox();
    box[refusing].full = true;
    EXPECT_EQ(net_send(NET_ALL, 5), 0);
    EXPECT_EQ(hex(box[3 - refusing].sent), "15") << refusing;
    EXPECT_EQ(received(), "0:5.000 ");
  }
}

TEST_F(Msg, ARelayReachesEveryPlayerThatCanTakeIt) {
  host(4);
  box[2].full = true;
  box[3].inbox = bytes({0xDF, 21});
  net_pump();
  EXPECT_EQ(hex(box[1].sent), "e315");
  EXPECT_EQ(hex(box[3].sent), "e315");
}

TEST_F(Msg, OnceARecompileIsAskedForTheOldRunSendsNothing) {
  for (int is_host = 0; is_host < 2; is_host++) {
    if (is_host) host(3);
    else client(1, 3);
    for (auto& m : box) m.sent.clear();
    hook_log.compile_pending = 1;
    const int targets[] = {NET_ALL, NET_ALL + NET_NOSYNC, 0, 1, 2};
    for (int to : targets) EXPECT_EQ(net_send(to, 5), 0) << to;
    for (auto& m : box) EXPECT_EQ(m.sent, "");
    net_before_compile();
    hook_log.compile_pending = 0;
    EXPECT_EQ(received(), "");
  }
}

TEST_F(Msg, AtACompileTheCopysOwnUndeliveredValuesAreDropped) {
  // Not connected: what the old run sent itself and did not read.
  EXPECT_EQ(net_send(0, 7), 2);
  net_before_compile();
  EXPECT_EQ(received(), "");
  // A client: its own unsynchronised values go, the host's bytes stay (what
  // the host sent after its session message is the new run's).
  client(1, 3);
  EXPECT_EQ(net_send(1 + NET_NOSYNC, 6), 1);
  box[0].inbox = bytes({21});
  net_pump();
  net_before_compile();
  EXPECT_EQ(received(), "0:5.000 ");
}

TEST_F(Msg, AtACompileEveryRingIsEmptied) {
  // Player 2's values wait in its ring (an array receive asked for more).
  host(3);
  box[2].inbox = bytes({21, 22});
  double f, values[4];
  script_memory_set(SCRIPT_MEM_PROGRAM, values, sizeof values);
  EXPECT_EQ(net_recv_values(&f, values, 3), 0);
  script_memory_set(SCRIPT_MEM_PROGRAM, nullptr, 0);
  net_before_compile();
  box[2].inbox = bytes({0xF2, 4});
  EXPECT_EQ(received(), "");
}

TEST_F(Msg, HostRelaysInItsOwnOrder) {
  struct { std::initializer_list<int> from1; const char* to1; const char* to2; const char* local; } cases[] = {
      {{0xDF, 21}, "e115", "e115", "1:5.000 "},  // to all: back to the sender too
      {{0xE0, 21}, "", "e115", "1:5.000 "},      // to all others
      {{0xE2, 21}, "", "e115", ""},              // to player 2 only
      {{21}, "", "", "1:5.000 "},                // to the host
      {{0xE5, 21}, "", "", ""},                  // to a player that does not exist
  };
  for (auto& c : cases) {
    host(3);
    box[1].sent.clear();
    box[2].sent.clear();
    box[1].inbox = bytes(c.from1);
    net_pump();
    EXPECT_EQ(hex(box[1].sent), c.to1);
    EXPECT_EQ(hex(box[2].sent), c.to2);
    EXPECT_EQ(received(), c.local);
  }
}

TEST_F(Msg, ValuesBeforeTheEpochReportAreDropped) {
  host(2);
  net_before_compile();  // a new epoch: player 1 is stale until it reports
  EXPECT_EQ(hex(box[1].sent), "f0020104");
  box[1].sent.clear();
  box[1].inbox = bytes({0xDF, 21, 22});  // sent before its recompile
  net_pump();
  EXPECT_EQ(box[1].sent, "");  // not relayed
  box[1].inbox = bytes({23, 0xF2, 4, 24, 0xDF, 25});
  EXPECT_EQ(received(), "1:8.000 1:9.000 ");
  EXPECT_EQ(hex(box[1].sent), "e119");
}

TEST_F(Msg, BytesNotYetDecodedAtAReportAreDropped) {
  host(2);
  net_epoch[1] = 2;  // stale
  box[1].inbox = bytes({21, 22, 0xF2, 3, 23});
  net_pump();  // all walked, nothing decoded: the report relabels what came before it
  EXPECT_EQ(received(), "1:7.000 ");
}

TEST_F(Msg, RecompileOnTheHostStartsANewEpochAndDropsUndecodedValues) {
  host(3);
  box[1].inbox = bytes({21});
  net_send(0, 6);
  net_pump();
  net_before_compile();
  EXPECT_EQ(hex(box[1].sent), "f0030104");
  EXPECT_EQ(hex(box[2].sent), "f0030204");
  EXPECT_EQ(net_epoch[0], 4);
  EXPECT_EQ(received(), "");
}

TEST_F(Msg, ClientReportsItsEpochAtItsCompile) {
  client(2, 3, 9);
  net_before_compile();
  EXPECT_EQ(hex(box[0].sent), "f209");
  box[0].sent.clear();
  EXPECT_EQ(net_recompile_request(), 1);  // Ctrl+Enter
  EXPECT_EQ(hex(box[0].sent), "f1");
  host(2);
  EXPECT_EQ(net_recompile_request(), 0);
  box[1].inbox = bytes({0xF1});
  net_pump();
  EXPECT_EQ(hook_log.compile_requests, 1);
}

TEST_F(Msg, ASessionMessageFromTheHostIsRangeChecked) {
  struct { std::initializer_list<int> msg; int count, own; } cases[] = {
      {{0xF0, 40, 2, 1}, 3, 1},   // more players than there can be: ignored
      {{0xF0, 1, 0, 1}, 3, 1},    // a session of one
      {{0xF0, 3, 3, 1}, 3, 1},    // number past the count
      {{0xF0, 3, 0, 1}, 3, 1},    // number 0 is the host's
      {{0xF0, 255, 200, 1}, 3, 1},
      {{0xF0, 16, 15, 5}, 16, 15},  // the largest session is fine
      {{0xF0, 2, 1, 5}, 2, 1},
  };
  for (auto& c : cases) {
    client(1, 3);
    hook_log.compile_requests = 0;
    box[0].inbox = bytes({21}) + bytes(c.msg) + bytes({22});
    net_pump();
    EXPECT_EQ(net_transport.player_count, c.count);
    EXPECT_EQ(net_transport.own_number, c.own);
    EXPECT_EQ(host_vars.net_players, c.count);
    EXPECT_EQ(host_vars.net_me, c.own);
    bool taken = c.count != 3;
    EXPECT_EQ(hook_log.compile_requests, taken ? 1 : 0);
    if (taken) {
      EXPECT_EQ(net_own_epoch, 5);
      hook_log.compile_pending = 0;
      EXPECT_EQ(received(), "0:6.000 ");  // what came before the message is gone
    }
  }
}

TEST_F(Msg, NothingIsDeliveredWhileACompileIsPending) {
  client(1, 2);
  box[0].inbox = bytes({21});
  hook_log.compile_pending = 1;
  EXPECT_EQ(received(), "");
  hook_log.compile_pending = 0;
  EXPECT_EQ(received(), "0:5.000 ");
}

TEST_F(Msg, ALeavingClientIsReplacedByTheLastPlayer) {
  host(4);
  box[3].inbox = bytes({0xDF, 21, 22});  // player 3's values before the others move
  box[1].inbox = bytes({23, 0xFF});        // player 1 says something, then leaves
  net_pump();
  EXPECT_TRUE(box[1].closed);
  EXPECT_EQ(net_transport.player_count, 3);
  EXPECT_EQ(host_vars.net_players, 3);
  EXPECT_EQ(net_transport.sockets[1], 3);  // the last player took number 1
  EXPECT_EQ(net_transport.sockets[3], -1);
  EXPECT_EQ(net_epoch[0], 4);
  EXPECT_EQ(hex(box[3].sent).substr(hex(box[3].sent).size() - 8), "f0030104");
  EXPECT_EQ(hex(box[2].sent).substr(hex(box[2].sent).size() - 8), "f0030204");
  EXPECT_EQ(hook_log.exclusive_requests, 1);
  // The old epoch is over: nothing of it is delivered.
  EXPECT_EQ(received(), "");
  // The renumbered player reports the new epoch and is heard as player 1.
  box[3].inbox = bytes({0xF2, 4, 24});
  EXPECT_EQ(received(), "1:8.000 ");
}

TEST_F(Msg, ABrokenConnectionCountsAsThatPlayersDisconnect) {
  host(3);
  box[2].inbox = bytes({0xDF, 21});
  box[2].gone = true;  // what it sent first is still relayed
  net_pump();
  net_pump();
  EXPECT_EQ(hex(box[1].sent).substr(0, 4), "e215");
  EXPECT_EQ(net_transport.player_count, 2);
  EXPECT_TRUE(box[2].closed);
  EXPECT_EQ(hex(box[1].sent).substr(4), "f0020104");
}

TEST_F(Msg, TheHostsDisconnectEndsTheSession) {
  for (int how = 0; how < 2; how++) {
    client(2, 3);
    hook_log.titles.clear();
    if (how == 0) box[0].inbox = bytes({21, 0xFF, 22});
    else box[0].gone = true;
    net_pump();
    EXPECT_FALSE(net_connected());
    EXPECT_EQ(net_transport.player_count, 1);
    EXPECT_EQ(net_transport.own_number, 0);
    EXPECT_EQ(host_vars.net_me, 0);
    EXPECT_EQ(host_vars.net_players, 1);
    ASSERT_EQ(hook_log.titles.size(), 1u);
    EXPECT_EQ(hook_log.titles[0], app_title);
    EXPECT_TRUE(box[0].closed);
    EXPECT_EQ(received(), "");
    box[0] = mailbox();
  }
  EXPECT_EQ(cleanups, 2);
}

TEST_F(Msg, TheFrameTakesNewPlayers) {
  host(1);
  waiting.push_back(5);
  net_frame_step();
  EXPECT_EQ(net_transport.player_count, 2);
  EXPECT_EQ(net_transport.sockets[1], 5);
  EXPECT_EQ(host_vars.net_players, 2);
  EXPECT_EQ(hook_log.compile_requests, 1);
  // The new player's values count only after its first report.
  box[5].inbox = bytes({21});
  EXPECT_EQ(received(), "");
  net_before_compile();
  EXPECT_EQ(hex(box[5].sent), "f0020104");
  box[5].inbox = bytes({0xF2, 4, 22});
  EXPECT_EQ(received(), "1:6.000 ");
}

// Script memory the array forms may fill: registered as the program's block.
double script_block[16];

TEST_F(Msg, SeveralValuesAtOnce) {
  script_memory_set(SCRIPT_MEM_PROGRAM, script_block, sizeof script_block);
  double* three = script_block;
  double* got = script_block + 8;
  three[0] = 1, three[1] = 2, three[2] = 3;
  EXPECT_EQ(net_send_values(0, three, 2), 1);
  double f = 9;
  EXPECT_EQ(net_recv_values(&f, got, 3), 0);  // only two waiting
  EXPECT_EQ(f, -1);
  EXPECT_EQ(net_send(0, 7), 2);
  EXPECT_EQ(net_recv_values(&f, got, 3), 3);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(got[2], 7);
  // The count is clamped to 1..512.
  EXPECT_EQ(net_send(0, 4), 2);
  EXPECT_EQ(net_recv_values(&f, got, -5), 1);
  EXPECT_EQ(got[0], 4);
  // A send of more values than the array holds stops at its end.
  EXPECT_EQ(net_send_values(0, script_block + 14, 5), 1);
  int n = 0;
  double v;
  while (net_recv(&f, &v) == 1) n++;
  EXPECT_EQ(n, 2);
  script_memory_set(SCRIPT_MEM_PROGRAM, nullptr, 0);
}

TEST_F(Msg, AnArrayReceiveNeverWritesPastTheScriptsArray) {
  // A scalar passed by '&' holds one double: asking for 8 fills only it.
  for (int i = 0; i < 8; i++) net_send(0, i);
  struct { double v, guard[7]; } s = {-1, {-1, -1, -1, -1, -1, -1, -1}};
  double f;
  EXPECT_EQ(net_recv_values(&f, &s.v, 8), 1);
  EXPECT_EQ(s.v, 0);
  for (double g : s.guard) EXPECT_EQ(g, -1);
}

}  // namespace

namespace {

// The built-ins as compiled scripts reach them: through the host table,
// filled in by net_init, with the script's own arrays bounded by its memory.
struct Scripts : NetTest {
  void* entry = nullptr;
  void SetUp() override {
    NetTest::SetUp();
    net_init();
    host_table_init(0);
  }
  void TearDown() override {
    quix_free_program(entry);
    script_memory_set_quix(nullptr);
    NetTest::TearDown();
  }
  double run(const char* text) {
    quix_free_program(entry);
    host_table_compile_begin();
    quix_set_host_table(host_table, host_table_total);
    entry = quix_compile(text);
    EXPECT_TRUE(entry) << compile_error_text << "\n" << text;
    if (!entry) return NAN;
    script_memory_set_quix(entry);
    plat_x87_load_cw(0x123F);
    return ((double (*)(void))entry)();
  }
};

TEST_F(Scripts, NotConnectedAScriptReceivesWhatItSentItself) {
  EXPECT_EQ(run("()\r\n{\r\n  f=5;\r\n  v=5;\r\n  a=net_send(0,7);\r\n  b=net_recv(f,v);\r\n"
                "  return a*1000+b*100+f*10+v;\r\n}\r\n"),
            2107);
  EXPECT_EQ(run("()\r\n{\r\n  static a[3], b[3];\r\n  a[0]=1;\r\n  a[1]=2;\r\n  a[2]=3;\r\n  net_send(0,a,3);\r\n"
                "  f=9;\r\n  n=net_recv(f,b,3);\r\n  return n*10000+f*1000+b[0]*100+b[1]*10+b[2];\r\n}\r\n"),
            30123);
  EXPECT_EQ(run("()\r\n{\r\n  f=5;\r\n  v=5;\r\n  b=net_recv(f,v);\r\n  return b*100+f*10+v;\r\n}\r\n"), -10);
  EXPECT_EQ(run("()\r\n{\r\n  return NET_ME*10+NET_PLAYERS+NET_ALL*100+NET_ALLELSE*1000+NET_NOSYNC*10000;\r\n}\r\n"),
            1 - 200 - 1000 + 180000);
}

}  // namespace
