// Sound files made by the tests: WAV through the helpers of audio_test_util.h,
// VOC blocks, and FLAC streams written bit by bit (for frames no encoder
// would make).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sf {

inline void put16(std::vector<uint8_t> &d, int v) {
  d.push_back((uint8_t)v);
  d.push_back((uint8_t)(v >> 8));
}

// A Creative Voice file: header, then the given blocks, then a terminator.
struct voc {
  std::vector<uint8_t> d;
  voc() {
    const char *magic = "Creative Voice File\x1A";
    d.assign(magic, magic + 20);
    put16(d, 26);
    put16(d, 0x010A);
    put16(d, 0x1129);
  }
  void block(int type, const std::vector<uint8_t> &body, int size = -1) {
    uint32_t n = size < 0 ? (uint32_t)body.size() : (uint32_t)size;
    d.push_back((uint8_t)type);
    d.push_back((uint8_t)n);
    d.push_back((uint8_t)(n >> 8));
    d.push_back((uint8_t)(n >> 16));
    d.insert(d.end(), body.begin(), body.end());
  }
  std::vector<uint8_t> end() {
    std::vector<uint8_t> r = d;
    r.push_back(0);
    return r;
  }
};

// Big-endian bit writer.
struct bits {
  std::vector<uint8_t> d;
  int used = 0;
  void put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (used == 0) d.push_back(0);
      if ((v >> i) & 1) d.back() |= (uint8_t)(0x80 >> used);
      used = (used + 1) & 7;
    }
  }
  void align() { used = 0; }
};

// "fLaC" and a STREAMINFO block (mono unless said).
inline bits flac_header(int max_block, int rate, int channels, int bps, uint32_t total) {
  bits b;
  for (char c : std::string("fLaC")) b.put((uint8_t)c, 8);
  b.put(0x80, 8);  // last block, STREAMINFO
  b.put(34, 24);
  b.put(16, 16);
  b.put(max_block, 16);
  b.put(0, 24);
  b.put(0, 24);
  b.put(rate, 20);
  b.put(channels - 1, 3);
  b.put(bps - 1, 5);
  b.put(0, 4);
  b.put(total, 32);
  for (int i = 0; i < 16; i++) b.put(0, 8);
  return b;
}

// A frame header: block size n (coded in 16 bits), the stream's rate and
// sample size, the channel assignment.
inline void flac_frame_header(bits &b, int n, int assignment = 0) {
  b.put(0x3FFE, 14);
  b.put(0, 1);
  b.put(0, 1);
  b.put(7, 4);  // block size in 16 bits after the frame number
  b.put(0, 4);
  b.put(assignment, 4);
  b.put(0, 3);
  b.put(0, 1);
  b.put(0, 8);  // frame number 0
  b.put(n - 1, 16);
  b.put(0, 8);  // CRC-8 (not checked)
}

inline void flac_frame_end(bits &b) {
  b.align();
  b.put(0, 16);
}

}  // namespace sf
