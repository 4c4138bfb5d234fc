// Children of a test process (an X server, the program itself) end with
// it, however it ends: a crash, or an exit that runs no TearDown leaves
// nothing behind.
#pragma once
#include <cerrno>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/wait_until.h"

// Called in the child between fork and exec, with the test's pid taken
// before the fork; the setting outlives exec. SIGKILL comes when the thread
// that forked ends.
inline void qp_end_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(125);  // the parent ended before the setting took
}

// Ends a server the test started (Xvfb, a sound server) and reaps it; *pid
// becomes -1. SIGTERM lets it clean up after itself, and is sent again each
// second: Xvfb was seen to lose one that came as it went back to waiting for
// clients (it then waited for good, and so did the test). A server still
// there after `bound_s` seconds is killed.
inline void qp_end_server(pid_t* pid, int bound_s) {
  if (*pid <= 0) return;
  bool ended = false;
  for (int i = 0; i < bound_s && !ended; i++) {
    kill(*pid, SIGTERM);
    ended = qp_wait_until(std::chrono::milliseconds(1000), [&] { return waitpid(*pid, nullptr, WNOHANG) != 0; });
  }
  if (!ended) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  }
  *pid = -1;
}

// ---- an ordinary user --------------------------------------------------------
// Root (CI runs the tests as root) may read and write every file, so what a
// user may not do is tried as the user nobody (65534). As any other user the
// tests are that user already: the helpers then change nothing.
enum { QP_ORDINARY_UID = 65534, QP_ORDINARY_GID = 65534 };

// The command a program is started under to run as that user (setpriv), or
// none when the tests are not root. *usable is false when root has no
// setpriv.
inline std::vector<std::string> qp_ordinary_user_command(bool* usable) {
  *usable = true;
  if (geteuid() != 0) return {};
  *usable = access("/usr/bin/setpriv", X_OK) == 0;
  return {"/usr/bin/setpriv", "--reuid=" + std::to_string(QP_ORDINARY_UID),
          "--regid=" + std::to_string(QP_ORDINARY_GID), "--clear-groups", "--"};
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
