// The synth voices: the event ring with several writers, the voice table and
// its note map through note-ons, releases, sustain and removals, and the
// voice thread running real compiled scripts.
#include <random>
#include <thread>

#include "tests/audio/audio_test_util.h"

namespace {

struct SynthTest : ::testing::Test {
  void SetUp() override {
    at::host_table_ready();
    app_settings.samplerate = 48000;
    reset(AUDIO_MODE_XTTE);
  }
  void TearDown() override { reset(0); }
  static void reset(int mode) {
    synth_wait_idle();
    synth_voice_count = 0;
    for (int n = 0; n < 128; n++) synth_note_map[n] = -1, synth_key_velocity[n] = 0;
    synth_sustain = 0;
    synth_notes_blocked.store(0);
    midi_event_flush();
    synth_program = audio_program_t{nullptr, mode, nullptr, nullptr};
  }
  static void on(int note, int vel = 64) { midi_event_post(0x90 | note << 8 | vel << 16); }
  static void off(int note) { midi_event_post(0x90 | note << 8); }
  static void cc(int c, int v) { midi_event_post(0xB0 | c << 8 | v << 16); }
  static void apply() { midi_events_to_voices(); }
  static int voice_of(int note) { return synth_note_map[note]; }
  // Every note the map names has that note's voice, inside the table.
  static void expect_map_consistent() {
    ASSERT_GE(synth_voice_count, 0);
    ASSERT_LE(synth_voice_count, SYNTH_MAX_VOICES);
    for (int n = 0; n < 128; n++) {
      int i = synth_note_map[n];
      if (i < 0) continue;
      ASSERT_LT(i, synth_voice_count) << "note " << n;
      ASSERT_EQ(synth_voice_table[i].note, n) << "note " << n;
    }
  }
};

TEST_F(SynthTest, NoteOnSetsTheVoiceFields) {
  on(60, 64);
  apply();
  ASSERT_EQ(synth_voice_count, 1);
  const synth_voice &v = synth_voice_table[0];
  EXPECT_DOUBLE_EQ(v.a[1], std::pow(2.0, 3 / 12.0) * 440 * M_PI / 48000);
  EXPECT_DOUBLE_EQ(v.a[3], 1.0 / 48000);
  EXPECT_EQ(v.a[4], 1e32);
  EXPECT_DOUBLE_EQ(v.a[5], std::exp(0.03 * 64) * 512);  // about 3492
  EXPECT_EQ(v.a[6], 60);
  EXPECT_EQ(v.a[7], 64);
  EXPECT_EQ(v.note, 60);
  EXPECT_EQ(voice_of(60), 0);
  EXPECT_EQ(synth_last_note, 60);
  EXPECT_EQ(synth_key_velocity[60], 64);
}

TEST_F(SynthTest, ARepeatedNoteReleasesTheOldVoiceByMode) {
  // (x,t,te): the old voice fades on from its note-off time; (x): it goes.
  on(64);
  apply();
  synth_voice_table[0].a[2] = 0.5;
  on(64);
  apply();
  ASSERT_EQ(synth_voice_count, 2);
  EXPECT_EQ(synth_voice_table[0].a[4], 0.5);
  EXPECT_EQ(voice_of(64), 1);
  reset(AUDIO_MODE_X);
  on(64);
  on(64);
  apply();
  EXPECT_EQ(synth_voice_count, 1);
  EXPECT_EQ(voice_of(64), 0);
}

TEST_F(SynthTest, FullTablePlaysNothingButRecordsTheVelocity) {
  reset(AUDIO_MODE_A16);
  for (int k = 0; k < SYNTH_MAX_VOICES; k++) {
    on(k % 2 ? 40 : 41, 10);
    apply();
  }
  ASSERT_EQ(synth_voice_count, SYNTH_MAX_VOICES);
  on(90, 77);
  apply();
  EXPECT_EQ(synth_voice_count, SYNTH_MAX_VOICES);
  EXPECT_EQ(voice_of(90), -1);
  EXPECT_EQ(synth_key_velocity[90], 77);
}

TEST_F(SynthTest, SustainHoldsUntilThePedalLifts) {
  reset(AUDIO_MODE_X);
  on(60);
  on(62);
  cc(64, 127);
  off(60);
  apply();
  EXPECT_EQ(synth_voice_count, 2);
  cc(64, 0);  // every voice whose key is up goes
  apply();
  EXPECT_EQ(synth_voice_count, 1);
  EXPECT_EQ(voice_of(60), -1);
  EXPECT_EQ(voice_of(62), 0);
}

TEST_F(SynthTest, AllNotesOffTouchesOnlyThePianoRange) {
  reset(AUDIO_MODE_X);
  for (int n : {20, 21, 60, 108, 109}) on(n);
  midi_event_post(0x80 | 60 << 8 | 1 << 16);  // data bytes of 0x80 are ignored
  apply();
  EXPECT_EQ(synth_voice_count, 2);
  EXPECT_GE(voice_of(20), 0);
  EXPECT_GE(voice_of(109), 0);
  expect_map_consistent();
}

TEST_F(SynthTest, ReleasedVoicesRetireThreeSecondsAfterNoteOffAndA16AtZeroVolume) {
  on(50);
  on(52);
  off(50);
  apply();
  ASSERT_EQ(synth_voice_count, 2);
  synth_voice_table[voice_of(52)].a[2] = 100;  // held: never retired by time
  synth_voice_table[0].a[2] = synth_voice_table[0].a[4] + 2.9;
  apply();
  EXPECT_EQ(synth_voice_count, 2);
  synth_voice_table[0].a[2] = synth_voice_table[0].a[4] + 3.01;
  apply();
  EXPECT_EQ(synth_voice_count, 1);
  EXPECT_EQ(synth_voice_table[0].note, 52);
  EXPECT_EQ(voice_of(52), 0);
  synth_program.func_mode = AUDIO_MODE_A16;
  synth_voice_table[0].a[5] = 0;
  apply();
  EXPECT_EQ(synth_voice_count, 0);
  EXPECT_EQ(voice_of(52), -1);
}

TEST_F(SynthTest, BlockedNotesStillRecordTheirVelocity) {
  synth_notes_blocked.store(1);
  on(70, 90);
  apply();
  EXPECT_EQ(synth_voice_count, 0);
  EXPECT_EQ(synth_key_velocity[70], 90);
  off(70);
  apply();
  EXPECT_EQ(synth_key_velocity[70], 0);
}

// Removals in any order keep every map entry pointing at its own voice: a
// note-off never releases another note's voice or an index past the count.
TEST_F(SynthTest, NoteMapStaysRightThroughRandomPlaying) {
  for (int mode : {AUDIO_MODE_X, AUDIO_MODE_XTTE, AUDIO_MODE_A16}) {
    reset(mode);
    std::mt19937 rng(7 + mode);
    for (int step = 0; step < 4000; step++) {
      int note = 55 + rng() % 12;
      switch (rng() % 6) {
        case 0: case 1: on(note, 1 + rng() % 127); break;
        case 2: case 3: off(note); break;
        case 4: cc(64, rng() % 3 ? 0 : 100); break;
        case 5:
          // Age the released voices, or let an (a[16]) script mute one.
          for (int i = 0; i < synth_voice_count; i++) {
            synth_voice &v = synth_voice_table[i];
            if (v.a[4] != 1e32 && rng() % 2) v.a[2] = v.a[4] + 4;
            if (mode == AUDIO_MODE_A16 && rng() % 8 == 0) v.a[5] = 0;
          }
          break;
      }
      apply();
      expect_map_consistent();
      if (HasFatalFailure()) return;
    }
  }
}

// ---- the ring ---------------------------------------------------------------------

TEST_F(SynthTest, RingTakesEveryEventOfTwoWritersOnce) {
  enum { N = 20000 };
  std::vector<int> seen(2 * N, 0);
  std::atomic<int> posted{0}, taken{0};
  auto writer = [&](int base) {
    for (int i = 0; i < N; i++) {
      while (posted.load() - taken.load() > 2000) std::this_thread::yield();  // within a ring
      midi_event_post((uint32_t)(base + i));
      posted++;
    }
  };
  std::thread a(writer, 0), b(writer, N);
  uint32_t e;
  while (taken.load() < 2 * N) {
    if (!midi_event_take(&e)) continue;
    ASSERT_LT(e, (uint32_t)2 * N);
    seen[e]++;
    taken++;
  }
  a.join();
  b.join();
  EXPECT_FALSE(midi_event_take(&e));
  for (int i = 0; i < 2 * N; i++) ASSERT_EQ(seen[i], 1) << i;
}

TEST_F(SynthTest, AWriterARingAheadOverwritesButNeverDuplicates) {
  for (int i = 0; i < 3 * 4096 + 100; i++) midi_event_post((uint32_t)i);
  std::vector<uint32_t> got;
  uint32_t e;
  while (midi_event_take(&e)) got.push_back(e);
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 4096u);
  for (size_t i = 1; i < got.size(); i++) ASSERT_EQ(got[i], got[i - 1] + 1);
  EXPECT_EQ(got.back(), (uint32_t)(3 * 4096 + 99));
}

TEST_F(SynthTest, RingCountersWrapWithoutLosingEvents) {
  for (uint32_t start : {0x7FFFFFF0u, 0xFFFFFFF0u}) {
    midi_ring_restart(start);
    for (int i = 0; i < 40; i++) midi_event_post(1000 + i);
    uint32_t e;
    for (int i = 0; i < 40; i++) {
      ASSERT_TRUE(midi_event_take(&e)) << std::hex << start << " " << i;
      EXPECT_EQ(e, (uint32_t)(1000 + i));
    }
    EXPECT_FALSE(midi_event_take(&e));
  }
  midi_ring_restart(0);
}

TEST_F(SynthTest, FlushDropsUnreadEvents) {
  on(60);
  midi_event_flush();
  on(61);
  apply();
  EXPECT_EQ(voice_of(60), -1);
  EXPECT_EQ(voice_of(61), 0);
}

// ---- the voice thread ---------------------------------------------------------------

static std::atomic<int> fpu_setups;
static void counting_fpu_setup(void) {
  fpu_setups++;
  plat_x87_init();
  plat_x87_load_cw(0x123F);
}

static void render(int n) {
  memset(synth_mix_buffer, 0, sizeof synth_mix_buffer);
  synth_render_request(n);
}

TEST_F(SynthTest, VoiceThreadRendersEachModeAndSetsTheFpuStateEveryRequest) {
  struct {
    const char *script;
    int mode;
    double first, second;  // the mix of samples 0 and 1 for one voice of note 57, amplitude 512
  } cases[] = {
      {"(x) x+1", AUDIO_MODE_X, 512.0, (1 + 440 * M_PI / 48000) * 512},
      {"(x,t,te) t*48000+x*0", AUDIO_MODE_XTTE, 0, 512.0},
      {"(a[16]) { a[2]=a[2]+1; return a[2]; }", AUDIO_MODE_A16, 1, 2},  // unscaled; the script keeps its state
  };
  for (auto &c : cases) {
    void *e = at::compile(c.script);
    ASSERT_NE(e, nullptr);
    reset(c.mode);
    synth_program = audio_program_t{e, c.mode, counting_fpu_setup, nullptr};
    on(57, 1);
    apply();
    synth_voice_table[0].a[5] = 512;
    int before = fpu_setups.load();
    render(2);
    EXPECT_NEAR(synth_mix_buffer[0], c.first, 1e-6) << c.script;
    EXPECT_NEAR(synth_mix_buffer[1], c.second, 1e-6) << c.script;
    render(3);
    EXPECT_EQ(fpu_setups.load() - before, 2) << c.script;
    reset(0);
    quix_free_program(e);
  }
}

TEST_F(SynthTest, ASlowBlockHasItsLoopsBrokenAndAudioGoesOn) {
  void *e = at::compile("(x) { i=0; while(i<100000000) { i=i+1; } return 1; }");
  ASSERT_NE(e, nullptr);
  reset(AUDIO_MODE_X);
  synth_program = audio_program_t{e, AUDIO_MODE_X, nullptr, nullptr};
  on(60);
  apply();
  double t0 = plat_seconds();
  render(96);  // far longer than 2 ms per sample: the loop is broken
  EXPECT_LT(plat_seconds() - t0, 30.0);
  EXPECT_TRUE(synth_table_free());
  EXPECT_NEAR(synth_mix_buffer[95], synth_voice_table[0].a[5], 1e-9);
  reset(0);
  quix_free_program(e);
}

// A loop breaker that breaks nothing: the block never comes back in time.
static void breaks_nothing(void *, int) {}

TEST_F(SynthTest, ABlockThatNeverReturnsDoesNotHangTheOutput) {
  void *e = at::compile("(x) { i=0; while(i>=0) { i=i+1; if(i>1000000) i=0; } return 1; }");
  ASSERT_NE(e, nullptr);
  reset(AUDIO_MODE_X);
  synth_program = audio_program_t{e, AUDIO_MODE_X, nullptr, breaks_nothing};
  on(60);
  apply();
  render(48);  // returns after its bounded waits
  EXPECT_FALSE(synth_table_free());
  on(62);
  apply();  // the table belongs to the late block: nothing changes
  EXPECT_EQ(synth_voice_count, 1);
  double t0 = plat_seconds();
  render(48);  // still late: silence at once
  EXPECT_LT(plat_seconds() - t0, 5.0);
  EXPECT_EQ(synth_mix_buffer[0], 0.0);
  // The real loop breaker ends it; the table is free again.
  quix_break_loops(e, 0);
  synth_wait_idle();
  EXPECT_TRUE(synth_table_free());
  apply();
  EXPECT_EQ(synth_voice_count, 2);
  reset(0);
  quix_free_program(e);
}

}  // namespace
