// Sound files for the effect mixer: RIFF WAVE and Creative Voice (VOC)
// loaders (FLAC has its own file), each converting to 16-bit mono at the
// file's own rate, and the cache that keeps every loaded sound by name until
// the audio output is torn down.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/audio_local.h"
#include "bytes/bytes.h"
#include "builtins/builtins.h"
#include "vfs/vfs.h"

static std::mutex file_lock;
void audio_file_lock(void) { file_lock.lock(); }
void audio_file_unlock(void) { file_lock.unlock(); }

sound_sample *sound_sample_alloc(int64_t count) {
  if (count < 0 || count > SOUND_MAX_SAMPLES) return nullptr;
  size_t bytes = offsetof(sound_sample, samples) + (size_t)(count + 4) * sizeof(int16_t);
  sound_sample *s = (sound_sample *)calloc(1, bytes);
  if (!s) return nullptr;
  s->loop_start = SOUND_NO_LOOP;
  s->count = (int32_t)count;
  return s;
}

void sound_sample_free(sound_sample *s) { free(s); }

// The loaders' last step: a loop point outside the sound would send a
// looping voice round forever outside its samples, so it is dropped; a
// sound without samples or without a rate is no sound.
static sound_sample *finish(sound_sample *s, int64_t count, int32_t loop_start, double rate) {
  if (!s) return nullptr;
  if (count < 1 || !(rate > 0)) {
    free(s);
    return nullptr;
  }
  s->count = (int32_t)count;
  memset(s->samples + count, 0, 4 * sizeof(int16_t));
  s->loop_start = (loop_start >= 0 && loop_start < count) ? loop_start : SOUND_NO_LOOP;
  s->use_count = 0;
  s->rate1024 = (float)(rate * 1024.0);
  return s;
}


// Skips n bytes of the open file; 0 when that reaches its end.
static int skip(uint32_t n) {
  int64_t target = (int64_t)vfs_seek(0, 1) + n;
  if (target >= vfs_length()) return 0;
  vfs_seek((int)target, 0);
  return 1;
}

// ---- RIFF WAVE ----------------------------------------------------------------------
// The fmt chunk is read by the rule the snd() slots share (wav_format_read);
// the channels mix here as (left >> 1) + (right >> 1) of the first two.
static sound_sample *load_wav(const char *name) {
  if (!vfs_open(name)) return nullptr;
  uint8_t h[40];
  if (vfs_read(h, 12) != 12 || memcmp(h, "RIFF", 4) || memcmp(h + 8, "WAVE", 4)) {
    vfs_close();
    return nullptr;
  }
  wav_format f = {};
  int32_t loop_start = SOUND_NO_LOOP;
  for (int chunk = 0; chunk < 16; chunk++) {
    if (vfs_read(h, 8) != 8) break;
    uint32_t size = bytes_u32le(h + 4);
    if (!memcmp(h, "fmt ", 4)) {
      // The first 16 bytes, and the extension of WAVE_FORMAT_EXTENSIBLE.
      int have = size < sizeof h ? (int)size : (int)sizeof h;
      if (size < 16 || vfs_read(h, have) != have) break;
      f = wav_format_read(h, (size_t)have);
      if (f.encoding == WAV_REFUSED) break;
      if (size == 20) {
        loop_start = (int32_t)bytes_u32le(h + 16);
      } else if (size > 16 && !skip(((size - 15) & ~1u) - (uint32_t)(have - 16))) {
        break;
      }
    } else if (!memcmp(h, "data", 4)) {
      if (f.encoding == WAV_REFUSED) break;
      int64_t n = wav_data_bytes(size, (int64_t)vfs_length() - vfs_seek(0, 1));
      int64_t frames = n / f.frame;
      if (frames > SOUND_MAX_SAMPLES) frames = SOUND_MAX_SAMPLES;
      sound_sample *s = sound_sample_alloc(frames);
      // Read in pieces of whole frames (about 64 KB), converted as they come.
      const int per_piece = std::max(65536 / f.frame, 1);
      uint8_t *raw = (uint8_t *)malloc((size_t)per_piece * f.frame);
      int64_t done = 0;
      while (s && raw && done < frames) {
        int want = (int)std::min<int64_t>(per_piece, frames - done);
        int r = vfs_read(raw, want * f.frame), got = r > 0 ? r / f.frame : 0;
        for (int i = 0; i < got; i++) {
          const uint8_t *p = raw + i * f.frame;
          int l = wav_sample16(p, f.encoding, f.width);
          s->samples[done + i] = (int16_t)(f.channels == 1 ? l : (l >> 1) + (wav_sample16(p + f.width, f.encoding, f.width) >> 1));
        }
        done += got;
        if (got < want) break;
      }
      vfs_close();
      if (!raw) {
        free(s);
        s = nullptr;
      }
      free(raw);
      return finish(s, done, loop_start, f.rate);
    } else if (!skip((size + 1) & ~1u)) {
      break;
    }
  }
  vfs_close();
  return nullptr;
}

// ---- a sample that grows as it is read -------------------------------------------
bool sample_builder_reserve(sample_builder *b, int64_t n) {
  if (b->count + n > SOUND_MAX_SAMPLES) return false;
  if (b->count + n <= b->capacity) return true;
  int64_t cap = b->capacity ? b->capacity : 4096;
  while (cap < b->count + n) cap *= 2;
  if (cap > SOUND_MAX_SAMPLES) cap = SOUND_MAX_SAMPLES;
  size_t bytes = offsetof(sound_sample, samples) + (size_t)(cap + 4) * sizeof(int16_t);
  sound_sample *t = (sound_sample *)realloc(b->s, bytes);
  if (!t) return false;
  if (!b->s) memset(t, 0, offsetof(sound_sample, samples));
  b->s = t;
  b->capacity = cap;
  return true;
}

// ---- Creative Voice ------------------------------------------------------------------
// Appends n bytes of the file as samples of the given width (1 or 2 bytes):
// false when the sound grows past the cap.
static bool append_pcm(sample_builder &b, uint32_t n, int width) {
  uint8_t buf[4096];
  while (n > 0) {
    int want = n < sizeof buf ? (int)n : (int)sizeof buf;
    if (width == 2) want &= ~1;
    if (want == 0) {  // one odd byte of a 16-bit block
      skip(n);
      return true;
    }
    int got = vfs_read(buf, want);
    if (got <= 0) return true;  // the file ends inside the block: keep what there is
    int m = got / width;
    if (!sample_builder_reserve(&b, m)) return false;
    for (int i = 0; i < m; i++) b.s->samples[b.count + i] = (int16_t)wav_sample16(buf + width * i, WAV_INTEGER, width);
    b.count += m;
    n -= (uint32_t)got;
    if (got < want) return true;
  }
  return true;
}

static sound_sample *load_voc(const char *name) {
  if (!vfs_open(name)) return nullptr;
  uint8_t h[26];
  if (vfs_read(h, 26) != 26 || memcmp(h, "Crea", 4)) {
    vfs_close();
    return nullptr;
  }
  vfs_seek(bytes_u16le(h + 20), 0);
  sample_builder b;
  int64_t rate = 0;
  bool ok = true;
  for (;;) {
    uint8_t t[12];
    if (vfs_read(t, 1) != 1 || t[0] == 0) break;  // the end of the file or a terminator
    int type = t[0];
    if (vfs_read(t, 3) != 3) break;
    uint32_t size = t[0] | t[1] << 8 | t[2] << 16;
    // A block shorter than its own header is broken: the sound is refused.
    if (type == 1) {
      if (size < 2 || vfs_read(t, 2) != 2 || t[1] != 0) { ok = false; break; }
      rate = 1000000 / (256 - t[0]);
      if (!append_pcm(b, size - 2, 1)) { ok = false; break; }
    } else if (type == 2) {
      if (!append_pcm(b, size, 1)) { ok = false; break; }
    } else if (type == 3) {
      if (size < 3 || vfs_read(t, 3) != 3) { ok = false; break; }
      if (size > 3) skip(size - 3);
      if (rate > 0) {
        int64_t n = (int64_t)bytes_u16le(t) * (1000000 / (256 - t[2])) / rate;
        if (!sample_builder_reserve(&b, n)) { ok = false; break; }
        memset(b.s->samples + b.count, 0, (size_t)n * sizeof(int16_t));
        b.count += n;
      }
    } else if (type == 8) {
      if (size < 4 || vfs_read(t, 4) != 4 || t[2] != 0 || t[3] != 0) { ok = false; break; }
      if (size > 4) skip(size - 4);
      rate = 256000000 / (65536 - bytes_u16le(t));
    } else if (type == 9) {
      if (size < 12 || vfs_read(t, 12) != 12) { ok = false; break; }
      int bits = t[4], channels = t[5], codec = bytes_u16le(t + 6);
      rate = bytes_u32le(t);
      // Codec 0 is 8-bit unsigned PCM, codec 4 16-bit signed PCM. A rate of
      // 0 would make a voice that never ends.
      bool pcm = (codec == 0 && bits == 8) || (codec == 4 && bits == 16);
      if (channels != 1 || !pcm || rate == 0) { ok = false; break; }
      if (!append_pcm(b, size - 12, bits / 8)) { ok = false; break; }
    } else if (!skip(size)) {
      break;
    }
  }
  vfs_close();
  if (!ok || !b.s) {
    free(b.s);
    return nullptr;
  }
  return finish(b.s, b.count, SOUND_NO_LOOP, (double)rate);
}

// ---- FLAC ---------------------------------------------------------------------------------
static sound_sample *load_flac(const char *name) {
  int rate = 0, bytes = 0, channels = 0;
  int total = flac_open(name, &rate, &bytes, &channels);
  if (total == 0) {
    // A total of 0 is "unknown" (an encoder that wrote to a pipe could not
    // go back to fill it in): every frame up to the end of the file.
    sample_builder b;
    if (flac_decode_to_end(&b) != 0) {
      free(b.s);
      return nullptr;
    }
    return finish(b.s, b.count, SOUND_NO_LOOP, rate);
  }
  if (total < 1) {
    flac_decode(nullptr, 0);
    return nullptr;
  }
  sound_sample *s = sound_sample_alloc(total);
  if (!s) {
    flac_decode(nullptr, 0);
    return nullptr;
  }
  if (flac_decode(s->samples, total) != 0) {
    free(s);
    return nullptr;
  }
  return finish(s, total, SOUND_NO_LOOP, rate);
}

static int ends_with_nocase(const char *s, size_t n, const char *suffix) {
  size_t k = strlen(suffix);
  return n >= k && strncasecmp(s + n - k, suffix, k) == 0;
}

sound_sample *sound_load_file(const char *name) {
  if (!name) return nullptr;
  size_t n = strlen(name);
  if (n > 4 && ends_with_nocase(name, n, ".flac")) return load_flac(name);
  if (ends_with_nocase(name, n, ".voc")) return load_voc(name);
  return load_wav(name);
}

// ---- the cache -----------------------------------------------------------------------------
// Entries live in one growable pool: {int32 next in bucket, int32 entry
// added before, sample pointer, name NUL}, at 4-byte aligned offsets.
static int32_t bucket[256] = {
#define M16 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1
    M16, M16, M16, M16, M16, M16, M16, M16, M16, M16, M16, M16, M16, M16, M16, M16
#undef M16
};
static uint8_t *pool;
static int32_t pool_capacity, pool_used, last_added = -1, cached;

struct entry_head {
  int32_t next, previous;
  sound_sample *sample;
};

static int fold(int c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  return c == '/' ? '\\' : c;
}

static int name_hash(const char *name) {
  int h = 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) h = (fold(*p) - 3 * h) & 255;
  return h;
}

static int same_name(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (fold((unsigned char)*a) != fold((unsigned char)*b)) return 0;
  return *a == *b;
}

static entry_head head_at(int32_t off) {
  entry_head e;
  memcpy(&e, pool + off, sizeof e);
  return e;
}

static const sound_sample *lookup(const char *name) {
  for (int32_t off = bucket[name_hash(name)]; off >= 0;) {
    entry_head e = head_at(off);
    if (same_name((const char *)pool + off + sizeof e, name)) return e.sample;
    off = e.next;
  }
  return nullptr;
}

static int add_entry(const char *name, sound_sample *s) {
  size_t n = strlen(name) + 1;
  int64_t need = ((int64_t)pool_used + (int64_t)sizeof(entry_head) + (int64_t)n + 3) & ~3;
  if (need > 0x40000000) return 0;
  if (need > pool_capacity) {
    int64_t cap = pool_capacity ? pool_capacity : 8192;
    while (cap < need) cap *= 2;
    uint8_t *p = (uint8_t *)realloc(pool, (size_t)cap);
    if (!p) return 0;
    pool = p;
    pool_capacity = (int32_t)cap;
  }
  int h = name_hash(name);
  entry_head e = {bucket[h], last_added, s};
  memcpy(pool + pool_used, &e, sizeof e);
  memcpy(pool + pool_used + sizeof e, name, n);
  bucket[h] = last_added = pool_used;
  pool_used = (int32_t)need;
  cached++;
  return 1;
}

const sound_sample *sound_cache_load(const char *name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(file_lock);
  const sound_sample *hit = lookup(name);
  if (hit) return hit;
  sound_sample *s = sound_load_file(name);
  if (!s) return nullptr;
  if (!add_entry(name, s)) {
    free(s);
    return nullptr;
  }
  return s;
}

int sound_cache_count(void) { return cached; }

void sound_cache_clear(void) {
  mixer_clear_voices();
  std::lock_guard<std::mutex> lock(file_lock);
  for (int32_t off = last_added; off >= 0;) {
    entry_head e = head_at(off);
    free(e.sample);
    off = e.previous;
  }
  free(pool);
  pool = nullptr;
  pool_capacity = pool_used = 0;
  last_added = -1;
  cached = 0;
  for (auto &b : bucket) b = -1;
}
