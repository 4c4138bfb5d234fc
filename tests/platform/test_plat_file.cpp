// Replacing a file whole: the new bytes arrive only when every write went
// well; a full disk, a folder's name, a file the user may not write or an
// abandoned write leave the old file byte for byte, and no temporary file
// stays behind; a path as long as a path can be is replaced like any other.
#include <gtest/gtest.h>
#include "platform/platform.h"
#include "tests/ordinary_user.h"
#include "tests/full_disk.h"
#include "tests/test_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string temp_dir(const char *tag) {
  const char *base = getenv("QP_TEST_TMP");
  std::string t = std::string(base && *base ? base : "/tmp") + "/" + tag + "XXXXXX";
  mkdir(base && *base ? base : "/tmp", 0755);
  return mkdtemp(&t[0]) ? t : std::string();
}

void spit(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The record is the caller's when it asks for it (the reason, the stamp).
int write_whole(const std::string &path, const std::string &bytes, int mode = PLAT_REPLACE_MODE_DEFAULT,
                plat_replace_file *record = nullptr) {
  plat_replace_file own;
  plat_replace_file &r = record ? *record : own;
  FILE *f = plat_replace_begin(&r, path.c_str(), mode);
  if (!f) return -2;
  if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    plat_replace_abort(&r);
    return -1;
  }
  return plat_replace_commit(&r);
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(ReplaceFile, NewAndReplacedFilesWithTheirPermissions) {
  std::string dir = temp_dir("replace");
  std::string p = dir + "/a.oc";
  ASSERT_EQ(write_whole(p, "first"), 0);
  EXPECT_EQ(test_read_text(p), "first");
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of(p), 0666 & ~mask);
  // The old file's bits stay; an exact mode is applied whatever was there.
  chmod(p.c_str(), 0600);
  ASSERT_EQ(write_whole(p, "second, longer"), 0);
  EXPECT_EQ(test_read_text(p), "second, longer");
  EXPECT_EQ(mode_of(p), 0600u);
  ASSERT_EQ(write_whole(p, "x", PLAT_REPLACE_MODE_EXACT | 0755), 0);
  EXPECT_EQ(mode_of(p), 0755u);
  // A symbolic link is written through and stays a link; the record's
  // stamp is the file's as the commit left it.
  std::string link = dir + "/link.oc";
  ASSERT_EQ(symlink("a.oc", link.c_str()), 0);
  plat_replace_file r;
  ASSERT_EQ(write_whole(link, "through", PLAT_REPLACE_MODE_DEFAULT, &r), 0);
  EXPECT_EQ(test_read_text(p), "through");
  plat_file_stamp now;
  ASSERT_EQ(plat_file_stamp_of(p.c_str(), &now), 0);
  EXPECT_TRUE(plat_file_stamp_same(&r.written, &now));
  EXPECT_EQ(r.written.size, 7);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(qp_dir_entries(dir), 2);  // no temporary file left
}

TEST(ReplaceFile, FailuresLeaveTheOldFileWhole) {
  std::string dir = temp_dir("replace");
  std::string p = dir + "/keep.oc";
  std::string old(12288, 'k');
  spit(p, old);
  // Abandoned after writing.
  plat_replace_file r;
  FILE *f = plat_replace_begin(&r, p.c_str(), PLAT_REPLACE_MODE_DEFAULT);
  ASSERT_NE(f, nullptr);
  fputs("half", f);
  plat_replace_abort(&r);
  EXPECT_EQ(test_read_text(p), old);
  // A folder's name, a device, a folder that does not exist, a name longer
  // than a path: refused before anything is written, each with its own
  // reason (errno keeps a value strerror knows).
  mkdir((dir + "/sub").c_str(), 0755);
  const struct {
    std::string path;
    int error, errno_value;
    const char *text;
  } refused[] = {
      {dir + "/sub", EISDIR, EISDIR, "Is a directory"},
      {"/dev/null", PLAT_NOT_A_FILE, EINVAL, "Not a regular file"},
      {dir + "/no/such.oc", ENOENT, ENOENT, "No such file or directory"},
      {dir + "/" + std::string(5000, 'n'), ENAMETOOLONG, ENAMETOOLONG, "File name too long"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.path.substr(0, 80));
    errno = 0;
    EXPECT_EQ(plat_replace_begin(&r, c.path.c_str(), PLAT_REPLACE_MODE_DEFAULT), nullptr);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(errno, c.errno_value);
    EXPECT_STREQ(plat_error_text(r.error), c.text);
    // A commit after a failed begin reports the failure and keeps its reason.
    EXPECT_EQ(plat_replace_commit(&r), -1);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_EQ(qp_dir_entries(dir), 2);
}

TEST(ReplaceFile, FullDiskLeavesTheOldFileWhole) {
  std::string dir = temp_dir("replace");
  full_disk disk;
  disk.make(dir + "/small", 64 * 1024);
  std::string p = disk.dir + "/keep.oc";
  std::string old(12288, 'o');
  spit(p, old);
  disk.fill();
  // A little more than the old text: the new file cannot be put on the disk.
  // The reason is the write's that failed, whether the writer looked at
  // that write or the stream found it later.
  std::string next = "//zz\r\n" + std::string(12288, 'n');
  int why = disk.mounted ? ENOSPC : EFBIG;
  plat_replace_file r;
  EXPECT_EQ(write_whole(p, next, PLAT_REPLACE_MODE_DEFAULT, &r), -1);
  EXPECT_EQ(r.error, why);
  FILE *f = plat_replace_begin(&r, p.c_str(), PLAT_REPLACE_MODE_DEFAULT);
  ASSERT_NE(f, nullptr);
  fputs("a few bytes, held in the stream's buffer", f);
  EXPECT_EQ(plat_replace_commit(&r), -1);
  EXPECT_EQ(r.error, why);
  // Two names: the bytes would go into the file itself, and are refused
  // before one of them changes.
  std::string other = disk.dir + "/other.oc";
  ASSERT_EQ(link(p.c_str(), other.c_str()), 0);
  EXPECT_EQ(write_whole(p, next, PLAT_REPLACE_MODE_DEFAULT, &r), -1);
  EXPECT_EQ(r.error, why);
  EXPECT_EQ(test_read_text(other), old);
  ASSERT_EQ(unlink(other.c_str()), 0);
  disk.release();
  EXPECT_EQ(test_read_text(p), old);
  EXPECT_EQ(qp_dir_entries(disk.dir), 1);
  // With room again the same write goes through.
  EXPECT_EQ(write_whole(p, next), 0);
  EXPECT_EQ(test_read_text(p), next);
}

// A file the user made read-only is not replaced, though its folder would
// take the new one; the caller learns why. Tried as an ordinary user (root
// may write any file, and so replaces it as a write in place would).
TEST(ReplaceFile, AFileTheUserMayNotWriteStaysAsItIs) {
  qp_user_folder f("replace_ro");
  std::string dir = f.path;
  ASSERT_NE(dir, "");
  std::string p = dir + "/kept.oc";
  spit(p, "the user's text");
  ASSERT_TRUE(qp_give_to_ordinary_user(dir));
  ASSERT_TRUE(qp_give_to_ordinary_user(p));
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  std::string before = qp_file_facts(p);
  // The user reads the file (it is within reach), and may not replace it.
  std::string got = qp_as_ordinary_user([&] {
    int r = write_whole(p, "new text");
    std::string said = std::to_string(r) + " " + (r == 0 ? "" : strerror(errno));
    return said + " | " + test_read_text(p);
  });
  EXPECT_EQ(got, "-2 Permission denied | the user's text");
  EXPECT_EQ(qp_file_facts(p), before);
  EXPECT_EQ(qp_dir_entries(dir), 1);
}

// Every name a path can hold is replaced, up to 4,095 bytes in all, in
// folders so deep that a temporary name beside the file would not fit a
// path of its own. Nothing else is left in the folder.
TEST(ReplaceFile, TheLongestPathsAreReplacedWhole) {
  struct { size_t total, name; } cases[] = {{4082, 1}, {4090, 9}, {4095, 1}, {4095, 12}, {4095, 200}};
  for (auto c : cases) {
    std::string dir = temp_dir("replace_long");
    std::string folder = qp_folder_of_length(dir, c.total - 1 - c.name);
    ASSERT_NE(folder, "") << c.total << " " << c.name;
    std::string p = folder + "/" + std::string(c.name, 'n');
    ASSERT_EQ(p.size(), c.total);
    EXPECT_EQ(write_whole(p, "first"), 0) << c.total << " " << c.name << ": " << strerror(errno);
    EXPECT_EQ(write_whole(p, "second"), 0) << c.total << " " << c.name;
    EXPECT_EQ(test_read_text(p), "second") << c.total << " " << c.name;
    EXPECT_EQ(qp_dir_entries(folder), 1) << c.total << " " << c.name;
  }
}
