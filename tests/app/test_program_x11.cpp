// The quixplot program itself on a real X server (Xvfb, SDL's x11 driver),
// running a 2D script on the graph pool: SIGTERM, the close request of a
// process manager, ends it like the window's close box whatever it is doing
// when the signal comes. While frames run it ends at once. A modal dialog
// (Ctrl+L's file dialog) ends and the exit runs. The save prompt of a
// changed script is a box drawn in the window: a second signal waits while
// it is open, Cancel keeps the program, the waiting signal asks again, and
// Yes saves the script and ends the program; SIGHUP (its terminal closed)
// does the same. Under a window manager
// (openbox) the window stays alive while the box is open: it answers the
// window manager's ping, is painted again when uncovered, and the keys and
// close requests it gets go nowhere but to the box. Its buttons answer as
// they read where the user sees them, in full screen and in a window made
// smaller with the box open, on the release of a press that began on them
// (a tap too); a click on the picture answers nothing; a box that comes to
// a minimised window brings it back. TQIFS's box keeps its window answering
// the window manager. Every step waits on what the program shows (its
// picture, the dialog, a screenshot file, the box); the bounds only turn a
// hang into a failure. Waiting in a system call (an X server that never
// answers), either program is ended within a second by the close signals
// themselves.
#include "settings/settings.h"
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"

#include <gtest/gtest.h>

#include "tests/x11_test_util.h"

#include <X11/Xatom.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <thread>

namespace {

using std::chrono::seconds;
// Start-up and close under emulation on a loaded machine have taken over a
// minute.
constexpr seconds kBound(120);
constexpr int kWidth = 640, kHeight = 480;
// The colour of a message box drawn in the window (its panel).
constexpr uint32_t kBoxPanel = 0xE0D8D0;

// How the workbench is started: with openbox or not, its command line
// (beside the script), the X screen.
struct StartWith {
  bool wm = false;
  std::vector<std::string> args = {"/win", "/" + std::to_string(kWidth) + "x" + std::to_string(kHeight)};
  const char* screen = "1024x768x24";
};

using rect = std::array<int, 4>;  // x0, y0, x1, y1 (exclusive)
inline bool inside(const rect& r, int x, int y) { return x >= r[0] && x < r[2] && y >= r[1] && y < r[3]; }
inline int mid(int a, int b) { return (a + b) / 2; }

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

  // What the program said on standard error, and how it ended if it has.
  std::string err() {
    std::string end = qp_program_end(prog);
    return test_read_text(err_path) + (end.empty() ? "" : "\n" + end + "\n");
  }

  // Waits for `done` while the program runs (qp_wait_on_program).
  template <class F>
  bool until(F done) {
    return qp_wait_on_program(prog, kBound, done);
  }

  // Pixels of the main window, re-found each time: SDL makes its window
  // anew when the renderer comes, and the first one goes away.
  std::vector<uint32_t> pixels(int x0, int y0, int w, int h) {
    win = qp_find_window(x, app_title, QP_MAIN_WINDOW);
    return win ? qp_window_pixels(x, win, x0, y0, w, h) : std::vector<uint32_t>{};
  }

  // The main window's size as it is now (0 by 0 while there is none: SDL
  // may replace the window it found, so a BadWindow just means none).
  std::array<int, 2> win_size() {
    XWindowAttributes a = {};
    win = qp_find_window(x, app_title, QP_MAIN_WINDOW);
    if (!win) return {0, 0};
    qp_x_errors_ignored quiet(x);
    if (!XGetWindowAttributes(x, win, &a)) return {0, 0};
    return {a.width, a.height};
  }

  // Xvfb, with openbox managing the screen when asked. False when Xvfb
  // cannot be started here (or openbox not, when asked: a failure).
  bool start_display(const StartWith& how) {
    display = qp_start_xvfb(&xvfb, how.screen);
    if (display.empty()) return false;
    x = XOpenDisplay(display.c_str());
    EXPECT_NE(x, nullptr);
    if (!x) return false;
    if (how.wm) {
      wm = qp_start_window_manager(x, display, kBound);
      EXPECT_GT(wm, 0) << "openbox could not be started (scripts/install-deps.sh installs it)";
      if (wm <= 0) return false;
    }
    return true;
  }

  // The workbench on its own X server with m.oc, a 2D script, on three pool
  // threads; returns once the window shows the script's picture (the
  // renderer is made, frames run). False when Xvfb cannot be started.
  bool start(const char* tag, bool with_wm = false) {
    StartWith how;
    how.wm = with_wm;
    return start(tag, how);
  }
  bool start(const char* tag, const StartWith& how) {
    if (!start_display(how)) return false;
    dir = qp_temp_dir(tag);
    std::string exe = qp_copy_program(QP_QUIXPLOT_BIN, dir, "quixplot");
    EXPECT_NE(exe, "");
    EXPECT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nusenumcpu=3\r\n"));
    EXPECT_TRUE(qp_spit(dir + "/m.oc", "(x,y)\r\nx*y\r\n"));
    err_path = exe + ".stderr";
    std::vector<std::string> args = how.args;
    args.push_back("m.oc");
    prog = qp_start_program(exe, args, {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}}, err_path);
    EXPECT_GT(prog, 0);
    // x*y colours the lower right quarter (the grid over it is grey).
    bool shown = until([&] {
      std::array<int, 2> size = win_size();
      for (uint32_t p : pixels(size[0] * 3 / 4, size[1] * 3 / 4, 8, 8))
        if ((p >> 16) != (p & 0xFF)) return true;
      return false;
    });
    EXPECT_TRUE(shown) << "the script's picture never showed\n" << err();
    if (!shown) return false;
    // The window has the keyboard, and the program has taken that in
    // before the first key comes (keys that come to an inactive window
    // are not read).
    qp_give_focus(x, win);
    EXPECT_TRUE(until([&] { return qp_focus_of(x) == win; })) << "the window never had the focus";
    return settled("start");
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
    return until([&] { return test_read_text(dir + name) != "<missing>"; });
  }

  // The box drawn in the window: the bounds of its panel (x0, y0, x1, y1),
  // all -1 while there is none.
  std::array<int, 4> box_bounds() {
    auto [w, h] = win_size();
    std::vector<uint32_t> p = pixels(0, 0, w, h);
    std::array<int, 4> b = {w, h, -1, -1};
    if (p.empty()) return {-1, -1, -1, -1};
    long n = 0;
    for (int y = 0; y < h; y++)
      for (int i = 0; i < w; i++)
        if (p[(size_t)y * w + i] == kBoxPanel) {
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
    until([&] { return (b = box_bounds())[0] >= 0; });
    if (b[0] >= 0 && shows) *shows = region(b);
    return b;
  }
  // Waits until the region shows `want`. When it does not, both pictures
  // are written beside the program (PPM) for a look.
  bool wait_shows(const std::array<int, 4>& b, const std::vector<uint32_t>& want) {
    if (until([&] { return region(b) == want; })) return true;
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
    if (!pinger || !qp_program_end(prog).empty()) return false;  // no answer can come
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

  // The buttons of a box as the window shows them, left to right: the
  // marked one's dark face and the white faces of the others, in the
  // lower part of the panel (the caption's white letters are at its top).
  std::vector<rect> buttons(const rect& box) {
    std::vector<uint32_t> p = region(box);
    int w = box[2] - box[0], h = box[3] - box[1];
    std::vector<rect> found;
    if ((int)p.size() != w * h) return found;
    auto face = [&](int i, int y) {
      uint32_t c = p[(size_t)y * w + i];
      return c == 0xFFFFFF || c == 0x000080;
    };
    for (int i = 0; i < w; i++) {
      int top = -1, bottom = -1;
      for (int y = h / 2; y < h; y++)
        if (face(i, y)) bottom = y + 1, top = top < 0 ? y : top;
      if (top < 0) continue;
      if (!found.empty() && found.back()[2] == box[0] + i) {
        rect& r = found.back();
        r[2]++, r[1] = std::min(r[1], box[1] + top), r[3] = std::max(r[3], box[1] + bottom);
      } else {
        found.push_back({box[0] + i, box[1] + top, box[0] + i + 1, box[1] + bottom});
      }
    }
    return found;
  }

  // The pointer, as a user (or an automation tool, events back to back)
  // moves it and its left button: xdotool's steps, positions in the
  // window's pixels.
  struct step {
    enum { MOVE, DOWN, UP } what;
    int x = 0, y = 0;
  };
  void mouse(std::initializer_list<step> steps) {
    std::vector<std::string> args = {"xdotool"};
    for (const step& s : steps) {
      if (s.what == step::MOVE) {
        for (std::string a : {std::string("mousemove"), std::string("--window"), std::to_string(win),
                              std::to_string(s.x), std::to_string(s.y)})
          args.push_back(a);
      } else {
        args.push_back(s.what == step::DOWN ? "mousedown" : "mouseup");
        args.push_back("1");
      }
    }
    ASSERT_EQ(qp_x_tool(display, args), 0) << "xdotool failed (scripts/install-deps.sh installs it)";
  }
  // A press and its release at one point, back to back.
  void click(int cx, int cy) { mouse({{step::MOVE, cx, cy}, {step::DOWN}, {step::UP}}); }

  // F2 shows the code window; a blank at the end of the text changes the
  // script and keeps it running. The third screenshot comes a frame after
  // the changed text was presented.
  void change_script() {
    keys({XK_F2, XK_F12});
    ASSERT_TRUE(screenshot(0)) << err();
    ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_PRESS));
    keys({XK_End});
    ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_RELEASE));
    keys({XK_space, XK_F12});
    ASSERT_TRUE(screenshot(1)) << err();
    keys({XK_F12});
    ASSERT_TRUE(screenshot(2)) << err();
  }

  // The save prompt's buttons, Yes No Cancel; a failure when the box shows
  // other than three.
  std::vector<rect> prompt_buttons(const rect& box) {
    std::vector<rect> b = buttons(box);
    EXPECT_EQ(b.size(), 3u) << "the box's buttons were not found";
    return b;
  }

  // Clicks that must answer nothing leave the box as it was: a click on
  // the spot given (beside the box), and a press on No slid off onto it
  // before its release. Then a tap on the visible Cancel answers Cancel:
  // the box goes and the program goes on (a screenshot is taken).
  void only_cancel_answers(const rect& box, const std::vector<uint32_t>& shows, int ex, int ey) {
    ASSERT_FALSE(inside(box, ex, ey));
    std::vector<rect> b = prompt_buttons(box);
    ASSERT_EQ(b.size(), 3u);
    click(ex, ey);
    ASSERT_TRUE(settled("beside")) << err();
    EXPECT_EQ(region(box), shows) << "a click on the picture changed the box";
    mouse({{step::MOVE, mid(b[1][0], b[1][2]), mid(b[1][1], b[1][3])}, {step::DOWN}, {step::MOVE, ex, ey},
           {step::UP}});
    ASSERT_TRUE(settled("slid off")) << err();
    EXPECT_EQ(region(box), shows) << "a press on No slid off answered";
    ASSERT_EQ(prog > 0 ? kill(prog, 0) : -1, 0) << "the program ended\n" << err();
    click(mid(b[2][0], b[2][2]), mid(b[2][1], b[2][3]));
    EXPECT_TRUE(until([&] { return box_bounds()[0] < 0; })) << "Cancel did not close the box\n"
                                                                           << err();
    keys({XK_F12});
    EXPECT_TRUE(screenshot(3)) << "the program did not go on\n" << err();
  }

  // A dialog drawn in the window (a file dialog, the colour or the Host
  // dialog): its panel, from its title bar (the boxes' colour) down its
  // left edge; all -1 while none shows.
  rect dialog_bounds() {
    auto [w, h] = win_size();
    std::vector<uint32_t> p = pixels(0, 0, w, h);
    if (w <= 0 || (int)p.size() != w * h) return {-1, -1, -1, -1};
    auto c = [&](int x, int y) { return p[(size_t)y * w + x]; };
    for (int y = 0; y < h; y++)
      for (int x = 0, run = 0; x <= w; x++) {
        if (x < w && c(x, y) == 0x404880) {
          run++;
          continue;
        }
        if (run >= 160) {
          int x0 = x - run, y1 = y;
          while (y1 < h && (c(x0, y1) == 0x404880 || c(x0, y1) == kBoxPanel)) y1++;
          return {x0, y, x, y1};
        }
        run = 0;
      }
    return {-1, -1, -1, -1};
  }
  rect wait_dialog(const char* what) {
    rect d = {-1, -1, -1, -1};
    EXPECT_TRUE(qp_wait_until(kBound, [&] { return (d = dialog_bounds())[0] >= 0; })) << "no " << what << "\n"
                                                                                        << err();
    return d;
  }
  bool dialog_closes() { return qp_wait_until(kBound, [&] { return dialog_bounds()[0] < 0; }); }

  // The pixels of a rectangle of the window, and where one colour is in it.
  struct spots {
    std::vector<uint32_t> p;
    rect r;
    int w() const { return r[2] - r[0]; }
    uint32_t at(int x, int y) const { return p[(size_t)(y - r[1]) * w() + (x - r[0])]; }
    // The bounds of the pixels of a colour (all -1: none).
    rect of(uint32_t colour) const {
      rect b = {r[2], r[3], -1, -1};
      for (int y = r[1]; y < r[3]; y++)
        for (int x = r[0]; x < r[2]; x++)
          if (at(x, y) == colour) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
      return b[2] < 0 ? rect{-1, -1, -1, -1} : b;
    }
  };
  spots spots_in(const rect& r) { return {region(r), r}; }

  // A file dialog's parts as it shows them: Open or Save (the marked
  // button, the lowest of its colour) and Cancel (the white face right of
  // it), the highlighted entry of the list, the scroll bar's track (as tall
  // as the rows) and its thumb.
  struct file_parts {
    int ok_x = -1, ok_y = -1, cancel_x = -1, highlight_y = -1;
    rect track = {-1, -1, -1, -1}, thumb = {-1, -1, -1, -1};
    int row_y(int k) const { return track[1] + k * (track[3] - track[1]) / 14 + (track[3] - track[1]) / 28; }
    int entry_x() const { return track[0] - 30; }
    int bar_x() const { return (track[0] + track[2]) / 2; }
  };
  file_parts file_dialog_parts(const rect& d) {
    file_parts f;
    spots s = spots_in(d);
    if ((int)s.p.size() != s.w() * (d[3] - d[1])) return f;
    rect marked = s.of(0x000080);
    if (marked[0] < 0) return f;
    f.ok_y = marked[3] - 5;
    int x0 = d[0];
    while (x0 < d[2] && s.at(x0, f.ok_y) != 0x000080) x0++;
    int x1 = x0;
    while (x1 < d[2] && (s.at(x1, f.ok_y) == 0x000080 || s.at(x1, f.ok_y) == 0xFFFFFF)) x1++;
    f.ok_x = (x0 + x1) / 2;
    int c0 = x1;
    while (c0 < d[2] && s.at(c0, f.ok_y) != 0xFFFFFF) c0++;
    f.cancel_x = c0 + (x1 - x0) / 2;
    f.highlight_y = marked[1] + 6;
    rect track = s.of(0xB0A090), thumb = s.of(0xE0D0C0);
    if (track[0] < 0) return f;
    f.track = track;
    if (thumb[0] >= 0) {
      // The thumb's face and its edge around it; the track's rows, the thumb's too.
      f.thumb = {thumb[0] - 1, thumb[1] - 1, thumb[2] + 1, thumb[3] + 1};
      f.track[1] = std::min(f.track[1], f.thumb[1]);
      f.track[3] = std::max(f.track[3], f.thumb[3]);
    }
    return f;
  }

  // Closed once more, the prompt answered by a key: the program ends and
  // the script on the disk is as given.
  void close_and_answer(KeySym answer, const std::string& script) {
    qp_wm_close(x, win);
    ASSERT_GE(wait_box(nullptr)[0], 0) << "no save prompt the second time\n" << err();
    keys({answer});
    EXPECT_EQ(end_code(), 0) << err();
    EXPECT_EQ(test_read_text(dir + "/m.oc"), script);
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
  ASSERT_TRUE(until([&] {
    std::vector<uint32_t> now = pixels(bx, by, 32, 32);
    return !now.empty() && now != before;
  })) << "the file dialog never showed\n" << err();
  kill(prog, SIGTERM);
  EXPECT_EQ(end_code(), 0) << "the open dialog kept the program from closing\n" << err();
}

// A changed script: the exit asks whether to save it, after the terminate
// signal as after a closed terminal (SIGHUP: the window is still there).
struct ProgramOnXSignalled : ProgramOnX, ::testing::WithParamInterface<int> {};

TEST_P(ProgramOnXSignalled, CloseSignalsThroughTheSavePrompt) {
  const int sig = GetParam();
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
  kill(prog, sig);
  std::vector<uint32_t> first;
  std::array<int, 4> box = wait_box(&first);
  ASSERT_GE(box[0], 0) << "no save prompt\n" << err();
  kill(prog, sig);  // waits while the box is open
  // Tab marks the next button: the box takes the keys.
  keys({XK_Tab});
  ASSERT_TRUE(until([&] { return region(box) != first; })) << "the box took no key\n" << err();
  keys({XK_Escape});  // Cancel: the program goes on, and the waiting signal asks again
  ASSERT_TRUE(wait_shows(box, first)) << "the second signal did not ask again\n" << err();
  keys({XK_Return});  // Yes
  EXPECT_EQ(end_code(), 0) << err();
  EXPECT_EQ(test_read_text(dir + "/m.oc"), "a(x,y)\r\nx*y\r\n");
}
INSTANTIATE_TEST_SUITE_P(Signals, ProgramOnXSignalled, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGHUP ? "SIGHUP" : "SIGTERM");
                         });

// Under a window manager, from its close button (the request it sends), the
// save prompt keeps the window alive, and only the box takes its input.
TEST_F(ProgramOnX, SavePromptKeepsTheWindowAliveUnderAWindowManager) {
  if (!start("wm_save", true)) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  ASSERT_NO_FATAL_FAILURE(change_script());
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
  ASSERT_TRUE(until([&] {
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
  EXPECT_TRUE(until([&] { return box_bounds()[0] < 0; })) << "the box stayed\n" << err();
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

// Full screen: the frame (800 by 500) scaled into the screen (1024 by 768)
// with its aspect kept, 64 rows of black above and below. The buttons
// answer where the screen shows them; the spot where the box's own layout
// has No (in frame pixels) is picture, and a click there answers nothing.
TEST_F(ProgramOnX, InFullScreenTheButtonsAnswerWhereTheyShow) {
  StartWith how;
  how.wm = true;
  how.args = {"/full", "/800x500"};
  if (!start("wm_full", how)) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  auto [sw, sh] = win_size();
  ASSERT_EQ(sw, 1024);
  ASSERT_EQ(sh, 768);
  ASSERT_NO_FATAL_FAILURE(change_script());
  qp_wm_close(x, win);
  std::vector<uint32_t> shows;
  rect box = wait_box(&shows);
  ASSERT_GE(box[0], 0) << "no save prompt\n" << err();
  std::vector<rect> b = prompt_buttons(box);
  ASSERT_EQ(b.size(), 3u);
  const double scale = 1024.0 / 800;
  int ex = (int)(mid(b[1][0], b[1][2]) / scale), ey = (int)((mid(b[1][1], b[1][3]) - 64) / scale);
  ASSERT_NO_FATAL_FAILURE(only_cancel_answers(box, shows, ex, ey));
  // N answers No: the program ends, the script as it was on the disk.
  close_and_answer(XK_n, "(x,y)\r\nx*y\r\n");
}

// A window of 1100 by 850: its save prompt, asked by a close signal while
// the window is minimised, brings the window back. Made 800 by 600 with
// the box open, the window shows the box laid out again for that size; a
// click where its Cancel was before answers nothing, nor does a press on
// No slid off; the visible Cancel answers Cancel. Y answers Yes.
TEST_F(ProgramOnX, InAWindowMadeSmallerTheBoxIsLaidOutAgainAndAnswers) {
  StartWith how;
  how.wm = true;
  how.args = {"/win", "/1100x850"};
  how.screen = "1280x1024x24";
  if (!start("wm_resize", how)) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  ASSERT_NO_FATAL_FAILURE(change_script());
  // Minimised, then the close signal of a logout, say.
  Window main = win;
  XIconifyWindow(x, main, DefaultScreen(x));
  XSync(x, False);
  auto viewable = [&] {
    XWindowAttributes a = {};
    return XGetWindowAttributes(x, main, &a) && a.map_state == IsViewable;
  };
  ASSERT_TRUE(until([&] { return !viewable(); })) << "the window could not be minimised";
  ASSERT_TRUE(settled("minimised")) << err();
  kill(prog, SIGTERM);
  EXPECT_TRUE(until(viewable)) << "the box left the window minimised\n" << err();
  rect box = wait_box(nullptr);
  ASSERT_GE(box[0], 0) << "no save prompt\n" << err();
  keys({XK_Escape});
  ASSERT_TRUE(until([&] { return box_bounds()[0] < 0; })) << "Esc did not close the box\n" << err();

  qp_wm_close(x, win);
  box = wait_box(nullptr);
  ASSERT_GE(box[0], 0) << "no save prompt\n" << err();
  std::vector<rect> before = prompt_buttons(box);
  ASSERT_EQ(before.size(), 3u);
  const int old_x = mid(before[2][0], before[2][2]), old_y = mid(before[2][1], before[2][3]);
  ASSERT_EQ(qp_x_tool(display, {"xdotool", "windowsize", std::to_string(win), "800", "600"}), 0);
  // Laid out again: the box in the middle of the smaller window (its
  // panel, under the title bar, a little below the middle).
  std::vector<uint32_t> shows;
  ASSERT_TRUE(until([&] {
    auto [w, h] = win_size();
    box = box_bounds();
    return w == 800 && h == 600 && box[0] >= 0 && box[2] <= 800 && std::abs(mid(box[0], box[2]) - 400) <= 2 &&
           std::abs(mid(box[1], box[3]) - 300) <= 16;
  })) << "the box was not laid out for the smaller window\n" << err();
  ASSERT_TRUE(settled("resized")) << err();
  box = box_bounds();
  shows = region(box);
  ASSERT_NO_FATAL_FAILURE(only_cancel_answers(box, shows, old_x, old_y));
  // Y answers Yes: the script is saved and the program ends.
  close_and_answer(XK_y, "(x,y)\r\nx*y\r\n ");
}

// File>Open under a window manager, with the mouse alone: one click on the
// proposed (highlighted) entry leaves the dialog open, and so do two clicks
// on it 1.5 s apart; the scroll bar's thumb stands where the list does, a
// press beside it pages, and dragged it takes the list along; a
// double-click opens the entry under it; Cancel closes the dialog and Open
// opens the entry clicked.
TEST_F(ProgramOnX, TheFileDialogAnswersTheMouseAsADesktopsDialogDoes) {
  if (!start("wm_files", true)) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  // The list: [..], b.oc (blue), f00.oc to f29.oc (red), m.oc (proposed,
  // the 33rd entry: the last row of a list scrolled to its end).
  ASSERT_TRUE(qp_spit(dir + "/b.oc", "(x,y,&r,&g,&b)\r\nr=0; g=0; b=255;\r\n"));
  for (int i = 0; i < 30; i++) {
    char n[16];
    snprintf(n, sizeof n, "/f%02d.oc", i);
    ASSERT_TRUE(qp_spit(dir + n, "(x,y,&r,&g,&b)\r\nr=255; g=0; b=0;\r\n"));
  }
  auto shows = [&](uint32_t colour) {
    return qp_wait_until(kBound, [&] {
      std::vector<uint32_t> p = pixels(kWidth * 3 / 4, kHeight * 3 / 4, 8, 8);
      return dialog_bounds()[0] < 0 && std::count(p.begin(), p.end(), colour) > 32;
    });
  };
  auto open_dialog = [&] {
    ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_PRESS));
    keys({XK_l});
    ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_RELEASE));
  };
  ASSERT_NO_FATAL_FAILURE(open_dialog());
  rect d = wait_dialog("open dialog");
  ASSERT_GE(d[0], 0);
  ASSERT_TRUE(settled("dialog")) << err();
  file_parts f = file_dialog_parts(d);
  ASSERT_GE(f.ok_x, 0) << "no Open button";
  ASSERT_GT(f.cancel_x, f.ok_x) << "Cancel is not right of Open";
  ASSERT_GE(f.thumb[0], 0) << "no scroll bar thumb";
  EXPECT_EQ(f.thumb[3], f.track[3]) << "the thumb does not stand at the list's end";
  EXPECT_EQ(f.highlight_y, f.row_y(13)) << "m.oc is not highlighted on the last row";
  // One click on the proposal, and another 1.5 s later: still open.
  click(f.entry_x(), f.highlight_y);
  ASSERT_TRUE(settled("one click")) << err();
  EXPECT_GE(dialog_bounds()[0], 0) << "one click on the proposed entry closed the dialog";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  click(f.entry_x(), f.highlight_y);
  ASSERT_TRUE(settled("second click")) << err();
  ASSERT_GE(dialog_bounds()[0], 0) << "two clicks 1.5 s apart opened the entry";
  // A press above the thumb pages up: the thumb moves up.
  click(f.bar_x(), f.track[1] + 2);
  file_parts paged;
  ASSERT_TRUE(qp_wait_until(kBound, [&] { return (paged = file_dialog_parts(d)).thumb[1] < f.thumb[1]; }))
      << "the page up did not move the thumb\n" << err();
  EXPECT_GT(paged.thumb[1], f.track[1]);
  // The thumb dragged to the top: the list's start, [..] and b.oc.
  int grab = (paged.thumb[1] + paged.thumb[3]) / 2;
  mouse({{step::MOVE, f.bar_x(), grab}, {step::DOWN}, {step::MOVE, f.bar_x(), grab - 20},
         {step::MOVE, f.bar_x(), f.track[1] - 40}, {step::UP}});
  ASSERT_TRUE(qp_wait_until(kBound, [&] { return file_dialog_parts(d).thumb[1] == f.track[1]; }))
      << "the dragged thumb did not come to the top\n" << err();
  // A double-click on b.oc opens it.
  mouse({{step::MOVE, f.entry_x(), f.row_y(1)}, {step::DOWN}, {step::UP}, {step::DOWN}, {step::UP}});
  EXPECT_TRUE(shows(0x0000FF)) << "the double-click did not open b.oc\n" << err();
  // Cancel closes the dialog; the picture stays.
  ASSERT_NO_FATAL_FAILURE(open_dialog());
  d = wait_dialog("open dialog");
  ASSERT_TRUE(settled("dialog again")) << err();
  f = file_dialog_parts(d);
  click(f.cancel_x, f.ok_y);
  EXPECT_TRUE(dialog_closes()) << "Cancel did not close the dialog\n" << err();
  EXPECT_TRUE(shows(0x0000FF)) << err();
  // f00.oc clicked (selected), then Open.
  ASSERT_NO_FATAL_FAILURE(open_dialog());
  d = wait_dialog("open dialog");
  ASSERT_TRUE(settled("dialog once more")) << err();
  f = file_dialog_parts(d);
  EXPECT_EQ(f.highlight_y, f.row_y(1)) << "b.oc is not the proposal";
  click(f.entry_x(), f.row_y(2));
  ASSERT_TRUE(settled("f00 clicked")) << err();
  click(f.ok_x, f.ok_y);
  EXPECT_TRUE(shows(0xFF0000)) << "Open did not open f00.oc\n" << err();
}

// Through the program's start-up under a window manager: the colour dialog
// takes "12" as 0x000012; the Host dialog's TCP clicked, then Cancel,
// leaves the setting as it was (quixplot.ini at exit); a press made on a
// box answered from the keyboard reaches nothing after it (the text keeps
// its caret, nothing is selected); a "()" script whose frame takes 150 ms
// sees each of ten short clicks and taps in bstatus.
TEST_F(ProgramOnX, DialogsAndScriptsTakeTheUsersInputAsGiven) {
  if (!start("wm_input", true)) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  // A text that fills the middle of the window (where the box will be),
  // its colour literal at its end.
  std::string text = "(x,y)\r\n";
  for (int i = 0; i < 30; i++) text += "// " + std::string(56, 'a' + i % 26) + "\r\n";
  text += "x*y+0*0x000000";
  ASSERT_TRUE(qp_spit(dir + "/c.oc", text));
  ASSERT_TRUE(qp_spit(dir + "/count.oc",
                      "()\r\n{\r\n  static n, prev;\r\n  b = bstatus > 0;\r\n"
                      "  if (b != prev) { if (b) n = n + 1; prev = b; }\r\n  cls(0x204000 + n);\r\n"
                      "  t = klock();\r\n  while (klock() - t < 0.15) { }\r\n}\r\n"));
  auto ctrl = [&](KeySym k) {
    ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_PRESS));
    keys({k});
    ASSERT_TRUE(qp_send_key(x, win, XK_Control_L, QP_RELEASE));
  };
  auto load = [&](const char* name) {
    ASSERT_NO_FATAL_FAILURE(ctrl(XK_l));
    ASSERT_GE(wait_dialog("open dialog")[0], 0);
    ASSERT_TRUE(settled("open dialog")) << err();
    for (const char* c = name; *c; c++) keys({*c == '.' ? (KeySym)XK_period : (KeySym)*c});
    keys({XK_Return});
    ASSERT_TRUE(dialog_closes()) << err();
  };
  ASSERT_NO_FATAL_FAILURE(load("c.oc"));

  // The Host dialog: TCP (the lower of the two radio buttons, the only
  // marks of their colour) clicked shows chosen; Cancel (the narrower face
  // of the two buttons) closes it.
  ASSERT_NO_FATAL_FAILURE(ctrl(XK_h));
  rect d = wait_dialog("Host dialog");
  ASSERT_GE(d[0], 0);
  ASSERT_TRUE(settled("host")) << err();
  spots s = spots_in(d);
  rect radios = s.of(0x404040);
  ASSERT_GE(radios[0], 0) << "no radio buttons";
  const int tcp_x = (radios[0] + radios[2]) / 2, tcp_y = radios[3] - 3;
  click(tcp_x, tcp_y);
  ASSERT_TRUE(qp_wait_until(kBound, [&] { return spots_in(d).at(tcp_x, tcp_y) == 0; })) << "TCP is not shown chosen\n"
                                                                                      << err();
  s = spots_in(d);
  int best = -1, most = 0;
  for (int y = d[1]; y < d[3]; y++) {
    int n = 0;
    for (int i = d[0]; i < d[2]; i++) n += s.at(i, y) == 0xF0ECE8;
    if (n > most) most = n, best = y;
  }
  ASSERT_GE(best, 0) << "no buttons";
  int last_run = -1;
  for (int i = d[0] + 1; i < d[2]; i++)
    if (s.at(i, best) == 0xF0ECE8 && s.at(i - 1, best) != 0xF0ECE8) last_run = i;
  click(last_run + 8, best + 4);
  ASSERT_TRUE(dialog_closes()) << "Cancel did not close the Host dialog\n" << err();

  // The colour dialog at the literal: "12", Enter. (The code shows from
  // the frame after F2's: the keys after it wait for that.)
  keys({XK_F2});
  ASSERT_TRUE(settled("code shown")) << err();
  ASSERT_NO_FATAL_FAILURE(ctrl(XK_End));
  ASSERT_NO_FATAL_FAILURE(ctrl(XK_k));
  ASSERT_GE(wait_dialog("colour dialog")[0], 0);
  keys({XK_1, XK_2, XK_Return});
  ASSERT_TRUE(dialog_closes()) << err();
  ASSERT_NO_FATAL_FAILURE(ctrl(XK_s));
  std::string want = text.substr(0, text.size() - 8) + "0x000012";
  ASSERT_TRUE(qp_wait_until(kBound, [&] { return test_read_text(dir + "/c.oc") == want; }))
      << test_read_text(dir + "/c.oc").substr(text.size() - 20) << "\n" << err();

  // The save prompt of a close request, pressed in its middle (over the
  // text behind it) and answered with Esc; the button is released over
  // another line. A key typed then goes where the caret was: the end.
  keys({XK_z});
  ASSERT_TRUE(settled("changed")) << err();  // the close request must find the text changed
  qp_wm_close(x, win);
  rect box = wait_box(nullptr);
  ASSERT_GE(box[0], 0) << "no save prompt\n" << err();
  mouse({{step::MOVE, mid(box[0], box[2]), box[1] + 24}, {step::DOWN}});
  ASSERT_TRUE(settled("pressed")) << err();
  keys({XK_Escape});
  ASSERT_TRUE(qp_wait_until(kBound, [&] { return box_bounds()[0] < 0; })) << "Esc did not close the box\n" << err();
  ASSERT_TRUE(settled("closed")) << err();
  mouse({{step::MOVE, 40, 60}, {step::MOVE, 30, 100}, {step::UP}});
  ASSERT_TRUE(settled("released")) << err();
  keys({XK_q});
  ASSERT_NO_FATAL_FAILURE(ctrl(XK_s));
  EXPECT_TRUE(qp_wait_until(kBound, [&] { return test_read_text(dir + "/c.oc") == want + "zq"; }))
      << "the held press reached the editor: the file ends in "
      << test_read_text(dir + "/c.oc").substr(std::max<size_t>(test_read_text(dir + "/c.oc").size(), 20) - 20)
      << "\n" << err();

  // The slow script, clicked where it shows: 50 ms clicks and taps in
  // turn, each once the one before was counted.
  ASSERT_NO_FATAL_FAILURE(load("count.oc"));
  auto counted = [&](int n) {
    return qp_wait_until(kBound, [&] {
      std::vector<uint32_t> p = pixels(kWidth - 12, kHeight - 12, 4, 4);
      return !p.empty() && std::count(p.begin(), p.end(), 0x204000u + (uint32_t)n) == 16;
    });
  };
  ASSERT_TRUE(counted(0)) << "the counting script did not run\n" << err();
  for (int k = 0; k < 10; k++) {
    std::vector<std::string> a = {"xdotool", "mousemove", "--window", std::to_string(win),
                                  std::to_string(kWidth - 40), std::to_string(kHeight - 40), "mousedown", "1"};
    if (k % 2 == 0) a.insert(a.end(), {"sleep", "0.05"});
    a.insert(a.end(), {"mouseup", "1"});
    ASSERT_EQ(qp_x_tool(display, a), 0);
    ASSERT_TRUE(counted(k + 1)) << "click " << k << (k % 2 ? " (a tap)" : " (50 ms)") << " was not seen\n" << err();
  }
  ASSERT_TRUE(settled("counted")) << err();
  EXPECT_TRUE(counted(10));

  // At exit the settings are written (F4 turned the grid off): the
  // protocol is UDP as it was.
  keys({XK_F4});
  ASSERT_TRUE(settled("grid off")) << err();
  kill(prog, SIGTERM);
  EXPECT_EQ(end_code(), 0) << err();
  std::string ini = test_read_text(dir + "/quixplot.ini");
  EXPECT_NE(ini.find("showgrid=0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("netproto=0"), std::string::npos) << ini;
}

// TQIFS beside a scene with an error, under a window manager: its box is
// drawn in its window, which answers the window manager's ping while the
// box is open; Enter answers it, and the program ends with status 1.
TEST_F(ProgramOnX, TqifsAnswersTheWindowManagerWhileItsBoxIsOpen) {
  StartWith how;
  how.wm = true;
  if (!start_display(how)) {
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";
    return;
  }
  dir = qp_temp_dir("wm_tqifs");
  std::string exe = qp_copy_program(QP_TQIFS_BIN, dir, "tqifs");
  ASSERT_NE(exe, "");
  ASSERT_TRUE(qp_spit(dir + "/TQIFS.TXT", "_setseed 1\r\nh 45 45 320 10 1 x 100 4\r\n"));
  err_path = exe + ".stderr";
  prog = qp_start_program(exe, {}, {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}}, err_path);
  ASSERT_GT(prog, 0);
  const char* caption = "TQ IFS 1.1";
  // The box's panel in the window.
  auto panel = [&] {
    win = qp_find_window(x, caption, QP_MAIN_WINDOW);
    std::vector<uint32_t> p = win ? qp_window_pixels(x, win, 0, 0, 640, 480) : std::vector<uint32_t>{};
    return std::count(p.begin(), p.end(), kBoxPanel);
  };
  ASSERT_TRUE(until([&] { return panel() > 2000; })) << "no box in TQIFS's window\n" << err();
  for (int i = 0; i < 5; i++) ASSERT_TRUE(ping("tqifs box")) << "ping " << i << " went unanswered\n" << err();
  EXPECT_EQ(qp_find_window(x, caption, QP_DIALOG_WINDOW), 0u) << "the box is a window of its own";
  EXPECT_TRUE(qp_send_key(x, win, XK_Return));
  EXPECT_EQ(end_code(), 1) << err();
  EXPECT_NE(err().find("the divisor \"x\" is not a whole number"), std::string::npos) << err();
}

// An X server that takes the connection and never answers: the start of
// either program waits in a read for good, before it has a window. The
// close signals end it within a second, by their default action (no loop
// of the program looks there, and nothing is there to save).
TEST(ProgramWaiting, InASystemCallTheCloseSignalsEndItWithinASecond) {
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int number = 100;  // the display: port 6000 + number
  for (; number < 600; number++) {
    a.sin_port = htons((uint16_t)(6000 + number));
    if (bind(server, (sockaddr*)&a, sizeof a) == 0) break;
  }
  ASSERT_LT(number, 600) << "no free port for the silent X server";
  ASSERT_EQ(listen(server, 8), 0);
  const struct {
    const char* bin;
    int signal;
  } cases[] = {{QP_TQIFS_BIN, SIGTERM}, {QP_TQIFS_BIN, SIGINT}, {QP_TQIFS_BIN, SIGHUP},
               {QP_QUIXPLOT_BIN, SIGTERM}, {QP_QUIXPLOT_BIN, SIGHUP}};
  for (const auto& c : cases) {
    const char* name = strrchr(c.bin, '/') + 1;
    SCOPED_TRACE(std::string(name) + " " + strsignal(c.signal));
    std::string dir = qp_temp_dir("waiting");
    std::string exe = qp_copy_program(c.bin, dir, name);
    ASSERT_NE(exe, "");
    std::string err_path = exe + ".stderr";
    pid_t prog = qp_start_program(
        exe, {}, {{"DISPLAY", "127.0.0.1:" + std::to_string(number)}, {"SDL_VIDEODRIVER", "x11"}}, err_path);
    ASSERT_GT(prog, 0);
    pollfd p = {server, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, (int)std::chrono::milliseconds(kBound).count()), 1) << "the program never connected";
    int connection = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    kill(prog, c.signal);
    auto sent = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = qp_wait_program(prog, (int)std::chrono::milliseconds(kBound).count(), &status);
    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
                  .count();
    if (!ended) qp_end_process(&prog, SIGKILL);
    close(connection);
    ASSERT_TRUE(ended) << "still running\n" << test_read_text(err_path);
    EXPECT_LE(ms, 1000) << "the end took longer than a second";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "wait status " << status;
  }
  close(server);
}

}  // namespace
