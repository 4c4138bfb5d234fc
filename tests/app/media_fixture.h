// Media for the frame tests: picture and sound files written for a test
// (a one-colour BMP, 16-bit mono WAV samples), and a fixture over any frame
// fixture with the application's media hooks installed and the default
// sound and picture put back around each test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/app.h"
#include "builtins/builtins.h"
#include "tests/test_files.h"

// bytes written to the file `name` in the test folder; its path.
inline std::string media_test_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* base = getenv("QP_TEST_TMP");
  std::string dir = base && *base ? base : "/tmp";
  mkdir(dir.c_str(), 0755);
  std::string p = dir + "/" + name;
  test_write_bytes(p, bytes);
  return p;
}

// x in n bytes, low byte first.
inline void media_put_le(std::vector<uint8_t>& v, uint32_t x, int n) {
  for (int i = 0; i < n; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

// A 32-bit BMP of w x h pixels of one colour.
inline std::vector<uint8_t> media_bmp(int w, int h, uint32_t rgb) {
  std::vector<uint8_t> v = {'B', 'M'};
  media_put_le(v, 54 + 4 * w * h, 4), media_put_le(v, 0, 4), media_put_le(v, 54, 4), media_put_le(v, 40, 4);
  media_put_le(v, (uint32_t)w, 4), media_put_le(v, (uint32_t)h, 4), media_put_le(v, 1, 2), media_put_le(v, 32, 2);
  for (int i = 0; i < 6; i++) media_put_le(v, 0, 4);
  for (int i = 0; i < w * h; i++) media_put_le(v, rgb | 0xFF000000u, 4);
  return v;
}

// 16-bit mono samples at 8000 Hz.
inline std::vector<uint8_t> media_wav(const std::vector<int16_t>& s) {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
  media_put_le(v, 36 + 2 * (uint32_t)s.size(), 4);
  for (char c : std::string("WAVEfmt ")) v.push_back((uint8_t)c);
  media_put_le(v, 16, 4), media_put_le(v, 1, 2), media_put_le(v, 1, 2), media_put_le(v, 8000, 4),
      media_put_le(v, 16000, 4), media_put_le(v, 2, 2), media_put_le(v, 16, 2);
  for (char c : std::string("data")) v.push_back((uint8_t)c);
  media_put_le(v, 2 * (uint32_t)s.size(), 4);
  for (int16_t x : s) media_put_le(v, (uint16_t)x, 2);
  return v;
}

// Base (a frame fixture) with the media hooks installed and the default
// sound and picture reset before and after each test.
template <class Base>
struct WithMedia : Base {
  void SetUp() override {
    Base::SetUp();
    app_media_install_hooks();
    media_init_defaults(nullptr, nullptr);
  }
  void TearDown() override {
    media_init_defaults(nullptr, nullptr);
    Base::TearDown();
  }
};
