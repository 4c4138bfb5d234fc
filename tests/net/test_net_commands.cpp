// File>Host.. and File>Join..: the dialog's answers (scripted, and the
// dialog drawn in SDL's offscreen window driven by real SDL key events), the
// settings they leave, the captions, a failed open's message, Disconnect.
#include "tests/net/net_fixture.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "settings/settings.h"
#include "tests/dialog_picture.h"
#include "tests/sdl_typing.h"
#include "platform/plat_test.h"

#include <SDL.h>

#include <algorithm>

namespace {

struct Commands : NetTest {
  void SetUp() override {
    NetTest::SetUp();
    app_settings_defaults(&app_settings, 1, 0);
    plat_message_box_script(nullptr, 0);
    net_dialog_script(nullptr, 0);
  }
  void TearDown() override {
    net_dialog_script(nullptr, 0);
    NetTest::TearDown();
  }
  std::string last_title() { return hook_log.titles.empty() ? "" : hook_log.titles.back(); }
};

TEST_F(Commands, HostOpensTheChosenTransportAndShowsItInTheCaption) {
  for (int proto = 0; proto < 2; proto++) {
    int port = net_free_port(proto ? SOCK_STREAM : SOCK_DGRAM);
    std::string p = std::to_string(port);
    net_dialog_answer a = {1, nullptr, p.c_str(), proto};
    net_dialog_script(&a, 1);
    net_host_command(0);
    EXPECT_EQ(net_dialog_is_join, 0);
    EXPECT_TRUE(net_connected());
    EXPECT_EQ(net_transport.is_host, 1);
    EXPECT_EQ(app_settings.defnetport, port);
    EXPECT_EQ(app_settings.netproto, proto);
    EXPECT_EQ(last_title(), std::string(app_title) + (proto ? " (Hosting TCP:" : " (Hosting UDP:") + p + ")");
    net_disconnect(0);
    EXPECT_FALSE(net_connected());
    EXPECT_EQ(last_title(), app_title);
    EXPECT_EQ(net_transport.player_count, 1);
  }
}

TEST_F(Commands, ThePortIsRememberedEvenWhenConnectingFails) {
  int port = net_free_port(SOCK_DGRAM);
  int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  ASSERT_EQ(bind(taken, (sockaddr*)&sa, sizeof sa), 0);
  std::string p = std::to_string(port);
  net_dialog_answer a = {1, "ignored.example", p.c_str(), 0};
  net_dialog_script(&a, 1);
  net_host_command(0);
  EXPECT_FALSE(net_connected());
  EXPECT_EQ(app_settings.defnetport, port);
  ASSERT_GE(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(plat_message_box_count() - 1), "bind failed (port already in use?)");
  EXPECT_STREQ(plat_message_box_caption(plat_message_box_count() - 1), app_title);
  close(taken);
}

TEST_F(Commands, FieldsBeginningWithAQuestionMarkChangeNothing) {
  struct { const char* server; const char* port; const char* want_server; int want_port; } cases[] = {
      {"?", "?", "localhost", 32123},
      {"?x", "?1", "localhost", 32123},
      {"nowhere", "0x7d00", "nowhere", 32000},  // the port is read with automatic base
      {"there", "010", "there", 8},
  };
  for (auto& c : cases) {
    app_settings_defaults(&app_settings, 1, 0);
    // Cancel: the settings keep what they had.
    net_dialog_answer cancel = {0, c.server, c.port, -1};
    net_dialog_script(&cancel, 1);
    net_join_command(0);
    EXPECT_STREQ(app_settings.defserver, "localhost");
    EXPECT_EQ(app_settings.defnetport, 32123);
    // Connect: the edited fields go into the settings (the join itself fails
    // or not; only the settings matter here).
    net_dialog_answer a = {1, c.server, c.port, 1};
    net_dialog_script(&a, 1);
    app_settings.netproto = 1;
    net_dialog_port = 0;
    net_join_command(0);
    EXPECT_EQ(net_dialog_is_join, 1);
    EXPECT_STREQ(app_settings.defserver, c.want_server) << c.server;
    EXPECT_EQ(app_settings.defnetport, c.want_port) << c.port;
    net_disconnect(0);
  }
}

TEST_F(Commands, JoinConnectsAndWaitsForTheHostsSessionMessage) {
  int port = net_free_port(SOCK_STREAM);
  int ls = net_listen_loopback(port);
  ASSERT_GE(ls, 0);
  std::string p = std::to_string(port);
  net_dialog_answer a = {1, "127.0.0.1", p.c_str(), 1};
  net_dialog_script(&a, 1);
  net_join_command(0);
  ASSERT_TRUE(net_connected());
  EXPECT_EQ(net_transport.is_host, 0);
  EXPECT_EQ(last_title(), std::string(app_title) + " (Joined 127.0.0.1:TCP:" + p + ")");
  EXPECT_STREQ(app_settings.defserver, "127.0.0.1");
  int s = accept(ls, nullptr, nullptr);
  ASSERT_GE(s, 0);
  const uint8_t session[4] = {240, 3, 2, 6};
  ASSERT_EQ(send(s, session, 4, 0), 4);
  for (int i = 0; i < 2000 && net_transport.own_number == 0; i++) {
    net_frame_step();
    plat_sleep_ms(2);
  }
  EXPECT_EQ(net_transport.own_number, 2);
  EXPECT_EQ(host_vars.net_me, 2);
  EXPECT_EQ(host_vars.net_players, 3);
  EXPECT_EQ(hook_log.compile_requests, 1);
  // Disconnect tells the host with 255.
  net_disconnect(0);
  uint8_t bye = 0;
  EXPECT_EQ(recv(s, &bye, 1, 0), 1);
  EXPECT_EQ(bye, 255);
  close(s);
  close(ls);
}

TEST_F(Commands, TheDialogClearsTheScriptsKeysAndButtons) {
  host_vars.keystatus[0x1E] = 1;
  host_vars.bstatus = 3;
  net_dialog_answer a = {0, nullptr, nullptr, -1};
  net_dialog_script(&a, 1);
  net_host_command(0);
  EXPECT_EQ(host_vars.keystatus[0x1E], 0);
  EXPECT_EQ(host_vars.bstatus, 0);
}

// The dialog drawn in the window, in the workbench's loop of drawn dialogs,
// answered by SDL key and mouse events.
struct DrawnDialog : Commands {
  void TearDown() override {
    net_host.dialog_run = nullptr;
    Commands::TearDown();
  }
  void SetUp() override {
    Commands::SetUp();
    net_host.dialog_run = ide_dialog_run;
    ASSERT_EQ(plat_video_init(), 0);
    display_state.xres = 640;
    display_state.yres = 480;
    display_state.fullscreen = 0;
    display_state.window_x = display_state.window_y = 0;
    if (!plat_window_exists()) {
      ASSERT_EQ(plat_window_create("net test"), 0);
    }
    initdirectinput_keyboard();
    initdirectinput_mouse();
    plat_key_ring_reset();
    plat_key_states_clear();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  static void key(SDL_Scancode sc, bool down) {
    qp_sdl_push_key(sc, down);
  }
  static void tap(SDL_Scancode sc, int times = 1) {
    for (int i = 0; i < times; i++) {
      key(sc, true);
      key(sc, false);
    }
  }
  static void type(const std::string& s) {
    for (char c : s) {
      SDL_Scancode sc = c == '.' ? SDL_SCANCODE_PERIOD
                        : c == '0' ? SDL_SCANCODE_0
                        : c >= '1' && c <= '9' ? (SDL_Scancode)(SDL_SCANCODE_1 + c - '1')
                                               : (SDL_Scancode)(SDL_SCANCODE_A + c - 'a');
      key(sc, true);
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      t.text.text[0] = c;
      ASSERT_EQ(SDL_PushEvent(&t), 1);
      key(sc, false);
    }
  }
};

TEST_F(DrawnDialog, JoinTakesTheTypedServerPortAndProtocol) {
  int port = net_free_port(SOCK_STREAM);
  int ls = net_listen_loopback(port);
  ASSERT_GE(ls, 0);
  std::string p = std::to_string(port);
  // The server field has the focus: "localhost" out, the address in; the
  // port field next; then the protocol choice from UDP down to TCP.
  tap(SDL_SCANCODE_BACKSPACE, 9);
  type("127.0.0.1");
  tap(SDL_SCANCODE_TAB);
  tap(SDL_SCANCODE_BACKSPACE, 5);
  type(p);
  tap(SDL_SCANCODE_TAB);
  tap(SDL_SCANCODE_DOWN);
  tap(SDL_SCANCODE_RETURN);
  int before = net_dialog_count();
  net_join_command(0);
  EXPECT_EQ(net_dialog_count(), before + 1);
  EXPECT_STREQ(app_settings.defserver, "127.0.0.1");
  EXPECT_EQ(app_settings.defnetport, port);
  EXPECT_EQ(app_settings.netproto, 1);
  EXPECT_TRUE(net_connected());
  EXPECT_EQ(last_title(), std::string(app_title) + " (Joined 127.0.0.1:TCP:" + p + ")");
  net_disconnect(0);
  close(ls);
}

// Connect and Cancel act on the release of a press that began on them: a
// press on Cancel slid off before its release does nothing, and a click on
// Connect then connects. Where the buttons are comes from the dialog as it
// was drawn (their face colour in the window, Connect the wide one).
TEST_F(DrawnDialog, ButtonsActOnTheReleaseOfAPressOnThem) {
  ASSERT_EQ(initdirectdraw(640, 480, 32), 1);
  int port = net_free_port(SOCK_DGRAM);
  std::string p = std::to_string(port);
  tap(SDL_SCANCODE_ESCAPE);
  std::vector<uint32_t> shown;
  {
    qp_dialog_picture seen(640, 480);
    net_host_command(0);
    shown = seen.last;
  }
  ASSERT_FALSE(net_connected());
  ASSERT_EQ(shown.size(), 640u * 480u);
  // The row with the most of the buttons' face colour: their top inside
  // the edge, above the labels; on it, one run per button.
  constexpr uint32_t kFace = 0xF0ECE8;
  int best = -1, most = 0;
  for (int y = 0; y < 480; y++) {
    int n = (int)std::count_if(&shown[(size_t)y * 640], &shown[(size_t)y * 640 + 640],
                               [&](uint32_t c) { return (c & 0xFFFFFF) == kFace; });
    if (n > most) most = n, best = y;
  }
  ASSERT_GE(best, 0);
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < 640; x++) {
    bool face = (shown[(size_t)best * 640 + x] & 0xFFFFFF) == kFace;
    if (face && (runs.empty() || runs.back().second != x)) runs.push_back({x, x + 1});
    else if (face) runs.back().second = x + 1;
  }
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_GT(runs[0].second - runs[0].first, runs[1].second - runs[1].first);
  const int connect_x = (runs[0].first + runs[0].second) / 2, cancel_x = (runs[1].first + runs[1].second) / 2;
  const int y = best + 4;
  app_settings.defnetport = (uint16_t)port;  // the port the dialog proposes
  auto press = [&](int x, bool down) {
    plat_mouse_warp(x, y);
    qp_sdl_push_button(SDL_BUTTON_LEFT, down);
  };
  press(cancel_x, true);
  press((runs[0].second + runs[1].first) / 2, false);  // between the two: no control
  press(connect_x, true);
  press(connect_x, false);
  tap(SDL_SCANCODE_ESCAPE);  // ends a dialog that took no click, unconnected
  net_host_command(0);
  EXPECT_TRUE(net_connected());
  EXPECT_EQ(app_settings.defnetport, port);
  EXPECT_EQ(last_title(), std::string(app_title) + " (Hosting UDP:" + p + ")");
  net_disconnect(0);
}

// Cancel leaves every setting as it was when the dialog opened: the
// protocol chosen with the keys (Down, Space) in Host and Join, then Esc;
// a scripted cancel with a protocol alike.
TEST_F(DrawnDialog, CancelLeavesTheProtocolAsItWas) {
  for (int join = 0; join < 2; join++) {
    for (int proto = 0; proto < 2; proto++) {
      SCOPED_TRACE(join ? "join" : "host");
      app_settings.netproto = (uint16_t)proto;
      // Host starts in the port field, Join in the server field; then the
      // protocol: Down goes to the other one, Space takes it.
      tap(SDL_SCANCODE_TAB, join ? 2 : 1);
      tap(SDL_SCANCODE_DOWN);
      tap(SDL_SCANCODE_SPACE);
      tap(SDL_SCANCODE_ESCAPE);
      if (join) net_join_command(0);
      else net_host_command(0);
      EXPECT_FALSE(net_connected());
      EXPECT_EQ(app_settings.netproto, proto);
      net_dialog_answer cancel = {0, nullptr, nullptr, 1 - proto};
      net_dialog_script(&cancel, 1);
      net_host_command(0);
      EXPECT_EQ(app_settings.netproto, proto);
    }
  }
}

TEST_F(DrawnDialog, HostSkipsTheDisabledServerFieldAndEscCancels) {
  int port = net_free_port(SOCK_DGRAM);
  std::string p = std::to_string(port);
  // Focus starts in the port field; a Tab round (five stops: the server
  // field is skipped) comes back to it.
  tap(SDL_SCANCODE_TAB, 5);
  tap(SDL_SCANCODE_BACKSPACE, 5);
  type(p);
  tap(SDL_SCANCODE_RETURN);
  int before = net_dialog_count();
  net_host_command(0);
  EXPECT_STREQ(app_settings.defserver, "localhost");
  EXPECT_EQ(app_settings.defnetport, port);
  EXPECT_EQ(app_settings.netproto, 0);
  EXPECT_TRUE(net_connected());
  EXPECT_EQ(last_title(), std::string(app_title) + " (Hosting UDP:" + p + ")");
  net_disconnect(0);
  tap(SDL_SCANCODE_ESCAPE);
  net_host_command(0);
  EXPECT_FALSE(net_connected());
  EXPECT_EQ(net_dialog_count(), before + 2);
}

}  // namespace
