// The MIDI file converter: a standard MIDI file's tracks merged into one
// time-ordered list of stream events (240 ticks per quarter note, tempo
// events in between) for playsong. It works on the file's bytes alone and
// never reads outside them.
#include <cstdio>
#include <cstring>

#include "audio/audio_local.h"
#include "bytes/bytes.h"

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
  uint32_t header_len = bytes_u32be(d + 4);
  int tracks = (int)bytes_u16be(d + 10);
  int division = (int)bytes_u16be(d + 12);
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
  // Offsets are added in 64 bits: a header length near 2^32 would wrap a
  // 32-bit offset to just before the file.
  uint64_t at = 8 + (uint64_t)header_len;
  for (int i = 0; i < tracks; i++) {
    if (at + 8 > size || memcmp(d + at, "MTrk", 4)) {
      printf("Bad track signature %d\n", i);
      fflush(stdout);
      return -1;
    }
    uint32_t len = bytes_u32be(d + at + 4);
    // A track is read no further than the file holds.
    cur[i].pos = (size_t)at + 8;
    cur[i].end = at + 8 + len < size ? (size_t)(at + 8 + len) : size;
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
    } else if (s == 0xF0 || s == 0xF7) {
      // System exclusive (F0) and its continuation or escape (F7): a
      // variable-length length, then that many bytes, played as nothing.
      uint32_t len;
      if (!read_vlq(d, t, &len) || len > t.end - t.pos) {
        t.time = track_ended;
        continue;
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

