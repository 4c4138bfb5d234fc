// Children of a test process (an X server, the program itself) end with
// it, however it ends: a crash, or an exit that runs no TearDown leaves
// nothing behind.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

// Called in the child between fork and exec, with the test's pid taken
// before the fork; the setting outlives exec. SIGKILL comes when the thread
// that forked ends.
inline void qp_end_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(125);  // the parent ended before the setting took
}
