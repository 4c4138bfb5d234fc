// audio: everything audible. The synth voices that play the instrument modes
// "(x)", "(x,t,te)" and "(a[16])", the two audio outputs (a stream ring the
// frame loop tops up, and a callback device that renders on its own thread),
// sound files (WAV, FLAC, VOC) and their cache, the effect mixer behind
// playsound, MIDI input and output, MIDI songs and notes, and speech.
//
// Threads: the frame loop (main thread) posts notes, tops up the stream and
// drives the compile hooks; the synth voice thread runs the compiled script
// per voice and sample on request of the open output; the callback output
// renders on SDL's audio thread; the playsound built-ins run on script threads
// and hand every voice change to the mixer through a queue.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"  // key_state_arrays

// Audio reads its settings from app_settings (settings/settings.h) and
// writes back what the set-up rounds or learns: sndstreamsiz, samplerate.

// ---- the compiled program the voices play ----------------------------------------
enum { AUDIO_MODE_X = 1, AUDIO_MODE_XTTE = 3, AUDIO_MODE_A16 = 4 };
struct audio_program_t {
  void *entry;     // compiled entry, null when nothing is compiled
  int func_mode;   // 1 "(x)", 3 "(x,t,te)", 4 "(a[16])"; others play nothing
  // Sets the compiler's floating-point state on the calling thread; null: the
  // x87 compiler's (fninit, control word 0x123F).
  void (*fpu_setup)(void);
  // The compiler's loop breaker (mode 0 break, 1 restore); null: quix_break_loops.
  void (*break_loops)(void *entry, int mode);
};

// Start-up, before the host table is counted: puts the audio built-ins into
// the host table and starts the synth voice thread. 0 ok, -1 when the thread
// cannot be made.
int audio_init(void);

// The recompile step. Before the old program is freed: stops the song,
// holds the callback output (silence until the compile is over), blocks
// note-ons, drops every synth voice and forgets the program (waiting for
// the voice thread to leave it), silences the MIDI output of playnote.
void audio_compile_begin(void);
// After the compile: the new program (entry null after a failure); ok 1 runs
// the audio set-up (the output opens when the mode is an instrument or
// playsound_used is set, and closes otherwise, emptying the sound cache) and
// play-on-modify. In every case note-ons are accepted again and the hold is
// released.
void audio_compile_end(const audio_program_t *program, int ok, int playsound_used);

// Dialogs: the stream stops (its top-up then does nothing) or the callback
// output is held; restore starts it again.
void audio_park(void);
void audio_unpark(void);
// The exit command, before it frees the program: the song stops, the
// callback output is held, note-ons are blocked, the voices go and the
// program is forgotten (waiting for the voice thread to leave it).
void audio_exit_park(void);
// app_shutdown: MIDI shutdown, output closed, sound cache emptied, speech and
// the song player released. Then synth_voice_stop.
void audio_shutdown_step(void);

// ---- synth voices -------------------------------------------------------------------
// The voice table and its state are the library's own (audio_local.h); the
// piano overlay and the captures read these.
extern int32_t synth_note_map[128];      // voice index per MIDI note, -1 none
extern int32_t synth_last_note;          // last note that made a voice (60 at start)

// Posts one packed MIDI event (status | data1 << 8 | data2 << 16) into the
// event ring: 0x90 note (velocity 0 off), 0xB0 controller, 0x80 alone all
// notes off. Any thread may post; each slot is published atomically.
void midi_event_post(uint32_t event);
// Drops every event not yet read (MIDI input opened again).
void midi_event_flush(void);
// Retires finished voices, then applies every posted event (the open
// output's thread, before each fill).
void midi_events_to_voices(void);
// Asks the voice thread for n samples added into synth_mix_buffer (zeroed by
// the caller) and returns when they are there; a block that overruns its
// duration has the script's loops broken. Nothing for n <= 0 or a mode that
// is no instrument.
void synth_render_request(int n);
// Removes voice i (the last voice moves into its slot); the note map follows.
void synth_voice_remove(int i);
// The voice thread: started by audio_init, stopped at shutdown.
int synth_voice_start(void);
void synth_voice_stop(void);

// The keyboard piano, once per frame after the key events were read. With
// play-on-modify queues all notes off first; then, when the piano is on, the
// mode is an instrument and a program exists: keypad -/+ shift the octave,
// Ctrl keys shift while held, the 41 note keys post note-ons and note-offs
// (their latches carry the sounding mark, value 4).
void piano_key_step(key_state_arrays *keys, int piano_enabled);
extern int32_t piano_effective_shift;  // with the Ctrl keys, what the overlay shows

// ---- outputs ------------------------------------------------------------------------
// Tops up the stream ring (main thread; the frame loop calls it several times
// per frame). Does nothing with the callback output, without a stream, or
// while the stream is stopped.
void dsound_stream_fill(void);
// A stream ring too small for the device's least read (no top-up could
// ever write into it: silence) is raised to this many bytes when the stream
// opens, and so written back at exit: the smallest ring measured to play a
// steady tone nearly whole (docs/audio.md).
enum { AUDIO_STREAM_RAISED_BYTES = 4096 };
// The left channel of everything sent to either output.
enum { SCOPE_RING_SIZE = 16384 };
extern int16_t scope_ring[SCOPE_RING_SIZE];
extern volatile int32_t scope_write_index;  // 0..16383

// State of the outputs (tests, statistics).
int audio_stream_open(void);    // the stream ring exists and plays
int audio_device_failed(void);  // the stream device could not be opened (not retried)
// The open output's device went away (its sound server stopped, a headset
// was unplugged): it is silent until the next compile that wants sound
// opens it again.
int audio_output_lost(void);

// ---- sound files and cache ------------------------------------------------------------
// One loaded sound, 16-bit mono at its own rate; samples are followed by
// four zero samples so the 4-tap filter may read past the end.
struct sound_sample {
  int32_t use_count;   // voices started on it
  int32_t loop_start;  // sample index a looping voice restarts at; 0x80000000 none
  int32_t count;       // samples
  float rate1024;      // sample rate * 1024
  int16_t samples[1];  // count + 4
};
enum { SOUND_NO_LOOP = (int32_t)0x80000000 };
// The cached sound of that name (case of a..z ignored, '/' same as '\'), or
// a newly loaded one; null when it cannot be loaded.
const sound_sample *sound_cache_load(const char *name);
// Drops every mixer voice and frees every cached sound.
void sound_cache_clear(void);
int sound_cache_count(void);
// The loaders by themselves (not cached; free with sound_sample_free).
sound_sample *sound_load_file(const char *name);
void sound_sample_free(sound_sample *s);
// FLAC: total samples (capped; 0 when the stream does not know it), or -1
// when the file is not FLAC; leaves the file open for flac_decode, which
// writes count mono samples (0 ok, -1 bad frame) and always closes it.
int flac_open(const char *name, int *rate, int *bytes_per_sample, int *channels);
int flac_decode(int16_t *destination, int count);

// ---- effect mixer and playsound ----------------------------------------------------------
// The listener (the script camera, each vector times 16): setcam hands it over.
void mixer_set_listener(const float position[3], const float forward[3], const float down[3]);
// Output rate and filter table; before each output opens.
void mixer_init_filter(int output_rate);
// Renders every effect voice into bytes / 4 stereo frames (starts, updates
// and removals the built-ins queued are applied first).
void mixer_mix_voices(int16_t *output, int bytes);
int mixer_voice_count(void);
// The built-ins (host table "PLAYSOUND($)" ...). Each returns a double.
double playsound1(const char *file);
double playsound2(const char *file, double vol);
double playsound3(const char *file, double vol, double speed);
double playsound6(const char *file, double vol, double speed, double x, double y, double z);
double playsoundupdate2(double h, double v);
double playsoundupdate3(double h, double vol, double speed);
double playsoundupdate4(double h, double x, double y, double z);
// Every effect voice fades out within one block and stops following its handle.
void playsound_fade_all(void);

// ---- MIDI input and output ---------------------------------------------------------------
// The settings' byte strings: comma-separated numbers (decimal, 0x hex,
// leading-0 octal); numbers of 0 and above collect into a message, a
// negative number sends it; reading stops where no number can be read, and
// bytes after the last negative number are not sent. Returns the messages sent.
int midi_parse_bytes(const char *text, void (*send)(const uint8_t *bytes, int count, void *ctx), void *ctx);
// Sends bytes over the open MIDI input's connection (serial port, or the
// sequencer input's own output device).
void midi_send_bytes(const uint8_t *bytes, int count);
// At exit: the uninit bytes, then the serial reader or the sequencer input
// stops (the wait for the reader is bounded).
void midi_shutdown(void);
// 0 not opened, 1 open, -1 failed.
int midi_input_is_open(void);
// Serial keyboards: "/dev/ttyS<n-1>" for midiinput n, unless a path is set
// here (a pseudo-terminal in the tests, a USB adapter).
void midi_set_serial_path(const char *path);

// ---- MIDI songs and notes -------------------------------------------------------------------
// Converts a standard MIDI file into stream events, three words each:
// delta ticks (240 per quarter note), 0, and an event word (a short message
// status | data1 << 8 | data2 << 16, or 0x01000000 | microseconds per quarter
// for a tempo). 0 ok, -1 refused ("Bad track signature %d" and "track %d bad"
// are written to standard output).
int midi_file_to_stream(const uint8_t *data, size_t size, std::vector<uint32_t> *events);
// Stops the song of playsong, if one plays.
void midi_song_stop(void);
double playsong(const char *file, double vol);
double playnote(double status, double data1, double data2);

// ---- speech -----------------------------------------------------------------------------------
// playtext's format rules: the conversions e, E, f, g, G with flags, width,
// precision and an 'l' only, "%%" a percent sign. Returns the number of
// conversions, -1 when the format is refused.
int speech_count_conversions(const char *format);
// Formats with nargs doubles (at most 2047 characters kept); a refused
// format, or one with more conversions than arguments, gives "invalid %".
int speech_format(char *out, int size, const char *format, const double *args, int nargs);
double playtext(const char *format, ...);
// 1 when the text was handed to the engine (a leading comma queues it behind
// what is being said, any other text cuts that off), 0 without an engine.
double speak_text(const char *text);
// The recompile step's probe, once per run: a missing engine is remembered.
void speech_probe(void);
int speech_available(void);  // 0 not tried, 1 ready, -1 none
// The speech device went away while open (its sound server stopped, a
// headset was unplugged): the next text spoken opens it again. Tests take
// the texts in the engine's place (audio/audio_test.h).
int speech_output_lost(void);
