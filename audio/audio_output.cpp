// The audio output after each compile: opened when the program is an
// instrument or plays sound effects, closed otherwise; the stream top-up of
// the frame loop; the shared render of synth and effect voices; the compile,
// dialog and exit hooks; start-up and shutdown.
#include <cstring>

#include "audio/audio_local.h"
#include "builtins/builtins.h"
#include "settings/settings.h"

// ---- state ---------------------------------------------------------------------------
// The stream output: 0 closed, 1 open, -1 its device failed (not tried again
// until a compile that wants no audio).
static int stream_state;
static int stream_bytes;          // ring size in bytes, a power of two
static uint32_t stream_write_offset;  // kept across re-opens
int16_t scope_ring[SCOPE_RING_SIZE];
volatile int32_t scope_write_index;
static int16_t effect_mix_buffer[2 * SYNTH_MIX_SAMPLES];
static int held_for_compile;

int audio_stream_open(void) { return stream_state == 1 && aout_stream_ring() != nullptr; }
int audio_device_failed(void) { return stream_state == -1; }
int audio_output_lost(void) {
  if (stream_state == 1) return aout_stream_lost();
  return asio_open_count > 0 && aout_callback_lost();
}

// When no output can be opened, one line on standard error says so with
// SDL's reason. A failed stream is not tried again; the callback output is,
// at every compile that wants sound, and says it once until it opens.
static int callback_failure_said;

// ---- the shared render -----------------------------------------------------------------
void audio_render_frames(int16_t *out, int frames) {
  while (frames > 0) {
    int n = frames < SYNTH_MIX_SAMPLES ? frames : SYNTH_MIX_SAMPLES;
    memset(synth_mix_buffer, 0, sizeof(double) * n);
    if (synth_program.entry) synth_render_request(n);
    if (playsound_used_flag.load(std::memory_order_relaxed)) {
      mixer_mix_voices(effect_mix_buffer, 4 * n);
      for (int i = 0; i < n; i++) {
        out[2 * i] = audio_sat16(effect_mix_buffer[2 * i] + synth_mix_buffer[i]);
        out[2 * i + 1] = audio_sat16(effect_mix_buffer[2 * i + 1] + synth_mix_buffer[i]);
      }
    } else {
      for (int i = 0; i < n; i++) out[2 * i] = out[2 * i + 1] = audio_sat16(synth_mix_buffer[i]);
    }
    int w = scope_write_index;
    for (int i = 0; i < n; i++) {
      scope_ring[w] = out[2 * i];
      w = (w + 1) & (SCOPE_RING_SIZE - 1);
    }
    scope_write_index = w;
    out += 2 * n;
    frames -= n;
  }
}

// ---- the stream ------------------------------------------------------------------------
// The least a top-up writes: smaller spans are not worth a lock.
enum { STREAM_LEAST_SPAN = 96 };

void dsound_stream_fill(void) {
  if (app_settings.useasio == 1 || stream_state != 1 || app_settings.samplerate <= 0) return;
  uint8_t *ring = aout_stream_ring();
  if (!ring || !aout_stream_playing()) return;
  uint32_t mask = (uint32_t)stream_bytes - 1;
  stream_write_offset &= mask;
  // Everything the device played since the last top-up is written again,
  // keeping one ring of latency ahead of the play cursor.
  uint32_t span = (aout_stream_play_cursor() - stream_write_offset) & mask & ~3u;
  if (span < STREAM_LEAST_SPAN) return;
  midi_events_to_voices();
  uint32_t first = (uint32_t)stream_bytes - stream_write_offset;
  if (first > span) first = span;
  audio_render_frames((int16_t *)(ring + stream_write_offset), (int)first / 4);
  if (span > first) audio_render_frames((int16_t *)ring, (int)(span - first) / 4);
  aout_stream_published();
  stream_write_offset = (stream_write_offset + span) & mask;
}

// Rounds the ring size up to a power of two, at most 16384 bytes, and keeps
// the result in the setting. A size below 1 takes the default. A ring no
// larger than the device's least read and the least top-up together would
// never have a top-up's worth free when the frame loop looks (the cursor
// only ever stands 0 or one read ahead), so it would stay silent: it is
// raised to the smallest ring that plays whole.
static int stream_size_setting(void) {
  int32_t s = app_settings.sndstreamsiz;
  if (s < 1) s = 16384;
  uint32_t v = (uint32_t)s - 1;
  v |= v >> 1; v |= v >> 2; v |= v >> 4; v |= v >> 8; v |= v >> 16;
  v += 1;
  if (v > 16384 || v == 0) v = 16384;
  if (v <= (uint32_t)aout_stream_least_read() + STREAM_LEAST_SPAN) v = AUDIO_STREAM_RAISED_BYTES;
  app_settings.sndstreamsiz = (int32_t)v;
  return (int)v;
}

static void stream_close(void) {
  aout_stream_close();
  if (stream_state == 1) stream_state = 0;
}

// ---- the audio set-up after a compile ----------------------------------------------------
static void audio_setup_after_compile(int func_mode, int playsound_used) {
  int wanted = synth_mode_is_instrument(func_mode) || playsound_used;
  int callback = app_settings.useasio == 1;
  if (!wanted) {
    if (callback) asio_teardown();
    else stream_close();
    sound_cache_clear();
    return;
  }
  playsound_fade_all();
  for (int n = 0; n < 128; n++) synth_note_map[n] = -1;
  // An output whose device went away while it was open (SDL stopped it: its
  // sound server restarted, a headset came or went) is closed here and
  // opened again below as a closed one is. A stream that could not be
  // created stays failed.
  if (callback) {
    if (asio_open_count > 0 && aout_callback_lost()) asio_teardown();
    if (asio_open_count == 0) {
      int rate = app_settings.samplerate;
      mixer_init_filter(rate > 0 ? rate : 48000);
      if (asio_start(asio_stream_fill, rate) == 0) {
        // The device's rate is the rate everything now runs at; a failed
        // start leaves the setting as it was.
        app_settings.samplerate = asio_rate();
        mixer_init_filter(asio_rate());
        midi_input_open();
        callback_failure_said = 0;
      } else if (!callback_failure_said) {
        callback_failure_said = 1;
        aout_report_failure("sound output");
      }
    }
  } else {
    if (stream_state == 1 && aout_stream_lost()) stream_close();
    if (stream_state == 0) {
      if (app_settings.samplerate < 1) app_settings.samplerate = 48000;
      mixer_init_filter(app_settings.samplerate);
      stream_bytes = stream_size_setting();
      // No device (no sound card, no sound server): silent, and everything
      // else runs on; the failure is not retried.
      if (aout_stream_open(app_settings.samplerate, stream_bytes) == 0) {
        stream_state = 1;
      } else {
        stream_state = -1;
        aout_report_failure("sound output");
      }
      midi_input_open();
    }
  }
  if (app_settings.playonmodify && synth_mode_is_instrument(func_mode))
    midi_event_post(0x90 | (uint32_t)synth_last_note << 8 | 64u << 16);
}

// ---- compile, dialog and exit hooks -------------------------------------------------------
void audio_compile_begin(void) {
  midi_song_stop();
  held_for_compile = app_settings.useasio == 1 || asio_open_count > 0;
  if (held_for_compile) asio_hold_wait();
  synth_notes_blocked.store(1);
  synth_wait_idle();
  synth_voice_count = 0;
  synth_program = audio_program_t{};
  playnote_all_notes_off();
}

void audio_compile_end(const audio_program_t *program, int ok, int playsound_used) {
  playsound_used_flag.store(playsound_used ? 1 : 0);
  if (ok && program && program->entry) {
    synth_program = *program;
    audio_setup_after_compile(program->func_mode, playsound_used);
  } else {
    synth_program = audio_program_t{};
  }
  synth_notes_blocked.store(0);
  if (held_for_compile) asio_release();
  held_for_compile = 0;
}

static int parked;

void audio_park(void) {
  if (parked++) return;
  if (asio_open_count > 0) asio_hold_wait();
  else aout_stream_pause(1);
}

void audio_unpark(void) {
  if (parked <= 0 || --parked) return;
  if (asio_open_count > 0) asio_release();
  else aout_stream_pause(0);
}

void audio_exit_park(void) {
  midi_song_stop();
  if (asio_open_count > 0) asio_hold_wait();
  synth_notes_blocked.store(1);
  synth_wait_idle();
  synth_voice_count = 0;
  // The exit frees the program next: no top-up of the stream may hand it
  // to the voice thread again.
  synth_program = audio_program_t{};
}

// ---- start-up and shutdown -------------------------------------------------------------------
int audio_init(void) {
  playsound_provide_builtins();
  music_provide_builtins();
  return synth_voice_start();
}

void audio_shutdown_step(void) {
  midi_song_stop();
  if (asio_open_count > 0) {
    asio_hold_wait();
    midi_shutdown();
    asio_teardown();
    asio_release();
    sound_cache_clear();
  } else if (stream_state != 0) {
    midi_shutdown();
    aout_stream_close();
    stream_state = 0;
    sound_cache_clear();
  }
  playnote_close();
  speech_release();
  seq_release();
}
