// MIDI: the byte strings of the settings, a serial keyboard on a pseudo-
// terminal (init and uninit bytes, running status, the soft thru, notes
// reaching the voices and the output), the MIDI file converter on files made
// here and on songs of csvmidi and abc2midi, and playsong and playnote with
// or without a sequencer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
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

// System exclusive (F0) and its continuation or escape packets (F7) carry
// their length as a variable-length quantity: skipped by it, emitting and
// reporting nothing, whatever the bytes look like. One that claims more
// than its track holds ends the track.
TEST(MidiFile, SystemExclusiveIsSkippedByItsVariableLength) {
  std::vector<uint8_t> dump = {0x00, 0xF0, 0x82, 0x2C};  // 300 bytes
  for (int i = 0; i < 299; i++) dump.push_back((uint8_t)(i % 2 ? 0x90 : 0x3C));
  dump.push_back(0xF7);
  struct {
    const char *what;
    std::vector<uint8_t> track;
    ev expected;
  } cases[] = {
      {"a GM reset before the first note",
       cat({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x10, 0x90, 7, 8}, end_of_track),
       {0, 0, tempo(1250000), 0, 0, msg(0x90, 7, 8)}},
      {"a 300-byte dump of note-like bytes", cat(cat(dump, {0x00, 0x90, 7, 8}), end_of_track),
       {0, 0, tempo(1250000), 0, 0, msg(0x90, 7, 8)}},
      {"an F7 packet between a note and its end",
       cat({0x00, 0x90, 7, 8, 0x08, 0xF7, 0x03, 0xF0, 0x7E, 0xF7, 0x08, 0x80, 7, 0}, end_of_track),
       {0, 0, tempo(1250000), 0, 0, msg(0x90, 7, 8), 16, 0, msg(0x80, 7, 0)}},
      {"one claiming more than the track holds", {0x00, 0x90, 7, 8, 0x00, 0xF0, 0x7F, 1, 2, 3, 0x00, 0x80, 7, 0},
       {0, 0, tempo(1250000), 0, 0, msg(0x90, 7, 8)}},
  };
  for (auto &c : cases) {
    std::vector<uint8_t> f = midi_file(96, {c.track});
    std::vector<uint32_t> got;
    testing::internal::CaptureStdout();
    EXPECT_EQ(midi_file_to_stream(f.data(), f.size(), &got), 0) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// The track offsets are added in 64 bits: a header length that would wrap
// a 32-bit offset to 8 bytes before the file finds no track there (a track
// header waits there here, as other data of the heap might).
TEST(MidiFile, AHeaderLengthNear4GiBFindsNoTrack) {
  std::vector<uint8_t> f = midi_file(96, {cat({0x00, 0x90, 1, 1}, end_of_track)});
  for (uint32_t len : {0xFFFFFFF0u, 0xFFFFFFF7u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> before = {'M', 'T', 'r', 'k', 0, 0, 0, 8};
    std::vector<uint8_t> buffer = cat(before, f);
    uint8_t *d = buffer.data() + before.size();
    d[4] = (uint8_t)(len >> 24), d[5] = (uint8_t)(len >> 16), d[6] = (uint8_t)(len >> 8), d[7] = (uint8_t)len;
    std::vector<uint32_t> got;
    testing::internal::CaptureStdout();
    EXPECT_EQ(midi_file_to_stream(d, f.size(), &got), -1) << std::hex << len;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad track signature 0\n") << std::hex << len;
  }
}

// ---- songs as csvmidi and abc2midi write them --------------------------------------------

// midicsv's reading of a song (fixtures/midi/X.csv): its division, and per
// record the track (from 0), the tick and, for the records the stream
// carries, the stream's word (a channel message, or a tempo event in the
// file's microseconds per quarter note).
struct csv_song {
  int division = 0;
  struct record {
    int track;
    int64_t tick;
    bool tempo;
    uint32_t word;
  };
  std::vector<record> records;
};

static csv_song read_midicsv(const std::string &path) {
  csv_song song;
  std::vector<uint8_t> text = test_read_bytes(path);
  std::string all(text.begin(), text.end());
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    at = end + 1;
    char type[64] = {0};
    int track = 0, n = 0;
    long tick = 0;
    if (sscanf(line.c_str(), "%d, %ld, %63[A-Za-z_]%n", &track, &tick, type, &n) < 3) continue;
    std::vector<long> v;
    for (const char *p = line.c_str() + n; *p == ',';) {
      char *next;
      long x = strtol(p + 1, &next, 10);
      if (next == p + 1) break;
      v.push_back(x);
      p = next;
    }
    std::string t = type;
    auto channel = [&](int status, int a, int b) {
      song.records.push_back({track - 1, tick, false, (uint32_t)(status | v[0]) | (uint32_t)a << 8 | (uint32_t)b << 16});
    };
    if (t == "Header") song.division = (int)v[2];
    else if (t == "Tempo") song.records.push_back({track - 1, tick, true, (uint32_t)v[0]});
    else if (t == "Note_off_c") channel(0x80, (int)v[1], (int)v[2]);
    else if (t == "Note_on_c") channel(0x90, (int)v[1], (int)v[2]);
    else if (t == "Poly_aftertouch_c") channel(0xA0, (int)v[1], (int)v[2]);
    else if (t == "Control_c") channel(0xB0, (int)v[1], (int)v[2]);
    else if (t == "Program_c") channel(0xC0, (int)v[1], 0);
    else if (t == "Channel_aftertouch_c") channel(0xD0, (int)v[1], 0);
    else if (t == "Pitch_bend_c") channel(0xE0, (int)(v[1] & 127), (int)(v[1] >> 7));
  }
  return song;
}

// midicsv's records in the merge order: the earliest track first; ties to
// the first track, else to the highest.
static std::vector<csv_song::record> merged(const csv_song &song) {
  int tracks = 0;
  for (auto &r : song.records) tracks = std::max(tracks, r.track + 1);
  std::vector<std::vector<csv_song::record>> per(tracks);
  for (auto &r : song.records) per[r.track].push_back(r);
  std::vector<size_t> next(tracks, 0);
  std::vector<csv_song::record> out;
  for (;;) {
    int best = -1;
    for (int i = 0; i < tracks; i++) {
      if (next[i] >= per[i].size()) continue;
      int64_t t = per[i][next[i]].tick;
      if (best < 0 || t < per[best][next[best]].tick || (t == per[best][next[best]].tick && best != 0)) best = i;
    }
    if (best < 0) return out;
    out.push_back(per[best][next[best]++]);
  }
}

static bool note_on(const csv_song::record &r) { return !r.tempo && (r.word & 0xF0) == 0x90; }

// The stream of those records: deltas 0 until the first note-on, then the
// ticks since the event before; tempo events rescaled to 240 ticks a
// quarter.
static ev stream_of(const csv_song &song, const std::vector<csv_song::record> &order) {
  ev out = {0, 0, tempo(120000000 / song.division)};
  bool note_seen = false;
  int64_t last = 0;
  for (auto &r : order) {
    uint32_t delta = note_seen ? (uint32_t)(r.tick - last) : 0;
    if (note_seen || note_on(r)) note_seen = true, last = r.tick;
    out.insert(out.end(), {delta, 0, r.tempo ? tempo(r.word * 240 / song.division) : r.word});
  }
  return out;
}

// When each channel event of those records plays by the file's tempo map,
// in seconds from the first note-on (the events before it at once).
static std::vector<double> midicsv_times(const csv_song &song, const std::vector<csv_song::record> &order) {
  std::vector<std::pair<int64_t, double>> tempos;  // tick, microseconds per quarter
  for (auto &r : song.records)
    if (r.tempo) tempos.push_back({r.tick, (double)r.word});
  std::stable_sort(tempos.begin(), tempos.end(), [](auto &a, auto &b) { return a.first < b.first; });
  auto seconds = [&](int64_t tick) {
    double s = 0, us = 500000;
    int64_t from = 0;
    for (auto &t : tempos) {
      if (t.first >= tick) break;
      s += (t.first - from) * us / song.division / 1e6;
      from = t.first, us = t.second;
    }
    return s + (tick - from) * us / song.division / 1e6;
  };
  std::vector<double> out;
  int64_t first = -1;
  for (auto &r : order) {
    if (first < 0 && note_on(r)) first = r.tick;
    if (!r.tempo) out.push_back(first < 0 ? 0.0 : seconds(r.tick) - seconds(first));
  }
  return out;
}

// Songs with System Exclusive as csvmidi and abc2midi wrote them
// (fixtures/midi, made by fixtures/make-fixtures.sh), against midicsv's
// reading of each: the converter gives the stream of midicsv's records in
// the merge order with their ticks, nothing reported, and every note plays
// at the second the file's tempo map puts it.
TEST(MidiFile, SongsOfCsvmidiAndAbc2midiKeepMidicsvsTicks) {
  for (const char *name : {"gm", "dump", "abc"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> f = test_read_bytes(std::string("fixtures/midi/") + name + ".mid");
    csv_song song = read_midicsv(std::string("fixtures/midi/") + name + ".csv");
    ASSERT_GT(f.size(), 50u);
    ASSERT_GT(song.division, 0);
    ASSERT_GT(song.records.size(), 8u);
    std::vector<uint32_t> got;
    testing::internal::CaptureStdout();
    ASSERT_EQ(midi_file_to_stream(f.data(), f.size(), &got), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::vector<csv_song::record> order = merged(song);
    EXPECT_EQ(got, stream_of(song, order));
    std::vector<double> times = play_times(got), file_times = midicsv_times(song, order);
    ASSERT_EQ(times.size(), file_times.size());
    for (size_t i = 0; i < times.size(); i++) EXPECT_NEAR(times[i], file_times[i], 1e-6) << "event " << i;
  }
}

TEST(MidiFile, BadFilesAreReported) {
  std::vector<uint32_t> got;
  std::vector<uint8_t> two = midi_file(96, {end_of_track, end_of_track}, "XTrk");
  testing::internal::CaptureStdout();
  EXPECT_EQ(midi_file_to_stream(two.data(), two.size(), &got), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad track signature 1\n");
  // A status byte with no length rule (F4, undefined): reported, skipped
  // as three bytes.
  std::vector<uint8_t> sysex = midi_file(96, {cat({0x00, 0xF4, 0x01, 0x02, 0x00, 0x90, 7, 8}, end_of_track)});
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
  test_write_bytes(mid, midi_file(96, {cat({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}, end_of_track)}));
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
