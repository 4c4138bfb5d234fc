// Two quixplot processes on 127.0.0.1, one started with /host:2, one with
// /join (at 127.0.0.1, or at 127.0.0.2, another address of the machine),
// over UDP and over TCP: both wait on their console until the session
// is complete, then run one script together. A value sent by one script is
// received by the other: each script echoes what it received from the other
// copy to player 2, which is the Python peer, joining the running session
// from outside (the host takes it in the frame and everybody recompiles).
#include "tests/net/net_fixture.h"
#include "tests/app/program_spawn.h"

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include "tests/test_files.h"

net_hook_log hook_log;

namespace {

bool spit(const std::string& path, const std::string& s) {
  std::ofstream f(path, std::ios::binary);
  f << s;
  return (bool)f;
}

// Each copy sends its own number's value to the other every frame and
// echoes what it received from the other copy to player 2.
const char* script =
    "()\r\n{\r\n  f=0;\r\n  v=0;\r\n  while (net_recv(f,v)) {\r\n"
    "    if (f != NET_ME) net_send(2, 1000*(NET_ME+1) + f*100 + v);\r\n  }\r\n"
    "  net_send(1-NET_ME, 7+2*NET_ME);\r\n}\r\n";

struct copy {
  std::string dir;
  pid_t pid = -1;
  int exit_code = -2;
};

copy start(const std::string& tag, int proto, const std::vector<std::string>& args) {
  copy c;
  c.dir = net_temp_path(tag.c_str());
  mkdir(c.dir.c_str(), 0755);
  std::string exe = c.dir + "/quixplot";
  spit(exe, test_read_text(QP_QUIXPLOT_BIN));
  chmod(exe.c_str(), 0755);
  spit(c.dir + "/quixplot.ini", "[QUIXPLOT]\r\nnetproto=" + std::to_string(proto) + "\r\nxres=320\r\nyres=200\r\n");
  spit(c.dir + "/net.oc", script);
  c.pid = qp_start_program(exe, args, {}, c.dir + "/stderr.txt", c.dir + "/console.txt");
  return c;
}

// Asks the copy to close (its close request) and waits for it.
void stop(copy& c) {
  if (c.pid < 0) return;
  int status = 0;
  if (waitpid(c.pid, &status, WNOHANG) != c.pid) {
    kill(c.pid, SIGTERM);
    // Under emulation on a loaded machine closing can take a minute: only a
    // copy that has not ended by far later counts as hanging.
    if (!qp_wait_program(c.pid, 200000, &status)) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
    }
  }
  c.exit_code = qp_exit_code(status);
  c.pid = -1;
}

// The joiner asks the host at `join_address`.
void play(int proto, const char* join_address = "127.0.0.1") {
  int port = net_free_port(proto ? SOCK_STREAM : SOCK_DGRAM);
  std::string p = std::to_string(port);
  std::string tag = proto ? "tcp" : "udp";
  copy host = start("host_" + tag, proto, {"/win", "/host:2:" + p, "net.oc"});
  copy joined = start("join_" + tag, proto, {"/win", "/join:" + std::string(join_address) + ":" + p, "net.oc"});
  // The session is complete once both copies left their console wait.
  double until = plat_seconds() + 120;
  while (plat_seconds() < until && test_read_text(host.dir + "/console.txt").find("2 players") == std::string::npos)
    plat_sleep_ms(50);
  python_peer peer;
  peer.start("observer", port, tag);
  int code = peer.run_while([] {}, 150);
  printf("%s", peer.output.c_str());
  stop(joined);
  stop(host);
  EXPECT_EQ(code, 0) << peer.output << test_read_text(host.dir + "/stderr.txt") << test_read_text(joined.dir + "/stderr.txt");
  std::string hc = test_read_text(host.dir + "/console.txt"), jc = test_read_text(joined.dir + "/console.txt");
  EXPECT_EQ(hc, "QUIXPLOT: waiting for slaves to connect..\n2 players\n");
  EXPECT_EQ(jc, "QUIXPLOT: waiting for master to collect players..\n");
  EXPECT_EQ(host.exit_code, 0) << test_read_text(host.dir + "/stderr.txt");
  EXPECT_EQ(joined.exit_code, 0) << test_read_text(joined.dir + "/stderr.txt");
}

// Waiting on its console before any window exists, a copy started with
// /host or /join (its default settings) is ended at once by Ctrl+C, the
// terminate signal or a closed terminal: one line on standard error, and
// the signal's own end, as a shell reports it.
struct interrupted_wait {
  const char* name;
  const char* option;  // the port follows
  int signal;
};
const interrupted_wait kInterruptedWaits[] = {
    {"host_int", "/host:2:", SIGINT},
    {"host_term", "/host:2:", SIGTERM},
    {"join_int", "/join:127.0.0.1:", SIGINT},
    {"join_term", "/join:127.0.0.1:", SIGTERM},
    {"host_hup", "/host:2:", SIGHUP},
};

TEST(Program, CtrlCAndTheTerminateSignalEndTheStartUpWait) {
  for (const interrupted_wait& w : kInterruptedWaits) {
    SCOPED_TRACE(w.name);
    std::string dir = net_temp_path(w.name);
    mkdir(dir.c_str(), 0755);
    std::string exe = dir + "/quixplot";
    ASSERT_TRUE(spit(exe, test_read_text(QP_QUIXPLOT_BIN)));
    chmod(exe.c_str(), 0755);
    std::string port = std::to_string(net_free_port(SOCK_DGRAM));
    pid_t pid = qp_start_program(exe, {w.option + port}, {}, dir + "/stderr.txt", dir + "/console.txt");
    ASSERT_GT(pid, 0);
    double until = plat_seconds() + 120;
    while (plat_seconds() < until && test_read_text(dir + "/console.txt").find("QUIXPLOT: waiting for") == std::string::npos)
      plat_sleep_ms(20);
    ASSERT_NE(test_read_text(dir + "/console.txt").find("QUIXPLOT: waiting for"), std::string::npos)
        << test_read_text(dir + "/stderr.txt");
    kill(pid, w.signal);
    double sent = plat_seconds();
    int status = 0;
    bool ended = qp_wait_program(pid, 60000, &status);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "still waiting 60 s after the signal";
    printf("%s: ended %.0f ms after the signal\n", w.name, (plat_seconds() - sent) * 1000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == w.signal) << "wait status " << status;
    std::string err = test_read_text(dir + "/stderr.txt");
    EXPECT_NE(err.find(std::string("quixplot: the network start-up was ended by ") +
                       (w.signal == SIGINT ? "Ctrl+C (SIGINT)" : w.signal == SIGHUP ? "SIGHUP" : "SIGTERM") +
                       "\n"),
              std::string::npos)
        << err;
  }
}

TEST(Program, TwoCopiesPlayTogetherOverUdp) { play(0); }
TEST(Program, TwoCopiesPlayTogetherOverTcp) { play(1); }
// Another address of the machine: the host's answers come from 127.0.0.1.
TEST(Program, AJoinThroughAnotherAddressOfTheMachinePlaysOverUdp) { play(0, "127.0.0.2"); }

}  // namespace
