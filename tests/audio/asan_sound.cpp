// The sound loaders and the MIDI file converter built natively (x86-64)
// with AddressSanitizer and UndefinedBehaviorSanitizer: WAV, VOC, FLAC and
// MIDI files, every prefix of them and many damaged copies, headers whose
// sizes and lengths lie, plus hand-made FLAC frames with counts that do not
// fit. Any read or write outside a buffer, any undefined arithmetic,
// stops the program with a report.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_local.h"
#include "tests/audio/sound_fixtures.h"
#include "tests/audio/wav_fixtures.h"
#include "tests/audio/wav_lies.h"
#include "tests/test_files.h"

// The loaders' one tie to the mixer: the cache clear drops its voices.
void mixer_clear_voices(void) {}

static int passed, failed;
static void check(bool ok, const std::string &what) {
  if (ok) passed++;
  else {
    failed++;
    printf("FAIL: %s\n", what.c_str());
  }
}

static std::string dir;
static std::string write(const std::string &name, const std::vector<uint8_t> &d) {
  std::string p = dir + "/" + name;
  FILE *f = fopen(p.c_str(), "wb");
  if (f) {
    if (!d.empty()) fwrite(d.data(), 1, d.size(), f);
    fclose(f);
  }
  return p;
}

static void put32(std::vector<uint8_t> &d, uint32_t v) {
  sf::put16(d, (int)(v & 0xFFFF));
  sf::put16(d, (int)(v >> 16));
}

static std::vector<uint8_t> wav(int channels, int bits, int frames, int loop) {
  std::vector<uint8_t> d;
  auto tag = [&](const char *t) { for (int i = 0; i < 4; i++) d.push_back((uint8_t)t[i]); };
  int bytes = frames * channels * bits / 8;
  tag("RIFF");
  put32(d, 0);
  tag("WAVE");
  tag("fmt ");
  put32(d, loop >= 0 ? 20 : 16);
  sf::put16(d, 1);
  sf::put16(d, channels);
  put32(d, 22050);
  put32(d, 22050 * channels * bits / 8);
  sf::put16(d, channels * bits / 8);
  sf::put16(d, bits);
  if (loop >= 0) put32(d, (uint32_t)loop);
  tag("data");
  put32(d, (uint32_t)bytes);
  for (int i = 0; i < bytes; i++) d.push_back((uint8_t)(std::sin(i * 0.1) * 100 + 128));
  return d;
}

// Loads a file; a sound must have a sane count and its four zero samples.
static void load_ok_or_null(const std::string &path, int most, const std::string &what) {
  sound_sample *s = sound_load_file(path.c_str());
  if (s) {
    check(s->count >= 1 && s->count <= most, what + ": count");
    check(s->loop_start == SOUND_NO_LOOP || (s->loop_start >= 0 && s->loop_start < s->count), what + ": loop");
    for (int k = 0; k < 4; k++) check(s->samples[s->count + k] == 0, what + ": tail");
    sound_sample_free(s);
  }
}

static void hammer(const std::string &name, const std::vector<uint8_t> &f, int most, int flips) {
  size_t step = f.size() / 300 + 1;
  for (size_t n = 0; n < f.size(); n += n < 400 ? 1 : step)
    load_ok_or_null(write(name, std::vector<uint8_t>(f.begin(), f.begin() + n)), most, name + " cut");
  std::mt19937 rng(11);
  for (int k = 0; k < flips; k++) {
    std::vector<uint8_t> g = f;
    int m = 1 + rng() % 4;
    for (int j = 0; j < m; j++) {
      size_t at = rng() % g.size();
      if (rng() % 4 == 0) g[at] = (uint8_t)rng();
      else g[at] ^= (uint8_t)(1 << (rng() % 8));
    }
    load_ok_or_null(write(name, g), most, name + " flip");
  }
}

// ---- MIDI files ---------------------------------------------------------------------------
// One conversion from a heap copy of exactly the file's bytes (the sanitizer
// stops at the first byte outside); the result is a list of whole events.
static void convert(const std::vector<uint8_t> &f, size_t n, const std::string &what) {
  uint8_t *copy = (uint8_t *)malloc(n ? n : 1);
  if (n) memcpy(copy, f.data(), n);
  std::vector<uint32_t> events;
  int r = midi_file_to_stream(copy, n, &events);
  check(r == -1 || (r == 0 && events.size() % 3 == 0 && !events.empty()), what);
  free(copy);
}

// Every prefix and damaged copies of a song.
static void convert_hammer(const std::string &name, const std::vector<uint8_t> &f, int flips) {
  for (size_t n = 0; n <= f.size(); n++) convert(f, n, name + " cut");
  std::mt19937 rng(5);
  for (int k = 0; k < flips; k++) {
    std::vector<uint8_t> g = f;
    for (int j = 0, m = 1 + rng() % 4; j < m; j++) g[rng() % g.size()] ^= (uint8_t)(1 << (rng() % 8));
    convert(g, g.size(), name + " flip");
  }
}

// The lengths of a song's headers in turn set to values that overrun a
// careless reader: the header length (near 2^32 a 32-bit offset wraps to
// before the file), the track count, each track's length, and the
// variable-length lengths of a system-exclusive event and of a meta event.
static void convert_lies(const std::vector<uint8_t> &song) {
  check(song.size() > 100 && !memcmp(song.data(), "MThd", 4), "dump.mid");
  auto be32 = [](std::vector<uint8_t> &d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) d[at + i] = (uint8_t)(v >> (24 - 8 * i));
  };
  const uint32_t lengths[] = {0, 1, 5, 6, 7, 8, 100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFF4,
                              0xFFFFFFF7, 0xFFFFFFF8, 0xFFFFFFFF};
  for (uint32_t v : lengths) {
    std::vector<uint8_t> d = song;
    be32(d, 4, v);
    convert(d, d.size(), "header length " + std::to_string(v));
  }
  for (uint32_t v : {0u, 1u, 4u, 255u, 0xFFFFu}) {
    std::vector<uint8_t> d = song;
    d[10] = (uint8_t)(v >> 8), d[11] = (uint8_t)v;
    convert(d, d.size(), "track count " + std::to_string(v));
  }
  for (size_t at = 14; at + 8 <= song.size(); at++) {
    if (memcmp(&song[at], "MTrk", 4)) continue;
    for (uint32_t v : lengths) {
      std::vector<uint8_t> d = song;
      be32(d, at + 4, v);
      convert(d, d.size(), "track length " + std::to_string(v));
    }
  }
  // A system-exclusive and a meta event at the end of a track, claiming
  // lengths of every size a variable-length quantity holds (and one that
  // never ends).
  const std::vector<std::vector<uint8_t>> vlqs = {
      {0x00}, {0x01}, {0x7F}, {0x81, 0x00}, {0xFF, 0x7F}, {0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (int kind : {0xF0, 0xF7, 0xFF})
    for (auto &vlq : vlqs) {
      std::vector<uint8_t> t = {0x00, 0x90, 60, 100, 0x00, (uint8_t)kind};
      if (kind == 0xFF) t.push_back(0x01);
      t.insert(t.end(), vlq.begin(), vlq.end());
      t.insert(t.end(), {1, 2, 3});
      std::vector<uint8_t> d = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
      for (int i = 3; i >= 0; i--) d.push_back((uint8_t)(t.size() >> (8 * i)));
      d.insert(d.end(), t.begin(), t.end());
      convert(d, d.size(), "event length of " + std::to_string(kind));
      convert_hammer("event length", d, 50);
    }
}

int main() {
  const char *t = getenv("QP_TEST_TMP");
  dir = std::string(t && *t ? t : "/tmp") + "/audio_asan";
  if (system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;

  // WAV: mono, stereo, 8 to 32 bits, with and without a loop point.
  hammer("a.wav", wav(1, 16, 300, -1), 300, 400);
  hammer("b.wav", wav(2, 8, 300, 120), 300, 400);
  hammer("c.wav", wav(2, 16, 200, 5), 200, 300);
  hammer("d.wav", wav(1, 24, 300, -1), 300, 300);
  hammer("e.wav", wav(2, 32, 296, -1), 296, 300);

  // VOC: every block type.
  sf::voc v;
  v.block(3, {100, 0, 131});
  v.block(1, {131, 0, 1, 2, 3, 4, 5});
  v.block(2, {9, 9, 9});
  v.block(3, {50, 0, 200});
  v.block(8, {0, 0x80, 0, 0});
  v.block(7, {1, 2});
  v.block(9, {0x22, 0x56, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6});
  v.block(9, {0x22, 0x56, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3});
  hammer("a.voc", v.end(), 1 << 20, 600);

  // What sox and flac wrote (fixtures/make-fixtures.sh): a 16-bit VOC and a
  // FLAC of unknown length, whose frames are read to the end of the file.
  hammer("t16.voc", test_read_bytes("fixtures/t16.voc"), 1 << 20, 300);
  std::vector<uint8_t> piped = test_read_bytes("fixtures/t.flac");
  check(piped.size() > 1000, "fixtures/t.flac");
  hammer("t.flac", piped, 1 << 20, 300);

  // FLAC: files of the encoder, then hand-made frames.
  std::vector<uint8_t> src;
  {
    std::vector<uint8_t> w = wav(1, 16, 5000, -1);
    for (size_t i = 44; i + 1 < w.size(); i += 2) {
      int s = (int)(std::sin(i * 0.01) * 20000) + (int)(i * 7919 % 301) - 150;
      w[i] = (uint8_t)s;
      w[i + 1] = (uint8_t)(s >> 8);
    }
    std::string wp = write("src.wav", w);
    for (const char *opt : {"-8 -b 576", "-0 -b 192", "--lax -l 32 -r 6 -b 1152"}) {
      std::string fp = dir + "/src.flac";
      std::string cmd = std::string("flac --silent --force ") + opt + " -o '" + fp + "' '" + wp + "'";
      check(system(cmd.c_str()) == 0, std::string("flac encoder (") + opt + ")");
      std::vector<uint8_t> f = test_read_bytes(fp);
      if (f.size() < 50) continue;
      sound_sample *s = sound_load_file(fp.c_str());
      check(s && s->count == 5000, std::string("decodes ") + opt);
      sound_sample_free(s);
      hammer("x.flac", f, 5000, 500);
    }
  }
  {
    sf::bits b = sf::flac_header(16, 48000, 1, 16, 64);
    sf::flac_frame_header(b, 16);
    b.put(0, 1);
    b.put(8 + 2, 6);
    b.put(0, 1);
    b.put(0, 32);
    b.put(0, 2);
    b.put(4, 4);  // sixteen partitions of one sample under an order of 2
    for (int i = 0; i < 200; i++) b.put(0x5A, 8);
    sf::flac_frame_end(b);
    sound_sample *s = sound_load_file(write("bad.flac", b.d).c_str());
    check(s == nullptr, "partitions smaller than the warm-up");
    sound_sample_free(s);
    hammer("bad.flac", b.d, 64, 300);
    // A sample count far beyond what the frames hold: capped, then refused.
    sf::bits h = sf::flac_header(16, 48000, 1, 16, 0xFFFFFFFFu);
    sf::flac_frame_header(h, 16);
    h.put(0, 8);
    h.put(1234, 16);
    sf::flac_frame_end(h);
    s = sound_load_file(write("huge.flac", h.d).c_str());
    check(s == nullptr, "a sample count the frames do not hold");
    sound_sample_free(s);
  }
  // WAV as users' tools write them (fixtures/wav), then every lie of a
  // header: sizes, counts and lengths that point past the file.
  for (const wavfx::fixture &f : wavfx::all()) {
    std::vector<uint8_t> w = test_read_bytes(wavfx::path("fixtures/wav", f));
    check(w.size() > 500, f.name);
    hammer(std::string(f.name) + ".wav", w, 1 << 20, 200);
  }
  for (auto &lie : wavlies::all()) load_ok_or_null(write("lie.wav", lie.second), 1 << 20, lie.first);

  // MIDI: songs of csvmidi and abc2midi, and every lie of their headers, in
  // buffers exactly the file's size.
  for (const char *name : {"gm", "dump", "abc"}) {
    std::vector<uint8_t> m = test_read_bytes(std::string("fixtures/midi/") + name + ".mid");
    check(m.size() > 100, name);
    convert_hammer(name, m, 300);
  }
  convert_lies(test_read_bytes("fixtures/midi/dump.mid"));
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
