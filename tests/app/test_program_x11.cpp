// The quixplot program itself on a real X server (Xvfb, SDL's x11 driver),
// running a 2D script on the graph pool: SIGTERM, the close request of a
// process manager, ends it like the window's close box whatever it is doing
// when the signal comes. While frames run it ends at once. A modal dialog
// (Ctrl+L's file dialog) ends and the exit runs. The save prompt of a
// changed script is a box drawn in the window: a second signal waits while
// it is open, Cancel keeps the program, the waiting signal asks again, and
// Yes saves the script and ends the program. Under a window manager
// (openbox) the window stays alive while the box is open: it answers the
// window manager's ping, is painted again when uncovered, and the keys and
// close requests it gets go nowhere but to the box. Every step waits on what
// the program shows (its picture, the dialog, a screenshot file, the box);
// the bounds only turn a hang into a failure.
#include "settings/settings.h"
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"

#include <gtest/gtest.h>

#include "tests/x11_test_util.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <map>

namespace {

using std::chrono::seconds;
// Start-up and close under emulation on a loaded machine have taken over a
// minute.
constexpr seconds kBound(120);
constexpr int kWidth = 640, kHeight = 480;
// The colour of a message box drawn in the window (its panel).
constexpr uint32_t kBoxPanel = 0xE0D8D0;

struct ProgramOnX : ::testing::Test {
  pid_t xvfb = -1, wm = -1, prog = -1;
  Display* x = nullptr;
  Display* pinger = nullptr;  // a connection of its own for the pings' answers
  std::string display, dir, err_path;
  Window win = 0;

  void TearDown() override {
    qp_end_process(&prog, SIGKILL);
    if (pinger) XCloseDisplay(pinger);
    if (x) XCloseDisplay(x);
    qp_end_server(&wm, 10);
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
  // With with_wm, openbox manages the screen first.
  bool start(const char* tag, bool with_wm = false) {
    display = qp_start_xvfb(&xvfb);
    if (display.empty()) return false;
    x = XOpenDisplay(display.c_str());
    EXPECT_NE(x, nullptr);
    if (!x) return false;
    if (with_wm) {
      wm = qp_start_window_manager(x, display, kBound);
      EXPECT_GT(wm, 0) << "openbox could not be started (scripts/install-deps.sh installs it)";
      if (wm <= 0) return false;
    }
    dir = qp_temp_dir(tag);
    std::string exe = qp_copy_program(QP_QUIXPLOT_BIN, dir, "quixplot");
    EXPECT_NE(exe, "");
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

  // The box drawn in the window: the bounds of its panel (x0, y0, x1, y1),
  // all -1 while there is none.
  std::array<int, 4> box_bounds() {
    std::vector<uint32_t> p = pixels(0, 0, kWidth, kHeight);
    std::array<int, 4> b = {kWidth, kHeight, -1, -1};
    if (p.empty()) return {-1, -1, -1, -1};
    long n = 0;
    for (int y = 0; y < kHeight; y++)
      for (int i = 0; i < kWidth; i++)
        if (p[(size_t)y * kWidth + i] == kBoxPanel) {
          n++;
          b[0] = std::min(b[0], i), b[1] = std::min(b[1], y);
          b[2] = std::max(b[2], i + 1), b[3] = std::max(b[3], y + 1);
        }
    // A box is a panel of some size, mostly of its colour (its text and
    // buttons on it), not a few pixels of a picture.
    long area = (long)(b[2] - b[0]) * (b[3] - b[1]);
    if (b[2] - b[0] < 100 || b[3] - b[1] < 30 || 2 * n < area) return {-1, -1, -1, -1};
    return b;
  }
  std::vector<uint32_t> region(const std::array<int, 4>& b) { return pixels(b[0], b[1], b[2] - b[0], b[3] - b[1]); }

  // Waits for a box; its bounds and what it shows (all -1 when none came).
  std::array<int, 4> wait_box(std::vector<uint32_t>* shows) {
    std::array<int, 4> b = {-1, -1, -1, -1};
    qp_wait_until(kBound, [&] { return (b = box_bounds())[0] >= 0; });
    if (b[0] >= 0 && shows) *shows = region(b);
    return b;
  }
  // Waits until the region shows `want`. When it does not, both pictures
  // are written beside the program (PPM) for a look.
  bool wait_shows(const std::array<int, 4>& b, const std::vector<uint32_t>& want) {
    if (qp_wait_until(kBound, [&] { return region(b) == want; })) return true;
    auto save = [&](const std::string& name, const std::vector<uint32_t>& p) {
      std::string ppm = "P6 " + std::to_string(b[2] - b[0]) + " " + std::to_string(b[3] - b[1]) + " 255\n";
      for (uint32_t c : p) ppm += {(char)(c >> 16), (char)(c >> 8), (char)c};
      qp_spit(dir + "/" + name, ppm);
    };
    save("wanted.ppm", want);
    save("shown.ppm", region(b));
    ADD_FAILURE() << "the window shows something else: see wanted.ppm and shown.ppm in " << dir;
    return false;
  }

  // The window manager's ping, answered by the main window. The longest
  // wait for an answer goes into the test's report.
  std::map<std::string, int> ping_longest;
  bool ping(const char* when) {
    if (!pinger) pinger = XOpenDisplay(display.c_str());
    if (!pinger) return false;
    auto t0 = std::chrono::steady_clock::now();
    bool answered = qp_ping(pinger, win, std::chrono::seconds(30));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    int& longest = ping_longest[when];
    longest = std::max(longest, (int)ms);
    RecordProperty(std::string("ping_ms_longest_") + when, longest);
    return answered;
  }

  // Every event sent before has been read by the program, and a pass of
  // the box's loop has handled them: two pings answered after them.
  bool settled(const char* when) { return ping(when) && ping(when); }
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
  std::vector<uint32_t> first;
  std::array<int, 4> box = wait_box(&first);
  ASSERT_GE(box[0], 0) << "no save prompt\n" << err();
  kill(prog, SIGTERM);  // waits while the box is open
  // Tab marks the next button: the box takes the keys.
  keys({XK_Tab});
  ASSERT_TRUE(qp_wait_until(kBound, [&] { return region(box) != first; })) << "the box took no key\n" << err();
  keys({XK_Escape});  // Cancel: the program goes on, and the waiting signal asks again
  ASSERT_TRUE(wait_shows(box, first)) << "the second signal did not ask again\n" << err();
  keys({XK_Return});  // Yes
  EXPECT_EQ(end_code(), 0) << err();
  EXPECT_EQ(test_read_text(dir + "/m.oc"), "a(x,y)\r\nx*y\r\n");
}

// Under a window manager, from its close button (the request it sends), the
// save prompt keeps the window alive, and only the box takes its input.
TEST_F(ProgramOnX, SavePromptKeepsTheWindowAliveUnderAWindowManager) {
  if (!start("wm_save", true)) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  // F2 shows the code window; a blank at the end of the text changes the
  // script and keeps it running. The third screenshot comes a frame after
  // the changed text was presented.
  keys({XK_F2, XK_F12});
  ASSERT_TRUE(screenshot(0)) << err();
  ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_PRESS));
  keys({XK_End});
  ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_RELEASE));
  keys({XK_space, XK_F12});
  ASSERT_TRUE(screenshot(1)) << err();
  keys({XK_F12});
  ASSERT_TRUE(screenshot(2)) << err();
  // The code window's title line, in the top left corner: the file's name
  // and the caret's column and line, which a key reaching the editor would
  // change (the text itself has the blinking caret, the picture beside it
  // a moving grid).
  const std::array<int, 4> code = {0, 0, 300, 12};
  std::vector<uint32_t> code_before = region(code);
  ASSERT_FALSE(code_before.empty());
  ASSERT_TRUE(ping("before")) << "the window did not answer the ping even without a box\n" << err();

  qp_wm_close(x, win);
  std::vector<uint32_t> shows;
  std::array<int, 4> box = wait_box(&shows);
  ASSERT_GE(box[0], 0) << "no save prompt\n" << err();
  for (int i = 0; i < 5; i++) ASSERT_TRUE(ping("box")) << "ping " << i << " went unanswered\n" << err();

  // A window moved over the main window and away: the main window is
  // painted again, the box and all.
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  XSetWindowAttributes a = {};
  a.override_redirect = True;
  a.background_pixel = 0xFF00FF;
  Window cover = XCreateWindow(x, DefaultRootWindow(x), rx + box[0] - 40, ry + box[1] - 40,
                               (unsigned)(box[2] - box[0] + 80), (unsigned)(box[3] - box[1] + 80), 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(x, cover);
  XSync(x, False);
  ASSERT_TRUE(qp_wait_until(kBound, [&] {
    std::vector<uint32_t> p = qp_window_pixels(x, DefaultRootWindow(x), rx + box[0], ry + box[1], 16, 16);
    return !p.empty() && std::count(p.begin(), p.end(), 0xFF00FFu) == (long)p.size();
  })) << "the cover never showed";
  XDestroyWindow(x, cover);
  XSync(x, False);
  EXPECT_TRUE(wait_shows(box, shows)) << "the uncovered window was not painted again\n" << err();

  // Keys and a second close request go nowhere: the box stays as it was,
  // no screenshot is taken, the text and the code window are left alone.
  keys({XK_q, XK_z, XK_1, XK_BackSpace, XK_Delete, XK_Home, XK_F2, XK_F12});
  qp_wm_close(x, win);
  ASSERT_TRUE(settled("keys")) << err();
  EXPECT_EQ(region(box), shows);
  EXPECT_EQ(test_read_text(dir + "/QUIX0003.png"), "<missing>");

  // Cancel: the box goes, the window shows what it showed, and the program
  // goes on.
  keys({XK_Escape});
  EXPECT_TRUE(qp_wait_until(kBound, [&] { return box_bounds()[0] < 0; })) << "the box stayed\n" << err();
  EXPECT_TRUE(wait_shows(code, code_before)) << "the code window's title line changed\n" << err();
  keys({XK_F12});
  ASSERT_TRUE(screenshot(3)) << err();

  // The window manager never took the window for hung.
  for (const char* prop : {"_NET_WM_VISIBLE_NAME", "_NET_WM_NAME"}) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* v = nullptr;
    XGetWindowProperty(x, win, XInternAtom(x, prop, False), 0, 1024, False, AnyPropertyType, &type, &format, &n,
                       &after, &v);
    std::string name = v ? std::string((const char*)v, n) : "";
    if (v) XFree(v);
    EXPECT_EQ(name.find("Not Responding"), std::string::npos) << prop << ": " << name;
  }

  // Yes: the file is written whole and the program ends.
  qp_wm_close(x, win);
  ASSERT_GE(wait_box(nullptr)[0], 0) << "no save prompt the second time\n" << err();
  keys({XK_Return});
  EXPECT_EQ(end_code(), 0) << err();
  EXPECT_EQ(test_read_text(dir + "/m.oc"), "(x,y)\r\nx*y\r\n ");
}

}  // namespace
