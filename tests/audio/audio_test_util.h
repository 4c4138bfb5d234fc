// Helpers of the audio tests: scripts compiled by the x87 compiler against
// the host table with audio's built-ins, sound files written at test time,
// and SDL's disk driver as the sound card.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_local.h"
#include "builtins/builtins.h"
#include "quix/quix.h"
#include "settings/settings.h"
#include "tests/test_files.h"

namespace at {

inline std::string tmp_dir() {
  const char *t = getenv("QP_TEST_TMP");
  std::string d = std::string(t && *t ? t : "/tmp") + "/audio";
  std::string cmd = "mkdir -p '" + d + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make " << d;
  return d;
}

inline std::string tmp_path(const std::string &name) { return tmp_dir() + "/" + name; }

// The host table once per process: audio's built-ins provided, then counted.
inline void host_table_ready() {
  static bool done = false;
  if (done) return;
  done = true;
  app_settings_defaults(&app_settings, 1, 0);
  audio_init();
  host_table_init(0);
}

// Compiles a script (null on failure, with the message in the test output).
inline void *compile(const char *script) {
  host_table_ready();
  host_table_compile_begin();
  quix_set_host_table(host_table, host_table_total);
  void *e = quix_compile(script);
  if (!e) ADD_FAILURE() << script << ": " << compile_error_text;
  return e;
}

inline void put16(std::vector<uint8_t> &d, int v) {
  d.push_back((uint8_t)v);
  d.push_back((uint8_t)(v >> 8));
}
inline void put32(std::vector<uint8_t> &d, uint32_t v) {
  put16(d, (int)(v & 0xFFFF));
  put16(d, (int)(v >> 16));
}
inline void put_tag(std::vector<uint8_t> &d, const char *t) {
  for (int i = 0; i < 4; i++) d.push_back((uint8_t)t[i]);
}

// A RIFF WAVE file of PCM data (already interleaved bytes). A loop start of
// 0 or more makes the fmt chunk 20 bytes long with it.
inline std::vector<uint8_t> wav_bytes(int rate, int channels, int bits, const std::vector<uint8_t> &data,
                                      int loop_start = -1, uint32_t data_size_field = 0xFFFFFFFF) {
  std::vector<uint8_t> d;
  put_tag(d, "RIFF");
  put32(d, 0);
  put_tag(d, "WAVE");
  put_tag(d, "fmt ");
  put32(d, loop_start >= 0 ? 20 : 16);
  put16(d, 1);
  put16(d, channels);
  put32(d, rate);
  put32(d, rate * channels * bits / 8);
  put16(d, channels * bits / 8);
  put16(d, bits);
  if (loop_start >= 0) put32(d, (uint32_t)loop_start);
  put_tag(d, "data");
  put32(d, data_size_field == 0xFFFFFFFF ? (uint32_t)data.size() : data_size_field);
  d.insert(d.end(), data.begin(), data.end());
  uint32_t riff = (uint32_t)d.size() - 8;
  memcpy(&d[4], &riff, 4);
  return d;
}

// A fmt chunk's body: 16 bytes, or 40 for WAVE_FORMAT_EXTENSIBLE (tag
// 0xFFFE) with the given sub-format tag and cbSize.
inline std::vector<uint8_t> fmt_body(int tag, int channels, int rate, int align, int bits, int sub = 1, int cb = 22) {
  std::vector<uint8_t> d;
  put16(d, tag);
  put16(d, channels);
  put32(d, rate);
  put32(d, (uint32_t)(rate * align));
  put16(d, align);
  put16(d, bits);
  if (tag == 0xFFFE) {
    put16(d, cb);
    put16(d, bits);
    put32(d, 0);
    static const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    put16(d, sub);
    d.insert(d.end(), tail, tail + 14);
  }
  return d;
}

// A RIFF WAVE file of that fmt chunk body and data; the data chunk's size
// field says data_size (-1: the data's own size).
inline std::vector<uint8_t> wav_of(const std::vector<uint8_t> &fmt, const std::vector<uint8_t> &data,
                                   int64_t data_size = -1) {
  std::vector<uint8_t> d;
  put_tag(d, "RIFF");
  put32(d, 0);
  put_tag(d, "WAVE");
  put_tag(d, "fmt ");
  put32(d, (uint32_t)fmt.size());
  d.insert(d.end(), fmt.begin(), fmt.end());
  put_tag(d, "data");
  put32(d, data_size < 0 ? (uint32_t)data.size() : (uint32_t)data_size);
  d.insert(d.end(), data.begin(), data.end());
  uint32_t riff = (uint32_t)d.size() - 8;
  memcpy(&d[4], &riff, 4);
  return d;
}

// Samples as the bytes of little-endian floats or doubles.
template <class T>
inline std::vector<uint8_t> float_bytes(const std::vector<T> &v) {
  std::vector<uint8_t> d(v.size() * sizeof(T));
  if (!v.empty()) memcpy(d.data(), v.data(), d.size());
  return d;
}

inline std::vector<uint8_t> pcm16(const std::vector<int16_t> &s) {
  std::vector<uint8_t> d;
  for (int16_t v : s) put16(d, v);
  return d;
}

// The disk driver writes everything a device plays into this file.
inline std::string use_disk_driver(const std::string &name) {
  std::string path = tmp_path(name);
  remove(path.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  return path;
}

inline void use_dummy_driver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }

// Interleaved 16-bit stereo frames of a disk driver file.
struct stereo {
  std::vector<int16_t> l, r;
};
inline stereo read_stereo(const std::string &path) {
  std::vector<uint8_t> d = test_read_bytes(path);
  stereo s;
  for (size_t i = 0; i + 4 <= d.size(); i += 4) {
    s.l.push_back((int16_t)(d[i] | d[i + 1] << 8));
    s.r.push_back((int16_t)(d[i + 2] | d[i + 3] << 8));
  }
  return s;
}

}  // namespace at
