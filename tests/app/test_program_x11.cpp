// The quixplot program itself on a real X server (Xvfb, SDL's x11 driver),
// running a 2D script on the graph pool: SIGTERM, the close request of a
// process manager, ends it like the window's close box whatever it is doing
// when the signal comes. While frames run it ends at once. A modal dialog
// (Ctrl+L's file dialog) ends and the exit runs. The save prompt of a
// changed script is a box of its own: a second signal waits while it is
// open, Cancel keeps the program, the waiting signal asks again, and Yes
// saves the script and ends the program. Every step waits on what the
// program shows (its picture, the dialog, a screenshot file, the box); the
// bounds only turn a hang into a failure.
#include "settings/settings.h"
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"

#include <gtest/gtest.h>

#include "tests/x11_test_util.h"

#include <X11/Xatom.h>

namespace {

using std::chrono::seconds;
// Start-up and close under emulation on a loaded machine have taken over a
// minute.
constexpr seconds kBound(120);
constexpr int kWidth = 640, kHeight = 480;

struct ProgramOnX : ::testing::Test {
  pid_t xvfb = -1, prog = -1;
  Display* x = nullptr;
  std::string dir, err_path;
  Window win = 0;

  void TearDown() override {
    qp_end_process(&prog, SIGKILL);
    if (x) XCloseDisplay(x);
    // The server's end also ends a message box the program left behind (a
    // process of its own).
    qp_stop_xvfb(&xvfb);
  }

  std::string err() { return test_read_text(err_path); }

  // Pixels of the main window, re-found each time: SDL makes its window
  // anew when the renderer comes, and the first one goes away.
  std::vector<uint32_t> pixels(int x0, int y0, int w, int h) {
    win = qp_find_window(x, app_title, QP_MAIN_WINDOW);
    return win ? qp_window_pixels(x, win, x0, y0, w, h) : std::vector<uint32_t>{};
  }

  // The workbench on its own X server with m.oc, a 2D script, on three pool
  // threads; returns once the window shows the script's picture (the
  // renderer is made, frames run). False when Xvfb cannot be started.
  bool start(const char* tag) {
    std::string display = qp_start_xvfb(&xvfb);
    if (display.empty()) return false;
    x = XOpenDisplay(display.c_str());
    EXPECT_NE(x, nullptr);
    if (!x) return false;
    dir = qp_temp_dir(tag);
    std::string exe = dir + "/quixplot";
    EXPECT_TRUE(qp_spit(exe, test_read_text(QP_QUIXPLOT_BIN)));
    chmod(exe.c_str(), 0755);
    EXPECT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nusenumcpu=3\r\n"));
    EXPECT_TRUE(qp_spit(dir + "/m.oc", "(x,y)\r\nx*y\r\n"));
    err_path = exe + ".stderr";
    prog = qp_start_program(exe, {"/win", "/" + std::to_string(kWidth) + "x" + std::to_string(kHeight), "m.oc"},
                            {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}}, err_path);
    EXPECT_GT(prog, 0);
    // x*y colours the lower right quarter (the grid over it is grey).
    bool shown = qp_wait_until(kBound, [&] {
      for (uint32_t p : pixels(kWidth * 3 / 4, kHeight * 3 / 4, 8, 8))
        if ((p >> 16) != (p & 0xFF)) return true;
      return false;
    });
    EXPECT_TRUE(shown) << "the script's picture never showed\n" << err();
    if (!shown) return false;
    qp_give_focus(x, win);
    return true;
  }

  // Keys to the main window, as typed.
  void keys(std::initializer_list<KeySym> syms) {
    for (KeySym s : syms) EXPECT_TRUE(qp_send_key(x, win, s)) << "the main window is gone";
  }

  // The program has ended by itself within the bound: its exit code, -2
  // when it still runs.
  int end_code() {
    int status = 0;
    if (!qp_wait_program(prog, (int)kBound.count() * 1000, &status)) return -2;
    prog = -1;
    return qp_exit_code(status);
  }

  // Screenshot number n (F12) has been written.
  bool screenshot(int n) {
    char name[32];
    snprintf(name, sizeof name, "/QUIX%04d.png", n);
    return qp_wait_until(kBound, [&] { return test_read_text(dir + name) != "<missing>"; });
  }

  // A message box of the program that the test has not seen before: each
  // one found is marked with a property of its own (the next box may get
  // the same window number once the first has gone, its maker being a new
  // client in the old one's place).
  Window wait_new_box() {
    Atom seen = XInternAtom(x, "QP_TEST_SEEN", False);
    Window box = 0;
    qp_wait_until(kBound, [&] {
      box = qp_find_window(x, app_title, QP_DIALOG_WINDOW);
      if (!box) return false;
      qp_x_errors_ignored quiet(x);
      Atom type = 0;
      int format;
      unsigned long n, after;
      unsigned char* v = nullptr;
      // A box that has just closed is not a new one: its property can no
      // longer be read (a read that failed leaves `type` at 0).
      int read = XGetWindowProperty(x, box, seen, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &v);
      if (v) XFree(v);
      return read == Success && type == 0;
    });
    if (!box) return 0;
    qp_x_errors_ignored quiet(x);
    unsigned long one = 1;
    XChangeProperty(x, box, seen, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&one, 1);
    return box;
  }

  // False when the box had gone before the key reached it.
  bool answer(Window box, KeySym key) {
    qp_give_focus(x, box);
    return qp_send_key(x, box, key);
  }
};

TEST_F(ProgramOnX, CloseSignalWhileTheScriptRunsEndsIt) {
  if (!start("sigx_run")) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  kill(prog, SIGTERM);
  EXPECT_EQ(end_code(), 0) << err();
}

// The dialog runs a message loop of its own; the signal reaches it there.
TEST_F(ProgramOnX, CloseSignalEndsAnOpenDialogAndTheProgram) {
  if (!start("sigx_dialog")) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  // The picture is still (x*y, no code window): the dialog is what changes
  // the middle of the window.
  const int bx = kWidth / 2 - 16, by = kHeight / 2 - 16;
  std::vector<uint32_t> before = pixels(bx, by, 32, 32);
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_PRESS));
  ASSERT_TRUE(qp_send_key(x, win, XK_l));
  ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_RELEASE));
  ASSERT_TRUE(qp_wait_until(kBound, [&] {
    std::vector<uint32_t> now = pixels(bx, by, 32, 32);
    return !now.empty() && now != before;
  })) << "the file dialog never showed\n" << err();
  kill(prog, SIGTERM);
  EXPECT_EQ(end_code(), 0) << "the open dialog kept the program from closing\n" << err();
}

// A changed script: the exit asks whether to save it.
TEST_F(ProgramOnX, CloseSignalsThroughTheSavePrompt) {
  if (!start("sigx_save")) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  // F2 shows the code window, then "a" changes the script: a frame takes
  // the editor's keys before the function keys, so each waits for the
  // screenshot of an F12 sent after it (the frame's last step).
  keys({XK_F2, XK_F12});
  ASSERT_TRUE(screenshot(0)) << err();
  keys({XK_a, XK_F12});
  ASSERT_TRUE(screenshot(1)) << err();
  kill(prog, SIGTERM);
  Window first = wait_new_box();
  ASSERT_NE(first, 0u) << "no save prompt\n" << err();
  kill(prog, SIGTERM);  // waits while the box is open
  ASSERT_TRUE(answer(first, XK_Escape));  // Cancel: the program goes on
  Window second = wait_new_box();
  ASSERT_NE(second, 0u) << "the second signal did not ask again\n" << err();
  ASSERT_TRUE(answer(second, XK_Return));  // Yes
  EXPECT_EQ(end_code(), 0) << err();
  EXPECT_EQ(test_read_text(dir + "/m.oc").substr(0, 6), "a(x,y)");
}

}  // namespace
