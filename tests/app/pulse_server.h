// A PulseAudio daemon of the test's own: the sound server of users'
// desktops (PipeWire serves the same protocol). It loads only the modules it
// is given (the native protocol on a socket in its own folder, and a null
// sink at 48000 Hz), reads no configuration of the machine's, never exits
// when idle, and nothing autospawns another one. parec records the null
// sink's monitor, so what a client plays there is a file the test reads.
// The same form runs as root (the daemon warns, and runs) and as a user.
// Tone judges by frequency, over whole windows of the recording.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/app_test_util.h"
#include "tests/child_process.h"
#include "tests/wait_until.h"

struct qp_pulse {
  std::string dir;     // the daemon's folder: socket, client configuration, log
  std::string server;  // "unix:<dir>/native"
  pid_t daemon = -1, recorder = -1;
  std::string recording;  // what parec recorded: 16-bit mono at 48000 Hz
};

// The environment a client of this server gets (the program, pactl, parec):
// its socket, and a client configuration that never autospawns a daemon.
inline std::vector<std::pair<std::string, std::string>> qp_pulse_env(const qp_pulse& p) {
  return {{"PULSE_SERVER", p.server}, {"PULSE_CLIENTCONFIG", p.dir + "/client.conf"}};
}

// The folder and client configuration; no daemon yet. The socket's path must
// fit a socket address (108 bytes), so a deep test folder gives way to /tmp.
inline bool qp_pulse_prepare(qp_pulse* p, const std::string& base) {
  std::string t = (base.size() < 70 ? base : std::string("/tmp")) + "/pulseXXXXXX";
  if (!mkdtemp(&t[0])) return false;
  p->dir = t;
  p->server = "unix:" + t + "/native";
  FILE* f = fopen((t + "/client.conf").c_str(), "w");
  if (!f) return false;
  fputs("autospawn = no\nenable-shm = no\n", f);
  fclose(f);
  return true;
}

// Runs `argv` with the client environment, its standard output into
// `out_path` (stderr beside it): the child's pid.
inline pid_t qp_pulse_spawn(const qp_pulse& p, const std::vector<std::string>& argv, const std::string& out_path,
                            const std::string& err_path) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    qp_end_with_parent(parent);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    // Nothing of the machine's own server or session: its own folders only.
    setenv("HOME", p.dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (p.dir + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", p.dir.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (p.dir + "/runtime").c_str(), 1);
    setenv("PULSE_STATE_PATH", (p.dir + "/state").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    unsetenv("DISPLAY");
    for (auto& e : qp_pulse_env(p)) setenv(e.first.c_str(), e.second.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back((char*)a.c_str());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// pactl against this server: its output, empty when it failed.
inline std::string qp_pulse_ctl(const qp_pulse& p, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"pactl", "--server=" + p.server};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out = p.dir + "/pactl.out";
  pid_t pid = qp_pulse_spawn(p, argv, out, p.dir + "/pactl.err");
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return test_read_text(out);
}

inline long qp_file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// Starts the daemon and waits until it answers, then parec on the null
// sink's monitor into `recording` and waits until it records.
inline bool qp_pulse_start(qp_pulse* p, const std::string& recording) {
  p->daemon = qp_pulse_spawn(*p,
                             {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--system=no", "--high-priority=no", "--realtime=no", "--disable-shm=yes",
                              "--log-target=stderr",
                              "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + p->dir + "/native",
                              "-L", "module-null-sink sink_name=rec rate=48000 channels=2"},
                             "/dev/null", p->dir + "/daemon.log");
  if (p->daemon < 0) return false;
  if (!qp_wait_until(std::chrono::seconds(60), [&] { return !qp_pulse_ctl(*p, {"info"}).empty(); })) return false;
  p->recording = recording;
  p->recorder = qp_pulse_spawn(*p,
                               {"parec", "--server=" + p->server, "--device=rec.monitor", "--format=s16le",
                                "--rate=48000", "--channels=1", "--raw", "--latency-msec=20"},
                               recording, p->dir + "/parec.log");
  if (p->recorder < 0) return false;
  // The null sink runs on its own clock: the monitor records silence at once.
  return qp_wait_until(std::chrono::seconds(60), [&] { return qp_file_size(recording) > 0; });
}

// The recorder, then the daemon; every client's connection ends with it.
inline void qp_pulse_stop(qp_pulse* p) {
  qp_end_server(&p->recorder, 30);
  qp_end_server(&p->daemon, 30);
}

// The share of a window's energy at `freq` (a Goertzel filter over the whole
// window): near 1 for a sine at that frequency, near 0 a semitone away at
// windows of 0.1 s.
inline double qp_tone_share(const int16_t* s, int n, double freq, int rate) {
  double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0, energy = 0;
  for (int i = 0; i < n; i++) {
    double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += (double)s[i] * s[i];
  }
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return energy > 0 ? 2 * power / (n * energy) : 0;
}

// The samples of a recording (16-bit mono) from sample `from` on.
inline std::vector<int16_t> qp_recorded(const std::string& path, long from) {
  std::vector<int16_t> s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  if (fseek(f, from * 2, SEEK_SET) == 0) {
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, 2, 4096, f)) > 0) s.insert(s.end(), buf, buf + n);
  }
  fclose(f);
  return s;
}

// Whether `n` samples carry the tone at `freq`: a level well above silence
// (RMS 500) with at least `share` of their energy at `freq`. Over 0.1 s this
// tells a semitone apart; blocks of 10 ms still tell the tone from silence
// and from an octave away, and a click within one (the gap of a ring that
// fell behind) does not lose it.
inline bool qp_has_tone(const int16_t* s, int n, double freq, double share) {
  double energy = 0;
  for (int i = 0; i < n; i++) energy += (double)s[i] * s[i];
  return energy / n >= 500.0 * 500.0 && qp_tone_share(s, n, freq, 48000) >= share;
}

// Watches a growing recording for a tone: some window of 0.1 s (4800
// samples) whose level is well above silence (RMS 500) and whose energy is
// mostly (60 %) at `freq`. Windows hop by an eighth of their length, so that
// a short sound (a beep of 0.125 s) fills most of one wherever it falls, and
// a gap that a loaded machine leaves in it still lets it count; each call
// reads only what was recorded since the last one.
struct qp_tone_watch {
  std::string path;
  double freq;
  long next = 0;  // first sample of the next window to judge
  long heard_at = -1;  // first sample of the window that was heard
  bool heard() {
    const int window = 4800;
    std::vector<int16_t> s = qp_recorded(path, next);
    size_t at = 0;
    for (; at + window <= s.size(); at += window / 8) {
      if (qp_has_tone(&s[at], window, freq, 0.6)) {
        heard_at = next + (long)at;
        return true;
      }
    }
    next += (long)at;
    return false;
  }
};
