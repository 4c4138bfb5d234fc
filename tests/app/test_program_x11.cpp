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
