// Sessions of the network layer with one process per copy on 127.0.0.1:
// the test (or bench) forks a child per copy, each running the real layer
// and the real transport, and steers them through a pair of pipes with
// small fixed-size words. A child plays the application's part for the
// layer: the compile request is a flag, and its frame is the frame loop's
// order (accept and pump, then the recompile when one was asked for).
// No gtest here: the bench uses it too.
#pragma once
#include "net/net.h"
#include "platform/platform.h"
#include "settings/settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Whether a socket of `type` can take `port` on every address right now.
inline bool net_port_is_free(int type, int port) {
  int s = socket(AF_INET, type, 0);
  if (s < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons((uint16_t)port);
  bool free = bind(s, (sockaddr*)&a, sizeof a) == 0;
  close(s);
  return free;
}

// A port nobody uses right now, for TCP and UDP alike (type is the one the
// caller uses first). It is drawn at random below the kernel's ephemeral
// range (32768 and up): a port the kernel hands out for port 0 is handed
// out again to other tests running at the same time, and to their outgoing
// sockets, so two sessions could meet on it between this look and the
// host's bind.
inline int net_free_port(int type) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint32_t seed = (uint32_t)getpid() * 2654435761u ^ (uint32_t)now.tv_nsec;
  for (int attempt = 0; attempt < 500; attempt++) {
    seed = seed * 1664525u + 1013904223u;
    int port = 20000 + (int)((seed >> 8) % 12000);
    if (net_port_is_free(type, port) && net_port_is_free(type == SOCK_STREAM ? SOCK_DGRAM : SOCK_STREAM, port))
      return port;
  }
  return 0;
}

// A TCP socket listening on 127.0.0.1 at port (the port may be taken again
// at once), -1 when it cannot listen there.
inline int net_listen_loopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

namespace net_session {

// One word of the pipes: what it is and two numbers.
struct word {
  int32_t kind, a, b;
};

inline bool put(int fd, int kind, int a = 0, int b = 0) {
  word w = {kind, a, b};
  ssize_t n;
  do n = write(fd, &w, sizeof w);
  while (n < 0 && errno == EINTR);
  return n == (ssize_t)sizeof w;
}

// The next word, waiting at most timeout_s seconds (0: only what is there).
inline bool get(int fd, word* w, double timeout_s) {
  pollfd f = {fd, POLLIN, 0};
  int r;
  do r = poll(&f, 1, (int)(timeout_s * 1000));
  while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  size_t got = 0;
  while (got < sizeof *w) {
    ssize_t n = read(fd, (char*)w + got, sizeof *w - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return true;
}

// A child process: the parent writes commands to `cmd` and reads reports
// from `report`.
struct child {
  pid_t pid = -1;
  int cmd = -1, report = -1;
};

// Runs body(cmd_fd, report_fd) in a new process; its result is the exit
// code. The child's console output (the handshake's) goes nowhere.
template <class F>
child spawn(F body) {
  // A command to a child that has ended must not end the parent.
  signal(SIGPIPE, SIG_IGN);
  int c[2], r[2];
  child ch;
  if (pipe(c) != 0) return ch;
  if (pipe(r) != 0) {
    close(c[0]);
    close(c[1]);
    return ch;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(c[1]);
    close(r[0]);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    int code = body(c[0], r[1]);
    fflush(stdout);
    _exit(code);
  }
  close(c[0]);
  close(r[1]);
  ch.pid = pid;
  ch.cmd = c[1];
  ch.report = r[0];
  return ch;
}

// Waits for the child to end (killing it after timeout_s); its exit code,
// -1 when it did not end by itself.
inline int finish(child& ch, double timeout_s) {
  if (ch.pid < 0) return -1;
  int status = 0;
  double until = plat_seconds() + timeout_s;
  bool ended = false;
  while (!ended && plat_seconds() < until) {
    if (waitpid(ch.pid, &status, WNOHANG) == ch.pid) ended = true;
    else plat_sleep_ms(5);
  }
  if (!ended) {
    kill(ch.pid, SIGKILL);
    waitpid(ch.pid, &status, 0);
  }
  close(ch.cmd);
  close(ch.report);
  ch.pid = -1;
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The application's part, in a child.
inline int compile_flag, compiles;
inline void install_hooks(void) {
  net_host.request_compile = [](int) { compile_flag = 1; };
  net_host.compile_requested = [] { return compile_flag; };
  net_title_hook = nullptr;
  compile_flag = compiles = 0;
}
// One frame: a host takes new players, the pump runs; a requested compile
// tells the peers (the new run starts after it).
inline void frame(void) {
  net_frame_step();
  if (compile_flag) {
    net_before_compile();
    compile_flag = 0;
    compiles++;
  }
}

// The start-up handshake as the program runs it (`players` for the host),
// then the first compile, which makes a client's values count at the host.
inline bool join(bool host, int proto, int port, int players, const char* address = "127.0.0.1") {
  net_reset();
  install_hooks();
  app_settings.netproto = (uint16_t)proto;
  std::string a = host ? ":" + std::to_string(port) : std::string(address) + ":" + std::to_string(port);
  if (net_startup_handshake(host ? 1 : 0, players, a.c_str()) != 0) return false;
  return true;
}

// The next command, while the frames run (they carry the session's first
// bytes); false when none came within timeout_s.
inline bool command_while_framing(int cmd, word* w, double timeout_s) {
  double give_up = plat_seconds() + timeout_s;
  while (!get(cmd, w, 0.001)) {
    frame();
    if (plat_seconds() > give_up) return false;
  }
  return true;
}

// Waits for the command `kind` without running frames, at most timeout_s.
// A copy that reported its result stays in the session this way until the
// parent has every copy's result: a copy that ended earlier would close its
// connection, and the others would count that as a player leaving.
inline bool wait_for_command(int cmd, int kind, double timeout_s) {
  double until = plat_seconds() + timeout_s;
  word w;
  // get fails when the time is up or the parent closed the pipe.
  for (double left = timeout_s; left > 0; left = until - plat_seconds()) {
    if (!get(cmd, &w, left)) return false;
    if (w.kind == kind) return true;
  }
  return false;
}

// The host's port is taken once it listens (a join before that would fail
// over TCP after its 2000 ms of retries).
inline bool port_taken(int proto, int port) { return !net_port_is_free(proto == 1 ? SOCK_STREAM : SOCK_DGRAM, port); }

inline bool wait_port_taken(int proto, int port, double timeout_s) {
  double until = plat_seconds() + timeout_s;
  while (plat_seconds() < until) {
    if (port_taken(proto, port)) return true;
    plat_sleep_ms(5);
  }
  return false;
}

// A report of `kind` from the child within timeout_s (into *w).
inline bool expect(child& c, int kind, word* w, double timeout_s) {
  return get(c.report, w, timeout_s) && w->kind == kind;
}

// The copies of one session: c[0] the host, then the players; own[k] is
// the number copy k reported when it joined.
struct cast {
  child c[NET_MAX_PLAYERS];
  int own[NET_MAX_PLAYERS];
  int count = 0;
};

// Starts the host, and once its port is taken count-1 players (player(k,
// cmd, report) for k = 1 ..); every copy's first report must be `ready`
// with its number. "" or why not.
template <class H, class P>
std::string cast_start(cast& s, int count, int proto, int port, int ready, H host, P player) {
  s.count = count;
  s.c[0] = spawn(host);
  if (!wait_port_taken(proto, port, 120)) return "the host did not open its port";
  for (int k = 1; k < count; k++) s.c[k] = spawn([&](int cmd, int report) { return player(k, cmd, report); });
  for (int k = 0; k < count; k++) {
    word w;
    s.own[k] = -1;
    if (!expect(s.c[k], ready, &w, 120)) return "copy " + std::to_string(k) + " did not join";
    s.own[k] = w.a;
  }
  return "";
}

// Tells every copy `quit` and waits for each; true when all ended with 0.
inline bool cast_end(cast& s, int quit, double timeout_s) {
  bool good = true;
  for (int k = 0; k < s.count; k++) put(s.c[k].cmd, quit);
  for (int k = 0; k < s.count; k++) good = finish(s.c[k], timeout_s) == 0 && good;
  return good;
}

}  // namespace net_session
