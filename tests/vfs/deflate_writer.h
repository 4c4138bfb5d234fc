// A small DEFLATE bit writer for hand-made streams, good and hostile.
#pragma once
#include <cstdint>
#include <vector>

struct bit_writer {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {  // least significant bit first
    for (int i = 0; i < bits; i++) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) bytes.push_back((uint8_t)acc), acc = 0, n = 0;
    }
  }
  void code(uint32_t c, int len) {  // Huffman codes go most significant bit first
    for (int i = len - 1; i >= 0; i--) put((c >> i) & 1u, 1);
  }
  void align() {
    if (n) put(0, 8 - n);
  }
  std::vector<uint8_t> done() {
    align();
    return bytes;
  }
};

// Canonical codes for a list of lengths.
inline std::vector<uint32_t> canonical(const std::vector<int> &lens) {
  int count[16] = {0};
  for (int l : lens) count[l]++;
  count[0] = 0;
  uint32_t next[16], code = 0;
  for (int l = 1; l < 16; l++) code = (code + count[l - 1]) << 1, next[l] = code;
  std::vector<uint32_t> c(lens.size());
  for (size_t s = 0; s < lens.size(); s++)
    if (lens[s]) c[s] = next[lens[s]]++;
  return c;
}

// A dynamic block header for the given lengths, every length sent literally
// with a 4-bit code-length code (symbols 0..15).
inline void dynamic_header(bit_writer &w, int final, const std::vector<int> &lit,
                           const std::vector<int> &dist) {
  w.put(final, 1);
  w.put(2, 2);
  w.put((uint32_t)lit.size() - 257, 5);
  w.put((uint32_t)dist.size() - 1, 5);
  w.put(19 - 4, 4);
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 19; i++) w.put(order[i] < 16 ? 4 : 0, 3);
  for (int l : lit) w.code((uint32_t)l, 4);  // symbol l has code l (all of length 4)
  for (int l : dist) w.code((uint32_t)l, 4);
}

// Fixed-code helpers.
inline void fixed_lit(bit_writer &w, int sym) {
  if (sym < 144) w.code(0x30 + sym, 8);
  else if (sym < 256) w.code(0x190 + sym - 144, 9);
  else if (sym < 280) w.code(sym - 256, 7);
  else w.code(0xC0 + sym - 280, 8);
}
