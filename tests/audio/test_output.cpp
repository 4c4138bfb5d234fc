// The two outputs on SDL's disk driver (everything played lands in a file):
// compiled instrument scripts played by note, levels, saturation, release,
// the settings the set-up writes back, a missing device, the callback
// output's hold, conversion and voice drop.
#include <thread>

#include "tests/audio/audio_test_util.h"

namespace {

struct OutputTest : ::testing::Test {
  void SetUp() override {
    at::host_table_ready();
    app_settings.useasio = 0;
    app_settings.samplerate = 48000;
    app_settings.sndstreamsiz = 16384;
    app_settings.playonmodify = 1;
    synth_last_note = 60;
    synth_voice_count = 0;
    midi_event_flush();  // notes another test queued
    at::use_dummy_driver();
  }
  void TearDown() override {
    close_output();
    at::use_dummy_driver();
    app_settings.useasio = 0;
  }
  // Closes whichever output is open and forgets the program.
  static void close_output() {
    audio_shutdown_step();
    audio_compile_begin();
    audio_compile_end(nullptr, 0, 0);
  }
  static void compile_into_audio(void *entry, int mode, int playsound = 0) {
    audio_compile_begin();
    audio_program_t p = {entry, mode, nullptr, nullptr};
    audio_compile_end(&p, entry != nullptr, playsound);
  }
  // Tops up the stream as the frame loop does until the device has taken
  // `frames` more frames (the callback output renders by itself).
  static void play_frames(int frames) {
    uint64_t until = aout_played_bytes() + (uint64_t)frames * 4;
    double give_up = plat_seconds() + 120;
    while (aout_played_bytes() < until && plat_seconds() < give_up) {
      dsound_stream_fill();
      plat_sleep_ms(1);
    }
    ASSERT_GE(aout_played_bytes(), until) << "the device stopped playing";
  }
  // The longest stretch without three silent frames in a row: on a loaded
  // machine a block that comes back too late is played as silence, which
  // is the output's safety valve, not what these tests measure.
  static at::stereo longest_run(const at::stereo &s) {
    size_t n = s.l.size(), best = 0, best_len = 0, start = 0, zeros = 0;
    auto close = [&](size_t end) {
      if (end > start && end - start > best_len) best = start, best_len = end - start;
    };
    for (size_t i = 0; i < n; i++) {
      if (s.l[i] == 0 && s.r[i] == 0) {
        if (++zeros == 3) close(i - 2);
      } else {
        if (zeros >= 3) start = i;
        zeros = 0;
      }
    }
    if (zeros < 3) close(n - zeros);
    at::stereo t;
    t.l.assign(s.l.begin() + best, s.l.begin() + best + best_len);
    t.r.assign(s.r.begin() + best, s.r.begin() + best + best_len);
    return t;
  }
};

// The note-on of play-on-modify (note 60, velocity 64) on "(x) sin(x)":
// the same samples left and right, at 261.6 Hz and a peak of 3492.
TEST_F(OutputTest, StreamPlaysTheNoteOfPlayOnModify) {
  std::string file = at::use_disk_driver("sine.raw");
  void *e = at::compile("(x) sin(x)");
  ASSERT_NE(e, nullptr);
  compile_into_audio(e, AUDIO_MODE_X);
  ASSERT_TRUE(audio_stream_open());
  play_frames(3 * 4096 + 24000);
  close_output();
  quix_free_program(e);
  at::stereo s = longest_run(at::read_stereo(file));
  ASSERT_GT(s.l.size(), 8100u);
  int peak = 0, crossings = 0;
  const int window = 8000;
  for (int i = 100; i < 100 + window; i++) {
    ASSERT_EQ(s.l[i], s.r[i]) << i;
    peak = std::max(peak, std::abs((int)s.l[i]));
    if (s.l[i - 1] < 0 && s.l[i] >= 0) crossings++;
  }
  EXPECT_NEAR(peak, std::exp(0.03 * 64) * 512, 1.0);
  double hz = crossings * 48000.0 / window;
  EXPECT_NEAR(hz, 220 * std::pow(2.0, 3 / 12.0), 48000.0 / window * 1.5);
}

// Every frame saturates to 16 bits and rounds to nearest, on both outputs.
TEST_F(OutputTest, LevelsSaturateAndRoundOnBothOutputs) {
  struct {
    const char *script;
    int mode;
    int expected;
  } cases[] = {
      {"(x) 20", AUDIO_MODE_X, 32767},
      {"(x) -20", AUDIO_MODE_X, -32768},
      {"(a[16]) 1234.4", AUDIO_MODE_A16, 1234},
  };
  for (int callback = 0; callback < 2; callback++)
    for (auto &c : cases) {
      std::string file = at::use_disk_driver("level.raw");
      app_settings.useasio = callback;
      void *e = at::compile(c.script);
      ASSERT_NE(e, nullptr);
      compile_into_audio(e, c.mode);
      if (callback) EXPECT_EQ(asio_open_count, 1);
      else EXPECT_TRUE(audio_stream_open());
      play_frames(3 * 4096 + 6000);
      close_output();
      quix_free_program(e);
      at::stereo s = longest_run(at::read_stereo(file));
      // A stream top-up that comes a ring late leaves a silent lap, and the
      // callback output drops a voice when rendering takes three quarters of
      // the time between callbacks: both happen on a loaded or emulated
      // machine. The smoothed load needs at least four callbacks (of 256
      // frames) to get there.
      size_t n = callback ? 512 : 1500;
      ASSERT_GT(s.l.size(), n) << c.script << " callback " << callback;
      for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(s.l[i], c.expected) << c.script << " callback " << callback << " frame " << i;
        ASSERT_EQ(s.r[i], c.expected) << c.script;
      }
    }
}

// After its note-off an "(x,t,te)" voice keeps sounding for its release; an
// "(x)" voice stops at once.
TEST_F(OutputTest, ReleaseTimeKeepsTheXtteVoiceSounding) {
  struct {
    const char *script;
    int mode;
    int sounds_after;
  } cases[] = {{"(x,t,te) sin(x)", AUDIO_MODE_XTTE, 1}, {"(x) sin(x)", AUDIO_MODE_X, 0}};
  for (auto &c : cases) {
    std::string file = at::use_disk_driver("release.raw");
    void *e = at::compile(c.script);
    ASSERT_NE(e, nullptr);
    compile_into_audio(e, c.mode);
    ASSERT_TRUE(audio_stream_open());
    play_frames(4096 + 4800);
    midi_event_post(0x90 | 60 << 8);  // note-off
    play_frames(14400);
    EXPECT_EQ(synth_voice_count, c.sounds_after) << c.script;
    close_output();
    quix_free_program(e);
    at::stereo s = at::read_stereo(file);
    ASSERT_GT(s.l.size(), 10000u);
    // The stopped voice leaves the last 4000 frames silent. The sounding one
    // is looked for over the last 10000 frames, all after the note-off's
    // ring of latency: a top-up that a loaded machine delays past the 85 ms
    // ring plays a silent lap, and one such lap may cover any 4000 frames.
    size_t window = c.sounds_after ? 10000 : 4000;
    int loud = 0;
    for (size_t i = s.l.size() - window; i < s.l.size(); i++) loud += std::abs((int)s.l[i]) > 1000;
    if (c.sounds_after) EXPECT_GT(loud, 1000) << c.script;
    else EXPECT_EQ(loud, 0) << c.script;
  }
}

TEST_F(OutputTest, SetUpRoundsTheStreamSizeAndTheRateIntoTheSettings) {
  struct {
    int given, stored;
  } cases[] = {{10000, 16384}, {5000, 8192}, {20000, 16384}, {16384, 16384}, {0, 16384},
               // A ring the top-ups could never refill (128 bytes or less)
               // is raised; 256 bytes and more are kept.
               {129, 256}, {256, 256}, {2048, 2048}, {128, AUDIO_STREAM_RAISED_BYTES},
               {64, AUDIO_STREAM_RAISED_BYTES}, {4, AUDIO_STREAM_RAISED_BYTES}, {1, AUDIO_STREAM_RAISED_BYTES}};
  void *e = at::compile("(x) 0");
  ASSERT_NE(e, nullptr);
  for (auto &c : cases) {
    app_settings.sndstreamsiz = c.given;
    app_settings.samplerate = 0;
    compile_into_audio(e, AUDIO_MODE_X);
    EXPECT_EQ(app_settings.sndstreamsiz, c.stored) << c.given;
    EXPECT_EQ(app_settings.samplerate, 48000);
    EXPECT_TRUE(audio_stream_open());
    close_output();
  }
  quix_free_program(e);
}

// No sound device: silent, remembered, said once on standard error with
// SDL's reason, and everything else goes on.
TEST_F(OutputTest, AMissingDeviceLeavesAudioSilent) {
  const std::string said = "SDL audio: no sound output (Audio target 'no-such-driver' not available)\n";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  void *e = at::compile("(x) sin(x)");
  ASSERT_NE(e, nullptr);
  testing::internal::CaptureStderr();
  compile_into_audio(e, AUDIO_MODE_X);
  EXPECT_TRUE(audio_device_failed());
  EXPECT_FALSE(audio_stream_open());
  dsound_stream_fill();
  at::use_dummy_driver();  // a device now exists, but the failure is not retried
  compile_into_audio(e, AUDIO_MODE_X);
  EXPECT_TRUE(audio_device_failed());
  compile_into_audio(e, 5);  // a compile that wants no audio keeps the mark too
  EXPECT_TRUE(audio_device_failed());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
  // The callback output: a failed start leaves the rate setting alone; it
  // is tried again at every compile that wants sound, and said once.
  close_output();
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  app_settings.useasio = 1;
  app_settings.samplerate = 44100;
  testing::internal::CaptureStderr();
  compile_into_audio(e, AUDIO_MODE_X);
  compile_into_audio(e, AUDIO_MODE_X);
  EXPECT_EQ(asio_open_count, 0);
  EXPECT_EQ(app_settings.samplerate, 44100);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
  quix_free_program(e);
}

// A device lost while open (the disk driver's, whose writes to /dev/full
// fail, stands for a sound server that went away): SDL stops it, the output
// stays open and silent, and the next compile that wants sound opens it
// again, on both outputs; the note of play-on-modify plays there.
TEST_F(OutputTest, ALostDeviceIsOpenedAgainAtTheNextCompileThatWantsSound) {
  void *e = at::compile("(x) sin(x)");
  ASSERT_NE(e, nullptr);
  for (int callback = 0; callback < 2; callback++) {
    SCOPED_TRACE(callback ? "callback output" : "stream");
    app_settings.useasio = callback;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
    compile_into_audio(e, AUDIO_MODE_X);
    ASSERT_TRUE(callback ? asio_open_count == 1 : audio_stream_open());
    double give_up = plat_seconds() + 120;
    while (!audio_output_lost() && plat_seconds() < give_up) {
      dsound_stream_fill();
      plat_sleep_ms(1);
    }
    ASSERT_TRUE(audio_output_lost());
    EXPECT_FALSE(audio_device_failed());
    std::string file = at::use_disk_driver("again.raw");
    compile_into_audio(e, AUDIO_MODE_X);
    EXPECT_FALSE(audio_output_lost());
    ASSERT_TRUE(callback ? asio_open_count == 1 : audio_stream_open());
    play_frames(3 * 4096);
    close_output();
    int peak = 0;
    for (int16_t v : at::read_stereo(file).l) peak = std::max(peak, std::abs((int)v));
    EXPECT_NEAR(peak, std::exp(0.03 * 64) * 512, 1.0);
  }
  quix_free_program(e);
}

TEST_F(OutputTest, PlaysoundOpensTheOutputAndACompileWithoutAudioEmptiesTheCache) {
  std::string wav = at::tmp_path("blip.wav");
  test_write_bytes(wav, at::wav_bytes(48000, 1, 16, at::pcm16(std::vector<int16_t>(4800, 1000))));
  void *e = at::compile("(x,y) x");
  ASSERT_NE(e, nullptr);
  compile_into_audio(e, 5, 1);
  EXPECT_TRUE(audio_stream_open());
  ASSERT_NE(sound_cache_load(wav.c_str()), nullptr);
  EXPECT_EQ(sound_cache_count(), 1);
  compile_into_audio(e, 5, 0);
  EXPECT_FALSE(audio_stream_open());
  EXPECT_EQ(sound_cache_count(), 0);
  quix_free_program(e);
}

// A "()" script calls playsound; the stream mixes the effect: a constant
// 10000 at the output's own rate plateaus where the filter and full gain
// put it.
TEST_F(OutputTest, AScriptsPlaysoundReachesTheStream) {
  std::string wav = at::tmp_path("flat.wav");
  test_write_bytes(wav, at::wav_bytes(48000, 1, 16, at::pcm16(std::vector<int16_t>(24000, 10000))));
  std::string file = at::use_disk_driver("effect.raw");
  std::string script = "() playsound(\"" + wav + "\")";
  void *e = at::compile(script.c_str());
  ASSERT_NE(e, nullptr);
  compile_into_audio(e, 11, 1);
  ASSERT_TRUE(audio_stream_open());
  double h = ((double (*)(double))e)(0);
  EXPECT_GE(h, 0);
  EXPECT_LT(h, 256);
  play_frames(3 * 4096 + 12000);
  close_output();
  quix_free_program(e);
  at::stereo s = longest_run(at::read_stereo(file));
  ASSERT_GT(s.l.size(), 1500u);
  int plateau = ((10000 * 32757) >> 16) * 32767 >> 15;
  for (int i = 0; i < 1500; i++) {
    ASSERT_EQ(s.l[i], plateau) << i;
    ASSERT_EQ(s.r[i], plateau) << i;
  }
}

TEST_F(OutputTest, RecompilingKeepsTheStreamRunning) {
  void *e = at::compile("(x) 0");
  ASSERT_NE(e, nullptr);
  compile_into_audio(e, AUDIO_MODE_X);
  ASSERT_TRUE(audio_stream_open());
  play_frames(2000);
  uint64_t played = aout_played_bytes();
  compile_into_audio(e, AUDIO_MODE_X);
  EXPECT_TRUE(audio_stream_open());
  EXPECT_GE(aout_played_bytes(), played);  // the same device, its count goes on
  // A dialog stops it; the top-up then does nothing.
  audio_park();
  EXPECT_FALSE(aout_stream_playing());
  audio_unpark();
  EXPECT_TRUE(aout_stream_playing());
  play_frames(1000);
  quix_free_program(e);
}

// ---- the callback output --------------------------------------------------------------

TEST(CallbackOutput, WritesSignalOnlyIntoIntegerChannels) {
  const int16_t stereo[4] = {0x1234, -2, 7, -32768};
  struct {
    int type, channels;
    std::vector<uint8_t> expected;
  } cases[] = {
      {AOUT_INT16_LSB, 2, {0x34, 0x12, 0xFE, 0xFF, 7, 0, 0x00, 0x80}},
      {AOUT_INT32_LSB, 2, {0, 0, 0x34, 0x12, 0, 0, 0xFE, 0xFF, 0, 0, 7, 0, 0, 0, 0x00, 0x80}},
      {AOUT_INT16_LSB, 1, {0x34, 0x12, 7, 0}},                 // one channel: left only
      {AOUT_INT16_LSB, 3, {0x34, 0x12, 0xFE, 0xFF, 0, 0, 7, 0, 0x00, 0x80, 0, 0}},
      {AOUT_FLOAT32_LSB, 2, std::vector<uint8_t>(16, 0)},     // silence
      {AOUT_INT16_MSB, 1, std::vector<uint8_t>(4, 0)},
      {AOUT_OTHER, 2, std::vector<uint8_t>(16, 0xAA)},        // left as it is
  };
  for (auto &c : cases) {
    std::vector<uint8_t> out(c.expected.size(), 0xAA);
    asio_write_channels(stereo, 2, out.data(), c.channels, c.type);
    EXPECT_EQ(out, c.expected) << "type " << c.type << " channels " << c.channels;
  }
}

TEST(CallbackOutput, AHeldCallbackReturnsSilenceAtOnce) {
  asio_hold.store(1);
  std::vector<uint8_t> buf(800, 0x55);
  asio_stream_fill(buf.data(), 800);
  EXPECT_EQ(buf, std::vector<uint8_t>(800, 0));
  EXPECT_EQ(asio_busy.load(), 0);
  asio_hold.store(0);
}

static std::atomic<int> renders;
static void counting_setup(void) {
  renders++;
  plat_x87_init();
  plat_x87_load_cw(0x123F);
}

// While the compile (or a dialog) holds the callback, no block is rendered:
// a callback either sees the hold or is waited for.
TEST(CallbackOutput, NoBlockRendersWhileHeld) {
  at::host_table_ready();
  void *e = at::compile("(x) x");
  ASSERT_NE(e, nullptr);
  synth_program = audio_program_t{e, AUDIO_MODE_X, counting_setup, nullptr};
  synth_voice_count = 0;
  midi_event_flush();
  midi_event_post(0x90 | 60 << 8 | 64 << 16);
  std::atomic<int> stop{0};
  std::thread device([&] {
    std::vector<uint8_t> buf(96 * 4);
    while (!stop.load()) asio_stream_fill(buf.data(), (int)buf.size());
  });
  for (int k = 0; k < 200; k++) {
    asio_hold_wait();
    int before = renders.load();
    std::this_thread::yield();
    plat_sleep_ms(k % 3);
    EXPECT_EQ(renders.load(), before) << k;
    asio_release();
    int start = renders.load();
    while (renders.load() == start) std::this_thread::yield();  // it renders again
  }
  stop.store(1);
  device.join();
  synth_wait_idle();
  synth_program = audio_program_t{};
  synth_voice_count = 0;
  asio_load = 0;
  quix_free_program(e);
}

// Callbacks that follow each other without a gap are all load: a voice is
// dropped, the one furthest past its release, voice 0 while all are held.
TEST(CallbackOutput, LoadAboveThreeQuartersDropsAVoice) {
  at::host_table_ready();
  void *e = at::compile("(x) x");
  ASSERT_NE(e, nullptr);
  synth_program = audio_program_t{e, AUDIO_MODE_XTTE, nullptr, nullptr};
  for (int pass = 0; pass < 2; pass++) {
    synth_voice_count = 0;
    for (int n = 0; n < 128; n++) synth_note_map[n] = -1;
    midi_event_flush();
    for (int n : {60, 62, 64}) midi_event_post(0x90 | n << 8 | 64 << 16);
    if (pass == 1) midi_event_post(0x90 | 62 << 8);  // 62 released: it goes first
    asio_load = 0;
    std::vector<uint8_t> buf(96 * 4);
    for (int k = 0; k < 200 && (synth_voice_count == 3 || k == 0); k++) asio_stream_fill(buf.data(), 384);
    ASSERT_EQ(synth_voice_count, 2) << pass;
    int gone = pass == 0 ? 60 : 62;
    EXPECT_EQ(synth_note_map[gone], -1) << pass;
    for (int n : {60, 62, 64}) {
      if (n == gone || (pass == 1 && n == 62)) continue;
      ASSERT_GE(synth_note_map[n], 0) << n;
      EXPECT_EQ(synth_voice_table[synth_note_map[n]].note, n);
    }
  }
  synth_wait_idle();
  synth_program = audio_program_t{};
  synth_voice_count = 0;
  asio_load = 0;
  quix_free_program(e);
}

}  // namespace
