// MIDI: the byte strings of the settings, a serial keyboard on a pseudo-
// terminal (init and uninit bytes, running status, the soft thru, notes
// reaching the voices and the output), the MIDI file converter on files made
// here, and playsong and playnote with or without a sequencer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "tests/audio/audio_test_util.h"

namespace {

// ---- byte strings -----------------------------------------------------------------------

static void collect(const uint8_t *b, int n, void *ctx) {
  ((std::vector<std::vector<int>> *)ctx)->push_back(std::vector<int>(b, b + n));
}

TEST(MidiBytes, NegativeNumbersSendWhatCameBefore) {
  using M = std::vector<std::vector<int>>;
  struct {
    const char *text;
    M expected;
  } cases[] = {
      {"0x90,60,100,-1", {{0x90, 60, 100}}},
      {"0x90,60,100", {}},  // nothing after the last negative number is sent
      {"0xb0,0x7b,0x00,-1,0xb0,0x7a,0x00,-1,0xf0,0x43,0x73,0x50,0x03", {{0xB0, 0x7B, 0}, {0xB0, 0x7A, 0}}},
      {"010,0x10,16,-1", {{8, 16, 16}}},
      {"1,2,-1,x,3,-1", {{1, 2}}},  // reading stops where no number can be read
      {"1, 2,-1", {{1, 2}}},
      {"1,2 ,-1", {}},  // a blank before a comma is no number
      {"", {}},
      {"-1,-1", {{}, {}}},
  };
  for (auto &c : cases) {
    M got;
    EXPECT_EQ(midi_parse_bytes(c.text, collect, &got), (int)c.expected.size()) << c.text;
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// ---- a serial keyboard on a pseudo-terminal ---------------------------------------------------

struct SerialMidi : ::testing::Test {
  int master = -1;
  void SetUp() override {
    at::host_table_ready();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    midi_set_serial_path(ptsname(master));
    app_settings.midiinput = 1;
    app_settings.midicomspeed = 38400;
    snprintf(app_settings.midiinitstring, sizeof app_settings.midiinitstring, "0x90,60,100,-1,0xf0,1,2");
    snprintf(app_settings.midiuninitstring, sizeof app_settings.midiuninitstring, "0xb0,0x7b,0,-1,0xc0,5,-1");
    midi_event_flush();
  }
  void TearDown() override {
    midi_shutdown();
    midi_set_serial_path(nullptr);
    app_settings.midiinput = 0;
    if (master >= 0) close(master);
  }
  // Reads n bytes from the keyboard's side (bounded, event-driven).
  std::vector<int> read_keyboard(size_t n) {
    std::vector<int> got;
    double give_up = plat_seconds() + 60;
    while (got.size() < n && plat_seconds() < give_up) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t b[64];
      ssize_t k = read(master, b, std::min(sizeof b, n - got.size()));
      for (ssize_t i = 0; i < k; i++) got.push_back(b[i]);
    }
    return got;
  }
  void send(std::vector<uint8_t> bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  // The next ring event, waiting for it (bounded).
  static uint32_t next_event() {
    uint32_t e = 0;
    double give_up = plat_seconds() + 60;
    while (!midi_event_take(&e) && plat_seconds() < give_up) plat_sleep_ms(1);
    return e;
  }
};

TEST_F(SerialMidi, InitBytesOnOpenUninitBytesAtExit) {
  midi_input_open();
  ASSERT_EQ(midi_input_is_open(), 1);
  EXPECT_EQ(read_keyboard(3), (std::vector<int>{0x90, 60, 100}));
  midi_input_open();  // a second opening sends nothing more
  midi_shutdown();
  EXPECT_EQ(midi_input_is_open(), 0);
  EXPECT_EQ(read_keyboard(5), (std::vector<int>{0xB0, 0x7B, 0, 0xC0, 5}));
}

TEST_F(SerialMidi, RunningStatusGivesOneNoteOnAndOtherChannelsEchoBack) {
  midi_input_open();
  ASSERT_EQ(read_keyboard(3).size(), 3u);
  // 90 3C 64 3C 00: one note-on; the second pair is ignored until the next status.
  send({0x90, 0x3C, 0x64, 0x3C, 0x00, 0xB0, 0x07, 0x05});
  EXPECT_EQ(next_event(), 0x90u | 0x3C << 8 | 0x64 << 16);
  EXPECT_EQ(next_event(), 0xB0u | 0x07 << 8 | 0x05 << 16);
  // A note-off of channel 1 becomes a note-on of velocity 0.
  send({0x80, 0x3C, 0x40});
  EXPECT_EQ(next_event(), 0x90u | 0x3C << 8);
  // Channel 2 goes back out byte for byte; a clock byte (F8) does not.
  send({0x91, 0x3C, 0x64, 0xF8, 0x92});
  EXPECT_EQ(read_keyboard(4), (std::vector<int>{0x91, 0x3C, 0x64, 0x92}));
  uint32_t e;
  EXPECT_FALSE(midi_event_take(&e));
}

// A reader that does not answer the exit (here: held stopped) delays it by
// a bounded wait only; it closes the port itself once it runs again.
TEST_F(SerialMidi, ExitDoesNotWaitForAReaderThatNeverAnswers) {
  midi_input_open();
  ASSERT_EQ(read_keyboard(3).size(), 3u);
  plat_thread *reader = midi_serial_reader();
  ASSERT_NE(reader, nullptr);
  plat_thread_suspend(reader);
  int before = serial_reader_abandoned;
  double t0 = plat_seconds();
  midi_shutdown();
  EXPECT_LT(plat_seconds() - t0, 30.0);
  EXPECT_EQ(serial_reader_abandoned, before + 1);
  EXPECT_EQ(midi_input_is_open(), 0);
  EXPECT_EQ(read_keyboard(5).size(), 5u);  // the uninit bytes went out all the same
  plat_thread_resume(reader);
  // The reader sees the quit and closes the port: the keyboard side hangs up.
  bool hung_up = false;
  for (double give_up = plat_seconds() + 60; !hung_up && plat_seconds() < give_up;) {
    pollfd p = {master, POLLIN, 0};
    hung_up = poll(&p, 1, 100) > 0 && (p.revents & POLLHUP);
  }
  EXPECT_TRUE(hung_up);
}

TEST_F(SerialMidi, AKeyboardNotePlaysOnTheOutput) {
  std::string file = at::use_disk_driver("keyboard.raw");
  app_settings.useasio = 0;
  app_settings.samplerate = 48000;
  app_settings.sndstreamsiz = 16384;
  app_settings.playonmodify = 0;
  void *e = at::compile("(x) 20");
  ASSERT_NE(e, nullptr);
  audio_compile_begin();
  audio_program_t p = {e, AUDIO_MODE_X, nullptr, nullptr};
  audio_compile_end(&p, 1, 0);  // opens the output, and MIDI input with it
  ASSERT_TRUE(audio_stream_open());
  ASSERT_EQ(midi_input_is_open(), 1);
  EXPECT_EQ(read_keyboard(3).size(), 3u);
  send({0x90, 0x40, 0x64});
  double give_up = plat_seconds() + 60;
  while (synth_voice_count == 0 && plat_seconds() < give_up) {
    dsound_stream_fill();
    plat_sleep_ms(1);
  }
  EXPECT_EQ(synth_voice_count, 1);
  EXPECT_GE(synth_note_map[0x40], 0);
  uint64_t until = aout_played_bytes() + 4 * (3 * 4096 + 2000);
  while (aout_played_bytes() < until && plat_seconds() < give_up) {
    dsound_stream_fill();
    plat_sleep_ms(1);
  }
  send({0x80, 0x40, 0x00});
  while (synth_voice_count == 1 && plat_seconds() < give_up) {
    dsound_stream_fill();
    plat_sleep_ms(1);
  }
  EXPECT_EQ(synth_voice_count, 0);
  audio_shutdown_step();  // MIDI shutdown with it: the uninit bytes
  EXPECT_EQ(read_keyboard(5).size(), 5u);
  audio_compile_begin();
  audio_compile_end(nullptr, 0, 0);
  quix_free_program(e);
  at::use_dummy_driver();
  at::stereo s = at::read_stereo(file);
  int loud = 0;
  for (int16_t v : s.l) loud += v == 32767;
  EXPECT_GT(loud, 1000);
}

// ---- MIDI files -------------------------------------------------------------------------------

static std::vector<uint8_t> be(uint32_t v, int n) {
  std::vector<uint8_t> d;
  for (int i = n - 1; i >= 0; i--) d.push_back((uint8_t)(v >> (8 * i)));
  return d;
}

static std::vector<uint8_t> midi_file(int division, const std::vector<std::vector<uint8_t>> &tracks,
                                      const char *second_tag = "MTrk") {
  std::vector<uint8_t> d = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  auto add = [&](std::vector<uint8_t> b) { d.insert(d.end(), b.begin(), b.end()); };
  add(be((uint32_t)tracks.size(), 2));
  add(be((uint32_t)division, 2));
  for (size_t i = 0; i < tracks.size(); i++) {
    const char *tag = i == 1 ? second_tag : "MTrk";
    d.insert(d.end(), tag, tag + 4);
    add(be((uint32_t)tracks[i].size(), 4));
    add(tracks[i]);
  }
  return d;
}

static const std::vector<uint8_t> end_of_track = {0x00, 0xFF, 0x2F, 0x00};
static std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using ev = std::vector<uint32_t>;
static uint32_t tempo(uint32_t t) { return 0x01000000u | t; }
static uint32_t msg(int s, int a, int b = 0) { return (uint32_t)(s | a << 8 | b << 16); }

TEST(MidiFile, ConvertsToGoldenEventLists) {
  struct {
    const char *what;
    int division;
    std::vector<std::vector<uint8_t>> tracks;
    ev expected;  // delta, 0, word per event
  } cases[] = {
      {"notes, a program change before them, running status",
       96,
       {cat({0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x3E, 0x64, 0x60, 0x80, 0x3C, 0x40}, end_of_track)},
       {0, 0, tempo(1250000), 0, 0, msg(0xC0, 5), 0, 0, msg(0x90, 0x3C, 0x64), 96, 0, msg(0x90, 0x3E, 0x64),
        96, 0, msg(0x80, 0x3C, 0x40)}},
      {"a long silence before the first note starts at once",
       480,
       {cat({0x86, 0x8D, 0x20, 0x90, 0x40, 0x50, 0x83, 0x60, 0x40, 0x00}, end_of_track)},
       {0, 0, tempo(250000), 0, 0, msg(0x90, 0x40, 0x50), 480, 0, msg(0x90, 0x40, 0)}},
      {"events at one tick: track 0 first, then the highest track",
       96,
       {cat({0x00, 0x90, 1, 1}, end_of_track), cat({0x00, 0x90, 2, 2}, end_of_track),
        cat({0x00, 0x90, 3, 3}, end_of_track)},
       {0, 0, tempo(1250000), 0, 0, msg(0x90, 1, 1), 0, 0, msg(0x90, 3, 3), 0, 0, msg(0x90, 2, 2)}},
      {"a tempo, rescaled to 240 ticks",
       96,
       {cat({0x00, 0x90, 1, 1, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x10, 0x90, 2, 2}, end_of_track)},
       {0, 0, tempo(1250000), 0, 0, msg(0x90, 1, 1), 0, 0, tempo(1250000), 16, 0, msg(0x90, 2, 2)}},
      {"a tempo too large for 24 bits stays a tempo",
       1,
       {cat({0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 1, 1}, end_of_track)},
       {0, 0, tempo(0xFFFFFF), 0, 0, tempo(0xFFFFFF), 0, 0, msg(0x90, 1, 1)}},
      {"SMPTE time: 25 frames of 40 ticks",
       0xE728,
       {cat({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 1, 1}, end_of_track)},
       {0, 0, tempo(240000), 0, 0, msg(0x90, 1, 1)}},
  };
  for (auto &c : cases) {
    std::vector<uint8_t> f = midi_file(c.division, c.tracks);
    std::vector<uint32_t> got;
    ASSERT_EQ(midi_file_to_stream(f.data(), f.size(), &got), 0) << c.what;
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// When each channel event of a stream plays, in seconds from the first
// event: the ticks add up from the deltas, and a tick lasts the tempo in
// force (microseconds per 240 ticks) / 240, a tempo event changing it from
// its own tick on (as a MIDI stream and the sequencer's queue play them).
static std::vector<double> play_times(const ev &events) {
  std::vector<double> out;
  double seconds = 0, per_tick = 500000.0 / 240 / 1e6;
  for (size_t i = 0; i + 2 < events.size(); i += 3) {
    seconds += events[i] * per_tick;
    uint32_t word = events[i + 2];
    if (word >> 24 == 1) {
      per_tick = (word & 0xFFFFFF) / 240.0 / 1e6;
    } else {
      out.push_back(seconds);
    }
  }
  return out;
}

// A song whose tempo doubles at tick 480, where one note ends and the next
// begins (the tempo in a track of its own, as format 1 files keep it): the
// first note lasts a second, the second half a second.
TEST(MidiFile, ATempoChangeInMidSongTakesEffectAtItsOwnTick) {
  struct {
    const char *what;
    int division;
    std::vector<std::vector<uint8_t>> tracks;
  } cases[] = {
      {"tempo track and note track, 480 ticks a quarter",
       480,
       {cat({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x83, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, end_of_track),
        cat({0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0x90, 62, 100, 0x83, 0x60, 0x80, 62, 0},
            end_of_track)}},
      {"one track, the change before the note-off at its tick, 96 ticks a quarter",
       96,
       {cat({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x90, 60, 100, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1,
             0x20, 0x00, 0x80, 60, 0, 0x00, 0x90, 62, 100, 0x60, 0x80, 62, 0},
            end_of_track)}},
  };
  for (auto &c : cases) {
    std::vector<uint8_t> f = midi_file(c.division, c.tracks);
    std::vector<uint32_t> got;
    ASSERT_EQ(midi_file_to_stream(f.data(), f.size(), &got), 0) << c.what;
    std::vector<double> t = play_times(got);
    const double expected[] = {0.0, 1.0, 1.0, 1.5};
    ASSERT_EQ(t.size(), 4u) << c.what;
    for (int i = 0; i < 4; i++) EXPECT_NEAR(t[i], expected[i], 0.001) << c.what << ", event " << i;
  }
  // The tempo event carries the time since the note-on before it; the
  // note-off at its tick follows with delta 0.
  std::vector<uint8_t> f = midi_file(480, cases[0].tracks);
  std::vector<uint32_t> got;
  ASSERT_EQ(midi_file_to_stream(f.data(), f.size(), &got), 0);
  EXPECT_EQ(got, (ev{0, 0, tempo(250000), 0, 0, tempo(500000), 0, 0, msg(0x90, 60, 100), 480, 0, tempo(250000),
                     0, 0, msg(0x80, 60, 0), 0, 0, msg(0x90, 62, 100), 480, 0, msg(0x80, 62, 0)}));
}

TEST(MidiFile, LongMetasAreSkippedByTheirVariableLength) {
  std::vector<uint8_t> t = {0x00, 0xFF, 0x01, 0x81, 0x00};
  t.insert(t.end(), 128, 0x90);  // text that looks like note-ons
  t = cat(cat(t, {0x00, 0x90, 0x45, 0x46}), end_of_track);
  std::vector<uint8_t> f = midi_file(96, {t});
  std::vector<uint32_t> got;
  ASSERT_EQ(midi_file_to_stream(f.data(), f.size(), &got), 0);
  EXPECT_EQ(got, (ev{0, 0, tempo(1250000), 0, 0, msg(0x90, 0x45, 0x46)}));
}

TEST(MidiFile, BadFilesAreReported) {
  std::vector<uint32_t> got;
  std::vector<uint8_t> two = midi_file(96, {end_of_track, end_of_track}, "XTrk");
  testing::internal::CaptureStdout();
  EXPECT_EQ(midi_file_to_stream(two.data(), two.size(), &got), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad track signature 1\n");
  // A system-exclusive event in track 0: reported, skipped as three bytes.
  std::vector<uint8_t> sysex = midi_file(96, {cat({0x00, 0xF0, 0x01, 0x02, 0x00, 0x90, 7, 8}, end_of_track)});
  testing::internal::CaptureStdout();
  EXPECT_EQ(midi_file_to_stream(sysex.data(), sysex.size(), &got), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "track 0 bad\n");
  EXPECT_EQ(got, (ev{0, 0, tempo(1250000), 0, 0, msg(0x90, 7, 8)}));
  // Division 0 has no time: refused, no division by it.
  std::vector<uint8_t> zero = midi_file(0, {cat({0x00, 0x90, 1, 1}, end_of_track)});
  EXPECT_EQ(midi_file_to_stream(zero.data(), zero.size(), &got), -1);
  // A track longer than the file: read as far as the file goes.
  std::vector<uint8_t> cut = midi_file(96, {cat({0x00, 0x90, 1, 1, 0x10, 0x90, 2, 2}, end_of_track)});
  cut[21] = 0x7F;  // its length byte
  cut.resize(cut.size() - 5);
  EXPECT_EQ(midi_file_to_stream(cut.data(), cut.size(), &got), 0);
  EXPECT_EQ(got, (ev{0, 0, tempo(1250000), 0, 0, msg(0x90, 1, 1)}));
  const uint8_t junk[] = {'M', 'T', 'h', 'x'};
  EXPECT_EQ(midi_file_to_stream(junk, sizeof junk, &got), -1);
  // Every prefix of a good file: converted or refused, never read past.
  for (size_t n = 0; n < sysex.size(); n++) midi_file_to_stream(sysex.data(), n, &got);
}

// ---- playsong and playnote ----------------------------------------------------------------------

TEST(Songs, WithoutASequencerSongsAndNotesGiveMinusOne) {
  at::host_table_ready();
  std::string mid = at::tmp_path("song.MID");
  at::write_file(mid, midi_file(96, {cat({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}, end_of_track)}));
  bool sequencer = seq_output_open() == 0;  // a machine may have one, with a synthesizer on it
  EXPECT_EQ(playsong(mid.c_str(), 50), sequencer ? 0 : -1);
  EXPECT_EQ(playsong((mid + ".txt").c_str(), 50), 0);  // not a .mid: stops, 0
  EXPECT_EQ(playsong(mid.c_str(), 0), 1);              // volume 0: stops, 1
  EXPECT_EQ(playsong(at::tmp_path("missing.mid").c_str(), 50), -1);
  EXPECT_EQ(playnote(0x90, 60, 300), sequencer ? 0 : -1);
  EXPECT_EQ(playnote(0x80, 60, 0), sequencer ? 0 : -1);  // a failed mapper is not tried again
  midi_song_stop();
  // MIDI input without a sequencer (midiinput 0): remembered as failed.
  app_settings.midiinput = 0;
  midi_input_open();
  if (!sequencer) {
    EXPECT_EQ(midi_input_is_open(), -1);
  }
  midi_shutdown();
  EXPECT_EQ(midi_input_is_open(), 0);
}

}  // namespace
