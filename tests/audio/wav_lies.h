// WAV files whose headers lie, for the sanitizer runs of both WAV loaders:
// one small WAVE_FORMAT_EXTENSIBLE file (24-bit, three channels, a chunk
// of its own before the data) with each size, length and count of its
// headers in turn set to the values that overrun a careless reader.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace wavlies {

inline void put(std::vector<uint8_t> &d, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) d[at + i] = (uint8_t)(v >> (8 * i));
}

// Field offsets of the base file.
enum : size_t {
  RIFF_SIZE = 4, FMT_SIZE = 16, TAG = 20, CHANNELS = 22, ALIGN = 32, BITS = 34, CB_SIZE = 36,
  SUB_FORMAT = 44, JUNK_SIZE = 64, DATA_SIZE = 76, DATA = 80
};

inline std::vector<uint8_t> base(int frames = 20) {
  std::vector<uint8_t> d(DATA + (size_t)frames * 9, 0);
  memcpy(&d[0], "RIFF", 4);
  memcpy(&d[8], "WAVEfmt ", 8);
  put(d, FMT_SIZE, 40, 4);
  put(d, TAG, 0xFFFE, 2);
  put(d, CHANNELS, 3, 2);
  put(d, 24, 8000, 4);
  put(d, 28, 8000 * 9, 4);
  put(d, ALIGN, 9, 2);
  put(d, BITS, 24, 2);
  put(d, CB_SIZE, 22, 2);
  put(d, 38, 24, 2);
  put(d, SUB_FORMAT, 1, 2);
  static const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  memcpy(&d[SUB_FORMAT + 2], tail, 14);
  memcpy(&d[60], "junk", 4);
  put(d, JUNK_SIZE, 4, 4);
  memcpy(&d[72], "data", 4);
  put(d, DATA_SIZE, (uint32_t)frames * 9, 4);
  for (size_t i = DATA; i < d.size(); i++) d[i] = (uint8_t)(i * 37);
  put(d, RIFF_SIZE, (uint32_t)d.size() - 8, 4);
  return d;
}

// Every lie: the field, its width and the value, applied to the base file
// (and to the base file cut short of its data).
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> all() {
  struct field {
    const char *name;
    size_t at;
    int bytes;
  } fields[] = {{"RIFF size", RIFF_SIZE, 4}, {"fmt size", FMT_SIZE, 4}, {"channels", CHANNELS, 2},
                {"block align", ALIGN, 2},   {"bits", BITS, 2},         {"cbSize", CB_SIZE, 2},
                {"junk size", JUNK_SIZE, 4}, {"data size", DATA_SIZE, 4}};
  const uint32_t values[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 39, 40, 41, 44, 60,
                             180, 181, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF7,
                             0xFFFFFFFE, 0xFFFFFFFF};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  for (const field &f : fields)
    for (uint32_t v : values)
      for (int tag : {0xFFFE, 1, 3}) {
        std::vector<uint8_t> d = base();
        put(d, TAG, (uint32_t)tag, 2);
        if (tag == 3) put(d, BITS, 32, 2), put(d, ALIGN, 12, 2);
        put(d, f.at, v, f.bytes);
        std::string what = std::string(f.name) + " " + std::to_string(v) + " (tag " + std::to_string(tag) + ")";
        out.push_back({what, d});
        out.push_back({what + ", cut", std::vector<uint8_t>(d.begin(), d.begin() + DATA + 5)});
      }
  return out;
}

}  // namespace wavlies
