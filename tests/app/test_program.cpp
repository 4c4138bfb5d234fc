// The quixplot program itself, started through the i386 launcher on SDL's
// offscreen driver: the workbench runs to its message loop and exits cleanly
// when asked to close; a copy under another name with an appended block runs
// its "main.oc" in run-only mode; a block without "main.oc" ends with
// "Load error".
#include "tests/app/app_test_util.h"

#include <gtest/gtest.h>
#include <csignal>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int count_threads(const std::string& proc) {
  DIR* d = opendir((proc + "/task").c_str());
  if (!d) return 0;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

struct run_result {
  int exit_code;   // -1 when killed by a signal
  std::string err;
};

// Starts the program in its folder; after `close_after_ms` sends SIGTERM (the
// program's close request) unless it has ended by itself.
run_result run_program(const std::string& exe, const std::vector<std::string>& args, int close_after_ms) {
  const char* emu = getenv("QP_EMULATOR");
  std::string err_path = exe + ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    std::string folder = exe.substr(0, exe.rfind('/'));
    if (chdir(folder.c_str()) != 0) _exit(120);
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<char*> argv;
    if (emu && *emu) argv.push_back((char*)emu);
    argv.push_back((char*)exe.c_str());
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(121);
  }
  int status = 0;
  bool done = false;
  // A close signal before the program has set up its handler would end it
  // by the default action: wait until start-up has started the synth voice
  // thread (one more thread than the emulator's own two, or than the main
  // thread alone), which comes after the handler.
  char exe_link[4096];
  std::string proc = "/proc/" + std::to_string(pid);
  int need = 2;
  for (int waited = 0; waited < 60000 && !done; waited += 20) {
    ssize_t n = readlink((proc + "/exe").c_str(), exe_link, sizeof exe_link - 1);
    if (n > 0) {
      exe_link[n] = 0;
      need = strstr(exe_link, "qemu") ? 3 : 2;
      if (count_threads(proc) >= need) break;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) done = true;
    else usleep(20000);
  }
  for (int waited = 0; !done && waited < close_after_ms; waited += 50) {
    if (waitpid(pid, &status, WNOHANG) == pid) { done = true; break; }
    usleep(50000);
  }
  if (!done) {
    kill(pid, SIGTERM);
    for (int waited = 0; waited < 60000; waited += 50) {
      if (waitpid(pid, &status, WNOHANG) == pid) { done = true; break; }
      usleep(50000);
    }
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run_result r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = qp_slurp(err_path);
  return r;
}

std::string copy_program(const std::string& dir, const char* name) {
  std::string out = dir + "/" + name;
  EXPECT_TRUE(qp_spit(out, qp_slurp(QP_QUIXPLOT_BIN)));
  chmod(out.c_str(), 0755);
  return out;
}

TEST(Program, WorkbenchRunsToTheLoopAndClosesCleanly) {
  std::string dir = qp_temp_dir("prog");
  std::string exe = copy_program(dir, "quixplot");
  run_result r = run_program(exe, {"/win", "/320x200"}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Nothing changed and the size option never reaches the settings file.
  EXPECT_EQ(qp_slurp(dir + "/quixplot.ini"), "<missing>");
}

TEST(Program, WorkbenchWritesChangedSettingsAtExit) {
  std::string dir = qp_temp_dir("prog2");
  std::string exe = copy_program(dir, "QuixPlot.exe");
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[OTHER]\r\nkeep=1\r\n[QUIXPLOT]\r\nshowcode=0\r\nxres=320\r\nyres=200\r\n"));
  run_result r = run_program(exe, {}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string ini = qp_slurp(dir + "/quixplot.ini");
  EXPECT_EQ(ini.substr(0, 31), "[OTHER]\r\nkeep=1\r\n[QUIXPLOT]\r\nxr");
  EXPECT_NE(ini.find("\r\nshowcode=1\r\n"), std::string::npos);
  EXPECT_NE(ini.find("\r\nxres=320\r\n"), std::string::npos);
}

TEST(Program, StandaloneCopyRunsItsMainScriptInRunOnlyMode) {
  std::string dir = qp_temp_dir("standalone");
  std::string exe = dir + "/ifsdemo";
  ASSERT_TRUE(qp_make_standalone(QP_QUIXPLOT_BIN, exe, {{"main.oc", "(x,y)\r\nx*y\r\n"}, {"pic.png", "x"}}));
  // A settings file that would be rewritten (showcode=0) by the workbench.
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nshowcode=0\r\nxres=320\r\nyres=200\r\n"));
  run_result r = run_program(exe, {}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Load error"), std::string::npos) << r.err;
  EXPECT_EQ(qp_slurp(dir + "/quixplot.ini"), "[QUIXPLOT]\r\nshowcode=0\r\nxres=320\r\nyres=200\r\n");
}

TEST(Program, StandaloneBlockWithoutMainScriptIsALoadError) {
  std::string dir = qp_temp_dir("standalone2");
  std::string exe = dir + "/broken";
  ASSERT_TRUE(qp_make_standalone(QP_QUIXPLOT_BIN, exe, {{"other.oc", "x"}}));
  run_result r = run_program(exe, {}, 30000);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("Load error"), std::string::npos) << r.err;
}

TEST(Program, CopyWithoutBlockStartsLikeTheWorkbench) {
  std::string dir = qp_temp_dir("standalone3");
  std::string exe = copy_program(dir, "renamed");
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nxres=320\r\nyres=200\r\n"));
  run_result r = run_program(exe, {}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Load error"), std::string::npos);
}

}  // namespace
