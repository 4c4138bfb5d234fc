// The WAV files of tests/audio/fixtures/wav as users' tools wrote them
// (fixtures/make-fixtures.sh), with sox's own 16-bit reading of each (X.s16
// beside X.wav): the table both loaders' tests and the program's start-up
// tests go through, and the mono sound each loader's channel rule makes of
// sox's reading.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wavfx {

struct fixture {
  const char *name;  // fixtures/wav/<name>.wav
  int channels;      // of the file (0: the file is refused)
  const char *kind;  // what it stands for
};

inline const std::vector<fixture> &all() {
  static const std::vector<fixture> f = {
      {"pcm24", 1, "24-bit PCM, format tag 1 (sox -t wavpcm)"},
      {"pcm32", 1, "32-bit PCM, format tag 1 (sox -t wavpcm)"},
      {"ext24", 1, "24-bit WAVE_FORMAT_EXTENSIBLE PCM (sox's default)"},
      {"ffs24", 1, "24-bit WAVE_FORMAT_EXTENSIBLE PCM (ffmpeg)"},
      {"f32", 1, "32-bit float, format tag 3 (sox)"},
      {"f64", 1, "64-bit float, format tag 3 (sox)"},
      {"fff32", 1, "32-bit WAVE_FORMAT_EXTENSIBLE float (ffmpeg)"},
      {"six", 6, "six channels, WAVE_FORMAT_EXTENSIBLE 16-bit (ffmpeg)"},
      {"pipe", 1, "written to a pipe: data size 0xFFFFFFFF (ffmpeg)"},
      {"rec0", 1, "a placeholder header: data size 0, samples after it (python wave)"},
      {"mulaw", 0, "mu-law (sox)"},
      {"alaw", 0, "A-law (sox)"},
      {"ima", 0, "IMA ADPCM (sox)"},
      {"msadpcm", 0, "MS ADPCM (sox)"},
  };
  return f;
}

inline std::string path(const std::string &dir, const fixture &f, const char *ext = ".wav") {
  return dir + "/" + f.name + ext;
}

// sox's 16-bit reading, every channel interleaved; empty when it is missing.
inline std::vector<int16_t> sox_reading(const std::string &dir, const fixture &f) {
  std::vector<int16_t> s;
  FILE *in = fopen(path(dir, f, ".s16").c_str(), "rb");
  if (!in) return s;
  uint8_t b[2];
  while (fread(b, 1, 2, in) == 2) s.push_back((int16_t)(b[0] | b[1] << 8));
  fclose(in);
  return s;
}

// The mono sound of the snd() slots: the first two channels mixed as
// (left + right + 1) >> 1.
inline std::vector<int> slot_mix(const std::vector<int16_t> &sox, int channels) {
  std::vector<int> m;
  for (size_t i = 0; i + channels <= sox.size(); i += channels)
    m.push_back(channels == 1 ? sox[i] : (sox[i] + sox[i + 1] + 1) >> 1);
  return m;
}

// The mono sound of the effect samples: (left >> 1) + (right >> 1).
inline std::vector<int> effect_mix(const std::vector<int16_t> &sox, int channels) {
  std::vector<int> m;
  for (size_t i = 0; i + channels <= sox.size(); i += channels)
    m.push_back(channels == 1 ? sox[i] : (sox[i] >> 1) + (sox[i + 1] >> 1));
  return m;
}

// The first index where got differs from want by more than 2 (-1: none).
template <class T>
inline long first_off_by_more_than_2(const T *got, const std::vector<int> &want) {
  for (size_t i = 0; i < want.size(); i++)
    if (got[i] - want[i] > 2 || want[i] - got[i] > 2) return (long)i;
  return -1;
}

}  // namespace wavfx
