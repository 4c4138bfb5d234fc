// TQIFS itself on a real X server (Xvfb, SDL's x11 driver), started as a
// user starts it, on a scene with HiRes output whose render outlasts the
// test: the terminate signal (a desktop's logout, `kill`) ends it by its
// own exit, status 0, whatever it is doing when the signal comes: starting,
// rendering, writing its BMP files after F11, or rendering on after them.
// Each moment is tried several times (more with --gtest_repeat). A BMP file
// it leaves is whole, and no temporary file is left beside it. The time
// from the signal to the end goes into the test's report; the bound only
// turns a hang into a failure, sized for qemu-i386 on a loaded machine.
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"

#include <gtest/gtest.h>

#include "tests/x11_test_util.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;
constexpr std::chrono::seconds kBound(120);
constexpr int kRuns = 3;  // per moment

// Barnsley's fern with HiRes output, 20000 x 16 groups: far more than any
// run of the test lets it trace.
const char *const kScene =
    "_setseed 1\r\nh 46 46 309 10 1 1 20000 4\r\nD\r\n"
    "a 0.01 0 0 0 0.16 0 0\r\na 0.85 0.85 0.04 -0.04 0.85 0 1.6\r\n"
    "a 0.07 0.2 -0.26 0.23 0.22 0 1.6\r\na 0.07 -0.15 0.28 0.26 0.24 0 0.44\r\n";

// When the signal comes: at once (before the window, which is then still
// being made), once the picture shows the first points, or that long
// after F11 was pressed then.
struct moment {
  const char *name;
  bool rendering;  // wait for the first points
  int after_f11_ms;  // -1: no F11
};
const moment kMoments[] = {
    {"at_once", false, -1}, {"rendering", true, -1}, {"f11_0_5s", true, 500}, {"f11_2s", true, 2000},
    {"f11_5s", true, 5000},
};

void PrintTo(const moment &m, std::ostream *os) { *os << m.name; }

struct TqifsEnd : ::testing::TestWithParam<moment> {
  static pid_t xvfb;
  static std::string display;
  Display *x = nullptr;
  pid_t prog = -1;

  static void SetUpTestSuite() { display = qp_start_xvfb(&xvfb); }
  static void TearDownTestSuite() { qp_stop_xvfb(&xvfb); }
  void TearDown() override {
    qp_end_process(&prog, SIGKILL);
    if (x) XCloseDisplay(x);
  }

  // Some pixel of the picture (the window's top 480 rows) is lit.
  bool picture_lit(Window w) {
    for (uint32_t p : qp_window_pixels(x, w, 0, 0, 640, 480))
      if (p) return true;
    return false;
  }
};
pid_t TqifsEnd::xvfb = -1;
std::string TqifsEnd::display;

TEST_P(TqifsEnd, TheTerminateSignalEndsItByItsOwnExit) {
  if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  const moment &m = GetParam();
  x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  long longest_ms = 0;
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string dir = qp_temp_dir((std::string("tqifs_end_") + m.name).c_str());
    std::string exe = qp_copy_program(TQIFS_PROGRAM, dir, "tqifs");
    ASSERT_NE(exe, "");
    ASSERT_TRUE(qp_spit(dir + "/TQIFS.TXT", kScene));
    std::string err_path = dir + "/stderr.txt";
    prog = qp_start_program(exe, {}, {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}}, err_path);
    ASSERT_GT(prog, 0);
    if (m.rendering) {
      // Neither waits past the program's end.
      Window w = 0;
      qp_wait_on_program(prog, kBound, [&] { return (w = qp_find_window(x, "TQ IFS 1.1", QP_MAIN_WINDOW)) != 0; });
      ASSERT_NE(w, 0u) << "no window\n" << test_read_text(err_path) << qp_program_end(prog);
      ASSERT_TRUE(qp_wait_on_program(prog, kBound, [&] { return picture_lit(w); }))
          << "no points\n" << test_read_text(err_path) << qp_program_end(prog);
      if (m.after_f11_ms >= 0) {
        qp_give_focus(x, w);
        ASSERT_TRUE(qp_send_key(x, w, XK_F11));
        usleep((useconds_t)m.after_f11_ms * 1000);
      }
    }
    kill(prog, SIGTERM);
    auto sent = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = qp_wait_program(prog, (int)milliseconds(kBound).count(), &status);
    long ms = (long)std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_TRUE(ended) << "still running " << kBound.count() << " s after the signal\n" << test_read_text(err_path);
    prog = -1;
    longest_ms = std::max(longest_ms, ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ", status "
        << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n" << test_read_text(err_path);
    // What F11 wrote is whole; nothing half-written is left.
    for (auto f : {std::make_pair("TQIFS.BMP", 308278u), std::make_pair("TQIFSHD.BMP", 4916278u)}) {
      std::vector<uint8_t> b = test_read_bytes(dir + "/" + f.first);
      if (!b.empty()) {
        EXPECT_EQ(b.size(), f.second) << f.first;
      }
    }
    EXPECT_EQ(qp_dir_entries(dir), 3 + (int)!test_read_bytes(dir + "/TQIFS.BMP").empty() +
                                       (int)!test_read_bytes(dir + "/TQIFSHD.BMP").empty())
        << "a file beside the program and its scene and stderr other than the BMP files";
  }
  RecordProperty("longest_ms_to_end", (int)longest_ms);
  printf("%s: the longest end took %ld ms\n", m.name, longest_ms);
}

INSTANTIATE_TEST_SUITE_P(Moments, TqifsEnd, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<moment> &i) { return std::string(i.param.name); });

}  // namespace
