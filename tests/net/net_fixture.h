// Helpers of the network tests: temporary paths, the independent
// Python peer (peer.py) as a child process, hooks that record what the
// network layer asks of the application, and a fixture that leaves the layer
// not connected before and after every test.
#pragma once
#include "net/net_local.h"
#include "platform/platform.h"
#include "tests/net/net_session.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

inline std::string net_temp_path(const char* tag) {
  const char* base = getenv("QP_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  mkdir(root.c_str(), 0755);
  return root + "/" + tag + "." + std::to_string(getpid());
}

// python3 peer.py SCENARIO PORT [FILE], its output collected from a pipe.
struct python_peer {
  pid_t pid = -1;
  int out_fd = -1;
  std::string output;
  int exit_code = -1;

  void start(const std::string& scenario, int port, const std::string& file = "") {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::string port_text = std::to_string(port);
    std::vector<char*> argv = {(char*)"python3", (char*)"peer.py", (char*)scenario.c_str(), (char*)port_text.c_str()};
    if (!file.empty()) argv.push_back((char*)file.c_str());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    out_fd = p[0];
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
  }
  void drain() {
    char b[4096];
    ssize_t n;
    while (out_fd >= 0 && (n = read(out_fd, b, sizeof b)) > 0) output.append(b, (size_t)n);
  }
  bool running() {
    drain();
    if (pid < 0) return false;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid = -1;
      fcntl(out_fd, F_SETFL, 0);
      drain();
      close(out_fd);
      out_fd = -1;
      return false;
    }
    return true;
  }
  // Runs `step` about every millisecond while the peer runs (at most
  // limit_s seconds); returns the peer's exit code.
  template <class F>
  int run_while(F step, double limit_s = 120) {
    double until = plat_seconds() + limit_s;
    while (running() && plat_seconds() < until) {
      step();
      plat_sleep_ms(1);
    }
    if (running()) {
      kill(pid, SIGKILL);
      while (running()) plat_sleep_ms(5);
    }
    return exit_code;
  }
};

// What the layer asked of the application.
struct net_hook_log {
  int compile_requests = 0, exclusive_requests = 0;
  int compile_pending = 0;
  std::vector<std::string> titles;
};
extern net_hook_log hook_log;
inline const net_host_t net_host_defaults = net_host;

inline void net_install_test_hooks(void) {
  hook_log = net_hook_log();
  net_host.request_compile = [](int only) {
    hook_log.compile_requests++;
    if (only) hook_log.exclusive_requests++;
  };
  net_host.compile_requested = [] { return hook_log.compile_pending; };
  net_title_hook = [](const char* t) { hook_log.titles.push_back(t); };
}

struct NetTest : ::testing::Test {
  void SetUp() override {
    net_disconnect(0);
    net_reset();
    net_install_test_hooks();
    net_clock_skip_ms = 0;
    net_udp_flood_limit = 1000;
    net_startup_timeout_ms = 60000;
  }
  void TearDown() override {
    net_disconnect(0);
    net_reset();
    net_host = net_host_defaults;
    net_title_hook = nullptr;
    net_clock_skip_ms = 0;
    net_udp_flood_limit = 1000;
  }
};
