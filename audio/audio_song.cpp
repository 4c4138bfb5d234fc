// MIDI songs and notes: the converter that merges a standard MIDI file's
// tracks into one time-ordered list of stream events (240 ticks per quarter
// note, tempo events in between), the playsong and playnote built-ins, and
// the stop the recompile step and the exit use. The list plays on the
// sequencer's queue (audio_alsa.cpp).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/audio_local.h"
#include "builtins/builtins.h"
#include "vfs/vfs.h"

// ---- the converter ---------------------------------------------------------------------
static const int64_t track_ended = INT64_MAX;

namespace {
struct track_cursor {
  size_t pos, end;  // read position and end of the track's data (within the file)
  int64_t time;     // absolute time in the file's ticks; track_ended when done
  int status;       // running status
};
}  // namespace

// A variable-length quantity of at most four bytes; false at the track's end.
static bool read_vlq(const uint8_t *d, track_cursor &t, uint32_t *out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    if (t.pos >= t.end) return false;
    uint8_t b = d[t.pos++];
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  return false;  // longer than any valid quantity
}

// The next delta time and status of a track, or its end.
static void next_event(const uint8_t *d, track_cursor &t) {
  uint32_t delta;
  if (t.time == track_ended || !read_vlq(d, t, &delta) || t.pos >= t.end) {
    t.time = track_ended;
    return;
  }
  t.time += delta;
  if (d[t.pos] & 0x80) t.status = d[t.pos++];
}

static uint32_t clamp_tempo(int64_t t) { return (uint32_t)(t < 1 ? 1 : (t > 0xFFFFFF ? 0xFFFFFF : t)); }

int midi_file_to_stream(const uint8_t *d, size_t size, std::vector<uint32_t> *events) {
  events->clear();
  if (size < 14 || memcmp(d, "MThd", 4)) return -1;
  uint32_t header_len = (uint32_t)d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7];
  int tracks = d[10] << 8 | d[11];
  int division = d[12] << 8 | d[13];
  // Ticks per quarter note, or SMPTE frames per second times ticks per frame
  // (then one file tick lasts 1e6 / (fps * ticks) microseconds and tempo
  // events of the file do not apply). A division of 0 has no time at all.
  bool smpte = division & 0x8000;
  int64_t initial;
  if (smpte) {
    int fps = -(int8_t)(division >> 8), sub = division & 0xFF;
    if (fps <= 0 || sub == 0) return -1;
    initial = 240LL * 1000000 / ((int64_t)fps * sub);
  } else {
    if (division == 0) return -1;
    initial = 120000000LL / division;
  }
  std::vector<track_cursor> cur((size_t)tracks);
  size_t at = 8 + (size_t)header_len;
  for (int i = 0; i < tracks; i++) {
    if (at + 8 > size || memcmp(d + at, "MTrk", 4)) {
      printf("Bad track signature %d\n", i);
      fflush(stdout);
      return -1;
    }
    uint32_t len = (uint32_t)d[at + 4] << 24 | d[at + 5] << 16 | d[at + 6] << 8 | d[at + 7];
    // A track is read no further than the file holds.
    cur[i].pos = at + 8;
    cur[i].end = (uint64_t)at + 8 + len < size ? at + 8 + len : size;
    cur[i].time = 0;
    cur[i].status = 0;
    at = cur[i].end;
  }
  auto emit = [&](uint32_t delta, uint32_t word) {
    events->push_back(delta);
    events->push_back(0);
    events->push_back(word);
  };
  emit(0, 0x01000000u | clamp_tempo(initial));
  for (auto &t : cur) next_event(d, t);
  bool note_seen = false;
  int64_t last_time = 0;
  // The delta of an event at `time`: its distance from the event before it,
  // counted from the first note-on (everything before that has delta 0, so
  // the silence before the first note is dropped). Tempo events take their
  // place in time like channel events, so a tempo change in mid-song takes
  // effect at its own tick.
  auto delta_to = [&](int64_t time) -> uint32_t {
    if (!note_seen) return 0;
    int64_t dt = time - last_time;
    last_time = time;
    return (uint32_t)(dt < 0 ? 0 : (dt > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : dt));
  };
  for (;;) {
    // The earliest track; ties go to track 0, else to the highest index.
    int best = -1;
    for (int i = 0; i < tracks; i++)
      if (best < 0 || cur[i].time < cur[best].time || (cur[i].time == cur[best].time && best != 0)) best = i;
    if (best < 0 || cur[best].time == track_ended) break;
    track_cursor &t = cur[best];
    int s = t.status;
    if (s >= 0x80 && s <= 0xEF) {
      int n = (s >= 0xC0 && s <= 0xDF) ? 1 : 2;
      if (t.pos + n > t.end) {
        t.time = track_ended;
        continue;
      }
      uint32_t word = (uint32_t)s | (uint32_t)d[t.pos] << 8 | (n == 2 ? (uint32_t)d[t.pos + 1] << 16 : 0);
      t.pos += n;
      uint32_t delta = delta_to(t.time);
      if (!note_seen && (s & 0xF0) == 0x90) {
        note_seen = true;  // the reference of every later delta
        last_time = t.time;
      }
      emit(delta, word);
    } else if (s == 0xFF) {
      if (t.pos >= t.end) {
        t.time = track_ended;
        continue;
      }
      int type = d[t.pos++];
      uint32_t len;
      if (!read_vlq(d, t, &len) || len > t.end - t.pos) {
        t.time = track_ended;
        continue;
      }
      if (type == 0x2F) {
        t.time = track_ended;
        continue;
      }
      if (type == 0x51 && len >= 3 && !smpte) {
        int64_t tempo = (int64_t)d[t.pos] << 16 | d[t.pos + 1] << 8 | d[t.pos + 2];
        emit(delta_to(t.time), 0x01000000u | clamp_tempo(tempo * 240 / division));
      }
      t.pos += len;
    } else if (s == 0xF8 || s == 0xFA || s == 0xFB || s == 0xFC) {
      // one byte, the status itself
    } else if (s >= 0xF0) {
      printf("track %d bad\n", best);
      fflush(stdout);
      t.pos = t.pos + 2 < t.end ? t.pos + 2 : t.end;
    } else {
      t.pos++;  // a data byte before any status
    }
    next_event(d, t);
  }
  return 0;
}

// ---- playsong and playnote -----------------------------------------------------------------
static std::mutex song_lock;  // playsong and playnote come from script threads
static std::string song_name;
static int song_playing;
static int mapper_state;  // 0 none, 1 open, -1 failed (not retried)

static int ends_mid(const char *s) {
  size_t n = strlen(s);
  return n >= 4 && strncasecmp(s + n - 4, ".mid", 4) == 0;
}

static void stop_locked(void) {
  if (!song_playing) return;
  seq_song_stop();
  song_playing = 0;
  song_name.clear();
}

void midi_song_stop(void) {
  std::lock_guard<std::mutex> lock(song_lock);
  stop_locked();
}

static int read_whole_file(const char *name, std::vector<uint8_t> *out) {
  audio_file_lock();
  int ok = 0;
  if (vfs_open(name)) {
    int n = vfs_length();
    if (n > 0) {
      out->resize((size_t)n);
      ok = vfs_read(out->data(), n) == n;
    }
    vfs_close();
  }
  audio_file_unlock();
  return ok;
}

static double playsong_locked(const char *file, double vol) {
  if (!file || !ends_mid(file)) {
    stop_locked();
    return 0;
  }
  double r = std::floor(vol + 0.5);
  if (r == 0) {
    stop_locked();
    return 1;
  }
  if (song_playing && strcasecmp(song_name.c_str(), file) == 0) {
    seq_song_restart();
    return 1;
  }
  mapper_state = mapper_state == 1 ? 0 : mapper_state;
  stop_locked();
  std::vector<uint8_t> data;
  std::vector<uint32_t> events;
  if (!read_whole_file(file, &data) || midi_file_to_stream(data.data(), data.size(), &events) != 0) return -1;
  double a = std::fabs(r);
  int volume = a > 100 ? 100 : (int)a;
  if (seq_song_play(events, r < 0, volume) != 0) return -1;
  song_playing = 1;
  song_name = file;
  return 0;
}

double playsong(const char *file, double vol) {
  plat_busy_enter();
  double r;
  {
    std::lock_guard<std::mutex> lock(song_lock);
    r = playsong_locked(file, vol);
  }
  plat_busy_leave();
  return r;
}

static int clamp_byte(double v, int most) {
  double r = std::floor(v + 0.5);
  if (!(r >= 0)) return 0;
  return r > most ? most : (int)r;
}

double playnote(double status, double data1, double data2) {
  plat_busy_enter();
  double result;
  {
    std::lock_guard<std::mutex> lock(song_lock);
    stop_locked();
    if (mapper_state == 0) mapper_state = seq_output_open() == 0 ? 1 : -1;
    if (mapper_state < 0) {
      result = -1;
    } else {
      uint8_t m[3] = {(uint8_t)clamp_byte(status, 255), (uint8_t)clamp_byte(data1, 127),
                      (uint8_t)clamp_byte(data2, 127)};
      seq_output_bytes(m, 3);
      result = 0;
    }
  }
  plat_busy_leave();
  return result;
}

void playnote_all_notes_off(void) {
  std::lock_guard<std::mutex> lock(song_lock);
  if (mapper_state != 1) return;
  for (int ch = 15; ch >= 0; ch--) {
    uint8_t m[3] = {(uint8_t)(0xB0 | ch), 0x7B, 0};
    seq_output_bytes(m, 3);
  }
}

void playnote_close(void) {
  std::lock_guard<std::mutex> lock(song_lock);
  if (mapper_state == 1) mapper_state = 0;
}

void music_provide_builtins(void) {
  host_table_provide("PLAYSONG($,)", host_fn(&playsong));
  host_table_provide("PLAYTEXT($,.)", host_fn(&playtext));
  host_table_provide("PLAYNOTE(,,)", host_fn(&playnote));
}
