// The settings file through the program's own start-up and exit, run as an
// ordinary user where permissions matter: a file the user may not write or
// may not read, a FIFO and a file of 2 GiB in its place are left as they
// are (bytes, owner, mode, inode), each said on standard error with the
// file's name and the reason of its own failing call; in a folder as deep as
// a path allows the file is written at exit; the file written at exit holds
// the writer's comments and reads back what the program read.
#include "settings/settings.h"
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"
#include "tests/ordinary_user.h"

#include <gtest/gtest.h>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// showcode=0 is stored as 1 at exit: a file that was read is written back.
const std::string kUserFile = "[OTHER]\r\nkeep=1\r\n[QUIXPLOT]\r\nshowcode=0\r\nxres=320\r\nyres=200\r\n[TAIL]\r\nz=1\r\n";

struct ended {
  int code;  // -2 when it did not end
  std::string err;
};

// Starts the program copy `exe` under `launcher` (none: the tests' own) and
// asks it to close at once: the request waits for its message loop, so
// start-up and exit run whole. Standard error goes beside the program's
// folder.
ended run_and_close(const std::string& exe, const std::vector<std::string>& launcher) {
  std::string err_path = exe.substr(0, exe.rfind('/')) + ".stderr";
  pid_t pid = qp_start_program(exe, {"/win", "/320x200"}, {}, err_path, "", launcher);
  kill(pid, SIGTERM);
  int status = 0;
  // Under emulation on a loaded machine start and exit can take a minute.
  bool done = qp_wait_program(pid, 240000, &status);
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return {done ? qp_exit_code(status) : -2, test_read_text(err_path)};
}

// The program's folder `folder` (made here, in a folder the user reaches),
// given to the ordinary user (who may then write it), holding a copy of the
// program; "" when it cannot be made.
std::string program_folder_for_user(const std::string& folder) {
  char real[PATH_MAX];
  mkdir(folder.c_str(), 0755);
  if (!realpath(folder.c_str(), real) || !qp_give_to_ordinary_user(real) || chmod(real, 0755) != 0) return "";
  return qp_copy_program(QP_QUIXPLOT_BIN, real, "quixplot") == "" ? "" : real;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

struct settings_case {
  const char* name;
  int (*make)(const std::string& path);  // puts the user's file in place; 0 done
  const char* start_reason;              // said at start-up, or null
  const char* exit_reason;               // said at exit, or null
};

int user_file_with_mode(const std::string& path, mode_t mode) {
  return qp_spit(path, kUserFile) && qp_give_to_ordinary_user(path) ? chmod(path.c_str(), mode) : -1;
}

const settings_case kCases[] = {
    {"read-only", [](const std::string& p) { return user_file_with_mode(p, 0444); }, nullptr, "Permission denied"},
    {"unreadable", [](const std::string& p) { return user_file_with_mode(p, 0200); }, "Permission denied", nullptr},
    {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0666); }, "not a regular file", nullptr},
    {"2 GiB",
     [](const std::string& p) { return user_file_with_mode(p, 0644) == 0 ? truncate(p.c_str(), 2147483647) : -1; },
     "File too large", nullptr},
};

TEST(ProgramSettings, FilesTheProgramMayNotTakeAreLeftAsTheyAreAndSaid) {
  if (!qp_ordinary_user_usable()) GTEST_SKIP() << "root here, and no setpriv to run the program as an ordinary user";
  for (const settings_case& c : kCases) {
    qp_user_folder f("prog_ini");
    std::vector<std::string> user;
    ASSERT_TRUE(qp_user_launcher(f, &user)) << c.name;  // false also when there is no folder
    std::string dir = program_folder_for_user(f.path + "/program");
    ASSERT_NE(dir, "") << c.name;
    std::string ini = dir + "/quixplot.ini";
    ASSERT_EQ(c.make(ini), 0) << c.name;
    std::string before = qp_file_facts(ini);
    ended r = run_and_close(dir + "/quixplot", user);
    EXPECT_EQ(r.code, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(qp_file_facts(ini), before) << c.name;
    EXPECT_EQ(qp_dir_entries(dir), 2) << c.name << ": the program and its settings file, nothing left beside";
    // One line for the file, naming it and why; none for anything else.
    std::string line = c.start_reason ? "quixplot: settings not read: " + ini + ": " + c.start_reason +
                                            " (the defaults are used; the file is left as it is)\n"
                                      : "quixplot: settings not saved: " + ini + ": " + c.exit_reason + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(count_of(r.err, "quixplot: settings"), 1u) << c.name << "\n" << r.err;
  }
}

// A folder as deep as leaves room for the settings file's name: its
// temporary file fits beside it, and the exit writes it.
TEST(ProgramSettings, AFolderAsDeepAsAPathAllowsKeepsItsSettings) {
  if (!qp_ordinary_user_usable()) GTEST_SKIP() << "root here, and no setpriv to run the program as an ordinary user";
  qp_user_folder f("prog_deep");
  std::vector<std::string> user;
  ASSERT_TRUE(qp_user_launcher(f, &user));
  char base[PATH_MAX];
  ASSERT_NE(realpath(f.path.c_str(), base), nullptr);
  std::string dir = program_folder_for_user(qp_folder_of_length(base, 4080));
  ASSERT_EQ(dir.size(), 4080u);
  std::string ini = dir + "/quixplot.ini";
  ASSERT_EQ(user_file_with_mode(ini, 0640), 0);
  ended r = run_and_close(dir + "/quixplot", user);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "quixplot: settings"), 0u) << r.err;
  std::string after = test_read_text(ini);
  const std::string kept = "[OTHER]\r\nkeep=1\r\n[TAIL]\r\nz=1\r\n[QUIXPLOT]\r\nxres=320\r\nyres=200\r\n";
  EXPECT_EQ(after.substr(0, kept.size()), kept) << after;
  EXPECT_NE(after.find("\r\nshowcode=1\r\n"), std::string::npos) << after;
  struct stat st;
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(qp_dir_entries(dir), 2);
}

// Every key set apart from its default: what the exit writes is the
// writer's section of what the program read (its comments included), and
// reads back as that record.
TEST(ProgramSettings, TheFileWrittenAtExitHoldsTheCommentsAndReadsBackWhatWasRead) {
  std::string dir = qp_temp_dir("prog_ini_back");
  ASSERT_NE(qp_copy_program(QP_QUIXPLOT_BIN, dir, "quixplot"), "");
  app_settings_t s;
  app_settings_defaults(&s, 1, 0);
  s.xres = 320, s.yres = 200, s.showcode = 0, s.drawprimary = 1, s.curfont = 2, s.fonttrans = -1;
  s.stereopixoff = 10, s.wavzeromax = 2.5, s.usenumcoefs = 2, s.usenumcpu = 3, s.compiler = 0;
  s.sndstreamsiz = 4096, s.midiinput = 2, s.defnetport = 4464, s.netproto = 1;
  strcpy(s.defserver, "example.org");
  strcpy(s.initcode, "(x,y)\rx*y");
  std::string ini = dir + "/quixplot.ini", want = dir + ".want.ini";
  for (const std::string& p : {ini, want}) {
    ASSERT_TRUE(qp_spit(p, "[OTHER]\r\nk=v\r\n"));
    ASSERT_EQ(ini_write_to(p.c_str(), &s), 0);
  }
  ended r = run_and_close(dir + "/quixplot", {});
  EXPECT_EQ(r.code, 0) << r.err;
  s.showcode = 1;  // as the exit stores it
  ASSERT_EQ(ini_write_to(want.c_str(), &s), 0);
  std::string written = test_read_text(ini);
  EXPECT_EQ(written, test_read_text(want));
  for (const char* line : {"\r\nwavzeromax=2.500000 //seconds of consecutive 0's", "\r\nuseasio=0 //1=low-latency",
                           "\r\nfonttrans=-1 //", "\r\ndrawprimary=1 //no effect on Linux"})
    EXPECT_NE(written.find(line), std::string::npos) << line;
  app_settings_t back;
  app_settings_defaults(&back, 8, 1u << 26);
  ASSERT_EQ(ini_read_file(ini.c_str(), &back), 0);
  EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);
}

// A settings file found in another case of its name is the file the exit
// writes back: no second file beside it.
TEST(ProgramSettings, AFileFoundInAnotherCaseIsTheOneWrittenBack) {
  std::string dir = qp_temp_dir("prog_ini_case");
  ASSERT_NE(qp_copy_program(QP_QUIXPLOT_BIN, dir, "quixplot"), "");
  std::string ini = dir + "/QUIXPLOT.INI";
  ASSERT_TRUE(qp_spit(ini, kUserFile));
  ended r = run_and_close(dir + "/quixplot", {});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string after = test_read_text(ini);
  EXPECT_EQ(after.rfind("[OTHER]\r\nkeep=1\r\n", 0), 0u) << after;
  EXPECT_NE(after.find("\r\nshowcode=1\r\n"), std::string::npos) << after;
  EXPECT_EQ(qp_dir_entries(dir), 2) << "the program and its one settings file";
}

// Other programs' sections around the program's, as the program starts
// with them and ends: the header's text inside another section's value is
// no header (that value and the lines after it are kept whole), and a later
// section holding one of the program's keys is not read as the program's
// (the exit writes the default width back).
TEST(ProgramSettings, OtherSectionsAreNeitherReadNorCut) {
  std::string dir = qp_temp_dir("prog_ini_sections");
  ASSERT_NE(qp_copy_program(QP_QUIXPLOT_BIN, dir, "quixplot"), "");
  std::string ini = dir + "/quixplot.ini";
  const std::string before = "[OTHER]\r\ntext=see [QUIXPLOT]\r\nmore=1\r\n";
  const std::string after = "[NEXT]\r\nxres=320\r\nlast=1\r\n";
  ASSERT_TRUE(qp_spit(ini, before + "[QUIXPLOT]\r\nshowcode=0\r\nyres=200\r\n" + after));
  ended r = run_and_close(dir + "/quixplot", {});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string written = test_read_text(ini);
  EXPECT_EQ(written.rfind(before + after + "[QUIXPLOT]\r\nxres=800\r\nyres=200\r\n", 0), 0u) << written;
  EXPECT_NE(written.find("\r\nshowcode=1\r\n"), std::string::npos) << written;
}

}  // namespace
