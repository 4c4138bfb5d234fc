// Sound files: WAV conversions (8 to 32 bits, float, WAVE_FORMAT_EXTENSIBLE,
// many channels), data sizes and loop points, VOC blocks, FLAC files made by
// the flac encoder at test time against their WAV sources, the files sox,
// flac, ffmpeg and python's wave module wrote (fixtures/) against sox's
// reading, hostile files of every format, and the cache's name folding.
#include <random>

#include "tests/audio/audio_test_util.h"
#include "tests/audio/sound_fixtures.h"
#include "tests/audio/wav_fixtures.h"

namespace {

// Ties a sample to a scope: the constructor loads the file and the destructor frees the result. s
// is null when the loader refuses the file, so tests look at it before reading fields. Don't copy
// an object of this type, since both copies would free the same pointer.
struct loaded {
  sound_sample *s;
  explicit loaded(const std::string &path) : s(sound_load_file(path.c_str())) {}
  ~loaded() { sound_sample_free(s); }
};

// Cases in a loop reuse one name, so each call replaces the previous case's file. Load the
// returned path before writing the same name again.
static std::string put(const std::string &name, const std::vector<uint8_t> &d) {
  std::string p = at::tmp_path(name);
  test_write_bytes(p, d);
  return p;
}

// ---- WAV ------------------------------------------------------------------------------

TEST(Wav, ConvertsEveryLayoutToMono16) {
  // 8-bit samples are unsigned around 128, so 255 becomes (255 - 128) * 256 = 32512. Stereo halves
  // each channel before adding, rounding down: 0x7FFF twice gives 16383 + 16383 = 32766, and
  // -32767 with -1 gives -16384 + -1 = -16385. Halving first keeps the sum inside 16 bits.
  struct {
    const char *what;
    int channels, bits;
    std::vector<uint8_t> data;
    std::vector<int16_t> expected;
  } cases[] = {
      {"8-bit mono", 1, 8, {0, 128, 255}, {-32768, 0, 32512}},
      {"8-bit stereo", 2, 8, {255, 255, 0, 128}, {32512, -16384}},
      {"16-bit mono", 1, 16, {0x34, 0x12, 0x00, 0x80}, {0x1234, -32768}},
      {"16-bit stereo", 2, 16, {0xFF, 0x7F, 0xFF, 0x7F, 0x01, 0x80, 0xFF, 0xFF}, {32766, -16384 - 1}},
      // Wider samples keep their upper 16 bits.
      {"24-bit mono", 1, 24, {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80}, {0x1234, -32768}},
      {"24-bit stereo", 2, 24, {0, 0x00, 0x40, 0, 0x00, 0xC0, 9, 0xFF, 0x7F, 9, 0xFF, 0x7F}, {0, 32766}},
      {"32-bit mono", 1, 32, {0xFF, 0xFF, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80}, {0x1234, -32768}},
      {"32-bit stereo", 2, 32, {0, 0, 0x00, 0x20, 0, 0, 0x00, 0x20}, {0x2000}},
  };
  for (auto &c : cases) {
    loaded w(put("conv.wav", at::wav_bytes(22050, c.channels, c.bits, c.data)));
    ASSERT_NE(w.s, nullptr) << c.what;
    // count is in mono samples, one per frame, so a stereo file gives half as many as it has
    // stored values. The sample loop below relies on this check for its bounds.
    ASSERT_EQ(w.s->count, (int)c.expected.size()) << c.what;
    for (size_t i = 0; i < c.expected.size(); i++) EXPECT_EQ(w.s->samples[i], c.expected[i]) << c.what << " " << i;
    // The zeros lie beyond count and are not part of it; reading samples[count] to samples[count +
    // 3] is valid because the loader allocates them.
    for (int k = 0; k < 4; k++) EXPECT_EQ(w.s->samples[w.s->count + k], 0) << "the four zero samples after";
    // rate1024 is the sample rate times 1024, here 22579200, which a float holds exactly.
    EXPECT_FLOAT_EQ(w.s->rate1024, 22050.0f * 1024);
    EXPECT_EQ(w.s->loop_start, SOUND_NO_LOOP);
  }
}

// A loop start is a sample index and must be below the sample count. With 200 samples, 199 is the
// last one accepted and 200 already means no loop. The sound itself still loads when its loop
// point is dropped.
TEST(Wav, LoopPointsInsideTheSoundOnly) {
  std::vector<uint8_t> data = at::pcm16(std::vector<int16_t>(200, 5));
  struct {
    int loop;
    int32_t expected;
  } cases[] = {{0, 0}, {150, 150}, {199, 199}, {200, SOUND_NO_LOOP}, {5000, SOUND_NO_LOOP},
               {-1 & 0x7FFFFFFF, SOUND_NO_LOOP}};
  for (auto &c : cases) {
    std::vector<uint8_t> f = at::wav_bytes(8000, 1, 16, data, c.loop);
    loaded w(put("loop.wav", f));
    ASSERT_NE(w.s, nullptr);
    EXPECT_EQ(w.s->loop_start, c.expected) << c.loop;
  }
  // A negative loop start, written as its 32 bits.
  std::vector<uint8_t> f = at::wav_bytes(8000, 1, 16, data, 0);
  // As a signed number this is -256. A check against the sample count alone would let it through,
  // because -256 is less than 200.
  uint32_t neg = 0xFFFFFF00;
  // Offset 36 follows the 12-byte RIFF header, the 8-byte chunk header and the 16 standard format
  // bytes. memcpy writes the host's byte order, which matches the file on a little-endian machine.
  memcpy(&f[36], &neg, 4);
  loaded w(put("negloop.wav", f));
  ASSERT_NE(w.s, nullptr);
  EXPECT_EQ(w.s->loop_start, SOUND_NO_LOOP);
}

// Float samples scaled to 16 bits, rounded and saturated; WAVE_FORMAT_
// EXTENSIBLE read by its sub-format; more than two channels mixed from the
// first two.
TEST(Wav, FloatExtensibleAndManyChannels) {
  const double nan = std::nan("");
  // The arguments of fmt_body are the format tag, channels, rate, bytes per frame and bits, then
  // the sub-format for tag 0xFFFE. Floats are scaled by 32768: 1.0 would be 32768 and saturates at
  // 32767, while -0.75 / 32768 rounds to -1. The three-channel frame gives 500 + 1500 = 2000; its
  // third value, -30000, would show at once if it were mixed in.
  struct {
    const char *what;
    std::vector<uint8_t> file;
    std::vector<int16_t> expected;
  } cases[] = {
      {"32-bit float", at::wav_of(at::fmt_body(3, 1, 8000, 4, 32),
                                  at::float_bytes<float>({1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 0.25f / 32768, -0.75f / 32768})),
       {32767, -32768, 16384, 32767, -32768, 0, -1}},
      {"64-bit float, not-a-number silent", at::wav_of(at::fmt_body(3, 1, 8000, 8, 64),
                                                       at::float_bytes<double>({nan, -0.5, 1e300})),
       {0, -16384, 32767}},
      {"extensible float, stereo", at::wav_of(at::fmt_body(0xFFFE, 2, 8000, 8, 32, 3),
                                              at::float_bytes<float>({0.5f, 0.25f, -1.0f, -1.0f})),
       {8192 + 4096, -32768}},
      {"extensible 24-bit PCM", at::wav_of(at::fmt_body(0xFFFE, 1, 8000, 3, 24, 1), {0xFF, 0x34, 0x12, 0, 0, 0x80}),
       {0x1234, -32768}},
      {"extensible 8-bit PCM", at::wav_of(at::fmt_body(0xFFFE, 1, 8000, 1, 8, 1), {0, 255}), {-32768, 32512}},
      {"three channels: the first two", at::wav_of(at::fmt_body(1, 3, 8000, 6, 16), at::pcm16({1000, 3000, -30000})),
       {2000}},
  };
  for (auto &c : cases) {
    loaded w(put("fmt.wav", c.file));
    ASSERT_NE(w.s, nullptr) << c.what;
    ASSERT_EQ(w.s->count, (int)c.expected.size()) << c.what;
    for (size_t i = 0; i < c.expected.size(); i++) EXPECT_EQ(w.s->samples[i], c.expected[i]) << c.what << " " << i;
  }
}

// A data size of 0 (a recorder's placeholder header) or one past the end
// of the file (a writer on a pipe): the samples run to the end of the file,
// in whole frames. A size of 0 with nothing after it is no sound.
TEST(Wav, ADataSizeOf0OrPastTheEndRunsToTheEndOfTheFile) {
  struct {
    // Wider than the 32-bit field in the file, so that 0xFFFFFFFF can be given as a positive
    // number.
    int64_t size_field;
    std::vector<uint8_t> data;
    int count;
  } cases[] = {
      {1000000, at::pcm16({1, 2, 3, 4, 5}), 5},
      {0xFFFFFFFF, at::pcm16({1, 2, 3, 4, 5}), 5},
      {0, at::pcm16({1, 2, 3, 4, 5}), 5},
      {0, {1, 0, 2, 0, 3}, 2},  // the odd byte is no sample
      {0, {}, 0},
      {6, at::pcm16({1, 2, 3, 4, 5}), 3},
  };
  for (auto &c : cases) {
    // The size field is set apart from the bytes really written. A field of 6 with ten bytes
    // present must stop after three 16-bit samples, so an honest size is still obeyed.
    loaded w(put("size.wav", at::wav_of(at::fmt_body(1, 1, 8000, 2, 16), c.data, c.size_field)));
    // A count of 0 stands for a refused file; skip the checks below, which would go through a null
    // pointer.
    if (c.count == 0) {
      EXPECT_EQ(w.s, nullptr) << c.size_field;
      continue;
    }
    ASSERT_NE(w.s, nullptr) << c.size_field;
    EXPECT_EQ(w.s->count, c.count) << c.size_field;
    for (int i = 0; i < c.count; i++) EXPECT_EQ(w.s->samples[i], i + 1) << c.size_field;
    // Catches reading too far: with a size field of 6 the next value in the file is 4, and in the
    // odd-length case a stray byte 3 follows.
    EXPECT_EQ(w.s->samples[c.count], 0);
  }
}

// Most cases take a file that loads and spoil one field, so that the field named in the case is
// the reason for the refusal.
TEST(Wav, RefusesWhatItCannotPlay) {
  std::vector<uint8_t> ok = at::wav_bytes(8000, 1, 16, at::pcm16({1, 2, 3}));
  std::vector<uint8_t> stereo = at::wav_bytes(8000, 2, 16, at::pcm16({1, 2, 3, 4}));
  // Copies the base file, or ok when none is given, and overwrites bytes from an offset without a
  // bounds check. In these files the format tag is at 20, channels at 22, rate at 24, bytes per
  // frame at 32, bits at 34 and the next chunk's tag at 36.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes, const std::vector<uint8_t> &base = {}) {
    std::vector<uint8_t> f = base.empty() ? ok : base;
    for (size_t i = 0; i < bytes.size(); i++) f[at + i] = bytes[i];
    return f;
  };
  // Sixteen other chunks before the data chunk.
  std::vector<uint8_t> junk(ok.begin(), ok.begin() + 12);
  // Each of these chunks is ten bytes: tag, size and two bytes of content. The even size needs no
  // padding byte. The format chunk comes after them as well, because the junk goes in straight
  // behind the 12-byte RIFF header.
  for (int i = 0; i < 16; i++) {
    at::put_tag(junk, "junk");
    at::put32(junk, 2);
    junk.push_back(0);
    junk.push_back(0);
  }
  junk.insert(junk.end(), ok.begin() + 12, ok.end());
  // Bytes per frame must equal channels times bytes per sample, which several cases break from one
  // side or the other. The 5-byte case keeps the two in agreement (5 bytes, 40 bits), so there the
  // sample width itself has to be refused.
  struct {
    const char *what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"not RIFF", patched(0, {'R', 'I', 'F', 'X'})},
      {"not WAVE", patched(8, {'A', 'V', 'I', ' '})},
      {"16-bit float", patched(20, {3, 0})},
      {"24-bit float", at::wav_of(at::fmt_body(3, 1, 8000, 3, 24), {0, 0, 0})},
      {"WAVE_FORMAT_EXTENSIBLE without its extension", patched(20, {0xFE, 0xFF})},
      {"WAVE_FORMAT_EXTENSIBLE with a cbSize of 0", at::wav_of(at::fmt_body(0xFFFE, 1, 8000, 2, 16, 1, 0), {1, 0})},
      {"WAVE_FORMAT_EXTENSIBLE of mu-law", at::wav_of(at::fmt_body(0xFFFE, 1, 8000, 1, 8, 7), {0xFF})},
      {"a sub-format that is no format tag", [] {
         // The format body starts at offset 20 and the sub-format GUID fills its bytes 24 to 39.
         // The GUID's first two bytes still read 1 for PCM, so a loader that looked at those alone
         // would accept this file.
         std::vector<uint8_t> f = at::wav_of(at::fmt_body(0xFFFE, 1, 8000, 2, 16, 1), {1, 0});
         f[20 + 39] ^= 1;  // the GUID's last byte
         return f;
       }()},
      {"mu-law", at::wav_of(at::fmt_body(7, 1, 8000, 1, 8), {0xFF})},
      {"A-law", at::wav_of(at::fmt_body(6, 1, 8000, 1, 8), {0xD5})},
      {"MS ADPCM", at::wav_of(at::fmt_body(2, 1, 8000, 256, 4), std::vector<uint8_t>(256, 0))},
      {"IMA ADPCM", at::wav_of(at::fmt_body(0x11, 1, 8000, 256, 4), std::vector<uint8_t>(256, 0))},
      {"no channels", patched(22, {0, 0})},
      {"three channels in 2-byte blocks", patched(22, {3, 0})},
      {"24 bits in 2-byte blocks", patched(34, {24, 0})},
      {"16 bits in 3-byte blocks", patched(32, {3, 0})},
      {"a stereo block that is not two samples", patched(32, {3, 0}, stereo)},
      {"5-byte samples", patched(32, {5, 0, 40, 0})},
      {"0 bits", patched(34, {0, 0})},
      {"no data within 16 chunks", junk},
      {"empty data", at::wav_bytes(8000, 1, 16, {})},
      {"rate 0", patched(24, {0, 0, 0, 0})},
      {"a chunk size past the end", patched(36, {'l', 'i', 's', 't'})},
  };
  for (auto &c : cases) {
    loaded w(put("bad.wav", c.file));
    EXPECT_EQ(w.s, nullptr) << c.what;
  }
  // Every prefix: nothing, or a sound of what the prefix holds.
  for (size_t n = 0; n < ok.size(); n++) {
    // A cut inside the sample data leaves a data size that runs past the end, which the loader
    // accepts, so both outcomes are allowed here. More than the three original samples would mean
    // a read beyond the file.
    loaded w(put("cut.wav", std::vector<uint8_t>(ok.begin(), ok.begin() + n)));
    if (w.s) {
      EXPECT_LE(w.s->count, 3);
    }
  }
}

// ---- VOC ------------------------------------------------------------------------------

TEST(Voc, BlocksConcatenateAtTheLastRate) {
  // A type 1 block starts with a rate byte and a codec byte. The rate is 1000000 / (256 - byte),
  // so 131 gives 1000000 / 125 = 8000 Hz. A type 2 block has no header and goes on in the format
  // of the sound block before it.
  sf::voc v;
  v.block(3, {100, 0, 131});           // silence before any rate: nothing
  v.block(1, {131, 0, 128, 255});      // 8000 Hz, two samples
  v.block(2, {0});                     // continuation
  v.block(3, {4, 0, 131});             // 4 silent samples at 8000 Hz
  sf::voc w;  // codec 4: 16-bit signed; codec 0: 8-bit unsigned
  // A type 9 header is 12 bytes: four of rate (0x5622 = 22050), bits, channels, two of codec and
  // four reserved. Samples follow it. The second block has another sample width, yet both must
  // join into one 16-bit sound.
  w.block(9, {0x22, 0x56, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0, 0x34, 0x12, 0xFF, 0xFF});
  w.block(9, {0x22, 0x56, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 255});
  {
    loaded s(put("a.voc", v.end()));
    ASSERT_NE(s.s, nullptr);
    // 128 and 255 come from the sound block, the continuation's 0 becomes -32768, and the silence
    // adds four zeros. The leading silence of 100 would shift everything if it were counted.
    std::vector<int16_t> expected = {0, 32512, -32768, 0, 0, 0, 0};
    ASSERT_EQ(s.s->count, (int)expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(s.s->samples[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(s.s->rate1024, 8000.0f * 1024);
  }
  // The upper-case extension is deliberate: the file must load under this spelling too.
  loaded s(put("b.VOC", w.end()));
  ASSERT_NE(s.s, nullptr);
  EXPECT_EQ(s.s->count, 3);
  EXPECT_EQ(s.s->samples[0], 0x1234);
  EXPECT_EQ(s.s->samples[1], -1);
  EXPECT_EQ(s.s->samples[2], 32512);
  EXPECT_FLOAT_EQ(s.s->rate1024, 22050.0f * 1024);
}

// The type 9 bodies with samples are complete, so the refusal has to come from the header fields.
// A rate of 0x1F40 = 8000 with 8 bits, one channel and codec 0 would be playable; the bit count
// and the codec must agree with each other.
TEST(Voc, RefusesBrokenBlocksAndARateOfZero) {
  struct {
    const char *what;
    int type;
    std::vector<uint8_t> body;
    int size;
  } cases[] = {
      {"sound block shorter than its header", 1, {131}, 1},
      {"packed sound", 1, {131, 1, 5}, -1},
      {"new sound block shorter than its header", 9, {0x40, 0x1F, 0, 0}, 4},
      {"rate 0", 9, {0, 0, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 9, 9}, -1},
      {"stereo", 9, {0x40, 0x1F, 0, 0, 8, 2, 0, 0, 0, 0, 0, 0, 9, 9}, -1},
      {"16 bits with codec 0", 9, {0x40, 0x1F, 0, 0, 16, 1, 0, 0, 0, 0, 0, 0, 9, 9}, -1},
      {"8 bits with codec 4", 9, {0x40, 0x1F, 0, 0, 8, 1, 4, 0, 0, 0, 0, 0, 9, 9}, -1},
      {"4-bit ADPCM (codec 1)", 9, {0x40, 0x1F, 0, 0, 4, 1, 1, 0, 0, 0, 0, 0, 9, 9}, -1},
      {"extended block shorter than its header", 8, {0, 0}, 2},
  };
  for (auto &c : cases) {
    sf::voc v;
    v.block(c.type, c.body, c.size);
    loaded s(put("bad.voc", v.end()));
    EXPECT_EQ(s.s, nullptr) << c.what;
  }
  // Shares its first three letters with the VOC signature and differs at the fourth.
  std::vector<uint8_t> f = {'C', 'r', 'e', 'X'};
  loaded s(put("notvoc.voc", f));
  EXPECT_EQ(s.s, nullptr);
}

// ---- FLAC -----------------------------------------------------------------------------

static bool encode(const std::string &wav, const std::string &flac, const std::string &options) {
  std::string cmd = "flac --silent --force " + options + " -o '" + flac + "' '" + wav + "' 2>&1";
  return system(cmd.c_str()) == 0;
}

// A signal with every kind of stretch an encoder codes differently: silence
// (constant), a tone (fixed or LPC prediction) and noise (verbatim, escapes).
static std::vector<int16_t> test_signal(int n, int seed, int peak) {
  // The standard fixes the output of mt19937 for a seed, and taking a remainder avoids the
  // library's distributions, so the signal is the same on every platform.
  std::mt19937 rng(seed);
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; i++) {
    double v = 0;
    if (i < n / 4) v = 0;
    else if (i < n / 2) v = std::sin(i * 0.05) * peak;
    else if (i < 3 * n / 4) v = ((int)(rng() % 65536) - 32768) * peak / 32768.0;
    else v = std::sin(i * 0.013) * peak * 0.5 + ((int)(rng() % 200) - 100);
    // Clamp before the cast: converting a double outside the range of int16_t is undefined.
    s[i] = (int16_t)std::max(-32768.0, std::min(32767.0, v));
  }
  return s;
}

// Encodes a generated WAV with various block sizes, predictors and stereo modes, then expects
// exact samples back, since FLAC is lossless. A missing encoder fails the test instead of skipping
// it.
TEST(Flac, EncodedFilesPlayLikeTheirSource) {
  ASSERT_EQ(system("flac --version > /dev/null 2>&1"), 0) << "the flac encoder (Debian package flac) is needed";
  struct {
    const char *options;
    int channels, bits;
  } cases[] = {
      {"-0", 1, 16},  {"-8", 1, 16},  {"--lax -l 32 -b 1152 -r 8", 1, 16}, {"-b 192 -5", 1, 16},
      {"-5", 2, 16},  {"-8 -M", 2, 16}, {"--no-mid-side -3", 2, 16},      {"-5", 1, 8},
      {"-5", 1, 24},
  };
  // Not a multiple of the block sizes asked for, so those files end in a short block: 20000 = 17 *
  // 1152 + 416 and 104 * 192 + 32.
  const int n = 20000;
  for (auto &c : cases) {
    // The channels differ in seed and peak, so a swapped or wrongly decoded channel changes the
    // result.
    std::vector<int16_t> left = test_signal(n, 1, 30000), right = test_signal(n, 2, 12000);
    std::vector<uint8_t> data;
    std::vector<int16_t> expected(n);
    for (int i = 0; i < n; i++) {
      for (int ch = 0; ch < c.channels; ch++) {
        int v = ch == 0 ? left[i] : right[i];
        // WAV stores 8-bit samples unsigned. For v = -300 the shift gives -2, stored as 126, and
        // the expected sample is -2 * 256 = -512.
        if (c.bits == 8) data.push_back((uint8_t)((v >> 8) + 128));
        else if (c.bits == 16) at::put16(data, v);
        else {  // 24-bit: the 16-bit value and a low byte
          // The low byte goes first because WAV is little-endian. It changes with i but must not
          // affect the 16-bit result, which drops it without rounding.
          data.push_back((uint8_t)(i & 0xFF));
          at::put16(data, v);
        }
      }
      // For stereo the expected sound is the left channel alone, unlike the WAV tests, where two
      // channels are mixed.
      expected[i] = c.bits == 8 ? (int16_t)((left[i] >> 8) << 8) : left[i];
    }
    std::string wav = put("src.wav", at::wav_bytes(44100, c.channels, c.bits, data));
    std::string flac = at::tmp_path("src.flac");
    ASSERT_TRUE(encode(wav, flac, c.options)) << c.options;
    loaded s(flac);
    ASSERT_NE(s.s, nullptr) << c.options << " " << c.channels << "ch " << c.bits << "bit";
    ASSERT_EQ(s.s->count, n);
    EXPECT_FLOAT_EQ(s.s->rate1024, 44100.0f * 1024);
    // Finds the first difference and reports it once, instead of up to 20000 separate failures.
    int first_bad = -1;
    for (int i = 0; i < n && first_bad < 0; i++)
      if (s.s->samples[i] != expected[i]) first_bad = i;
    EXPECT_EQ(first_bad, -1) << c.options << " " << c.channels << "ch " << c.bits << "bit: sample "
                             << first_bad;
  }
}

// Frames no encoder writes: orders past the block, partitions smaller than
// the warm-up, a block above the announced maximum, a huge sample count.
TEST(Flac, RefusesFramesWhoseCountsDoNotFit) {
  // Appends a mono frame with one constant subframe: a zero bit, the 6-bit type 0, a zero bit for
  // no wasted bits, and the value. The cast turns -5 into 0xFFFB, so no sign bits beyond the 16
  // are passed on.
  auto constant_frame = [](sf::bits &b, int n, int value) {
    sf::flac_frame_header(b, n);
    b.put(0, 1);
    b.put(0, 6);  // constant
    b.put(0, 1);
    b.put((uint16_t)value, 16);
    sf::flac_frame_end(b);
  };
  {
    // Two frames of 16 samples make up the announced total of 32. This file has to load first;
    // otherwise the refusals below could come from badly built frames rather than from their
    // counts.
    sf::bits b = sf::flac_header(16, 48000, 1, 16, 32);
    constant_frame(b, 16, 1234);
    constant_frame(b, 16, -5);
    loaded s(put("const.flac", b.d));
    ASSERT_NE(s.s, nullptr) << "the hand-made frames themselves decode";
    ASSERT_EQ(s.s->count, 32);
    EXPECT_EQ(s.s->samples[0], 1234);
    EXPECT_EQ(s.s->samples[31], -5);
  }
  // Subframe types are 0 for constant, 8 + order for fixed prediction and 31 + order for LPC. A
  // partition order p splits the block into 2^p parts: order 4 on 16 samples leaves one sample per
  // part, fewer than the two warm-up samples, so the first part's residual count would be 1 - 2 =
  // -1. With 15 samples and order 2, four parts cannot be equal.
  struct {
    const char *what;
    int max_block, n, type, partition_order;
    uint32_t total;
  } cases[] = {
      {"LPC order 32 in a block of 16", 16, 16, 32 + 31, 0, 16},
      {"fixed order 4 in a block of 2", 16, 2, 8 + 4, 0, 2},
      {"partitions smaller than the warm-up", 16, 16, 8 + 2, 4, 16},
      {"partitions that do not divide the block", 16, 15, 8 + 1, 2, 15},
      {"a block above the maximum", 16, 17, 0, 0, 17},
      {"a sample count the frames do not hold", 16, 16, 0, 0, 0xFFFFFFFFu},
  };
  for (auto &c : cases) {
    sf::bits b = sf::flac_header(c.max_block, 48000, 1, 16, c.total);
    sf::flac_frame_header(b, c.n);
    b.put(0, 1);
    b.put(c.type, 6);
    b.put(0, 1);
    // Recovers the predictor order from the type: 63 gives (63 & 31) + 1 = 32, and 12 gives 4. A
    // constant subframe has none.
    int order = c.type >= 32 ? (c.type & 31) + 1 : (c.type >= 8 ? c.type - 8 : 0);
    if (c.type == 0) {
      b.put(7, 16);
    } else {
      // Warm-up samples are stored unpredicted at full width. The loop also stops at the block
      // size, since here the order may exceed it.
      for (int i = 0; i < order && i < c.n; i++) b.put(0, 16);
      if (c.type >= 32) {
        // FLAC stores the precision minus one, so the coefficients written below must be 15 bits
        // wide to match. The 5 bits between them are the shift.
        b.put(14, 4);  // precision 15
        b.put(0, 5);
        for (int i = 0; i < order; i++) b.put(0, 15);
      }
      // Residual coding method 0, Rice coding with 4-bit parameters, followed by the partition
      // order.
      b.put(0, 2);
      b.put(c.partition_order, 4);
      for (int p = 0; p < (1 << c.partition_order); p++) b.put(0, 4);
      for (int i = 0; i < c.n; i++) b.put(1, 1);  // residual 0 with parameter 0
    }
    sf::flac_frame_end(b);
    loaded s(put("bad.flac", b.d));
    EXPECT_EQ(s.s, nullptr) << c.what;
  }
}

// Either outcome is fine for a spoiled file: no sound, or one no longer than the source.
TEST(Flac, TruncatedAndDamagedFilesNeverCrash) {
  std::vector<uint8_t> data = at::pcm16(test_signal(6000, 3, 20000));
  std::string wav = put("dmg.wav", at::wav_bytes(22050, 1, 16, data));
  std::string flac = at::tmp_path("dmg.flac");
  ASSERT_TRUE(encode(wav, flac, "-8 -b 576"));
  std::vector<uint8_t> f = test_read_bytes(flac);
  ASSERT_GT(f.size(), 100u);
  // The step grows with n, so cuts are dense in the headers and sparser in the frames: 0, 1, 2 and
  // so on at first, but 160 is followed by 171.
  for (size_t n = 0; n < f.size(); n += 1 + n / 16) {
    loaded s(put("dmg-cut.flac", std::vector<uint8_t>(f.begin(), f.begin() + n)));
    if (s.s) {
      EXPECT_LE(s.s->count, 6000);
    }
  }
  std::mt19937 rng(5);
  for (int k = 0; k < 150; k++) {
    std::vector<uint8_t> g = f;
    // The first 42 bytes are the signature, a 4-byte block header and the 34-byte STREAMINFO.
    // Leaving them intact keeps the announced total of 6000, on which the limit below rests. The
    // earlier size check keeps the divisor above zero.
    for (int j = 0; j < 3; j++) g[42 + rng() % (g.size() - 42)] ^= (uint8_t)(1 << (rng() % 8));
    loaded s(put("dmg-flip.flac", g));
    if (s.s) {
      EXPECT_LE(s.s->count, 6000);
    }
  }
}

// ---- files as sox and flac write them ----------------------------------------------------

// fixtures/make-fixtures.sh: one tone, 0.25 s of 440 Hz at -3 dB, 16-bit
// mono at 22050 Hz, and the same samples in the layouts users' tools write.
TEST(SoundFiles, WhatSoxAndFlacWriteLoadsAsItsTone) {
  // The path is relative, so the test must run from the directory that holds fixtures. A quarter
  // second at 22050 Hz is 5512.5 samples, cut to 5512.
  loaded tone("fixtures/tone.wav");
  ASSERT_NE(tone.s, nullptr);
  ASSERT_EQ(tone.s->count, 5512);
  // The tone itself: -3 dB of full scale, 220 zero crossings in 0.25 s.
  int peak = 0, crossings = 0;
  for (int i = 0; i < tone.s->count; i++) {
    peak = std::max(peak, std::abs((int)tone.s->samples[i]));
    if (i > 0 && (tone.s->samples[i] < 0) != (tone.s->samples[i - 1] < 0)) crossings++;
  }
  // -3 dB is a factor of 10^(-3/20), about 0.708, and 32768 times that is 23198. The tone crosses
  // zero twice per cycle: 440 * 0.25 * 2 = 220. These checks come first because the tone, read by
  // the same loader, is the reference for the other files.
  EXPECT_NEAR(peak, 23198, 2);
  EXPECT_NEAR(crossings, 220, 2);
  // The VOC file loses 8 bytes, which is four 16-bit samples: 5512 - 4 = 5508. Its samples are
  // still compared with the start of the tone.
  struct {
    const char *file;
    int count;
  } cases[] = {
      {"fixtures/t24.wav", 5512},
      {"fixtures/t32.wav", 5512},
      {"fixtures/ext24.wav", 5512},  // sox's default 24-bit WAV: WAVE_FORMAT_EXTENSIBLE
      // sox 14.4 writes the type-9 block's length 8 bytes short of its
      // samples, and reads its own file back as 5508 samples too.
      {"fixtures/t16.voc", 5508},
      {"fixtures/t.flac", 5512},
  };
  for (auto &c : cases) {
    loaded s(c.file);
    ASSERT_NE(s.s, nullptr) << c.file;
    ASSERT_EQ(s.s->count, c.count) << c.file;
    EXPECT_FLOAT_EQ(s.s->rate1024, 22050.0f * 1024) << c.file;
    int first_bad = -1;
    for (int i = 0; i < c.count && first_bad < 0; i++)
      if (s.s->samples[i] != tone.s->samples[i]) first_bad = i;
    EXPECT_EQ(first_bad, -1) << c.file << ": sample " << first_bad;
    for (int k = 0; k < 4; k++) EXPECT_EQ(s.s->samples[s.s->count + k], 0) << c.file;
  }
}

// Every WAV of fixtures/wav (ffmpeg, sox, python's wave module): the sound
// sox reads in it, its first two channels mixed as (left >> 1) + (right >>
// 1), each sample within 2 of sox's 16 bits; the other encodings give
// nothing.
TEST(SoundFiles, WavOfEveryToolLoadsAsSoxReadsIt) {
  for (const wavfx::fixture &f : wavfx::all()) {
    // Adds the fixture's name and kind to failures in this pass of the loop.
    SCOPED_TRACE(std::string(f.name) + ": " + f.kind);
    loaded s(wavfx::path("fixtures/wav", f));
    // A channel count of 0 marks a fixture that the loader must refuse.
    if (!f.channels) {
      EXPECT_EQ(s.s, nullptr);
      continue;
    }
    std::vector<int> want = wavfx::effect_mix(wavfx::sox_reading("fixtures/wav", f), f.channels);
    // Guards the reference itself: an empty or short reading would otherwise make the comparison
    // below prove little.
    ASSERT_EQ(want.size(), 960u);
    ASSERT_NE(s.s, nullptr);
    ASSERT_EQ(s.s->count, 960);
    EXPECT_FLOAT_EQ(s.s->rate1024, 48000.0f * 1024);
    EXPECT_EQ(wavfx::first_off_by_more_than_2(s.s->samples, want), -1);
  }
}

// A FLAC stream of unknown length (STREAMINFO total 0) is read frame by
// frame to the end of the file; a damaged or cut last frame refuses it.
TEST(Flac, UnknownLengthReadsEveryFrame) {
  std::vector<uint8_t> f = test_read_bytes("fixtures/t.flac");
  ASSERT_GT(f.size(), 100u);
  // STREAMINFO's 36-bit total, after "fLaC", the block header and 13 bytes.
  ASSERT_EQ((f[21] & 0x0F) | f[22] | f[23] | f[24] | f[25], 0) << "the total is 0";
  loaded whole(put("unknown.flac", f));
  ASSERT_NE(whole.s, nullptr);
  EXPECT_EQ(whole.s->count, 5512);
  // Without a total there is no count to compare against, so the broken last frame is the sole
  // sign of the cut. The whole file is refused, where a cut WAV would give a shorter sound.
  loaded cut(put("unknown-cut.flac", std::vector<uint8_t>(f.begin(), f.end() - 10)));
  EXPECT_EQ(cut.s, nullptr);
}

// ---- the cache --------------------------------------------------------------------------

TEST(SoundCache, NamesFoldCaseAndSlashes) {
  // The cache is shared by the whole process, so clear it first or the counts below would include
  // entries from other tests.
  sound_cache_clear();
  std::string dir = at::tmp_path("cachecase/a");
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  test_write_bytes(dir + "/b.wav", at::wav_bytes(8000, 1, 16, at::pcm16({7, 7})));
  std::string base = at::tmp_path("cachecase");
  const sound_sample *a = sound_cache_load((base + "/a/b.wav").c_str());
  ASSERT_NE(a, nullptr);
  // Getting the same pointer back shows that the existing entry was found under another spelling,
  // not that the file was loaded again.
  EXPECT_EQ(sound_cache_load((base + "\\A\\B.WAV").c_str()), a);
  EXPECT_EQ(sound_cache_load((base + "/A/b.Wav").c_str()), a);
  EXPECT_EQ(sound_cache_count(), 1);
  EXPECT_EQ(sound_cache_load((base + "/a/missing.wav").c_str()), nullptr);
  // A failed load must leave no entry behind.
  EXPECT_EQ(sound_cache_count(), 1);
  sound_cache_clear();
  EXPECT_EQ(sound_cache_count(), 0);
  // After clearing, a must no longer be used. The same name has to load afresh, which shows that
  // the cache still works once emptied.
  EXPECT_NE(sound_cache_load((base + "/a/b.wav").c_str()), nullptr);
  sound_cache_clear();
}

// Long names and many entries force the storage to grow while earlier pointers are still held.
// Those pointers must stay valid until the cache is cleared.
TEST(SoundCache, ThePoolGrowsAcrossManyNames) {
  sound_cache_clear();
  std::string dir = at::tmp_path("many");
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::vector<const sound_sample *> got;
  for (int i = 0; i < 120; i++) {
    std::string p = dir + "/sound_with_a_rather_long_name_number_" + std::to_string(i) + ".wav";
    // Each file's single sample is its own index, so a mixed-up entry can be told from the right
    // one.
    test_write_bytes(p, at::wav_bytes(8000, 1, 16, at::pcm16({(int16_t)i})));
    got.push_back(sound_cache_load(p.c_str()));
    ASSERT_NE(got.back(), nullptr);
  }
  // Goes back over the names in upper case after the last load. A name lost or altered by growth
  // would miss here, and reading the sample shows that the data behind the old pointer is intact.
  for (int i = 0; i < 120; i++) {
    std::string p = dir + "/SOUND_WITH_A_RATHER_LONG_NAME_NUMBER_" + std::to_string(i) + ".WAV";
    EXPECT_EQ(sound_cache_load(p.c_str()), got[i]);
    EXPECT_EQ(got[i]->samples[0], i);
  }
  EXPECT_EQ(sound_cache_count(), 120);
  sound_cache_clear();
}

}  // namespace
