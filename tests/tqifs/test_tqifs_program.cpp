// TQIFS itself on a real X server (Xvfb, SDL's x11 driver), started as a
// user starts it, on a scene with HiRes output whose render outlasts the
// test: the terminate signal (a desktop's logout, `kill`), Ctrl+C and a
// closed terminal end it by its own exit, status 0, whatever it is doing
// when the signal comes: starting, rendering for a while, writing its BMP
// files after F11, or rendering on after them. Each moment is tried several
// times (more with --gtest_repeat). A BMP file it leaves is whole, and no
// temporary file is left beside it. A render ends within a second of the
// signal, the user's limit; the other bounds only turn a hang into a
// failure, sized for qemu-i386 on a loaded machine.
//
// A scene or palette that is no file TQIFS can take (a FIFO, a link to
// /dev/zero, a folder, a sparse file of 3 GiB) is refused before anything
// could wait or fill the memory: the box in the window and the line on
// standard error name the file and why, and the signals end it at once
// while the box is open.
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"

#include <gtest/gtest.h>

#include "tests/x11_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

namespace {

using std::chrono::milliseconds;
constexpr std::chrono::seconds kBound(120);

// Barnsley's fern with HiRes output, 20000 x 16 groups: far more than any
// run of the test lets it trace.
const char *const kScene =
    "_setseed 1\r\nh 46 46 309 10 1 1 20000 4\r\nD\r\n"
    "a 0.01 0 0 0 0.16 0 0\r\na 0.85 0.85 0.04 -0.04 0.85 0 1.6\r\n"
    "a 0.07 0.2 -0.26 0.23 0.22 0 1.6\r\na 0.07 -0.15 0.28 0.26 0.24 0 0.44\r\n";

// When the signal comes, and which: at once (before the window, which is
// then still being made), that long after the picture shows the first
// points, or that long after F11 was pressed then.
struct moment {
  const char *name;
  int signal;
  int rendering_ms;  // -1: at once, else after the first points
  int after_f11_ms;  // -1: no F11
  bool within_a_second;  // the end is bounded by the user's limit
  int runs;
};
const moment kMoments[] = {
    {"at_once", SIGTERM, -1, -1, false, 3},
    {"rendering", SIGTERM, 0, -1, true, 3},
    {"render_0_2s_term", SIGTERM, 200, -1, true, 1},
    {"render_0_2s_int", SIGINT, 200, -1, true, 1},
    {"render_1s_term", SIGTERM, 1000, -1, true, 1},
    {"render_1s_int", SIGINT, 1000, -1, true, 1},
    {"render_1s_hup", SIGHUP, 1000, -1, true, 1},
    {"render_3s_term", SIGTERM, 3000, -1, true, 1},
    {"render_3s_int", SIGINT, 3000, -1, true, 1},
    // The files take their time to reach the disk (the program ends after
    // them): only a hang is bounded.
    {"f11_0_5s", SIGTERM, 0, 500, false, 3},
    {"f11_2s", SIGTERM, 0, 2000, false, 3},
    {"f11_5s", SIGTERM, 0, 5000, false, 3},
};

// The milliseconds from now until the program has ended (-1 when it has
// not within the bound), its wait status in *status.
long ms_to_end(pid_t prog, int *status) {
  auto sent = std::chrono::steady_clock::now();
  if (!qp_wait_program(prog, (int)milliseconds(kBound).count(), status)) return -1;
  return (long)std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent).count();
}

std::string ended_by(int status) {
  return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                             : "status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void PrintTo(const moment &m, std::ostream *os) { *os << m.name; }

// An X server of the suite's own for TQIFS to show its window on.
struct TqifsOnX : ::testing::Test {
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
  // A box is drawn in the window: many pixels of its panel's colour.
  bool box_shown() {
    Window w = qp_find_window(x, "TQ IFS 1.1", QP_MAIN_WINDOW);
    std::vector<uint32_t> p = w ? qp_window_pixels(x, w, 0, 0, 640, 480) : std::vector<uint32_t>{};
    return std::count(p.begin(), p.end(), 0xE0D8D0u) > 2000;
  }
};
pid_t TqifsOnX::xvfb = -1;
std::string TqifsOnX::display;

struct TqifsEnd : TqifsOnX, ::testing::WithParamInterface<moment> {};

TEST_P(TqifsEnd, TheCloseSignalsEndItByItsOwnExit) {
  if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  const moment &m = GetParam();
  x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  long longest_ms = 0;
  for (int run = 0; run < m.runs; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string dir = qp_temp_dir((std::string("tqifs_end_") + m.name).c_str());
    std::string exe = qp_copy_program(TQIFS_PROGRAM, dir, "tqifs");
    ASSERT_NE(exe, "");
    ASSERT_TRUE(qp_spit(dir + "/TQIFS.TXT", kScene));
    std::string err_path = dir + "/stderr.txt";
    prog = qp_start_program(exe, {}, {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}}, err_path);
    ASSERT_GT(prog, 0);
    if (m.rendering_ms >= 0) {
      // Neither waits past the program's end.
      Window w = 0;
      qp_wait_on_program(prog, kBound, [&] { return (w = qp_find_window(x, "TQ IFS 1.1", QP_MAIN_WINDOW)) != 0; });
      ASSERT_NE(w, 0u) << "no window\n" << test_read_text(err_path) << qp_program_end(prog);
      ASSERT_TRUE(qp_wait_on_program(prog, kBound, [&] { return picture_lit(w); }))
          << "no points\n" << test_read_text(err_path) << qp_program_end(prog);
      usleep((useconds_t)m.rendering_ms * 1000);
      if (m.after_f11_ms >= 0) {
        qp_give_focus(x, w);
        ASSERT_TRUE(qp_send_key(x, w, XK_F11));
        usleep((useconds_t)m.after_f11_ms * 1000);
      }
    }
    kill(prog, m.signal);
    int status = 0;
    long ms = ms_to_end(prog, &status);
    ASSERT_GE(ms, 0) << "still running " << kBound.count() << " s after the signal\n" << test_read_text(err_path);
    prog = -1;
    longest_ms = std::max(longest_ms, ms);
    if (m.within_a_second) {
      EXPECT_LE(ms, 1000) << "the end took longer than a second";
    }
    // At once the start-up may still wait for the X server when the signal
    // comes: the signal then ends it by its own default action.
    bool own_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    bool signal_end = m.rendering_ms < 0 && WIFSIGNALED(status) && WTERMSIG(status) == m.signal;
    EXPECT_TRUE(own_exit || signal_end) << "ended by " << ended_by(status) << "\n" << test_read_text(err_path);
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

// ---- files TQIFS cannot take ----------------------------------------------------
// What stands where TQIFS reads a file of its own.
struct refused {
  const char *name;
  const char *file;  // TQIFS.TXT or TQIFS.pal
  int (*make)(const std::string &path);
  const char *reason;
  int status;  // after the box: 1 for the scene; a palette's render goes on, ended by the signal
};
int make_fifo(const std::string &p) { return mkfifo(p.c_str(), 0666); }
int make_dev_zero_link(const std::string &p) { return symlink("/dev/zero", p.c_str()); }
int make_folder(const std::string &p) { return mkdir(p.c_str(), 0755); }
int make_3_gib(const std::string &p) {  // sparse: no disk space taken
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int r = fd >= 0 ? ftruncate(fd, (off_t)3 << 30) : -1;
  if (fd >= 0) close(fd);
  return r;
}
const refused kRefused[] = {
    {"scene_fifo", "TQIFS.TXT", make_fifo, "Not a regular file", 1},
    {"scene_dev_zero", "TQIFS.TXT", make_dev_zero_link, "Not a regular file", 1},
    {"scene_folder", "TQIFS.TXT", make_folder, "Is a directory", 1},
    {"scene_3_gib", "TQIFS.TXT", make_3_gib, "File too large", 1},
    {"palette_fifo", "TQIFS.pal", make_fifo, "Not a regular file", 0},
};

// Headless, the box is its line on standard error, and a refused scene
// ends the program by itself. On X the box shows in the window, and
// SIGTERM or Ctrl+C end the program within a second while it is open.
TEST_F(TqifsOnX, AFileItCannotTakeIsSaidAndNeverWaitedOn) {
  if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  for (const refused &c : kRefused) {
    for (int sig : {0, SIGTERM, SIGINT}) {
      bool scene = std::string(c.file) == "TQIFS.TXT";
      if (!sig && !scene) continue;  // a palette's render waits for a close
      SCOPED_TRACE(std::string(c.name) + (sig == SIGTERM ? " SIGTERM" : sig == SIGINT ? " SIGINT" : " headless"));
      std::string dir = qp_temp_dir((std::string("tqifs_refused_") + c.name).c_str());
      std::string exe = qp_copy_program(TQIFS_PROGRAM, dir, "tqifs");
      ASSERT_NE(exe, "");
      if (!scene) {
        ASSERT_TRUE(qp_spit(dir + "/TQIFS.TXT", kScene));
      }
      ASSERT_EQ(c.make(dir + "/" + c.file), 0) << strerror(errno);
      char real[PATH_MAX];
      ASSERT_NE(realpath(dir.c_str(), real), nullptr);
      std::string said = std::string("TQ IFS 1.1: Cannot read ") + real + "/" + c.file + ": " + c.reason +
                         (scene ? "" : " (the default palette is used)") + "\n";
      std::string err_path = dir + "/stderr.txt";
      std::vector<std::pair<std::string, std::string>> env;
      if (sig) env = {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}};
      prog = qp_start_program(exe, {}, env, err_path);
      ASSERT_GT(prog, 0);
      int status = 0;
      if (sig) {
        ASSERT_TRUE(qp_wait_until(kBound, [&] { return test_read_text(err_path) == said && box_shown(); }))
            << "no box, or another message:\n" << test_read_text(err_path);
        kill(prog, sig);
      }
      long ms = ms_to_end(prog, &status);
      ASSERT_GE(ms, 0) << "still running\n" << test_read_text(err_path);
      prog = -1;
      if (sig) {
        EXPECT_LE(ms, 1000) << "the end took longer than a second";
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "ended by " << ended_by(status);
      EXPECT_EQ(test_read_text(err_path), said);
      unlink((dir + "/" + c.file).c_str());  // the sparse file goes at once
    }
  }
}

}  // namespace
