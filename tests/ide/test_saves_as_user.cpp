// Saves keep what the file is, as an editor's save does: its owner, group,
// mode, extended attributes (a user attribute, a POSIX ACL) and every other
// name of it, also where a rename cannot keep them (another owner, a group
// the saver may not give, two names, a folder the saver may not write, a
// sticky folder of another user): there the new bytes go into the file
// itself, and a full disk leaves it byte for byte. A file that another
// program changed since it was loaded is not written before the user says
// so, through Ctrl+S, the exit's question and Save As onto its name.
// Each save runs as an ordinary user (nobody, with the group `users` where
// the case needs it, when the tests run as root) in a child process, in a
// fresh folder under /tmp that the user can reach.
#include <gtest/gtest.h>

#include "app/app.h"
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "platform/plat_test.h"
#include "tests/app/app_test_util.h"
#include "tests/ordinary_user.h"
#include "tests/full_disk.h"
#include "tests/test_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kOld = "(x,y)\r\nx*y\r\n";
const char *const kNewText = "(x,y)\r// saved\rx+y\r";
const std::string kNewBytes = "(x,y)\r\n// saved\r\nx+y\r\n";
enum { USERS_GID = 100, OTHER_UID = 1 };  // the group `users`; daemon, another user

// What an editor's save keeps of a file, and its bytes.
struct facts {
  std::string bytes;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  std::string attributes;  // every name=value, as root reads them
  bool operator==(const facts &) const = default;
};
std::ostream &operator<<(std::ostream &o, const facts &f) {
  return o << "{bytes \"" << f.bytes << "\", owner " << f.uid << ":" << f.gid << ", mode " << std::oct << f.mode
           << std::dec << ", links " << f.links << ", attributes " << f.attributes << "}";
}
facts facts_of(const std::string &path) {
  facts f;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    f.bytes = "<missing>";
    return f;
  }
  f.bytes = test_read_text(path);
  f.uid = st.st_uid, f.gid = st.st_gid, f.mode = st.st_mode & 07777, f.links = st.st_nlink;
  char names[4096];
  ssize_t n = listxattr(path.c_str(), names, sizeof names);
  std::vector<std::string> list;
  for (ssize_t at = 0; at < n; at += (ssize_t)strlen(names + at) + 1) list.push_back(names + at);
  std::sort(list.begin(), list.end());
  for (const std::string &name : list) {
    char v[4096];
    ssize_t m = getxattr(path.c_str(), name.c_str(), v, sizeof v);
    f.attributes += name + "=" + (m >= 0 ? std::string(v, (size_t)m) : "?") + ";";
  }
  return f;
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d ? readdir(d) : nullptr)
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
  if (d) closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The active window holds `path` as loaded, then the new text, changed.
std::string load_and_change(const std::string &path) {
  code_window_free_all();
  code_window *w = code_window_alloc("");
  if (!w) return "<no window>";
  w->fit = 0;
  code_window_link_front(w);
  active_code_window = w;
  if (!code_window_load_text(path.c_str())) return "<not loaded: " + std::string(strerror(code_window_load_error())) + ">";
  text_set(w, kNewText, (int32_t)strlen(kNewText));
  w->unsaved = 1;
  return "";
}

// The boxes shown since the replies were set, one a line.
std::string boxes(void) {
  std::string out;
  for (int i = 0; i < plat_message_box_count(); i++) out += std::string(plat_message_box_text(i)) + "\n";
  return out;
}

std::string window_state(void) {
  code_window *w = active_code_window;
  return std::string(w->text, (size_t)w->length) == kNewText ? (w->unsaved ? "changed" : "saved") : "<other text>";
}

// ---- what a save keeps --------------------------------------------------------

// An ACL that lets one more user read the file (the kernel's form of
// system.posix_acl_access): owner rw, daemon r, group r, mask r, others none.
std::string acl_value(void) {
  struct entry { uint16_t tag, perm; uint32_t id; };
  const uint32_t version = 2;
  const entry e[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, OTHER_UID}, {0x04, 4, 0xFFFFFFFF},
                     {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
  std::string v((const char *)&version, 4);
  v.append((const char *)e, sizeof e);
  return v;
}

struct keep_case {
  const char *tag;
  bool needs_root;             // files of other users or groups
  std::vector<gid_t> groups;   // the saver's supplementary groups
  // Makes the script (holding kOld) and its folder in dir; "" done, else
  // why the case cannot be tried here (skipped).
  std::string (*make)(const std::string &dir, const std::string &script);
  const char *second_name;     // another name of the same file, or null
};

std::string owned(const std::string &path, uid_t uid, gid_t gid, mode_t mode) {
  if (geteuid() == 0 && chown(path.c_str(), uid, gid) != 0) return "<chown failed>";
  return chmod(path.c_str(), mode) == 0 ? "" : "<chmod failed>";
}
std::string user_file(const std::string &script, mode_t mode) {
  if (!qp_spit(script, kOld)) return "<no file>";
  return owned(script, QP_ORDINARY_UID, QP_ORDINARY_GID, mode);
}

const keep_case kKeepCases[] = {
    {"GroupOfTheSaver", true, {USERS_GID},
     [](const std::string &dir, const std::string &s) -> std::string {
       std::string e = owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755);
       return e.empty() && qp_spit(s, kOld) ? owned(s, QP_ORDINARY_UID, USERS_GID, 0640) : "<no file>";
     },
     nullptr},
    {"GroupTheSaverMayNotGive", true, {},
     [](const std::string &dir, const std::string &s) -> std::string {
       std::string e = owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755);
       return e.empty() && qp_spit(s, kOld) ? owned(s, QP_ORDINARY_UID, USERS_GID, 0664) : "<no file>";
     },
     nullptr},
    {"TwoNames", false, {},
     [](const std::string &dir, const std::string &s) -> std::string {
       std::string e = owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755);
       if (e.empty()) e = user_file(s, 0644);
       return e.empty() && link(s.c_str(), (dir + "/other name.oc").c_str()) == 0 ? "" : "<no link>";
     },
     "other name.oc"},
    {"UserAttribute", false, {},
     [](const std::string &dir, const std::string &s) -> std::string {
       std::string e = owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755);
       if (e.empty()) e = user_file(s, 0644);
       if (!e.empty()) return e;
       if (setxattr(s.c_str(), "user.note", "keep", 4, 0) == 0) return std::string();
       return errno == ENOTSUP ? "the file system of /tmp keeps no user attributes" : "<setxattr failed>";
     },
     nullptr},
    {"Acl", false, {},
     [](const std::string &dir, const std::string &s) -> std::string {
       std::string e = owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755);
       if (e.empty()) e = user_file(s, 0640);
       if (!e.empty()) return e;
       std::string acl = acl_value();
       if (setxattr(s.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0) return std::string();
       return errno == ENOTSUP ? "the file system of /tmp keeps no POSIX ACLs" : "<setxattr failed>";
     },
     nullptr},
    {"AnotherOwner", true, {},
     [](const std::string &dir, const std::string &s) -> std::string {
       std::string e = owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755);
       return e.empty() && qp_spit(s, kOld) ? owned(s, OTHER_UID, OTHER_UID, 0666) : "<no file>";
     },
     nullptr},
    {"FolderTheSaverMayNotWrite", false, {},
     [](const std::string &dir, const std::string &s) -> std::string {
       std::string e = owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755);
       if (e.empty()) e = user_file(s, 0666);
       return e.empty() ? owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0555) : e;
     },
     nullptr},
    {"StickyFolderOfAnotherUser", true, {},
     [](const std::string &dir, const std::string &s) -> std::string {
       std::string e = owned(dir, 0, 0, 01777);
       return e.empty() && qp_spit(s, kOld) ? owned(s, OTHER_UID, OTHER_UID, 0666) : "<no file>";
     },
     nullptr},
};

void PrintTo(const keep_case &c, std::ostream *o) { *o << c.tag; }
struct Keep : ::testing::TestWithParam<keep_case> {};

// Ctrl+S's save as the ordinary user: no box, the window saved, and the
// file (by each of its names) as an editor leaves it: the new bytes, the
// owner, group, mode, link count and attributes it had; nothing else is
// left in its folder.
TEST_P(Keep, ASaveKeepsWhatTheFileIs) {
  const keep_case &c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "the files of other users and groups need root to be made";
  qp_user_folder folder("saves");
  const std::string &dir = folder.path;
  ASSERT_NE(dir, "");
  std::string script = dir + "/a script.oc";
  std::string why = c.make(dir, script);
  if (!why.empty() && why[0] != '<') GTEST_SKIP() << why;
  ASSERT_EQ(why, "");
  facts want = facts_of(script);
  want.bytes = kNewBytes;
  std::vector<std::string> names = entries(dir);
  std::string got = qp_as_ordinary_user(
      [&] {
        std::string e = load_and_change(script);
        if (!e.empty()) return e;
        plat_message_box_script(nullptr, 0);
        int saved = file_save(0);
        return std::to_string(saved) + " " + window_state() + "\n" + boxes();
      },
      c.groups);
  EXPECT_EQ(got, "1 saved\n");
  EXPECT_EQ(facts_of(script), want);
  if (c.second_name) {
    EXPECT_EQ(facts_of(dir + "/" + c.second_name), want);
  }
  EXPECT_EQ(entries(dir), names);
}

INSTANTIATE_TEST_SUITE_P(Cases, Keep, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<keep_case> &i) { return std::string(i.param.tag); });

// A file that a rename cannot keep (two names) on a full disk: the save
// says why, the window stays changed, and both names hold the old bytes.
TEST(KeepOnAFullDisk, TheOldBytesStayAndTheBoxSaysWhy) {
  qp_user_folder folder("saves");
  const std::string &dir = folder.path;
  ASSERT_NE(dir, "");
  full_disk disk;
  disk.make(dir + "/small", 64 * 1024);
  ASSERT_EQ(owned(disk.dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755), "");
  std::string script = disk.dir + "/a.oc", other = disk.dir + "/b.oc";
  ASSERT_EQ(user_file(script, 0644), "");
  ASSERT_EQ(link(script.c_str(), other.c_str()), 0);
  facts before = facts_of(script);
  disk.fill();
  std::string got = qp_as_ordinary_user([&] {
    std::string e = load_and_change(script);
    if (!e.empty()) return e;
    std::string longer = std::string(20000, 'n');  // more than the old text: room must be found
    text_set(active_code_window, longer.c_str(), (int32_t)longer.size());
    int ok[] = {PLAT_ID_OK};
    plat_message_box_script(ok, 1);
    int saved = file_save(0);
    return std::to_string(saved) + " " + (active_code_window->unsaved ? "changed" : "saved") + "\n" + boxes();
  });
  disk.release();
  std::string why = disk.mounted ? "No space left on device" : "File too large";
  EXPECT_EQ(got, "0 changed\nError writing file!\n" + script + "\n" + why + "\n");
  EXPECT_EQ(facts_of(script), before);
  EXPECT_EQ(facts_of(other), before);
  EXPECT_EQ(entries(disk.dir), (std::vector<std::string>{"a.oc", "b.oc"}));
}

// ---- a file changed on disk since it was loaded -------------------------------

enum change_kind { APPENDED, REPLACED };   // a line added; another file renamed over it (an editor's save)
enum save_kind { CTRL_S, EXIT_QUESTION, SAVE_AS };
struct change_case {
  const char *tag;
  change_kind change;
  save_kind save;
};
const change_case kChangeCases[] = {
    {"AppendedThenCtrlS", APPENDED, CTRL_S},
    {"ReplacedThenCtrlS", REPLACED, CTRL_S},
    {"AppendedThenTheExitQuestion", APPENDED, EXIT_QUESTION},
    {"AppendedThenSaveAsOntoItsName", APPENDED, SAVE_AS},
};

const std::string kTheirs = kOld + "// another program's line\r\n";

void change_on_disk(const std::string &path, change_kind how) {
  if (how == APPENDED) {
    FILE *f = fopen(path.c_str(), "ab");
    if (f) fputs("// another program's line\r\n", f), fclose(f);
  } else {
    std::string temp = path + ".new";
    qp_spit(temp, kTheirs);
    rename(temp.c_str(), path.c_str());
  }
}

// One save of the window's text by `how`, with the answers given; its
// result, the window's state and the boxes.
std::string save_by(save_kind how, const std::string &path, std::vector<int> answers) {
  plat_message_box_script(answers.data(), (int)answers.size());
  int result;
  if (how == CTRL_S) {
    result = file_save(0);
  } else if (how == EXIT_QUESTION) {
    int go_on = 1;
    app_exit_command(&go_on);
    result = go_on;
    app_quitting = 0;
  } else {
    const char *reply[] = {path.c_str()};
    file_dialog_script(reply, 1);
    result = file_save_as_dialog(0);
  }
  return std::to_string(result) + " " + window_state() + "\n" + boxes();
}

void PrintTo(const change_case &c, std::ostream *o) { *o << c.tag; }
struct Changed : ::testing::TestWithParam<change_case> {};

// The save asks "NAME changed on disk since it was loaded. Overwrite it?"
// before anything is written: No keeps the other program's file and the
// window's text (still changed); Yes writes the text. A save after that,
// with the file as it was left, asks nothing.
TEST_P(Changed, TheSaveAsksFirstAndNoKeepsBoth) {
  const change_case &c = GetParam();
  qp_user_folder folder("saves");
  const std::string &dir = folder.path;
  ASSERT_NE(dir, "");
  ASSERT_EQ(owned(dir, QP_ORDINARY_UID, QP_ORDINARY_GID, 0755), "");
  std::string script = dir + "/changed.oc";
  ASSERT_EQ(user_file(script, 0644), "");
  std::string question = script + " changed on disk since it was loaded. Overwrite it?\n";
  std::string save_question = "Save changes to " + script + "?\n";
  bool exits = c.save == EXIT_QUESTION;
  std::string got = qp_as_ordinary_user([&] {
    std::string e = load_and_change(script);
    if (!e.empty()) return e;
    change_on_disk(script, c.change);
    std::string out = save_by(c.save, script, exits ? std::vector<int>{PLAT_ID_YES, PLAT_ID_NO} : std::vector<int>{PLAT_ID_NO});
    out += "disk: " + test_read_text(script) + "\n";
    out += save_by(c.save, script, exits ? std::vector<int>{PLAT_ID_YES, PLAT_ID_YES} : std::vector<int>{PLAT_ID_YES});
    out += "disk: " + test_read_text(script) + "\n";
    active_code_window->unsaved = 1;
    out += save_by(CTRL_S, script, {});
    return out;
  });
  std::string asked = exits ? save_question + question : question;
  EXPECT_EQ(got, "0 changed\n" + asked + "disk: " + kTheirs + "\n" +
                     "1 saved\n" + asked + "disk: " + kNewBytes + "\n" +
                     "1 saved\n");
  EXPECT_EQ(test_read_text(script), kNewBytes);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"changed.oc"});
}

INSTANTIATE_TEST_SUITE_P(Cases, Changed, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<change_case> &i) { return std::string(i.param.tag); });

}  // namespace
