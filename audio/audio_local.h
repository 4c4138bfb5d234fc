// Internals shared by the files of the audio library.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio.h"

// ---- synth voices (audio_synth.cpp) ---------------------------------------------------
// One sounding note. a[] is what an "(a[16])" script sees.
struct synth_voice {
  double a[16];  // s, sinc, t, tinc, toff, volsc, midifrq, midivol, 8 free
  int32_t note;
};
enum { SYNTH_MAX_VOICES = 512, SYNTH_MIX_SAMPLES = 8192 };
extern synth_voice synth_voice_table[SYNTH_MAX_VOICES];
extern int32_t synth_voice_count;
extern int32_t synth_key_velocity[128];  // last velocity per note (0 key up)
extern int32_t synth_sustain;            // last value of controller 64
extern double synth_mix_buffer[SYNTH_MIX_SAMPLES];
// Set by the compile hooks while a compile runs: note-ons are ignored (note
// velocities are still recorded, so no key is left hanging).
extern std::atomic<int> synth_notes_blocked;
// The keyboard piano's octave shift: -24..24, keypad -/+.
extern int32_t piano_octave_shift;

// ---- the program the voice thread plays (audio_synth.cpp) -------------------------
// Set by audio_compile_end, cleared by audio_compile_begin.
extern audio_program_t synth_program;
// Waits (without limit: its loops are broken by then) until the voice thread
// has finished a block it is still working on, so its program may be freed.
void synth_wait_idle(void);
// The voice table may be changed (no block outstanding on the voice thread).
int synth_table_free(void);
int synth_mode_is_instrument(int mode);
// The event ring's reader side, for the ring's own tests: the next event,
// and the free-running counters set to a start value.
int midi_event_take(uint32_t *event);
void midi_ring_restart(uint32_t counter);

// ---- the SDL back end (audio_sdl.cpp), the only code that touches SDL audio ----------
// The stream: a ring of `bytes` bytes (S16 stereo frames at `rate`) that the
// device plays round and round, zeroing what it has played; the play cursor
// is the byte offset it reads next.
int aout_stream_open(int rate, int bytes);  // 0 ok, -1 no device
// The least the device reads of the ring per callback, in bytes.
int aout_stream_least_read(void);
void aout_stream_close(void);
uint8_t *aout_stream_ring(void);
uint32_t aout_stream_play_cursor(void);
void aout_stream_published(void);  // after writing into the ring
void aout_stream_pause(int pause);
int aout_stream_playing(void);
// An open device that SDL has stopped because it went away (its sound server
// stopped or restarted, its hardware was unplugged): it stays silent until it
// is closed and opened again.
int aout_stream_lost(void);
// Bytes handed to the device since the stream or the callback device
// opened (tests wait on it).
uint64_t aout_played_bytes(void);

// The callback device. Sample types of the device buffer, as the callback
// output converts them.
enum { AOUT_INT16_LSB = 0, AOUT_INT32_LSB = 1, AOUT_INT16_MSB = 2, AOUT_INT32_MSB = 3,
       AOUT_FLOAT32_LSB = 4, AOUT_FLOAT32_MSB = 5, AOUT_OTHER = 6 };
struct aout_callback_spec {
  int rate;          // frames per second the device runs at
  int frames;        // frames per callback (the preferred buffer size)
  int channels;      // output channels
  int sample_type;   // AOUT_*
};
// Device list: count (0 when audio cannot start) and names.
int aout_device_count(void);
void aout_device_name(int i, char *out, int size);
// Opens the device of that name (null: the default) at rate (0: the
// device's own), paused; once started, fn(buffer, bytes) runs on SDL's
// audio thread for every buffer. 0 ok with *spec filled, -1 failed.
typedef void (*aout_callback_fn)(uint8_t *buffer, int bytes);
int aout_callback_open(const char *name, int rate, aout_callback_fn fn, aout_callback_spec *spec);
void aout_callback_start(void);
void aout_callback_close(void);
int aout_callback_lost(void);
// One line on standard error: no `what` ("sound output", ...) could be
// opened, and why the last device failed, in SDL's words.
void aout_report_failure(const char *what);

// ---- callback output (audio_asio.cpp) ----------------------------------------------
extern int32_t asio_open_count;  // 1 while the callback output is open
extern int32_t asio_driver_number;  // which device of the list the callback output takes
extern std::atomic<int> asio_hold, asio_busy;
extern double asio_load;
void asio_hold_wait(void);  // set the hold and wait until no callback renders
void asio_release(void);
int asio_start(void (*fill)(uint8_t *buffer, int bytes), int rate);
void asio_teardown(void);
void asio_stream_fill(uint8_t *buffer, int bytes);
// Writes n interleaved 16-bit stereo frames into a device buffer of the
// given sample type with `channels` interleaved channels: the first two
// channels get left and right (16-bit and 32-bit little-endian integers
// carry the signal, other types silence), further channels silence.
void asio_write_channels(const int16_t *stereo, int frames, uint8_t *out, int channels, int type);
// Bytes per sample of a device sample type.
int asio_sample_bytes(int type);
// One block of the shared render: synth and effects into 16-bit stereo,
// the left channel into the scope ring.
void audio_render_frames(int16_t *out, int frames);

// ---- mixer (audio_mixer.cpp) ------------------------------------------------------
void mixer_clear_voices(void);  // count 0, the command queue emptied
extern int mixer_output_rate;
extern std::atomic<int> playsound_used_flag;

// ---- sound file loaders (audio_sound.cpp) ---------------------------------------------
// A new sample with room for count samples (plus the four zero samples).
sound_sample *sound_sample_alloc(int64_t count);
enum { SOUND_MAX_SAMPLES = 1 << 25 };  // 32M samples: about 11 minutes at 48 kHz
// A sample whose length is known only once it is read: `count` samples in a
// block of `capacity` (plus the four zero samples), grown by doubling.
struct sample_builder {
  sound_sample *s = nullptr;
  int64_t count = 0, capacity = 0;
};
// Room for n more samples; false past SOUND_MAX_SAMPLES or without memory
// (the sound is then refused).
bool sample_builder_reserve(sample_builder *b, int64_t n);
// The open FLAC file's frames up to the end of the file into b (for a
// STREAMINFO total of 0, "unknown"): 0, or -1 on a bad frame or when the
// sound outgrows b. Always closes the file.
int flac_decode_to_end(sample_builder *b);

// Loader mutex: the file layer has one open file; the script threads that
// load sounds or songs take this around their reads.
void audio_file_lock(void);
void audio_file_unlock(void);

// Rounds to nearest (halves away from the lower value) and saturates to
// 16 bits; independent of the thread's rounding mode.
inline int16_t audio_sat16(double v) {
  if (v != v) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return (int16_t)__builtin_floor(v + 0.5);
}
inline int16_t audio_sat16_int(int32_t v) {
  return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// ---- MIDI input (audio_midi.cpp) ------------------------------------------------------
// Opened with the first audio output; later openings only flush the ring.
void midi_input_open(void);
// The parser state of the serial reader, and one received byte through it
// (echo gets the bytes of the soft thru).
struct serial_parser_state {
  int words[4];
};
void midi_serial_byte(serial_parser_state *state, uint8_t b, void (*echo)(uint8_t, void *), void *ctx);
// The serial reader thread (tests), and how many the exit stopped waiting for.
plat_thread *midi_serial_reader(void);
extern int serial_reader_abandoned;

// The serial back end (audio_serial.cpp): a raw 8N1 terminal at baud.
int serial_open(const char *path, int baud);  // fd, or -1
void serial_write_byte(int fd, uint8_t b);
int serial_read_byte(int fd, uint8_t *b, int timeout_ms);  // 1 byte, 0 none, -1 gone
void serial_close(int fd);

// The sequencer back end (audio_alsa.cpp).
int seq_output_open(void);  // the output client and output device 0; 0 ok
void seq_output_bytes(const uint8_t *bytes, int n);  // to output device 0
int seq_song_play(const std::vector<uint32_t> &events, int loop, int volume);
void seq_song_restart(void);
void seq_song_stop(void);
int seq_input_open(void);  // input device 0 into the ring; 0 ok, -1 none
void seq_input_send(const uint8_t *bytes, int n);  // to the input's own output device
void seq_input_close(void);
void seq_release(void);

// ---- speech (audio_speech.cpp, audio_espeak.cpp) -------------------------------------------
int speech_engine_open(void);  // 0 ready
int speech_engine_say(const char *text, int queued);
void speech_engine_close(void);
void speech_release(void);
// The speech device (audio_sdl.cpp): 16-bit mono samples queued to play.
int aout_voice_open(int rate);
void aout_voice_queue(const int16_t *samples, int n);
void aout_voice_clear(void);
void aout_voice_close(void);
int aout_voice_lost(void);

void playnote_all_notes_off(void);
void playnote_close(void);
void music_provide_builtins(void);
void playsound_provide_builtins(void);
int asio_rate(void);
extern char asio_driver_name[32];
