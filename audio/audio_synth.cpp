// Synth voices of the instrument modes: the MIDI event ring, the voice table
// with its note map, the voice thread that runs the compiled script once per
// voice and sample, and the keyboard piano.
#include <cmath>
#include <cstring>

#include "audio/audio_local.h"
#include "settings/settings.h"
#include "quix/quix.h"

synth_voice synth_voice_table[SYNTH_MAX_VOICES];
int32_t synth_voice_count;
int32_t synth_note_map[128] = {
#define M8 -1, -1, -1, -1, -1, -1, -1, -1
    M8, M8, M8, M8, M8, M8, M8, M8, M8, M8, M8, M8, M8, M8, M8, M8
#undef M8
};
int32_t synth_key_velocity[128];
int32_t synth_sustain;
int32_t synth_last_note = 60;
double synth_mix_buffer[SYNTH_MIX_SAMPLES];
std::atomic<int> synth_notes_blocked;
audio_program_t synth_program;

int synth_mode_is_instrument(int mode) {
  return mode == AUDIO_MODE_X || mode == AUDIO_MODE_XTTE || mode == AUDIO_MODE_A16;
}

static const double held_toff = 1e32;  // a[4] while the key is held

// ---- the event ring -----------------------------------------------------------------
// Writers on several threads (the frame loop, the MIDI reader) each reserve
// a slot with an atomic add on the write counter, store the event and then
// publish the slot's sequence number (counter + 1). The one reader takes a
// slot only once its sequence matches, so it never sees a half-written
// entry. All counter comparisons are of differences, so the free-running
// counters may wrap.
enum { RING_SIZE = 4096, RING_MASK = RING_SIZE - 1 };
static std::atomic<uint32_t> ring_seq[RING_SIZE];
static std::atomic<uint32_t> ring_value[RING_SIZE];
static std::atomic<uint32_t> ring_write;
static std::atomic<uint32_t> ring_read;

void midi_event_post(uint32_t event) {
  uint32_t k = ring_write.fetch_add(1, std::memory_order_relaxed);
  // While the value changes, the slot's sequence says "half a ring ahead":
  // a reader still waiting for this slot's previous lap sees it overwritten.
  ring_seq[k & RING_MASK].store(k + 1 - RING_SIZE / 2, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  ring_value[k & RING_MASK].store(event, std::memory_order_relaxed);
  ring_seq[k & RING_MASK].store(k + 1, std::memory_order_release);
}

void midi_event_flush(void) { ring_read.store(ring_write.load(std::memory_order_acquire)); }

// Next published event into *e; 0 when none is ready.
static int ring_take(uint32_t *e) {
  for (;;) {
    uint32_t r = ring_read.load(std::memory_order_relaxed);
    if ((int32_t)(ring_write.load(std::memory_order_acquire) - r) <= 0) return 0;
    uint32_t s = ring_seq[r & RING_MASK].load(std::memory_order_acquire);
    int32_t ahead = (int32_t)(s - (r + 1));
    if (ahead == 0) {
      uint32_t v = ring_value[r & RING_MASK].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (ring_seq[r & RING_MASK].load(std::memory_order_relaxed) == s) {
        *e = v;
        ring_read.store(r + 1, std::memory_order_relaxed);
        return 1;
      }
      continue;  // overwritten while it was read: taken as lapped below
    }
    if (ahead < 0) return 0;  // reserved but not yet written: later
    // A writer more than a ring ahead overwrote this slot: the entries in
    // between are lost; go on with the oldest that can still be there.
    ring_read.store(ring_write.load(std::memory_order_acquire) - RING_SIZE, std::memory_order_relaxed);
  }
}

int midi_event_take(uint32_t *event) { return ring_take(event); }

void midi_ring_restart(uint32_t counter) {
  for (uint32_t i = 0; i < RING_SIZE; i++) {
    uint32_t next_use = counter + ((i - counter) & RING_MASK);  // first index to land here
    ring_seq[i].store(next_use + 1 - RING_SIZE);
  }
  ring_read.store(counter);
  ring_write.store(counter);
}

// ---- voices ---------------------------------------------------------------------------
static int sample_rate(void) {
  int r = app_settings.samplerate;
  return r > 0 ? r : 48000;
}

void synth_voice_remove(int i) {
  if (i < 0 || i >= synth_voice_count) return;
  int note = synth_voice_table[i].note;
  if (note >= 0 && note < 128 && synth_note_map[note] == i) synth_note_map[note] = -1;
  int last = --synth_voice_count;
  if (i != last) {
    synth_voice_table[i] = synth_voice_table[last];
    int moved = synth_voice_table[i].note;
    if (moved >= 0 && moved < 128 && synth_note_map[moved] == last) synth_note_map[moved] = i;
  }
}

// The voice of a note stops: in the modes with a release time it keeps
// sounding from its note-off time on (the script shapes the release),
// otherwise it is removed. Either way the note no longer names it.
static void release_note(int note, int mode) {
  int i = synth_note_map[note];
  synth_note_map[note] = -1;
  if (i < 0 || i >= synth_voice_count || synth_voice_table[i].note != note) return;
  if (mode == AUDIO_MODE_XTTE || mode == AUDIO_MODE_A16) {
    synth_voice &v = synth_voice_table[i];
    if (v.a[4] == held_toff) v.a[4] = v.a[2];
  } else {
    synth_voice_remove(i);
  }
}

static void note_on(int note, int velocity, int mode) {
  if (synth_note_map[note] >= 0) release_note(note, mode);
  if (synth_voice_count < SYNTH_MAX_VOICES) {
    int i = synth_voice_count;
    synth_voice &v = synth_voice_table[i];
    memset(&v, 0, sizeof v);
    double rate = sample_rate();
    v.a[1] = std::pow(2.0, (note - 57) / 12.0) * 440.0 * M_PI / rate;
    v.a[3] = 1.0 / rate;
    v.a[4] = held_toff;
    v.a[5] = std::exp(0.03 * velocity) * 512.0;
    v.a[6] = note;
    v.a[7] = velocity;
    v.note = note;
    synth_note_map[note] = i;
    synth_last_note = note;
    synth_voice_count = i + 1;
  }
}

static void apply_event(uint32_t e, int mode) {
  int status = e & 0xFF, d1 = (e >> 8) & 0x7F, d2 = (e >> 16) & 0xFF;
  int blocked = synth_notes_blocked.load(std::memory_order_relaxed);
  if (status == 0x80) {
    for (int n = 21; n <= 108; n++) release_note(n, mode);
  } else if (status == 0x90 && d2 > 0) {
    if (!blocked) note_on(d1, d2, mode);
    synth_key_velocity[d1] = d2;
  } else if (status == 0x90) {
    if (!blocked && synth_sustain == 0) release_note(d1, mode);
    synth_key_velocity[d1] = 0;
  } else if (status == 0xB0 && d1 == 64) {
    synth_sustain = d2;
    if (d2 == 0 && !blocked)
      for (int n = 0; n < 128; n++)
        if (synth_key_velocity[n] == 0) release_note(n, mode);
  }
}

void midi_events_to_voices(void) {
  // A block still running late on the voice thread owns the table.
  if (!synth_table_free()) return;
  int mode = synth_program.func_mode;
  for (int i = synth_voice_count - 1; i >= 0; i--) {
    const synth_voice &v = synth_voice_table[i];
    if (v.a[2] > v.a[4] + 3.0 || (mode == AUDIO_MODE_A16 && v.a[5] <= 0)) synth_voice_remove(i);
  }
  uint32_t e;
  while (ring_take(&e)) apply_event(e, mode);
}

// ---- the voice thread -------------------------------------------------------------------
static plat_event request_event, done_event;
static plat_thread *voice_thread;
static std::atomic<int> thread_state;  // 1 running, 2 quit requested, 0 ended
static audio_program_t request_program;
static int request_count;
static double thread_mix[SYNTH_MIX_SAMPLES];
// A block that did not come back in time even after its loops were broken:
// its program and the voice table stay the voice thread's until it does.
static std::atomic<int> outstanding;
static audio_program_t outstanding_program;
// How long a block may still take after its loops were broken.
enum { SYNTH_LATE_WAIT_MS = 250 };

static void render_block(void *) {
  void *entry = request_program.entry;
  int n = request_count;
  switch (request_program.func_mode) {
    case AUDIO_MODE_X: {
      auto f = (double (*)(double))entry;
      for (int k = synth_voice_count - 1; k >= 0; k--) {
        synth_voice &v = synth_voice_table[k];
        double s = v.a[0], inc = v.a[1], vol = v.a[5];
        for (int i = 0; i < n; i++) {
          thread_mix[i] += f(s) * vol;
          s += inc;
        }
        v.a[0] = s;
      }
      break;
    }
    case AUDIO_MODE_XTTE: {
      auto f = (double (*)(double, double, double))entry;
      for (int k = synth_voice_count - 1; k >= 0; k--) {
        synth_voice &v = synth_voice_table[k];
        double s = v.a[0], inc = v.a[1], t = v.a[2], tinc = v.a[3], toff = v.a[4], vol = v.a[5];
        for (int i = 0; i < n; i++) {
          thread_mix[i] += f(s, t, toff) * vol;
          s += inc;
          t += tinc;
        }
        v.a[0] = s;
        v.a[2] = t;
      }
      break;
    }
    case AUDIO_MODE_A16: {
      auto f = (double (*)(double *))entry;
      for (int k = synth_voice_count - 1; k >= 0; k--) {
        double *a = synth_voice_table[k].a;
        for (int i = 0; i < n; i++) thread_mix[i] += f(a);
      }
      break;
    }
    default:
      break;
  }
}

static void quix_fpu_state(void) {
  plat_x87_init();
  plat_x87_load_cw(0x123F);
}

static int voice_thread_main(void *) {
  for (;;) {
    plat_event_wait(&request_event, PLAT_WAIT_FOREVER);
    if (thread_state.load() == 2) break;
    // The active compiler's floating-point state, at every request: the
    // compiler may have changed since the last one.
    if (request_program.fpu_setup) request_program.fpu_setup();
    else quix_fpu_state();
    memset(thread_mix, 0, sizeof(double) * request_count);
    // A fault in the script ends this block only.
    plat_guarded_call(render_block, nullptr, nullptr);
    plat_event_set(&done_event);
  }
  thread_state.store(0);
  return 0;
}

int synth_voice_start(void) {
  if (voice_thread) return 0;
  plat_event_create(&request_event);
  plat_event_create(&done_event);
  thread_state.store(1);
  voice_thread = plat_thread_create(voice_thread_main, nullptr, PLAT_THREAD_STACK_1MB);
  if (!voice_thread) {
    thread_state.store(0);
    return -1;
  }
  return 0;
}

void synth_voice_stop(void) {
  if (!voice_thread) return;
  synth_wait_idle();
  thread_state.store(2);
  plat_event_set(&request_event);
  plat_thread_join(voice_thread);
  voice_thread = nullptr;
  plat_event_destroy(&request_event);
  plat_event_destroy(&done_event);
}

static void break_loops(const audio_program_t &p, int mode) {
  if (p.break_loops) p.break_loops(p.entry, mode);
  else quix_break_loops(p.entry, mode);
}

// Takes the done signal of a late block, within timeout_ms; 1 when no block
// is outstanding any more (its loops are then restored).
static int collect_outstanding(int timeout_ms) {
  if (!outstanding.load()) return 1;
  if (!plat_event_wait(&done_event, timeout_ms)) return 0;
  break_loops(outstanding_program, 1);
  outstanding.store(0);
  return 1;
}

int synth_table_free(void) { return collect_outstanding(0); }

void synth_wait_idle(void) {
  if (voice_thread) collect_outstanding(PLAT_WAIT_FOREVER);
}

void synth_render_request(int n) {
  audio_program_t p = synth_program;
  if (n <= 0 || !p.entry || !synth_mode_is_instrument(p.func_mode) || !voice_thread) return;
  if (!collect_outstanding(0)) return;  // the last block is still running: silence
  int rate = sample_rate();
  for (int done = 0; done < n;) {
    int m = n - done < SYNTH_MIX_SAMPLES ? n - done : SYNTH_MIX_SAMPLES;
    request_program = p;
    request_count = m;
    plat_event_set(&request_event);
    // The block's own duration, rounded up to whole milliseconds.
    int ms = (int)(((int64_t)m * 1000 + rate - 1) / rate);
    if (!plat_event_wait(&done_event, ms)) {
      // Too slow: the script's loops end at their next turn for this block.
      break_loops(p, 0);
      if (!plat_event_wait(&done_event, SYNTH_LATE_WAIT_MS)) {
        outstanding_program = p;
        outstanding.store(1);
        return;
      }
      break_loops(p, 1);
    }
    for (int i = 0; i < m; i++) synth_mix_buffer[done + i] += thread_mix[i];
    done += m;
  }
}

// ---- the keyboard piano ---------------------------------------------------------------------
int32_t piano_octave_shift;
int32_t piano_effective_shift;
static int32_t last_effective_shift;

// {set-1 scan code, semitones from note 60}
static const int8_t piano_key_table[41][2] = {
    {0x2C, -12}, {0x1F, -11}, {0x2D, -10}, {0x20, -9}, {0x2E, -8}, {0x2F, -7}, {0x22, -6},
    {0x30, -5},  {0x23, -4},  {0x31, -3},  {0x24, -2}, {0x32, -1}, {0x33, 0},  {0x26, 1},
    {0x34, 2},   {0x27, 3},   {0x35, 4},   {0x29, -2}, {0x0F, -1}, {0x10, 0},  {0x03, 1},
    {0x11, 2},   {0x04, 3},   {0x12, 4},   {0x13, 5},  {0x06, 6},  {0x14, 7},  {0x07, 8},
    {0x15, 9},   {0x08, 10},  {0x16, 11},  {0x17, 12}, {0x0A, 13}, {0x18, 14}, {0x0B, 15},
    {0x19, 16},  {0x1A, 17},  {0x0D, 18},  {0x1B, 19}, {0x0E, 20}, {0x2B, 21}};

enum { KEY_PAD_MINUS = 0x4A, KEY_PAD_PLUS = 0x4E, KEY_LCTRL = 0x1D, KEY_RCTRL = 0x9D };

static int clamp_shift(int s) { return s < -24 ? -24 : (s > 24 ? 24 : s); }

// Whether the piano took the keys in the last frame.
static bool piano_was_playing;

void piano_key_step(key_state_arrays *keys, int piano_enabled) {
  if (app_settings.playonmodify && piano_enabled) midi_event_post(0x80);
  if (!piano_enabled || !synth_program.entry || !synth_mode_is_instrument(synth_program.func_mode)) {
    piano_was_playing = false;
    return;
  }
  uint8_t *latch = keys->latch;
  // The piano reads presses from the latches (2 stays after a release, so a
  // tap shorter than a frame still plays). When it starts to play after a
  // compile, the presses latched before were typing for the editor: only
  // the keys still held count.
  if (!piano_was_playing) {
    piano_was_playing = true;
    latch[KEY_PAD_MINUS] &= 1;
    latch[KEY_PAD_PLUS] &= 1;
    for (const auto &row : piano_key_table) latch[row[0]] &= 1;
  }
  if (latch[KEY_PAD_MINUS]) {
    latch[KEY_PAD_MINUS] = 0;
    piano_octave_shift = clamp_shift(piano_octave_shift - 12);
  }
  if (latch[KEY_PAD_PLUS]) {
    latch[KEY_PAD_PLUS] = 0;
    piano_octave_shift = clamp_shift(piano_octave_shift + 12);
  }
  int shift = piano_octave_shift;
  if (keys->down[KEY_LCTRL]) shift -= 12;
  if (keys->down[KEY_RCTRL]) shift += 12;
  shift = clamp_shift(shift);
  piano_effective_shift = shift;
  if (shift != last_effective_shift) {
    last_effective_shift = shift;
    midi_event_post(0x80);
  }
  for (const auto &row : piano_key_table) {
    int scan = row[0], note = 60 + row[1] + shift;
    if (note < 0 || note > 127) continue;
    uint8_t &l = latch[scan];
    if ((l & 3) && !(l & 4)) {
      // Held, or pressed and already released: the note sounds, and a tap
      // ends with the note-off of the next frame.
      midi_event_post(0x90 | (uint32_t)note << 8 | 64u << 16);
      l |= 4;
    } else if (!(l & 1) && (l & 4)) {
      midi_event_post(0x90 | (uint32_t)note << 8);
      l = 0;
    }
  }
}
