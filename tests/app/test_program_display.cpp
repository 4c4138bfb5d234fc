// quixplot and TQIFS started where no window can be shown: no display at all
// (as over ssh without X forwarding), a DISPLAY naming an X server that does
// not exist, and an asked-for x11 driver with nothing to connect to. Each
// program ends by itself with one line on stderr that says why and which
// display it tried, a non-zero exit code, and nothing written beside it.
// SDL would otherwise fall back to its offscreen driver and the program run
// on invisibly; that driver is used only when asked for, as every other
// test of the programs asks for it.
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Start-up under emulation on a loaded machine can take seconds; the bound
// only turns a program that runs on into a failure.
constexpr int kBoundMs = 120000;

// Name, size and modification time of every entry of a folder, sorted; the
// folder's own time ("."), which any file made or removed in it changes.
std::string folder_state(const std::string& dir) {
  std::vector<std::string> entries;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, "..")) continue;
      struct stat st;
      std::string path = dir + "/" + e->d_name;
      if (lstat(path.c_str(), &st) != 0) continue;
      entries.push_back(std::string(e->d_name) + " " + std::to_string((long long)st.st_size) + " " +
                        std::to_string((long long)st.st_mtim.tv_sec) + "." +
                        std::to_string((long)st.st_mtim.tv_nsec));
    }
    closedir(d);
  }
  std::sort(entries.begin(), entries.end());
  std::string s;
  for (auto& e : entries) s += e + "\n";
  return s;
}

// An X display number nothing serves: no lock file, no socket in the file
// system or in the abstract namespace.
std::string absent_x_display() {
  std::string sockets = test_read_text("/proc/net/unix");
  for (int n = 4471;; n++) {
    std::string num = std::to_string(n);
    if (test_read_text("/tmp/.X" + num + "-lock") != "<missing>") continue;
    if (access(("/tmp/.X11-unix/X" + num).c_str(), F_OK) == 0) continue;
    if (sockets.find("/tmp/.X11-unix/X" + num + "\n") != std::string::npos) continue;
    return ":" + num;
  }
}

struct program_case {
  const char* name;     // the copy's file name, the line's first word
  const char* binary;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // written beside it first
};

struct display_case {
  std::string what;
  std::vector<std::pair<std::string, std::string>> env;
  const char* reason;   // the reason the line gives; nullptr: SDL's own words
  std::string tried;    // the display tried, in the line's parentheses
};

TEST(ProgramWithoutDisplay, EndsAtOnceWithOneLineAndWritesNothing) {
  const std::vector<program_case> programs = {
    {"quixplot", QP_QUIXPLOT_BIN, {"/win", "/320x200", "m.oc"}, {{"m.oc", "(x,y)\r\nx*y\r\n"}}},
    {"tqifs", QP_TQIFS_BIN, {}, {{"TQIFS.TXT", "h 1 1 5 7 1 1 1 1\r\na 1 0 0 0 0 0 0\r\n"}}},
  };
  // No variable of the user's session may lead SDL to a display: a Wayland
  // compositor is found through XDG_RUNTIME_DIR alone.
  const std::pair<std::string, std::string> no_wayland = {"WAYLAND_DISPLAY", qp_env_unset},
                                            no_runtime = {"XDG_RUNTIME_DIR", qp_env_unset},
                                            no_driver = {"SDL_VIDEODRIVER", qp_env_unset};
  std::string absent = absent_x_display();
  const std::vector<display_case> displays = {
    {"no display", {no_driver, {"DISPLAY", qp_env_unset}, no_wayland, no_runtime}, "no display",
     "DISPLAY is not set"},
    {"no X server at " + absent, {no_driver, {"DISPLAY", absent}, no_wayland, no_runtime},
     nullptr, "DISPLAY is " + absent},
    {"x11 asked for", {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", qp_env_unset}, no_wayland, no_runtime},
     nullptr, "DISPLAY is not set, SDL_VIDEODRIVER is x11"},
  };
  for (const program_case& p : programs) {
    for (const display_case& d : displays) {
      SCOPED_TRACE(p.name + (", " + d.what));
      std::string dir = qp_temp_dir("nodisplay");
      std::string exe = qp_copy_program(p.binary, dir, p.name);
      ASSERT_NE(exe, "");
      for (auto& f : p.files) ASSERT_TRUE(qp_spit(dir + "/" + f.first, f.second));
      std::string before = folder_state(dir);
      std::string err_path = dir + ".stderr";  // outside the program's folder
      pid_t pid = qp_start_program(exe, p.args, d.env, err_path);
      ASSERT_GT(pid, 0);
      int status = 0;
      bool ended = qp_wait_program(pid, kBoundMs, &status);
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      std::string err = test_read_text(err_path);
      ASSERT_TRUE(ended) << "still running with no window after " << kBoundMs / 1000 << " s\n" << err;
      int code = qp_exit_code(status);
      EXPECT_NE(code, -1) << "ended by a signal\n" << err;
      EXPECT_NE(code, 0) << err;
      std::string head = std::string(p.name) + ": cannot open a window: ";
      std::string tail = " (" + d.tried + ")\n";
      if (d.reason) {
        EXPECT_EQ(err, head + d.reason + tail);
      } else {
        EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
        EXPECT_TRUE(err.size() > head.size() + tail.size() &&
                    err.compare(err.size() - tail.size(), tail.size(), tail) == 0)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      }
      EXPECT_EQ(folder_state(dir), before) << "a file was written beside the program";
    }
  }
}

}  // namespace
