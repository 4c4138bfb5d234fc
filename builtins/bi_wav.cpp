// The sample layout of a RIFF WAVE file as its "fmt " chunk gives it, and
// one sample of it as 16 bits: the rule the snd() slots and the effect
// samples of the audio library share, so that both take the same files.
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "bytes/bytes.h"

namespace {

enum { TAG_PCM = 1, TAG_FLOAT = 3, TAG_EXTENSIBLE = 0xFFFE };

// The sub-format of WAVE_FORMAT_EXTENSIBLE is a GUID whose first two bytes
// hold the format tag it stands for; the other fourteen are the same for
// every tag.
const uint8_t guid_tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

}  // namespace

wav_format wav_format_read(const uint8_t *chunk, size_t have) {
  wav_format f = {};
  if (have < 16) return f;
  int tag = bytes_u16le(chunk), channels = bytes_u16le(chunk + 2);
  int align = bytes_u16le(chunk + 12), bits = bytes_u16le(chunk + 14);
  if (tag == TAG_EXTENSIBLE) {
    // cbSize (22 or more), valid bits, channel mask, then the sub-format.
    if (have < 40 || bytes_u16le(chunk + 16) < 22 || memcmp(chunk + 26, guid_tail, sizeof guid_tail) != 0)
      return f;
    tag = bytes_u16le(chunk + 24);
  }
  if (channels < 1) return f;
  // The bytes of one sample come from the block alignment, which must be
  // whole samples of the width the bit count needs; any other layout would
  // play as noise.
  int width = align / channels;
  if (align != width * channels || (bits + 7) / 8 != width) return f;
  if (tag == TAG_PCM && width >= 1 && width <= 4) {
    f.encoding = WAV_INTEGER;
  } else if (tag == TAG_FLOAT && (bits == 32 || bits == 64)) {
    f.encoding = WAV_FLOAT;
  } else {
    return f;  // mu-law, A-law, ADPCM, and every other encoding
  }
  f.channels = channels;
  f.rate = bytes_u32le(chunk + 4);
  f.width = width;
  f.frame = align;
  return f;
}

int64_t wav_data_bytes(uint32_t size, int64_t left) { return size == 0 || size > left ? left : (int64_t)size; }

int wav_sample16(const uint8_t *p, int encoding, int width) {
  if (encoding == WAV_FLOAT) {
    double v;
    if (width == 4) {
      float x;
      memcpy(&x, p, 4);
      v = x;
    } else {
      memcpy(&v, p, 8);
    }
    // Full scale is 1.0; rounded to nearest whatever the thread's rounding,
    // saturated, and not-a-number is silence.
    v = v * 32768.0;
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return (int)std::floor(v + 0.5);
  }
  return width == 1 ? (p[0] - 128) * 256 : (int16_t)bytes_u16le(p + width - 2);
}
