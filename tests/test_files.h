// Files that a test writes for the code under test to read, and reads back,
// in any test folder.
#pragma once
#ifndef QP_NO_GTEST
#include <gtest/gtest.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

// Everything left in a stream (a file or a pipe).
inline std::string test_read_all(FILE* f) {
  std::string s;
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  return s;
}

// The whole file at path as text; "<missing>" when it cannot be opened, so
// that a missing file reads apart from an empty one.
inline std::string test_read_text(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s = test_read_all(f);
  fclose(f);
  return s;
}

// The whole file at path as bytes; none when it cannot be opened.
inline std::vector<uint8_t> test_read_bytes(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string s = test_read_all(f);
  fclose(f);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A copy of the file `from` at `to`, with its mode (a program stays one
// that runs): `to`, or empty when it could not be made.
inline std::string qp_copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = in >= 0 ? open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  struct stat st = {};
  bool ok = out >= 0 && fstat(in, &st) == 0;
  char b[65536];
  while (ok) {
    ssize_t n = read(in, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t at = 0, w = 0; ok && at < n; at += w) ok = (w = write(out, b + at, (size_t)(n - at))) > 0;
  }
  ok = ok && fchmod(out, st.st_mode & 07777) == 0;
  if (out >= 0 && close(out) != 0) ok = false;
  if (in >= 0) close(in);
  return ok ? to : "";
}

// Entries of a folder other than "." and "..".
inline int qp_dir_entries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  int n = 0;
  while (dirent* e = d ? readdir(d) : nullptr)
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) n++;
  if (d) closedir(d);
  return n;
}

// What a test compares of a file before and after the code under test: its
// kind, inode, owner, mode, size, modification time and first 64 KB (so a
// sparse file of gigabytes is not read whole, and a FIFO is never opened).
// Equal texts: the file was neither replaced nor written.
inline std::string qp_file_facts(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "<missing>";
  char t[256];
  snprintf(t, sizeof t, "type %o inode %llu owner %u:%u mode %04o size %lld modified %lld.%09ld", st.st_mode & S_IFMT,
           (unsigned long long)st.st_ino, (unsigned)st.st_uid, (unsigned)st.st_gid, st.st_mode & 07777,
           (long long)st.st_size, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  std::string facts = t;
  if (S_ISREG(st.st_mode)) {
    uint32_t hash = 2166136261u;  // FNV-1a of the head
    FILE* f = fopen(path.c_str(), "rb");
    char b[65536];
    size_t n = f ? fread(b, 1, sizeof b, f) : 0;
    for (size_t i = 0; i < n; i++) hash = (hash ^ (uint8_t)b[i]) * 16777619u;
    if (f) fclose(f);
    snprintf(t, sizeof t, " head %zu bytes %08x", n, hash);
    facts += t;
  }
  return facts;
}

// A folder whose path is `length` bytes long: nested folders under `base`
// (names of at most 200 bytes). Empty when it cannot be made (too short a
// length, or a mkdir that fails).
inline std::string qp_folder_of_length(const std::string& base, size_t length) {
  if (length < base.size() + 2) return "";
  std::string path = base;
  while (path.size() < length) {
    size_t left = length - path.size();
    // One more name after this one must have a byte at least.
    size_t name = left <= 201 ? left - 1 : left == 202 ? 199 : 200;
    path += "/" + std::string(name, 'd');
    if (mkdir(path.c_str(), 0755) != 0) return "";
  }
  return path;
}

// Whether the events waiting on `watch` (an inotify descriptor, not
// blocking, watching a folder for IN_CLOSE_NOWRITE) hold the folder itself
// closed after a read: the code under test has listed it. Each call takes
// what came since the one before.
inline bool qp_folder_was_read(int watch) {
  alignas(inotify_event) char buf[4096];
  ssize_t n = read(watch, buf, sizeof buf);
  bool read_whole = false;
  for (ssize_t at = 0; at < n;) {
    const inotify_event* e = (const inotify_event*)(buf + at);
    read_whole = read_whole || ((e->mask & IN_ISDIR) && e->len == 0);
    at += (ssize_t)sizeof(inotify_event) + e->len;
  }
  return read_whole;
}

// The helpers that report through GoogleTest; the native sanitizer programs
// (QP_NO_GTEST) have no test framework.
#ifndef QP_NO_GTEST
// bytes as the whole file at path; a failure to open it fails the test.
inline void test_write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}
#endif
