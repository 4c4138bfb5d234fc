// A folder whose disk can be made full: a small tmpfs mounted there where the
// suite may mount one (root), else a limit on the size of every file this
// process writes (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it
// fails with EFBIG instead of ending the test). Either way, once fill() has
// run, writing a file of more than a few bytes fails the way a full disk
// does, and release() undoes it.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

struct full_disk {
  std::string dir;
  bool mounted = false, limited = false;
  rlimit saved_limit{};
  void (*saved_handler)(int) = SIG_DFL;

  // dir is created (or reused) and, where possible, gets a tmpfs of size bytes.
  void make(const std::string &folder, size_t size) {
    dir = folder;
    mkdir(dir.c_str(), 0755);
    std::string opt = "size=" + std::to_string(size);
    mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, opt.c_str()) == 0;
  }
  // Fills the disk: the tmpfs to its last byte, or the size limit down to
  // one byte.
  void fill() {
    if (mounted) {
      FILE *f = fopen((dir + "/filler").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      static const char block[4096] = {0};
      setvbuf(f, nullptr, _IONBF, 0);
      while (fwrite(block, 1, sizeof block, f) == sizeof block) {}
      while (fwrite(block, 1, 1, f) == 1) {}
      fclose(f);
    } else if (!limited) {
      getrlimit(RLIMIT_FSIZE, &saved_limit);
      saved_handler = signal(SIGXFSZ, SIG_IGN);
      rlimit one = {1, saved_limit.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &one), 0);
      limited = true;
    }
  }
  void release() {
    if (mounted) unlink((dir + "/filler").c_str());
    if (limited) {
      setrlimit(RLIMIT_FSIZE, &saved_limit);
      signal(SIGXFSZ, saved_handler);
      limited = false;
    }
  }
  ~full_disk() {
    release();
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }
};
