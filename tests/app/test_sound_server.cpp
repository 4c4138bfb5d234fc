// Sound through a desktop's sound server: a PulseAudio daemon of the test's
// own (tests/app/pulse_server.h) with a null sink recorded by parec, SDL on its
// real pulseaudio driver and the offscreen video driver. The program itself
// with a "(x)" script and play-on-modify (the settings line a user sets for
// it; everything else the defaults) plays middle C, 261.6 Hz, heard in the
// recording, and its stream carries the program's name for desktop mixers;
// with no server at all it says so in one line and runs silent. When the
// server stops and starts again under the running workbench (as desktops
// restart it when a headset comes or goes), each sound device it had open
// (the output, speech, the beep) is heard again after the next change of
// the script. Every step waits on what it looks for (the sound recorded, the
// device reported gone, the line written); the bounds only turn a hang into
// a failure, sized for qemu-i386 on a loaded machine.
#include "audio/audio.h"
#include "tests/app/first_use.h"
#include "tests/app/program_spawn.h"
#include "tests/app/pulse_server.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>

namespace {

using std::chrono::seconds;
constexpr seconds kBound(240);
const double kMiddleC = 440.0 * std::pow(2.0, -9.0 / 12.0);  // note 60, 261.63 Hz
const char* kScript = "(x)\nsin(x)";

// The name mixers show, as the server reports the program's stream.
bool stream_named(const qp_pulse& p, const char* name) {
  return qp_pulse_ctl(p, {"list", "sink-inputs"}).find(std::string("application.name = \"") + name + "\"") !=
         std::string::npos;
}

// ---- the program itself --------------------------------------------------------------
struct ProgramSound : ::testing::Test {
  qp_pulse pulse;
  std::string dir, exe, err_path;
  pid_t prog = -1;

  void SetUp() override {
    dir = qp_temp_dir("sound_server");
    ASSERT_TRUE(qp_pulse_prepare(&pulse, dir));
    exe = qp_copy_program(QP_QUIXPLOT_BIN, dir, "quixplot");
    ASSERT_NE(exe, "");
    ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nplayonmodify=1\r\n"));
    ASSERT_TRUE(qp_spit(dir + "/x.oc", crlf(kScript)));
    err_path = exe + ".stderr";
  }
  void TearDown() override {
    if (prog > 0) {
      kill(prog, SIGKILL);
      waitpid(prog, nullptr, 0);
    }
    qp_pulse_stop(&pulse);
  }
  void start_program() {
    auto env = qp_pulse_env(pulse);
    env.push_back({"SDL_AUDIODRIVER", "pulseaudio"});
    prog = qp_start_program(exe, {"/win", "/320x200", "x.oc"}, env, err_path);
    ASSERT_GT(prog, 0);
  }
  // The close request: the program ends through its exit command.
  int close_program() {
    kill(prog, SIGTERM);
    int status = 0;
    bool ended = qp_wait_program(prog, 240000, &status);
    if (ended) prog = -1;
    return ended ? qp_exit_code(status) : -2;
  }
};

TEST_F(ProgramSound, TheToneReachesTheServerUnderTheProgramsName) {
  ASSERT_TRUE(qp_pulse_start(&pulse, dir + "/first.raw")) << test_read_text(pulse.dir + "/daemon.log");
  start_program();
  qp_tone_watch tone{pulse.recording, kMiddleC};
  EXPECT_TRUE(qp_wait_on_program(prog, kBound, [&] { return tone.heard(); }))
      << test_read_text(err_path) << qp_program_end(prog);
  EXPECT_TRUE(stream_named(pulse, "Quixplot")) << qp_pulse_ctl(pulse, {"list", "sink-inputs"});
  EXPECT_EQ(close_program(), 0);
  EXPECT_EQ(test_read_text(err_path).find("no sound output"), std::string::npos) << test_read_text(err_path);
}

// No server: one line on standard error with SDL's reason (which names the
// server it tried), and the program runs on: its close request still ends it
// through the exit command.
TEST_F(ProgramSound, NoServerIsOneLineAndTheProgramRunsSilent) {
  start_program();
  const std::string line = "SDL audio: no sound output (";
  // The line, once it is written whole.
  auto said = [&]() -> std::string {
    std::string err = test_read_text(err_path);
    size_t at = err.find(line), end = at == std::string::npos ? at : err.find('\n', at);
    return end == std::string::npos ? "" : err.substr(at, end - at);
  };
  EXPECT_TRUE(qp_wait_on_program(prog, kBound, [&] { return !said().empty(); }))
      << test_read_text(err_path) << qp_program_end(prog);
  EXPECT_NE(said().find("PulseAudio"), std::string::npos) << said();
  EXPECT_EQ(close_program(), 0);
  std::string err = test_read_text(err_path);
  size_t at = err.find(line);
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
}

// A stream ring too small for the device's least read is raised to the
// smallest ring that plays whole when the stream opens: each of these sizes
// sounds the script's tone through most of three seconds of the recording
// from its first 0.1 s on, and the settings file written at exit holds the
// raised size.
struct SmallRing : ProgramSound, ::testing::WithParamInterface<int> {};

TEST_P(SmallRing, PlaysTheToneAndIsWrittenBackRaised) {
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini",
                      "[QUIXPLOT]\r\nplayonmodify=1\r\nsndstreamsiz=" + std::to_string(GetParam()) + "\r\n"));
  ASSERT_TRUE(qp_pulse_start(&pulse, dir + "/ring.raw")) << test_read_text(pulse.dir + "/daemon.log");
  start_program();
  qp_tone_watch tone{pulse.recording, kMiddleC};
  ASSERT_TRUE(qp_wait_on_program(prog, kBound, [&] { return tone.heard(); }))
      << test_read_text(err_path) << qp_program_end(prog);
  // Three seconds from where the tone was first heard, judged in blocks
  // of 10 ms (a block with a click still carries the tone).
  const int block = 480, blocks = 300;
  long from = tone.heard_at;
  ASSERT_TRUE(qp_wait_on_program(prog, kBound,
                                 [&] { return qp_file_size(pulse.recording) / 2 >= from + block * blocks; }))
      << test_read_text(err_path) << qp_program_end(prog);
  std::vector<int16_t> s = qp_recorded(pulse.recording, from);
  int heard = 0;
  for (int b = 0; b < blocks; b++) heard += qp_has_tone(&s[b * block], block, kMiddleC, 0.5);
  EXPECT_GT(heard, blocks / 2) << heard << " of " << blocks << " blocks";
  EXPECT_EQ(close_program(), 0);
  std::string ini = test_read_text(dir + "/quixplot.ini");
  EXPECT_NE(ini.find("\r\nsndstreamsiz=" + std::to_string((int)AUDIO_STREAM_RAISED_BYTES) + " //"), std::string::npos)
      << ini;
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallRing, ::testing::Values(128, 64, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

// ---- the server restarts under the running workbench ---------------------------------
// The workbench's own start-up in this process, so that the test can type
// into its code window and see when SDL reports a device gone. Each case
// is one of the program's sound devices: the audio output (a "(x)" script
// that plays on every compile; the callback output of `useasio` drops its
// voice when a loaded machine slows its callback, so the library's tests
// show its reopening), speech (a "()" script that says "hello" when
// it starts) and the beep (a screenshot, F12, beeps at 880 Hz; the script
// keeps the audio output open beside it). Each sounds before the server
// goes; then the server stops, SDL stops the device, the server starts
// again, the script changes (F2 shows the code a script of the command line
// starts without, then Ctrl+End and the typed text), and the sound is heard
// again from the device opened anew.
struct restart_case {
  const char* name;
  const char* ini;     // settings lines beside the fixture's
  const char* script;
  const char* typed;   // appended to the script: the change
  int beeps;           // F12 sounds it (before the restart and after the change)
  double freq;         // the tone heard; 0: speech
  int (*lost)(void);   // SDL has stopped the case's device
};

void PrintTo(const restart_case& c, std::ostream* os) { *os << c.name; }

const restart_case kRestartCases[] = {
    {"output", "playonmodify=1\r\n", kScript, "*2", 0, kMiddleC, audio_output_lost},
    {"speech", "", "() {\n  playtext(\"hello\");\n  while (1) { refresh(); }\n}", " ", 0, 0, speech_output_lost},
    {"beep", "", kScript, "*2", 1, 880.0, plat_beep_device_lost},
};

// The workbench's start-up in this process, with SDL on the test's own
// sound server.
struct OwnServer : FirstUse {
  qp_pulse pulse;
  void SetUp() override {
    FirstUse::SetUp();
    ASSERT_TRUE(qp_pulse_prepare(&pulse, dir));
    for (auto& e : qp_pulse_env(pulse)) setenv(e.first.c_str(), e.second.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  }
  void TearDown() override {
    FirstUse::TearDown();
    qp_pulse_stop(&pulse);
    for (auto& e : qp_pulse_env(pulse)) unsetenv(e.first.c_str());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
};

struct ServerRestart : OwnServer, ::testing::WithParamInterface<restart_case> {
  // Frames, as the program runs them, until done() holds.
  template <class F>
  bool frames_until(F done) {
    auto until = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pass();
    }
    return true;
  }
  // The case's sound in the recording of the server that runs now: its tone,
  // or 0.3 s of speech.
  bool heard_again(const restart_case& c) {
    if (c.beeps) tap(SDL_SCANCODE_F12);
    qp_tone_watch tone{pulse.recording, c.freq};
    return frames_until([&] {
      return c.freq > 0 ? tone.heard() : qp_voiced_seconds(test_read_text(pulse.recording), 48000) >= 0.3;
    });
  }
};

TEST_P(ServerRestart, TheNextChangeOfTheScriptBringsTheSoundBack) {
  const restart_case& c = GetParam();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(qp_pulse_start(&pulse, dir + "/before.raw")) << test_read_text(pulse.dir + "/daemon.log");
  ASSERT_TRUE(qp_spit(dir + "/x.oc", crlf(c.script)));
  W = 320, H = 200;
  start(c.ini, {"/win", "/320x200", "x.oc"});
  ASSERT_TRUE(heard_again(c));
  EXPECT_TRUE(stream_named(pulse, "Quixplot")) << qp_pulse_ctl(pulse, {"list", "sink-inputs"});

  // The server goes: SDL stops the device, and the frames run on silent.
  qp_pulse_stop(&pulse);
  ASSERT_TRUE(frames_until([&] { return c.lost() != 0; }));

  ASSERT_TRUE(qp_pulse_start(&pulse, dir + "/after.raw")) << test_read_text(pulse.dir + "/daemon.log");
  tap(SDL_SCANCODE_F2);
  pass();
  ASSERT_EQ(app_settings.showcode, 1);
  qp_sdl_keys({{SDL_SCANCODE_LCTRL, true}, {SDL_SCANCODE_END, true}, {SDL_SCANCODE_END, false},
               {SDL_SCANCODE_LCTRL, false}});
  qp_sdl_type(c.typed);
  // The editor keeps CR line ends.
  std::string want = c.script;
  for (char& ch : want)
    if (ch == '\n') ch = '\r';
  want += c.typed;
  ASSERT_TRUE(frames_until([&] {
    return std::string(active_window->text, active_window->length) == want && graph_pool.frame_count > 0;
  }));
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  EXPECT_TRUE(heard_again(c));
  EXPECT_FALSE(c.lost());
  EXPECT_TRUE(stream_named(pulse, "Quixplot")) << qp_pulse_ctl(pulse, {"list", "sink-inputs"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("SDL audio:"), std::string::npos) << err;
}

// /extract answered Yes ends start-up with the exclamation beep (880 Hz),
// after which the program ends at once, its sound device with it (closed
// here as that end closes it): start-up returns only once the beep has
// played, so the recording holds it.
TEST_F(OwnServer, TheBeepAfterExtractingIsHeardBeforeStartUpEnds) {
  ASSERT_TRUE(qp_pulse_start(&pulse, dir + "/extract.raw")) << test_read_text(pulse.dir + "/daemon.log");
  std::string prog = dir + "/demo";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  ASSERT_TRUE(qp_make_standalone(self, prog, {{"main.oc", "(x)\r\nx"}}));
  app_program_path_override = prog.c_str();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  int yes[] = {PLAT_ID_YES};
  plat_message_box_script(yes, 1);
  char* argv[] = {(char*)"exe", (char*)"/extract", nullptr};
  EXPECT_EQ(app_init(2, argv), -1);
  plat_video_quit();
  app_shutdown_done = 1;  // as in the program, a start-up that ended has no shutdown
  EXPECT_EQ(test_read_text(dir + "/demo.oc"), "(x)\r\nx");
  qp_tone_watch beep{pulse.recording, 880.0};
  EXPECT_TRUE(qp_wait_until(std::chrono::seconds(10), [&] { return beep.heard(); }))
      << "the beep was not played before start-up ended";
  ASSERT_EQ(plat_video_init(), 0);  // for the tests after this one
}

INSTANTIATE_TEST_SUITE_P(Devices, ServerRestart, ::testing::ValuesIn(kRestartCases),
                         [](const ::testing::TestParamInfo<restart_case>& i) { return std::string(i.param.name); });

}  // namespace
