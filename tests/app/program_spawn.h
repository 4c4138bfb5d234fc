// The quixplot program itself as a child process, started as a user or a
// process manager starts it.
#pragma once
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/child_process.h"

// The value of an `env` entry of qp_start_program that removes the variable
// (no variable can hold a NUL).
inline const std::string qp_env_unset(1, '\0');

// Starts `exe` in its own folder through the i386 launcher the tests run
// under (QP_EMULATOR): stdout into `out_path` (/dev/null when it is empty),
// stderr into `err_path`, SDL on its offscreen video and dummy audio
// drivers unless `env` (set after those defaults, or removed by
// qp_env_unset) says otherwise. The program starts with SIGTERM blocked (the
// mask outlives fork and exec, and the launcher keeps it), as its own
// start-up keeps it until the message loop: a close request that comes
// early waits there instead of ending the program by the default action,
// however long the start takes. The program ends with the test process.
// `launcher` is the command it starts under in place of that launcher
// (qp_user_launcher's, to run it as the ordinary user), empty for that one.
// When the program cannot start, its standard error says why.
inline pid_t qp_start_program(const std::string& exe, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              const std::string& err_path, const std::string& out_path = "",
                              const std::vector<std::string>& launcher = {}) {
  const char* emu = getenv("QP_EMULATOR");
  sigset_t close_signal, old_mask;
  sigemptyset(&close_signal);
  sigaddset(&close_signal, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &close_signal, &old_mask);  // the child starts with it blocked
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    qp_end_with_parent(parent);
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    std::string folder = exe.substr(0, exe.rfind('/'));
    if (chdir(folder.c_str()) != 0) {
      dprintf(2, "cannot enter %s: %s\n", folder.c_str(), strerror(errno));
      _exit(120);
    }
    int out_fd = out_path.empty() ? open("/dev/null", O_WRONLY) : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (auto& e : env) {
      if (e.second == qp_env_unset) unsetenv(e.first.c_str());
      else setenv(e.first.c_str(), e.second.c_str(), 1);
    }
    std::vector<char*> argv;
    for (auto& p : launcher) argv.push_back((char*)p.c_str());
    if (launcher.empty() && emu && *emu) argv.push_back((char*)emu);
    argv.push_back((char*)exe.c_str());
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    dprintf(2, "cannot start %s: %s\n", argv[0], strerror(errno));
    _exit(121);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return pid;
}

// Waits at most `bound_ms` for the program to end: true when it has ended,
// with its wait status in `status`.
inline bool qp_wait_program(pid_t pid, int bound_ms, int* status) {
  for (int waited = 0;; waited += 50) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    if (waited >= bound_ms) return false;
    usleep(50000);
  }
}

// The exit code of a wait status; -1 when a signal ended the program.
inline int qp_exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// How the program `pid` ended, left to be reaped by whoever waits for it:
// "" while it runs (or was reaped already: no program, nothing to say).
inline std::string qp_program_end(pid_t pid) {
  siginfo_t info = {};
  if (pid <= 0 || waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) return "";
  return info.si_code == CLD_EXITED ? "the program ended with exit code " + std::to_string(info.si_status)
                                    : "the program was ended by signal " + std::to_string(info.si_status);
}

// Waits at most `bound` for `done`, and no longer than the program runs
// (what it has not done by its end can no longer come): whether `done`
// held.
template <class F>
bool qp_wait_on_program(pid_t pid, std::chrono::milliseconds bound, F done) {
  if (pid <= 0) return done();  // no program was started
  bool held = false;
  qp_wait_until(bound, [&] {
    if ((held = done())) return true;
    if (qp_program_end(pid).empty()) return false;
    held = done();  // what it did just before it ended
    return true;
  });
  return held;
}
