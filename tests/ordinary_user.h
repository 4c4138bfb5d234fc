// Running something as an ordinary user, wherever the checkout is.
//
// Root (CI runs the tests as root) may read and write every file, so what a
// user may not do is tried as the user nobody (65534). As any other user the
// tests are that user already: nothing here changes who runs what.
//
// That user may not reach the checkout at all (a clone in /root, or in any
// home folder adduser makes: mode 0700). So a test that runs anything as the
// user first puts everything the user must reach into a qp_user_folder, a
// fresh folder under /tmp of mode 0755 that goes with all in it when the
// struct goes (an ASSERT that returns early too), never into the build tree:
//
//   qp_user_folder f("tag");                         // f.path: "" when it could not be made
//   qp_as_ordinary_user([&] { ... f.path ... });     // code of this program, in a fork
//   std::string exe = qp_copy_file(QP_QUIXPLOT_BIN, f.path + "/quixplot");  // mode kept
//   std::vector<std::string> run_as;
//   qp_user_launcher(f, &run_as);                    // setpriv, and the i386 launcher's copy
//   qp_start_program(exe, args, env, err_path, "", run_as);   // tests/app/program_spawn.h
//
// The program finds its settings file and data beside itself: copy what it
// needs next to exe. A whole test program runs as the user with
// qp_add_test(... AS_USER ...) (tests/as_user_main.cpp).
#pragma once
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/test_files.h"

enum { QP_ORDINARY_UID = 65534, QP_ORDINARY_GID = 65534 };

// Whether things can run as that user: not as root without setpriv.
inline bool qp_ordinary_user_usable() { return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0; }

// The command a program is started under to run as that user (setpriv), or
// none when the tests are not root. setpriv keeps the signal that ends the
// program with the test (qp_end_with_parent), which the change of user
// would clear.
inline std::vector<std::string> qp_ordinary_user_command() {
  if (geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--reuid=" + std::to_string(QP_ORDINARY_UID),
          "--regid=" + std::to_string(QP_ORDINARY_GID), "--clear-groups", "--pdeathsig=keep", "--"};
}

// Gives a file or folder to that user (its owner as the tests run it).
inline bool qp_give_to_ordinary_user(const std::string& path) {
  return geteuid() != 0 || chown(path.c_str(), QP_ORDINARY_UID, QP_ORDINARY_GID) == 0;
}

// Runs `fn` as that user and returns its text: in a child process that
// takes the user's ids when the tests are root (with `groups` as its
// supplementary groups, as setpriv --groups gives them), in this process
// otherwise. Only for test programs with no other thread at the call (a fork
// copies the calling thread alone); `fn` reports through its text, not
// GoogleTest.
inline std::string qp_as_ordinary_user(const std::function<std::string()>& fn, const std::vector<gid_t>& groups = {}) {
  if (geteuid() != 0) return fn();
  int p[2];
  if (pipe(p) != 0) return "<no pipe>";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    bool user = setgroups(groups.size(), groups.data()) == 0 && setgid(QP_ORDINARY_GID) == 0 &&
                setuid(QP_ORDINARY_UID) == 0;
    std::string out = user ? fn() : "<could not become the user>";
    for (size_t at = 0; at < out.size();) {
      ssize_t n = write(p[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += (size_t)n;
    }
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char b[4096];
  for (;;) {
    ssize_t n = read(p[0], b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(b, (size_t)n);
  }
  close(p[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return pid > 0 ? out : "<no fork>";
}

// Removes `name` in the folder `at` and, for a folder, all in it, at any
// depth; a folder's own bits are set first (a test may have taken them).
inline void qp_remove_tree_at(int at, const char* name) {
  struct stat st;
  if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(at, name, 0);
    return;
  }
  fchmodat(at, name, 0700, 0);
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (DIR* d = fd >= 0 ? fdopendir(fd) : nullptr) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    for (const std::string& n : names) qp_remove_tree_at(dirfd(d), n.c_str());
    closedir(d);
  } else if (fd >= 0) {
    close(fd);
  }
  unlinkat(at, name, AT_REMOVEDIR);
}

struct qp_user_folder {
  std::string path;  // "" when it could not be made
  explicit qp_user_folder(const char* tag) {
    std::string t = std::string("/tmp/qp-") + tag + "-XXXXXX";
    if (!mkdtemp(&t[0])) return;
    path = t;
    if (chmod(t.c_str(), 0755) != 0) {
      qp_remove_tree_at(AT_FDCWD, t.c_str());
      path = "";
    }
  }
  ~qp_user_folder() {
    if (!path.empty()) qp_remove_tree_at(AT_FDCWD, path.c_str());
  }
  qp_user_folder(const qp_user_folder&) = delete;
  qp_user_folder& operator=(const qp_user_folder&) = delete;
};

// The command that starts an i386 program copied into `f` as the ordinary
// user, into *command: setpriv (as root) and a copy in `f` of the tests'
// launcher (QP_EMULATOR). False when the copy could not be made.
inline bool qp_user_launcher(const qp_user_folder& f, std::vector<std::string>* command) {
  *command = qp_ordinary_user_command();
  const char* emu = getenv("QP_EMULATOR");
  if (!emu || !*emu) return !f.path.empty();
  std::string copy = f.path.empty() ? "" : qp_copy_file(emu, f.path + "/run-i386");
  command->push_back(copy);
  return !copy.empty();
}
