// Children of a test process (an X server, the program itself) end with
// it, however it ends: a crash, or an exit that runs no TearDown leaves
// nothing behind.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
