// Message boxes of the desktop (SDL's) on a real X server (Xvfb, no window
// manager, with the X fonts SDL's box asks for): a program killed while its
// box is open leaves no box behind; once a box has been answered, the main
// window has the keyboard focus again and reads keys.
// Without that, the focus stays where the box was (the root window), the
// program counts itself inactive and no key reaches it any more: the editor
// looks frozen and nothing can be saved.
#include "platform/platform.h"

// gtest before Xlib: Xlib's macros (None, Bool ...) would break its templates.
#include <gtest/gtest.h>

#include "tests/x11_test_util.h"

#include <signal.h>
#include <sys/wait.h>

namespace {

constexpr auto kWait = std::chrono::seconds(90);  // generous: emulated, loaded machines

// The message loop's view: activation as the messages report it, and the
// keys that arrive.
struct Messages {
  int active = 1;
  int last_key = -1;
  void pump() {
    plat_msg m;
    while (plat_peek_message(&m)) {
      if (m.kind == PLAT_MSG_ACTIVATEAPP) active = m.active;
      if (m.kind == PLAT_MSG_KEYDOWN) last_key = m.scan;
    }
  }
  template <class F>
  bool pump_until(F done) {
    return qp_wait_until(kWait, [&] {
      pump();
      return done();
    });
  }
};

// The user, a process of its own (forked while the test is still one
// thread, so that no lock of the test's threads is held in it): it waits for
// the box, says through `found_fd` that it has seen it, gives it the focus,
// as a click or a window manager does, and answers it with Escape. A box it
// cannot find by the end of the wait would block the test for good: the
// user then ends the X server, which ends the box.
pid_t start_user(const std::string& display, const char* box_title, int found_fd, pid_t xvfb) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  Display* u = XOpenDisplay(display.c_str());
  Window box = u ? qp_wait_window(u, box_title, kWait) : 0;
  if (box) {
    if (write(found_fd, "f", 1) != 1) _exit(2);
    qp_give_focus(u, box);
    qp_send_key(u, box, XK_Escape);
  } else {
    fprintf(stderr, "the user found no box titled \"%s\": the X server ends\n", box_title);
    kill(xvfb, SIGTERM);
  }
  _exit(box ? 0 : 1);
}

struct X11Focus : ::testing::Test {
  pid_t xvfb = -1, user = -1;
  int found_fd = -1;
  Display* x = nullptr;
  void TearDown() override {
    if (found_fd >= 0) close(found_fd);
    if (x) XCloseDisplay(x);
    plat_window_destroy();
    plat_video_quit();
    qp_end_process(&user, SIGTERM);
    qp_stop_xvfb(&xvfb);
  }
  // The program's window on that server: 160x120 at (40, 40).
  void open_window(const std::string& display, const char* title) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(plat_video_init(), 0);
    display_state.xres = 160;
    display_state.yres = 120;
    display_state.fullscreen = 0;
    display_state.window_x = display_state.window_y = 40;
    ASSERT_EQ(plat_window_create(title), 0);
  }
};

// The program is a child of the test, forked while the test is one thread
// (this test runs first): it holds the close signals as the workbench does
// and shows a box before any window of its own. Once the box is on the
// screen the program is killed (as a window manager's End Process does in
// the end): the box goes with it. The workbench's boxes and TQIFS's.
TEST_F(X11Focus, ABoxEndsWithItsKilledProgram) {
  std::string display = qp_start_xvfb(&xvfb);
  if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  struct Case {
    const char* caption;
    void (*show)(const char* caption);
  } cases[] = {
      {"orphan box", [](const char* c) { plat_message_box("Extract files?", c, PLAT_MB_YESNOCANCEL); }},
      {"orphan picture box", [](const char* c) { plat_win8_message(c, " 8-bit bitmaps only"); }},
  };
  x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  for (const Case& c : cases) {
    pid_t parent = getpid();
    pid_t prog = fork();
    if (prog == 0) {
      qp_end_with_parent(parent);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("SDL_VIDEODRIVER", "x11", 1);
      plat_close_signals_hold();
      if (plat_video_init() != 0) _exit(3);
      c.show(c.caption);
      _exit(0);
    }
    ASSERT_GT(prog, 0);
    Window box = qp_wait_window(x, c.caption, kWait);
    if (!box) qp_end_process(&prog, SIGKILL);
    ASSERT_NE(box, 0u) << c.caption
                       << ": no box was shown (SDL's box needs the X fonts that scripts/install-deps.sh installs)";
    qp_end_process(&prog, SIGKILL);
    EXPECT_TRUE(qp_wait_until(kWait, [&] { return qp_find_window(x, c.caption) == 0; }))
        << c.caption << ": the box outlived its program";
  }
}

TEST_F(X11Focus, AnsweredMessageBoxGivesTheKeyboardBack) {
  std::string display = qp_start_xvfb(&xvfb);
  if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  int found[2];
  ASSERT_EQ(pipe(found), 0);
  found_fd = found[0];
  user = start_user(display, "focus box", found[1], xvfb);
  close(found[1]);
  ASSERT_GT(user, 0);
  ASSERT_NO_FATAL_FAILURE(open_window(display, "focus test"));
  x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  Window win = qp_wait_window(x, "focus test", kWait);
  ASSERT_NE(win, 0u);
  // The window has the keyboard, as a click on it gives.
  qp_give_focus(x, win);
  Messages msgs;
  ASSERT_TRUE(msgs.pump_until([&] { return qp_focus_of(x) == win; }));

  int answer = plat_message_box("Save changes?", "focus box", PLAT_MB_YESNOCANCEL);
  // The box closes only on the user's key, which comes after the word that
  // the user has seen it: without the word no box was shown at all (SDL
  // says why on stderr).
  pollfd seen = {found_fd, POLLIN, 0};
  ASSERT_EQ(poll(&seen, 1, 0), 1)
      << "no box was shown (SDL's box needs the X fonts that scripts/install-deps.sh installs)";
  EXPECT_EQ(answer, PLAT_ID_CANCEL);
  int status = -1;
  ASSERT_EQ(waitpid(user, &status, 0), user);
  user = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user could not answer the box";

  // The focus is back on the main window, and a key typed now arrives with
  // the window active.
  EXPECT_TRUE(msgs.pump_until([&] { return qp_focus_of(x) == win; }))
      << "the focus stayed on window 0x" << std::hex << qp_focus_of(x);
  qp_send_key(x, win, XK_a);
  EXPECT_TRUE(msgs.pump_until([&] { return msgs.last_key == 0x1E; }));
  EXPECT_EQ(msgs.active, 1);
}

// A desktop's settings manager names its double-click time and distance
// (XSETTINGS, on the window that owns _XSETTINGS_S0): the dialogs take
// them; without a manager they take 400 ms and 5 pixels.
TEST_F(X11Focus, TheDoubleClickIsTheDesktopsWhereItSetsOne) {
  std::string display = qp_start_xvfb(&xvfb);
  if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  ASSERT_NO_FATAL_FAILURE(open_window(display, "double-click test"));
  plat_double_click_rule rule = {};
  plat_double_click_rule_get(&rule);
  EXPECT_EQ(rule.ms, 400);
  EXPECT_EQ(rule.distance, 5);
  // The manager: its settings, least significant byte first, a string and
  // a colour among them.
  x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  std::string blob;
  auto u8 = [&](int v) { blob += (char)v; };
  auto u16 = [&](int v) { u8(v & 0xFF), u8(v >> 8 & 0xFF); };
  auto u32 = [&](uint32_t v) { u16((int)(v & 0xFFFF)), u16((int)(v >> 16)); };
  auto name = [&](int type, const std::string& n) {
    u8(type), u8(0), u16((int)n.size());
    blob += n;
    while (blob.size() % 4) u8(0);
    u32(7);  // the serial of its last change
  };
  u8(LSBFirst), u8(0), u8(0), u8(0), u32(7), u32(4);
  name(1, "Net/ThemeName");
  u32(7);
  blob += "Adwaita";
  u8(0);
  name(2, "Gtk/Colour");
  u16(1), u16(2), u16(3), u16(4);
  name(0, "Net/DoubleClickTime");
  u32(250);
  name(0, "Net/DoubleClickDistance");
  u32(8);
  Window manager = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  Atom settings = XInternAtom(x, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(x, manager, settings, settings, 8, PropModeReplace, (const unsigned char*)blob.data(),
                  (int)blob.size());
  XSetSelectionOwner(x, XInternAtom(x, "_XSETTINGS_S0", False), manager, CurrentTime);
  XSync(x, False);
  plat_double_click_rule_get(&rule);
  EXPECT_EQ(rule.ms, 250);
  EXPECT_EQ(rule.distance, 8);
  // The manager gone: the defaults again.
  XDestroyWindow(x, manager);
  XSync(x, False);
  plat_double_click_rule_get(&rule);
  EXPECT_EQ(rule.ms, 400);
  EXPECT_EQ(rule.distance, 5);
}

}  // namespace
