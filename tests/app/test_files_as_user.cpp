// Files that a user may not read or write, and names that are no files,
// through the workbench's own start-up with the default settings (the
// command line, File>Open, Ctrl+S, Save As, the exit's question), run as an
// ordinary user (qp_add_test's AS_USER: as nobody from a folder under /tmp
// when the tests run as root, who reads and writes every file). A load that fails changes nothing of the
// window and says why in a box that names the file, at once for a FIFO and
// without a crash for a file of 2 GiB; a file the user may not write is not
// replaced, and the box says so; a name keeps naming the file it named.
// After each case the file's inode (a replaced file has a new one), owner,
// mode, size, time and bytes are what they were.
#include "tests/app/first_use.h"
#include "tests/wait_until.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

const std::string kScript = "(x,y)\r\nx*y\r\n";

std::string real_path(const std::string& p) {
  char r[PATH_MAX];
  return realpath(p.c_str(), r) ? std::string(r) : "<none: " + p + ">";
}

// What a file is on the disk. Its bytes are read only where that cannot
// wait or fill the memory (a regular file of less than 1 MiB), with the
// owner's read bit lent for the moment where the file has none.
struct file_state {
  ino_t ino;
  uid_t uid;
  mode_t mode;
  off_t size;
  long mtime_s, mtime_ns;
  std::string bytes;
  bool operator==(const file_state&) const = default;
};
std::ostream& operator<<(std::ostream& o, const file_state& s) {
  return o << "{ino " << s.ino << ", uid " << s.uid << ", mode " << std::oct << s.mode << std::dec << ", size "
           << s.size << ", bytes \"" << s.bytes << "\"}";
}
file_state state_of(const std::string& path) {
  struct stat st = {};
  if (lstat(path.c_str(), &st) != 0) return {0, 0, 0, -1, 0, 0, "<missing>"};
  file_state s = {st.st_ino, st.st_uid, st.st_mode, st.st_size, (long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec, ""};
  if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) {
    bool lend = !(st.st_mode & S_IRUSR);
    if (lend) chmod(path.c_str(), st.st_mode | S_IRUSR);
    s.bytes = test_read_text(path);
    if (lend) chmod(path.c_str(), st.st_mode & 07777);
  }
  return s;
}

// A FIFO that an open waits on gets a writer after the bound (the open
// then ends, and the test fails instead of hanging).
struct fifo_release {
  std::string path;
  std::atomic<bool> done{false};
  std::thread t;
  explicit fifo_release(const std::string& p) : path(p) {
    t = std::thread([this] {
      if (qp_wait_until(std::chrono::seconds(120), [&] { return done.load(); })) return;
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
  }
  ~fifo_release() {
    done = true;
    t.join();
  }
};

struct AsUser : FirstUse {
  void SetUp() override {
    if (geteuid() == 0) GTEST_SKIP() << "runs as an ordinary user (AS_USER starts it so; setpriv is missing)";
    FirstUse::SetUp();
    file_dialog_names_from_script("");
  }
  void TearDown() override {
    if (!IsSkipped()) FirstUse::TearDown();
  }
  // The code comes into view (a script named on the command line that
  // compiles starts without it), so that typing reaches it.
  void show_code(void) {
    if (app_settings.showcode) return;
    qp_deliver_keystroke({{SDL_SCANCODE_F2, true}, {SDL_SCANCODE_F2, false}});
    pass();
    ASSERT_EQ(app_settings.showcode, 1);
  }
  // A character typed at the caret, compiled (which marks the window
  // changed).
  void change(void) {
    show_code();
    qp_deliver_typed("z");
    pass();
    ASSERT_EQ(active_window->unsaved, 1);
  }
  std::string last_box(void) {
    int n = plat_message_box_count();
    return n ? plat_message_box_text(n - 1) : "<no box>";
  }
};

// What the window and the dialogs hold, compared before and after a load
// that fails.
struct window_names {
  std::string text, path, title, last, snd, pic, capture, cwd;
  bool operator==(const window_names&) const = default;
};
std::ostream& operator<<(std::ostream& o, const window_names& w) {
  return o << "{path " << w.path << ", title " << w.title << ", last " << w.last << ", cwd " << w.cwd << "}";
}
window_names names_now(void) {
  char cwd[PATH_MAX];
  return {std::string(active_window->text, (size_t)active_window->length), active_window->path, active_window->title,
          last_file_name, snd_dialog_name, pic_dialog_name, capture_file_name,
          getcwd(cwd, sizeof cwd) ? cwd : "<none>"};
}

// ---- loads that fail ----------------------------------------------------------

enum what { UNREADABLE, FIFO, SIZE_2G_1, SIZE_3G, FOLDER };
struct refusal {
  const char* tag;
  what kind;
  const char* reason;
};
const refusal kRefusals[] = {
    {"Unreadable", UNREADABLE, "Permission denied"},
    {"Fifo", FIFO, "Not a regular file"},
    {"Size2GiBLess1", SIZE_2G_1, "File too large"},  // 2,147,483,647 bytes: no text holds them
    {"Size3GiB", SIZE_3G, "File too large"},
    {"Folder", FOLDER, "Is a directory"},
};
enum where { COMMAND_LINE, FILE_OPEN };

void make(what kind, const std::string& path) {
  switch (kind) {
  case UNREADABLE:
    ASSERT_TRUE(qp_spit(path, "(x,y)\r\ny\r\n// a secret\r\n"));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    break;
  case FIFO: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
  case SIZE_2G_1:
  case SIZE_3G: {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kind == SIZE_3G ? (off_t)3 << 30 : (off_t)2147483647), 0) << "a sparse file";
    close(fd);
    break;
  }
  case FOLDER: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
  }
}

struct LoadRefusal : AsUser, ::testing::WithParamInterface<std::tuple<refusal, where>> {};

// The box names the file and says why; the window, the dialogs' names and
// the current folder are as they were, and the next save goes where it
// went before (File>Open: the script the window held; the command line: no
// name yet, so Save As asks): the refused file is what it was.
TEST_P(LoadRefusal, ChangesNothingAndSaysWhy) {
  const refusal& c = std::get<0>(GetParam());
  bool from_command_line = std::get<1>(GetParam()) == COMMAND_LINE;
  std::string held = dir + "/held.oc", target = dir + "/refused.oc";
  ASSERT_TRUE(qp_spit(held, kScript));
  make(c.kind, target);
  file_state before = state_of(target);
  fifo_release release(target);
  window_names names;
  std::string named;
  if (from_command_line) {
    start(nullptr, {target.c_str()});
    named = real_path(target);
    names = names_now();
    EXPECT_EQ(names.text, std::string(app_settings.initcode));
    EXPECT_EQ(names.path + names.title + names.last + names.snd + names.pic + names.capture, "");
  } else {
    start(nullptr, {held.c_str()});
    names = names_now();
    ASSERT_EQ(names.path, real_path(held));
    const char* reply[] = {target.c_str()};
    file_dialog_script(reply, 1);
    qp_deliver_ctrl(SDL_SCANCODE_L);
    pass();
    named = target;
  }
  EXPECT_EQ(last_box(), "Error reading file!\n" + named + "\n" + c.reason);
  EXPECT_EQ(names_now(), names);
  change();
  const char* cancel[] = {""};
  file_dialog_script(cancel, 1);
  int dialogs = ide_file_dialog_count();
  qp_deliver_ctrl(SDL_SCANCODE_S);
  pass();
  if (from_command_line) {
    EXPECT_EQ(ide_file_dialog_count(), dialogs + 1);  // Save As asked for a name
  } else {
    EXPECT_EQ(test_read_text(held), "z" + kScript);
  }
  EXPECT_EQ(state_of(target), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadRefusal,
                         ::testing::Combine(::testing::ValuesIn(kRefusals), ::testing::Values(COMMAND_LINE, FILE_OPEN)),
                         [](const ::testing::TestParamInfo<std::tuple<refusal, where>>& i) {
                           return std::string(std::get<0>(i.param).tag) +
                                  (std::get<1>(i.param) == COMMAND_LINE ? "OnTheCommandLine" : "ThroughFileOpen");
                         });

// ---- saves that are refused ----------------------------------------------------

enum save_by { CTRL_S, EXIT_QUESTION, SAVE_AS };
struct ReadOnly : AsUser, ::testing::WithParamInterface<save_by> {};

// A script the user made read-only (0444) is not replaced: Ctrl+S, the
// exit's "Save changes" and Save As onto it each show "Error writing
// file!" with its name and the reason; the window stays unsaved (the exit
// does not go on), and the file is what it was.
TEST_P(ReadOnly, AFileTheUserMayNotWriteIsNotReplaced) {
  std::string script = dir + "/ro.oc", other = dir + "/other.oc";
  ASSERT_TRUE(qp_spit(script, kScript));
  ASSERT_TRUE(qp_spit(other, "(x,y)\r\nx\r\n"));
  std::string target = GetParam() == SAVE_AS ? other : script;
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  file_state before = state_of(target);
  start(nullptr, {script.c_str()});
  change();
  std::string named = real_path(target);
  if (GetParam() == CTRL_S) {
    qp_deliver_ctrl(SDL_SCANCODE_S);
    pass();
  } else if (GetParam() == EXIT_QUESTION) {
    int replies[] = {PLAT_ID_YES};
    plat_message_box_script(replies, 1);
    int go_on = 1;
    app_exit_command(&go_on);
    EXPECT_EQ(go_on, 0);
    EXPECT_EQ(app_quitting, 0);
    ASSERT_EQ(plat_message_box_count(), 2);
    EXPECT_EQ(std::string(plat_message_box_text(0)), "Save changes to " + named + "?");
  } else {
    const char* reply[] = {named.c_str()};
    file_dialog_script(reply, 1);
    file_save_as_dialog(0);
    EXPECT_EQ(std::string(active_window->path), named);  // the window has the new name, unsaved
  }
  EXPECT_EQ(last_box(), "Error writing file!\n" + named + "\nPermission denied");
  EXPECT_EQ(active_window->unsaved, 1);
  EXPECT_EQ(state_of(target), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnly, ::testing::Values(CTRL_S, EXIT_QUESTION, SAVE_AS),
                         [](const ::testing::TestParamInfo<save_by>& i) {
                           return i.param == CTRL_S ? "CtrlS" : i.param == EXIT_QUESTION ? "ExitQuestion" : "SaveAs";
                         });

// ---- names --------------------------------------------------------------------

// Started in a folder deeper than a path can name, `quixplot d/a.oc`
// cannot record the file's full name (the folder's own path cannot be
// read), which a save after the move into d/ would need: the load is
// refused and says why; nothing is written anywhere, d/a.oc is as it was.
TEST_F(AsUser, ARelativeNameFromAFolderDeeperThanAPathIsRefusedWithAReason) {
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const std::string step(200, 'x');
  size_t depth = dir.size();
  while (depth <= PATH_MAX) {
    ASSERT_EQ(mkdir(step.c_str(), 0755), 0);
    ASSERT_EQ(chdir(step.c_str()), 0);
    depth += step.size() + 1;
  }
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_TRUE(qp_spit("d/a.oc", kScript));
  int deep = open(".", O_PATH | O_DIRECTORY);
  ASSERT_GE(deep, 0);
  std::string at = "/proc/self/fd/" + std::to_string(deep);  // the deep folder, named in a short path
  file_state before = state_of(at + "/d/a.oc");
  ASSERT_EQ(before.bytes, kScript);
  start(nullptr, {"d/a.oc"});
  EXPECT_EQ(last_box(), "Error reading file!\nd/a.oc\nFile name too long");
  EXPECT_STREQ(active_window->path, "");
  change();
  const char* cancel[] = {""};
  file_dialog_script(cancel, 1);
  qp_deliver_ctrl(SDL_SCANCODE_S);
  pass();
  EXPECT_EQ(state_of(at + "/d/a.oc"), before);
  EXPECT_EQ(qp_dir_entries(at + "/d"), 1);  // no d/d/a.oc, nor anything else
  close(deep);
}

// `quixplot 'a\b.oc'` beside a folder a/ holding b.oc: the file named
// a\b.oc is the script, loaded and saved; a/b.oc is left alone.
TEST_F(AsUser, ANameThatExistsAsItStandsIsThatFile) {
  ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
  ASSERT_TRUE(qp_spit(dir + "/a/b.oc", "(x,y)\r\ny\r\n"));
  ASSERT_TRUE(qp_spit(dir + "/a\\b.oc", kScript));
  file_state inner = state_of(dir + "/a/b.oc");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  start(nullptr, {"a\\b.oc"});
  EXPECT_EQ(std::string(active_window->path), real_path(dir) + "/a\\b.oc");
  EXPECT_STREQ(active_window->title, "a\\b.oc");
  change();
  qp_deliver_ctrl(SDL_SCANCODE_S);
  pass();
  EXPECT_EQ(active_window->unsaved, 0);
  EXPECT_EQ(test_read_text(dir + "/a\\b.oc"), "z" + kScript);
  EXPECT_EQ(state_of(dir + "/a/b.oc"), inner);
}

// A script whose path has 4,095 bytes (in a folder of 4,080) loads and is
// saved into itself, keeping its mode; nothing else is left in its folder.
TEST_F(AsUser, AScriptOfTheLongestPathIsSavedIntoItself) {
  char real_dir[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), real_dir), nullptr);
  std::string folder = real_dir;
  while (folder.size() < 4080) {
    folder += "/" + std::string(std::min<size_t>(200, 4080 - folder.size() - 1), 'f');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder.size();
  }
  std::string script = folder + "/" + std::string(11, 's') + ".oc";
  ASSERT_EQ(script.size(), 4095u);
  ASSERT_TRUE(qp_spit(script, kScript));
  ASSERT_EQ(chmod(script.c_str(), 0640), 0);
  start(nullptr, {script.c_str()});
  ASSERT_EQ(std::string(active_window->path), script);
  change();
  qp_deliver_ctrl(SDL_SCANCODE_S);
  pass();
  EXPECT_EQ(plat_message_box_count(), 0) << last_box();
  EXPECT_EQ(active_window->unsaved, 0);
  file_state after = state_of(script);
  EXPECT_EQ(after.bytes, "z" + kScript);
  EXPECT_EQ(after.mode & 07777, 0640u);
  EXPECT_EQ(qp_dir_entries(folder), 1);
}

}  // namespace
